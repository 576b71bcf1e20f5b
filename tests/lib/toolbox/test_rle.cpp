// Run-length encoding: the encoder's exact output on known inputs, round trips over many
// shapes of data and block sizes, and the decoder's refusals of malformed streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <toolbox/rle.h>

using ::testing::ElementsAreArray;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes compress(const Bytes& src, size_t block_size, bool* ok = nullptr) {
    Bytes dest(src.size() + 1 + src.size() / 64 + 16);
    size_t len = 99;
    const bool result =
        rle_compress(src.data(), src.size(), dest.data(), dest.size(), block_size, &len);
    if (ok != nullptr) *ok = result;
    dest.resize(len);
    return dest;
}

struct EncodeCase {
    size_t block_size;
    Bytes src;
    Bytes encoded;
};

TEST(Rle, KnownEncodings) {
    const EncodeCase cases[] = {
        {1, {0x41, 0x41, 0x41, 0x41, 0x42, 0x43}, {0x04, 0x41, 0x82, 0x42, 0x43}},
        // Four equal blocks stay inside a literal run; five become a repeat run.
        {1, {0x41, 0x42, 0x42, 0x42, 0x42, 0x43}, {0x86, 0x41, 0x42, 0x42, 0x42, 0x42, 0x43}},
        {1, {0x41, 0x42, 0x42, 0x42, 0x42, 0x42, 0x43}, {0x81, 0x41, 0x05, 0x42, 0x81, 0x43}},
        // Two equal blocks do not make a repeat run; three do.
        {1, {0x41, 0x41}, {0x82, 0x41, 0x41}},
        {1, {0x41, 0x41, 0x41}, {0x03, 0x41}},
        // A trailing piece shorter than a block is dropped.
        {3, {1, 2, 3, 1, 2, 3, 1, 2, 3, 9}, {0x03, 1, 2, 3}},
        {2, {5, 6, 7, 8, 5, 6}, {0x83, 5, 6, 7, 8, 5, 6}},
        {2, {1}, {}},
        {1, {}, {}},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "block " << c.block_size << ", " << c.src.size() << " bytes");
        bool ok = false;
        EXPECT_THAT(compress(c.src, c.block_size, &ok), ElementsAreArray(c.encoded));
        EXPECT_TRUE(ok);
    }
}

TEST(Rle, KnownDecodingOfTheFirstExample) {
    const Bytes encoded = {0x04, 0x41, 0x82, 0x42, 0x43};
    Bytes out(16);
    size_t len = 0;
    ASSERT_TRUE(rle_decompress(encoded.data(), encoded.size(), out.data(), out.size(), 1, &len));
    out.resize(len);
    EXPECT_THAT(out, ElementsAreArray({0x41, 0x41, 0x41, 0x41, 0x42, 0x43}));
}

// Runs of 127 blocks are the longest of both kinds.
TEST(Rle, RunsSplitAt127Blocks) {
    Bytes same(300, 0x11);
    EXPECT_THAT(compress(same, 1), ElementsAreArray({127, 0x11, 127, 0x11, 46, 0x11}));
    Bytes ramp(130);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);
    const Bytes encoded = compress(ramp, 1);
    ASSERT_EQ(encoded.size(), 132u);
    EXPECT_EQ(encoded[0], 0xFF);
    EXPECT_EQ(encoded[128], 0x83);
}

// Data of many shapes (noise, long runs, runs of every length 1 to 9, two-value patterns) at
// every block size the system uses, checked by decoding and by the stream's own rules: repeat
// runs of 3 or more blocks, no five equal blocks inside a literal run.
TEST(Rle, RoundTripsAndStreamRules) {
    std::mt19937 rng(1234);
    for (size_t block_size : {1u, 2u, 3u, 4u}) {
        for (int shape = 0; shape < 4; ++shape) {
            for (int round = 0; round < 40; ++round) {
                const size_t blocks = rng() % 700;
                Bytes src;
                Bytes block(block_size);
                while (src.size() < blocks * block_size) {
                    for (auto& b : block) b = static_cast<uint8_t>(rng() % (shape == 3 ? 2 : 256));
                    size_t repeat = shape == 0 ? 1 : shape == 1 ? rng() % 300 + 1 : rng() % 9 + 1;
                    for (size_t k = 0; k < repeat; ++k)
                        src.insert(src.end(), block.begin(), block.end());
                }
                src.resize(blocks * block_size + rng() % block_size);  // maybe a trailing piece
                SCOPED_TRACE(::testing::Message() << "block " << block_size << " shape " << shape
                                                  << " size " << src.size());
                bool ok = false;
                const Bytes encoded = compress(src, block_size, &ok);
                ASSERT_TRUE(ok);

                Bytes decoded(src.size());
                size_t len = 0;
                ASSERT_TRUE(rle_decompress(encoded.data(), encoded.size(), decoded.data(),
                                           decoded.size(), block_size, &len));
                decoded.resize(len);
                const Bytes whole(src.begin(),
                                  src.begin() + (src.size() / block_size) * block_size);
                ASSERT_EQ(decoded, whole);

                for (size_t at = 0; at < encoded.size();) {
                    const uint8_t h = encoded[at];
                    const size_t count = h & 0x7F;
                    ASSERT_GE(count, 1u);
                    if (h & 0x80) {
                        const uint8_t* run = &encoded[at + 1];
                        size_t same = 1;
                        for (size_t k = 1; k < count; ++k) {
                            same = memcmp(run + k * block_size, run + (k - 1) * block_size,
                                          block_size) == 0
                                       ? same + 1
                                       : 1;
                            ASSERT_LT(same, 5u) << "five equal blocks inside a literal run";
                        }
                        at += 1 + count * block_size;
                    } else {
                        ASSERT_GE(count, 3u);
                        at += 1 + block_size;
                    }
                }
            }
        }
    }
}

// The output must stay strictly shorter than the destination; a frame that does not fit is
// refused whole.
TEST(Rle, DestinationTooSmall) {
    Bytes noise(200);
    std::mt19937 rng(7);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    const Bytes full = compress(noise, 1);
    ASSERT_EQ(full.size(), 202u);  // two literal headers

    Bytes dest(full.size() + 1);
    size_t len = 99;
    EXPECT_TRUE(rle_compress(noise.data(), noise.size(), dest.data(), dest.size(), 1, &len));
    EXPECT_EQ(len, full.size());

    // 400 bytes of noise need 404 bytes; a destination of 404 leaves no room.
    Bytes noise2(400);
    for (auto& b : noise2) b = static_cast<uint8_t>(rng());
    Bytes dest2(404);
    len = 99;
    EXPECT_FALSE(rle_compress(noise2.data(), noise2.size(), dest2.data(), dest2.size(), 1, &len));
    EXPECT_EQ(len, 0u);
    Bytes dest3(405);
    EXPECT_TRUE(rle_compress(noise2.data(), noise2.size(), dest3.data(), dest3.size(), 1, &len));
    EXPECT_EQ(len, 404u);
}

struct DecodeCase {
    const char* name;
    size_t block_size;
    Bytes encoded;
    size_t dest_len;
    bool ok;
    Bytes decoded;
};

TEST(Rle, DecoderCases) {
    const DecodeCase cases[] = {
        {"repeat of 0 consumes its block", 2, {0x00, 7, 7, 0x02, 1, 2}, 8, true, {1, 2, 1, 2}},
        {"literal of 0", 1, {0x80, 0x01, 9}, 4, true, {9}},
        {"fills exactly", 3, {0x02, 1, 2, 3}, 6, true, {1, 2, 3, 1, 2, 3}},
        {"repeat past the output", 3, {0x02, 1, 2, 3}, 5, false, {}},
        {"literal past the output", 1, {0x83, 1, 2, 3}, 2, false, {}},
        {"literal past the input", 2, {0x82, 1, 2, 3}, 8, false, {}},
        {"repeat without its block", 3, {0x05, 1, 2}, 30, false, {}},
        {"header alone", 1, {0x05}, 30, false, {}},
        {"empty stream", 1, {}, 4, true, {}},
        {"huge block size", SIZE_MAX / 2, {0x7F, 0}, 64, false, {}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(c.dest_len + 4, 0xEE);
        size_t len = 99;
        EXPECT_EQ(rle_decompress(c.encoded.data(), c.encoded.size(), out.data(), c.dest_len,
                                 c.block_size, &len),
                  c.ok);
        if (!c.ok) {
            EXPECT_EQ(len, 0u);
            continue;
        }
        out.resize(len);
        EXPECT_EQ(out, c.decoded);
    }
}

}  // namespace
