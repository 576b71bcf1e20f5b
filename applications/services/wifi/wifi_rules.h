// The Wi-Fi service's rules as tables, pure logic: which request each state admits (and the
// status of a refusal), and which state changes are allowed with their effect on WifiInfo.
#pragma once

#include "wifi.h"

// Ok when `state` admits a request of `type`, otherwise the refusal's status. A type of 5 or
// more, or a state of 6 or more, is a broken invariant.
WifiStatus wifi_state_check_request_type(WifiState state, WifiRequestType type);

// What a state change does to WifiInfo besides its state.
typedef enum : uint8_t {
    WifiTransitionInvalid = 0,
    WifiTransitionReset = 1,         // WifiInfo back to its reset value
    WifiTransitionTakeNetwork = 2,   // the SSID and security mode of the credentials
    WifiTransitionTakeIpConfig = 3,  // the addresses read back
    WifiTransitionStateOnly = 4,
} WifiTransition;

// The change from `from` to `to`; Invalid for a change the table does not allow (also for
// states of 6 or more).
WifiTransition wifi_state_transition_kind(WifiState from, WifiState to);

// WifiInfo's reset value: all zero but rssi -99.
void wifi_info_reset(WifiInfo* info);
