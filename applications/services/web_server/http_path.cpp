// The path rules; see http_path.h.
#include "http_path.h"

#include <string.h>

// A backslash anywhere refuses the whole path, before any split into segments.
bool http_path_has_bad_segment(struct mg_str path) {
    struct mg_str rest = path, seg;
    if (memchr(path.buf, '\\', path.len) != nullptr) return true;
    // Splits on '/'. Empty segments from a leading or doubled slash pass: "/a/../b" fails on "..",
    // while "/a/..b" passes.
    while (mg_span(rest, &seg, &rest, '/')) {
        if ((seg.len == 1 && seg.buf[0] == '.') ||
            (seg.len == 2 && seg.buf[0] == '.' && seg.buf[1] == '.')) {
            return true;
        }
    }
    return false;
}

bool http_path_is_plain_name(struct mg_str name) {
    return name.len > 0 && memchr(name.buf, '/', name.len) == nullptr &&
           !http_path_has_bad_segment(name);
}

bool http_path_is_same_or_above(const char* a, const char* b) {
    const size_t n = strlen(a);
    if (strlen(b) < n || mg_ncasecmp(a, b, n) != 0) return false;
    // Example with a = "/ext/a": b = "/ext/A/b" is true (a '/' follows the prefix) and b =
    // "/ext/ab" is false. An a that ends in '/', such as "/ext/", is above every path it prefixes.
    return b[n] == '\0' || b[n] == '/' || (n > 0 && a[n - 1] == '/');
}
