// Stream decoders for compressed archives: heatshrink (LZSS with the window and look-ahead sizes
// given by the stream's header) and gzip (zlib's inflate with the gzip wrapper). A decoder pulls
// its compressed input through a read callback and hands out the decoded bytes front to back:
// it can skip forward, and be reset to decode again from the start (the caller repositions its
// input), but never seek backward.
//
// Reads are exact: a read succeeds only when it produced every byte asked for, so the end of
// the input (a truncated stream above all) fails the read that runs into it. Log tag
// "Compress".
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef enum : uint8_t {
    CompressTypeHeatshrink = 0,
    CompressTypeGzip = 1,
    CompressTypeMax = 2,
} CompressType;

typedef struct {
    uint16_t window_sz2;     // window of 2^window_sz2 bytes
    uint16_t lookahead_sz2;  // back-references of up to 2^lookahead_sz2 bytes
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

// The 7 bytes in front of a heatshrink-compressed file; the compressed data follows.
typedef struct __attribute__((packed)) {
    uint32_t magic;  // little-endian: the bytes 48 53 44 53 ("HSDS")
    uint8_t version;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
} HeatshrinkStreamHeader;
static_assert(sizeof(HeatshrinkStreamHeader) == 7);

// Reads up to `size` bytes of compressed input into `buffer`: the count (0 at the end of the
// input), or a negative value on an error.
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

// A decoder of `type` reading through `read_cb`; `config` is the CompressConfigHeatshrink of a
// heatshrink decoder (ignored for gzip). None when the decoder cannot be set up: a window or
// look-ahead size outside the heatshrink decoder's range (window 4 to 15 bits, look-ahead 3
// bits to one less than the window), or a failed zlib initialisation. An unknown type, or a
// heatshrink decoder without a configuration, is a broken invariant.
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback read_cb,
                                                     void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);
// Exactly `size` decoded bytes into `out`; false when they cannot all be produced (the input
// ended, it is corrupt, or the read callback failed).
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
// Skips decoded bytes up to `position` (counted from the start of the decoded data); a position
// behind the current one is a broken invariant.
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);
// Back to the start of the decoded data; the caller repositions the input to the start of the
// compressed data.
bool compress_stream_decoder_reset(CompressStreamDecoder* decoder);
// Decodes (and drops) the rest of the stream and checks how it ends: a gzip stream must reach
// its trailer and match its CRC-32 and length (the stream's first member; what follows it is not
// read); a heatshrink stream must decode to the end of the input and end between tokens. False
// otherwise, or when the input cannot be read. A reader that needs the data intact calls it
// once it has what it wanted, before it takes the data for good.
bool compress_stream_decoder_finish(CompressStreamDecoder* decoder);
