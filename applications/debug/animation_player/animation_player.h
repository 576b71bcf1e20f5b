// AnimationPlayer: plays the section "default" of a frame-animation file, looping, on the display
// its argument names (animation_player_args.h), with a label on the other display: "Look at
// other\nscreen", or "Failed to load animation" (also logged) when the file does not load. The
// argument comes from outside (the shell's "loader open"): a missing, empty or refused path only
// shows the failure. A Short Back ends the application.
#pragma once

#include <stdint.h>

// The application's entry (the debug table's row "AnimationPlayer"); `context` is the argument
// text or null.
int32_t animation_player_app(void* context);
