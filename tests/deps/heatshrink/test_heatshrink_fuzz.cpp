// Bounded run over heatshrink input: every bit string is a stream, so random input at random
// window and look-ahead sizes is decoded in one go and in random small pieces. The run checks
// that nothing crashes (the sanitizers watch), that the two decodings agree, and that the
// output stays within what the input's bits can describe.
#include <gtest/gtest.h>

#include <random>

#include "heatshrink_test_support.h"

using namespace heatshrink_test;

namespace {

constexpr int kInputs = 2000;
constexpr size_t kMaxOutput = size_t{1} << 18;

TEST(HeatshrinkFuzz, RandomStreamsDecodeAlikeInAnyPieces) {
    std::mt19937 rng(4242);
    for (int i = 0; i < kInputs; ++i) {
        const auto w = static_cast<uint8_t>(4 + rng() % 12);
        const auto l = static_cast<uint8_t>(3 + rng() % (w - 3));
        // Keep the largest possible output near 256 KiB: each token of 1 + w + l bits gives at
        // most 2^l bytes.
        const size_t token_bits = 1u + w + l;
        const size_t max_len = std::min<size_t>(4000, kMaxOutput * token_bits / 8 >> l);
        Bytes in(rng() % (max_len + 1));
        const int kind = static_cast<int>(rng() % 3);
        for (auto& b : in) {
            // Plain noise, mostly literals (tag bits set), or mostly references.
            b = static_cast<uint8_t>(kind == 0 ? rng() : kind == 1 ? rng() | 0x88 : rng() & 0x77);
        }
        const Decoded whole = decode(in, w, l, 16384, 16384, 65536);
        const Decoded pieces =
            decode(in, w, l, static_cast<uint16_t>(1 + rng() % 64), 1 + rng() % 97, 1 + rng() % 61);
        ASSERT_TRUE(whole.ok && pieces.ok) << "input " << i;
        ASSERT_TRUE(whole.output == pieces.output)
            << "input " << i << " w " << int(w) << " l " << int(l);
        const size_t bits = in.size() * 8;
        ASSERT_LE(whole.output.size(), bits / 9 + (bits / token_bits << l)) << "input " << i;
    }
}

}  // namespace
