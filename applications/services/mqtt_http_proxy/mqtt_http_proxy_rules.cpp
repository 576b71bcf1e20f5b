// The HTTP proxy's rules; see mqtt_http_proxy_rules.h.
#include "mqtt_http_proxy_rules.h"

#include <string.h>

const char* const mqtt_http_proxy_method_names[MqttHttpProxyMethodIdOther] = {"GET", "POST",
                                                                              "DELETE"};

namespace {

// One route family of the local API and what the cloud may do with it. The router matches a
// route by the plain prefix of its path, so the rules do too: the first entry whose prefix
// begins the path decides, and a path no entry begins may be read but not written.
struct MqttHttpProxyRouteRule {
    const char* prefix;
    bool get_allowed;
    bool write_allowed;
};

constexpr MqttHttpProxyRouteRule kRouteRules[] = {
    {"access", false, false},
    {"storage", false, false},
    {"update/check", true, true},
    {"update/install", true, true},
    {"update/abort_download", true, true},
    {"update/autoupdate", true, true},
    {"vorn", true, true},
    {"display", true, true},
    {"audio", true, true},
    {"name", true, true},
    {"time", true, true},
};

bool starts_with(struct mg_str s, const char* prefix) {
    const size_t n = strlen(prefix);
    return s.len >= n && memcmp(s.buf, prefix, n) == 0;
}

bool is_list_space(char c) {
    return c == ' ' || c == '\t';
}

// Whether the comma-separated header value holds `token` (letter case ignored).
bool list_has_token(struct mg_str value, const char* token) {
    struct mg_str rest = value;
    struct mg_str item;
    while (rest.len > 0) {
        if (!mg_span(rest, &item, &rest, ',')) break;
        while (item.len > 0 && is_list_space(item.buf[0])) {
            ++item.buf;
            --item.len;
        }
        while (item.len > 0 && is_list_space(item.buf[item.len - 1])) --item.len;
        if (mg_strcasecmp(item, mg_str(token)) == 0) return true;
    }
    return false;
}

}  // namespace

MqttHttpProxyMethodId mqtt_http_proxy_method_id(struct mg_str method) {
    for (uint8_t i = 0; i < MqttHttpProxyMethodIdOther; ++i) {
        if (mg_strcmp(method, mg_str(mqtt_http_proxy_method_names[i])) == 0) {
            return static_cast<MqttHttpProxyMethodId>(i);
        }
    }
    return MqttHttpProxyMethodIdOther;
}

bool mqtt_http_proxy_route_is_allowed(MqttHttpProxyMethodId method, struct mg_str rest) {
    const bool is_get = method == MqttHttpProxyMethodIdGet;
    for (const MqttHttpProxyRouteRule& rule : kRouteRules) {
        if (starts_with(rest, rule.prefix)) return is_get ? rule.get_allowed : rule.write_allowed;
    }
    return is_get;
}

bool mqtt_http_proxy_is_upgrade(struct mg_http_message* hm) {
    if (mg_http_get_header(hm, "Upgrade") != nullptr) return true;
    // Every "Connection" header counts, not only the first.
    for (const struct mg_http_header& h : hm->headers) {
        if (h.name.len == 0) break;
        if (mg_strcasecmp(h.name, mg_str("Connection")) == 0 &&
            list_has_token(h.value, "upgrade")) {
            return true;
        }
    }
    return false;
}

bool mqtt_http_proxy_request_is_valid(const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0) return false;
    struct mg_http_message hm;
    const char* text = reinterpret_cast<const char*>(data);
    if (mg_http_parse(text, size, &hm) <= 0) return false;
    // Exactly the request that is checked: its declared body and nothing after it.
    if (hm.message.len != size) return false;
    if (mg_http_get_header(&hm, "Transfer-Encoding") != nullptr) return false;
    // Requests, not replies: a request line's third word is the protocol.
    if (hm.proto.len < 5 || memcmp(hm.proto.buf, "HTTP/", 5) != 0) return false;
    if (!starts_with(hm.uri, "/api/")) return false;
    struct mg_str rest = mg_str_n(hm.uri.buf + 5, hm.uri.len - 5);
    if (rest.len > 0 && rest.buf[rest.len - 1] == '/') --rest.len;
    if (rest.len == 0) return false;
    if (!mqtt_http_proxy_route_is_allowed(mqtt_http_proxy_method_id(hm.method), rest)) {
        return false;
    }
    return !mqtt_http_proxy_is_upgrade(&hm);
}

struct mg_str mqtt_http_proxy_status_line(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t n = 0;
    while (n < size && text[n] != '\r' && text[n] != '\n') ++n;
    return mg_str_n(text, n);
}
