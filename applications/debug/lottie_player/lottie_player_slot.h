// Lottie Player's slot override: the slot "wave_offset" whose property "p" becomes the static
// vector (0, offset).
#pragma once

#include <vesk/core/vesk_string.h>

inline constexpr char kLottiePlayerSlotName[] = "wave_offset";

// Writes the override's JSON text into `text` (replacing what it held).
void lottie_player_slot_text(VeskString* text, float offset);
