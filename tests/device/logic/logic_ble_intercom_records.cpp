// The Bluetooth channel's records on the device's compiler: the header's byte layout, the
// reader's refusals and the status.
#include <string.h>

#include <intercom_records/ble_intercom_records.h>

#include "logic_test.h"

LOGIC_CASE(BleIntercomRecords, HeaderLayoutAndRefusals) {
    uint8_t out[kBleIntercomFrameMax];
    const uint8_t name[] = "Desk";
    const size_t size =
        ble_intercom_frame_write({BleIntercomFrameSourceSystem, BleIntercomFrameTypeRequest,
                                  BleSystemCommandSetDeviceName, 0x0102, true, sizeof name},
                                 name, out);
    // The frame is a 12-byte header followed by the data: 12 + 5 ("Desk" and its terminator) = 17.
    LOGIC_EXPECT_EQ(size, 17u);
    // Multi-byte fields are little-endian: service index 0x0102 appears as 2, 1 and data size 5
    // appears as 5, 0.
    const uint8_t header[] = {1, 1, 7, 0, 2, 1, 1, 0, 5, 0, 0, 0};
    LOGIC_EXPECT(memcmp(out, header, sizeof header) == 0);
    BleIntercomFrameHeader read;
    std::span<const uint8_t> data;
    LOGIC_EXPECT_EQ(ble_intercom_frame_read({out, size}, &read, &data), BleIntercomFrameReadOk);
    LOGIC_EXPECT_EQ(read.command, BleSystemCommandSetDeviceName);
    LOGIC_EXPECT_EQ(read.service_index, 0x0102);
    LOGIC_EXPECT_EQ(data.size(), 5u);
    // out[9] is the high byte of the data size: 2 * 256 + 5 = 517.
    out[9] = 2;  // data_size 517
    LOGIC_EXPECT_EQ(ble_intercom_frame_read({out, size}, &read, &data),
                    BleIntercomFrameReadDataTooLarge);
    out[9] = 0;
    // A source byte of 0 is refused as an unknown source.
    out[0] = 0;
    LOGIC_EXPECT_EQ(ble_intercom_frame_read({out, size}, &read, &data),
                    BleIntercomFrameReadUnknownSource);

    uint8_t status[kBleStatusSize];
    ble_status_write({BleServiceStateAdvertising, BlePairingStateNotPaired, "01:02"}, status);
    // Byte 0 holds the service state and byte 1 the pairing state; the text "01:02" fills bytes 2
    // to 6, and byte 7 is its terminator.
    LOGIC_EXPECT_EQ(status[0], 3);
    LOGIC_EXPECT_EQ(status[1], 1);
    LOGIC_EXPECT_EQ(status[2], '0');
    LOGIC_EXPECT_EQ(status[7], 0);
    BleStatus back;
    LOGIC_EXPECT(ble_status_read(status, &back));
    LOGIC_EXPECT_EQ(back.state, BleServiceStateAdvertising);
    // A state byte of 6 is refused by the reader.
    status[0] = 6;
    LOGIC_EXPECT(!ble_status_read(status, &back));
}
