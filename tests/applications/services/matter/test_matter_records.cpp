// The Matter channel's frames written by the firmware's codec and read by the co-processor
// model's own (and back), so that both sides agree on the layout without sharing code.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include <coproc_wire_matter.h>
#include <intercom_records/matter_records.h>

// The Initialization frame is filled to its limit: the certificate is exactly
// kMatterCdCertificateMax bytes, so the model's reader is checked at the field's full length. The
// 11 copied bytes are the 10 characters of the version text plus its terminator.
TEST(MatterRecords, TheDevicesFramesReadByTheModel) {
    MatterInitialization init{};
    init.hardware_version_num = 7;
    memcpy(init.hardware_version_str, "7.F1.B2.C3", 11);
    init.cd_certificate_length = kMatterCdCertificateMax;
    for (size_t i = 0; i < kMatterCdCertificateMax; ++i) init.cd_certificate[i] = i * 3 + 1;
    uint8_t frame[kMatterIntercomFrameSize];
    matter_frame_write_initialization(init, frame);
    coproc_wire::MatterRequest request;
    ASSERT_TRUE(coproc_wire::matter_request_read(frame, sizeof frame, &request));
    EXPECT_EQ(request.type, coproc_wire::kMatterInitialization);
    EXPECT_EQ(request.hardware_version, 7);
    EXPECT_EQ(request.hardware_text, "7.F1.B2.C3");
    ASSERT_EQ(request.declaration.size(), kMatterCdCertificateMax);
    EXPECT_EQ(memcmp(request.declaration.data(), init.cd_certificate, kMatterCdCertificateMax), 0);
    // The last byte must still be zero with the certificate at its maximum, so the written fields
    // end before the frame does.
    EXPECT_EQ(frame[kMatterIntercomFrameSize - 1], 0);

    // Each row pairs a writer of one of the device's other frames with the type and mode the model
    // must read back. Reset and Commission carry no value, so their mode reads 0.
    // MatterSwitchStartupModeLast reads as 3.
    const struct {
        void (*write)(MatterIntercomFrameBytes);
        uint16_t type;
        uint8_t mode;
    } rows[] = {
        {[](MatterIntercomFrameBytes out) { matter_frame_write_switch_state(true, out); },
         coproc_wire::kMatterSwitchState, 1},
        {[](MatterIntercomFrameBytes out) {
             matter_frame_write_switch_startup_mode(MatterSwitchStartupModeLast, out);
         },
         coproc_wire::kMatterSwitchStartupMode, 3},
        {[](MatterIntercomFrameBytes out) {
             matter_frame_write_empty(MatterIntercomFrameTypeReset, out);
         },
         coproc_wire::kMatterReset, 0},
        {[](MatterIntercomFrameBytes out) {
             matter_frame_write_empty(MatterIntercomFrameTypeCommission, out);
         },
         coproc_wire::kMatterCommission, 0},
    };
    for (const auto& row : rows) {
        // The buffer from the Initialization check is reused, and the reader is given the frame's
        // full size each time.
        row.write(MatterIntercomFrameBytes(frame));
        ASSERT_TRUE(coproc_wire::matter_request_read(frame, sizeof frame, &request)) << row.type;
        EXPECT_EQ(request.type, row.type);
        EXPECT_EQ(request.mode, row.mode);
    }
}

// The model writes a QR text of 300 characters, longer than the device's field. The device's
// reader must cut it to kMatterQrCodeSize - 1 characters and still end it with a terminator.
TEST(MatterRecords, TheModelsFramesReadByTheDevice) {
    uint8_t frame[coproc_wire::kMatterFrameSize];
    MatterIncomingFrame read;
    coproc_wire::matter_pairing_codes_write(std::string(300, 'q'), "1234", frame);
    ASSERT_EQ(matter_frame_read(frame, &read), MatterFrameReadOk);
    EXPECT_EQ(read.type, MatterIntercomFrameTypePairingCodes);
    EXPECT_EQ(strlen(read.codes.qr_code), kMatterQrCodeSize - 1);  // cut to its field
    EXPECT_STREQ(read.codes.manual_code, "1234");

    // Each row gives a type, a value and the status the device's reader must return. A commission
    // status of 3 is accepted and 4 is out of range. A fabric count takes the whole byte, 255.
    // SwitchStartupMode and the unassigned type 266 are both refused as unknown types.
    const struct {
        uint16_t type;
        uint8_t value;
        MatterFrameReadStatus status;
    } rows[] = {
        {coproc_wire::kMatterBackendReady, 0, MatterFrameReadOk},
        {coproc_wire::kMatterSwitchState, 1, MatterFrameReadOk},
        {coproc_wire::kMatterCommissionStatus, 3, MatterFrameReadOk},
        {coproc_wire::kMatterCommissionStatus, 4, MatterFrameReadBadValue},
        {coproc_wire::kMatterFabricCountUpdate, 255, MatterFrameReadOk},
        {coproc_wire::kMatterSwitchStartupMode, 1, MatterFrameReadUnknownType},
        {266, 0, MatterFrameReadUnknownType},
    };
    for (const auto& row : rows) {
        coproc_wire::matter_frame_write(row.type, row.value, frame);
        EXPECT_EQ(matter_frame_read(frame, &read), row.status) << row.type << " " << +row.value;
    }
    // A count of 9 is read back into fabric_count, so the value is checked as well as the status.
    coproc_wire::matter_frame_write(coproc_wire::kMatterFabricCountUpdate, 9, frame);
    ASSERT_EQ(matter_frame_read(frame, &read), MatterFrameReadOk);
    EXPECT_EQ(read.fabric_count, 9);
}
