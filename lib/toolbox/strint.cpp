#include "strint.h"

#include <limits>

#include <vesk/core/check.h>

namespace {

bool strint_is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The value of a digit character, or 36 for a character that is none.
uint8_t strint_digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 10);
    return 36;
}

bool strint_has_prefix(const char* p, char letter) {
    return p[0] == '0' && (p[1] == letter || p[1] == letter - 'a' + 'A');
}

// Parses the magnitude and the sign. `positive_limit` and `negative_limit` are the largest
// magnitudes the type holds for either sign (a negative_limit of 0 refuses "-").
StrintParseError strint_to_uint64_internal(const char* str, const char** end, uint64_t* magnitude,
                                           bool* negative, uint8_t base, uint64_t positive_limit,
                                           uint64_t negative_limit) {
    vesk_check(str != nullptr);
    vesk_check(base == 0 || (base >= 2 && base <= 36));
    const char* p = str;
    while (strint_is_space(*p)) ++p;

    bool minus = false;
    if (*p == '+' || *p == '-') {
        minus = *p == '-';
        ++p;
    }
    if (*p == '+' || *p == '-') return StrintParseSignError;
    if (minus && negative_limit == 0) return StrintParseSignError;

    // The prefix: "0x" and "0b" skip two characters, a lone "0" one (it is the number 0 when no
    // digit follows). An explicit base skips only its own prefix.
    bool lone_zero = false;
    if ((base == 0 || base == 16) && strint_has_prefix(p, 'x')) {
        base = 16;
        p += 2;
    } else if ((base == 0 || base == 2) && strint_has_prefix(p, 'b')) {
        base = 2;
        p += 2;
    } else if ((base == 0 || base == 8) && p[0] == '0') {
        base = 8;
        lone_zero = true;
        p += 1;
    } else if (base == 0) {
        base = 10;
    }

    const uint64_t limit = minus ? negative_limit : positive_limit;
    uint64_t value = 0;
    bool any_digit = false;
    for (uint8_t d = strint_digit_value(*p); d < base; d = strint_digit_value(*++p)) {
        if (value > (limit - d) / base) return StrintParseOverflowError;
        value = value * base + d;
        any_digit = true;
    }
    if (!any_digit && !lone_zero) return StrintParseAbsentError;

    *magnitude = value;
    *negative = minus;
    if (end != nullptr) *end = p;
    return StrintParseNoError;
}

template <typename T>
StrintParseError strint_to(const char* str, const char** end, T* out, uint8_t base) {
    constexpr uint64_t positive_limit = static_cast<uint64_t>(std::numeric_limits<T>::max());
    constexpr uint64_t negative_limit = std::numeric_limits<T>::is_signed ? positive_limit + 1 : 0;
    uint64_t magnitude = 0;
    bool negative = false;
    const StrintParseError error = strint_to_uint64_internal(str, end, &magnitude, &negative, base,
                                                             positive_limit, negative_limit);
    if (error == StrintParseNoError && out != nullptr) {
        // Negation in the unsigned type, so the magnitude of the minimum converts exactly.
        *out = static_cast<T>(negative ? 0 - magnitude : magnitude);
    }
    return error;
}

}  // namespace

StrintParseError strint_to_int32(const char* str, const char** end, int32_t* out, uint8_t base) {
    return strint_to<int32_t>(str, end, out, base);
}

StrintParseError strint_to_uint32(const char* str, const char** end, uint32_t* out, uint8_t base) {
    return strint_to<uint32_t>(str, end, out, base);
}

StrintParseError strint_to_int64(const char* str, const char** end, int64_t* out, uint8_t base) {
    return strint_to<int64_t>(str, end, out, base);
}
