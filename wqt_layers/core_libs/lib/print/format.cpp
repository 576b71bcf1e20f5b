#include "format.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <array>

namespace {

// Sink that counts what it emits.
class Out {
  public:
    Out(VeskFormatPutc putc, void* context) : putc_(putc), context_(context) {}

    void put(char c) {
        putc_(c, context_);
        ++count_;
    }
    void repeat(char c, size_t n) {
        for (size_t i = 0; i < n; ++i) put(c);
    }
    void write(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) put(s[i]);
    }
    size_t count() const { return count_; }

  private:
    VeskFormatPutc putc_;
    void* context_;
    size_t count_ = 0;
};

enum FormatFlag : unsigned {
    FormatFlagLeft = 1u << 0,
    FormatFlagZero = 1u << 1,
    FormatFlagPlus = 1u << 2,
    FormatFlagSpace = 1u << 3,
    FormatFlagAlt = 1u << 4,
};

enum class FormatLength : uint8_t {
    None,
    Char,
    Short,
    Long,
    LongLong,
    Size,
    Max,
    Ptrdiff,
    LongDouble
};

struct FormatDirective {
    unsigned flags = 0;
    size_t width = 0;
    int precision = -1;  // -1: none given
    FormatLength length = FormatLength::None;
    char conversion = 0;
};

// Blanks or zeros around a body of `body` characters, with `prefix` (sign, "0x") in front of the
// zeros. `zero_pad` allows padding with zeros (numeric conversions without a precision).
struct Padding {
    size_t left_blanks = 0;
    size_t zeros = 0;
    size_t right_blanks = 0;
};

Padding plan_padding(const FormatDirective& directive, size_t total, bool zero_pad) {
    Padding p;
    if (directive.width <= total) return p;
    size_t fill = directive.width - total;
    if (directive.flags & FormatFlagLeft) {
        p.right_blanks = fill;
    } else if (zero_pad && (directive.flags & FormatFlagZero)) {
        p.zeros = fill;
    } else {
        p.left_blanks = fill;
    }
    return p;
}

void put_sign(Out& out, bool negative, unsigned flags) {
    if (negative) {
        out.put('-');
    } else if (flags & FormatFlagPlus) {
        out.put('+');
    } else if (flags & FormatFlagSpace) {
        out.put(' ');
    }
}

size_t sign_length(bool negative, unsigned flags) {
    return (negative || (flags & (FormatFlagPlus | FormatFlagSpace))) ? 1 : 0;
}

// Integers: d i u o x X and p.
void format_integer(Out& out, const FormatDirective& directive, uintmax_t magnitude, bool negative,
                    bool is_signed, bool is_pointer) {
    const unsigned base =
        directive.conversion == 'o'                                                  ? 8
        : (directive.conversion == 'x' || directive.conversion == 'X' || is_pointer) ? 16
                                                                                     : 10;
    const char* digits_set = directive.conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    std::array<char, 24> digits{};  // 64-bit octal needs 22
    size_t n = 0;
    for (uintmax_t v = magnitude; v != 0; v /= base) digits[n++] = digits_set[v % base];

    size_t precision = directive.precision < 0 ? 1 : static_cast<size_t>(directive.precision);
    if (directive.conversion == 'o' && (directive.flags & FormatFlagAlt) && precision <= n) {
        precision = n + 1;  // the alternative form starts with a zero
    }
    size_t leading = precision > n ? precision - n : 0;

    const char* prefix = "";
    size_t prefix_len = 0;
    if (is_pointer || ((directive.flags & FormatFlagAlt) && base == 16 && magnitude != 0)) {
        prefix = directive.conversion == 'X' ? "0X" : "0x";
        prefix_len = 2;
    }
    unsigned sign_flags = is_signed ? directive.flags : 0;
    size_t sign_len = sign_length(negative, sign_flags);

    Padding pad =
        plan_padding(directive, sign_len + prefix_len + leading + n, directive.precision < 0);
    out.repeat(' ', pad.left_blanks);
    put_sign(out, negative, sign_flags);
    out.write(prefix, prefix_len);
    out.repeat('0', pad.zeros + leading);
    while (n) out.put(digits[--n]);
    out.repeat(' ', pad.right_blanks);
}

// The exact decimal expansion of a finite, non-negative double, digit by digit from the most
// significant one: the integer digits (at least one, "0" for a value below 1), then the
// fraction digits, then zeros for ever.
class DecimalExpansion {
  public:
    explicit DecimalExpansion(double value) {
        uint64_t bits;
        memcpy(&bits, &value, sizeof bits);
        int biased = static_cast<int>((bits >> 52) & 0x7FF);
        uint64_t mantissa = bits & ((1ull << 52) - 1);
        int exponent;  // value = mantissa * 2^exponent
        if (biased == 0) {
            exponent = -1074;
        } else {
            mantissa |= 1ull << 52;
            exponent = biased - 1075;
        }
        if (exponent >= 0) {
            init_large_integer(mantissa, exponent);
        } else {
            int k = -exponent;
            uint64_t integer = k < 64 ? mantissa >> k : 0;
            uint64_t fraction = k < 64 ? mantissa & ((1ull << k) - 1) : mantissa;
            init_small_integer(integer);
            // The fraction is fraction / 2^k; keep it as F / 2^(32 * words), so that multiplying
            // by ten carries each next digit out of the top word.
            frac_words_ = (k + 31) / 32;
            const std::array<uint32_t, 3> scaled = shifted_words(fraction, frac_words_ * 32 - k);
            for (int i = 0; i < 3 && i < frac_words_; ++i) frac_[i] = scaled[i];
            frac_low_ = 0;
            skip_zero_low_words();
        }
    }

    int integer_digits() const { return int_digits_; }

    int next() {
        if (int_taken_ < int_digits_) return integer_digit(int_taken_++);
        if (frac_low_ >= frac_words_) return 0;
        uint64_t carry = 0;
        for (int i = frac_low_; i < frac_words_; ++i) {
            uint64_t t = static_cast<uint64_t>(frac_[i]) * 10u + carry;
            frac_[i] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        skip_zero_low_words();
        return static_cast<int>(carry);
    }

    // True when every digit not yet taken is zero.
    bool rest_is_zero() const {
        for (int i = int_taken_; i < int_digits_; ++i) {
            if (integer_digit(i) != 0) return false;
        }
        return frac_low_ >= frac_words_;
    }

  private:
    static constexpr uint32_t kChunkBase = 1000000000u;  // integer digits in chunks of nine

    // `value` shifted left by `shift` (0 to 31) as three 32-bit words, lowest first: the widest
    // integer of a 32-bit target has 64 bits.
    static std::array<uint32_t, 3> shifted_words(uint64_t value, int shift) {
        const uint64_t low = value << shift;
        const uint32_t high = shift ? static_cast<uint32_t>(value >> (64 - shift)) : 0;
        return {static_cast<uint32_t>(low), static_cast<uint32_t>(low >> 32), high};
    }
    static constexpr std::array<uint32_t, 9> kPow10 = {1,      10,      100,      1000,     10000,
                                                       100000, 1000000, 10000000, 100000000};

    void init_small_integer(uint64_t integer) {
        chunk_count_ = 0;
        do {
            chunks_[chunk_count_++] = static_cast<uint32_t>(integer % kChunkBase);
            integer /= kChunkBase;
        } while (integer != 0);
        count_integer_digits();
    }

    // mantissa * 2^exponent for exponent >= 0: a number of up to 1024 bits, converted to chunks
    // by repeated division. There is no fraction then.
    void init_large_integer(uint64_t mantissa, int exponent) {
        std::array<uint32_t, 34>& big = frac_;  // the fraction words are unused for such values
        big.fill(0);
        int word = exponent / 32;
        const std::array<uint32_t, 3> m = shifted_words(mantissa, exponent % 32);
        int used = 0;
        for (int i = 0; i < 3 && word + i < static_cast<int>(big.size()); ++i) {
            big[word + i] = m[i];
            if (big[word + i]) used = word + i + 1;
        }
        chunk_count_ = 0;
        while (used > 0) {
            uint64_t rem = 0;
            for (int i = used - 1; i >= 0; --i) {
                uint64_t cur = (rem << 32) | big[i];
                big[i] = static_cast<uint32_t>(cur / kChunkBase);
                rem = cur % kChunkBase;
            }
            chunks_[chunk_count_++] = static_cast<uint32_t>(rem);
            while (used > 0 && big[used - 1] == 0) --used;
        }
        big.fill(0);
        frac_words_ = 0;
        frac_low_ = 0;
        count_integer_digits();
    }

    void count_integer_digits() {
        uint32_t top = chunks_[chunk_count_ - 1];
        top_digits_ = 1;
        while (top_digits_ < 9 && top >= kPow10[top_digits_]) ++top_digits_;
        int_digits_ = top_digits_ + 9 * (chunk_count_ - 1);
    }

    int integer_digit(int index) const {
        int chunk, pos;
        if (index < top_digits_) {
            chunk = chunk_count_ - 1;
            pos = top_digits_ - 1 - index;
        } else {
            int j = index - top_digits_;
            chunk = chunk_count_ - 2 - j / 9;
            pos = 8 - j % 9;
        }
        return static_cast<int>(chunks_[chunk] / kPow10[pos] % 10);
    }

    void skip_zero_low_words() {
        while (frac_low_ < frac_words_ && frac_[frac_low_] == 0) ++frac_low_;
    }

    std::array<uint32_t, 35> chunks_{};  // integer part, base 10^9, least significant first
    std::array<uint32_t, 34> frac_{};    // fraction numerator, least significant word first
    int chunk_count_ = 0;
    int top_digits_ = 0;
    int int_digits_ = 0;
    int int_taken_ = 0;
    int frac_words_ = 0;
    int frac_low_ = 0;
};

// Where the kept digits of a floating conversion start, and how they round (to nearest, ties
// to even). Digit indexes count from the first kept digit.
struct FloatDigits {
    double value = 0;
    int skip = 0;            // digits of the expansion before the first kept one
    int kept = 0;            // digits kept
    bool up = false;         // the kept digits round up
    int last_non_nine = -1;  // where a carry stops; none: the carry makes a new leading 1
    int last_non_zero = -1;

    bool carry_out() const { return up && last_non_nine < 0; }
    // Index of the last non-zero output digit (a carry digit included), -1 when all are zero.
    int output_last_non_zero() const {
        if (carry_out()) return 0;
        return up ? last_non_nine : last_non_zero;
    }
};

// Expansions are built afresh for each pass rather than copied, and the passes stay out of
// line, so that only one expansion is on the stack at a time.
__attribute__((noinline)) FloatDigits plan_digits(double value, int skip, int kept) {
    FloatDigits d;
    d.value = value;
    d.skip = skip;
    d.kept = kept;
    DecimalExpansion x(value);
    for (int i = 0; i < skip; ++i) x.next();
    int last = 0;
    for (int i = 0; i < kept; ++i) {
        last = x.next();
        if (last != 9) d.last_non_nine = i;
        if (last != 0) d.last_non_zero = i;
    }
    int next = x.next();
    d.up = next > 5 || (next == 5 && (!x.rest_is_zero() || (last & 1)));
    return d;
}

// The zeros before the first significant digit (0 for the value 0, whose digits are all zero).
__attribute__((noinline)) int leading_zeros(double value) {
    if (value == 0) return 0;
    DecimalExpansion x(value);
    int zeros = 0;
    while (x.next() == 0) ++zeros;
    return zeros;
}

struct FloatLayout {
    int integer_digits = 0;   // digits before the point
    int fraction_digits = 0;  // digits after it
    bool exponent_form = false;
    int exponent = 0;
};

__attribute__((noinline)) int integer_digit_count(double value) {
    return DecimalExpansion(value).integer_digits();
}

// Digits of the fixed form with `precision` fraction digits.
FloatDigits fixed_digits(double value, int precision, FloatLayout& layout) {
    int integer_digits = integer_digit_count(value);
    FloatDigits d = plan_digits(value, 0, integer_digits + precision);
    layout = FloatLayout{};
    layout.integer_digits = integer_digits + (d.carry_out() ? 1 : 0);
    layout.fraction_digits = precision;
    return d;
}

// Digits of the exponent form with `precision` digits after the first significant one.
FloatDigits exponent_digits(double value, int precision, FloatLayout& layout) {
    int zeros = leading_zeros(value);
    int exponent = value == 0 ? 0 : integer_digit_count(value) - 1 - zeros;
    FloatDigits d = plan_digits(value, zeros, precision + 1);
    layout = FloatLayout{};
    layout.exponent_form = true;
    layout.exponent = exponent + (d.carry_out() ? 1 : 0);
    layout.integer_digits = 1;
    layout.fraction_digits = precision;
    return d;
}

// Emits the kept digits after rounding, in order; a carry out of the first digit comes first
// as an extra 1, and the kept digits then are all zero.
class RoundedDigits {
  public:
    explicit RoundedDigits(const FloatDigits& d) : d_(d), x_(d.value) {
        for (int i = 0; i < d.skip; ++i) x_.next();
    }
    char next() {
        if (d_.carry_out() && !carry_emitted_) {
            carry_emitted_ = true;
            return '1';
        }
        int digit = x_.next();
        int i = index_++;
        if (d_.up) {
            if (i == d_.last_non_nine) digit += 1;
            if (i > d_.last_non_nine) digit = 0;
        }
        return static_cast<char>('0' + digit);
    }

  private:
    const FloatDigits& d_;
    DecimalExpansion x_;
    bool carry_emitted_ = false;
    int index_ = 0;
};

__attribute__((noinline)) void emit_float(Out& out, const FormatDirective& directive, bool negative,
                                          const FloatDigits& d, const FloatLayout& layout,
                                          bool upper) {
    bool point = layout.fraction_digits > 0 || (directive.flags & FormatFlagAlt);
    std::array<char, 8> exp{};
    size_t exp_len = 0;
    if (layout.exponent_form) {
        int e = layout.exponent < 0 ? -layout.exponent : layout.exponent;
        std::array<char, 6> rev{};
        size_t n = 0;
        do {
            rev[n++] = static_cast<char>('0' + e % 10);
            e /= 10;
        } while (e != 0);
        if (n < 2) rev[n++] = '0';
        exp[exp_len++] = upper ? 'E' : 'e';
        exp[exp_len++] = layout.exponent < 0 ? '-' : '+';
        while (n) exp[exp_len++] = rev[--n];
    }
    size_t total = sign_length(negative, directive.flags) + layout.integer_digits +
                   (point ? 1 : 0) + layout.fraction_digits + exp_len;
    Padding pad = plan_padding(directive, total, true);
    out.repeat(' ', pad.left_blanks);
    put_sign(out, negative, directive.flags);
    out.repeat('0', pad.zeros);
    RoundedDigits digits(d);
    for (int i = 0; i < layout.integer_digits; ++i) out.put(digits.next());
    if (point) out.put('.');
    for (int i = 0; i < layout.fraction_digits; ++i) out.put(digits.next());
    out.write(exp.data(), exp_len);
    out.repeat(' ', pad.right_blanks);
}

__attribute__((noinline)) void format_float(Out& out, const FormatDirective& directive,
                                            double value) {
    const char c = directive.conversion;
    const bool upper = c == 'F' || c == 'E' || c == 'G';
    const bool negative = __builtin_signbit(value);
    if (negative) value = -value;
    if (__builtin_isinf(value) || __builtin_isnan(value)) {
        const char* text =
            __builtin_isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        Padding pad = plan_padding(directive, sign_length(negative, directive.flags) + 3, false);
        out.repeat(' ', pad.left_blanks);
        put_sign(out, negative, directive.flags);
        out.write(text, 3);
        out.repeat(' ', pad.right_blanks);
        return;
    }
    int precision = directive.precision < 0 ? 6 : directive.precision;
    FloatLayout layout;
    FloatDigits digits;
    if (c == 'f' || c == 'F') {
        digits = fixed_digits(value, precision, layout);
    } else if (c == 'e' || c == 'E') {
        digits = exponent_digits(value, precision, layout);
    } else {
        // g, G: the exponent of the exponent form, after rounding to `significant` digits,
        // picks the form.
        int significant = precision == 0 ? 1 : precision;
        digits = exponent_digits(value, significant - 1, layout);
        int x = layout.exponent;
        if (x < significant && x >= -4) digits = fixed_digits(value, significant - 1 - x, layout);
        if (!(directive.flags & FormatFlagAlt)) {
            // Trailing zeros of the fraction are dropped, and the point with them.
            int produced = layout.integer_digits + layout.fraction_digits;
            int trailing_zeros = produced - 1 - digits.output_last_non_zero();
            if (trailing_zeros > layout.fraction_digits) trailing_zeros = layout.fraction_digits;
            if (trailing_zeros > 0) layout.fraction_digits -= trailing_zeros;
        }
    }
    emit_float(out, directive, negative, digits, layout, upper);
}

void format_string(Out& out, const FormatDirective& directive, const char* s) {
    // As the C library does: a null string prints "(null)" only where the precision lets the
    // whole word through, and nothing otherwise.
    if (s == nullptr) s = directive.precision < 0 || directive.precision >= 6 ? "(null)" : "";
    size_t n =
        directive.precision < 0 ? strlen(s) : strnlen(s, static_cast<size_t>(directive.precision));
    Padding pad = plan_padding(directive, n, false);
    out.repeat(' ', pad.left_blanks);
    out.write(s, n);
    out.repeat(' ', pad.right_blanks);
}

// Reads a decimal number of the format; saturates far above any sensible width.
size_t parse_number(const char*& p) {
    size_t n = 0;
    while (*p >= '0' && *p <= '9') {
        if (n < 100000000) n = n * 10 + static_cast<size_t>(*p - '0');
        ++p;
    }
    return n;
}

intmax_t signed_argument(FormatLength length, va_list& args) {
    switch (length) {
        case FormatLength::Char:
            return static_cast<signed char>(va_arg(args, int));
        case FormatLength::Short:
            return static_cast<short>(va_arg(args, int));
        case FormatLength::Long:
            return va_arg(args, long);
        case FormatLength::LongLong:
            return va_arg(args, long long);
        case FormatLength::Size:
            return va_arg(args, ptrdiff_t);  // the signed type of size_t's width
        case FormatLength::Max:
            return va_arg(args, intmax_t);
        case FormatLength::Ptrdiff:
            return va_arg(args, ptrdiff_t);
        default:
            return va_arg(args, int);
    }
}

uintmax_t unsigned_argument(FormatLength length, va_list& args) {
    switch (length) {
        case FormatLength::Char:
            return static_cast<unsigned char>(va_arg(args, unsigned));
        case FormatLength::Short:
            return static_cast<unsigned short>(va_arg(args, unsigned));
        case FormatLength::Long:
            return va_arg(args, unsigned long);
        case FormatLength::LongLong:
            return va_arg(args, unsigned long long);
        case FormatLength::Size:
            return va_arg(args, size_t);
        case FormatLength::Max:
            return va_arg(args, uintmax_t);
        case FormatLength::Ptrdiff:
            return static_cast<uintmax_t>(va_arg(args, ptrdiff_t));
        default:
            return va_arg(args, unsigned);
    }
}

// Parses one conversion after its '%'; false on a malformed or unsupported one.
bool parse_spec(const char*& p, FormatDirective& directive, va_list& args) {
    for (;; ++p) {
        if (*p == '-') {
            directive.flags |= FormatFlagLeft;
        } else if (*p == '0') {
            directive.flags |= FormatFlagZero;
        } else if (*p == '+') {
            directive.flags |= FormatFlagPlus;
        } else if (*p == ' ') {
            directive.flags |= FormatFlagSpace;
        } else if (*p == '#') {
            directive.flags |= FormatFlagAlt;
        } else {
            break;
        }
    }
    if (*p == '*') {
        ++p;
        int w = va_arg(args, int);
        if (w < 0) {
            // INT_MIN has no positive int; the C library refuses such a width as too large.
            if (w == INT_MIN) return false;
            directive.flags |= FormatFlagLeft;
            directive.width = static_cast<size_t>(-w);
        } else {
            directive.width = static_cast<size_t>(w);
        }
    } else {
        directive.width = parse_number(p);
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            ++p;
            int prec = va_arg(args, int);
            directive.precision = prec < 0 ? -1 : prec;
        } else {
            size_t prec = parse_number(p);
            directive.precision = prec > INT_MAX ? INT_MAX : static_cast<int>(prec);
        }
    }
    switch (*p) {
        case 'h':
            ++p;
            directive.length = FormatLength::Short;
            if (*p == 'h') {
                ++p;
                directive.length = FormatLength::Char;
            }
            break;
        case 'l':
            ++p;
            directive.length = FormatLength::Long;
            if (*p == 'l') {
                ++p;
                directive.length = FormatLength::LongLong;
            }
            break;
        case 'z':
            ++p;
            directive.length = FormatLength::Size;
            break;
        case 'j':
            ++p;
            directive.length = FormatLength::Max;
            break;
        case 't':
            ++p;
            directive.length = FormatLength::Ptrdiff;
            break;
        case 'L':
            ++p;
            directive.length = FormatLength::LongDouble;
            break;
        default:
            break;
    }
    directive.conversion = *p;
    if (*p == '\0') return false;
    ++p;
    const char c = directive.conversion;
    if (c == '%') return true;  // "%5%" prints a plain '%', flags and width ignored
    const bool integer = strchr("diouxX", c) != nullptr;
    const bool floating = strchr("fFeEgG", c) != nullptr;
    if (integer) return directive.length != FormatLength::LongDouble;
    if (floating)
        return directive.length == FormatLength::None || directive.length == FormatLength::Long ||
               directive.length == FormatLength::LongDouble;
    if (c == 'c' || c == 's' || c == 'p') return directive.length == FormatLength::None;
    return false;
}

int format(Out& out, const char* format, va_list args) {
    va_list ap;
    va_copy(ap, args);
    const char* p = format;
    bool ok = true;
    while (*p) {
        if (*p != '%') {
            out.put(*p++);
            continue;
        }
        ++p;
        if (*p == '%') {
            out.put(*p++);
            continue;
        }
        FormatDirective directive;
        if (!parse_spec(p, directive, ap)) {
            ok = false;
            break;
        }
        switch (directive.conversion) {
            case 'd':
            case 'i': {
                intmax_t v = signed_argument(directive.length, ap);
                uintmax_t magnitude =
                    v < 0 ? -static_cast<uintmax_t>(v) : static_cast<uintmax_t>(v);
                format_integer(out, directive, magnitude, v < 0, true, false);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                format_integer(out, directive, unsigned_argument(directive.length, ap), false,
                               false, false);
                break;
            case 'p':
                format_integer(out, directive, reinterpret_cast<uintptr_t>(va_arg(ap, void*)),
                               false, false, true);
                break;
            case 'c': {
                char ch = static_cast<char>(va_arg(ap, int));
                Padding pad = plan_padding(directive, 1, false);
                out.repeat(' ', pad.left_blanks);
                out.put(ch);
                out.repeat(' ', pad.right_blanks);
                break;
            }
            case 's':
                format_string(out, directive, va_arg(ap, const char*));
                break;
            case '%':
                out.put('%');
                break;
            default: {
                double v = directive.length == FormatLength::LongDouble
                               ? static_cast<double>(va_arg(ap, long double))
                               : va_arg(ap, double);
                format_float(out, directive, v);
                break;
            }
        }
    }
    va_end(ap);
    if (!ok || out.count() > INT_MAX) return -1;
    return static_cast<int>(out.count());
}

struct BoundedBuffer {
    char* buffer;
    size_t size;
    size_t used;
};

void bounded_putc(char c, void* context) {
    auto* b = static_cast<BoundedBuffer*>(context);
    if (b->used + 1 < b->size) b->buffer[b->used] = c;
    ++b->used;
}

}  // namespace

extern "C" {

int vesk_format_vprintf(VeskFormatPutc putc, void* context, const char* fmt, va_list args) {
    Out out(putc, context);
    return format(out, fmt, args);
}

int vesk_format_printf(VeskFormatPutc putc, void* context, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = vesk_format_vprintf(putc, context, fmt, args);
    va_end(args);
    return n;
}

int vesk_format_vsnprintf(char* buffer, size_t size, const char* fmt, va_list args) {
    BoundedBuffer b{buffer, size, 0};
    int n = vesk_format_vprintf(bounded_putc, &b, fmt, args);
    if (size > 0) buffer[b.used < size ? b.used : size - 1] = '\0';
    return n;
}

int vesk_format_snprintf(char* buffer, size_t size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = vesk_format_vsnprintf(buffer, size, fmt, args);
    va_end(args);
    return n;
}

}  // extern "C"
