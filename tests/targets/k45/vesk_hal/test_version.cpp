// The version module on the OTP area and unique-id models: which records count as valid, the
// fields and their fallbacks, the version code, the fallback MAC from the unique id, the id
// reversed, and the start-up line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <flash_model.h>
#include <mcu/uid.h>
#include <uid_model.h>
#include <version/version.h>
#include <vesk_hal_version.h>

#include "board_test_support.h"
#include "log_capture_support.h"
#include "otp_records_support.h"

using namespace board_test;
using otp_test::header;

namespace {

// The chip's unique id for every start; the blank-board test expects the fallback MAC's last three
// bytes and the reversed id to come from these bytes.
constexpr uint8_t kUid[kMcuUidSize] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
                                       0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB};

// Shared by every start; start_with empties it before each start-up, so messages()[0] is that
// start's first line.
vesk_test::LogCapture g_log;

// The reset context on a new chip with the id kUid and these records, then the version start-up.
void start_with(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& blocks) {
    // Each test pairs this with end_reset_context; the log is emptied after the reset context, so
    // lines logged before this start's version init are dropped.
    boot_reset_context(false);
    g_log.size = 0;
    vesk_log_add_handler({vesk_test::LogCapture::handler, &g_log});
    flash_model_new_chip();
    uid_model_set(kUid);
    // Block n's record starts (n - 1) block sizes into the OTP area: block 1 at offset 0, block 3
    // at twice kBlockSize.
    for (const auto& [block, bytes] : blocks)
        flash_model_write_otp((block - 1) * otp_test::kBlockSize, bytes.data(), bytes.size());
    // Init runs last, after every record is written, because the records are read only at start
    // (see RecordsAreReadOnceAtStart).
    vesk_hal_version_init();
}

// A null pointer gives an empty vector, so a getter that returns null fails the comparison instead
// of being read through.
std::vector<uint8_t> bytes_of(const uint8_t* p, size_t n) {
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

// Only these four are valid block numbers; ValidityOfEachRecord also asks for 0 and 5.
constexpr VeskHalFlashOtpBlock kBlocks[] = {VeskHalOtpBlockOtp1, VeskHalOtpBlockOtp2,
                                            VeskHalOtpBlockOtp3, VeskHalOtpBlockOtp4};

// Block n's record with the header given.
std::vector<uint8_t> record(uint8_t block, otp_test::Bytes head) {
    // Each block's record carries its own fields; the header is passed through, so a case can
    // change the magic, the index or the format version alone. Block 4 is the default case.
    switch (block) {
        case 1:
            return otp_test::otp1({}, head);
        case 2:
            return otp_test::otp2(1700003600, 1, 2, head);
        case 3:
            return otp_test::otp3(1, otp_test::series(0xA0, 56), head);
        default:
            return otp_test::otp4(otp_test::series(0x10, 12), otp_test::series(0x40, 56),
                                  otp_test::series(0x80, 56), head);
    }
}

}  // namespace

// Per block: blank, programmed past the record only, another magic, another block's index, only
// the format version changed, and the record as written.
TEST(HalVersion, ValidityOfEachRecord) {
    // Each case builds one block's bytes and says whether that record should count as valid.
    struct Case {
        const char* label;
        std::vector<uint8_t> (*bytes)(uint8_t block);
        bool valid;
    };
    // The other index is block % 4 + 1, so block 1 carries index 2 and block 4 carries index 1,
    // never its own; a changed format version (7) alone still counts as valid, while a changed
    // magic or index does not.
    const Case cases[] = {
        {"blank", [](uint8_t) { return std::vector<uint8_t>(); }, false},
        {"programmed past the record only",
         [](uint8_t block) {
             // One byte more than the listed size for the block, all 0xFF except a final 0x00, so
             // only the byte past that size is programmed; block 2 gives eleven bytes, ten 0xFF
             // then 0x00.
             const size_t sizes[] = {26, 10, 61, 127};
             std::vector<uint8_t> b(sizes[block - 1] + 1, 0xFF);
             b.back() = 0x00;
             return b;
         },
         false},
        {"another magic", [](uint8_t block) { return record(block, header(block, 0x3714)); },
         false},
        {"another block's index",
         [](uint8_t block) { return record(block, header(block % 4 + 1)); }, false},
        {"index 0", [](uint8_t block) { return record(block, header(0)); }, false},
        {"another format version",
         [](uint8_t block) { return record(block, header(block, 0x3713, 7)); }, true},
        {"as written", [](uint8_t block) { return record(block, header(block)); }, true},
    };
    // Every case is written to each block in turn on a new chip, and all four blocks are asked
    // each time, so a record must not make any other block look valid.
    for (const Case& c : cases) {
        for (VeskHalFlashOtpBlock block : kBlocks) {
            start_with({{block, c.bytes(block)}});
            for (VeskHalFlashOtpBlock other : kBlocks) {
                EXPECT_EQ(vesk_hal_version_is_otp_valid(other), other == block && c.valid)
                    << c.label << ": record " << int(block) << " written, " << int(other)
                    << " asked";
            }
            // Each start_with is closed before the next one opens.
            end_reset_context();
        }
    }
    // With nothing written, numbers outside the four blocks are invalid as well.
    start_with({});
    EXPECT_FALSE(vesk_hal_version_is_otp_valid(static_cast<VeskHalFlashOtpBlock>(0)));
    EXPECT_FALSE(vesk_hal_version_is_otp_valid(static_cast<VeskHalFlashOtpBlock>(5)));
    end_reset_context();
}

TEST(HalVersion, FieldsOfValidRecords) {
    // The default OTP1 record; its MAC is what the USB MAC getter must return while OTP1 is valid.
    otp_test::Otp1 r1;
    start_with({{1, otp_test::otp1(r1)},
                {2, otp_test::otp2(1700003600, 1, 2)},
                {3, otp_test::otp3(1, otp_test::series(0x30, 56))},
                {4, otp_test::otp4(otp_test::series(0x10, 12), otp_test::series(0x40, 56),
                                   otp_test::series(0x80, 56))}});
    // The code is the version, then F and the target, B and the body, C and the connect number, as
    // VersionCodeTable lays out.
    EXPECT_STREQ(vesk_hal_version_get_hw_version_code(), "3.F9.B1.C5");
    EXPECT_STREQ(vesk_hal_version_get_model_code(), "VORNBAR1");
    EXPECT_STREQ(vesk_hal_version_get_name_ptr(), "VORNBAR1");
    EXPECT_EQ(vesk_hal_version_get_hw_version(), 3);
    EXPECT_EQ(vesk_hal_version_get_hw_target(), 9);
    // With OTP1 valid, the target and the OTP target both read the record's value; on a blank
    // board they differ (see BlankBoardFallbacks).
    EXPECT_EQ(vesk_hal_version_get_hw_target_otp(), 9);
    EXPECT_EQ(vesk_hal_version_get_hw_body(), 1);
    EXPECT_EQ(vesk_hal_version_get_hw_connect(), 5);
    EXPECT_EQ(vesk_hal_version_get_hw_timestamp(), 1700000000u);
    EXPECT_EQ(bytes_of(vesk_hal_version_get_usb_mac(), 6), r1.mac);
    // The QC timestamp, color and region come from OTP2, written there as 1700003600, 1 and 2; the
    // 1 reads back as white.
    EXPECT_EQ(vesk_hal_version_get_hw_timestamp_qc(), 1700003600u);
    EXPECT_EQ(vesk_hal_version_get_hw_color(), VeskHalVersionColorWhite);
    EXPECT_EQ(vesk_hal_version_get_hw_region(), 2);
    // OTP3's first argument 1 reads back as secp224r1, with a 56-byte key.
    EXPECT_EQ(vesk_hal_version_get_sign_curve(), VeskHalVersionKeyCurveSecp224r1);
    EXPECT_EQ(vesk_hal_version_get_sign_pubkey_size(), 56u);
    EXPECT_EQ(bytes_of(vesk_hal_version_get_sign_pubkey(), 56), otp_test::series(0x30, 56));
    // OTP4 holds a 12-byte copy of the unique id and two 56-byte signatures, read back as OTP1's
    // and OTP2's.
    EXPECT_EQ(bytes_of(vesk_hal_version_get_otp_mcu_uid(), 12), otp_test::series(0x10, 12));
    EXPECT_EQ(vesk_hal_version_get_signature_size(), 56u);
    EXPECT_EQ(bytes_of(vesk_hal_version_get_otp1_signature(), 56), otp_test::series(0x40, 56));
    EXPECT_EQ(bytes_of(vesk_hal_version_get_otp2_signature(), 56), otp_test::series(0x80, 56));
    // The first line is this start's, because start_with emptied the log.
    EXPECT_EQ(g_log.messages()[0], "OTP1: valid, OTP2: valid, OTP3: valid, OTP4: valid");
    end_reset_context();
}

// The version code's four numbers, up to the longest (18 characters).
TEST(HalVersion, VersionCodeTable) {
    struct Case {
        uint8_t version, target, body, connect;
        const char* code;
    };
    // Each field is printed in decimal without padding; 255 in all four gives the longest code, 18
    // characters.
    const Case cases[] = {
        {3, 9, 1, 5, "3.F9.B1.C5"},
        {0, 0, 0, 0, "0.F0.B0.C0"},
        {255, 255, 255, 255, "255.F255.B255.C255"},
        {12, 45, 2, 100, "12.F45.B2.C100"},
    };
    for (const Case& c : cases) {
        otp_test::Otp1 r;
        r.version = c.version;
        r.target = c.target;
        r.body = c.body;
        r.connect = c.connect;
        // Only OTP1 is written; the code needs no other record.
        start_with({{1, otp_test::otp1(r)}});
        EXPECT_STREQ(vesk_hal_version_get_hw_version_code(), c.code);
        end_reset_context();
    }
}

// A blank board: every getter gives its fallback, the MAC comes from the unique id, and the id is
// reported last byte first.
TEST(HalVersion, BlankBoardFallbacks) {
    // Strings fall back to "Unknown", numbers to 0, enums to their Unknown or None value, and the
    // key, id copy and signatures to null.
    start_with({});
    EXPECT_STREQ(vesk_hal_version_get_hw_version_code(), "Unknown");
    EXPECT_STREQ(vesk_hal_version_get_model_code(), "Unknown");
    EXPECT_STREQ(vesk_hal_version_get_name_ptr(), "Unknown");
    EXPECT_EQ(vesk_hal_version_get_hw_version(), 0);
    // Only the target falls back to the firmware's own build target; the OTP target alone stays 0.
    EXPECT_EQ(vesk_hal_version_get_hw_target(), version_get_target(version_get()))
        << "the firmware's own target";
    EXPECT_EQ(vesk_hal_version_get_hw_target_otp(), 0);
    EXPECT_EQ(vesk_hal_version_get_hw_body(), 0);
    EXPECT_EQ(vesk_hal_version_get_hw_connect(), 0);
    EXPECT_EQ(vesk_hal_version_get_hw_timestamp(), 0u);
    EXPECT_EQ(vesk_hal_version_get_hw_timestamp_qc(), 0u);
    EXPECT_EQ(vesk_hal_version_get_hw_color(), VeskHalVersionColorUnknown);
    EXPECT_EQ(vesk_hal_version_get_hw_region(), 0);
    EXPECT_EQ(vesk_hal_version_get_sign_curve(), VeskHalVersionKeyCurveNone);
    EXPECT_EQ(vesk_hal_version_get_sign_pubkey(), nullptr);
    EXPECT_EQ(vesk_hal_version_get_otp_mcu_uid(), nullptr);
    EXPECT_EQ(vesk_hal_version_get_otp1_signature(), nullptr);
    EXPECT_EQ(vesk_hal_version_get_otp2_signature(), nullptr);
    // The three prefix bytes, then three bytes taken from kUid, as the expected list gives them.
    const std::vector<uint8_t> mac = {VESK_HAL_VERSION_FALLBACK_MAC_PREFIX[0],
                                      VESK_HAL_VERSION_FALLBACK_MAC_PREFIX[1],
                                      VESK_HAL_VERSION_FALLBACK_MAC_PREFIX[2],
                                      0xA2,
                                      0xA0,
                                      0xA6};
    EXPECT_EQ(bytes_of(vesk_hal_version_get_usb_mac(), 6), mac);
    // The id comes from the unique-id model and is given in reverse: kUid's last byte comes first.
    EXPECT_EQ(vesk_hal_version_uid_size(), 12u);
    EXPECT_EQ(bytes_of(vesk_hal_version_uid(), 12),
              (std::vector<uint8_t>{0xAB, 0xAA, 0xA9, 0xA8, 0xA7, 0xA6, 0xA5, 0xA4, 0xA3, 0xA2,
                                    0xA1, 0xA0}));
    // The FCC and IC ids are non-empty even on a blank board.
    EXPECT_STRNE(vesk_hal_version_get_fcc_id(), "");
    EXPECT_STRNE(vesk_hal_version_get_ic_id(), "");
    EXPECT_THAT(g_log.messages(),
                ::testing::Contains("OTP1: empty, OTP2: empty, OTP3: empty, OTP4: empty"));
    // The version line is logged at info level with the module's tag.
    EXPECT_THAT(g_log.text(), ::testing::HasSubstr("[I][VeskHalVersion] "));
    end_reset_context();
}

// The records are read once: one programmed after the start shows up at the next start.
TEST(HalVersion, RecordsAreReadOnceAtStart) {
    // Only OTP3 is valid at start; OTP1 is then programmed at offset 0.
    start_with({{3, otp_test::otp3()}});
    const std::vector<uint8_t> r1 = otp_test::otp1({});
    flash_model_write_otp(0, r1.data(), r1.size());
    // Written but not yet read: the getters keep what init read.
    EXPECT_FALSE(vesk_hal_version_is_otp_valid(VeskHalOtpBlockOtp1));
    EXPECT_STREQ(vesk_hal_version_get_model_code(), "Unknown");
    // A second init rereads the records; both start-up lines are in the log, since it is not
    // emptied between them.
    vesk_hal_version_init();
    EXPECT_TRUE(vesk_hal_version_is_otp_valid(VeskHalOtpBlockOtp1));
    EXPECT_STREQ(vesk_hal_version_get_model_code(), "VORNBAR1");
    EXPECT_THAT(g_log.messages(),
                ::testing::Contains("OTP1: empty, OTP2: empty, OTP3: valid, OTP4: empty"));
    EXPECT_THAT(g_log.messages(),
                ::testing::Contains("OTP1: valid, OTP2: empty, OTP3: valid, OTP4: empty"));
    end_reset_context();
}
