// The "/api/wifi" routes over the Wi-Fi service (log tag "HttpWiFi"): GET "status" (the link's
// state, and when connected the network, its signal and the address), GET "networks" (a scan of
// at most 20), POST "connect" with a JSON body {"ssid", "password", "security", "ip_config":
// {"ip_method", "ip_type", "address", "mask", "gateway"}}, POST "disconnect". The documents are
// formatted JSON; the service's result becomes the reply through one table of codes and texts.
// Without the record "wifi" every route answers 503 "WiFi service not available".
//
// The connect body's passphrase is a secret: it is never logged, and it is wiped once handed
// over. Bodies that do not parse, with members of the wrong type, an SSID or passphrase longer
// than the network allows, or a static address that does not parse get 400 and change nothing.
#pragma once

#include <stddef.h>

#include <intercom_records/wifi_records.h>
#include <wifi.h>

// The connect body read into what the service takes; on false `error` holds the reply's text.
bool http_api_wifi_read_connect_body(const char* body, size_t len, WifiCredentials* credentials,
                                     WifiIpConfig* ip_config, char* error, size_t error_size);

// The start hook's part: registers the Wi-Fi row of the "/api" list.
void http_api_wifi_register(void);
