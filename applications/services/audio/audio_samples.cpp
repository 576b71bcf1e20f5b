/*
 * Scales 16-bit samples by a clamped volume and finishes refills of the playback buffer's halves,
 * silencing whatever the file did not supply.
 */
#include "audio_samples.h"

#include <math.h>
#include <string.h>

#include <vesk/core/check.h>

float audio_volume_clamp(float stored) {
    // Not a number fails every comparison below, so it must be caught first.
    if (isnan(stored)) return 1.0f;
    if (stored < 0.0f) return 0.0f;
    if (stored > 1.0f) return 1.0f;
    return stored;
}

int16_t audio_scale_sample(int16_t sample, float volume) {
    const float scaled = roundf(static_cast<float>(sample) * audio_volume_clamp(volume));
    // With the volume at most 1 the product stays in range; these tests only catch full-scale
    // samples, which they return unchanged.
    if (scaled >= static_cast<float>(INT16_MAX)) return INT16_MAX;
    if (scaled <= static_cast<float>(INT16_MIN)) return INT16_MIN;
    return static_cast<int16_t>(scaled);
}

void audio_scale_samples(int16_t* samples, size_t count, float volume) {
    // This also skips not-a-number, which the clamp would treat as 1.0 anyway.
    if (!(volume < 1.0f)) return;
    for (size_t i = 0; i < count; ++i) samples[i] = audio_scale_sample(samples[i], volume);
}

size_t audio_buffer_region_first(AudioBufferIndex region) {
    vesk_check(region == AudioBufferIndexPing || region == AudioBufferIndexPong ||
               region == AudioBufferIndexBoth);
    return region == AudioBufferIndexPong ? kAudioHalfSamples : 0;
}

size_t audio_buffer_region_samples(AudioBufferIndex region) {
    vesk_check(region == AudioBufferIndexPing || region == AudioBufferIndexPong ||
               region == AudioBufferIndexBoth);
    return region == AudioBufferIndexBoth ? kAudioBufferSamples : kAudioHalfSamples;
}

bool audio_buffer_finish_refill(int16_t* buffer, AudioBufferIndex region, size_t bytes_read,
                                float volume) {
    vesk_check(buffer != nullptr);
    int16_t* const first = buffer + audio_buffer_region_first(region);
    const size_t region_bytes = audio_buffer_region_samples(region) * sizeof(int16_t);
    vesk_check(bytes_read <= region_bytes);
    if (bytes_read == 0) {
        memset(first, 0, region_bytes);
        return false;
    }
    audio_scale_samples(first, bytes_read / sizeof(int16_t), volume);
    // Reading 1000 bytes into one half scales 500 samples and zeroes bytes 1000 to 4095.
    memset(reinterpret_cast<uint8_t*>(first) + bytes_read, 0, region_bytes - bytes_read);
    return true;
}

bool audio_buffer_is_underrun(uint32_t events) {
    // Events 3 is an underrun; 1 or 2 alone is a normal refill.
    return (events & AudioBufferIndexBoth) == AudioBufferIndexBoth;
}
