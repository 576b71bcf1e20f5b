// The mirrored services' characteristic pack on the device's compiler: its byte layout and a
// refused pack.
#include <string.h>

#include <intercom_records/ble_service_records.h>

#include "logic_test.h"

LOGIC_CASE(BleServiceRecords, PackLayoutAndRefusals) {
    const uint8_t flags[4] = {1, 0, 0, 0};
    const BleCharPackEntry entry[] = {{0, 4, flags}};
    uint8_t out[8];
    const size_t size = ble_char_pack_write(entry, out);
    // One entry is written as a count byte, then the bytes 0 and 4 (size), then the 4 data bytes:
    // 7 bytes in all.
    LOGIC_EXPECT_EQ(size, 7u);
    const uint8_t expected[] = {1, 0, 4, 1, 0, 0, 0};
    LOGIC_EXPECT(memcmp(out, expected, sizeof expected) == 0);
    BleCharPackEntry read[kBleCharPackEntriesMax];
    size_t count = 0;
    LOGIC_EXPECT_EQ(ble_char_pack_read({out, size}, read, &count), BleCharPackReadOk);
    LOGIC_EXPECT_EQ(count, 1u);
    LOGIC_EXPECT_EQ(read[0].size, 4);
    // One byte short of the full pack is refused as truncated.
    LOGIC_EXPECT_EQ(ble_char_pack_read({out, size - 1}, read, &count), BleCharPackReadTruncated);
    // A count byte of 9 is refused as too many entries.
    out[0] = 9;
    LOGIC_EXPECT_EQ(ble_char_pack_read({out, size}, read, &count), BleCharPackReadTooManyEntries);
}
