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
// The body's reader is http_api_connectivity_requests.h.
#pragma once

// The start hook's part: registers the Wi-Fi row of the "/api" list.
void http_api_wifi_register(void);
