// The "/api/status" routes (GET only): the four sections "device", "firmware", "system" and
// "power" together, in that order ({"device":{...},...}), or one of them alone at
// "/api/status/<section>"; an unknown section is not this route's (the request falls through).
// The optional co-processor keys ("wifi_mac", "ble_mac", "nwp_version") are written only once its
// information list is ready. A power service that does not answer within kHttpApiServiceWaitMs
// gets 503 "Power service did not answer"; a section that cannot be written, 500 "Failed to get
// status".
#pragma once

#include <stddef.h>
#include <stdint.h>

// The start hook's part: registers the status row of the "/api" list.
void http_api_status_register(void);

// The uptime as the system section writes it: "%02lud %02luh %02lum %02lus" of the days, the
// hours within the day, the minutes and seconds; `text` holds kHttpApiUptimeSize bytes.
constexpr size_t kHttpApiUptimeSize = 24;
void http_api_status_format_uptime(uint32_t seconds, char* text);
