// The crypto backup channel's event: its 524-byte little-endian form, and the payloads the reader
// refuses (another size, an unknown command, more than 512 data bytes).
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include <intercom_records/crypto_backup_records.h>

namespace {

TEST(CryptoBackupRecords, WriteThenReadAndWireBytes) {
    CryptoBackupEvent event{};
    event.cmd = CryptoBackupCmdWrite;
    event.address = 0x00001200;
    event.data_size = 3;
    event.data[0] = 0xAA;
    event.data[1] = 0xBB;
    event.data[2] = 0xCC;
    event.data[3] = 0xDD;  // past data_size: written as 0
    uint8_t wire[kCryptoBackupEventSize];
    crypto_backup_event_write(event, wire);
    const uint8_t head[] = {1, 0, 0, 0, 0x00, 0x12, 0, 0, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0};
    EXPECT_EQ(memcmp(wire, head, sizeof head), 0);
    CryptoBackupEvent back{};
    ASSERT_TRUE(crypto_backup_event_read(wire, &back));
    EXPECT_EQ(back.cmd, CryptoBackupCmdWrite);
    EXPECT_EQ(back.address, 0x1200u);
    EXPECT_EQ(back.data_size, 3u);
    EXPECT_EQ(back.data[2], 0xCC);
}

TEST(CryptoBackupRecords, RefusedPayloads) {
    std::vector<uint8_t> good(kCryptoBackupEventSize, 0);
    CryptoBackupEvent event{};
    EXPECT_TRUE(crypto_backup_event_read(good, &event));
    const struct {
        size_t size;
        size_t at;
        uint8_t value;
    } cases[] = {
        {523, 0, 0},     // one byte short
        {525, 0, 0},     // one byte over
        {524, 0, 7},     // CryptoBackupCmdMax
        {524, 0, 0xFF},  // CryptoBackupCmdError's low byte
        {524, 9, 0x03},  // data_size 768
        {524, 8, 0x01},  // data_size 513 with byte 9 below
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> payload(c.size, 0);
        payload[c.at] = c.value;
        if (c.at == 8) payload[9] = 0x02;
        EXPECT_FALSE(crypto_backup_event_read(payload, &event)) << c.size << " " << c.at;
    }
}

}  // namespace
