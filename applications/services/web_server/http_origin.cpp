// The Host and Origin checks; see http_origin.h.
#include "http_origin.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "http_router.h"

namespace {

// Sizes of the two copies that http_origin_configure keeps: a longer host name is cut to 63
// characters and a longer origin list to 255.
constexpr size_t kHostnameSize = 64;
constexpr size_t kOriginsSize = 256;

// Shared by every check and set only by http_origin_configure; until then both are empty, so only
// "localhost" and IPv4 literals count as own names and no origin is listed.
char g_hostname[kHostnameSize];
char g_origins[kOriginsSize];

// Copies at most size - 1 characters and always terminates; a null src gives an empty string.
// Example: with size 64, a 70-character name keeps its first 63.
void copy(char* dst, size_t size, const char* src) {
    size_t n = src != nullptr ? strlen(src) : 0;
    if (n >= size) n = size - 1;
    if (n > 0) memcpy(dst, src, n);
    dst[n] = '\0';
}

// Ignores case, but the lengths must match: "LocalHost" equals "localhost", while "localhost2"
// does not.
bool equal_nocase(struct mg_str a, const char* b) {
    const size_t n = strlen(b);
    return a.len == n && mg_ncasecmp(a.buf, b, n) == 0;
}

// The host part of a Host value: without its ":port".
struct mg_str host_part(struct mg_str host) {
    // Cuts at the first ':', so "vesk.local:8080" gives "vesk.local".
    for (size_t i = 0; i < host.len; ++i) {
        if (host.buf[i] == ':') return mg_str_n(host.buf, i);
    }
    return host;
}

bool is_ipv4_literal(struct mg_str s) {
    int dots = 0;
    size_t digits = 0;
    for (size_t i = 0; i < s.len; ++i) {
        if (s.buf[i] == '.') {
            if (digits == 0) return false;
            ++dots, digits = 0;
        } else if (isdigit(static_cast<unsigned char>(s.buf[i])) && digits < 3) {
            ++digits;
        } else {
            return false;
        }
    }
    // The last group needs digits too, so "1.2.3." is refused.
    return dots == 3 && digits > 0;
}

// With host name "vesk", both "vesk" and "VESK.local" pass; "veskx" leaves the tail "x" and
// "vesk.example" the tail ".example", so both are refused.
bool is_own_name(struct mg_str name) {
    if (equal_nocase(name, "localhost")) return true;
    if (g_hostname[0] == '\0') return false;
    const size_t n = strlen(g_hostname);
    if (name.len < n || mg_ncasecmp(name.buf, g_hostname, n) != 0) return false;
    const struct mg_str tail = mg_str_n(name.buf + n, name.len - n);
    return tail.len == 0 || equal_nocase(tail, ".local");
}

bool listed(struct mg_str origin) {
    struct mg_str list = mg_str(g_origins), item;
    while (mg_span(list, &item, &list, ',')) {
        while (item.len > 0 && item.buf[0] == ' ') ++item.buf, --item.len;
        while (item.len > 0 && item.buf[item.len - 1] == ' ') --item.len;
        if (item.len > 0 && mg_strcasecmp(item, origin) == 0) return true;
    }
    return false;
}

}  // namespace

void http_origin_configure(const char* hostname, const char* allowed_origins) {
    copy(g_hostname, sizeof g_hostname, hostname);
    copy(g_origins, sizeof g_origins, allowed_origins);
}

bool http_origin_host_is_own(struct mg_http_message* hm) {
    struct mg_str* host = mg_http_get_header(hm, "Host");
    // A request without a Host header counts as the device's own.
    if (host == nullptr) return true;
    const struct mg_str name = host_part(*host);
    return is_ipv4_literal(name) || is_own_name(name);
}

namespace {

// An origin ("scheme://host[:port]") that may read replies: the device's own ("http://" and the
// request's Host, when that names the device) or a listed one.
bool origin_is_allowed(struct mg_http_message* hm, struct mg_str origin) {
    struct mg_str* host = mg_http_get_header(hm, "Host");
    constexpr char kScheme[] = "http://";
    constexpr size_t kSchemeLen = sizeof kScheme - 1;
    if (host != nullptr && http_origin_host_is_own(hm) && origin.len == kSchemeLen + host->len &&
        mg_ncasecmp(origin.buf, kScheme, kSchemeLen) == 0 &&
        mg_ncasecmp(origin.buf + kSchemeLen, host->buf, host->len) == 0) {
        return true;
    }
    return listed(origin);
}

// The origin part of a URL: up to the first "/", "?" or "#" after "://"; empty without "://".
struct mg_str origin_of_url(struct mg_str url) {
    for (size_t i = 0; i + 2 < url.len; ++i) {
        if (url.buf[i] != ':' || url.buf[i + 1] != '/' || url.buf[i + 2] != '/') continue;
        size_t end = i + 3;
        while (end < url.len && url.buf[end] != '/' && url.buf[end] != '?' && url.buf[end] != '#')
            ++end;
        return mg_str_n(url.buf, end);
    }
    return mg_str_n(url.buf, 0);
}

// The match is exact and case-sensitive, so GET, HEAD and OPTIONS never count.
bool method_changes_state(struct mg_str method) {
    static constexpr const char* kMethods[] = {"POST", "PUT", "DELETE", "PATCH"};
    for (const char* m : kMethods) {
        if (mg_strcmp(method, mg_str(m)) == 0) return true;
    }
    return false;
}

}  // namespace

bool http_origin_is_allowed(struct mg_http_message* hm) {
    // Without an Origin header the result is false, and http_reply_headers then adds no CORS
    // lines.
    struct mg_str* origin = mg_http_get_header(hm, "Origin");
    return origin != nullptr && origin_is_allowed(hm, *origin);
}

bool http_origin_is_cross_site(struct mg_http_message* hm) {
    // Reads (a GET that is not an upgrade, a HEAD) are never cross-site, whatever their headers
    // say.
    if (!method_changes_state(hm->method) && !http_is_websocket_upgrade(hm)) return false;
    // When both headers are present, Origin decides and Referer is ignored.
    if (struct mg_str* origin = mg_http_get_header(hm, "Origin")) {
        return !origin_is_allowed(hm, *origin);
    }
    if (struct mg_str* referer = mg_http_get_header(hm, "Referer")) {
        const struct mg_str origin = origin_of_url(*referer);
        // A Referer with no "://" gives an empty origin, and that counts as cross-site.
        return origin.len == 0 || !origin_is_allowed(hm, origin);
    }
    return false;
}
