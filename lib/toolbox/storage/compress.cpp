// The decoders behind one table of operations per type. Each keeps its compressed input in a
// buffer of its own, filled through the read callback.
#include "compress.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <heatshrink_decoder.h>
#include <zlib.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>

namespace {

constexpr const char* kTag = "Compress";

constexpr size_t kGzipInputBufferSize = 8192;
constexpr int kGzipWindowBits = 31;  // a 32 KiB window (15) with the gzip wrapper (+16)
constexpr size_t kDiscardPieceSize = 1024;

}  // namespace

struct CompressStreamDecoderOps {
    void (*free)(CompressStreamDecoder* decoder);
    bool (*read)(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
    bool (*seek)(CompressStreamDecoder* decoder, size_t position);
    size_t (*tell)(CompressStreamDecoder* decoder);
    bool (*reset)(CompressStreamDecoder* decoder);
    bool (*finish)(CompressStreamDecoder* decoder);
};

struct CompressStreamDecoder {
    const CompressStreamDecoderOps* ops;
    union {
        struct {
            heatshrink_decoder* decoder;
            size_t stream_position;  // decoded bytes handed out or skipped
            bool input_ended;        // the read callback gave 0
        } heatshrink;
        struct {
            z_stream stream;
            bool is_eof;      // the read callback gave 0
            bool stream_end;  // inflate reached the end of the gzip stream (its trailer checked)
        } gzip;
    };
    size_t decode_buffer_size;
    size_t decode_buffer_position;  // compressed bytes waiting in the buffer
    uint8_t* decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
};

namespace {

// Reads and drops decoded bytes until the decoder's count reaches `position`.
bool discard_up_to(CompressStreamDecoder* decoder, size_t position) {
    const size_t current = decoder->ops->tell(decoder);
    vesk_check(position >= current);
    size_t left = position - current;
    if (left == 0) return true;
    const size_t piece_size = left < kDiscardPieceSize ? left : kDiscardPieceSize;
    auto* piece = static_cast<uint8_t*>(malloc(piece_size));
    bool ok = true;
    while (ok && left > 0) {
        const size_t n = left < piece_size ? left : piece_size;
        ok = decoder->ops->read(decoder, piece, n);
        left -= n;
    }
    free(piece);
    return ok;
}

// Heatshrink.

void hs_free(CompressStreamDecoder* decoder) {
    heatshrink_decoder_free(decoder->heatshrink.decoder);
    free(decoder->decode_buffer);
    free(decoder);
}

// Sinks the buffered input into the decoder and keeps what it did not take at the front.
bool hs_sink_buffered(CompressStreamDecoder* decoder) {
    size_t sunk = 0;
    const HSD_sink_res result =
        heatshrink_decoder_sink(decoder->heatshrink.decoder, decoder->decode_buffer,
                                decoder->decode_buffer_position, &sunk);
    if (result < 0) return false;
    decoder->decode_buffer_position -= sunk;
    memmove(decoder->decode_buffer, decoder->decode_buffer + sunk, decoder->decode_buffer_position);
    return true;
}

bool hs_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    size_t produced = 0;
    while (produced < size) {
        size_t polled = 0;
        const HSD_poll_res result = heatshrink_decoder_poll(
            decoder->heatshrink.decoder, out + produced, size - produced, &polled);
        if (result < 0) {
            vesk_log_error(kTag, "hs_read: decoder error %d", static_cast<int>(result));
            return false;
        }
        produced += polled;
        if (produced == size || result == HSDR_POLL_MORE) continue;

        // The decoder has used up its input: give it more.
        if (decoder->heatshrink.input_ended && decoder->decode_buffer_position == 0) {
            return false;  // the stream ended before the count was reached
        }
        if (!decoder->heatshrink.input_ended &&
            decoder->decode_buffer_position < decoder->decode_buffer_size) {
            const int32_t n = decoder->read_cb(
                decoder->read_context, decoder->decode_buffer + decoder->decode_buffer_position,
                decoder->decode_buffer_size - decoder->decode_buffer_position);
            if (n < 0) {
                vesk_log_error(kTag, "hs_read: input read failed");
                return false;
            }
            if (n == 0) decoder->heatshrink.input_ended = true;
            decoder->decode_buffer_position += static_cast<size_t>(n);
        }
        if (!hs_sink_buffered(decoder)) return false;
    }
    decoder->heatshrink.stream_position += size;
    return true;
}

size_t hs_tell(CompressStreamDecoder* decoder) {
    return decoder->heatshrink.stream_position;
}

bool hs_seek(CompressStreamDecoder* decoder, size_t position) {
    return discard_up_to(decoder, position);
}

bool hs_reset(CompressStreamDecoder* decoder) {
    heatshrink_decoder_reset(decoder->heatshrink.decoder);
    decoder->heatshrink.stream_position = 0;
    decoder->heatshrink.input_ended = false;
    decoder->decode_buffer_position = 0;
    return true;
}

// Decodes the rest of the input, dropping what it gives, until the input is used up and the
// decoder has nothing left to give.
bool hs_finish(CompressStreamDecoder* decoder) {
    uint8_t piece[kDiscardPieceSize];
    for (;;) {
        size_t polled = 0;
        const HSD_poll_res result =
            heatshrink_decoder_poll(decoder->heatshrink.decoder, piece, sizeof piece, &polled);
        if (result < 0) {
            vesk_log_error(kTag, "hs_finish: decoder error %d", static_cast<int>(result));
            return false;
        }
        decoder->heatshrink.stream_position += polled;
        if (result == HSDR_POLL_MORE) continue;
        if (decoder->decode_buffer_position == 0) {
            if (decoder->heatshrink.input_ended) break;
            const int32_t n = decoder->read_cb(decoder->read_context, decoder->decode_buffer,
                                               decoder->decode_buffer_size);
            if (n < 0) {
                vesk_log_error(kTag, "hs_finish: input read failed");
                return false;
            }
            if (n == 0) decoder->heatshrink.input_ended = true;
            decoder->decode_buffer_position = static_cast<size_t>(n);
        }
        if (!hs_sink_buffered(decoder)) return false;
    }
    if (heatshrink_decoder_finish(decoder->heatshrink.decoder) != HSDR_FINISH_DONE) {
        vesk_log_error(kTag, "hs_finish: the stream ends within a token");
        return false;
    }
    return true;
}

const CompressStreamDecoderOps kHeatshrinkOps = {hs_free, hs_read,  hs_seek,
                                                 hs_tell, hs_reset, hs_finish};

CompressStreamDecoder* hs_alloc(const CompressConfigHeatshrink* config) {
    vesk_check(config != nullptr);
    // The decoder takes 8-bit sizes: larger values must not wrap into valid ones.
    const bool in_range = config->window_sz2 <= HEATSHRINK_MAX_WINDOW_BITS &&
                          config->lookahead_sz2 <= HEATSHRINK_MAX_WINDOW_BITS &&
                          config->input_buffer_sz > 0;
    heatshrink_decoder* hsd =
        in_range ? heatshrink_decoder_alloc(config->input_buffer_sz,
                                            static_cast<uint8_t>(config->window_sz2),
                                            static_cast<uint8_t>(config->lookahead_sz2))
                 : nullptr;
    if (hsd == nullptr) {
        vesk_log_error(kTag, "Heatshrink decoder with window %u and lookahead %u not possible",
                       static_cast<unsigned>(config->window_sz2),
                       static_cast<unsigned>(config->lookahead_sz2));
        return nullptr;
    }
    auto* decoder = static_cast<CompressStreamDecoder*>(calloc(1, sizeof(CompressStreamDecoder)));
    decoder->ops = &kHeatshrinkOps;
    decoder->heatshrink.decoder = hsd;
    decoder->decode_buffer_size = config->input_buffer_sz;
    decoder->decode_buffer = static_cast<uint8_t*>(malloc(decoder->decode_buffer_size));
    return decoder;
}

// Gzip.

void gz_free(CompressStreamDecoder* decoder) {
    inflateEnd(&decoder->gzip.stream);
    free(decoder->decode_buffer);
    free(decoder);
}

bool gz_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    vesk_check(size <= UINT_MAX);  // zlib counts in unsigned int
    z_stream* z = &decoder->gzip.stream;
    z->next_out = out;
    z->avail_out = static_cast<uInt>(size);
    while (z->avail_out > 0) {
        if (z->avail_in == 0 && !decoder->gzip.is_eof) {
            const int32_t n = decoder->read_cb(decoder->read_context, decoder->decode_buffer,
                                               decoder->decode_buffer_size);
            if (n < 0) {
                vesk_log_error(kTag, "gz_read: input read failed");
                return false;
            }
            if (n == 0) decoder->gzip.is_eof = true;
            decoder->decode_buffer_position = static_cast<size_t>(n);
            z->next_in = decoder->decode_buffer;
            z->avail_in = static_cast<uInt>(n);
        }
        if (z->avail_in == 0 && decoder->gzip.is_eof) break;  // the input is used up
        if (decoder->gzip.stream_end) break;
        const int result = inflate(z, Z_NO_FLUSH);
        decoder->decode_buffer_position = z->avail_in;
        if (result == Z_STREAM_END) {
            decoder->gzip.stream_end = true;
            break;
        }
        if (result != Z_OK) {
            vesk_log_error(kTag, "gz_read: inflate returned %d (%s)", result,
                           z->msg != nullptr ? z->msg : zError(result));
            return false;
        }
    }
    // A read that stopped short (a truncated or ended stream) fails, so that nobody takes the
    // rest of the caller's buffer for data.
    return z->avail_out == 0;
}

size_t gz_tell(CompressStreamDecoder* decoder) {
    return decoder->gzip.stream.total_out;
}

bool gz_seek(CompressStreamDecoder* decoder, size_t position) {
    if (!discard_up_to(decoder, position)) {
        vesk_log_error(kTag, "gz_read error");
        return false;
    }
    return true;
}

bool gz_init(CompressStreamDecoder* decoder) {
    const int result = inflateInit2(&decoder->gzip.stream, kGzipWindowBits);
    if (result != Z_OK) {
        vesk_log_error(kTag, "inflateInit2 returned %d", result);
        return false;
    }
    return true;
}

// Inflates the rest of the stream, dropping what it gives, up to the stream's end, where zlib
// checks the trailer: the CRC-32 and the length of all the data.
bool gz_finish(CompressStreamDecoder* decoder) {
    uint8_t piece[kDiscardPieceSize];
    while (!decoder->gzip.stream_end) {
        // A read that stops short before the stream's end met the end of the input, or an
        // inflate error (a trailer that does not match, logged by the read).
        if (!gz_read(decoder, piece, sizeof piece) && !decoder->gzip.stream_end) {
            if (decoder->gzip.is_eof) {
                vesk_log_error(kTag, "gz_finish: the gzip stream ends without its trailer");
            }
            return false;
        }
    }
    return true;
}

bool gz_reset(CompressStreamDecoder* decoder) {
    decoder->gzip.is_eof = false;
    decoder->gzip.stream_end = false;
    decoder->decode_buffer_position = 0;
    inflateEnd(&decoder->gzip.stream);
    decoder->gzip.stream = z_stream{};
    return gz_init(decoder);
}

const CompressStreamDecoderOps kGzipOps = {gz_free, gz_read, gz_seek, gz_tell, gz_reset, gz_finish};

CompressStreamDecoder* gz_alloc() {
    auto* decoder = static_cast<CompressStreamDecoder*>(calloc(1, sizeof(CompressStreamDecoder)));
    decoder->ops = &kGzipOps;
    decoder->decode_buffer_size = kGzipInputBufferSize;
    decoder->decode_buffer = static_cast<uint8_t*>(malloc(kGzipInputBufferSize));
    if (!gz_init(decoder)) {
        free(decoder->decode_buffer);
        free(decoder);
        return nullptr;
    }
    return decoder;
}

}  // namespace

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback read_cb,
                                                     void* read_context) {
    vesk_check(type < CompressTypeMax && read_cb != nullptr);
    CompressStreamDecoder* decoder =
        type == CompressTypeHeatshrink
            ? hs_alloc(static_cast<const CompressConfigHeatshrink*>(config))
            : gz_alloc();
    if (decoder == nullptr) return nullptr;
    decoder->read_cb = read_cb;
    decoder->read_context = read_context;
    return decoder;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    vesk_check(decoder != nullptr);
    decoder->ops->free(decoder);
}

bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    vesk_check(decoder != nullptr && (out != nullptr || size == 0));
    return decoder->ops->read(decoder, out, size);
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    vesk_check(decoder != nullptr);
    return decoder->ops->seek(decoder, position);
}

bool compress_stream_decoder_reset(CompressStreamDecoder* decoder) {
    vesk_check(decoder != nullptr);
    return decoder->ops->reset(decoder);
}

bool compress_stream_decoder_finish(CompressStreamDecoder* decoder) {
    vesk_check(decoder != nullptr);
    return decoder->ops->finish(decoder);
}
