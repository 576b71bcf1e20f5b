// CRC-32 against zlib's over random buffers, whole and continued over pieces.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <vector>

#include <toolbox/crc32_calc.h>

namespace {

TEST(Crc32Calc, CheckValue) {
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(0, nullptr, 0), 0u);
    EXPECT_EQ(crc32_calc_buffer(0x12345678, nullptr, 0), 0x12345678u);
}

TEST(Crc32Calc, EqualsZlibOnRandomBuffers) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> data(rng() % 5000);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        const uint32_t expected =
            static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        ASSERT_EQ(crc32_calc_buffer(0, data.data(), data.size()), expected) << data.size();

        // Continued over random pieces, as a file is hashed in reads.
        uint32_t crc = 0;
        for (size_t at = 0; at < data.size();) {
            const size_t piece = std::min<size_t>(rng() % 700, data.size() - at);
            crc = crc32_calc_buffer(crc, data.data() + at, piece);
            at += piece;
        }
        ASSERT_EQ(crc, expected);
    }
}

}  // namespace
