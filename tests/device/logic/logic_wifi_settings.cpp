// The Wi-Fi settings' screen state and address text on the device's instruction set.
#include <string.h>

#include <vesk/core/vesk_string.h>
#include <wifi_model_logic.h>

#include "logic_test.h"

LOGIC_CASE(WifiSettings, ScreenStateAndAddress) {
    // A connected state gives Connected whichever flag is passed; a disconnected state splits on
    // the flag, true giving Disconnected and false NotConfigured; reconnecting with false still
    // gives Disconnected.
    LOGIC_EXPECT_EQ(wifi_model_state_of(WifiStateConnected, false), WifiModelStateConnected);
    LOGIC_EXPECT_EQ(wifi_model_state_of(WifiStateDisconnected, true), WifiModelStateDisconnected);
    LOGIC_EXPECT_EQ(wifi_model_state_of(WifiStateDisconnected, false), WifiModelStateNotConfigured);
    LOGIC_EXPECT_EQ(wifi_model_state_of(WifiStateReconnecting, false), WifiModelStateDisconnected);

    // Zero-initialised, so the type stays the zero enumerator, which the expectation below shows
    // formats the four address bytes as dotted decimal.
    WifiIpConfig config{};
    const uint8_t lease[4] = {192, 168, 77, 15};
    memcpy(config.ip4.address.bytes, lease, sizeof lease);
    VeskString* text = vesk_string_alloc();
    wifi_model_format_ip(&config, text);
    LOGIC_EXPECT_STREQ(vesk_string_get_cstr(text), "192.168.77.15");
    config.type = WifiIpTypeV6;
    // The same string is reused: with the v6 type the whole text becomes a fixed label, not the
    // address, and replaces the earlier contents.
    wifi_model_format_ip(&config, text);
    LOGIC_EXPECT_STREQ(vesk_string_get_cstr(text), "IP v6");
    vesk_string_free(text);
}
