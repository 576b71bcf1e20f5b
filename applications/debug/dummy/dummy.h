// Dummy: its argument text (or "Hello There") centred on both displays; Short Start plays
// "/ext/audio/test.snd". Short Back ends it only when it was started without an argument; with one
// it is ended by the desktop or the loader.
#pragma once

#include <stdint.h>

// The application's entry (the debug table's row "Dummy"); `context` is the argument text or
// null.
int32_t dummy_app(void* context);
