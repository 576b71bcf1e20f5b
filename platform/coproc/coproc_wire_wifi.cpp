// The model's Wi-Fi records; the layout is in coproc_wire_wifi.h.
#include "coproc_wire_wifi.h"

#include <string.h>

namespace coproc_wire {

namespace {

constexpr size_t kSsidField = 34;
constexpr size_t kPassphraseField = 64;
constexpr size_t kScanEntry = 36;
constexpr size_t kScanCount = 1012;
constexpr size_t kBody = 4;

// Takes the text up to its first zero; a field with no zero in it refuses the whole request.
bool field_text(const uint8_t* field, size_t size, std::string* out) {
    const void* end = memchr(field, 0, size);
    if (end == nullptr) return false;
    out->assign(reinterpret_cast<const char*>(field),
                static_cast<size_t>(static_cast<const uint8_t*>(end) - field));
    return true;
}

// Copies at most size - 1 bytes and writes no terminator, relying on the caller having zeroed the
// field.
void field_put(uint8_t* field, size_t size, const std::string& text) {
    memcpy(field, text.data(), text.size() < size ? text.size() : size - 1);
}

}  // namespace

bool wifi_request_read(const uint8_t* data, size_t size, WifiRequest* request) {
    // Types above kWifiBackendInfo are refused; for any type other than Connect, the fields are
    // left empty and security is 0.
    if (size != kWifiRequestSize || data[0] > kWifiBackendInfo) return false;
    request->type = data[0];
    request->ssid.clear();
    request->passphrase.clear();
    request->security = 0;
    if (request->type != kWifiConnect) return true;
    // Connect's layout: the SSID field at byte 1, the passphrase at 35 and the security byte at
    // 99.
    request->security = data[1 + kSsidField + kPassphraseField];
    return field_text(data + 1, kSsidField, &request->ssid) &&
           field_text(data + 1 + kSsidField, kPassphraseField, &request->passphrase);
}

void wifi_response_write(uint8_t type, uint8_t status, uint8_t out[kWifiResponseSize]) {
    memset(out, 0, kWifiResponseSize);
    out[0] = type;
    out[1] = status;
}

void wifi_init_response_write(const uint8_t mac[6], uint8_t out[kWifiResponseSize]) {
    wifi_response_write(kWifiInit, kWifiOk, out);
    memcpy(out + kBody, mac, 6);
}

void wifi_scan_response_write(const std::vector<WifiNetwork>& networks,
                              uint8_t out[kWifiResponseSize]) {
    wifi_response_write(kWifiScan, kWifiOk, out);
    // Entries of 36 bytes start at byte 4 (SSID field, security, RSSI). Networks past kWifiScanMax
    // are dropped, and the count in byte 1012 says how many were written.
    size_t count = 0;
    for (const WifiNetwork& n : networks) {
        if (count == kWifiScanMax) break;
        uint8_t* entry = out + kBody + count * kScanEntry;
        field_put(entry, kSsidField, n.ssid);
        entry[kSsidField] = n.security;
        entry[kSsidField + 1] = n.rssi;
        ++count;
    }
    out[kScanCount] = static_cast<uint8_t>(count);
}

void wifi_backend_report_write(uint8_t state, const uint8_t bssid[6], int32_t rssi,
                               uint16_t channel, uint8_t out[kWifiResponseSize]) {
    wifi_response_write(kWifiBackendInfo, kWifiOk, out);
    // Byte 11, between the BSSID and the RSSI, is left zero.
    out[kBody] = state;
    memcpy(out + kBody + 1, bssid, 6);
    const auto r = static_cast<uint32_t>(rssi);
    // The signed RSSI goes out as its two's complement, so -60 becomes C4 FF FF FF; the channel
    // follows at offsets 16 and 17.
    for (int i = 0; i < 4; ++i) out[kBody + 8 + i] = static_cast<uint8_t>(r >> (8 * i));
    out[kBody + 12] = static_cast<uint8_t>(channel);
    out[kBody + 13] = static_cast<uint8_t>(channel >> 8);
}

}  // namespace coproc_wire
