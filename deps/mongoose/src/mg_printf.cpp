// The formatter: printf's conversions, with %m and %M for print functions (MG_ESC,
// mg_print_base64), into a character sink, a fixed buffer, a connection or the heap.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mongoose.h"

namespace {

size_t put_string(mg_pfn_t fn, void* param, const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) fn(s[i], param);
    return n;
}

struct FixedBuffer {
    char* buf;
    size_t size;
    size_t len;
};

void put_fixed(char c, void* param) {
    auto* b = static_cast<FixedBuffer*>(param);
    if (b->len + 1 < b->size) b->buf[b->len] = c;
    ++b->len;
}

bool is_flag(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

}  // namespace

// Walks fmt once: literal bytes go straight to fn, and each conversion is rebuilt as a short
// format for snprintf. The return value counts every character passed to fn, including the quotes
// that %m adds.
size_t mg_vxprintf(void (*fn)(char, void*), void* param, const char* fmt, va_list* ap) {
    size_t n = 0;
    while (*fmt != '\0') {
        if (*fmt != '%') {
            fn(*fmt++, param);
            ++n;
            continue;
        }
        // start keeps the '%', so a conversion cut off by the end of fmt can still be sent out
        // byte for byte.
        const char* start = fmt++;
        if (*fmt == '%') {
            fn('%', param);
            ++n, ++fmt;
            continue;
        }
        // Rebuild the conversion with its width and precision resolved, for the C library.
        char conversion[32];
        size_t s = 0;
        conversion[s++] = '%';
        while (is_flag(*fmt) && s < 8) conversion[s++] = *fmt++;
        // -1 marks a width or precision as not given. A '*' takes an int from the argument list in
        // printf's order, width before precision.
        int width = -1, precision = -1;
        if (*fmt == '*') {
            width = va_arg(*ap, int);
            ++fmt;
        } else {
            while (*fmt >= '0' && *fmt <= '9')
                width = (width < 0 ? 0 : width * 10) + (*fmt++ - '0');
        }
        if (*fmt == '.') {
            ++fmt;
            precision = 0;
            if (*fmt == '*') {
                precision = va_arg(*ap, int);
                ++fmt;
            } else {
                while (*fmt >= '0' && *fmt <= '9') precision = precision * 10 + (*fmt++ - '0');
            }
        }
        // At most two length letters are kept, such as "ll" or "hh". The array stays
        // zero-terminated, so length[0] == '\0' means no length was given.
        char length[3] = {};
        size_t l = 0;
        while ((*fmt == 'h' || *fmt == 'l' || *fmt == 'z' || *fmt == 'j' || *fmt == 't' ||
                *fmt == 'L') &&
               l < 2) {
            length[l++] = *fmt++;
        }
        const char conv = *fmt;
        // A format that ends inside a conversion, such as "x %-5", prints that tail ("%-5") as it
        // stands and stops.
        if (conv == '\0') {
            n += put_string(fn, param, start, strlen(start));
            break;
        }
        ++fmt;
        // The print function gets the same va_list pointer, so it pulls its own arguments (for
        // mg_print_esc an int then a pointer), and the loop carries on after them.
        if (conv == 'm' || conv == 'M') {
            mg_pm_t f = va_arg(*ap, mg_pm_t);
            if (conv == 'm') fn('"', param);
            n += f(fn, param, ap);
            if (conv == 'm') fn('"', param), n += 2;
            continue;
        }
        // Plain %s is formatted here rather than by snprintf, so strings longer than out are not
        // cut. Precision limits the bytes read, and width pads with spaces on the left unless the
        // '-' flag is given. For example, "%-6.3s" with "abcdef" gives "abc   " and adds 6.
        if (conv == 's' && length[0] == '\0') {
            const char* str = va_arg(*ap, const char*);
            if (str == nullptr) str = "(null)";
            size_t len = 0;
            while ((precision < 0 || len < static_cast<size_t>(precision)) && str[len] != '\0')
                ++len;
            const bool left = memchr(conversion, '-', s) != nullptr;
            const size_t pad = width > 0 && static_cast<size_t>(width) > len ? width - len : 0;
            if (!left)
                for (size_t i = 0; i < pad; ++i) fn(' ', param);
            put_string(fn, param, str, len);
            if (left)
                for (size_t i = 0; i < pad; ++i) fn(' ', param);
            n += len + pad;
            continue;
        }
        // Resolved widths are written back as digits, so "%*d" with 5 becomes "%5d".
        if (width >= 0)
            s += static_cast<size_t>(snprintf(conversion + s, sizeof conversion - s, "%d", width));
        if (precision >= 0)
            s += static_cast<size_t>(
                snprintf(conversion + s, sizeof conversion - s, ".%d", precision));
        for (size_t i = 0; i < l; ++i) conversion[s++] = length[i];
        conversion[s++] = conv;
        conversion[s] = '\0';
        char out[352];  // the longest number printf can make at a bounded width
        int len = -1;
        if (width > 300 || precision > 300) {
            len = 0;  // refused: a width no firmware format asks for
        } else if (conv == 'd' || conv == 'i' || conv == 'c') {
            // An h or hh argument arrives promoted to int, so it is read as int and snprintf
            // narrows it through the rebuilt "%hd". 'l' reads long, any other two letters read
            // long long, and 'z' reads the pointer-difference type.
            if (l == 0 || (l == 1 && length[0] == 'h') || (l == 2 && length[0] == 'h'))
                len = snprintf(out, sizeof out, conversion, va_arg(*ap, int));
            else if (l == 1 && length[0] == 'l')
                len = snprintf(out, sizeof out, conversion, va_arg(*ap, long));
            else if (l == 2)
                len = snprintf(out, sizeof out, conversion, va_arg(*ap, long long));
            else if (length[0] == 'z')
                len = snprintf(out, sizeof out, conversion, va_arg(*ap, ptrdiff_t));
            else
                len = snprintf(out, sizeof out, conversion, va_arg(*ap, long long));
        } else if (conv == 'u' || conv == 'x' || conv == 'X' || conv == 'o') {
            // The same choice for unsigned conversions, except that 'z' reads size_t.
            if (l == 0 || (l == 1 && length[0] == 'h') || (l == 2 && length[0] == 'h'))
                len = snprintf(out, sizeof out, conversion, va_arg(*ap, unsigned));
            else if (l == 1 && length[0] == 'l')
                len = snprintf(out, sizeof out, conversion, va_arg(*ap, unsigned long));
            else if (l == 2)
                len = snprintf(out, sizeof out, conversion, va_arg(*ap, unsigned long long));
            else if (length[0] == 'z')
                len = snprintf(out, sizeof out, conversion, va_arg(*ap, size_t));
            else
                len = snprintf(out, sizeof out, conversion, va_arg(*ap, unsigned long long));
        } else if (conv == 'f' || conv == 'g' || conv == 'e' || conv == 'F' || conv == 'G' ||
                   conv == 'E') {
            len = snprintf(out, sizeof out, conversion, va_arg(*ap, double));
        } else if (conv == 'p') {
            // %p drops the parsed flags, width and precision and uses the bare "%p".
            len = snprintf(out, sizeof out, "%p", va_arg(*ap, void*));
        } else {
            len = 0;  // an unknown conversion prints nothing and takes no argument
        }
        // snprintf returns the length it wanted. When that exceeds out, only the sizeof out - 1
        // bytes it stored are sent; a negative result sends nothing.
        if (len > 0) {
            const size_t k =
                static_cast<size_t>(len) < sizeof out ? static_cast<size_t>(len) : sizeof out - 1;
            n += put_string(fn, param, out, k);
        }
    }
    return n;
}

// The va_list is passed by address so that %m and %M print functions advance it.
size_t mg_xprintf(void (*fn)(char, void*), void* param, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const size_t n = mg_vxprintf(fn, param, fmt, &ap);
    va_end(ap);
    return n;
}

// Returns the full length even when buf is too small, as snprintf does. For example, "hello" into
// len 4 stores "hel" and returns 5. With len 0 nothing is written, not even a terminator.
size_t mg_vsnprintf(char* buf, size_t len, const char* fmt, va_list* ap) {
    FixedBuffer b{buf, len, 0};
    const size_t n = mg_vxprintf(put_fixed, &b, fmt, ap);
    if (len > 0) buf[n < len ? n : len - 1] = '\0';
    return n;
}

size_t mg_snprintf(char* buf, size_t len, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const size_t n = mg_vsnprintf(buf, len, fmt, &ap);
    va_end(ap);
    return n;
}

// Grows to len + 2 so that the character and a terminating zero both fit, which keeps the buffer a
// C string after each character. If the resize is refused, the character is dropped without
// notice.
void mg_pfn_iobuf(char ch, void* param) {
    auto* io = static_cast<struct mg_iobuf*>(param);
    if (io->len + 2 > io->size) mg_iobuf_resize(io, io->len + 2);
    if (io->len + 2 <= io->size) {
        io->buf[io->len++] = static_cast<unsigned char>(ch);
        io->buf[io->len] = 0;
    }
}

// The buffer starts with no storage. If nothing was stored, because the output was empty or each
// growth was refused, a fresh one-byte zeroed block is returned instead, so the result is heap
// memory for the caller to free.
char* mg_vmprintf(const char* fmt, va_list* ap) {
    struct mg_iobuf io = {nullptr, 0, 0, 256};
    mg_vxprintf(mg_pfn_iobuf, &io, fmt, ap);
    if (io.buf == nullptr) return static_cast<char*>(calloc(1, 1));
    return reinterpret_cast<char*>(io.buf);
}

char* mg_mprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char* s = mg_vmprintf(fmt, &ap);
    va_end(ap);
    return s;
}

size_t mg_print_esc(mg_pfn_t fn, void* param, va_list* ap) {
    const int given = va_arg(*ap, int);
    const char* p = va_arg(*ap, const char*);
    const size_t len = given > 0 ? static_cast<size_t>(given) : p == nullptr ? 0 : strlen(p);
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        const char* esc = nullptr;
        switch (c) {
            case '"':
                esc = "\\\"";
                break;
            case '\\':
                esc = "\\\\";
                break;
            case '\b':
                esc = "\\b";
                break;
            case '\f':
                esc = "\\f";
                break;
            case '\n':
                esc = "\\n";
                break;
            case '\r':
                esc = "\\r";
                break;
            case '\t':
                esc = "\\t";
                break;
            default:
                break;
        }
        if (esc != nullptr) {
            n += put_string(fn, param, esc, 2);
        } else if (c < 0x20) {
            char u[8];
            snprintf(u, sizeof u, "\\u%04x", c);
            n += put_string(fn, param, u, 6);
        } else {
            fn(static_cast<char>(c), param);
            ++n;
        }
    }
    return n;
}

// Reads a size_t length and then a pointer, and writes 4 characters for each 3 bytes, padded with
// '='. For example, "M" (0x4D) gives "TQ==": 0x4D >> 2 is 19 ('T'), and (0x4D & 3) << 4 is 16
// ('Q').
size_t mg_print_base64(mg_pfn_t fn, void* param, va_list* ap) {
    const size_t len = va_arg(*ap, size_t);
    const uint8_t* buf = va_arg(*ap, const uint8_t*);
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t n = 0;
    for (size_t i = 0; i < len; i += 3) {
        const unsigned a = buf[i], b = i + 1 < len ? buf[i + 1] : 0,
                       c = i + 2 < len ? buf[i + 2] : 0;
        fn(kAlphabet[a >> 2], param);
        fn(kAlphabet[((a & 3) << 4) | (b >> 4)], param);
        fn(i + 1 < len ? kAlphabet[((b & 15) << 2) | (c >> 6)] : '=', param);
        fn(i + 2 < len ? kAlphabet[c & 63] : '=', param);
        n += 4;
    }
    return n;
}
