// CRC-32 on the device: the check value, and pieces of any alignment continue one CRC.
#include <string.h>

#include <toolbox/crc32_calc.h>

#include "logic_test.h"

LOGIC_CASE(Crc32, CheckValueAndPieces) {
    LOGIC_EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
    LOGIC_EXPECT_EQ(crc32_calc_buffer(0, "", 0), 0u);
    uint8_t bytes[67];
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    const uint32_t whole = crc32_calc_buffer(0, bytes, sizeof bytes);
    for (size_t split = 1; split < sizeof bytes; split += 7) {
        const uint32_t first = crc32_calc_buffer(0, bytes, split);
        LOGIC_EXPECT_EQ(crc32_calc_buffer(first, bytes + split, sizeof bytes - split), whole);
    }
}
