// The Wi-Fi channels' records (intercom_records.h has the frame and the other channels).
//
// Channel 1 (Wi-Fi control) carries one WifiRequest per write from the device, and one
// WifiResponse per write from the co-processor: one response of the request's type for every
// request, and backend reports (type BackendInfo) at any time. Channel 2 (Wi-Fi data) carries
// one Ethernet frame per write (destination, source, EtherType, data; no preamble, no check
// sequence), at most 1019 bytes: an IP MTU of 1005 and the 14-byte header.
//
// The enumerations are one byte each on the wire and in memory; the records are written and read
// field by field, little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>

typedef enum : uint8_t {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusTimeout = 2,
    WifiStatusAlreadyConnected = 3,
    WifiStatusAlreadyDisconnected = 4,
    WifiStatusScanNotPossible = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusAuthenticationFailed = 7,
    WifiStatusConfigurationFailed = 8,
    WifiStatusMax = 9,  // never a result: a caller's status not written yet
} WifiStatus;

typedef enum : uint8_t {
    WifiRequestTypeInit = 0,
    WifiRequestTypeScan = 1,
    WifiRequestTypeConnect = 2,
    WifiRequestTypeDisconnect = 3,
    WifiRequestTypeBackendInfo = 4,
    WifiRequestTypeMax = 5,
} WifiRequestType;

// The co-processor's own link state, in its reports.
typedef enum : uint8_t {
    WifiBackendStateDisconnected = 0,
    WifiBackendStateConnected = 1,
    WifiBackendStateReconnecting = 2,
    WifiBackendStateMax = 3,
} WifiBackendState;

typedef enum : uint8_t {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
    WifiSecurityModeMax = 8,
} WifiSecurityMode;

constexpr size_t kWifiSsidSize = 34;        // 33 characters and the terminator
constexpr size_t kWifiPassphraseSize = 64;  // 63 characters and the terminator
constexpr size_t kWifiMacSize = 6;
constexpr size_t kWifiScanResultsMax = 28;
constexpr size_t kWifiDataFrameMax = 1019;  // channel 2: an IP MTU of 1005 and the header
constexpr size_t kWifiMtu = 1005;

// The network to join: 0-33 ssid, 34-97 passphrase (each zero-terminated; the passphrase is a
// secret, never logged), 98 security mode.
typedef struct {
    char ssid[kWifiSsidSize];
    char passphrase[kWifiPassphraseSize];
    WifiSecurityMode security_mode;
} WifiCredentials;
constexpr size_t kWifiCredentialsSize = 99;

// One network found: 0-33 ssid, 34 security mode, 35 rssi (as the co-processor reports it: the
// signal's magnitude in dBm, 0 to 255).
typedef struct {
    char ssid[kWifiSsidSize];
    WifiSecurityMode security_mode;
    uint8_t rssi;
} WifiScanResult;
constexpr size_t kWifiScanResultSize = 36;

// The co-processor's link: 0 state, 1-6 bssid, 7 padding, 8-11 rssi (dBm, signed), 12-13
// channel, 14-15 padding (offsets inside the record; it starts at byte 4 of a response).
typedef struct {
    WifiBackendState state;
    uint8_t bssid[kWifiMacSize];
    int32_t rssi;
    uint16_t channel;
} WifiBackendInfo;
constexpr size_t kWifiBackendInfoSize = 16;

// Device to co-processor, 100 bytes: 0 type, 1-99 the credentials for Connect (zeros for the
// other types).
typedef struct {
    WifiRequestType type;
    WifiCredentials connect_request;
} WifiRequest;
constexpr size_t kWifiRequestSize = 100;
static_assert(kWifiRequestSize == 1 + kWifiCredentialsSize);
static_assert(kWifiCredentialsSize == kWifiSsidSize + kWifiPassphraseSize + 1);

// Co-processor to device, 1016 bytes: 0 type (the request answered, or BackendInfo for a
// report), 1 status, 2-3 padding, then from 4 by type: Init {4-9 the Wi-Fi MAC}; Scan {4-1011
// 28 results, 1012 count}; BackendInfo {4-19 the backend info}. Connect and Disconnect carry only
// type and status.
typedef struct {
    WifiRequestType type;
    WifiStatus status;
    union {
        uint8_t hw_address[kWifiMacSize];
        struct {
            WifiScanResult data[kWifiScanResultsMax];
            uint8_t count;
        } scan_results;
        WifiBackendInfo backend_info;
    };
} WifiResponse;
constexpr size_t kWifiResponseSize = 1016;
constexpr size_t kWifiResponseBodyOffset = 4;
constexpr size_t kWifiScanCountOffset =
    kWifiResponseBodyOffset + kWifiScanResultsMax * kWifiScanResultSize;
static_assert(kWifiScanCountOffset == 1012 && kWifiScanCountOffset < kWifiResponseSize);
static_assert(kWifiResponseSize <= 1019, "a response travels in one intercom frame");

// Texts longer than their field are cut (a broken invariant for the caller to avoid).
void wifi_request_write(const WifiRequest& request, std::span<uint8_t, kWifiRequestSize> out);
// The co-processor's side of a request, for its stand-ins in tests; false for another size, a
// type of 5 or more, or a text without its terminator.
bool wifi_request_read(std::span<const uint8_t> payload, WifiRequest* request);

void wifi_response_write(const WifiResponse& response, std::span<uint8_t, kWifiResponseSize> out);

// Why a received response cannot be used.
typedef enum : uint8_t {
    WifiResponseReadOk = 0,
    WifiResponseReadSizeInvalid = 1,    // not 1016 bytes
    WifiResponseReadTypeInvalid = 2,    // a type of 5 or more
    WifiResponseReadStatusInvalid = 3,  // a status of 9 or more
    WifiResponseReadCountInvalid = 4,   // a scan count above 28
    WifiResponseReadSsidInvalid = 5,    // a scan result's SSID without its terminator
    WifiResponseReadStateInvalid = 6,   // a report's backend state of 3 or more
} WifiResponseReadResult;

// Reads a response as received (outside input): the fields the type has, each checked.
WifiResponseReadResult wifi_response_read(std::span<const uint8_t> payload, WifiResponse* response);
