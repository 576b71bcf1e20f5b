// Number parsing on the device: overflow limits of 32- and 64-bit types on a 32-bit core.
#include <toolbox/strint.h>

#include "logic_test.h"

// Base 0 reads the prefix: 0x for hex, 0b for binary, a leading 0 for octal (017 = 15). Base 36
// takes either letter case (zZ = 1295). A doubled sign, or a prefix with no digits, is an error.
LOGIC_CASE(Strint, LimitsOfEachType) {
    const struct {
        const char* text;
        uint8_t base;
        StrintParseError error;
        int32_t value;
    } int32_rows[] = {
        {" -2147483648", 10, StrintParseNoError, INT32_MIN},
        {"2147483647", 10, StrintParseNoError, INT32_MAX},
        {"2147483648", 10, StrintParseOverflowError, 0},
        {"-2147483649", 10, StrintParseOverflowError, 0},
        {"-0x80000000", 0, StrintParseNoError, INT32_MIN},
        {"0b101", 0, StrintParseNoError, 5},
        {"017", 0, StrintParseNoError, 15},
        {"zZ", 36, StrintParseNoError, 35 * 36 + 35},
        {"--1", 10, StrintParseSignError, 0},
        {"0x", 0, StrintParseAbsentError, 0},
    };
    // Error rows expect 0, the value set before the call.
    for (const auto& r : int32_rows) {
        int32_t value = 0;
        LOGIC_EXPECT_EQ(strint_to_int32(r.text, nullptr, &value, r.base), r.error);
        LOGIC_EXPECT_EQ(value, r.value);
    }

    uint32_t u = 0;
    LOGIC_EXPECT_EQ(strint_to_uint32("4294967295", nullptr, &u, 10), StrintParseNoError);
    LOGIC_EXPECT_EQ(u, 4294967295u);
    // Nine hex digits, 0x100000000, are one past the 32-bit top.
    LOGIC_EXPECT_EQ(strint_to_uint32("100000000", nullptr, &u, 16), StrintParseOverflowError);
    // A minus sign on an unsigned target is a sign error, not a wrap.
    LOGIC_EXPECT_EQ(strint_to_uint32("-1", nullptr, &u, 10), StrintParseSignError);

    // 1776000000000 does not fit in 32 bits, so the 64-bit path must carry it; 2^64 overflows just
    // as INT64_MAX + 1 does.
    const struct {
        const char* text;
        StrintParseError error;
        int64_t value;
    } int64_rows[] = {
        {"-9223372036854775808", StrintParseNoError, INT64_MIN},
        {"9223372036854775807", StrintParseNoError, INT64_MAX},
        {"9223372036854775808", StrintParseOverflowError, 0},
        {"18446744073709551616", StrintParseOverflowError, 0},
        {"1776000000000", StrintParseNoError, 1776000000000},
    };
    for (const auto& r : int64_rows) {
        int64_t value = 0;
        LOGIC_EXPECT_EQ(strint_to_int64(r.text, nullptr, &value, 10), r.error);
        LOGIC_EXPECT_EQ(value, r.value);
    }
}

LOGIC_CASE(Strint, EndPositionAndUntouchedOutputs) {
    const char* end = "unchanged";
    int32_t value = 77;
    // On overflow, neither the value nor the end pointer is written.
    LOGIC_EXPECT_EQ(strint_to_int32("99999999999", &end, &value, 10), StrintParseOverflowError);
    LOGIC_EXPECT_EQ(value, 77);
    LOGIC_EXPECT_STREQ(end, "unchanged");
    const char* text = "\t 42 rest";
    LOGIC_EXPECT_EQ(strint_to_int32(text, &end, &value, 0), StrintParseNoError);
    LOGIC_EXPECT_EQ(value, 42);
    // The tab and the space are skipped; end stops after 42, four characters in.
    LOGIC_EXPECT_EQ(end - text, 4);
    // Bases 1 and 37 lie just outside the 0 and 2 to 36 used above, and they crash.
    LOGIC_EXPECT_CRASH(strint_to_int32("1", nullptr, nullptr, 1));
    LOGIC_EXPECT_CRASH(strint_to_int32("1", nullptr, nullptr, 37));
}
