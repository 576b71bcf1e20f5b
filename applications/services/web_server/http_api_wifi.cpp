// The Wi-Fi routes; see http_api_wifi.h.
#include "http_api_wifi.h"

#include <stdlib.h>
#include <string.h>

#include <iterator>

#include <cjson/cJSON.h>
#include <mongoose.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "http_api_root.h"
#include "http_reply.h"

namespace {

constexpr char kTag[] = "HttpWiFi";
constexpr uint8_t kNetworksMax = 20;
constexpr size_t kErrorSize = 128;

struct ApiWifiResponseData {
    int code;
    const char* message;
};

// By WifiStatus.
const ApiWifiResponseData wifi_response_data[] = {
    {200, "OK"},
    {500, "Generic error"},
    {400, "Command timed out"},
    {400, "Already connected"},
    {400, "Already disconnected"},
    {400, "Scan not possible when connected"},
    {400, "Access point not found"},
    {400, "Authentication failed"},
    {400, "DHCP error"},
};
static_assert(std::size(wifi_response_data) == WifiStatusMax);

const char* const wifi_state[WifiStateMax] = {"unknown",    "disconnected",  "connected",
                                              "connecting", "disconnecting", "reconnecting"};

const char* const security_modes[WifiSecurityModeMax] = {
    "Open", "WPA", "WPA2", "WEP", "WPA/WPA2", "WPA3", "WPA2/WPA3", "Unsupported"};

// By WifiIpManagement and WifiIpType.
const char* const wifi_ip_method[] = {"static", "dhcp"};
const char* const wifi_ip_type[] = {"ipv4", "ipv6"};
static_assert(WifiIpManagementStatic == 0 && WifiIpManagementDynamic == 1);
static_assert(WifiIpTypeV4 == 0 && WifiIpTypeV6 == 1);

template <size_t N>
const char* name_of(const char* const (&names)[N], size_t index) {
    return index < N ? names[index] : "unknown";
}

template <size_t N>
int index_of(const char* const (&names)[N], const char* name) {
    for (size_t i = 0; i < N; ++i) {
        if (strcmp(names[i], name) == 0) return static_cast<int>(i);
    }
    return -1;
}

// Replies {"error":"<text>"} with the text escaped: it may quote the client's own values.
void reply_error_text(struct mg_connection* c, struct mg_http_message* hm, int status,
                      const char* text) {
    char body[kErrorSize + 32];
    mg_snprintf(body, sizeof body, "{\"error\":%m}\n", MG_ESC(text));
    http_reply_json(c, hm, status, body);
}

void reply_status(struct mg_connection* c, struct mg_http_message* hm, WifiStatus status) {
    if (status >= std::size(wifi_response_data)) {
        vesk_log_warn(kTag, "Unknown wifi status: %d, return generic error", status);
        status = WifiStatusError;
    }
    const ApiWifiResponseData& row = wifi_response_data[status];
    if (status == WifiStatusOk) {
        http_reply_ok(c, hm);
    } else {
        http_reply_error(c, hm, row.code, row.message);
    }
}

// Sends a formatted document and frees it.
void reply_document(struct mg_connection* c, struct mg_http_message* hm, cJSON* root) {
    char* text = cJSON_Print(root);
    cJSON_Delete(root);
    if (text == nullptr) {
        http_reply_error(c, hm, 500, "Out of memory");
        return;
    }
    http_reply_json(c, hm, 200, text);
    cJSON_free(text);
}

void format_ipv4(const WifiIpv4& ip, char* out, size_t size) {
    mg_snprintf(out, size, "%d.%d.%d.%d", ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]);
}

void format_ipv6(const WifiIpv6& ip, char* out, size_t size) {
    size_t n = 0;
    for (size_t i = 0; i < 16 && n < size; i += 2) {
        n += mg_snprintf(out + n, size - n, i == 0 ? "%x" : ":%x",
                         (ip.bytes[i] << 8) | ip.bytes[i + 1]);
    }
}

void status_get(Wifi* wifi, struct mg_connection* c, struct mg_http_message* hm) {
    WifiInfo info;
    wifi_get_info(wifi, &info);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "state", name_of(wifi_state, info.state));
    if (info.state == WifiStateConnected) {
        char text[48];
        info.ssid[sizeof info.ssid - 1] = '\0';
        cJSON_AddStringToObject(root, "ssid", info.ssid);
        cJSON_AddStringToObject(root, "security", name_of(security_modes, info.security_mode));
        mg_snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", info.bssid[0],
                    info.bssid[1], info.bssid[2], info.bssid[3], info.bssid[4], info.bssid[5]);
        cJSON_AddStringToObject(root, "bssid", text);
        cJSON_AddNumberToObject(root, "channel", info.channel);
        cJSON_AddNumberToObject(root, "rssi", info.rssi);
        cJSON* ip = cJSON_AddObjectToObject(root, "ip_config");
        cJSON_AddStringToObject(ip, "ip_method", name_of(wifi_ip_method, info.ip_config.mgmt));
        cJSON_AddStringToObject(ip, "ip_type", name_of(wifi_ip_type, info.ip_config.type));
        if (info.ip_config.type == WifiIpTypeV6) {
            format_ipv6(info.ip_config.ip6.global, text, sizeof text);
        } else {
            format_ipv4(info.ip_config.ip4.address, text, sizeof text);
        }
        cJSON_AddStringToObject(ip, "address", text);
    }
    reply_document(c, hm, root);
}

void networks_get(Wifi* wifi, struct mg_connection* c, struct mg_http_message* hm) {
    auto* results = static_cast<WifiScanResult*>(calloc(kNetworksMax, sizeof(WifiScanResult)));
    if (results == nullptr) {
        http_reply_error(c, hm, 500, "Out of memory");
        return;
    }
    uint8_t count = 0;
    const WifiStatus status = wifi_scan(wifi, results, &count, kNetworksMax);
    if (status != WifiStatusOk) {
        free(results);
        reply_status(c, hm, status);
        return;
    }
    if (count > kNetworksMax) count = kNetworksMax;
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "count", count);
    cJSON* list = cJSON_AddArrayToObject(root, "networks");
    for (uint8_t i = 0; i < count; ++i) {
        cJSON* item = cJSON_CreateObject();
        results[i].ssid[sizeof results[i].ssid - 1] = '\0';
        cJSON_AddStringToObject(item, "ssid", results[i].ssid);
        cJSON_AddStringToObject(item, "security",
                                name_of(security_modes, results[i].security_mode));
        cJSON_AddNumberToObject(item, "rssi", results[i].rssi);
        cJSON_AddItemToArray(list, item);
    }
    free(results);
    reply_document(c, hm, root);
}

// A required string member; false with the error text when it is absent or not a string.
bool get_string(const cJSON* object, const char* key, const char** out, char* error,
                size_t error_size) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!cJSON_IsString(item)) {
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
    if (!mg_aton(mg_str(text), &addr) || strcmp(text, "localhost") == 0) {
        // The address is quoted cut to what an IPv6 address can be.
        if (strchr(text, ':') != nullptr) {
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
    if (!get_string(root, "ssid", &ssid, error, error_size) ||
        !copy_text("ssid", ssid, credentials->ssid, sizeof credentials->ssid, error, error_size) ||
        !get_string(root, "password", &password, error, error_size) ||
        !copy_text("password", password, credentials->passphrase, sizeof credentials->passphrase,
                   error, error_size) ||
        !get_string(root, "security", &security, error, error_size)) {
        return false;
    }
    const int mode = index_of(security_modes, security);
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
    if (cJSON_IsString(item)) memset(item->valuestring, 0, strlen(item->valuestring));
}

void connect_post(Wifi* wifi, struct mg_connection* c, struct mg_http_message* hm) {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
    char error[kErrorSize];
    if (!http_api_wifi_read_connect_body(hm->body.buf, hm->body.len, &credentials, &ip_config,
                                         error, sizeof error)) {
        reply_error_text(c, hm, 400, error);
        return;
    }
    const WifiStatus status = wifi_connect(wifi, &credentials, &ip_config);
    memset(&credentials, 0, sizeof credentials);
    reply_status(c, hm, status);
}

bool wifi_callback(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                   void*) {
    enum class Route { Status, Networks, Connect, Disconnect } route;
    if (vesk_string_equal_str(rest, "status") && http_method_is(hm, "GET")) {
        route = Route::Status;
    } else if (vesk_string_equal_str(rest, "networks") && http_method_is(hm, "GET")) {
        route = Route::Networks;
    } else if (vesk_string_equal_str(rest, "connect") && http_method_is(hm, "POST")) {
        route = Route::Connect;
    } else if (vesk_string_equal_str(rest, "disconnect") && http_method_is(hm, "POST")) {
        route = Route::Disconnect;
    } else {
        return false;
    }
    if (!vesk_record_exists(RECORD_WIFI)) {
        http_reply_error(c, hm, 503, "WiFi service not available");
        return true;
    }
    auto* wifi = static_cast<Wifi*>(vesk_record_open(RECORD_WIFI));
    switch (route) {
        case Route::Status:
            status_get(wifi, c, hm);
            break;
        case Route::Networks:
            networks_get(wifi, c, hm);
            break;
        case Route::Connect:
            connect_post(wifi, c, hm);
            break;
        case Route::Disconnect:
            reply_status(c, hm, wifi_disconnect(wifi));
            break;
    }
    vesk_record_close(RECORD_WIFI);
    return true;
}

const HttpHandler kWifiRow = {
    .uri = "wifi",
    .method = "*",
    .type = HttpHandlerCustom,
    .custom = {nullptr, nullptr, wifi_callback, nullptr},
};

}  // namespace

bool http_api_wifi_read_connect_body(const char* body, size_t len, WifiCredentials* credentials,
                                     WifiIpConfig* ip_config, char* error, size_t error_size) {
    memset(credentials, 0, sizeof *credentials);
    memset(ip_config, 0, sizeof *ip_config);
    cJSON* root = cJSON_ParseWithLength(body, len);
    const bool read = read_body(root, credentials, ip_config, error, error_size);
    wipe_password(root);
    cJSON_Delete(root);
    if (!read) memset(credentials, 0, sizeof *credentials);
    return read;
}

void http_api_wifi_register(void) {
    http_api_root_register(HttpApiRowWifi, &kWifiRow);
}
