// What the Wi-Fi settings show of the Wi-Fi service's state, as plain functions of it: the state
// the screens follow and the address text.
#pragma once

#include <stdint.h>

#include <vesk/core/vesk_string.h>
#include <wifi.h>

typedef enum : uint8_t {
    WifiModelStateNotConfigured = 0,  // no network saved and none being joined
    WifiModelStateDisconnected = 1,   // a network saved or being joined, the link not up
    WifiModelStateConnected = 2,
} WifiModelState;

// Connected when the service is; while a network is being joined, left or joined again, or
// whenever one is saved, Disconnected; otherwise NotConfigured. (A saved network whose link
// dropped is still the device's network: it keeps its state card and its "Forget network".)
WifiModelState wifi_model_state_of(WifiState state, bool saved_network);

// An IPv4 configuration's address as "%d.%d.%d.%d", first byte first; "IP v6" for any other.
void wifi_model_format_ip(const WifiIpConfig* ip_config, VeskString* out);
