// The co-processor model's own reading and writing of the Wi-Fi control channel's records
// (channel 1), written from their published layout apart from the firmware's codec (see
// coproc_wire.h). Little-endian, byte by byte.
//
//   request, 100 bytes (device to co-processor): 0 type (0 Init, 1 Scan, 2 Connect,
//            3 Disconnect, 4 BackendInfo); for Connect 1-34 ssid, 35-98 passphrase (each
//            zero-terminated), 99 security (0 open .. 6 wpa3_transition)
//   response, 1016 bytes (co-processor to device): 0 type, 1 status (0 Ok .. 8
//            ConfigurationFailed), 2-3 zero; Init 4-9 the MAC; Scan 4-1011 28 results of 36 bytes
//            (0-33 ssid, 34 security, 35 rssi as a magnitude), 1012 count; a backend report
//            (type 4) 4 state (0 Disconnected, 1 Connected, 2 Reconnecting), 5-10 bssid, 12-15
//            rssi (signed), 16-17 channel
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace coproc_wire {

constexpr uint8_t kChannelWifiControl = 1;
constexpr uint8_t kChannelWifiData = 2;

constexpr size_t kWifiRequestSize = 100;
constexpr size_t kWifiResponseSize = 1016;
constexpr size_t kWifiScanMax = 28;

constexpr uint8_t kWifiInit = 0;
constexpr uint8_t kWifiScan = 1;
constexpr uint8_t kWifiConnect = 2;
constexpr uint8_t kWifiDisconnect = 3;
constexpr uint8_t kWifiBackendInfo = 4;

constexpr uint8_t kWifiOk = 0;
constexpr uint8_t kWifiAccessPointNotFound = 6;
constexpr uint8_t kWifiAuthenticationFailed = 7;

constexpr uint8_t kWifiBackendDisconnected = 0;
constexpr uint8_t kWifiBackendConnected = 1;
constexpr uint8_t kWifiBackendReconnecting = 2;

struct WifiRequest {
    uint8_t type;
    std::string ssid;        // Connect only
    std::string passphrase;  // Connect only
    uint8_t security;        // Connect only
};
// False for another size, a type of 5 or more, or a Connect whose texts lack their terminator.
bool wifi_request_read(const uint8_t* data, size_t size, WifiRequest* request);

struct WifiNetwork {
    std::string ssid;  // cut to 33 characters
    uint8_t security;
    uint8_t rssi;  // magnitude in dBm
};
// A response of `type` with `status` and nothing else (Connect, Disconnect, a failure).
void wifi_response_write(uint8_t type, uint8_t status, uint8_t out[kWifiResponseSize]);
void wifi_init_response_write(const uint8_t mac[6], uint8_t out[kWifiResponseSize]);
// At most 28 networks are written; the count says how many.
void wifi_scan_response_write(const std::vector<WifiNetwork>& networks,
                              uint8_t out[kWifiResponseSize]);
void wifi_backend_report_write(uint8_t state, const uint8_t bssid[6], int32_t rssi,
                               uint16_t channel, uint8_t out[kWifiResponseSize]);

}  // namespace coproc_wire
