// The Wi-Fi service's rules and records: which request each state admits (and the status of a
// refusal), which state changes are allowed, the settings' enumeration and address texts, and
// the control channel's records between the firmware's codec and the co-processor model's.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include <coproc_wire_wifi.h>
#include <intercom_records/wifi_records.h>

#include "firmware_test_support.h"
#include "wifi_rules.h"
#include "wifi_settings.h"

namespace {

constexpr WifiStatus A = WifiStatusOk;
constexpr WifiStatus E = WifiStatusError;
constexpr WifiStatus SNP = WifiStatusScanNotPossible;
constexpr WifiStatus AC = WifiStatusAlreadyConnected;
constexpr WifiStatus AD = WifiStatusAlreadyDisconnected;

constexpr WifiState kStates[] = {WifiStateUnknown,   WifiStateDisconnected,  WifiStateConnecting,
                                 WifiStateConnected, WifiStateDisconnecting, WifiStateReconnecting};

TEST(WifiRules, AdmissionOfEveryRequestInEveryState) {
    // Columns: Unknown, Disconnected, Connecting, Connected, Disconnecting, Reconnecting.
    const WifiStatus expected[WifiRequestTypeMax][6] = {
        /* Init */ {A, E, E, E, E, E},
        /* Scan */ {SNP, A, SNP, SNP, SNP, SNP},
        /* Connect */ {AC, A, AC, AC, AC, AC},
        /* Disconnect */ {AD, AD, A, A, AD, A},
        /* BackendInfo */ {E, E, E, A, E, A},
    };
    // The row index is the request type's own value, so the table's rows must stay in enum order
    // from 0 up to WifiRequestTypeMax. For example, Scan in Connected expects ScanNotPossible, and
    // Disconnect in Disconnected expects AlreadyDisconnected.
    for (uint8_t type = 0; type < WifiRequestTypeMax; ++type) {
        for (size_t s = 0; s < std::size(kStates); ++s) {
            EXPECT_EQ(wifi_state_check_request_type(kStates[s], static_cast<WifiRequestType>(type)),
                      expected[type][s])
                << "request " << int{type} << " in " << wifi_state_name(kStates[s]);
        }
    }
}

// The test checks all 36 ordered pairs of the six states, and each state to and from WifiStateMax.
// It then checks the values wifi_info_reset leaves behind.
TEST(WifiRules, OnlyTheTablesStateChangesWithTheirEffects) {
    constexpr WifiTransition X = WifiTransitionInvalid;
    constexpr WifiTransition R = WifiTransitionReset;
    constexpr WifiTransition N = WifiTransitionTakeNetwork;
    constexpr WifiTransition I = WifiTransitionTakeIpConfig;
    constexpr WifiTransition S = WifiTransitionStateOnly;
    // From the row's state to the column's, both in the order of kStates.
    const WifiTransition expected[6][6] = {
        /* Unknown */ {X, R, X, X, X, X},
        /* Disconnected */ {X, X, N, X, X, X},
        /* Connecting */ {X, R, X, I, S, X},
        /* Connected */ {X, X, X, X, S, S},
        /* Disconnecting */ {X, R, X, X, X, X},
        /* Reconnecting */ {X, R, X, I, S, X},
    };
    // A state to itself is also tested, and the table expects Invalid all along its diagonal.
    for (size_t from = 0; from < 6; ++from) {
        for (size_t to = 0; to < 6; ++to) {
            EXPECT_EQ(wifi_state_transition_kind(kStates[from], kStates[to]), expected[from][to])
                << wifi_state_name(kStates[from]) << " -> " << wifi_state_name(kStates[to]);
        }
        // WifiStateMax in either position is expected to give Invalid.
        EXPECT_EQ(wifi_state_transition_kind(kStates[from], WifiStateMax), X);
        EXPECT_EQ(wifi_state_transition_kind(WifiStateMax, kStates[from]), X);
    }
    // The struct is filled with 0x5a first, so each checked field shows that wifi_info_reset wrote
    // it. Zeroed memory could not show that: for example, rssi must become -99, not 0.
    WifiInfo info;
    memset(&info, 0x5a, sizeof info);
    wifi_info_reset(&info);
    EXPECT_EQ(info.rssi, -99);
    EXPECT_EQ(info.state, WifiStateUnknown);
    EXPECT_EQ(info.ssid[0], 0);
    // The name lookup has a fallback text for a value outside the states.
    EXPECT_STREQ(wifi_state_name(WifiStateMax), "Invalid");
}

// ---- Settings texts ------------------------------------------------------------------------

// The custom descriptor of the member `name`, found anywhere in the tree.
const SettingProviderSetting* member(const SettingProviderSetting* s, const char* name) {
    // The search is depth first, and a node's own name is checked before its children. Only
    // structure nodes are descended into. The first match in declaration order is returned, so a
    // name used twice finds the earlier member.
    if (s->name != nullptr && strcmp(s->name, name) == 0) return s;
    if (s->type != SettingProviderSettingTypeStructure) return nullptr;
    const auto* st = static_cast<const SettingProviderSettingStructureInterface*>(s->interface);
    for (size_t i = 0; i < st->inner_settings_count; ++i)
        if (const auto* found = member(&st->inner_settings[i], name)) return found;
    return nullptr;
}

// The cast relies on the caller passing a member whose interface is the custom kind.
const SettingProviderSettingCustomInterface* custom(const SettingProviderSetting* s) {
    return static_cast<const SettingProviderSettingCustomInterface*>(s->interface);
}

// The member's text for `value`, or "<refused>".
std::string serialize_field(const char* name, const void* value) {
    // The lookup's result is used directly, so `name` must be a member somewhere under
    // wifi_v1_settings_root. When the serializer returns false, the text is "<refused>". The C
    // string is copied into the std::string before the buffer is freed.
    const SettingProviderSetting* s = member(&wifi_v1_settings_root, name);
    VeskString* out = vesk_string_alloc();
    std::string text =
        custom(s)->serialize_callback(s, out, value) ? vesk_string_get_cstr(out) : "<refused>";
    vesk_string_free(out);
    return text;
}

// `text` read by the member's reader into `value`.
bool deserialize_field(const char* name, const char* text, void* value) {
    // `value` must point at storage of the member's type. The cases below pass a uint8_t for
    // enumerations and a WifiIpv4 for addresses.
    const SettingProviderSetting* s = member(&wifi_v1_settings_root, name);
    VeskString* in = vesk_string_alloc_set_str(text);
    const bool ok = custom(s)->deserialize_callback(s, value, in);
    vesk_string_free(in);
    return ok;
}

// In a firmware thread: the texts live in the system heap.
void check_setting_texts() {
    // When `accepted` is false, `value` is never compared, so refused cases carry 0 there.
    struct EnumCase {
        const char* member;
        const char* text;
        bool accepted;
        uint8_t value;
    };
    // The readers ignore case: "WPA2", "Wpa3_Transition" and "V6" are accepted. "DHCP" reads as
    // dynamic management. An empty or unknown word is refused.
    const EnumCase reads[] = {
        {"security", "wpa2", true, WifiSecurityModeWpa2},
        {"security", "WPA2", true, WifiSecurityModeWpa2},
        {"security", "Wpa3_Transition", true, WifiSecurityModeWpa3Transition},
        {"security", "wpa4", false, 0},
        {"security", "", false, 0},
        {"management", "DHCP", true, WifiIpManagementDynamic},
        {"management", "static", true, WifiIpManagementStatic},
        {"type", "V6", true, WifiIpTypeV6},
        {"type", "v5", false, 0},
    };
    for (const EnumCase& c : reads) {
        uint8_t value = 0;
        EXPECT_EQ(deserialize_field(c.member, c.text, &value), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    // Writing yields the lower-case form with underscores. Unsupported has no text, so its
    // serializer refuses it.
    uint8_t mode = WifiSecurityModeWpaWpa2Mixed;
    EXPECT_EQ(serialize_field("security", &mode), "wpa_wpa2_mixed");
    mode = WifiSecurityModeUnsupported;
    EXPECT_EQ(serialize_field("security", &mode), "<refused>");

    struct AddressCase {
        const char* text;
        bool accepted;
        uint8_t bytes[4];
    };
    // Each of the four octets must lie in 0..255. A 256 in the first, second or last place is
    // refused. So are three parts, trailing characters, a leading minus sign and plain words.
    const AddressCase addresses[] = {
        {"192.168.77.15", true, {192, 168, 77, 15}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"256.1.1.1", false, {}},
        {"1.256.1.1", false, {}},
        {"1.1.1.256", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4x", false, {}},
        {"-1.2.3.4", false, {}},
        {"not an address", false, {}},
    };
    for (const AddressCase& c : addresses) {
        WifiIpv4 ip{};
        EXPECT_EQ(deserialize_field("address", c.text, &ip), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(memcmp(ip.bytes, c.bytes, 4), 0) << c.text;
        }
    }
    const uint8_t gateway[4] = {10, 0, 4, 254};
    WifiIpv4 ip;
    memcpy(ip.bytes, gateway, 4);
    EXPECT_EQ(serialize_field("gateway", &ip), "10.0.4.254");
    // The "global" member's serializer succeeds with the literal text "not implemented" rather
    // than refusing.
    EXPECT_EQ(serialize_field("global", &ip), "not implemented");
}

TEST(WifiSettings, EnumerationAndAddressTexts) {
    vesk_test::run_firmware([] { check_setting_texts(); });
}

// ---- Records between the two codecs ----------------------------------------------------------

TEST(WifiRecords, RequestsReachTheModelAsWritten) {
    // A Connect is written by the firmware codec and read by the model's codec. Byte 0 holds the
    // type, which is 2 for Connect. The passphrase starts at byte 35, and the 18-byte comparison
    // covers its 17 characters plus the terminator.
    WifiRequest request{};
    request.type = WifiRequestTypeConnect;
    strcpy(request.connect_request.ssid, "LabNet");
    strcpy(request.connect_request.passphrase, "secret passphrase");
    request.connect_request.security_mode = WifiSecurityModeWpa2;
    uint8_t bytes[kWifiRequestSize];
    wifi_request_write(request, bytes);
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[99], 2);  // the security mode's place
    EXPECT_EQ(memcmp(&bytes[35], "secret passphrase", 18), 0);
    coproc_wire::WifiRequest seen;
    ASSERT_TRUE(coproc_wire::wifi_request_read(bytes, sizeof bytes, &seen));
    EXPECT_EQ(seen.ssid, "LabNet");
    EXPECT_EQ(seen.passphrase, "secret passphrase");
    EXPECT_EQ(seen.security, 2);
    // The same struct is reused with its SSID and passphrase still set. Every byte after the type
    // must still be zero, so the writer emits only the fields a Scan carries.
    request.type = WifiRequestTypeScan;
    wifi_request_write(request, bytes);
    for (size_t i = 1; i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

// The model writes 30, 28 and 5 networks. The firmware reader refuses counts above 28, so the 30
// case reading Ok with count 28 shows that the model's writer keeps net0..net27 and drops two.
TEST(WifiRecords, ScansOf28And5FromTheModel) {
    for (size_t found : {size_t{30}, size_t{28}, size_t{5}}) {
        std::vector<coproc_wire::WifiNetwork> networks;
        for (size_t i = 0; i < found; ++i)
            networks.push_back({"net" + std::to_string(i), static_cast<uint8_t>(i % 7),
                                static_cast<uint8_t>(40 + i)});
        uint8_t bytes[kWifiResponseSize];
        coproc_wire::wifi_scan_response_write(networks, bytes);
        WifiResponse response;
        ASSERT_EQ(wifi_response_read(bytes, &response), WifiResponseReadOk);
        // Network i is written with rssi 40 + i, so index 27 expects rssi 67.
        const size_t expected = found < 28 ? found : 28;
        ASSERT_EQ(response.scan_results.count, expected);
        for (size_t i = 0; i < expected; ++i) {
            EXPECT_EQ(std::string(response.scan_results.data[i].ssid), "net" + std::to_string(i));
            EXPECT_EQ(response.scan_results.data[i].rssi, 40 + i);
        }
    }
}

// The MAC must reach hw_address unchanged. In the backend report, the model's reconnecting
// constant must map to WifiBackendStateReconnecting. The rssi of -61 must come back negative, and
// channel 11 and the BSSID must be kept.
TEST(WifiRecords, InitAndBackendReportsFromTheModel) {
    uint8_t bytes[kWifiResponseSize];
    const uint8_t mac[6] = {0x80, 0xc9, 0x55, 0x0a, 0x31, 0x04};
    coproc_wire::wifi_init_response_write(mac, bytes);
    WifiResponse response;
    ASSERT_EQ(wifi_response_read(bytes, &response), WifiResponseReadOk);
    EXPECT_EQ(response.type, WifiRequestTypeInit);
    EXPECT_EQ(memcmp(response.hw_address, mac, 6), 0);
    const uint8_t bssid[6] = {2, 0x77, 0, 0, 0, 1};
    coproc_wire::wifi_backend_report_write(coproc_wire::kWifiBackendReconnecting, bssid, -61, 11,
                                           bytes);
    ASSERT_EQ(wifi_response_read(bytes, &response), WifiResponseReadOk);
    EXPECT_EQ(response.type, WifiRequestTypeBackendInfo);
    EXPECT_EQ(response.backend_info.state, WifiBackendStateReconnecting);
    EXPECT_EQ(response.backend_info.rssi, -61);
    EXPECT_EQ(response.backend_info.channel, 11);
    EXPECT_EQ(memcmp(response.backend_info.bssid, bssid, 6), 0);
}

// Each case starts from a valid scan of one network. The buffer is one byte larger than a record,
// at most one byte is changed, and only c.size bytes are offered to the reader. "the record" is
// the control case and expects Ok.
TEST(WifiRecords, MalformedResponsesAreRefused) {
    uint8_t good[kWifiResponseSize];
    coproc_wire::wifi_scan_response_write({{"a", 0, 50}}, good);
    struct Case {
        const char* name;
        size_t size;
        size_t at;  // byte changed, or kWifiResponseSize for none
        uint8_t value;
        WifiResponseReadResult result;
    };
    const Case cases[] = {
        {"the record", kWifiResponseSize, kWifiResponseSize, 0, WifiResponseReadOk},
        {"one byte short", kWifiResponseSize - 1, kWifiResponseSize, 0,
         WifiResponseReadSizeInvalid},
        {"empty", 0, kWifiResponseSize, 0, WifiResponseReadSizeInvalid},
        {"type 5", kWifiResponseSize, 0, 5, WifiResponseReadTypeInvalid},
        {"status 9", kWifiResponseSize, 1, 9, WifiResponseReadStatusInvalid},
        {"count 29", kWifiResponseSize, kWifiScanCountOffset, 29, WifiResponseReadCountInvalid},
        {"count 255", kWifiResponseSize, kWifiScanCountOffset, 255, WifiResponseReadCountInvalid},
        {"unterminated SSID", kWifiResponseSize, 4 + 33, 'x', WifiResponseReadSsidInvalid},
    };
    // Offset 4 + 33 marks the SSID case. Besides the single byte, the memset fills kWifiSsidSize
    // bytes from offset 4 with 'x', so that SSID has no terminator left.
    for (const Case& c : cases) {
        uint8_t bytes[kWifiResponseSize + 1];
        memcpy(bytes, good, sizeof good);
        if (c.at < kWifiResponseSize) bytes[c.at] = c.value;
        if (c.at == 4 + 33) memset(&bytes[4], 'x', kWifiSsidSize);
        WifiResponse response;
        EXPECT_EQ(wifi_response_read({bytes, c.size}, &response), c.result) << c.name;
    }
    // A failed scan's list is not looked at; a report's state must be one of the three.
    uint8_t bytes[kWifiResponseSize];
    // With status Error, a count of 200, which would be refused on a successful scan, still reads
    // Ok.
    memcpy(bytes, good, sizeof good);
    bytes[1] = WifiStatusError;
    bytes[kWifiScanCountOffset] = 200;
    WifiResponse response;
    EXPECT_EQ(wifi_response_read(bytes, &response), WifiResponseReadOk);
    const uint8_t bssid[6] = {};
    // The report is written with the raw state value 3, and the reader refuses it.
    coproc_wire::wifi_backend_report_write(3, bssid, 0, 0, bytes);
    EXPECT_EQ(wifi_response_read(bytes, &response), WifiResponseReadStateInvalid);
}

}  // namespace
