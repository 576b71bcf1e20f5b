// A 16-bit PCM WAV file as the tests read it back: its header's fields and its samples.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "host_test_support.h"

namespace vesk_test {

struct Wav {
    bool valid = false;  // RIFF/WAVE with a "fmt " chunk of PCM and a "data" chunk
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    std::vector<int16_t> samples;  // as many as the data chunk's size says
};

inline Wav read_wav(const std::string& path) {
    const std::vector<uint8_t> f = read_whole_file(path);
    Wav w;
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(f[at] | f[at + 1] << 8); };
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | u16(at + 2) << 16); };
    if (f.size() < 44 || memcmp(f.data(), "RIFF", 4) != 0 || memcmp(f.data() + 8, "WAVEfmt ", 8))
        return w;
    if (u16(20) != 1 || memcmp(f.data() + 36, "data", 4) != 0) return w;
    w.channels = u16(22);
    w.rate = u32(24);
    w.bits = u16(34);
    const size_t bytes = u32(40);
    if (44 + bytes > f.size()) return w;
    w.samples.resize(bytes / 2);
    for (size_t i = 0; i < w.samples.size(); ++i)
        w.samples[i] = static_cast<int16_t>(u16(44 + 2 * i));
    w.valid = true;
    return w;
}

}  // namespace vesk_test
