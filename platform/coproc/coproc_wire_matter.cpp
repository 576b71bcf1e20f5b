/*
 * Reads the device's Matter requests and writes the co-processor's replies, all in one fixed-size
 * frame. Each frame holds a little-endian type in bytes 0 and 1, then a type-specific payload from
 * byte 2, zero-padded.
 */
#include "coproc_wire_matter.h"

#include <string.h>

namespace coproc_wire {

namespace {

constexpr size_t kPayload = 2;
constexpr size_t kQrSize = 256;
constexpr size_t kManualSize = 27;
constexpr size_t kTextSize = 20;

}  // namespace

bool matter_request_read(const uint8_t* data, size_t size, MatterRequest* request) {
    if (size != kMatterFrameSize) return false;
    const uint8_t* p = data + kPayload;
    *request = MatterRequest{};
    request->type = static_cast<uint16_t>(data[0] | data[1] << 8);
    switch (request->type) {
        case kMatterInitialization: {
            // hardware_text is kept as a pointer into data, so it must find its zero within its 20
            // bytes; the declaration, after a two-byte length at payload offset 21, is copied.
            if (memchr(p + 1, 0, kTextSize) == nullptr) return false;
            const size_t length = static_cast<size_t>(p[21] | p[22] << 8);
            if (length > kMatterDeclarationMax) return false;
            request->hardware_version = p[0];
            request->hardware_text = reinterpret_cast<const char*>(p + 1);
            request->declaration.assign(p + 23, p + 23 + length);
            return true;
        }
        case kMatterSwitchState:
            request->mode = p[0];
            // mode is stored even when the value is out of range and the request is refused.
            return p[0] <= 1;
        case kMatterSwitchStartupMode:
            request->mode = p[0];
            return p[0] <= 3;
        case kMatterReset:
        case kMatterCommission:
            return true;
        default:
            return false;
    }
}

void matter_frame_write(uint16_t type, uint8_t value, uint8_t out[kMatterFrameSize]) {
    memset(out, 0, kMatterFrameSize);
    out[0] = static_cast<uint8_t>(type);
    out[1] = static_cast<uint8_t>(type >> 8);
    out[kPayload] = value;
}

void matter_pairing_codes_write(const std::string& qr_code, const std::string& manual_code,
                                uint8_t out[kMatterFrameSize]) {
    matter_frame_write(kMatterPairingCodes, 0, out);
    // The frame was zeroed first, so each code, cut to one byte less than its field, stays
    // zero-terminated; the manual code starts 256 bytes into the payload.
    memcpy(out + kPayload, qr_code.data(), qr_code.size() < kQrSize ? qr_code.size() : kQrSize - 1);
    memcpy(out + kPayload + kQrSize, manual_code.data(),
           manual_code.size() < kManualSize ? manual_code.size() : kManualSize - 1);
}

}  // namespace coproc_wire
