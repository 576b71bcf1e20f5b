// Test data for the stream decoders: data of several kinds, compressed on the host by zlib
// (gzip wrapper) and by the project's heatshrink encoder, and an in-memory source behind the
// decoders' read callback.
#pragma once

#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "host_test_support.h"

namespace compress_test {

using Bytes = std::vector<uint8_t>;

// Text, noise and long runs, so that every kind of token appears.
inline Bytes sample_data(size_t size, uint32_t seed = 7) {
    std::mt19937 rng(seed);
    const char* words[] = {"focus ", "timer ", "break ", "desk ", "status ", "bar\n"};
    Bytes out;
    while (out.size() < size) {
        switch (rng() % 3) {
            case 0:
                for (int i = 0; i < 40; ++i) {
                    const char* w = words[rng() % 6];
                    out.insert(out.end(), w, w + strlen(w));
                }
                break;
            case 1:
                for (int i = 0; i < 200; ++i) out.push_back(static_cast<uint8_t>(rng()));
                break;
            default:
                out.insert(out.end(), 300 + rng() % 700, static_cast<uint8_t>(rng()));
                break;
        }
    }
    out.resize(size);
    return out;
}

// One gzip member, as `gzip` writes it.
inline Bytes gzip_bytes(const Bytes& data, int level = 9) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The encoder tool's output for `data`, with or without the 7-byte stream header.
inline Bytes heatshrink_bytes(const Bytes& data, int window_bits, int lookahead_bits,
                              bool header = false) {
    vesk_test::HostTempDir dir("hsenc");
    vesk_test::write_whole_file(dir.file("in"), data);
    const std::string cmd = std::string(VESK_HEATSHRINK_ENCODE) + " -w " +
                            std::to_string(window_bits) + " -l " + std::to_string(lookahead_bits) +
                            (header ? " --header " : " ") + dir.file("in") + " " + dir.file("out");
    if (vesk_test::run_command(cmd).status != 0) return {};
    return vesk_test::read_whole_file(dir.file("out"));
}

// Compressed input handed out in pieces of at most `piece` bytes; reads fail once `fail_at`
// bytes have been handed out.
struct MemorySource {
    const Bytes* data = nullptr;
    size_t pos = 0;
    size_t piece = SIZE_MAX;
    size_t fail_at = SIZE_MAX;
    size_t reads = 0;

    static int32_t read(void* context, uint8_t* buffer, size_t size) {
        auto* s = static_cast<MemorySource*>(context);
        ++s->reads;
        if (s->pos >= s->fail_at) return -1;
        size_t n = std::min({size, s->piece, s->data->size() - s->pos, s->fail_at - s->pos});
        memcpy(buffer, s->data->data() + s->pos, n);
        s->pos += n;
        return static_cast<int32_t>(n);
    }
};

}  // namespace compress_test
