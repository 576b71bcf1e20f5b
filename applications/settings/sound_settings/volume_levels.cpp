/*
 * Converts between the audio service's float volume and a percent rounded up to a step of 5, and
 * prints that percent as text.
 */
#include "volume_levels.h"

#include <stdio.h>

uint8_t volume_to_model(float volume) {
    if (!(volume > 0.0f)) return 0;  // NaN too
    if (volume > 1.0f) volume = 1.0f;
    const auto percent = static_cast<unsigned>(volume * 100.0f);
    // For 0.53 the truncated percent is 53, and (53 + 4) / 5 * 5 gives 55.
    return static_cast<uint8_t>((percent + 4) / 5 * 5);
}

float volume_from_model(uint8_t percent) {
    return (percent > 100 ? 100 : percent) * 0.01f;
}

void volume_format(uint8_t percent, char* out, size_t out_size) {
    snprintf(out, out_size, "%u%%", static_cast<unsigned>(percent));
}
