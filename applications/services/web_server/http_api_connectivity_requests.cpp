// The connectivity routes' readers of requests; see http_api_connectivity_requests.h.
#include "http_api_connectivity_requests.h"

#include <string.h>

#include <cjson/cJSON.h>

#include <iterator>

namespace {

// By WifiSecurityMode.
const char* const security_modes[] = {"Open",     "WPA",  "WPA2",      "WEP",
                                      "WPA/WPA2", "WPA3", "WPA2/WPA3", "Unsupported"};
// The assert keeps one name per WifiSecurityMode, including "Unsupported", so a mode value indexes
// its own name.
static_assert(std::size(security_modes) == WifiSecurityModeMax);

// By WifiIpManagement and WifiIpType.
const char* const wifi_ip_method[] = {"static", "dhcp"};
const char* const wifi_ip_type[] = {"ipv4", "ipv6"};
// The two lists are indexed by these enums, so the asserts pin the values to the list order.
static_assert(WifiIpManagementStatic == 0 && WifiIpManagementDynamic == 1);
static_assert(WifiIpTypeV4 == 0 && WifiIpTypeV6 == 1);

template <size_t N>
const char* name_of(const char* const (&names)[N], size_t index) {
    // An index past the list reads "unknown", for example a WifiSecurityMode of
    // WifiSecurityModeMax.
    return index < N ? names[index] : "unknown";
}

template <size_t N>
int index_of(const char* const (&names)[N], const char* name) {
    // Exact, case-sensitive match; "wpa2" does not find "WPA2" and gives -1.
    for (size_t i = 0; i < N; ++i) {
        if (strcmp(names[i], name) == 0) return static_cast<int>(i);
    }
    return -1;
}

// A required string member; false with the error text when it is absent or not a string.
bool get_string(const cJSON* object, const char* key, const char** out, char* error,
                size_t error_size) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!cJSON_IsString(item)) {
        // The error text names the member, for example "Key ssid is missing".
        mg_snprintf(error, error_size, "Key %s is missing", key);
        return false;
    }
    *out = item->valuestring;
    return true;
}

// Copies a text member whole into a field of `size` bytes; an over-long one is refused, never
// cut (a shorter SSID or passphrase would name another network or fail for another reason).
bool copy_text(const char* key, const char* value, char* out, size_t size, char* error,
               size_t error_size) {
    const size_t len = strlen(value);
    // For example a field of 33 bytes takes at most 32 characters; 33 characters are refused.
    if (len >= size) {
        mg_snprintf(error, error_size, "%s is too long", key);
        return false;
    }
    memcpy(out, value, len + 1);
    return true;
}

bool read_ipv4(const cJSON* ip_config, const char* key, WifiIpv4* out, char* error,
               size_t error_size) {
    const char* text;
    if (!get_string(ip_config, key, &text, error, error_size)) return false;
    struct mg_addr addr;
    // mg_aton's success on the name "localhost" is not taken: only a written address is accepted.
    if (!mg_aton(mg_str(text), &addr) || strcmp(text, "localhost") == 0) {
        // The address is quoted cut to what an IPv6 address can be.
        if (strchr(text, ':') != nullptr) {
            // An address with a colon is reported as not IPv4; %.45s keeps a long text from
            // filling the error buffer.
            mg_snprintf(error, error_size, "Address %.45s is not IPv4", text);
        } else {
            mg_snprintf(error, error_size, "Unable to parse %.45s as a valid ip", text);
        }
        return false;
    }
    if (addr.is_ip6) {
        mg_snprintf(error, error_size, "Address %.45s is not IPv4", text);
        return false;
    }
    // The four IPv4 bytes are copied as mg_aton stores them, in network order.
    memcpy(out->bytes, addr.ip, sizeof out->bytes);
    return true;
}

bool read_ip_config(const cJSON* root, WifiIpConfig* ip_config, char* error, size_t error_size) {
    const cJSON* object = cJSON_GetObjectItemCaseSensitive(root, "ip_config");
    if (!cJSON_IsObject(object)) {
        mg_snprintf(error, error_size, "%s is missing", "ip_config");
        return false;
    }
    const char* text;
    if (!get_string(object, "ip_method", &text, error, error_size)) return false;
    const int method = index_of(wifi_ip_method, text);
    if (method < 0) {
        mg_snprintf(error, error_size, "%.45s is not valid ip_method", text);
        return false;
    }
    ip_config->mgmt = static_cast<WifiIpManagement>(method);
    ip_config->type = WifiIpTypeV4;
    // "ip_type" is required for a static configuration and optional for DHCP, where a missing one
    // leaves IPv4.
    if (method == WifiIpManagementStatic ||
        cJSON_GetObjectItemCaseSensitive(object, "ip_type") != nullptr) {
        if (!get_string(object, "ip_type", &text, error, error_size)) return false;
        const int type = index_of(wifi_ip_type, text);
        if (type < 0) {
            mg_snprintf(error, error_size, "%.45s is not valid ip_type", text);
            return false;
        }
        ip_config->type = static_cast<WifiIpType>(type);
    }
    if (method != WifiIpManagementStatic) return true;
    // A static configuration is IPv4 whatever the type says: the link takes no other.
    ip_config->type = WifiIpTypeV4;
    // The three addresses are read in this order and the first failure stops with its own error
    // text.
    return read_ipv4(object, "address", &ip_config->ip4.address, error, error_size) &&
           read_ipv4(object, "mask", &ip_config->ip4.mask, error, error_size) &&
           read_ipv4(object, "gateway", &ip_config->ip4.gateway, error, error_size);
}

bool read_body(const cJSON* root, WifiCredentials* credentials, WifiIpConfig* ip_config,
               char* error, size_t error_size) {
    if (!cJSON_IsObject(root)) {
        mg_snprintf(error, error_size, "%s", "Bad Request");
        return false;
    }
    const char *ssid, *password, *security;
    // The members are checked in this order and the first problem gives the error, for example a
    // missing "password" after a valid "ssid".
    if (!get_string(root, "ssid", &ssid, error, error_size) ||
        !copy_text("ssid", ssid, credentials->ssid, sizeof credentials->ssid, error, error_size) ||
        !get_string(root, "password", &password, error, error_size) ||
        !copy_text("password", password, credentials->passphrase, sizeof credentials->passphrase,
                   error, error_size) ||
        !get_string(root, "security", &security, error, error_size)) {
        return false;
    }
    const int mode = index_of(security_modes, security);
    // "Unsupported" is in the list only to match the enum; a request naming it is refused like an
    // unknown mode.
    if (mode < 0 || mode == WifiSecurityModeUnsupported) {
        mg_snprintf(error, error_size, "%.45s is not valid security mode", security);
        return false;
    }
    credentials->security_mode = static_cast<WifiSecurityMode>(mode);
    return read_ip_config(root, ip_config, error, error_size);
}

// Wipes the passphrase from a parsed document before it is freed.
void wipe_password(cJSON* root) {
    cJSON* item = cJSON_GetObjectItemCaseSensitive(root, "password");
    // The text is zeroed in place because cJSON_Delete only frees it; a non-string or missing
    // password is left as it is.
    if (cJSON_IsString(item)) memset(item->valuestring, 0, strlen(item->valuestring));
}

// By MatterSwitchStartupMode.
const char* const switch_startup_modes[] = {"off", "on", "toggle", "last"};
// The assert keeps one name per MatterSwitchStartupMode, so the list index is the mode value.
static_assert(std::size(switch_startup_modes) == MatterSwitchStartupModeMAX);

MatterSwitchStartupMode startup_mode_of(const char* name) {
    for (size_t i = 0; i < std::size(switch_startup_modes); ++i) {
        if (strcmp(switch_startup_modes[i], name) == 0)
            return static_cast<MatterSwitchStartupMode>(i);
    }
    // A name not in the list gives MatterSwitchStartupModeOff rather than an error.
    return MatterSwitchStartupModeOff;
}

struct Profile {
    const char* name;
    MqttProfileId id;
};

// The order decides a prefix that could match more than one name: the first match in this list
// wins.
const Profile kProfiles[] = {
    {"prod", MqttProfileIdProduction},
    {"dev", MqttProfileIdDevelopment},
    {"local", MqttProfileIdLocal},
    {"custom", MqttProfileIdCustom},
};

// A "profile" value longer than 63 characters does not fit and is refused.
constexpr size_t kProfileSize = 64;  // 63 characters and the terminator

}  // namespace

const char* http_api_wifi_security_mode_name(WifiSecurityMode mode) {
    return name_of(security_modes, mode);
}

const char* http_api_wifi_ip_method_name(WifiIpManagement method) {
    return name_of(wifi_ip_method, method);
}

const char* http_api_wifi_ip_type_name(WifiIpType type) {
    return name_of(wifi_ip_type, type);
}

bool http_api_wifi_read_connect_body(const char* body, size_t len, WifiCredentials* credentials,
                                     WifiIpConfig* ip_config, char* error, size_t error_size) {
    // Both outputs start zeroed so fields not set by the request read zero.
    memset(credentials, 0, sizeof *credentials);
    memset(ip_config, 0, sizeof *ip_config);
    // A text that does not parse gives a null root, which read_body refuses with "Bad Request".
    cJSON* root = cJSON_ParseWithLength(body, len);
    const bool read = read_body(root, credentials, ip_config, error, error_size);
    wipe_password(root);
    cJSON_Delete(root);
    // On any failure the credentials are wiped again, so no partly copied passphrase is left for
    // the caller.
    if (!read) memset(credentials, 0, sizeof *credentials);
    return read;
}

bool http_api_matter_read_switch_body(const char* body, size_t len, HttpApiSwitchRequest* out) {
    *out = {};
    cJSON* root = cJSON_ParseWithLength(body, len);
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(root, "type");
    const cJSON* state = cJSON_GetObjectItemCaseSensitive(root, "state");
    const cJSON* startup = cJSON_GetObjectItemCaseSensitive(root, "startup");
    // For example {"type":"switch","state":true} is valid, while {"type":"switch"} alone is not,
    // since it changes nothing.
    const bool valid = cJSON_IsString(type) && strcmp(type->valuestring, "switch") == 0 &&
                       (state != nullptr || startup != nullptr) &&
                       (state == nullptr || cJSON_IsBool(state)) &&
                       (startup == nullptr || cJSON_IsString(startup));
    if (valid) {
        out->has_state = state != nullptr;
        // cJSON_IsTrue is false for a missing state, so `state` is false whenever `has_state` is
        // false.
        out->state = cJSON_IsTrue(state);
        out->has_startup = startup != nullptr;
        if (out->has_startup) out->startup = startup_mode_of(startup->valuestring);
    }
    cJSON_Delete(root);
    return valid;
}

bool http_api_account_read_profile(struct mg_str query, MqttProfileId* id, char* url,
                                   size_t url_size) {
    char value[kProfileSize];
    const int len = mg_http_get_var(&query, "profile", value, sizeof value);
    const Profile* chosen = nullptr;
    // The value must begin a profile name: "pr" gives prod, "c" gives custom, "prodx" matches
    // none; an empty or too long value matches nothing.
    for (size_t i = 0; len > 0 && chosen == nullptr && i < std::size(kProfiles); ++i) {
        if (strlen(kProfiles[i].name) >= static_cast<size_t>(len) &&
            strncmp(kProfiles[i].name, value, static_cast<size_t>(len)) == 0) {
            chosen = &kProfiles[i];
        }
    }
    if (chosen == nullptr) return false;
    // The custom profile needs a non-empty "custom_url" that fits in `url_size`; otherwise the
    // whole request is refused and `id` is left untouched.
    if (chosen->id == MqttProfileIdCustom &&
        mg_http_get_var(&query, "custom_url", url, url_size) <= 0)
        return false;
    *id = chosen->id;
    return true;
}
