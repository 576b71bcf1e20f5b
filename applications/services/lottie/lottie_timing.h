// The Lottie service's timing, pure arithmetic: a document's frame rate and timer period from
// its frame count and length, and the step of the frame position by the time that passed.
#pragma once

#include <stdint.h>

// Frame rates above this are slowed to it; the timer's period is at least kLottieMinPeriodMs.
inline constexpr float kLottieMaxFps = 120.0f;
inline constexpr uint32_t kLottieMinPeriodMs = 1;

typedef struct {
    float fps;          // frames a second, in (0, kLottieMaxFps]
    float frame_count;  // n, at least 1
    float max_frame;    // n - 1
} LottieTiming;

// The timing of a document of `frame_count` frames lasting `duration_s` seconds; false for fewer
// than one frame, a length of 0 or below, or a rate that is not finite.
bool lottie_timing_from(float frame_count, float duration_s, LottieTiming* timing);

// The timer's period in milliseconds: 1000 / fps truncated, at least kLottieMinPeriodMs.
uint32_t lottie_timing_period_ms(const LottieTiming* timing);

// True when the document has more than one frame, so that a timer steps it.
bool lottie_timing_animates(const LottieTiming* timing);

// Moves `current_frame` on by the milliseconds from `last_frame_time` to `now` (core ticks in ms,
// the difference taken unsigned, so it passes a wrap) and sets `last_frame_time` to `now`. The
// position wraps modulo the frame count, so that frame 0 is shown on every loop and a stall
// longer than the animation lands inside it. Returns the frame to show: the position rounded,
// halves away from zero, and kept within the frames.
float lottie_timing_step(const LottieTiming* timing, float* current_frame,
                         uint32_t* last_frame_time, uint32_t now);
