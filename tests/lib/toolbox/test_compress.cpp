// The stream decoders: whole streams in any read and input pieces, exact reads at the end and
// on truncated input, input and data errors, forward seeks and resets, the heatshrink sizes the
// decoder refuses, and misuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <toolbox/storage/compress.h>
#include <vesk/core/log.h>

#include "compress_test_support.h"
#include "firmware_test_support.h"
#include "log_capture_support.h"

using namespace compress_test;
using namespace vesk_test;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

struct Codec {
    const char* name;
    CompressType type;
    uint16_t window;
    uint16_t lookahead;
};

const Codec kCodecs[] = {
    {"gzip", CompressTypeGzip, 0, 0},
    {"heatshrink 4/3", CompressTypeHeatshrink, 4, 3},
    {"heatshrink 8/4", CompressTypeHeatshrink, 8, 4},
    {"heatshrink 11/4", CompressTypeHeatshrink, 11, 4},
    {"heatshrink 13/5", CompressTypeHeatshrink, 13, 5},
    {"heatshrink 15/14", CompressTypeHeatshrink, 15, 14},
};

// Gzip ignores the codec's window and look-ahead; heatshrink compresses with exactly the codec's
// pair, so the decoder gets the same sizes the data was made with.
Bytes compress_with(const Codec& codec, const Bytes& data) {
    return codec.type == CompressTypeGzip ? gzip_bytes(data)
                                          : heatshrink_bytes(data, codec.window, codec.lookahead);
}

CompressStreamDecoder* decoder_for(const Codec& codec, MemorySource* source,
                                   uint16_t input_buffer = 16384) {
    // The heatshrink config is built and passed for gzip too, with zero sizes; only the input
    // buffer length comes from the caller.
    const CompressConfigHeatshrink config = {codec.window, codec.lookahead, input_buffer};
    return compress_stream_decoder_alloc(codec.type, &config, MemorySource::read, source);
}

// Reads `out.size()` bytes in reads of `piece` bytes; the count of bytes of successful reads.
size_t read_in_pieces(CompressStreamDecoder* decoder, Bytes* out, size_t piece) {
    // Counts only reads that succeeded whole: for 1000 bytes in pieces of 300 the reads ask 300,
    // 300, 300, 100, and if the third fails the result is 600, not 900.
    size_t at = 0;
    while (at < out->size()) {
        const size_t n = std::min(piece, out->size() - at);
        // The first failed read ends the loop, so bytes after it are never asked for and stay as
        // the caller filled them.
        if (!compress_stream_decoder_read(decoder, out->data() + at, n)) break;
        at += n;
    }
    return at;
}

// One way of splitting the work: how much input each source callback hands out, how many decoded
// bytes each read asks for, and the decoder's input buffer length.
struct Plan {
    size_t source_piece;  // input handed out per callback
    size_t read_piece;    // decoded bytes asked per read
    uint16_t input_buffer;
};

// Every decoder gives the data back whatever the sizes of its input and of the reads, and a read
// past the end fails.
TEST(CompressDecoder, DecodesWholeStreamsInAnyPieces) {
    // Whole input at once; one input byte per callback with large reads; large input pieces with
    // one-byte reads; and a three-byte input buffer, so every read spans many refills.
    static const Plan kPlans[] = {
        {SIZE_MAX, 16384, 16384}, {1, 1000, 16384}, {100, 1, 16384}, {777, 4096, 3}};
    const Bytes data = sample_data(60000);
    for (const Codec& codec : kCodecs) {
        const Bytes compressed = compress_with(codec, data);
        ASSERT_FALSE(compressed.empty()) << codec.name;
        for (const Plan& plan : kPlans) {
            static Bytes out;
            // Reset to zeros for each plan, so bytes left from an earlier codec or plan cannot
            // pass for decoded data.
            out.assign(data.size(), 0);
            static size_t decoded;
            static bool past_end;
            run_firmware(
                [&] {
                    MemorySource source{&compressed};
                    source.piece = plan.source_piece;
                    CompressStreamDecoder* decoder = decoder_for(codec, &source, plan.input_buffer);
                    decoded = read_in_pieces(decoder, &out, plan.read_piece);
                    uint8_t extra;
                    // After all the data has been read, even one more byte must fail.
                    past_end = compress_stream_decoder_read(decoder, &extra, 1);
                    compress_stream_decoder_free(decoder);
                },
                virtual_time());
            const std::string where = std::string(codec.name) + " source piece " +
                                      std::to_string(plan.source_piece) + " read piece " +
                                      std::to_string(plan.read_piece);
            EXPECT_EQ(decoded, data.size()) << where;
            EXPECT_TRUE(out == data) << where;
            EXPECT_FALSE(past_end) << where;
        }
    }
}

// A truncated stream fails the read that runs into its end; every read that succeeded before
// gave the original bytes (none of the caller's buffer passes for data).
TEST(CompressDecoder, TruncatedStreamsFailInsteadOfGivingShortData) {
    const Bytes data = sample_data(40000, 11);
    for (const Codec& codec : kCodecs) {
        const Bytes compressed = compress_with(codec, data);
        // Cuts inside the header region, mid-stream and just before the end; the last needs a
        // stream longer than 100 bytes.
        for (const size_t cut : {size_t{10}, compressed.size() / 2, compressed.size() - 100}) {
            const Bytes truncated(compressed.begin(), compressed.begin() + cut);
            static Bytes out;
            // Filled with 0xEE; only the prefix the successful reads cover is compared.
            out.assign(data.size(), 0xEE);
            static size_t decoded;
            run_firmware(
                [&] {
                    MemorySource source{&truncated};
                    CompressStreamDecoder* decoder = decoder_for(codec, &source);
                    decoded = read_in_pieces(decoder, &out, 512);
                    compress_stream_decoder_free(decoder);
                },
                virtual_time());
            const std::string where = std::string(codec.name) + " cut at " + std::to_string(cut);
            // A cut stream must never yield the full length, whatever the read size.
            EXPECT_LT(decoded, data.size()) << where;
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + decoded, data.begin())) << where;
        }
    }
}

// The end of a stream, once part of it has been read: every decoder finishes a whole stream
// (reading and dropping the rest); gzip refuses a stream whose trailer's CRC-32 or length does
// not match its data, or that ends without the trailer.
TEST(CompressDecoder, FinishChecksTheEndOfTheStream) {
    const Bytes data = sample_data(30000, 3);
    struct Damage {
        const char* name;
        void (*apply)(Bytes* gzip);
        bool finishes;
    };
    // The last 8 bytes of a gzip stream are the CRC-32 and then the input length, both
    // little-endian: size minus 8 flips a bit in the CRC's low byte, size minus 1 flips the top
    // bit of the length, and dropping 8 bytes removes the trailer.
    static const Damage kDamage[] = {
        {"whole", [](Bytes*) {}, true},
        {"CRC-32", [](Bytes* g) { (*g)[g->size() - 8] ^= 0x01; }, false},
        {"length", [](Bytes* g) { (*g)[g->size() - 1] ^= 0x80; }, false},
        {"no trailer", [](Bytes* g) { g->resize(g->size() - 8); }, false},
    };
    for (const Codec& codec : kCodecs) {
        for (const Damage& damage : kDamage) {
            // The damage targets the gzip trailer, so heatshrink codecs run only the undamaged
            // case.
            if (codec.type != CompressTypeGzip && !damage.finishes) continue;
            static Bytes compressed;
            compressed = compress_with(codec, data);
            damage.apply(&compressed);
            static bool read_ok, finished;
            run_firmware(
                [&] {
                    MemorySource source{&compressed};
                    CompressStreamDecoder* decoder = decoder_for(codec, &source);
                    Bytes head(1000);
                    // The first 1000 bytes decode before any damage is reached, so this read
                    // succeeds in every case and only finish can tell them apart.
                    read_ok = compress_stream_decoder_read(decoder, head.data(), head.size());
                    // Finish runs from mid-stream, position 1000, not from the start or the end.
                    finished = compress_stream_decoder_finish(decoder);
                    compress_stream_decoder_free(decoder);
                },
                virtual_time());
            const std::string where = std::string(codec.name) + ", " + damage.name;
            EXPECT_TRUE(read_ok) << where;
            EXPECT_EQ(finished, damage.finishes) << where;
        }
    }
}

// A failing input read fails the decoder's read; corrupt gzip data fails with zlib's message.
TEST(CompressDecoder, InputAndDataErrorsFailTheRead) {
    const Bytes data = sample_data(40000, 5);
    for (const Codec& codec : kCodecs) {
        const Bytes compressed = compress_with(codec, data);
        static Bytes out;
        out.assign(data.size(), 0);
        static size_t decoded;
        static LogCapture log;
        // Clears what the previous codec's run captured, so the match below sees only this codec's
        // log.
        log.size = 0;
        run_firmware(
            [&] {
                vesk_log_add_handler({LogCapture::handler, &log});
                MemorySource source{&compressed};
                source.piece = 1000;
                // Input reads fail once half the compressed bytes have been handed out in
                // 1000-byte pieces, so the decoder fails well before the end of the data.
                source.fail_at = compressed.size() / 2;
                CompressStreamDecoder* decoder = decoder_for(codec, &source);
                decoded = read_in_pieces(decoder, &out, 4096);
                compress_stream_decoder_free(decoder);
            },
            virtual_time());
        EXPECT_LT(decoded, data.size()) << codec.name;
        EXPECT_THAT(log.text(), HasSubstr("input read failed")) << codec.name;
    }

    // The first deflate block with the reserved block type.
    Bytes corrupt = gzip_bytes(data);
    // 0xFF sets the first block's final bit and both block-type bits, and type 3 is reserved in
    // deflate; this assumes the gzip header is 10 bytes with no optional fields.
    corrupt[10] = 0xFF;
    static bool read_ok;
    static LogCapture log;
    log.size = 0;
    run_firmware(
        [&] {
            vesk_log_add_handler({LogCapture::handler, &log});
            MemorySource source{&corrupt};
            // kCodecs[0] is the gzip entry.
            CompressStreamDecoder* decoder = decoder_for(kCodecs[0], &source);
            uint8_t piece[100];
            read_ok = compress_stream_decoder_read(decoder, piece, sizeof piece);
            compress_stream_decoder_free(decoder);
        },
        virtual_time());
    EXPECT_FALSE(read_ok);
    // -3 is zlib's Z_DATA_ERROR.
    EXPECT_THAT(log.messages(), Contains("gz_read: inflate returned -3 (invalid block type)"));
}

// Seeks skip forward; a seek to the current position does nothing; after a reset (the input
// back at its start) decoding starts over.
TEST(CompressDecoder, SeeksForwardAndResetsToTheStart) {
    const Bytes data = sample_data(30000, 3);
    for (const Codec& codec : kCodecs) {
        const Bytes compressed = compress_with(codec, data);
        static bool seeks[4], reset;
        static uint8_t after_seek[100], again[100], after_reset[50];
        run_firmware(
            [&] {
                MemorySource source{&compressed};
                CompressStreamDecoder* decoder = decoder_for(codec, &source);
                seeks[0] = compress_stream_decoder_seek(decoder, 1000);
                compress_stream_decoder_read(decoder, after_seek, sizeof after_seek);
                // After the 100-byte read the position is already 1100, so this seek moves nothing
                // and must still succeed.
                seeks[1] = compress_stream_decoder_seek(decoder, 1100);
                seeks[2] = compress_stream_decoder_seek(decoder, 20000);
                compress_stream_decoder_read(decoder, again, sizeof again);
                // The test rewinds the source itself; reset only restarts the decoder, which then
                // reads from wherever the source stands.
                source.pos = 0;
                reset = compress_stream_decoder_reset(decoder);
                compress_stream_decoder_read(decoder, after_reset, sizeof after_reset);
                // A target one byte past the data's end cannot be reached, so the seek fails
                // rather than stopping at the end.
                seeks[3] = compress_stream_decoder_seek(decoder, data.size() + 1);
                compress_stream_decoder_free(decoder);
            },
            virtual_time());
        EXPECT_TRUE(seeks[0] && seeks[1] && seeks[2] && reset) << codec.name;
        EXPECT_FALSE(seeks[3]) << codec.name;
        EXPECT_TRUE(std::equal(after_seek, after_seek + 100, data.begin() + 1000)) << codec.name;
        EXPECT_TRUE(std::equal(again, again + 100, data.begin() + 20000)) << codec.name;
        EXPECT_TRUE(std::equal(after_reset, after_reset + 50, data.begin())) << codec.name;
    }
}

// "this is a test" at window 8 and look-ahead 4, worked out by hand from the bit format.
TEST(CompressDecoder, HeatshrinkKnownVector) {
    static const Bytes kVector = {0xba, 0x5a, 0x2d, 0x37, 0x39, 0x00, 0x08,
                                  0xac, 0x32, 0x0b, 0xa5, 0x96, 0xe7, 0x74};
    // Static, hence zeroed: the fifteenth byte stays NUL, so the 14 decoded bytes compare as a C
    // string.
    static char text[15];
    static bool exact, past_end;
    run_firmware(
        [] {
            MemorySource source{&kVector};
            CompressStreamDecoder* decoder =
                decoder_for({"", CompressTypeHeatshrink, 8, 4}, &source);
            // The read asks for exactly the text's 14 bytes; the next read must then find the
            // stream ended.
            exact = compress_stream_decoder_read(decoder, reinterpret_cast<uint8_t*>(text), 14);
            uint8_t extra;
            past_end = compress_stream_decoder_read(decoder, &extra, 1);
            compress_stream_decoder_free(decoder);
        },
        virtual_time());
    EXPECT_TRUE(exact);
    EXPECT_STREQ(text, "this is a test");
    EXPECT_FALSE(past_end);
}

// Sizes outside the decoder's range give no decoder (and leak nothing); the edges of the range
// work.
TEST(CompressDecoder, HeatshrinkSizesOutsideTheRangeGiveNoDecoder) {
    struct Case {
        uint16_t window, lookahead, input_buffer;
        bool works;
    };
    // Working edges: window 4 with look-ahead 3, window 15 with look-ahead 14, and a one-byte
    // input buffer. Refused: a window below 4 or above 15, a look-ahead equal to the window or
    // below 3, and a zero input buffer. 264 is 256 + 8 and 260 is 256 + 4, so a check on the low
    // byte alone would take them for valid sizes 8 and 4.
    static const Case kCases[] = {
        {4, 3, 16384, true},    {15, 14, 16384, true}, {8, 4, 1, true},      {3, 2, 16384, false},
        {16, 4, 16384, false},  {8, 8, 16384, false},  {8, 2, 16384, false}, {264, 4, 16384, false},
        {8, 260, 16384, false}, {8, 4, 0, false},
    };
    for (const Case& c : kCases) {
        static bool made;
        static LogCapture log;
        log.size = 0;
        run_firmware(
            [&] {
                vesk_log_add_handler({LogCapture::handler, &log});
                const Bytes empty;
                MemorySource source{&empty};
                const CompressConfigHeatshrink config = {c.window, c.lookahead, c.input_buffer};
                CompressStreamDecoder* decoder = compress_stream_decoder_alloc(
                    CompressTypeHeatshrink, &config, MemorySource::read, &source);
                made = decoder != nullptr;
                // Free only what was made; a refused config must leave nothing allocated.
                if (decoder != nullptr) compress_stream_decoder_free(decoder);
            },
            virtual_time());
        const std::string where = std::to_string(c.window) + "/" + std::to_string(c.lookahead) +
                                  "/" + std::to_string(c.input_buffer);
        EXPECT_EQ(made, c.works) << where;
        if (!c.works) {
            // The message names window and look-ahead even when the refused value is the input
            // buffer, as in 8/4/0.
            EXPECT_THAT(log.text(), HasSubstr("Heatshrink decoder with window " +
                                              std::to_string(c.window) + " and lookahead " +
                                              std::to_string(c.lookahead) + " not possible"))
                << where;
        }
    }
}

// A backward seek and an unknown type are broken invariants.
TEST(CompressDecoderDeathTest, MisuseStopsTheSystem) {
    // Static so the captureless lambdas below can reach it.
    static const Bytes data = gzip_bytes(sample_data(5000));
    EXPECT_EXIT(run_firmware([] {
                    MemorySource source{&data};
                    CompressStreamDecoder* decoder = decoder_for(kCodecs[0], &source);
                    compress_stream_decoder_seek(decoder, 200);
                    // Seeking from 200 back to 100 is backward, which the decoder treats as a
                    // broken invariant and stops the system with the crash exit code.
                    compress_stream_decoder_seek(decoder, 100);
                }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
    EXPECT_EXIT(run_firmware([] {
                    MemorySource source{&data};
                    // CompressTypeMax names no codec, so allocation stops the system before the
                    // null config is ever used.
                    compress_stream_decoder_alloc(CompressTypeMax, nullptr, MemorySource::read,
                                                  &source);
                }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
}

}  // namespace
