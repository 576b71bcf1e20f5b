// The mirrored services' characteristic pack: written and read back, and each malformed pack
// refused with its status.
#include <gtest/gtest.h>

#include <vector>

#include <intercom_records/ble_service_records.h>

namespace {

// The layout traced: a count byte, then each entry as index, size and that many data bytes, so
// {0,1,57}, {1,3,0,0xa1,0x04} and {2,0} after the count 3 make 1 + 3 + 5 + 2 = 11 bytes.
TEST(BleCharPack, WrittenEntriesReadBackInsideTheFrame) {
    const uint8_t level = 57, status[3] = {0, 0xa1, 0x04};
    const BleCharPackEntry written[] = {{0, 1, &level}, {1, 3, status}, {2, 0, nullptr}};
    uint8_t out[16];
    const size_t size = ble_char_pack_write(written, out);
    ASSERT_EQ(size, 11u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + size),
              (std::vector<uint8_t>{3, 0, 1, 57, 1, 3, 0, 0xa1, 0x04, 2, 0}));
    BleCharPackEntry read[kBleCharPackEntriesMax];
    size_t count = 0;
    ASSERT_EQ(ble_char_pack_read(std::span(out, size), read, &count), BleCharPackReadOk);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(read[1].index, 1);
    EXPECT_EQ(read[1].size, 3);
    // The read entry points into the pack itself: the count takes byte 0, entry 0 bytes 1 to 3,
    // entry 1's index and size bytes 4 and 5, so its data begins at out + 6.
    EXPECT_EQ(read[1].data, out + 6);
    EXPECT_EQ(read[2].size, 0);
    // A pack that does not fit is not written.
    EXPECT_EQ(ble_char_pack_write(written, std::span(out, 10)), 0u);
}

TEST(BleCharPack, MalformedPacksAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        BleCharPackReadStatus status;
    };
    // {9, 0, 0} is also too short for nine entries, yet its status is TooManyEntries, so the count
    // is judged before any entry is read.
    const Case kCases[] = {
        {"empty", {}, BleCharPackReadEmpty},
        {"more entries than any service", {9, 0, 0}, BleCharPackReadTooManyEntries},
        {"count past the bytes", {2, 0, 1, 'a'}, BleCharPackReadTruncated},
        {"length past the bytes", {1, 0, 5, 'a', 'b'}, BleCharPackReadTruncated},
        {"entry head cut", {1, 0}, BleCharPackReadTruncated},
        {"bytes after the entries", {1, 0, 1, 'a', 'z'}, BleCharPackReadTrailingBytes},
        {"no entries but bytes", {0, 1}, BleCharPackReadTrailingBytes},
    };
    for (const Case& c : kCases) {
        BleCharPackEntry read[kBleCharPackEntriesMax];
        // Set to 99 so the check below shows that a refused pack leaves the count untouched.
        size_t count = 99;
        EXPECT_EQ(ble_char_pack_read(c.bytes, read, &count), c.status) << c.name;
        EXPECT_EQ(count, 99u) << c.name;
    }
}

}  // namespace
