// The connectivity routes' readers of requests: what a good connect body becomes (the static
// address's bytes in order, the type forced to IPv4 for static, DHCP without a type), the
// switch body's forms, and the profile query's prefix rule.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "http_api_connectivity_requests.h"

namespace {

// The three connect bodies reuse the same credentials and ip outputs, so each later case also
// shows what a call does to values an earlier call left there.
TEST(ConnectivityRequests, ConnectBodiesBecomeTheServicesRequest) {
    WifiCredentials credentials;
    WifiIpConfig ip;
    char error[kHttpApiWifiErrorSize];
    // The static body asks for ipv6 and puts a space inside the password; the checks below expect
    // the type forced to IPv4 and the space kept.
    const std::string fixed =
        R"({"ssid":"LabNet","password":"pass word","security":"WPA/WPA2","ip_config":)"
        R"({"ip_method":"static","ip_type":"ipv6","address":"192.168.77.20",)"
        R"("mask":"255.255.255.0","gateway":"192.168.77.2"}})";
    // When the reader refuses a body it writes its message into error, and the streamed text then
    // shows that message.
    ASSERT_TRUE(http_api_wifi_read_connect_body(fixed.data(), fixed.size(), &credentials, &ip,
                                                error, sizeof error))
        << error;
    EXPECT_STREQ(credentials.ssid, "LabNet");
    EXPECT_STREQ(credentials.passphrase, "pass word");
    // The text "WPA/WPA2" maps to the mixed security mode.
    EXPECT_EQ(credentials.security_mode, WifiSecurityModeWpaWpa2Mixed);
    EXPECT_EQ(ip.mgmt, WifiIpManagementStatic);
    EXPECT_EQ(ip.type, WifiIpTypeV4) << "static is IPv4 whatever the type says";
    // The expected bytes are the dotted octets in the order they are written: 192 at byte 0, 20 at
    // byte 3.
    const uint8_t address[4] = {192, 168, 77, 20}, mask[4] = {255, 255, 255, 0},
                  gateway[4] = {192, 168, 77, 2};
    EXPECT_EQ(memcmp(ip.ip4.address.bytes, address, 4), 0);
    EXPECT_EQ(memcmp(ip.ip4.mask.bytes, mask, 4), 0);
    EXPECT_EQ(memcmp(ip.ip4.gateway.bytes, gateway, 4), 0);

    // The longest texts the fields hold are kept whole.
    const std::string longest = R"({"ssid":")" + std::string(33, 's') + R"(","password":")" +
                                std::string(63, 'p') +
                                R"(","security":"Open","ip_config":{"ip_method":"dhcp"}})";
    ASSERT_TRUE(http_api_wifi_read_connect_body(longest.data(), longest.size(), &credentials, &ip,
                                                error, sizeof error))
        << error;
    EXPECT_EQ(strlen(credentials.ssid), 33u);
    EXPECT_EQ(strlen(credentials.passphrase), 63u);
    // A dhcp body with no ip_type still reads back as IPv4, the same type the static case is
    // forced to.
    EXPECT_EQ(ip.mgmt, WifiIpManagementDynamic);
    EXPECT_EQ(ip.type, WifiIpTypeV4);

    // A refused body leaves nothing of itself behind.
    const std::string refused =
        R"({"ssid":"LabNet","password":"secret-1","security":"WPA2","ip_config":)"
        R"({"ip_method":"static","ip_type":"ipv4","address":"10.0.0.1","mask":"x"}})";
    // The mask "x" cannot be read as an address, and the error text below names that value.
    EXPECT_FALSE(http_api_wifi_read_connect_body(refused.data(), refused.size(), &credentials, &ip,
                                                 error, sizeof error));
    EXPECT_STREQ(error, "Unable to parse x as a valid ip");
    // The previous call left 63 'p' characters in the passphrase, so this check shows that a
    // refused body empties the passphrase instead of leaving older or partial text.
    EXPECT_STREQ(credentials.passphrase, "");
}

TEST(ConnectivityRequests, SwitchBodies) {
    // In each row, valid is what the reader returns and the other fields are the expected outputs.
    // A "Toggle" startup is accepted and expected as MatterSwitchStartupModeOff. A body with only
    // the type, a numeric startup, or a top-level array is refused.
    const struct {
        const char* body;
        bool valid, has_state, state, has_startup;
        MatterSwitchStartupMode startup;
    } rows[] = {
        {R"({"type":"switch","state":true})", true, true, true, false, MatterSwitchStartupModeOff},
        {R"({"type":"switch","startup":"last"})", true, false, false, true,
         MatterSwitchStartupModeLast},
        {R"({"type":"switch","state":false,"startup":"Toggle"})", true, true, false, true,
         MatterSwitchStartupModeOff},
        {R"({"type":"switch"})", false, false, false, false, MatterSwitchStartupModeOff},
        {R"({"type":"switch","startup":3})", false, false, false, false,
         MatterSwitchStartupModeOff},
        {R"(["switch"])", false, false, false, false, MatterSwitchStartupModeOff},
    };
    for (const auto& row : rows) {
        HttpApiSwitchRequest r;
        EXPECT_EQ(http_api_matter_read_switch_body(row.body, strlen(row.body), &r), row.valid)
            << row.body;
        // For refused rows only the return value is checked, so nothing is said about r's contents
        // then.
        if (!row.valid) continue;
        EXPECT_EQ(r.has_state, row.has_state) << row.body;
        // state is compared even in rows without one, so the reader must leave it false when the
        // body has no state.
        EXPECT_EQ(r.state, row.state) << row.body;
        EXPECT_EQ(r.has_startup, row.has_startup) << row.body;
        // When the body has no startup, the row expects MatterSwitchStartupModeOff, so that is the
        // reader's default.
        EXPECT_EQ(r.startup, row.startup) << row.body;
    }
}

TEST(ConnectivityRequests, ProfileQueriesByPrefix) {
    // A profile name may be cut to a prefix such as "l", "d" or "prod". Text longer than a name
    // ("local2") is refused, and so is an empty value or a missing profile key. The custom profile
    // is refused without a custom_url.
    const struct {
        const char* query;
        bool valid;
        MqttProfileId id;
        const char* url;
    } rows[] = {
        {"profile=l", true, MqttProfileIdLocal, ""},
        {"profile=d", true, MqttProfileIdDevelopment, ""},
        {"profile=prod", true, MqttProfileIdProduction, ""},
        {"profile=c&custom_url=mqtts%3A%2F%2Fb.test%3A8883", true, MqttProfileIdCustom,
         "mqtts://b.test:8883"},
        {"profile=custom", false, MqttProfileIdProduction, nullptr},
        {"profile=local2", false, MqttProfileIdProduction, nullptr},
        {"profile=", false, MqttProfileIdProduction, nullptr},
        {"other=l", false, MqttProfileIdProduction, nullptr},
    };
    for (const auto& row : rows) {
        MqttProfileId id = MqttProfileIdProduction;
        // The url buffer is zeroed, but it is compared only for the custom row.
        char url[kHttpApiCustomUrlSize] = {};
        EXPECT_EQ(http_api_account_read_profile(mg_str(row.query), &id, url, sizeof url), row.valid)
            << row.query;
        if (!row.valid) continue;
        EXPECT_EQ(id, row.id) << row.query;
        if (row.id == MqttProfileIdCustom) {
            // The URL is percent-decoded: %3A becomes ':' and %2F becomes '/'.
            EXPECT_STREQ(url, row.url) << row.query;
        }
    }
    // A URL longer than its room is refused, not cut.
    const std::string query = "profile=custom&custom_url=mqtt://" + std::string(300, 'h');
    MqttProfileId id;
    char url[kHttpApiCustomUrlSize];
    // id and url are left uninitialised because only the false return is checked.
    EXPECT_FALSE(http_api_account_read_profile(mg_str(query.c_str()), &id, url, sizeof url));
}

}  // namespace
