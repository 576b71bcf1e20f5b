// The Lottie service's timing (lottie_timing.h).
#include "lottie_timing.h"

#include <math.h>

bool lottie_timing_from(float frame_count, float duration_s, LottieTiming* timing) {
    // The comparisons are negated so that NaN fails them too. For example, a NaN frame count fails
    // `>= 1`.
    if (!(frame_count >= 1.0f) || !isfinite(frame_count) || !(duration_s > 0.0f)) return false;
    // 60 frames over 2 s give 30 fps, and 600 frames over 2 s give 300, which is then capped to
    // 120.
    const float fps = frame_count / duration_s;
    if (!isfinite(fps) || !(fps > 0.0f)) return false;
    timing->fps = fps > kLottieMaxFps ? kLottieMaxFps : fps;
    timing->frame_count = frame_count;
    timing->max_frame = frame_count - 1.0f;
    return true;
}

uint32_t lottie_timing_period_ms(const LottieTiming* timing) {
    // 30 fps gives 33 ms and 120 fps gives 8 ms.
    const auto period = static_cast<uint32_t>(1000.0f / timing->fps);
    return period < kLottieMinPeriodMs ? kLottieMinPeriodMs : period;
}

bool lottie_timing_animates(const LottieTiming* timing) {
    // A count of 1.5 gives a max_frame of 0.5, whose ceiling is 1, so it animates.
    return ceilf(timing->max_frame) > 0.0f;
}

float lottie_timing_step(const LottieTiming* timing, float* current_frame,
                         uint32_t* last_frame_time, uint32_t now) {
    // The unsigned subtraction stays correct when now has wrapped past last_frame_time.
    const uint32_t elapsed = now - *last_frame_time;
    *last_frame_time = now;
    float position = *current_frame + static_cast<float>(elapsed) / 1000.0f * timing->fps;
    // With 60 frames, a position of 61.5 becomes 1.5.
    if (position >= timing->frame_count) position = fmodf(position, timing->frame_count);
    *current_frame = position;
    const float shown = roundf(position);
    // With 60 frames, a position of 59.6 rounds to 60 and is shown as 59.
    return shown > timing->max_frame ? timing->max_frame : shown;
}
