/*
 * Maps the service's state and address to what the screens show, as pure functions with no access
 * to the service.
 */
#include "wifi_model_logic.h"

#include <vesk/core/check.h>

WifiModelState wifi_model_state_of(WifiState state, bool saved_network) {
    switch (state) {
        case WifiStateConnected:
            return WifiModelStateConnected;
        case WifiStateConnecting:
        case WifiStateDisconnecting:
        case WifiStateReconnecting:
            return WifiModelStateDisconnected;
        default:
            // Any state not listed above depends only on whether a network is saved.
            return saved_network ? WifiModelStateDisconnected : WifiModelStateNotConfigured;
    }
}

void wifi_model_format_ip(const WifiIpConfig* ip_config, VeskString* out) {
    vesk_check(ip_config != nullptr && out != nullptr);
    if (ip_config->type != WifiIpTypeV4) {
        vesk_string_set_str(out, "IP v6");
        return;
    }
    const uint8_t* b = ip_config->ip4.address.bytes;
    vesk_string_printf(out, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}
