// Number parsing: the value, the end position and the error of each text, per type and base.
#include <gtest/gtest.h>

#include <string.h>

#include <array>

#include <toolbox/strint.h>

namespace {

// The parser under test: each kind selects one of strint_to_int32, strint_to_uint32 or
// strint_to_int64 in parse.
enum class Type { Int32, Uint32, Int64 };

// One row of the table: a text parsed as one type in one base, with the error it must give and, on
// success only, the value and where parsing stops.
struct StrintCase {
    Type type;
    const char* text;
    // 0 asks the parser to infer the base from a "0x", "0b" or "0" prefix; other values are used
    // as given, up to 36.
    uint8_t base;
    StrintParseError error;
    // Kept as int64_t so that one field holds every row's result, since 4294967295 fits here as
    // well as INT64_MIN.
    int64_t value;  // the uint32 results fit too
    // Counted in chars from the start of `text`; compared only when `error` is StrintParseNoError.
    int end;        // offset of `end` on success
};

// The expected value of "-9223372036854775808"; this row cannot use a negated literal, because
// 9223372036854775808 does not fit in int64_t.
constexpr int64_t kInt64Min = INT64_MIN;

// Where the row holds a worked number, it is derived as follows. "0x12" in base 36 reads x as
// digit 33, so 33*1296 + 1*36 + 2 = 42806, ending after 4 chars. "129" in base 8 stops at '9',
// which gives 1*8 + 2 = 10, ending at 2. "0B12" with base 0 reads binary 1 and stops at '2',
// ending at 3.
constexpr std::array kStrintCases = {
    // Signs, whitespace and limits.
    StrintCase{Type::Int32, " -2147483648", 10, StrintParseNoError, -2147483648LL, 12},
    StrintCase{Type::Int32, "2147483647", 10, StrintParseNoError, 2147483647, 10},
    StrintCase{Type::Int32, "2147483648", 10, StrintParseOverflowError, 0, 0},
    StrintCase{Type::Int32, "-2147483649", 10, StrintParseOverflowError, 0, 0},
    StrintCase{Type::Int32, "0", 10, StrintParseNoError, 0, 1},
    StrintCase{Type::Int32, "0", 0, StrintParseNoError, 0, 1},
    StrintCase{Type::Int32, "x", 10, StrintParseAbsentError, 0, 0},
    StrintCase{Type::Int32, "", 0, StrintParseAbsentError, 0, 0},
    StrintCase{Type::Int32, " \t\n\v\f\r", 0, StrintParseAbsentError, 0, 0},
    StrintCase{Type::Int32, "-", 10, StrintParseAbsentError, 0, 0},
    StrintCase{Type::Int32, "--1", 10, StrintParseSignError, 0, 0},
    StrintCase{Type::Int32, "+-1", 10, StrintParseSignError, 0, 0},
    StrintCase{Type::Int32, "+7", 10, StrintParseNoError, 7, 2},
    StrintCase{Type::Int32, "12abc", 10, StrintParseNoError, 12, 2},
    StrintCase{Type::Int32, "\t\n 42 ", 10, StrintParseNoError, 42, 5},
    StrintCase{Type::Uint32, "-1", 10, StrintParseSignError, 0, 0},
    StrintCase{Type::Uint32, "-0", 10, StrintParseSignError, 0, 0},
    StrintCase{Type::Uint32, "4294967295", 10, StrintParseNoError, 4294967295LL, 10},
    StrintCase{Type::Uint32, "4294967296", 10, StrintParseOverflowError, 0, 0},
    StrintCase{Type::Uint32, "FFFFFFFF", 16, StrintParseNoError, 0xFFFFFFFFLL, 8},
    StrintCase{Type::Uint32, "100000000", 16, StrintParseOverflowError, 0, 0},
    StrintCase{Type::Int64, "-9223372036854775808", 10, StrintParseNoError, kInt64Min, 20},
    StrintCase{Type::Int64, "9223372036854775807", 10, StrintParseNoError, INT64_MAX, 19},
    StrintCase{Type::Int64, "9223372036854775808", 10, StrintParseOverflowError, 0, 0},
    StrintCase{Type::Int64, "18446744073709551616", 10, StrintParseOverflowError, 0, 0},
    StrintCase{Type::Int64, "1776000000000", 10, StrintParseNoError, 1776000000000LL, 13},
    // Base 0 infers the base from the prefix.
    StrintCase{Type::Int32, "0x1F", 0, StrintParseNoError, 31, 4},
    StrintCase{Type::Int32, "0XaB", 0, StrintParseNoError, 171, 4},
    StrintCase{Type::Int32, "-0x10", 0, StrintParseNoError, -16, 5},
    StrintCase{Type::Int32, "0b101", 0, StrintParseNoError, 5, 5},
    StrintCase{Type::Int32, "0B12", 0, StrintParseNoError, 1, 3},
    StrintCase{Type::Int32, "017", 0, StrintParseNoError, 15, 3},
    StrintCase{Type::Int32, "08", 0, StrintParseNoError, 0, 1},  // the lone "0", then no digit
    StrintCase{Type::Int32, "0x", 0, StrintParseAbsentError, 0, 0},
    StrintCase{Type::Int32, "0xg", 0, StrintParseAbsentError, 0, 0},
    StrintCase{Type::Int32, "123", 0, StrintParseNoError, 123, 3},
    // An explicit base skips only its own prefix.
    StrintCase{Type::Int32, "0x12", 10, StrintParseNoError, 0, 1},
    StrintCase{Type::Int32, "0x12", 16, StrintParseNoError, 0x12, 4},
    StrintCase{Type::Int32, "0b1", 16, StrintParseNoError, 0xB1, 3},
    StrintCase{Type::Int32, "0b1", 2, StrintParseNoError, 1, 3},
    StrintCase{Type::Int32, "0x1", 2, StrintParseNoError, 0, 1},
    StrintCase{Type::Int32, "012", 10, StrintParseNoError, 12, 3},
    StrintCase{Type::Int32, "017", 8, StrintParseNoError, 15, 3},
    StrintCase{Type::Int32, "0x12", 36, StrintParseNoError, 33 * 36 * 36 + 36 + 2,
               4},  // x is a digit
    StrintCase{Type::Int32, "zZ", 36, StrintParseNoError, 35 * 36 + 35, 2},
    StrintCase{Type::Int32, "129", 8, StrintParseNoError, 10, 2},
};

// Calls the parser that `c.type` names and widens the result to int64_t, so the table can compare
// all types the same way. The 32-bit parsers write into a local of their own width that starts at
// 0, so a failed parse yields 0 here.
StrintParseError parse(const StrintCase& c, const char** end, int64_t* value) {
    switch (c.type) {
        case Type::Int32: {
            int32_t v = 0;
            StrintParseError e = strint_to_int32(c.text, end, &v, c.base);
            *value = v;
            return e;
        }
        case Type::Uint32: {
            uint32_t v = 0;
            StrintParseError e = strint_to_uint32(c.text, end, &v, c.base);
            *value = v;
            return e;
        }
        case Type::Int64:
            return strint_to_int64(c.text, end, value, c.base);
    }
    // Only a Type outside the three enumerators gets here, because each case above returns.
    return StrintParseAbsentError;
}

// Each row is checked inside SCOPED_TRACE, so a failing EXPECT names the text and the base that
// caused it.
TEST(Strint, Table) {
    for (const StrintCase& c : kStrintCases) {
        SCOPED_TRACE(::testing::Message() << "\"" << c.text << "\" base " << int(c.base));
        const char* end = nullptr;
        int64_t value = 0;
        const StrintParseError error = parse(c, &end, &value);
        EXPECT_EQ(error, c.error);
        // Value and end position have a meaning only on success; on failure the test checks only
        // that `end` was left alone.
        if (c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(end - c.text, c.end);
        } else {
            // `end` starts as nullptr, so it still being nullptr shows that the parser did not
            // write it.
            EXPECT_EQ(end, nullptr) << "end is written only on success";
        }
    }
}

// A failure writes neither output; null outputs are allowed.
TEST(Strint, OutputsUntouchedOnFailureAndOptional) {
    // 77 and the string "unchanged" are sentinels: if either changes, the overflowing parse wrote
    // an output.
    int32_t value = 77;
    const char* end = "unchanged";
    // 99999999999 is far above the int32 maximum of 2147483647, so the parse overflows.
    EXPECT_EQ(strint_to_int32("99999999999", &end, &value, 10), StrintParseOverflowError);
    EXPECT_EQ(value, 77);
    EXPECT_STREQ(end, "unchanged");
    // Both outputs may be null, and the result is still reported through the return value alone.
    EXPECT_EQ(strint_to_int32("15", nullptr, nullptr, 0), StrintParseNoError);
    // The sign error is still detected when both outputs are null.
    EXPECT_EQ(strint_to_int32("--", nullptr, nullptr, 0), StrintParseSignError);
}

}  // namespace
