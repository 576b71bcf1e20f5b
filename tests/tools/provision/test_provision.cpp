// The provisioning tool: the records it writes, byte for byte against their documented layouts;
// the firmware's version module reading them as valid from the tool's file; each block written
// once; and input it refuses without touching the area.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <flash_model.h>
#include <uid_model.h>
#include <vesk_hal_version.h>

#include "board_test_support.h"
#include "host_test_support.h"
#include "otp_records_support.h"

using ::testing::HasSubstr;

namespace {

// 112 hex digits, which bytes() turns into 56 bytes; block 3 is compared against these bytes.
const std::string kKey(112, 'a');
// The signatures are 112 hex digits as well, 56 bytes each.
const std::string kSignature1 = std::string(110, '1') + "2f";
const std::string kSignature2(112, 'c');
// 24 hex digits, 12 bytes, the length read back from vesk_hal_version_get_otp_mcu_uid below; its
// last five bytes 08 to 0c reappear in the default MAC.
const std::string kUid = "0102030405060708090a0b0c";

// The directory goes last on the command line, after the options; it holds board.conf and the
// otp.bin the tool writes.
vesk_test::CommandResult provision(const std::string& dir, const std::string& args) {
    return vesk_test::run_command(std::string(VESK_PROVISION) + " " + args + " " +
                                  vesk_test::shell_quote(dir));
}

// n is 1-based, so block 1 starts at offset 0 and block 4 at 3 × kBlockSize. The tests take blocks
// as 128 bytes, four of them in the 512-byte otp.bin.
std::vector<uint8_t> block(const std::vector<uint8_t>& otp, uint8_t n, size_t size) {
    const size_t at = (n - 1) * otp_test::kBlockSize;
    return std::vector<uint8_t>(otp.begin() + at, otp.begin() + at + size);
}

// Two hex digits give one byte, so "0102" becomes {0x01, 0x02}; an odd last digit is dropped by
// the i + 1 < size condition, and std::stoi throws on a non-hex pair.
std::vector<uint8_t> bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// kAll sets a value for every record, so one run writes all four blocks.
const std::string kAll =
    "--model VB72X16 --hw-version 3 --hw-target 9 --hw-body 1 --hw-connect 5 "
    "--usb-mac 02:4b:45:00:00:07 --timestamp 1700000000 --color white "
    "--region 2 --qc-timestamp 1700003600 --public-key " +
    kKey + " --otp1-signature " + kSignature1 + " --otp2-signature " + kSignature2;

}  // namespace

// The printed address of record 4 is 0x0bfa0180; subtracting 3 × 128 = 0x180 puts block 1 at
// 0x0bfa0000.
TEST(Provision, WritesTheFourRecordsAsLaidOut) {
    vesk_test::HostTempDir dir;
    // board.conf supplies the uid that record 4 embeds and that the default MAC is derived from.
    vesk_test::run_command("echo 'uid = " + kUid + "' > " + dir.file("board.conf"));
    const vesk_test::CommandResult r = provision(dir.path(), kAll);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("record 4: 128 bytes at 0x0bfa0180"));
    const std::vector<uint8_t> otp = vesk_test::read_whole_file(dir.file("otp.bin"));
    ASSERT_EQ(otp.size(), 512u);

    otp_test::Otp1 r1;
    r1.model = "VB72X16";
    r1.mac = {0x02, 0x4B, 0x45, 0x00, 0x00, 0x07};
    EXPECT_EQ(block(otp, 1, 26), otp_test::otp1(r1));
    EXPECT_EQ(block(otp, 2, 10), otp_test::otp2(1700003600, 1, 2));
    EXPECT_EQ(block(otp, 3, 61), otp_test::otp3(1, bytes(kKey)));
    EXPECT_EQ(block(otp, 4, 128),
              otp_test::otp4(bytes(kUid), bytes(kSignature1), bytes(kSignature2)));
    // Bytes past each record must stay 0xFF, the erased flash value, so no block is programmed
    // beyond its record. Block 4 is left out because its 128-byte record fills the whole block.
    for (uint8_t n = 1; n <= 3; ++n) {
        const size_t sizes[] = {26, 10, 61};
        const std::vector<uint8_t> rest = block(otp, n, 128);
        EXPECT_EQ(std::vector<uint8_t>(rest.begin() + sizes[n - 1], rest.end()),
                  std::vector<uint8_t>(128 - sizes[n - 1], 0xFF))
            << "block " << int(n) << " past its record";
    }
}

// What the tool writes, the firmware reads as valid: the model attached to the tool's file, the
// version module started on it.
TEST(Provision, FirmwareAcceptsTheRecords) {
    vesk_test::HostTempDir dir;
    vesk_test::run_command("echo 'uid = " + kUid + "' > " + dir.file("board.conf"));
    ASSERT_EQ(provision(dir.path(), kAll).status, 0);
    board_test::boot_reset_context(false);
    std::string error;
    // The flash model reads the OTP area from the tool's directory, and uid_model_set gives the
    // firmware the same 12 bytes that board.conf gave the tool; vesk_hal_version_init runs only
    // after both are in place.
    ASSERT_TRUE(flash_model_attach_dir(dir.path(), kFlashModelBoardOptionBytes, &error)) << error;
    const std::vector<uint8_t> uid = bytes(kUid);
    uid_model_set(uid.data());
    vesk_hal_version_init();
    for (VeskHalFlashOtpBlock b :
         {VeskHalOtpBlockOtp1, VeskHalOtpBlockOtp2, VeskHalOtpBlockOtp3, VeskHalOtpBlockOtp4})
        EXPECT_TRUE(vesk_hal_version_is_otp_valid(b)) << int(b);
    EXPECT_STREQ(vesk_hal_version_get_model_code(), "VB72X16");
    // "3.F9.B1.C5" joins --hw-version 3, --hw-target 9, --hw-body 1 and --hw-connect 5.
    EXPECT_STREQ(vesk_hal_version_get_hw_version_code(), "3.F9.B1.C5");
    EXPECT_EQ(vesk_hal_version_get_hw_color(), VeskHalVersionColorWhite);
    EXPECT_EQ(vesk_hal_version_get_hw_region(), 2);
    EXPECT_EQ(vesk_hal_version_get_hw_timestamp_qc(), 1700003600u);
    // kAll gives no --curve, so this is the curve the tool writes when none is asked for.
    EXPECT_EQ(vesk_hal_version_get_sign_curve(), VeskHalVersionKeyCurveSecp224r1);
    EXPECT_EQ(std::vector<uint8_t>(vesk_hal_version_get_otp_mcu_uid(),
                                   vesk_hal_version_get_otp_mcu_uid() + 12),
              uid);
    board_test::end_reset_context();
    flash_model_new_chip();
}

// Defaults: the MAC from the unique id, the firmware's target, the time of provisioning; only
// the records asked for.
TEST(Provision, DefaultsAndSingleRecords) {
    vesk_test::HostTempDir dir;
    vesk_test::run_command("echo 'uid = " + kUid + "' > " + dir.file("board.conf"));
    // The clock is read before the run, so the stamp the tool writes must fall between this value
    // and 60 s later.
    const long before = static_cast<long>(time(nullptr));
    ASSERT_EQ(provision(dir.path(), "--model VORNBAR1").status, 0);
    const std::vector<uint8_t> otp = vesk_test::read_whole_file(dir.file("otp.bin"));
    const std::vector<uint8_t> r1 = block(otp, 1, 26);
    // Record 1 bytes 8 to 13 hold the MAC: 0x02 followed by the uid's last five bytes, 08 09 0a 0b
    // 0c.
    EXPECT_EQ(std::vector<uint8_t>(r1.begin() + 8, r1.begin() + 14),
              (std::vector<uint8_t>{0x02, 0x08, 0x09, 0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(r1[22], 1) << "hardware version";
    EXPECT_EQ(r1[23], VESK_VERSION_TARGET);
    // The stamp is read little-endian from bytes 4 to 7; the cast on byte 7 keeps a top byte of
    // 0x80 or more from overflowing int when shifted by 24.
    const long stamp = r1[4] | r1[5] << 8 | r1[6] << 16 | static_cast<long>(r1[7]) << 24;
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, before + 60);
    // Only --model was given, so only block 1 is written, and the other 384 bytes, blocks 2 to 4,
    // stay erased.
    EXPECT_EQ(std::vector<uint8_t>(otp.begin() + 128, otp.end()), std::vector<uint8_t>(384, 0xFF))
        << "records 2 to 4 not asked for";
}

// A block is written once: a run that would write a programmed block writes nothing at all.
TEST(Provision, ProgrammedBlockRefusesTheWholeRun) {
    vesk_test::HostTempDir dir;
    // This first run writes block 2 only. The second run asks for blocks 1 and 2, and because
    // block 2 is taken, even the free block 1 must stay untouched.
    ASSERT_EQ(provision(dir.path(), "--color white").status, 0);
    const std::vector<uint8_t> before = vesk_test::read_whole_file(dir.file("otp.bin"));
    const vesk_test::CommandResult again = provision(dir.path(), "--model VORNBAR1 --region 3");
    // Status 1 means a refused write, unlike the status 2 that RefusesBadInput expects for bad
    // arguments.
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.output, HasSubstr("block 2 of "));
    EXPECT_THAT(again.output, HasSubstr("is already programmed"));
    EXPECT_EQ(vesk_test::read_whole_file(dir.file("otp.bin")), before);
}

// Each case gets a fresh directory, so an empty otp.bin read shows that the tool wrote nothing for
// that input.
TEST(Provision, RefusesBadInput) {
    struct Case {
        std::string args;
        int status;
        const char* message;
    };
    // VORNBAR1 (eight characters) is accepted elsewhere and ABCDEFGHI (nine) is refused; 256 does
    // not fit a byte; "abcd" and "00" are too short for a key or a signature; one signature alone
    // is refused for lacking its pair.
    const Case cases[] = {
        {"--model ABCDEFGHI", 2, "invalid value 'ABCDEFGHI' for --model"},
        {"--model VB --usb-mac 02:4b:45:00:00", 2, "for --usb-mac"},
        {"--model VB --hw-version 256", 2, "for --hw-version"},
        {"--color red", 2, "for --color"},
        {"--public-key abcd", 2, "for --public-key"},
        {"--otp1-signature 00", 2, "for --otp1-signature"},
        {"--otp1-signature " + kSignature1, 2, "needs both"},
        {"--curve none", 2, "no record asked for"},
        {"--bogus 1", 2, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        vesk_test::HostTempDir dir;
        const vesk_test::CommandResult r = provision(dir.path(), c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_THAT(r.output, HasSubstr(c.message)) << c.args;
        EXPECT_TRUE(vesk_test::read_whole_file(dir.file("otp.bin")).empty()) << c.args;
    }
    vesk_test::HostTempDir dir;
    // A uid of two bytes instead of twelve fails with status 1 once a record that needs it is
    // asked for; --model writes record 1, whose default MAC comes from the uid.
    vesk_test::run_command("echo 'uid = 0102' > " + dir.file("board.conf"));
    const vesk_test::CommandResult r = provision(dir.path(), "--model VB");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.output, HasSubstr("board.conf: uid '0102'"));
}
