// Run-length encoding over blocks of b bytes (frame-animation images, screen streaming).
//
// A stream is a sequence of runs, each starting with one header byte h:
// - h with bit 7 set: a literal run, the next (h & 0x7F) × b bytes are copied as they are;
// - h with bit 7 clear: a repeat run, the next b bytes (one block) are written h times.
// Counts are 0 to 127 blocks; the encoder writes 1 to 127. The stream carries no length: the
// decoder stops at the end of its input.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Encodes the whole blocks of `src`; a trailing piece shorter than a block is not encoded.
// Three or more equal blocks become a repeat run; other blocks go into literal runs, which end
// before five equal blocks in a row. The output must stay strictly shorter than `dest_len`:
// otherwise false with *result_len 0. `dest_len` must exceed `src_len` and `block_size` must be
// at least 1 (broken invariants otherwise).
bool rle_compress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                  size_t block_size, size_t* result_len);

// Decodes a whole stream into `dest`. A run that would pass `dest_len`, or whose data would
// extend past the end of the input, fails: false with *result_len 0. A repeat count of 0
// consumes its block and writes nothing.
bool rle_decompress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                    size_t block_size, size_t* result_len);
