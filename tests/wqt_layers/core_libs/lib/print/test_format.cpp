// The small formatter against the host C library's snprintf, for every conversion, flag, width,
// precision and length modifier both support, plus the formatter's own rules (errors, %p of
// null, bounds).
#include <gtest/gtest.h>

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <print/format.h>

namespace {

// Both formatters write into 1400-char buffers, and the text and the returned count must match. An
// ASSERT failure returns from this helper only, so the calling test goes on with its next format.
template <typename... A>
void expect_same_as_libc(const std::string& fmt, A... args) {
    char mine[1400];
    char libc[1400];
    int n_mine = vesk_format_snprintf(mine, sizeof mine, fmt.c_str(), args...);
    int n_libc = snprintf(libc, sizeof libc, fmt.c_str(), args...);
    ASSERT_STREQ(mine, libc) << "format \"" << fmt << "\"";
    ASSERT_EQ(n_mine, n_libc) << "format \"" << fmt << "\"";
}

// Every flag set, width and precision, given as digits or through `*`.
const std::vector<std::string> kFlagSets = {"", "-", "0", "+", " ", "-+", "0+", "+ 0", "- "};
// A width of 23 is wider than INT64_MIN's 20 characters, so padding appears even on the longest
// values.
const std::vector<std::string> kWidths = {"", "1", "7", "23"};
// "." alone means a precision of zero, with which the value 0 prints no digits at all.
const std::vector<std::string> kPrecisions = {"", ".", ".0", ".1", ".5", ".12"};

// The values sit on type boundaries so the length modifiers must truncate like the C library: 255
// with %hhd prints -1, and 65535 with %hd prints -1.
TEST(Format, SignedIntegersMatchLibc) {
    const long long values[] = {0,
                                1,
                                -1,
                                7,
                                -42,
                                127,
                                -128,
                                255,
                                32767,
                                -32768,
                                65535,
                                2147483647,
                                -2147483647 - 1,
                                4294967295LL,
                                INT64_MAX,
                                INT64_MIN};
    // 9 flag sets × 4 widths × 6 precisions × 2 conversions × 16 values × 8 lengths gives 55296
    // comparisons.
    for (const auto& flags : kFlagSets) {
        for (const auto& width : kWidths) {
            for (const auto& prec : kPrecisions) {
                for (char conv : {'d', 'i'}) {
                    std::string pattern = "[%" + flags + width + prec;
                    std::string end = std::string(1, conv) + "]";
                    for (long long v : values) {
                        // The hh and h forms receive an int, as variadic promotion delivers it;
                        // the formatter must narrow the value itself.
                        expect_same_as_libc(pattern + "hh" + end, static_cast<int>(v));
                        expect_same_as_libc(pattern + "h" + end, static_cast<int>(v));
                        expect_same_as_libc(pattern + end, static_cast<int>(v));
                        expect_same_as_libc(pattern + "l" + end, static_cast<long>(v));
                        expect_same_as_libc(pattern + "ll" + end, v);
                        // ptrdiff_t stands in as the signed type of the same width as size_t for
                        // %zd.
                        expect_same_as_libc(pattern + "z" + end, static_cast<ptrdiff_t>(v));
                        expect_same_as_libc(pattern + "j" + end, static_cast<intmax_t>(v));
                        expect_same_as_libc(pattern + "t" + end, static_cast<ptrdiff_t>(v));
                    }
                }
            }
        }
    }
}

TEST(Format, UnsignedIntegersMatchLibc) {
    const unsigned long long values[] = {
        0, 1, 7, 8, 15, 16, 255, 256, 65535, 4294967295ULL, 0x8000000000000000ULL, UINT64_MAX};
    // Values 0, 8 and 16 show the alternative form: %#o of 0 prints a single "0", and %#x of 0
    // prints no prefix.
    const std::vector<std::string> flag_sets = {"", "-", "0", "#", "-#", "0#", "#-0"};
    for (const auto& flags : flag_sets) {
        for (const auto& width : kWidths) {
            for (const auto& prec : kPrecisions) {
                for (char conv : {'u', 'o', 'x', 'X'}) {
                    // The C standard gives the '#' flag no meaning for %u, so those combinations
                    // are skipped.
                    if (conv == 'u' && flags.find('#') != std::string::npos) continue;
                    std::string pattern = "[%" + flags + width + prec;
                    std::string end = std::string(1, conv) + "]";
                    for (unsigned long long v : values) {
                        expect_same_as_libc(pattern + "hh" + end, static_cast<unsigned>(v));
                        expect_same_as_libc(pattern + "h" + end, static_cast<unsigned>(v));
                        expect_same_as_libc(pattern + end, static_cast<unsigned>(v));
                        expect_same_as_libc(pattern + "l" + end, static_cast<unsigned long>(v));
                        expect_same_as_libc(pattern + "ll" + end, v);
                        expect_same_as_libc(pattern + "z" + end, static_cast<size_t>(v));
                        expect_same_as_libc(pattern + "j" + end, static_cast<uintmax_t>(v));
                    }
                }
            }
        }
    }
}

// A width of INT_MIN from `*` has no positive int: it is refused as the C library refuses it
// (with EOVERFLOW), instead of being negated.
TEST(Format, StarWidthOfIntMinIsAnError) {
    char buf[16];
    volatile int int_min = INT_MIN;  // kept from the compiler's own format checks
    // Negating INT_MIN overflows int, so the formatter must return -1 instead of using it as a
    // left-justified width.
    EXPECT_EQ(vesk_format_snprintf(buf, sizeof buf, "[%*d]", int_min, 1), -1);
}

TEST(Format, StarWidthAndPrecisionMatchLibc) {
    // A negative width from `*` means the '-' flag with its absolute value, and a negative
    // precision counts as none given.
    for (int width : {-9, -1, 0, 1, 6}) {
        for (int prec : {-3, 0, 2, 8}) {
            expect_same_as_libc("[%*.*d]", width, prec, -123);
            expect_same_as_libc("[%-*.*x]", width, prec, 0xbeefu);
            expect_same_as_libc("[%*.*s]", width, prec, "status bar");
            // With a negative width the implied '-' flag overrides the '0' flag, so the padding
            // goes to the right in spaces.
            expect_same_as_libc("[%0*.*f]", width, prec, -2.5);
            expect_same_as_libc("[%*.*e]", width, prec, 12345.678);
        }
    }
}

TEST(Format, CharactersAndStringsMatchLibc) {
    for (const auto& flags : {"", "-"}) {
        for (const auto& width : kWidths) {
            std::string pattern = std::string("[%") + flags + width;
            expect_same_as_libc(pattern + "c]", 'x');
            // 0xe9 arrives as an int and must come out as that single byte.
            expect_same_as_libc(pattern + "c]", 0xe9);
            for (const auto& prec : kPrecisions) {
                for (const char* s :
                     {"", "a", "Starting service", "Gui", static_cast<const char*>(nullptr)}) {
                    expect_same_as_libc(pattern + prec + "s]", s);
                }
            }
        }
    }
    expect_same_as_libc("%s%%%s%c", "100", "", '!');
    // Flags, width and precision on %% must give the same text as the host library; the 0 argument
    // is never read.
    for (const char* percent : {"[%5%]", "[%-5%]", "[%05%]", "[%.3%]"})
        expect_same_as_libc(percent, 0);
    // %.*s takes its precision, 3, from the argument list and prints "abc"; %-6.2s prints "xy"
    // padded to six.
    expect_same_as_libc("%.*s|%-6.2s|", 3, "abcdef", "xyz");
}

TEST(Format, PointersPrintLowerHexWithPrefix) {
    int object = 0;
    for (const char* fmt : {"%p", "[%20p]", "[%-20p]", "A %p S %lu\r\n"}) {
        // The trailing %lu checks that %p consumes exactly one argument, so 24 is read as the next
        // one.
        expect_same_as_libc(fmt, static_cast<void*>(&object), 24ul);
    }
    char buf[32];
    // A null %p is compared with fixed text rather than the host's output: "0x0", then "|", then "
    // 0x0" padded to 5, for 9 characters.
    EXPECT_EQ(vesk_format_snprintf(buf, sizeof buf, "%p|%5p", nullptr, nullptr), 9);
    EXPECT_STREQ(buf, "0x0|  0x0");
}

// The list holds ties at halves (0.5, 2.5, 99.5), decimals with no exact binary value (0.15,
// 0.35), 2^52 − 0.5, 9007199254740993.0 (which rounds to 2^53), the smallest subnormal 5e-324, the
// extremes, and 1e23, which is not exact either.
const std::vector<double> kSpecialValues = {
    0.0,
    -0.0,
    0.5,
    1.5,
    2.5,
    -3.5,
    0.125,
    0.375,
    1.0 / 3,
    2.0 / 3,
    9.5,
    99.5,
    0.05,
    0.15,
    0.25,
    0.35,
    9.9999996,
    0.000099999,
    0.00001,
    123456789.987654321,
    1e15,
    1e16,
    1e22,
    1e23,
    4503599627370495.5,
    9007199254740993.0,
    1e100,
    1e-5,
    1e-300,
    5e-324,
    2.2250738585072014e-308,
    DBL_MAX,
    -DBL_MAX,
    DBL_MIN,
    0.1,
    0.2,
    0.3,
    100.0,
    1e6,
    999999.5,
    1e-7,
    12.345,
    2.345,
};

TEST(Format, FloatsMatchLibcForEveryFlagWidthAndPrecision) {
    const std::vector<std::string> flag_sets = {"", "-", "0", "+", " ", "#", "-+", "0#", "+ 0#"};
    const std::vector<std::string> precisions = {"", ".0", ".1", ".2", ".3", ".6", ".10", ".17"};
    for (const auto& flags : flag_sets) {
        // A width of 30 makes padding, the '0' flag and the sign placement visible for every
        // value.
        for (const auto& width : {"", "30"}) {
            for (const auto& prec : precisions) {
                for (char conv : {'f', 'F', 'e', 'E', 'g', 'G'}) {
                    // The C library drops the zeros of "%#g" when rounding carries into a new
                    // digit (999999.5 gives "1.e+06"); that form has its own table below.
                    if ((conv == 'g' || conv == 'G') && flags.find('#') != std::string::npos)
                        continue;
                    std::string fmt = "[%" + flags + width + prec + std::string(1, conv) + "]";
                    for (double v : kSpecialValues) expect_same_as_libc(fmt, v);
                }
            }
        }
    }
}

// The alternative form of %g keeps its trailing zeros, also when rounding carries.
TEST(Format, AlternativeGeneralFormKeepsZeros) {
    struct Case {
        const char* format;
        double value;
        const char* expected;
    };
    // 999999.5 with %#g rounds to 1000000 at six significant digits, so the exponent 6 reaches the
    // precision and the e-form is used, still with five zeros after the point; %#.3g of 99.95
    // rounds up to "100." and keeps the point.
    const Case cases[] = {
        {"%#g", 1e6, "1.00000e+06"}, {"%#g", 999999.5, "1.00000e+06"},  {"%#g", 1e5, "100000."},
        {"%#.3g", 99.95, "100."},    {"%#.2g", 100.0, "1.0e+02"},       {"%#g", 0.0, "0.00000"},
        {"%#.1g", 0.0001, "0.0001"}, {"%#10.3G", 9.9996, "      10.0"}, {"%+#g", 2.5, "+2.50000"},
        {"%#.0g", 5.5, "6."},
    };
    for (const Case& c : cases) {
        char buf[32];
        // Only the text is checked here; the returned count is left aside.
        vesk_format_snprintf(buf, sizeof buf, c.format, c.value);
        EXPECT_STREQ(buf, c.expected) << c.format << " of " << c.value;
    }
}

// Infinity and NaN, both signs, must print with the same sign and letter case as the host library,
// and take padding the same way, the '0' flag included.
TEST(Format, InfinityAndNanMatchLibc) {
    for (const char* fmt :
         {"[%f]", "[%F]", "[%10e]", "[%-10G]", "[%+g]", "[% f]", "[%010f]", "[%#.3e]"}) {
        expect_same_as_libc(fmt, HUGE_VAL);
        expect_same_as_libc(fmt, -HUGE_VAL);
        expect_same_as_libc(fmt, NAN);
        expect_same_as_libc(fmt, -NAN);
    }
}

// Doubles spread over the whole range, from fixed bit patterns: the conversion is exact, so the
// digits and their rounding must match the C library's at any precision.
TEST(Format, ArbitraryDoublesConvertExactly) {
    // A fixed seed and a xorshift step (13, 7, 17) give the same 900 bit patterns on every run.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const std::vector<std::string> formats = {"%.0f", "%.3f",  "%f",    "%.20f", "%.40f",
                                              "%.0e", "%.5e",  "%.16e", "%.30e", "%g",
                                              "%.1g", "%.17g", "%#.8g", "%.25G", "%.330f"};
    for (int i = 0; i < 900; ++i) {
        uint64_t bits = next();
        // Every third value near 1, where the fixed form has many fraction digits to round.
        if (i % 3 == 0)
            bits = (bits & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(1000 + i % 50) << 52);
        double v;
        memcpy(&v, &bits, sizeof v);
        // Random bits can form a NaN, which is skipped here; infinity passes on to the comparison.
        if (isnan(v)) continue;
        for (const auto& fmt : formats) expect_same_as_libc(fmt, v);
    }
}

TEST(Format, LongDoubleArgumentsAreRead) {
    char buf[64];
    // %.2Lf must read a long double, and %d must then find 7: "2.50 7" is 6 characters.
    EXPECT_EQ(vesk_format_snprintf(buf, sizeof buf, "%.2Lf %d", 2.5L, 7), 6);
    EXPECT_STREQ(buf, "2.50 7");
}

// Unsupported and malformed conversions stop the formatting with a negative result; what came
// before them stays.
TEST(Format, BadConversionsAreErrors) {
    struct Case {
        const char* format;
        const char* emitted;
    };
    const Case cases[] = {
        {"ab%", "ab"}, {"x%n", "x"}, {"%y", ""},  {"%ls", ""},  {"%lc", ""},
        {"%Ld", ""},   {"%hf", ""},  {"%zs", ""}, {"1%-", "1"},
    };
    // The buffer is filled with 'Z' first, so the string compare shows that what was emitted
    // before the error is terminated. %n gets a valid int pointer but is still refused, as are
    // length modifiers that do not fit their conversion.
    for (const Case& c : cases) {
        char buf[16];
        memset(buf, 'Z', sizeof buf);
        int dummy = 0;
        EXPECT_EQ(vesk_format_snprintf(buf, sizeof buf, c.format, &dummy), -1) << c.format;
        EXPECT_STREQ(buf, c.emitted) << c.format;
    }
}

// The return value is always the full length. A size of 0 writes nothing, leaving buf[0] as 'Z'; a
// size of 1 writes only the terminator; a size of 5 keeps 4 characters, "hell".
TEST(Format, BoundedFormsTruncateAndReportTheWholeLength) {
    char buf[8];
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(vesk_format_snprintf(buf, 0, "%s", "hello world"), 11);
    EXPECT_EQ(buf[0], 'Z');
    EXPECT_EQ(vesk_format_snprintf(buf, 1, "%s", "hello world"), 11);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(vesk_format_snprintf(buf, 5, "%s %d", "hello", 42), 8);
    EXPECT_STREQ(buf, "hell");
    EXPECT_EQ(vesk_format_snprintf(buf, sizeof buf, "%u", 1234567u), 7);
    EXPECT_STREQ(buf, "1234567");
}

// Each character goes to the callback with the context pointer, the escape sequence passing
// through unchanged, and the return value equals the number of characters delivered.
TEST(Format, CallbackReceivesEveryCharacter) {
    std::string text;
    int n =
        vesk_format_printf([](char c, void* ctx) { static_cast<std::string*>(ctx)->push_back(c); },
                           &text, "%lu %s[%s][%s] ", 12345ul, "\x1b[0;32m", "I", "Gui");
    EXPECT_EQ(text, "12345 \x1b[0;32m[I][Gui] ");
    EXPECT_EQ(n, static_cast<int>(text.size()));
}

}  // namespace
