// The sound test: on the back display one selector a button ("START", "BACK", "OK") over the
// sounds of /ext/sound/START, /ext/sound/BACK and /ext/sound/OK; pressing Start, Back or Ok plays
// the sound chosen for it. A Long Back ends the application.
#pragma once

#include <stdint.h>

// The application's entry (the debug table's row "Sound").
int32_t sound_app(void* context);
