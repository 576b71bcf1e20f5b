// What the connectivity routes read from outside input, apart from their services: the Wi-Fi
// connect body, the Matter switch body and the account profile's query. Pure readers (cJSON and
// the network layer's text helpers), also run by the HTTP fuzz target.
#pragma once

#include <mongoose.h>
#include <stddef.h>

#include <intercom_records/matter_records.h>
#include <intercom_records/wifi_records.h>
#include <mqtt.h>
#include <wifi.h>

// The Wi-Fi names of the documents ("unknown" for a value outside the table).
const char* http_api_wifi_security_mode_name(WifiSecurityMode mode);
const char* http_api_wifi_ip_method_name(WifiIpManagement method);
const char* http_api_wifi_ip_type_name(WifiIpType type);

// Room for a reader's error text.
constexpr size_t kHttpApiWifiErrorSize = 128;

// The connect body {"ssid", "password", "security", "ip_config": {"ip_method", "ip_type",
// "address", "mask", "gateway"}} read into what the service takes; on false `error` holds the
// reply's text (values it quotes cut to 45 characters) and the outputs are zero. The passphrase
// is wiped from the parsed document before it is freed.
bool http_api_wifi_read_connect_body(const char* body, size_t len, WifiCredentials* credentials,
                                     WifiIpConfig* ip_config, char* error, size_t error_size);

// The switch endpoint's POST body: "type" "switch", and a boolean "state", a text "startup" or
// both (an unknown start-up mode reads as off). False for anything else.
typedef struct {
    bool has_state;
    bool state;
    bool has_startup;
    MatterSwitchStartupMode startup;
} HttpApiSwitchRequest;
bool http_api_matter_read_switch_body(const char* body, size_t len, HttpApiSwitchRequest* out);

// The profile query: "profile" (at most 63 characters) selects the first of "prod", "dev",
// "local", "custom" that it begins; custom needs a non-empty "custom_url", copied into `url`
// (at most url_size - 1 characters; a longer one is refused). False for no match.
constexpr size_t kHttpApiCustomUrlSize = 256;
bool http_api_account_read_profile(struct mg_str query, MqttProfileId* id, char* url,
                                   size_t url_size);
