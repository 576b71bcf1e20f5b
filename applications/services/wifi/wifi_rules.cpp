/*
 * The Wi-Fi rules are answered by plain table lookup. kAdmission is indexed by request type, then
 * by state, and gives Ok or the refusal's status. kTransitions is indexed by the state left, then
 * the state entered, and gives what the change does to WifiInfo. An out-of-range admission
 * argument halts at the check, while an out-of-range transition only yields Invalid. WifiInfo's
 * reset value and the state names also live here.
 */
#include "wifi_rules.h"

#include <string.h>

#include <vesk/core/check.h>

namespace {

constexpr WifiStatus A = WifiStatusOk;  // admitted

// By request type, then by state in the enumeration's order: Unknown, Disconnected, Connected,
// Connecting, Disconnecting, Reconnecting.
constexpr WifiStatus kAdmission[WifiRequestTypeMax][WifiStateMax] = {
    // Init
    {A, WifiStatusError, WifiStatusError, WifiStatusError, WifiStatusError, WifiStatusError},
    // Scan
    {WifiStatusScanNotPossible, A, WifiStatusScanNotPossible, WifiStatusScanNotPossible,
     WifiStatusScanNotPossible, WifiStatusScanNotPossible},
    // Connect
    {WifiStatusAlreadyConnected, A, WifiStatusAlreadyConnected, WifiStatusAlreadyConnected,
     WifiStatusAlreadyConnected, WifiStatusAlreadyConnected},
    // Disconnect
    {WifiStatusAlreadyDisconnected, WifiStatusAlreadyDisconnected, A, A,
     WifiStatusAlreadyDisconnected, A},
    // BackendInfo
    {WifiStatusError, WifiStatusError, A, WifiStatusError, WifiStatusError, A},
};

constexpr WifiTransition X = WifiTransitionInvalid;
constexpr WifiTransition R = WifiTransitionReset;
constexpr WifiTransition N = WifiTransitionTakeNetwork;
constexpr WifiTransition I = WifiTransitionTakeIpConfig;
constexpr WifiTransition S = WifiTransitionStateOnly;

// By the state left, then by the state entered (both in the enumeration's order).
constexpr WifiTransition kTransitions[WifiStateMax][WifiStateMax] = {
    /* Unknown */ {X, R, X, X, X, X},
    /* Disconnected */ {X, X, X, N, X, X},
    /* Connected */ {X, X, X, X, S, S},
    /* Connecting */ {X, R, I, X, S, X},
    /* Disconnecting */ {X, R, X, X, X, X},
    /* Reconnecting */ {X, R, I, X, S, X},
};

}  // namespace

WifiStatus wifi_state_check_request_type(WifiState state, WifiRequestType type) {
    vesk_check(type < WifiRequestTypeMax && state < WifiStateMax);
    return kAdmission[type][state];
}

WifiTransition wifi_state_transition_kind(WifiState from, WifiState to) {
    if (from >= WifiStateMax || to >= WifiStateMax) return WifiTransitionInvalid;
    return kTransitions[from][to];
}

void wifi_info_reset(WifiInfo* info) {
    memset(info, 0, sizeof *info);
    // The memset zeroes everything first; only rssi is then set to its non-zero value.
    info->rssi = -99;
}

const char* wifi_state_name(WifiState state) {
    static constexpr const char* kNames[WifiStateMax] = {
        "Unknown", "Disconnected", "Connected", "Connecting", "Disconnecting", "Reconnecting"};
    return state < WifiStateMax ? kNames[state] : "Invalid";
}
