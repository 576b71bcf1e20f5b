// Lottie Player: plays a Lottie file (the argument, or the player's own wave) on the front
// display, and names it on the back ("Playing animation:\n%s", or "Failed to load:\n%s"). Short Up
// and Down move the slot "wave_offset" by 0.2 (lottie_player_slot.h); Short Back ends the
// application. The argument comes from outside (the shell's "loader open"): a file that does not
// load only shows the failure.
#pragma once

#include <stdint.h>

// The application's entry (the debug table's row "Lottie Player"); `context` is the argument
// text or null.
int32_t lottie_player_app(void* context);
