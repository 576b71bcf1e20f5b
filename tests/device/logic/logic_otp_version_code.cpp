// The hardware version code of the production record on the device's instruction set, through
// the firmware's own formatter: each byte in decimal, the longest code filling its buffer, and
// "Unknown" without a valid record.
#include <string.h>

#include <vesk_hal_version.h>

#include "logic_test.h"

namespace {

Otp1Data record(uint8_t version, uint8_t target, uint8_t body, uint8_t connect) {
    Otp1Data r;
    memset(&r, 0, sizeof r);
    r.hw_version = version;
    r.hw_target = target;
    r.hw_body = body;
    r.hw_connect = connect;
    return r;
}

}  // namespace

LOGIC_CASE(OtpVersionCode, FromTheProductionRecord) {
    const struct {
        Otp1Data record;
        const char* code;
    } rows[] = {
        {record(3, 9, 1, 5), "3.F9.B1.C5"},
        {record(0, 0, 0, 0), "0.F0.B0.C0"},
        {record(12, 45, 100, 7), "12.F45.B100.C7"},
        {record(255, 255, 255, 255), "255.F255.B255.C255"},
    };
    for (const auto& r : rows) {
        char text[VESK_HAL_VERSION_CODE_SIZE];
        memset(text, 'x', sizeof text);
        vesk_hal_version_format_hw_version_code(&r.record, text, sizeof text);
        LOGIC_EXPECT_STREQ(text, r.code);
    }
}

LOGIC_CASE(OtpVersionCode, UnknownWithoutARecord) {
    char text[VESK_HAL_VERSION_CODE_SIZE];
    vesk_hal_version_format_hw_version_code(nullptr, text, sizeof text);
    LOGIC_EXPECT_STREQ(text, "Unknown");
}

LOGIC_CASE(OtpVersionCode, ABufferTooSmallForTheLongestCodeCrashes) {
    const Otp1Data r = record(1, 2, 3, 4);
    char text[VESK_HAL_VERSION_CODE_SIZE];
    LOGIC_EXPECT_CRASH(
        vesk_hal_version_format_hw_version_code(&r, text, VESK_HAL_VERSION_CODE_SIZE - 2));
    LOGIC_EXPECT_CRASH(vesk_hal_version_format_hw_version_code(&r, nullptr, sizeof text));
}
