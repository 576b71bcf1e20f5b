// The Wi-Fi routes; see http_api_wifi.h.
#include "http_api_wifi.h"

#include <stdlib.h>
#include <string.h>

#include <iterator>

#include <cjson/cJSON.h>
#include <mongoose.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "http_api_connectivity_requests.h"
#include "http_api_root.h"
#include "http_api_route.h"
#include "http_reply.h"

namespace {

constexpr char kTag[] = "HttpWiFi";
// Size of the scan buffer: networks_get allocates this many results and clamps the reported count
// to it.
constexpr uint8_t kNetworksMax = 20;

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
// reply_status indexes this table directly by WifiStatus, so a status added without a row fails to
// compile here.
static_assert(std::size(wifi_response_data) == WifiStatusMax);

// Indexed by WifiState. status_get uses "unknown" for any state outside this table.
const char* const wifi_state[WifiStateMax] = {"unknown",    "disconnected",  "connected",
                                              "connecting", "disconnecting", "reconnecting"};

// Replies {"error":"<text>"} with the text escaped: it may quote the client's own values.
void reply_error_text(struct mg_connection* c, struct mg_http_message* hm, int status,
                      const char* text) {
    // Sized for the error text plus 32 bytes for the {"error":...} wrapper, its quotes and the
    // newline. mg_snprintf cuts at sizeof body.
    char body[kHttpApiWifiErrorSize + 32];
    mg_snprintf(body, sizeof body, "{\"error\":%m}\n", MG_ESC(text));
    http_reply_json(c, hm, status, body);
}

// An out-of-range status is logged and answered as WifiStatusError, which gives 500 "Generic
// error". WifiStatusOk uses http_reply_ok rather than its row's text. For example, status 6
// becomes 400 "Access point not found".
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

void format_ipv4(const WifiIpv4& ip, char* out, size_t size) {
    mg_snprintf(out, size, "%d.%d.%d.%d", ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]);
}

// Writes eight 16-bit groups, each from a big-endian byte pair, in lowercase hex with no leading
// zeros and no "::" shortening. The longest result, 39 characters, fits the 48-byte buffer that
// status_get passes.
void format_ipv6(const WifiIpv6& ip, char* out, size_t size) {
    size_t n = 0;
    for (size_t i = 0; i < 16 && n < size; i += 2) {
        n += mg_snprintf(out + n, size - n, i == 0 ? "%x" : ":%x",
                         (ip.bytes[i] << 8) | ip.bytes[i + 1]);
    }
}

// Only the connected state adds the network, signal and ip_config members. The one 48-byte text
// buffer serves first the BSSID, then the address.
void status_get(Wifi* wifi, struct mg_connection* c, struct mg_http_message* hm) {
    WifiInfo info;
    wifi_get_info(wifi, &info);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "state",
                            info.state < WifiStateMax ? wifi_state[info.state] : "unknown");
    if (info.state == WifiStateConnected) {
        char text[48];
        // Forces a terminator into the last byte, so an SSID that fills the whole field cannot run
        // past it.
        info.ssid[sizeof info.ssid - 1] = '\0';
        cJSON_AddStringToObject(root, "ssid", info.ssid);
        cJSON_AddStringToObject(root, "security",
                                http_api_wifi_security_mode_name(info.security_mode));
        mg_snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", info.bssid[0],
                    info.bssid[1], info.bssid[2], info.bssid[3], info.bssid[4], info.bssid[5]);
        cJSON_AddStringToObject(root, "bssid", text);
        cJSON_AddNumberToObject(root, "channel", info.channel);
        cJSON_AddNumberToObject(root, "rssi", info.rssi);
        cJSON* ip = cJSON_AddObjectToObject(root, "ip_config");
        cJSON_AddStringToObject(ip, "ip_method", http_api_wifi_ip_method_name(info.ip_config.mgmt));
        cJSON_AddStringToObject(ip, "ip_type", http_api_wifi_ip_type_name(info.ip_config.type));
        if (info.ip_config.type == WifiIpTypeV6) {
            format_ipv6(info.ip_config.ip6.global, text, sizeof text);
        } else {
            format_ipv4(info.ip_config.ip4.address, text, sizeof text);
        }
        cJSON_AddStringToObject(ip, "address", text);
    }
    http_reply_document(c, hm, root, true);
}

// A failed scan frees the buffer and answers through reply_status. For example, a scan while
// connected gets 400 "Scan not possible when connected".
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
    // Only kNetworksMax slots were allocated, so a larger count from the service is clamped before
    // the loop reads results.
    if (count > kNetworksMax) count = kNetworksMax;
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "count", count);
    cJSON* list = cJSON_AddArrayToObject(root, "networks");
    for (uint8_t i = 0; i < count; ++i) {
        cJSON* item = cJSON_CreateObject();
        results[i].ssid[sizeof results[i].ssid - 1] = '\0';
        cJSON_AddStringToObject(item, "ssid", results[i].ssid);
        cJSON_AddStringToObject(item, "security",
                                http_api_wifi_security_mode_name(results[i].security_mode));
        cJSON_AddNumberToObject(item, "rssi", results[i].rssi);
        cJSON_AddItemToArray(list, item);
    }
    free(results);
    http_reply_document(c, hm, root, true);
}

// The reader fills the credentials and the IP configuration, or it writes an error text that
// reply_error_text escapes into the 400.
void connect_post(Wifi* wifi, struct mg_connection* c, struct mg_http_message* hm) {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
    char error[kHttpApiWifiErrorSize];
    if (!http_api_wifi_read_connect_body(hm->body.buf, hm->body.len, &credentials, &ip_config,
                                         error, sizeof error)) {
        reply_error_text(c, hm, 400, error);
        return;
    }
    const WifiStatus status = wifi_connect(wifi, &credentials, &ip_config);
    // Wipes the passphrase right after the service call, whatever status it returned, before the
    // reply is built.
    memset(&credentials, 0, sizeof credentials);
    reply_status(c, hm, status);
}

// The values that http_api_route_find returns for the matching rows of kRoutes.
enum Route : int { Status, Networks, Connect, Disconnect };

const HttpApiRoute kRoutes[] = {
    {"status", "GET", Status},
    {"networks", "GET", Networks},
    {"connect", "POST", Connect},
    {"disconnect", "POST", Disconnect},
};

bool wifi_callback(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                   void*) {
    // A path or method not in kRoutes returns false without a reply and without opening the
    // service.
    const int route = http_api_route_find(kRoutes, rest, hm);
    if (route < 0) return false;
    auto* wifi =
        static_cast<Wifi*>(http_api_record_open(c, hm, RECORD_WIFI, "WiFi service not available"));
    // On null, http_api_record_open has already sent the 503.
    if (wifi == nullptr) return true;
    switch (route) {
        case Status:
            status_get(wifi, c, hm);
            break;
        case Networks:
            networks_get(wifi, c, hm);
            break;
        case Connect:
            connect_post(wifi, c, hm);
            break;
        case Disconnect:
            reply_status(c, hm, wifi_disconnect(wifi));
            break;
    }
    // Every route handler finishes synchronously, so the record can be closed once here for all
    // four.
    vesk_record_close(RECORD_WIFI);
    return true;
}

// No alloc hook: wifi_callback keeps no per-row state and ignores its context.
const HttpHandler kWifiRow = {
    .uri = "wifi",
    .method = "*",
    .type = HttpHandlerCustom,
    .custom = {nullptr, nullptr, wifi_callback, nullptr},
};

}  // namespace

void http_api_wifi_register(void) {
    http_api_root_register(HttpApiRowWifi, &kWifiRow);
}
