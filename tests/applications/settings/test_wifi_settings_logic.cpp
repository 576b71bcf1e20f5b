// The Wi-Fi settings' view of the service's state: which screen each service state leads to, with
// and without a saved network, and the address text of IPv4 and IPv6 configurations.
#include <gtest/gtest.h>

#include <wifi_model_logic.h>

#include "firmware_test_support.h"

namespace {

TEST(WifiSettingsLogic, ScreenStateFollowsLinkAndSavedNetwork) {
    const struct {
        WifiState state;
        bool saved;
        WifiModelState expected;
    } cases[] = {
        {WifiStateConnected, true, WifiModelStateConnected},
        {WifiStateConnected, false, WifiModelStateConnected},
        // A saved network whose link is down keeps its state card.
        {WifiStateDisconnected, true, WifiModelStateDisconnected},
        {WifiStateUnknown, true, WifiModelStateDisconnected},
        {WifiStateDisconnected, false, WifiModelStateNotConfigured},
        {WifiStateUnknown, false, WifiModelStateNotConfigured},
        // A network being joined, left or joined again is not missing.
        {WifiStateConnecting, false, WifiModelStateDisconnected},
        {WifiStateReconnecting, true, WifiModelStateDisconnected},
        {WifiStateDisconnecting, true, WifiModelStateDisconnected},
        {WifiStateMax, false, WifiModelStateNotConfigured},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.state) << " saved " << c.saved);
        EXPECT_EQ(wifi_model_state_of(c.state, c.saved), c.expected);
    }
}

TEST(WifiSettingsLogic, AddressText) {
    WifiIpConfig v4{};
    v4.type = WifiIpTypeV4;
    const uint8_t lease[4] = {192, 168, 77, 15};
    memcpy(v4.ip4.address.bytes, lease, 4);
    WifiIpConfig v6{};
    v6.type = WifiIpTypeV6;
    WifiIpConfig none{};
    const struct {
        const WifiIpConfig* config;
        const char* text;
    } cases[] = {{&v4, "192.168.77.15"}, {&v6, "IP v6"}, {&none, "0.0.0.0"}};
    for (const auto& c : cases) {
        VeskString* text = vesk_string_alloc();
        wifi_model_format_ip(c.config, text);
        EXPECT_STREQ(vesk_string_get_cstr(text), c.text);
        vesk_string_free(text);
    }
}

}  // namespace
