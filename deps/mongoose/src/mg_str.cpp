// Strings, buffers, pattern matching, addresses, URLs and base64.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <vesk/core/memmgr.h>

#include "mongoose.h"

// A null pointer gives length 0 instead of reaching strlen.
struct mg_str mg_str(const char* s) {
    return {s, s == nullptr ? 0 : strlen(s)};
}

struct mg_str mg_str_n(const char* s, size_t n) {
    return {s, n};
}

// The cast to unsigned char comes first because tolower is undefined for negative values other
// than EOF.
static int lower(int c) {
    return tolower(static_cast<unsigned char>(c));
}

// Compares at most len characters ignoring case and returns the difference of the first lowercased
// pair that differs. It stops at a zero in s1 once both sides agree there, and len 0 gives 0.
int mg_ncasecmp(const char* s1, const char* s2, size_t len) {
    int diff = 0;
    if (len > 0) do {
            const int c = *s1++, d = *s2++;
            diff = lower(c) - lower(d);
            if (diff != 0 || c == 0) break;
        } while (--len > 0);
    return diff;
}

// The largest size_t is the limit, so only a difference or the terminator ends the scan.
int mg_casecmp(const char* s1, const char* s2) {
    return mg_ncasecmp(s1, s2, static_cast<size_t>(~0));
}

// Bytes compare as unsigned values, case-folded when asked. When one string is a prefix of the
// other, the shorter sorts first ("ab" before "abc"); the result is -1, 0 or 1.
static int compare(const struct mg_str a, const struct mg_str b, bool fold) {
    size_t i = 0;
    while (i < a.len && i < b.len) {
        int c = static_cast<unsigned char>(a.buf[i]), d = static_cast<unsigned char>(b.buf[i]);
        if (fold) c = lower(c), d = lower(d);
        if (c != d) return c < d ? -1 : 1;
        ++i;
    }
    if (i < a.len) return 1;
    if (i < b.len) return -1;
    return 0;
}

int mg_strcmp(const struct mg_str str1, const struct mg_str str2) {
    return compare(str1, str2, false);
}

int mg_strcasecmp(const struct mg_str str1, const struct mg_str str2) {
    return compare(str1, str2, true);
}

// The copy gets an extra zero byte so it works as a C string, and the caller frees buf. Empty or
// null input, or a failed allocation, gives {nullptr, 0}.
struct mg_str mg_strdup(const struct mg_str s) {
    struct mg_str r = {nullptr, 0};
    if (s.len > 0 && s.buf != nullptr) {
        char* sc = static_cast<char*>(calloc(1, s.len + 1));
        if (sc != nullptr) {
            memcpy(sc, s.buf, s.len);
            r.buf = sc;
            r.len = s.len;
        }
    }
    return r;
}

// Splits at the first delim: "key=val" with '=' gives "key" and "val". Without a delim, a is the
// whole string and b is empty, pointing at its end. Empty input returns false and leaves a and b
// untouched.
bool mg_span(struct mg_str s, struct mg_str* a, struct mg_str* b, char delim) {
    if (s.len == 0 || s.buf == nullptr) return false;
    size_t len = 0;
    while (len < s.len && s.buf[len] != delim) ++len;
    if (a != nullptr) *a = mg_str_n(s.buf, len);
    if (b != nullptr)
        *b = len < s.len ? mg_str_n(s.buf + len + 1, s.len - len - 1) : mg_str_n(s.buf + len, 0);
    return true;
}

// Accepts only decimal digits, with optional spaces or tabs around them and no sign; *val is
// written only on success.
bool mg_to_size_t(struct mg_str str, size_t* val) {
    size_t i = 0, result = 0;
    while (i < str.len && (str.buf[i] == ' ' || str.buf[i] == '\t')) ++i;
    if (i >= str.len) return false;
    const size_t start = i;
    while (i < str.len && str.buf[i] >= '0' && str.buf[i] <= '9') {
        const size_t digit = static_cast<size_t>(str.buf[i] - '0');
        // The check runs before multiplying, so result * 10 + digit never wraps. With a 64-bit
        // size_t, "18446744073709551616" fails at its last digit.
        if (result > (static_cast<size_t>(-1) - digit) / 10) return false;  // overflow
        result = result * 10 + digit;
        ++i;
    }
    if (i == start) return false;
    while (i < str.len && (str.buf[i] == ' ' || str.buf[i] == '\t')) ++i;
    if (i != str.len) return false;
    *val = result;
    return true;
}

// Patterns: the wildcards tried shortest first, with a bound on the steps, so that no string
// from outside makes a match take long.
namespace {

// budget counts the calls the whole search may still make, shared by every branch; caps may be
// null.
struct Matcher {
    struct mg_str s;
    struct mg_str p;
    struct mg_str* caps;
    long budget;

    // i indexes the pattern, j the string, and cap the next capture slot. Once the budget runs
    // out, every pending branch fails, so a search that needs more steps reports no match.
    bool at(size_t i, size_t j, size_t cap) {
        if (--budget < 0) return false;
        while (i < p.len) {
            const char c = p.buf[i];
            if (c == '*' || c == '#') {
                for (size_t k = j;; ++k) {
                    if (caps != nullptr) caps[cap] = mg_str_n(s.buf + j, k - j);
                    if (at(i + 1, k, cap + 1)) return true;
                    if (k >= s.len || (c == '*' && s.buf[k] == '/') || budget < 0) return false;
                }
            }
            // '?' takes exactly one character of any value, captured in its own one-character
            // slot.
            if (j >= s.len) return false;
            if (c == '?') {
                if (caps != nullptr) caps[cap++] = mg_str_n(s.buf + j, 1);
            } else if (c != s.buf[j]) {
                return false;
            }
            ++i, ++j;
        }
        if (j != s.len) return false;
        // An empty entry after the last capture marks the end, so caps needs one slot per wildcard
        // plus one.
        if (caps != nullptr) caps[cap] = mg_str_n(nullptr, 0);
        return true;
    }
};

}  // namespace

bool mg_match(struct mg_str str, struct mg_str pattern, struct mg_str* caps) {
    Matcher m{str, pattern, caps, 100000};
    return m.at(0, 0, 0);
}

// Accepts "localhost", or exactly four dot-separated decimal parts of 1 to 3 digits, each at most
// 255 ("010" reads as 10). addr is zeroed first, so on failure it holds zeros.
bool mg_aton(struct mg_str str, struct mg_addr* addr) {
    memset(addr, 0, sizeof *addr);
    if (mg_strcmp(str, mg_str("localhost")) == 0) {
        addr->ip[0] = 127, addr->ip[3] = 1;
        return true;
    }
    uint8_t bytes[4] = {};
    size_t part = 0, digits = 0;
    unsigned value = 0;
    for (size_t i = 0; i <= str.len; ++i) {
        // A '.' imagined past the end stores the last part through the same branch as the others.
        const char c = i < str.len ? str.buf[i] : '.';
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (++digits > 3 || value > 255) return false;
        } else if (c == '.') {
            if (digits == 0 || part >= 4) return false;
            bytes[part++] = static_cast<uint8_t>(value);
            value = 0, digits = 0;
        } else {
            return false;
        }
    }
    if (part != 4) return false;
    memcpy(addr->ip, bytes, 4);
    return true;
}

// URLs: [scheme://][user[:pass]@]host[:port][/uri]
namespace {

// Offsets into the URL. user, port and uri stay 0 when absent, and host starts just after "://",
// or at 0 without a scheme.
struct UrlParts {
    size_t key, user, host, port, uri, end;
};

UrlParts url_parts(const char* url) {
    UrlParts u{};
    u.end = strlen(url);
    const char* scheme_end = strstr(url, "://");
    u.host = scheme_end == nullptr ? 0 : static_cast<size_t>(scheme_end - url) + 3;
    for (size_t i = u.host; url[i] != '\0'; ++i) {
        if (url[i] == '@' && u.uri == 0) {
            u.user = u.host;
            u.host = i + 1;
            u.port = 0;
        } else if (url[i] == ':' && u.port == 0 && u.uri == 0) {
            u.port = i + 1;
        } else if (url[i] == '/' && u.uri == 0) {
            u.uri = i;
        }
    }
    return u;
}

}  // namespace

struct mg_str mg_url_host(const char* url) {
    const UrlParts u = url_parts(url);
    // The host ends at the port's ':', at the path, or at the end; the example above gives
    // "broker".
    const size_t n = u.port ? u.port - u.host - 1 : u.uri ? u.uri - u.host : u.end - u.host;
    return mg_str_n(url + u.host, n);
}

unsigned short mg_url_port(const char* url) {
    const UrlParts u = url_parts(url);
    unsigned short port = 0;
    // The scheme's default applies only when no port is written; a written port goes through atoi
    // and is cut to unsigned short. An unknown scheme without a port gives 0.
    if (strncmp(url, "http:", 5) == 0 || strncmp(url, "ws:", 3) == 0) port = 80;
    if (strncmp(url, "wss:", 4) == 0 || strncmp(url, "https:", 6) == 0) port = 443;
    if (strncmp(url, "mqtt:", 5) == 0) port = 1883;
    if (strncmp(url, "mqtts:", 6) == 0) port = 8883;
    if (u.port) port = static_cast<unsigned short>(atoi(url + u.port));
    return port;
}

int mg_url_is_ssl(const char* url) {
    return strncmp(url, "wss:", 4) == 0 || strncmp(url, "https:", 6) == 0 ||
           strncmp(url, "mqtts:", 6) == 0 || strncmp(url, "ssl:", 4) == 0 ||
           strncmp(url, "tls:", 4) == 0;
}

const char* mg_url_uri(const char* url) {
    const UrlParts u = url_parts(url);
    // A URL without a path yields "/".
    return u.uri ? url + u.uri : "/";
}

// Base64, with padding.
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// '=' maps to 64, outside the 0-63 digit range, to mark padding; any other byte gives -1.
int decode_char(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 64;
    return -1;
}

}  // namespace

// need is the rounded-up group count times 4, plus a terminator: 5 bytes need 8 characters and len
// of at least 9. Otherwise the function returns 0 and writes nothing.
size_t mg_base64_encode(const unsigned char* p, size_t n, char* buf, size_t len) {
    const size_t need = (n + 2) / 3 * 4;
    if (need + 1 > len) return 0;
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
        const unsigned a = p[i], b = i + 1 < n ? p[i + 1] : 0, c = i + 2 < n ? p[i + 2] : 0;
        buf[o++] = kAlphabet[a >> 2];
        buf[o++] = kAlphabet[((a & 3) << 4) | (b >> 4)];
        buf[o++] = i + 1 < n ? kAlphabet[((b & 15) << 2) | (c >> 6)] : '=';
        buf[o++] = i + 2 < n ? kAlphabet[c & 63] : '=';
    }
    buf[o] = '\0';
    return o;
}

size_t mg_base64_decode(const char* src, size_t n, char* dst, size_t dstlen) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    // Needs whole groups and room for 3 bytes per group plus a terminator, even when padding
    // shortens the output. "TWE=" needs dstlen of at least 4 and yields "Ma", 2 bytes.
    if (n % 4 != 0 || n / 4 * 3 + 1 > dstlen) return 0;
    size_t o = 0;
    for (size_t i = 0; i < n; i += 4) {
        const int a = decode_char(s[i]), b = decode_char(s[i + 1]), c = decode_char(s[i + 2]),
                  d = decode_char(s[i + 3]);
        // Padding is allowed only in the last group, and a third '=' only with a fourth. Any
        // rejection returns 0, though earlier groups may already be in dst.
        if (a < 0 || b < 0 || c < 0 || d < 0 || a == 64 || b == 64) return 0;
        const bool last = i + 4 == n;
        if (!last && (c == 64 || d == 64)) return 0;
        if (c == 64 && d != 64) return 0;
        dst[o++] = static_cast<char>((a << 2) | (b >> 4));
        if (c != 64) dst[o++] = static_cast<char>(((b & 15) << 4) | (c >> 2));
        if (d != 64) dst[o++] = static_cast<char>(((c & 3) << 6) | d);
    }
    dst[o] = '\0';
    return o;
}

// Buffers.
static constexpr size_t kHeapReserve = 32u * 1024u;

// For example, 300 with align 256 becomes 512; align 0 or 1 leaves the size as it is.
static size_t round_up(size_t size, size_t align) {
    return align <= 1 ? size : (size + align - 1) / align * align;
}

// Returns 1 on success and 0 when the size is refused or calloc fails, in which case the buffer is
// left as it was. A size of 0 after rounding frees the storage. Any other change allocates a
// zeroed block and copies into it, so shrinking below len drops the bytes past the new size.
int mg_iobuf_resize(struct mg_iobuf* io, size_t new_size) {
    new_size = round_up(new_size, io->align);
    if (new_size == 0) {
        free(io->buf);
        io->buf = nullptr;
        io->len = io->size = 0;
        return 1;
    }
    if (new_size == io->size) return 1;
    // The firmware's heap stops the system when it runs out, and growing copies the buffer: a
    // size that the largest free block cannot hold, with room left for the rest of the firmware,
    // is refused instead, and the caller drops what it cannot keep (a receiving connection is
    // closed).
    if (new_size > io->size && memmgr_heap_is_ready() &&
        memmgr_heap_get_max_free_block() < new_size + kHeapReserve) {
        return 0;
    }
    unsigned char* p = static_cast<unsigned char*>(calloc(1, new_size));
    if (p == nullptr) return 0;
    const size_t keep = io->len < new_size ? io->len : new_size;
    if (keep > 0 && io->buf != nullptr) memcpy(p, io->buf, keep);
    free(io->buf);
    io->buf = p;
    io->size = new_size;
    io->len = keep;
    return 1;
}

// A size of 0 leaves no storage and succeeds.
int mg_iobuf_init(struct mg_iobuf* io, size_t size, size_t align) {
    io->buf = nullptr;
    io->align = align;
    io->size = io->len = 0;
    return mg_iobuf_resize(io, size);
}

void mg_iobuf_free(struct mg_iobuf* io) {
    mg_iobuf_resize(io, 0);
}

// Inserts len bytes at ofs, clamped to the end, and moves the tail up; growth goes to exactly the
// needed size, rounded to align. Returns len, or 0 with nothing changed when growth is refused.
size_t mg_iobuf_add(struct mg_iobuf* io, size_t ofs, const void* buf, size_t len) {
    if (ofs > io->len) ofs = io->len;
    if (io->len + len > io->size && !mg_iobuf_resize(io, io->len + len)) return 0;
    if (ofs < io->len) memmove(io->buf + ofs + len, io->buf + ofs, io->len - ofs);
    if (buf != nullptr && len > 0) memmove(io->buf + ofs, buf, len);
    if (ofs > io->len) io->len += ofs - io->len;
    io->len += len;
    return len;
}

// Clamps ofs and len to the data, closes the gap and zeroes the freed tail bytes; the storage is
// not shrunk. Returns the number of bytes removed.
size_t mg_iobuf_del(struct mg_iobuf* io, size_t ofs, size_t len) {
    if (ofs > io->len) ofs = io->len;
    if (ofs + len > io->len) len = io->len - ofs;
    if (io->buf != nullptr && len > 0) {
        memmove(io->buf + ofs, io->buf + ofs + len, io->len - ofs - len);
        memset(io->buf + io->len - len, 0, len);
    }
    io->len -= len;
    return len;
}
