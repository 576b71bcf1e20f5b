// The connectivity routes of the "/api" list: Wi-Fi, Bluetooth, the cloud account and Matter,
// each a module of its own (http_api_wifi.h, http_api_ble.h, http_api_account.h,
// http_api_matter.h).
#pragma once

// The start hook: registers the rows of every connectivity route module.
void http_api_connectivity_on_system_start(void);
