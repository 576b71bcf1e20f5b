// The access settings and the key's protections; see http_api_access.h.
#include "http_api_access.h"

#include <mongoose.h>
#include <string.h>

#include <array>

#include <device_seal.h>
#include <toolbox/storage/json_config.h>
#include <vesk/core/critical.h>

namespace {

// Member names in the access file.
constexpr char kModeKey[] = "access_mode";
constexpr char kKeyKey[] = "access_key";
constexpr char kOriginsKey[] = "allowed_origins";
// A key is 4 to 10 decimal digits.
constexpr size_t kKeyMaxLen = 10;
constexpr size_t kKeyMinLen = 4;

// The same purpose is passed to both sealing and unsealing.
constexpr char kSealPurpose[] = "web_server/access_key";
// The longest sealed text read back (the key rule allows far fewer).
constexpr size_t kSealedMax = 32;

// One peer's failed attempts; until_ms is the end of its refusal on the millisecond counter,
// compared with wraparound-aware arithmetic, and used marks a taken entry.
struct Backoff {
    uint32_t peer;
    uint32_t failures;
    uint32_t until_ms;
    bool used;
};
// At most 8 peers are tracked; a ninth takes over an entry.
constexpr size_t kBackoffPeers = 8;
constexpr uint32_t kBackoffMaxMs = 60000;
// Shared by the web server's thread and the command line's session threads: each use is a short
// critical section.
std::array<Backoff, kBackoffPeers> g_backoff;

// Linear search; callers hold the critical section.
Backoff* find_peer(uint32_t peer) {
    for (Backoff& b : g_backoff) {
        if (b.used && b.peer == peer) return &b;
    }
    return nullptr;
}

}  // namespace

// A null key counts as length 0 and so fails. Example: "0123" passes, "12a4" and an 11-digit key
// fail.
bool http_api_access_key_is_valid(const char* key) {
    const size_t n = key != nullptr ? strlen(key) : 0;
    if (n < kKeyMinLen || n > kKeyMaxLen) return false;
    for (size_t i = 0; i < n; ++i) {
        if (key[i] < '0' || key[i] > '9') return false;
    }
    return true;
}

void http_api_access_seal(const char* key, VeskString* sealed) {
    device_seal(kSealPurpose, key, sealed);
}

bool http_api_access_unseal(const char* stored, VeskString* key) {
    return device_unseal(kSealPurpose, stored, kSealedMax, key);
}

// The outputs are reset first, so an early return leaves access disabled with no key or origins. A
// stored key that fails to unseal is emptied, and a key-required mode without a valid key falls
// back to disabled; any other stored value also stays disabled.
void http_api_access_load(ApiAccessMode* mode, VeskString* key, VeskString* origins) {
    *mode = ApiAccessDisabled;
    vesk_string_reset(key);
    vesk_string_reset(origins);
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, HTTP_API_ACCESS_FILE) == JsonConfigStatusError) {
        json_config_free(config);
        return;
    }
    int stored_mode = 0;
    const int default_mode = 0;
    json_config_read_int(config, kModeKey, &stored_mode, &default_mode);
    VeskString* stored_key = vesk_string_alloc();
    if (json_config_read_str(config, kKeyKey, stored_key, nullptr) == JsonConfigStatusOk &&
        !http_api_access_unseal(vesk_string_get_cstr(stored_key), key)) {
        vesk_string_reset(key);
    }
    vesk_string_free(stored_key);
    json_config_read_str(config, kOriginsKey, origins, nullptr);
    json_config_free(config);
    if (stored_mode == ApiAccessEnabled) {
        *mode = ApiAccessEnabled;
    } else if (stored_mode == ApiAccessKeyRequired &&
               http_api_access_key_is_valid(vesk_string_get_cstr(key))) {
        *mode = ApiAccessKeyRequired;
    }
}

// A null key keeps the stored key unchanged; the mode is always written. The write calls' own
// statuses are not checked; the result is whether json_config_free reports Ok.
bool http_api_access_store(ApiAccessMode mode, const char* key) {
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, HTTP_API_ACCESS_FILE) == JsonConfigStatusError) {
        json_config_free(config);
        return false;
    }
    if (key != nullptr) {
        VeskString* sealed = vesk_string_alloc();
        http_api_access_seal(key, sealed);
        json_config_write_str(config, kKeyKey, vesk_string_get_cstr(sealed));
        vesk_string_free(sealed);
    }
    json_config_write_int(config, kModeKey, static_cast<int>(mode));
    return json_config_free(config) == JsonConfigStatusOk;
}

// All kKeyMaxLen positions are compared whatever the first difference, with positions past either
// length read as 0 and the length difference folded in. Example: "1234" against "12345" gives 4 ^
// 5 = 1, so false. The final length test keeps a key longer than 10 from matching on its first 10
// characters.
bool http_api_access_key_equals(const char* key, const char* given, size_t given_len) {
    const size_t key_len = strlen(key);
    uint32_t diff = static_cast<uint32_t>(key_len ^ given_len);
    for (size_t i = 0; i < kKeyMaxLen; ++i) {
        const uint8_t a = i < key_len ? static_cast<uint8_t>(key[i]) : 0;
        const uint8_t b = i < given_len ? static_cast<uint8_t>(given[i]) : 0;
        diff |= static_cast<uint32_t>(a ^ b);
    }
    return diff == 0 && key_len <= kKeyMaxLen;
}

bool http_api_access_is_backed_off(uint32_t peer, uint32_t now_ms) {
    VeskCriticalSection critical;
    const Backoff* b = find_peer(peer);
    // The signed difference survives counter wraparound: with until_ms 5 past the wrap and now_ms
    // 0xFFFFFFF0, the difference is 21, so the peer is still refused.
    return b != nullptr && static_cast<int32_t>(b->until_ms - now_ms) > 0;
}

// A new peer starts with no failures. The wait doubles from 1 s: failures 1 to 6 give 1, 2, 4, 8,
// 16 and 32 s, and the seventh on 60 s. The count stops at 32, and the shift is used only up to 6.
void http_api_access_note_failure(uint32_t peer, uint32_t now_ms) {
    VeskCriticalSection critical;
    Backoff* b = find_peer(peer);
    if (b == nullptr) {
        // A free entry, else the one whose refusal ends first.
        b = &g_backoff[0];
        for (Backoff& e : g_backoff) {
            if (!e.used) {
                b = &e;
                break;
            }
            if (static_cast<int32_t>(e.until_ms - b->until_ms) < 0) b = &e;
        }
        *b = {peer, 0, now_ms, true};
    }
    if (b->failures < 32) ++b->failures;
    uint32_t wait_ms = kBackoffMaxMs;
    if (b->failures <= 6) wait_ms = 1000u << (b->failures - 1);
    if (wait_ms > kBackoffMaxMs) wait_ms = kBackoffMaxMs;
    b->until_ms = now_ms + wait_ms;
}

void http_api_access_note_success(uint32_t peer) {
    VeskCriticalSection critical;
    Backoff* b = find_peer(peer);
    // Clearing the whole entry also frees it for another peer.
    if (b != nullptr) *b = {};
}

void http_api_access_reset_backoff(void) {
    VeskCriticalSection critical;
    g_backoff = {};
}

namespace {

// Matches a name that is exactly "key" in any case, or any name containing "token" in any case,
// such as "access_token"; "keys" is not matched.
bool redacted_name(struct mg_str name) {
    if (name.len == 3 && mg_ncasecmp(name.buf, "key", 3) == 0) return true;
    for (size_t i = 0; i + 5 <= name.len; ++i) {
        if (mg_ncasecmp(name.buf + i, "token", 5) == 0) return true;
    }
    return false;
}

}  // namespace

// Splits the query on '&' and each pair on the first '='. Names are copied, and a redacted name's
// value becomes "***" even when empty. Example: "a=1&key=55&x_token=9" gives
// "a=1&key=***&x_token=***"; a pair without '=' is copied as it stands.
void http_api_access_redact_query(const char* query, size_t len, VeskString* out) {
    vesk_string_reset(out);
    struct mg_str rest = mg_str_n(query, len), pair;
    bool first = true;
    while (mg_span(rest, &pair, &rest, '&')) {
        struct mg_str name, value;
        const bool has_value = mg_span(pair, &name, &value, '=');
        if (!first) vesk_string_push_back(out, '&');
        first = false;
        for (size_t i = 0; i < name.len; ++i) vesk_string_push_back(out, name.buf[i]);
        // A pair longer than its name held an '=', so it is written back even when the value is
        // empty.
        if (pair.len > name.len) vesk_string_push_back(out, '=');
        if (redacted_name(name) && pair.len > name.len) {
            vesk_string_cat_str(out, "***");
        } else if (has_value) {
            for (size_t i = 0; i < value.len; ++i) vesk_string_push_back(out, value.buf[i]);
        }
    }
}
