// The heatshrink decoder: a vector worked out by hand from the bit format, hand-built streams
// for the corners of the format, the encoder tool's output at many window and look-ahead
// sizes decoded here and by the heatshrink-ts peer, and the call contract.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "heatshrink_test_support.h"
#include "host_test_support.h"

using namespace heatshrink_test;
using namespace vesk_test;

namespace {

// Bits most significant first, the last byte padded with zeros: streams built token by token.
class Bits {
  public:
    Bits& literal(uint8_t byte) { return put(1, 1).put(byte, 8); }
    Bits& backref(uint32_t distance, uint32_t count, int window_bits, int lookahead_bits) {
        return put(0, 1).put(distance - 1, window_bits).put(count - 1, lookahead_bits);
    }
    Bits& put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
        return *this;
    }
    Bytes bytes() const {
        Bytes out((bits_.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits_.size(); ++i) {
            if (bits_[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
        return out;
    }

  private:
    std::vector<bool> bits_;
};

Bytes text(const char* s) {
    return Bytes(s, s + strlen(s));
}

// "this is a test" at window 8, look-ahead 4: the literals t h i s and the space (9 bits
// each: a 1 and the byte), then "is " as a back-reference 3 back, 3 long (a 0, 2 in 8 bits,
// 2 in 4 bits), then the literals a, space, t, e, s, t: 112 bits.
//   1 01110100  1 01101000  1 01101001  1 01110011  1 00100000  0 00000010 0010
//   1 01100001  1 00100000  1 01110100  1 01100101  1 01110011  1 01110100
const Bytes kKnownVector = {0xba, 0x5a, 0x2d, 0x37, 0x39, 0x00, 0x08,
                            0xac, 0x32, 0x0b, 0xa5, 0x96, 0xe7, 0x74};

TEST(HeatshrinkDecoder, KnownVector) {
    EXPECT_EQ(Bits()
                  .literal('t')
                  .literal('h')
                  .literal('i')
                  .literal('s')
                  .literal(' ')
                  .backref(3, 3, 8, 4)
                  .literal('a')
                  .literal(' ')
                  .literal('t')
                  .literal('e')
                  .literal('s')
                  .literal('t')
                  .bytes(),
              kKnownVector);
    // Whole, and one byte at a time in and out.
    for (auto [in_buffer, sink, poll] : {std::tuple{64, 1000, 300}, std::tuple{1, 1, 1}}) {
        const Decoded d = decode(kKnownVector, 8, 4, static_cast<uint16_t>(in_buffer), sink, poll);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.output, text("this is a test"));
    }
}

struct HandCase {
    const char* name;
    int window_bits;
    int lookahead_bits;
    Bytes stream;
    Bytes expected;
};

TEST(HeatshrinkDecoder, CornersOfTheFormat) {
    const HandCase cases[] = {
        {"overlapping reference repeats the last byte", 8, 4,
         Bits().literal('a').backref(1, 16, 8, 4).bytes(), Bytes(17, 'a')},
        {"reference before the start reads zeros",
         4,
         3,
         Bits().backref(16, 8, 4, 3).literal('z').bytes(),
         {0, 0, 0, 0, 0, 0, 0, 0, 'z'}},
        // The second reference's last byte comes from 32768 back: the 'q' at the start.
        {"longest distance and count", 15, 14,
         Bits().literal('q').backref(32768, 16384, 15, 14).backref(32768, 16384, 15, 14).bytes(),
         [] {
             Bytes b(32769, 0);
             b[0] = b[32768] = 'q';
             return b;
         }()},
        {"a partial literal at the end is padding",
         8,
         4,
         Bits().literal('x').put(1, 5).bytes(),
         {'x'}},
        {"a partial reference at the end is padding",
         8,
         4,
         Bits().literal('x').put(0, 1).put(0, 5).bytes(),
         {'x'}},
        {"window wraps around", 4, 3,
         [] {
             Bits b;
             for (int i = 0; i < 20; ++i) b.literal(static_cast<uint8_t>('a' + i));
             return b.backref(16, 3, 4, 3).bytes();
         }(),
         text("abcdefghijklmnopqrstefg")},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.stream, static_cast<uint8_t>(c.window_bits),
                                 static_cast<uint8_t>(c.lookahead_bits), 16, 3, 5);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.output, c.expected);
    }
}

// Window 4 to 15, look-ahead 3 to one less than the window, an input buffer of a byte or more.
TEST(HeatshrinkDecoder, AllocationChecksItsParameters) {
    for (int w = 0; w <= 17; ++w) {
        for (int l = 0; l <= 17; ++l) {
            heatshrink_decoder* d =
                heatshrink_decoder_alloc(32, static_cast<uint8_t>(w), static_cast<uint8_t>(l));
            const bool valid = w >= 4 && w <= 15 && l >= 3 && l < w;
            EXPECT_EQ(d != nullptr, valid) << "window " << w << " look-ahead " << l;
            heatshrink_decoder_free(d);
        }
    }
    EXPECT_EQ(heatshrink_decoder_alloc(0, 8, 4), nullptr);
    EXPECT_EQ(heatshrink_decoder_alloc(255, 8, 7 + 248), nullptr);  // 255 as a byte
    heatshrink_decoder_free(nullptr);
}

// Sink refuses when full; finish says MORE while input or output waits and DONE after.
TEST(HeatshrinkDecoder, CallContract) {
    heatshrink_decoder* d = heatshrink_decoder_alloc(8, 8, 4);
    ASSERT_NE(d, nullptr);
    size_t n = 0;
    EXPECT_EQ(heatshrink_decoder_finish(d), HSDR_FINISH_DONE);
    EXPECT_EQ(heatshrink_decoder_sink(d, kKnownVector.data(), kKnownVector.size(), &n),
              HSDR_SINK_OK);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(heatshrink_decoder_sink(d, kKnownVector.data() + 8, 6, &n), HSDR_SINK_FULL);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(heatshrink_decoder_finish(d), HSDR_FINISH_MORE);

    uint8_t out[4];
    Bytes got;
    EXPECT_EQ(heatshrink_decoder_poll(d, out, sizeof out, &n), HSDR_POLL_MORE);
    got.insert(got.end(), out, out + n);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(heatshrink_decoder_finish(d), HSDR_FINISH_MORE);
    HSD_poll_res r;
    while ((r = heatshrink_decoder_poll(d, out, sizeof out, &n)) == HSDR_POLL_MORE) {
        got.insert(got.end(), out, out + n);
    }
    EXPECT_EQ(r, HSDR_POLL_EMPTY);
    got.insert(got.end(), out, out + n);
    EXPECT_EQ(heatshrink_decoder_sink(d, kKnownVector.data() + 8, 6, &n), HSDR_SINK_OK);
    EXPECT_EQ(n, 6u);
    while ((r = heatshrink_decoder_poll(d, out, sizeof out, &n)) == HSDR_POLL_MORE) {
        got.insert(got.end(), out, out + n);
    }
    got.insert(got.end(), out, out + n);
    EXPECT_EQ(heatshrink_decoder_finish(d), HSDR_FINISH_DONE);
    EXPECT_EQ(got, text("this is a test"));

    // A reset starts a new stream: empty input, zero window.
    EXPECT_EQ(heatshrink_decoder_sink(d, kKnownVector.data(), 3, &n), HSDR_SINK_OK);
    heatshrink_decoder_reset(d);
    EXPECT_EQ(heatshrink_decoder_finish(d), HSDR_FINISH_DONE);
    const Bytes zeros = Bits().backref(5, 4, 8, 4).bytes();
    EXPECT_EQ(heatshrink_decoder_sink(d, zeros.data(), zeros.size(), &n), HSDR_SINK_OK);
    EXPECT_EQ(heatshrink_decoder_poll(d, out, sizeof out, &n), HSDR_POLL_EMPTY);
    EXPECT_EQ(n, 4u);
    EXPECT_THAT(out, ::testing::ElementsAre(0, 0, 0, 0));

    EXPECT_EQ(heatshrink_decoder_sink(nullptr, out, 1, &n), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_sink(d, nullptr, 1, &n), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(d, out, 1, nullptr), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_finish(nullptr), HSDR_FINISH_ERROR_NULL);
    heatshrink_decoder_free(d);
}

struct Sizes {
    int window_bits;
    int lookahead_bits;
};

const Sizes kSizes[] = {{4, 3}, {5, 4}, {8, 4}, {11, 4}, {13, 5}, {10, 9}, {15, 3}, {15, 14}};

Bytes encode_with_tool(const HostTempDir& dir, const Bytes& data, Sizes s, bool header = false) {
    const std::string in = dir.file("in.bin"), out = dir.file("out.hs");
    write_whole_file(in, data);
    const auto r =
        run_command(std::string(VESK_HEATSHRINK_ENCODE) + " -w " + std::to_string(s.window_bits) +
                    " -l " + std::to_string(s.lookahead_bits) + (header ? " --header " : " ") +
                    shell_quote(in) + " " + shell_quote(out));
    EXPECT_EQ(r.status, 0) << r.output;
    return read_whole_file(out);
}

// The encoder tool's streams decode to their input here, whatever the piece sizes, and a
// truncated stream decodes to a prefix of the input and nothing else.
TEST(HeatshrinkDecoder, DecodesTheEncoderToolAtEverySize) {
    HostTempDir dir("hstest");
    std::mt19937 rng(5);
    for (const Sizes s : kSizes) {
        for (const auto& [name, data] : data_sets()) {
            SCOPED_TRACE(::testing::Message()
                         << name << " -w " << s.window_bits << " -l " << s.lookahead_bits);
            const Bytes encoded = encode_with_tool(dir, data, s);
            if (name == "zeros" || (name == "text" && s.window_bits >= 8)) {
                EXPECT_LT(encoded.size(), data.size() / 2);
            }
            const auto w = static_cast<uint8_t>(s.window_bits);
            const auto l = static_cast<uint8_t>(s.lookahead_bits);
            Decoded d = decode(encoded, w, l, 16384, 16384, 4096);
            EXPECT_TRUE(d.ok);
            EXPECT_TRUE(d.output == data) << "decoded " << d.output.size() << " of " << data.size();
            d = decode(encoded, w, l, static_cast<uint16_t>(rng() % 100 + 1), rng() % 300 + 1,
                       rng() % 50 + 1);
            EXPECT_TRUE(d.output == data) << "small pieces";
            if (encoded.size() > 10) {
                const Bytes cut(encoded.begin(), encoded.begin() + encoded.size() / 2);
                d = decode(cut, w, l);
                EXPECT_TRUE(d.ok);
                EXPECT_LT(d.output.size(), data.size());
                EXPECT_TRUE(std::equal(d.output.begin(), d.output.end(), data.begin()));
            }
        }
    }
}

// The same streams decoded by the heatshrink-ts package, installed with npm into the build.
TEST(HeatshrinkDecoder, PeerDecoderAgrees) {
    if (run_command("command -v npm && command -v node").status != 0) {
        GTEST_SKIP() << "npm or node is not installed: the heatshrink-ts cross-check is skipped";
    }
    const std::string folder = VESK_NPM_DIR;
    auto r = run_command("mkdir -p " + shell_quote(folder) + " && cd " + shell_quote(folder) +
                         " && flock .install.lock sh -c 'test -d node_modules/heatshrink-ts || "
                         "timeout 300 npm install --no-audit --no-fund --prefix . "
                         "heatshrink-ts@0.1.0'");
    if (r.status != 0) {
        GTEST_SKIP() << "npm could not install heatshrink-ts, the cross-check is skipped: "
                     << r.output;
    }
    HostTempDir dir("hstest");
    for (const Sizes s : kSizes) {
        for (const auto& [name, data] : data_sets()) {
            SCOPED_TRACE(::testing::Message()
                         << name << " -w " << s.window_bits << " -l " << s.lookahead_bits);
            encode_with_tool(dir, data, s);
            r = run_command(
                "node " + shell_quote(VESK_HEATSHRINK_TS_DECODE) + " " + shell_quote(folder) + " " +
                std::to_string(s.window_bits) + " " + std::to_string(s.lookahead_bits) + " " +
                shell_quote(dir.file("out.hs")) + " " + shell_quote(dir.file("peer.bin")));
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(read_whole_file(dir.file("peer.bin")) == data);
        }
    }
}

}  // namespace
