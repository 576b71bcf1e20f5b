// The connectivity routes' start hook; see http_api_connectivity.h.
#include "http_api_connectivity.h"

#include "http_api_account.h"
#include "http_api_ble.h"
#include "http_api_matter.h"
#include "http_api_wifi.h"

void http_api_connectivity_on_system_start(void) {
    http_api_wifi_register();
    http_api_ble_register();
    http_api_account_register();
    http_api_matter_register();
}
