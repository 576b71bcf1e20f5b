// The audio service's sample work: scaling (halves away from zero, never beyond 16 bits whatever
// the volume), the stored volume's range, the buffer's regions, the finish of a refill (scaled
// samples, silence after them, the whole region silenced at the end of the file) and the underrun
// test of the notifications.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <array>

#include <audio_samples.h>

namespace {

struct ScaleCase {
    int16_t sample;
    float volume;
    int16_t expected;
};

constexpr ScaleCase kScaleCases[] = {
    {3, 0.5f, 2},
    {-3, 0.5f, -2},
    {1, 0.5f, 1},
    {-1, 0.5f, -1},
    {2, 0.5f, 1},
    {32767, 0.5f, 16384},
    {-32768, 0.5f, -16384},
    {1000, 0.25f, 250},
    {100, 0.0f, 0},
    {12345, 1.0f, 12345},
    {-32768, 1.0f, -32768},
    {32767, 1.0f, 32767},
    // A volume outside 0..1 is taken as its nearest end: never a wrap into noise.
    {32767, 1.5f, 32767},
    {-32768, 1.5f, -32768},
    {-32768, -1.5f, 0},
    {20000, -1.5f, 0},
};

}  // namespace

TEST(AudioSamples, ScalesToTheNearestHalvesAwayFromZero) {
    for (const ScaleCase& c : kScaleCases) {
        EXPECT_EQ(audio_scale_sample(c.sample, c.volume), c.expected)
            << c.sample << " x " << c.volume;
    }
}

TEST(AudioSamples, StoredVolumeIsClampedIntoRange) {
    const struct {
        float stored;
        float used;
    } cases[] = {{1.5f, 1.0f}, {-1.5f, 0.0f}, {0.25f, 0.25f}, {0.0f, 0.0f},
                 {1.0f, 1.0f}, {1e30f, 1.0f}, {NAN, 1.0f}};
    for (const auto& c : cases) EXPECT_EQ(audio_volume_clamp(c.stored), c.used) << c.stored;
}

TEST(AudioSamples, FullVolumeLeavesSamplesUntouched) {
    std::array<int16_t, 4> samples = {3, -3, INT16_MAX, INT16_MIN};
    const auto before = samples;
    audio_scale_samples(samples.data(), samples.size(), 1.0f);
    EXPECT_EQ(samples, before);
    audio_scale_samples(samples.data(), samples.size(), 0.5f);
    EXPECT_EQ(samples, (std::array<int16_t, 4>{2, -2, 16384, -16384}));
}

TEST(AudioSamples, Regions) {
    EXPECT_EQ(audio_buffer_region_first(AudioBufferIndexPing), 0u);
    EXPECT_EQ(audio_buffer_region_first(AudioBufferIndexPong), 2048u);
    EXPECT_EQ(audio_buffer_region_first(AudioBufferIndexBoth), 0u);
    EXPECT_EQ(audio_buffer_region_samples(AudioBufferIndexPing), 2048u);
    EXPECT_EQ(audio_buffer_region_samples(AudioBufferIndexPong), 2048u);
    EXPECT_EQ(audio_buffer_region_samples(AudioBufferIndexBoth), 4096u);
}

namespace {

constexpr int16_t kOld = 0x5A5A;  // what the output played before the refill

struct Buffer {
    std::array<int16_t, kAudioBufferSamples> samples;
    Buffer() { samples.fill(kOld); }
    size_t count(size_t from, size_t to, int16_t value) const {
        return static_cast<size_t>(std::count(samples.begin() + from, samples.begin() + to, value));
    }
};

}  // namespace

// At the end of the file the region that could not be refilled holds silence, not the samples it
// played last: the output comes back to it before the service stops it.
TEST(AudioSamples, EndOfFileSilencesTheWholeRegion) {
    const struct {
        AudioBufferIndex region;
        size_t from, to;
    } cases[] = {{AudioBufferIndexPing, 0, 2048},
                 {AudioBufferIndexPong, 2048, 4096},
                 {AudioBufferIndexBoth, 0, 4096}};
    for (const auto& c : cases) {
        Buffer b;
        EXPECT_FALSE(audio_buffer_finish_refill(b.samples.data(), c.region, 0, 0.5f));
        EXPECT_EQ(b.count(c.from, c.to, 0), c.to - c.from) << c.region;
        EXPECT_EQ(b.count(0, c.from, kOld) + b.count(c.to, 4096, kOld), 4096 - (c.to - c.from))
            << "the other half is left alone";
    }
}

// A short read: the samples read scaled, the rest of the region silence, the other half alone.
TEST(AudioSamples, ShortReadIsScaledAndPaddedWithSilence) {
    Buffer b;
    for (size_t i = 2048; i < 2048 + 500; ++i) b.samples[i] = (i % 2) ? 3 : -3;
    EXPECT_TRUE(audio_buffer_finish_refill(b.samples.data(), AudioBufferIndexPong, 1000, 0.5f));
    for (size_t i = 2048; i < 2048 + 500; ++i) ASSERT_EQ(b.samples[i], (i % 2) ? 2 : -2) << i;
    EXPECT_EQ(b.count(2548, 4096, 0), 4096u - 2548u);
    EXPECT_EQ(b.count(0, 2048, kOld), 2048u);

    Buffer full;
    EXPECT_TRUE(audio_buffer_finish_refill(full.samples.data(), AudioBufferIndexBoth, 8192, 1.0f));
    EXPECT_EQ(full.count(0, 4096, kOld), 4096u) << "full volume, full read: nothing changes";
}

TEST(AudioSamples, BothHalvesAtOnceIsAnUnderrun) {
    EXPECT_FALSE(audio_buffer_is_underrun(AudioBufferIndexPing));
    EXPECT_FALSE(audio_buffer_is_underrun(AudioBufferIndexPong));
    EXPECT_TRUE(audio_buffer_is_underrun(AudioBufferIndexPing | AudioBufferIndexPong));
}
