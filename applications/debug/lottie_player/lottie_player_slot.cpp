// Lottie Player's slot override; see lottie_player_slot.h.
#include "lottie_player_slot.h"

void lottie_player_slot_text(VeskString* text, float offset) {
    vesk_string_printf(text, "{ \"%s\": {  \"p\": {   \"a\": 0,   \"k\": [     %f,     %f   ]}}}",
                       kLottiePlayerSlotName, 0.0, static_cast<double>(offset));
}
