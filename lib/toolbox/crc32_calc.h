// CRC-32 as zlib computes it: the reflected IEEE polynomial 0xEDB88320, initial and final
// inversion. Computed a nibble at a time with a 16-entry table (64 bytes of table instead of 1 KB).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Continues a CRC over `size` bytes; start with 0. crc32_calc_buffer(0, "123456789", 9) is
// 0xCBF43926, and a CRC over a buffer equals the CRC continued over its pieces.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);
