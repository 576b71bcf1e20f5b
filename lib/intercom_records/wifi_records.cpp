/*
 * Writes and reads Wi-Fi control-channel requests and responses byte by byte at fixed offsets
 * rather than by copying the structs. Writers zero the whole buffer first, so padding, unused
 * bodies and text tails go out as zeros. Readers reset the destination struct before filling it,
 * so fields the type does not carry read as zero. Text fields pass through text_put and text_take,
 * which keep a terminator inside each fixed field. The two readers check the size, then the
 * enumeration bytes and terminators of the fields their type carries, and stop at the first
 * failure.
 */
#include "wifi_records.h"

#include <string.h>

namespace {

// The credentials follow the one type byte, so the offsets below are relative to byte 1: the
// security mode lands at 1 + 98 = 99.
constexpr size_t kCredentialsOffset = 1;
constexpr size_t kPassphraseOffset = kWifiSsidSize;
constexpr size_t kSecurityOffset = kWifiSsidSize + kWifiPassphraseSize;
// The BackendInfo offsets are absolute within the response: state at 4, bssid at 5-10, padding at
// 11, rssi at 12-15 and channel at 16-17.
constexpr size_t kBackendStateOffset = kWifiResponseBodyOffset;
constexpr size_t kBackendBssidOffset = kWifiResponseBodyOffset + 1;
constexpr size_t kBackendRssiOffset = kWifiResponseBodyOffset + 8;
constexpr size_t kBackendChannelOffset = kWifiResponseBodyOffset + 12;

// A text field of `field` bytes: the text cut to leave its terminator, zeros after it.
void text_put(uint8_t* out, size_t field, const char* text) {
    memset(out, 0, field);
    // Copies at most field - 1 bytes: a 40-character SSID in the 34-byte field keeps 33
    // characters, and byte 33 stays zero from the memset.
    memcpy(out, text, strnlen(text, field - 1));
}

// False when the field holds no terminator; the bytes after it are not looked at.
bool text_take(const uint8_t* in, size_t field, char* out) {
    if (memchr(in, 0, field) == nullptr) return false;
    // The whole field is copied, including any bytes after the terminator, so `out` must hold
    // `field` bytes.
    memcpy(out, in, field);
    return true;
}

}  // namespace

void wifi_request_write(const WifiRequest& request, std::span<uint8_t, kWifiRequestSize> out) {
    memset(out.data(), 0, out.size());
    out[0] = request.type;
    // Any type other than Connect carries only its type byte; the credential bytes stay zero.
    if (request.type != WifiRequestTypeConnect) return;
    uint8_t* c = &out[kCredentialsOffset];
    text_put(c, kWifiSsidSize, request.connect_request.ssid);
    text_put(c + kPassphraseOffset, kWifiPassphraseSize, request.connect_request.passphrase);
    c[kSecurityOffset] = request.connect_request.security_mode;
}

bool wifi_request_read(std::span<const uint8_t> payload, WifiRequest* request) {
    if (payload.size() != kWifiRequestSize || payload[0] >= WifiRequestTypeMax) return false;
    *request = WifiRequest{};
    request->type = static_cast<WifiRequestType>(payload[0]);
    if (request->type != WifiRequestTypeConnect) return true;
    const uint8_t* c = &payload[kCredentialsOffset];
    WifiCredentials& credentials = request->connect_request;
    credentials.security_mode = static_cast<WifiSecurityMode>(c[kSecurityOffset]);
    // Short-circuits: when the SSID has no terminator the passphrase is not read, and the function
    // returns false with `request` only partly filled.
    return text_take(c, kWifiSsidSize, credentials.ssid) &&
           text_take(c + kPassphraseOffset, kWifiPassphraseSize, credentials.passphrase);
}

void wifi_response_write(const WifiResponse& response, std::span<uint8_t, kWifiResponseSize> out) {
    memset(out.data(), 0, out.size());
    out[0] = response.type;
    out[1] = response.status;
    switch (response.type) {
        case WifiRequestTypeInit:
            memcpy(&out[kWifiResponseBodyOffset], response.hw_address, kWifiMacSize);
            break;
        case WifiRequestTypeScan: {
            const uint8_t count = response.scan_results.count;
            // No more than 28 results are written whatever the count; for example, a count of 3
            // fills bytes 4-111 (3 × 36).
            for (size_t i = 0; i < kWifiScanResultsMax && i < count; ++i) {
                const WifiScanResult& r = response.scan_results.data[i];
                uint8_t* at = &out[kWifiResponseBodyOffset + i * kWifiScanResultSize];
                text_put(at, kWifiSsidSize, r.ssid);
                at[kWifiSsidSize] = r.security_mode;
                at[kWifiSsidSize + 1] = r.rssi;
            }
            out[kWifiScanCountOffset] = count;
            break;
        }
        case WifiRequestTypeBackendInfo: {
            const WifiBackendInfo& b = response.backend_info;
            out[kBackendStateOffset] = b.state;
            memcpy(&out[kBackendBssidOffset], b.bssid, kWifiMacSize);
            // The signed rssi goes through uint32_t so that the shifts see its two's-complement
            // bits: -60 becomes 0xFFFFFFC4 and is written as C4 FF FF FF.
            const auto rssi = static_cast<uint32_t>(b.rssi);
            for (size_t i = 0; i < 4; ++i)
                out[kBackendRssiOffset + i] = static_cast<uint8_t>(rssi >> (8 * i));
            out[kBackendChannelOffset] = static_cast<uint8_t>(b.channel);
            // The channel is little-endian: channel 11 is written as 0B 00.
            out[kBackendChannelOffset + 1] = static_cast<uint8_t>(b.channel >> 8);
            break;
        }
        default:
            // Connect and Disconnect carry only the type and status, so their body stays zero.
            break;
    }
}

WifiResponseReadResult wifi_response_read(std::span<const uint8_t> payload,
                                          WifiResponse* response) {
    if (payload.size() != kWifiResponseSize) return WifiResponseReadSizeInvalid;
    if (payload[0] >= WifiRequestTypeMax) return WifiResponseReadTypeInvalid;
    if (payload[1] >= WifiStatusMax) return WifiResponseReadStatusInvalid;
    *response = WifiResponse{};
    response->type = static_cast<WifiRequestType>(payload[0]);
    response->status = static_cast<WifiStatus>(payload[1]);
    switch (response->type) {
        case WifiRequestTypeInit:
            memcpy(response->hw_address, &payload[kWifiResponseBodyOffset], kWifiMacSize);
            break;
        case WifiRequestTypeScan: {
            // A failed scan's list is not looked at.
            if (response->status != WifiStatusOk) break;
            const uint8_t count = payload[kWifiScanCountOffset];
            // Checking before the loop keeps every index inside the 28-slot array and below the
            // count byte at 1012.
            if (count > kWifiScanResultsMax) return WifiResponseReadCountInvalid;
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* at = &payload[kWifiResponseBodyOffset + i * kWifiScanResultSize];
                WifiScanResult& r = response->scan_results.data[i];
                // Returns at the first SSID without a terminator; the count is then left at zero
                // from the reset.
                if (!text_take(at, kWifiSsidSize, r.ssid)) return WifiResponseReadSsidInvalid;
                r.security_mode = static_cast<WifiSecurityMode>(at[kWifiSsidSize]);
                r.rssi = at[kWifiSsidSize + 1];
            }
            // The count is set only after every result has been read.
            response->scan_results.count = count;
            break;
        }
        case WifiRequestTypeBackendInfo: {
            if (payload[kBackendStateOffset] >= WifiBackendStateMax)
                return WifiResponseReadStateInvalid;
            WifiBackendInfo& b = response->backend_info;
            b.state = static_cast<WifiBackendState>(payload[kBackendStateOffset]);
            memcpy(b.bssid, &payload[kBackendBssidOffset], kWifiMacSize);
            uint32_t rssi = 0;
            for (size_t i = 0; i < 4; ++i)
                rssi |= static_cast<uint32_t>(payload[kBackendRssiOffset + i]) << (8 * i);
            // Casting back restores the sign: C4 FF FF FF reads as 0xFFFFFFC4, which is -60.
            b.rssi = static_cast<int32_t>(rssi);
            b.channel = static_cast<uint16_t>(payload[kBackendChannelOffset] |
                                              payload[kBackendChannelOffset + 1] << 8);
            break;
        }
        default:
            // Connect and Disconnect responses need nothing beyond the type and status read above.
            break;
    }
    return WifiResponseReadOk;
}
