// The Matter channel's records on the device's compiler: the Initialization layout and the
// reader's refusals.
#include <string.h>

#include <intercom_records/matter_records.h>

#include "logic_test.h"

LOGIC_CASE(MatterRecords, InitializationLayoutAndRefusals) {
    MatterInitialization init{};
    init.hardware_version_num = 4;
    // Eleven bytes copy the ten characters and their terminator.
    memcpy(init.hardware_version_str, "4.F0.B0.C0", 11);
    init.cd_certificate_length = 0x0102;
    init.cd_certificate[0] = 0xAA;
    init.cd_certificate[0x0101] = 0xBB;
    uint8_t out[kMatterIntercomFrameSize];
    // The frame starts with two bytes of 0x01, then the version number at 2 and its string from 3.
    // The certificate length follows at 23, low byte first, and the certificate starts at 25.
    matter_frame_write_initialization(init, out);
    LOGIC_EXPECT_EQ(out[0], 0x01);
    LOGIC_EXPECT_EQ(out[1], 0x01);
    LOGIC_EXPECT_EQ(out[2], 4);
    LOGIC_EXPECT(memcmp(out + 3, "4.F0.B0.C0", 11) == 0);
    LOGIC_EXPECT_EQ(out[23], 0x02);
    LOGIC_EXPECT_EQ(out[24], 0x01);
    LOGIC_EXPECT_EQ(out[25], 0xAA);
    LOGIC_EXPECT_EQ(out[25 + 0x0101], 0xBB);
    // The certificate runs 0x0102 = 258 bytes, and the byte after it is written as 0.
    LOGIC_EXPECT_EQ(out[25 + 0x0102], 0);

    MatterIncomingFrame frame;
    matter_frame_write_switch_state(true, out);
    LOGIC_EXPECT_EQ(matter_frame_read(out, &frame), MatterFrameReadOk);
    LOGIC_EXPECT(frame.switch_on);
    LOGIC_EXPECT_EQ(matter_frame_read({out, kMatterIntercomFrameSize - 1}, &frame),
                    MatterFrameReadWrongSize);
    // Byte 2 holds the switch state; the value 2 is refused.
    out[2] = 2;
    LOGIC_EXPECT_EQ(matter_frame_read(out, &frame), MatterFrameReadBadValue);
    matter_frame_write_empty(MatterIntercomFrameTypePairingCodes, out);
    // Filling the code area with 'q' leaves no terminator in it.
    memset(out + 2, 'q', kMatterQrCodeSize);
    LOGIC_EXPECT_EQ(matter_frame_read(out, &frame), MatterFrameReadUnterminated);
    // Commission is a type the writer produces but the reader refuses.
    matter_frame_write_empty(MatterIntercomFrameTypeCommission, out);
    LOGIC_EXPECT_EQ(matter_frame_read(out, &frame), MatterFrameReadUnknownType);
}
