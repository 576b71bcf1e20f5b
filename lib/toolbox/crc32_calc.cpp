/*
 * Computes the CRC with a 16-entry table built at compile time. Each input byte is folded in with
 * two table steps of four bits each, low nibble first.
 */
#include "crc32_calc.h"

#include <array>

#include <vesk/core/check.h>

namespace {

constexpr uint32_t crc32_polynomial = 0xEDB88320;

// The CRC of each 4-bit value, shifted through four rounds of the reflected polynomial.
constexpr std::array<uint32_t, 16> crc32_make_nibble_table() {
    std::array<uint32_t, 16> table{};
    for (uint32_t n = 0; n < table.size(); ++n) {
        uint32_t c = n;
        // One round per bit: a set low bit shifts and XORs in the polynomial, and a clear bit only
        // shifts.
        for (int bit = 0; bit < 4; ++bit) c = (c & 1) ? (c >> 1) ^ crc32_polynomial : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 16> crc32_nibble_table = crc32_make_nibble_table();

}  // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    vesk_check(buffer != nullptr || size == 0);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Inverting on entry undoes the inversion on exit, so a returned CRC can be passed back in to
    // continue over the next piece.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        // The low nibble goes first because the polynomial is reflected, so the bits are consumed
        // least significant first.
        crc = (crc >> 4) ^ crc32_nibble_table[crc & 0x0F];
        crc = (crc >> 4) ^ crc32_nibble_table[crc & 0x0F];
    }
    return ~crc;
}
