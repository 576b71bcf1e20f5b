// The Wi-Fi service's tables and the Wi-Fi control channel's records on the device's compiler,
// whose enumerations are packed smaller than the host's: admission, state changes, and the byte
// layout of requests and responses.
#include <string.h>

#include <intercom_records/wifi_records.h>

#include "logic_test.h"
#include "wifi_rules.h"

LOGIC_CASE(Wifi, AdmissionAndStateChanges) {
    // Each pair is the current state and the request type it is checked against, then the status
    // the check gives.
    LOGIC_EXPECT_EQ(wifi_state_check_request_type(WifiStateUnknown, WifiRequestTypeInit),
                    WifiStatusOk);
    LOGIC_EXPECT_EQ(wifi_state_check_request_type(WifiStateConnected, WifiRequestTypeScan),
                    WifiStatusScanNotPossible);
    LOGIC_EXPECT_EQ(wifi_state_check_request_type(WifiStateConnecting, WifiRequestTypeConnect),
                    WifiStatusAlreadyConnected);
    LOGIC_EXPECT_EQ(wifi_state_check_request_type(WifiStateReconnecting, WifiRequestTypeDisconnect),
                    WifiStatusOk);
    LOGIC_EXPECT_EQ(wifi_state_check_request_type(WifiStateConnecting, WifiRequestTypeBackendInfo),
                    WifiStatusError);
    // A change of state names what the service takes from it. Connected to disconnected is not a
    // change the table allows.
    LOGIC_EXPECT_EQ(wifi_state_transition_kind(WifiStateDisconnected, WifiStateConnecting),
                    WifiTransitionTakeNetwork);
    LOGIC_EXPECT_EQ(wifi_state_transition_kind(WifiStateReconnecting, WifiStateConnected),
                    WifiTransitionTakeIpConfig);
    LOGIC_EXPECT_EQ(wifi_state_transition_kind(WifiStateConnected, WifiStateDisconnected),
                    WifiTransitionInvalid);
    WifiInfo info;
    wifi_info_reset(&info);
    // A reset leaves no signal, shown as an RSSI of -99.
    LOGIC_EXPECT_EQ(info.rssi, -99);
}

LOGIC_CASE(Wifi, RecordLayouts) {
    // On this compiler the enumeration is a single byte, which fixes the record offsets below.
    LOGIC_EXPECT_EQ(sizeof(WifiSecurityMode), 1u);
    static uint8_t bytes[kWifiResponseSize];
    WifiRequest request{};
    request.type = WifiRequestTypeConnect;
    strcpy(request.connect_request.ssid, "LabNet");
    request.connect_request.security_mode = WifiSecurityModeWpa3;
    uint8_t out[kWifiRequestSize];
    wifi_request_write(request, out);
    // Byte 0 holds the request type (2 for connect), the SSID starts at byte 1, and the security
    // mode is at byte 99.
    LOGIC_EXPECT_EQ(out[0], 2);
    LOGIC_EXPECT_EQ(out[1], 'L');
    LOGIC_EXPECT_EQ(out[99], 5);

    static WifiResponse response;
    response = WifiResponse{};
    response.type = WifiRequestTypeBackendInfo;
    response.backend_info.state = WifiBackendStateReconnecting;
    response.backend_info.rssi = -61;
    response.backend_info.channel = 0x0102;
    wifi_response_write(response, bytes);
    LOGIC_EXPECT_EQ(bytes[4], 2);
    // 0xC3 is -61 as a two's-complement byte.
    LOGIC_EXPECT_EQ(bytes[12], 0xC3);
    LOGIC_EXPECT_EQ(bytes[15], 0xFF);
    // 0x02 is the low byte of channel 0x0102, so the channel is stored little-endian.
    LOGIC_EXPECT_EQ(bytes[16], 0x02);
    static WifiResponse back;
    // Reading the written bytes back gives the same RSSI.
    LOGIC_EXPECT_EQ(wifi_response_read(bytes, &back), WifiResponseReadOk);
    LOGIC_EXPECT_EQ(back.backend_info.rssi, -61);
    bytes[0] = WifiRequestTypeScan;
    // A scan count of 29 is refused.
    bytes[kWifiScanCountOffset] = 29;
    LOGIC_EXPECT_EQ(wifi_response_read(bytes, &back), WifiResponseReadCountInvalid);
    // A view of 1015 bytes is refused as the wrong size.
    LOGIC_EXPECT_EQ(wifi_response_read({bytes, 1015}, &back), WifiResponseReadSizeInvalid);
}
