// The audio service's sample work, without the service around it: the halves of the playback
// buffer, the volume's range, scaling and the finish of a refill (scale what was read, silence
// after it, and at the end of the file silence over the whole refilled region).
#pragma once

#include <stddef.h>
#include <stdint.h>

// The buffer the output plays in a loop: the Ping half first, then the Pong half.
constexpr size_t kAudioBufferSamples = 4096;
constexpr size_t kAudioHalfSamples = kAudioBufferSamples / 2;

// A region of the buffer; the output's half-buffer and full-buffer notifications name Ping and
// Pong, which the service also uses as its loop's custom event bits.
typedef enum : uint32_t {
    AudioBufferIndexPing = 1,
    AudioBufferIndexPong = 2,
    AudioBufferIndexBoth = 3,
} AudioBufferIndex;

// The volume the service uses for a stored one: clamped into 0.0..1.0; a value that is not a
// number gives the default 1.0.
float audio_volume_clamp(float stored);

// round(sample × volume), halves away from zero; the volume is clamped into 0..1 first, so the
// result always fits in 16 bits.
int16_t audio_scale_sample(int16_t sample, float volume);
// Every sample scaled; nothing done at full volume.
void audio_scale_samples(int16_t* samples, size_t count, float volume);

// The first sample and the sample count of a region.
size_t audio_buffer_region_first(AudioBufferIndex region);
size_t audio_buffer_region_samples(AudioBufferIndex region);

// After `bytes_read` bytes of the file were read into `region` of `buffer` (kAudioBufferSamples
// samples): false at the end of the file (nothing read), with the whole region silenced, since
// the output may come back to it before the service stops it; otherwise true, with the samples
// read scaled by `volume` and the rest of the region silenced.
bool audio_buffer_finish_refill(int16_t* buffer, AudioBufferIndex region, size_t bytes_read,
                                float volume);

// Notifications of both halves at once: the service did not refill one before the output had
// played the other.
bool audio_buffer_is_underrun(uint32_t events);
