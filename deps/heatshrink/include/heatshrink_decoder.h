// LZSS decoder for the heatshrink bit stream, with the heatshrink decoder's calls: input is
// sunk into the decoder's buffer, output is polled out, and finish tells whether anything is
// left.
//
// The stream, read most significant bit first: each token starts with one tag bit. Tag 1 is a
// literal, the next 8 bits are the byte. Tag 0 is a back-reference: `window_sz2` bits give the
// distance minus 1, then `lookahead_sz2` bits the count minus 1; the count bytes are copied
// from that far back in the output window of 2^window_sz2 bytes, which starts zero-filled (a
// reference before the start reads zeros) and may overlap the bytes being produced. The stream
// has no length and no end marker: a trailing partial token (the zero padding of the last byte)
// produces nothing.
//
// Subset provided: heatshrink_decoder_alloc, _free, _reset, _sink, _poll, _finish, with the
// results below. Parameters are checked at allocation: the window 4 to 15 bits, the look-ahead
// 3 bits to one less than the window, and an input buffer of at least one byte; anything else
// gives no decoder. Memory comes from malloc.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    HEATSHRINK_MIN_WINDOW_BITS = 4,
    HEATSHRINK_MAX_WINDOW_BITS = 15,
    HEATSHRINK_MIN_LOOKAHEAD_BITS = 3,
};

typedef enum {
    HSDR_SINK_OK = 0,    // some input was taken
    HSDR_SINK_FULL = 1,  // the input buffer is full: poll first
    HSDR_SINK_ERROR_NULL = -1,
} HSD_sink_res;

typedef enum {
    HSDR_POLL_EMPTY = 0,  // the buffered input is used up
    HSDR_POLL_MORE = 1,   // the output buffer is full: poll again
    HSDR_POLL_ERROR_NULL = -1,
    HSDR_POLL_ERROR_UNKNOWN = -2,
} HSD_poll_res;

typedef enum {
    HSDR_FINISH_DONE = 0,  // nothing more to produce
    HSDR_FINISH_MORE = 1,  // output is still waiting: poll again
    HSDR_FINISH_ERROR_NULL = -1,
} HSD_finish_res;

typedef struct heatshrink_decoder heatshrink_decoder;

heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2,
                                             uint8_t lookahead_sz2);
void heatshrink_decoder_free(heatshrink_decoder* hsd);
// Back to the start of a stream: empty input, zero-filled window.
void heatshrink_decoder_reset(heatshrink_decoder* hsd);

// Copies as much of `in` as fits into the input buffer; *input_size tells how much.
HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in, size_t size,
                                     size_t* input_size);
// Decodes buffered input into `out`; *output_size tells how much was produced.
HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out, size_t out_size,
                                     size_t* output_size);
// After the last input was sunk: DONE when everything has been polled out.
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd);

#ifdef __cplusplus
}
#endif
