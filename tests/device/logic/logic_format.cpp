// The system's formatter on the device's ABI: 32-bit int, long, size_t and pointers, 64-bit long
// long passed in register pairs, doubles in software (the FPU is single precision) and
// va_list as the device has it. Expected texts are the C library's.
#include <float.h>
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <print/format.h>

#include "logic_test.h"

namespace {

// The formats come from tables; this call has no format attribute, so they are not checked at
// compile time.
int format(char* buffer, size_t size, const char* format, ...) {
    // Collects the variadic values into a va_list the way the device passes them.
    va_list args;
    va_start(args, format);
    const int n = vesk_format_vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

// T is the type the value is passed as, so each table sends exactly the width its length modifier
// reads.
template <typename T>
struct Row {
    const char* format;
    T value;
    const char* text;
};

// 400 bytes holds the longest text, DBL_MAX with %.3f. Both the text and the returned length are
// checked; the format is the label and the caller's file and line are reported.
template <typename T, size_t N>
void expect_rows(const Row<T> (&rows)[N], const char* file, int line) {
    for (const Row<T>& r : rows) {
        char buffer[400];
        const int n = format(buffer, sizeof buffer, r.format, r.value);
        logic_expect_streq(buffer, r.text, r.format, file, line);
        logic_expect_eq(n, strlen(r.text), r.format, "its length", file, line);
    }
}

}  // namespace

// %hhd and %hd narrow first, so 255 and 65535 print -1, and %hhu 511 prints 255. %.0d of 0 prints
// nothing, and zero padding goes after the sign.
LOGIC_CASE(Format, Ints) {
    const Row<int> rows[] = {
        {"[%d]", 0, "[0]"},          {"[%d]", -2147483647 - 1, "[-2147483648]"},
        {"[%+5d]", 42, "[  +42]"},   {"[%-6d|]", -42, "[-42   |]"},
        {"[%06d]", -42, "[-00042]"}, {"[% d]", 7, "[ 7]"},
        {"[%.0d]", 0, "[]"},         {"[%.5d]", -12, "[-00012]"},
        {"[%hhd]", 255, "[-1]"},     {"[%hd]", 65535, "[-1]"},
        {"[%hhu]", 511, "[255]"},    {"[%x]", 3054, "[bee]"},
        {"[%#X]", 3054, "[0XBEE]"},  {"[%#o]", 8, "[010]"},
        {"[%c]", 'A', "[A]"},        {"[%5c]", 'z', "[    z]"},
    };
    expect_rows(rows, __FILE__, __LINE__);
}

LOGIC_CASE(Format, LongsAreThirtyTwoBits) {
    // long is 32 bits on the device, so %lu of -1L is 2^32 - 1.
    LOGIC_EXPECT_EQ(sizeof(long), 4u);
    const Row<long> rows[] = {
        {"[%ld]", -2147483647L - 1, "[-2147483648]"},
        {"[%lx]", static_cast<long>(0xDEADBEEFUL), "[deadbeef]"},
        {"[%lu]", -1L, "[4294967295]"},
    };
    expect_rows(rows, __FILE__, __LINE__);
}

LOGIC_CASE(Format, LongLongs) {
    // Each long long goes through the variadic call as a register pair; %jd reads intmax_t, the
    // same 64 bits.
    const Row<long long> rows[] = {
        {"[%lld]", INT64_MIN, "[-9223372036854775808]"},
        {"[%llu]", -1LL, "[18446744073709551615]"},
        {"[%llx]", 0x123456789ABCDEFLL, "[123456789abcdef]"},
        {"[%+.20lld]", 1LL, "[+00000000000000000001]"},
        {"[%jd]", INT64_MAX, "[9223372036854775807]"},
    };
    expect_rows(rows, __FILE__, __LINE__);
}

LOGIC_CASE(Format, SizesAndDifferences) {
    // size_t is 32 bits. %zd and %td read ptrdiff_t, the signed value of the same width.
    const Row<size_t> sizes[] = {{"[%zu]", 4294967295u, "[4294967295]"},
                                 {"[%zx]", 0x80000000u, "[80000000]"}};
    expect_rows(sizes, __FILE__, __LINE__);
    const Row<ptrdiff_t> differences[] = {{"[%zd]", -5, "[-5]"},
                                          {"[%td]", -2147483647, "[-2147483647]"}};
    expect_rows(differences, __FILE__, __LINE__);
}

LOGIC_CASE(Format, Doubles) {
    // Rounding follows the exact binary value: 2.675 is stored just below, so it prints 2.67, and
    // -1.005 prints -1.00. Exact halves go to the even digit: 0.5 gives 0, 1.5 gives 2 and 2.5
    // gives 2. %.17g and %.30f show the stored digits, the smallest subnormal still prints with
    // %e, and DBL_MAX prints all 309 integer digits. The float is widened before it is passed.
    const Row<double> rows[] = {
        {"[%f]", 0.0, "[0.000000]"},
        {"[%f]", -0.0, "[-0.000000]"},
        {"[%.2f]", 2.675, "[2.67]"},
        {"[%.0f]", 0.5, "[0]"},
        {"[%.0f]", 1.5, "[2]"},
        {"[%.0f]", 2.5, "[2]"},
        {"[%.3e]", 123456.0, "[1.235e+05]"},
        {"[%e]", 0.0, "[0.000000e+00]"},
        {"[%E]", 1e-300, "[1.000000E-300]"},
        {"[%g]", 100000.0, "[100000]"},
        {"[%g]", 1000000.0, "[1e+06]"},
        {"[%g]", 0.0001, "[0.0001]"},
        {"[%G]", 1e-5, "[1E-05]"},
        {"[%#g]", 1.0, "[1.00000]"},
        {"[%.17g]", 0.1, "[0.10000000000000001]"},
        {"[%f]", 1e21, "[1000000000000000000000.000000]"},
        {"[%.30f]", 1e-10, "[0.000000000100000000000000003643]"},
        {"[%f]", static_cast<double>(INFINITY), "[inf]"},
        {"[%-6F|]", -static_cast<double>(INFINITY), "[-INF  |]"},
        {"[%f]", static_cast<double>(NAN), "[nan]"},
        {"[%e]", 4.9406564584124654e-324, "[4.940656e-324]"},
        {"[%.3f]", DBL_MAX,
         "[1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895"
         "5"
         "8632766878171540458953514382464234321326889464182768467546703537516986049910576551282076"
         "2454900903893289440758685084551339423045832369032229481658085593321233482747978262041447"
         "23168738177180919299881250404026184124858368.000]"},
        {"[%10.3f]", static_cast<double>(3.14159f), "[     3.142]"},
        {"[%010.2f]", -1.005, "[-000001.00]"},
    };
    expect_rows(rows, __FILE__, __LINE__);
}

LOGIC_CASE(Format, TextsAndStarArguments) {
    const Row<const char*> rows[] = {
        {"[%s]", "text", "[text]"},
        {"[%.2s]", "text", "[te]"},
        {"[%-6s|]", "ab", "[ab    |]"},
        {"[%6s]", "ab", "[    ab]"},
    };
    expect_rows(rows, __FILE__, __LINE__);
    char buffer[32];
    // Each '*' takes its int from the arguments before the value it applies to.
    vesk_format_snprintf(buffer, sizeof buffer, "[%*d][%-*d][%.*f]", 5, 42, 5, 42, 3, 2.0005);
    LOGIC_EXPECT_STREQ(buffer, "[   42][42   ][2.001]");
    // A negative '*' width left-justifies, padding "7" to four on the right.
    vesk_format_snprintf(buffer, sizeof buffer, "[%*d]", -4, 7);
    LOGIC_EXPECT_STREQ(buffer, "[7   ]");
}

LOGIC_CASE(Format, PointersAreThirtyTwoBitHex) {
    char buffer[32];
    // Pointers are 32 bits and print as lowercase hex with "0x".
    vesk_format_snprintf(buffer, sizeof buffer, "%p", reinterpret_cast<void*>(0x2000ABCDu));
    LOGIC_EXPECT_STREQ(buffer, "0x2000abcd");
}

LOGIC_CASE(Format, BoundsAndErrors) {
    char buffer[8];
    memset(buffer, 'x', sizeof buffer);
    // Size 5 holds four characters and the terminator, the result is the full length 8, and bytes
    // past the limit stay untouched.
    LOGIC_EXPECT_EQ(vesk_format_snprintf(buffer, 5, "%d-%s", 1234, "abc"), 8);
    LOGIC_EXPECT_STREQ(buffer, "1234");
    LOGIC_EXPECT_EQ(buffer[5], 'x');
    // A null buffer of size 0 only measures: "-1" is 2 characters.
    LOGIC_EXPECT_EQ(vesk_format_snprintf(nullptr, 0, "%lld", -1LL), 2);

    // No %a and no %n: the text up to the error stays, terminated, and the result is negative.
    LOGIC_EXPECT(vesk_format_snprintf(buffer, sizeof buffer, "ab%a", 1.0) < 0);
    LOGIC_EXPECT_STREQ(buffer, "ab");
    int count = 0;
    // %n is refused before anything is stored, so count stays 0.
    LOGIC_EXPECT(vesk_format_snprintf(buffer, sizeof buffer, "%n", &count) < 0);
    LOGIC_EXPECT_EQ(count, 0);
}
