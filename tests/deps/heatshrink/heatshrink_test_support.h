// Decoding a whole stream through the decoder's sink/poll/finish calls, with chosen piece
// sizes, and the data sets the suites compress.
#pragma once

#include <random>
#include <string>
#include <vector>

#include <heatshrink_decoder.h>

namespace heatshrink_test {

using Bytes = std::vector<uint8_t>;

struct Decoded {
    bool ok;  // every call gave an expected result
    Bytes output;
};

// Sinks the input in pieces of `sink_piece` bytes, polls into pieces of `poll_piece` bytes,
// then finishes and polls until the decoder says it is done.
inline Decoded decode(const Bytes& in, uint8_t window_bits, uint8_t lookahead_bits,
                      uint16_t input_buffer = 256, size_t sink_piece = 1000,
                      size_t poll_piece = 300) {
    Decoded d{false, {}};
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(input_buffer, window_bits, lookahead_bits);
    if (hsd == nullptr) return d;
    Bytes piece(poll_piece);
    auto drain = [&]() {
        for (;;) {
            size_t produced = 0;
            const HSD_poll_res r =
                heatshrink_decoder_poll(hsd, piece.data(), piece.size(), &produced);
            d.output.insert(d.output.end(), piece.begin(), piece.begin() + produced);
            if (r == HSDR_POLL_EMPTY) return true;
            if (r != HSDR_POLL_MORE) return false;
        }
    };
    size_t at = 0;
    bool ok = true;
    while (ok && at < in.size()) {
        size_t taken = 0;
        const size_t n = std::min(sink_piece, in.size() - at);
        const HSD_sink_res r = heatshrink_decoder_sink(hsd, in.data() + at, n, &taken);
        ok = r == HSDR_SINK_OK || r == HSDR_SINK_FULL;
        at += taken;
        ok = ok && drain();
    }
    for (int rounds = 0; ok; ++rounds) {
        const HSD_finish_res f = heatshrink_decoder_finish(hsd);
        if (f == HSDR_FINISH_DONE) break;
        ok = f == HSDR_FINISH_MORE && rounds < 1000000 && drain();
    }
    heatshrink_decoder_free(hsd);
    d.ok = ok;
    return d;
}

// Data of several kinds, from incompressible to very repetitive.
inline std::vector<std::pair<std::string, Bytes>> data_sets() {
    std::mt19937 rng(99);
    std::vector<std::pair<std::string, Bytes>> sets;
    sets.push_back({"empty", {}});
    sets.push_back({"one byte", {0x5A}});
    Bytes noise(20000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    sets.push_back({"noise", noise});
    sets.push_back({"zeros", Bytes(70000, 0)});
    const char* words[] = {"focus ", "timer ", "break ", "desk ", "status ", "bar ", "\n"};
    std::string text;
    while (text.size() < 120000) text += words[rng() % 7];
    sets.push_back({"text", Bytes(text.begin(), text.end())});
    Bytes structured;
    for (uint32_t i = 0; structured.size() < 100000; ++i) {
        // Records of a little-endian counter and a few near-constant fields, with noise.
        const uint8_t record[12] = {uint8_t(i),
                                    uint8_t(i >> 8),
                                    uint8_t(i >> 16),
                                    0,
                                    0xAA,
                                    0x55,
                                    uint8_t(rng() % 4),
                                    0,
                                    uint8_t(i % 7),
                                    1,
                                    2,
                                    3};
        structured.insert(structured.end(), record, record + 12);
        if (rng() % 50 == 0) structured.push_back(static_cast<uint8_t>(rng()));
    }
    sets.push_back({"structured", structured});
    return sets;
}

}  // namespace heatshrink_test
