// The "/api" root: access check, version gate, the version and access routes, the preflight.
#include "http_api_root.h"

#include <stdlib.h>
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>

#include "http_origin.h"
#include "http_reply.h"
#include "usb_network.h"

namespace {

constexpr char kTag[] = "HttpApi";

bool version_callback(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                      void*) {
    if (!vesk_string_empty(rest)) return false;
    char body[64];
    mg_snprintf(body, sizeof body, "{\"api_semver\":\"%u.%u.%u\"}\n", kHttpApiSemverMajor,
                kHttpApiSemverMinor, kHttpApiSemverPatch);
    http_reply_json(c, hm, 200, body);
    return true;
}

const HttpHandler kVersionRow = {
    .uri = "version",
    .method = "GET",
    .type = HttpHandlerCustom,
    .custom = {nullptr, nullptr, version_callback, nullptr},
};

// Only the version row is filled at start; each module's row lands at its HttpApiRow index, and a
// null position is skipped when a context is built.
const HttpHandler* g_rows[HttpApiRowCount] = {&kVersionRow};

// The first four bytes of the peer's address, used as the key for the failure back-off.
uint32_t peer_of(const struct mg_connection* c) {
    uint32_t peer;
    memcpy(&peer, c->rem.ip, sizeof peer);
    return peer;
}

bool is_loopback_peer(const struct mg_connection* c) {
    static constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};
    return !c->rem.is_ip6 && memcmp(c->rem.ip, kLoopback, sizeof kLoopback) == 0;
}

enum class Access : uint8_t { Allowed, Refused, BackedOff };

Access key_check(ApiRootCtx* ctx, struct mg_connection* c, struct mg_http_message* hm) {
    const uint32_t peer = peer_of(c);
    const uint32_t now = vesk_get_tick();
    // The back-off is checked before the token is read, so a backed-off peer gets 429 even with
    // the right key.
    if (http_api_access_is_backed_off(peer, now)) return Access::BackedOff;
    char token[11];
    size_t len = 0;
    bool present = false;
    if (http_is_websocket_upgrade(hm)) {
        // An upgrade takes the token from the query, since a browser's websocket cannot send
        // custom headers.
        const int n = mg_http_get_var(&hm->query, "x-api-token", token, sizeof token);
        // An empty variable still counts as present; a negative result counts as no token.
        present = n >= 0;
        len = n > 0 ? static_cast<size_t>(n) : 0;
    } else if (struct mg_str* h = mg_http_get_header(hm, "X-API-Token")) {
        present = true;
        // A value longer than any key keeps a length that cannot match.
        const size_t copied = h->len < sizeof token - 1 ? h->len : sizeof token - 1;
        memcpy(token, h->buf, copied);
        // A 15-character header copies 10 characters and keeps len 11, which no key of at most 10
        // matches; an 8-character header keeps len 8. The token is not terminated, so only len
        // bounds the compare.
        len = h->len < sizeof token ? h->len : sizeof token;
    }
    if (!present) return Access::Refused;
    // A match is noted as a success for the peer, and a miss as a failure at the current tick.
    if (http_api_access_key_equals(vesk_string_get_cstr(ctx->access_key), token, len)) {
        http_api_access_note_success(peer);
        return Access::Allowed;
    }
    http_api_access_note_failure(peer, now);
    return Access::Refused;
}

Access access_check(ApiRootCtx* ctx, const VeskString* rest, struct mg_connection* c,
                    struct mg_http_message* hm) {
    // GET on "version" and "access" always passes, so a client can learn the version and the mode
    // before it has a key.
    if ((vesk_string_equal_str(rest, "version") || vesk_string_equal_str(rest, "access")) &&
        http_method_is(hm, "GET")) {
        return Access::Allowed;
    }
    // The USB computer and loopback pass whatever the mode.
    if (http_api_is_usb_client(c) || is_loopback_peer(c)) return Access::Allowed;
    switch (ctx->access_mode) {
        case ApiAccessEnabled:
            return Access::Allowed;
        case ApiAccessKeyRequired:
            return key_check(ctx, c, hm);
        case ApiAccessDisabled:
            break;
    }
    // Disabled, and any value outside the enum, refuse.
    return Access::Refused;
}

// True when the request passes; otherwise the reply is sent.
bool version_gate(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm) {
    char value[8];
    struct mg_str v;
    if (http_is_websocket_upgrade(hm)) {
        const int n = mg_http_get_var(&hm->query, "x-api-sem-ver", value, sizeof value);
        // Without the variable or header the request passes ungated.
        if (n < 0) return true;
        v = mg_str_n(value, static_cast<size_t>(n));
    } else {
        struct mg_str* h = mg_http_get_header(hm, "X-API-Sem-Ver");
        if (h == nullptr) return true;
        v = *h;
    }
    // The version route passes whatever version was sent.
    if (vesk_string_equal_str(rest, "version")) return true;
    size_t major_len = 0;
    while (major_len < v.len && v.buf[major_len] != '.') ++major_len;
    unsigned major = 0;
    // Only the part before the first '.' is read, 1 to 3 digits up to 255: "9.0.0" passes, "10.2"
    // gets 405, and "x.1", ".1" or "256" get 400.
    bool ok = major_len > 0 && major_len <= 3;
    for (size_t i = 0; ok && i < major_len; ++i) {
        if (v.buf[i] < '0' || v.buf[i] > '9') ok = false;
        major = major * 10 + static_cast<unsigned>(v.buf[i] - '0');
    }
    if (!ok || major > 255) {
        http_reply_error(c, hm, 400, "Bad Request");
        return false;
    }
    if (major != kHttpApiSemverMajor) {
        http_reply_error(c, hm, 405, "Incompatible API version");
        return false;
    }
    return true;
}

// Returns before any formatting when debug logging is off; the query is logged redacted.
void log_request(struct mg_http_message* hm) {
    if (vesk_log_get_level() < VeskLogLevelDebug) return;
    vesk_log_debug(kTag, "%.*s %.*s", static_cast<int>(hm->method.len), hm->method.buf,
                   static_cast<int>(hm->uri.len), hm->uri.buf);
    if (hm->query.len > 0) {
        VeskString* query = vesk_string_alloc();
        http_api_access_redact_query(hm->query.buf, hm->query.len, query);
        vesk_log_debug(kTag, "Query %s", vesk_string_get_cstr(query));
        vesk_string_free(query);
    }
}

// The names match those access_set accepts; any unknown value reads "disabled".
const char* mode_name(ApiAccessMode mode) {
    switch (mode) {
        case ApiAccessEnabled:
            return "enabled";
        case ApiAccessKeyRequired:
            return "key";
        case ApiAccessDisabled:
            break;
    }
    return "disabled";
}

void access_get(ApiRootCtx* ctx, struct mg_connection* c, struct mg_http_message* hm) {
    char body[96];
    // Reports only whether the stored key is valid, never the key.
    mg_snprintf(
        body, sizeof body, "{\"mode\":\"%s\",\"key_valid\":%s}\n", mode_name(ctx->access_mode),
        http_api_access_key_is_valid(vesk_string_get_cstr(ctx->access_key)) ? "true" : "false");
    http_reply_json(c, hm, 200, body);
}

void access_set(ApiRootCtx* ctx, struct mg_connection* c, struct mg_http_message* hm) {
    // Eleven bytes hold "disabled", the longest mode, with its terminator.
    char mode_text[11], key[11];
    const int mode_len = mg_http_get_var(&hm->query, "mode", mode_text, sizeof mode_text);
    const int key_len = mg_http_get_var(&hm->query, "key", key, sizeof key);
    ApiAccessMode mode;
    // A missing mode gets 400; a present one is terminated by mg_http_get_var, which the strcmp
    // calls below rely on.
    if (mode_len < 0) {
        http_reply_error(c, hm, 400, "Bad Request");
        return;
    }
    if (strcmp(mode_text, "disabled") == 0) {
        mode = ApiAccessDisabled;
    } else if (strcmp(mode_text, "enabled") == 0) {
        mode = ApiAccessEnabled;
    } else if (strcmp(mode_text, "key") == 0) {
        mode = ApiAccessKeyRequired;
    } else {
        http_reply_error(c, hm, 400, "Bad Request");
        return;
    }
    const bool has_key = key_len >= 0;
    // The key mode needs a key, and any key given must be valid, whatever the mode.
    if ((mode == ApiAccessKeyRequired && !has_key) ||
        (has_key && !http_api_access_key_is_valid(key))) {
        http_reply_error(c, hm, 400, "Bad Request");
        return;
    }
    // Saved before the context changes, so a failed write leaves the running mode and key as they
    // were.
    if (!http_api_access_store(mode, has_key ? key : nullptr)) {
        vesk_log_error(kTag, "Failed to write %s", HTTP_API_ACCESS_FILE);
        http_reply_error(c, hm, 500, "Failed to save access settings");
        return;
    }
    // Without a key the old key stays.
    if (has_key) vesk_string_set_str(ctx->access_key, key);
    ctx->access_mode = mode;
    // Wipes the stack copy of the key.
    memset(key, 0, sizeof key);
    http_reply_ok(c, hm);
}

}  // namespace

void http_api_root_register(HttpApiRow position, const HttpHandler* row) {
    // Rejects the root's own position 0, HttpApiRowCount and a null row; a second register at one
    // position replaces the first.
    vesk_check(position > HttpApiRowVersion && position < HttpApiRowCount && row != nullptr);
    g_rows[position] = row;
}

void http_api_root_unregister_all(void) {
    for (size_t i = HttpApiRowVersion + 1; i < HttpApiRowCount; ++i) g_rows[i] = nullptr;
}

void* http_api_root_alloc(void) {
    auto* ctx = static_cast<ApiRootCtx*>(calloc(1, sizeof(ApiRootCtx)));
    // Walks the rows from the last position to the first, skipping empty ones, and adds each to
    // this context's handler list.
    for (size_t i = HttpApiRowCount; i > 0; --i) {
        if (g_rows[i - 1] != nullptr) http_handler_add(&ctx->handlers, g_rows[i - 1]);
    }
    ctx->access_key = vesk_string_alloc();
    ctx->allowed_origins = vesk_string_alloc();
    // The access mode, key and allowed origins are read once per context, and the origin check is
    // set from them and the USB hostname.
    http_api_access_load(&ctx->access_mode, ctx->access_key, ctx->allowed_origins);
    http_origin_configure(usb_network_settings_get_hostname(),
                          vesk_string_get_cstr(ctx->allowed_origins));
    return ctx;
}

void http_api_root_free(void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    // Each instance's context is freed by its own row's ctx_free, such as free for the input
    // state, before the instance itself.
    while (HttpHandlerInstance* inst = ctx->handlers.front()) {
        ctx->handlers.remove(inst);
        if (inst->handler->custom.ctx_free != nullptr)
            inst->handler->custom.ctx_free(inst->context);
        free(inst);
    }
    vesk_string_free(ctx->access_key);
    vesk_string_free(ctx->allowed_origins);
    free(ctx);
}

bool http_api_root_hdr_callback(const VeskString* rest, struct mg_connection* c,
                                struct mg_http_message* hm, void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    log_request(hm);
    // Checks run in order: host and origin, then access, then the version gate, and only then the
    // rows' header stage; each refusal replies and drains the request.
    if (!http_origin_host_is_own(hm) || http_origin_is_cross_site(hm)) {
        vesk_log_warn(kTag, "Refused a request for a foreign host or origin");
        http_reply_error(c, hm, 403, "Forbidden");
        http_connection_drain(c, hm);
        return true;
    }
    switch (access_check(ctx, rest, c, hm)) {
        case Access::Allowed:
            break;
        case Access::BackedOff:
            http_reply_error(c, hm, 429, "Too Many Requests");
            http_connection_drain(c, hm);
            return true;
        case Access::Refused:
            http_reply_error(c, hm, 403, "Forbidden");
            http_connection_drain(c, hm);
            return true;
    }
    if (!version_gate(rest, c, hm)) {
        http_connection_drain(c, hm);
        return true;
    }
    return http_handle_headers(mg_str_n(vesk_string_get_cstr(rest), vesk_string_size(rest)),
                               &ctx->handlers, c, hm);
}

bool http_api_root_callback(const VeskString* rest, struct mg_connection* c,
                            struct mg_http_message* hm, void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    // GET passes the access check for "access" and POST does not, so changing the mode needs
    // access under the current mode; other methods return false.
    if (vesk_string_equal_str(rest, "access")) {
        if (http_method_is(hm, "GET")) {
            access_get(ctx, c, hm);
            return true;
        }
        if (http_method_is(hm, "POST")) {
            access_set(ctx, c, hm);
            return true;
        }
        return false;
    }
    return http_handle_request(mg_str_n(vesk_string_get_cstr(rest), vesk_string_size(rest)),
                               &ctx->handlers, c, hm);
}

bool http_api_options_hdr_callback(const VeskString*, struct mg_connection*,
                                   struct mg_http_message*, void*) {
    // Accepts every preflight at the headers stage, before any access check.
    return true;
}

bool http_api_options_callback(const VeskString*, struct mg_connection* c,
                               struct mg_http_message* hm, void*) {
    char headers[kHttpReplyHeadersSize];
    http_reply_headers(hm, false, headers, sizeof headers);
    mg_http_reply(c, 200, headers, "");
    return true;
}
