// The audio service's sample work on the device's instruction set and FPU: scaling with rounding
// of halves away from zero and volumes outside 0..1, the stored volume's clamp, and a refill that
// meets the end of the file (the whole region silenced) or reads short (scaled, then silence).
#include <math.h>

#include <audio_samples.h>

#include "logic_test.h"

LOGIC_CASE(AudioSamples, Scaling) {
    const struct {
        int16_t sample;
        float volume;
        int16_t expected;
    } rows[] = {
        {3, 0.5f, 2},           {-3, 0.5f, -2},         {1, 0.5f, 1},       {32767, 0.5f, 16384},
        {-32768, 0.5f, -16384}, {1000, 0.25f, 250},     {100, 0.0f, 0},     {-32768, 1.0f, -32768},
        {32767, 1.5f, 32767},   {-32768, 1.5f, -32768}, {-32768, -1.5f, 0}, {20000, -1.5f, 0},
    };
    for (const auto& r : rows) LOGIC_EXPECT_EQ(audio_scale_sample(r.sample, r.volume), r.expected);
}

LOGIC_CASE(AudioSamples, VolumeClamp) {
    LOGIC_EXPECT_EQ(audio_volume_clamp(1.5f) == 1.0f, true);
    LOGIC_EXPECT_EQ(audio_volume_clamp(-1.5f) == 0.0f, true);
    LOGIC_EXPECT_EQ(audio_volume_clamp(0.25f) == 0.25f, true);
    LOGIC_EXPECT_EQ(audio_volume_clamp(NAN) == 1.0f, true);
}

LOGIC_CASE(AudioSamples, RefillAtTheEndAndShort) {
    static int16_t buffer[kAudioBufferSamples];
    for (int16_t& s : buffer) s = 0x5A5A;
    LOGIC_EXPECT_EQ(audio_buffer_finish_refill(buffer, AudioBufferIndexPing, 0, 1.0f), false);
    size_t silent = 0, old = 0;
    for (size_t i = 0; i < kAudioHalfSamples; ++i) silent += buffer[i] == 0;
    for (size_t i = kAudioHalfSamples; i < kAudioBufferSamples; ++i) old += buffer[i] == 0x5A5A;
    LOGIC_EXPECT_EQ(silent, kAudioHalfSamples);
    LOGIC_EXPECT_EQ(old, kAudioHalfSamples);

    buffer[kAudioHalfSamples] = 3;
    buffer[kAudioHalfSamples + 1] = -3;
    LOGIC_EXPECT_EQ(audio_buffer_finish_refill(buffer, AudioBufferIndexPong, 4, 0.5f), true);
    LOGIC_EXPECT_EQ(buffer[kAudioHalfSamples], 2);
    LOGIC_EXPECT_EQ(buffer[kAudioHalfSamples + 1], -2);
    LOGIC_EXPECT_EQ(buffer[kAudioHalfSamples + 2], 0);
    LOGIC_EXPECT_EQ(buffer[kAudioBufferSamples - 1], 0);
    LOGIC_EXPECT_EQ(audio_buffer_is_underrun(AudioBufferIndexBoth), true);
}
