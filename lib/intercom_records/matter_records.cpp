/*
 * Builds and parses the fixed-size frames of the Matter intercom channel. Every writer goes
 * through start_frame, which zeroes the whole frame, stores the 16-bit type little-endian in bytes
 * 0-1 and returns a pointer to the payload at byte 2, so unused payload bytes and the final byte
 * stay zero. matter_frame_read is the inbound path: it checks the size, decodes the type,
 * validates the payload fields of the types the co-processor sends and copies them into the
 * matching union member of MatterIncomingFrame. The two name functions turn a type or a read
 * status into text for logs.
 */
#include "matter_records.h"

#include <string.h>

#include <vesk/core/check.h>

namespace {

// The payload starts after the two type bytes; the writers and the reader index the payload
// relative to it.
constexpr size_t kPayloadOffset = 2;
constexpr size_t kHardwareTextOffset = 1;
// The declaration follows its two length bytes, at payload offset 21 + 2 = 23.
constexpr size_t kCdOffset = kMatterCdLengthOffset + 2;
// The manual code sits directly after the 256-byte QR field, at payload offset 256.
constexpr size_t kManualCodeOffset = kMatterQrCodeSize;

// Indexed by the type minus the Initialization value (257), so the order must follow the
// enumeration: 263 maps to index 6, "PairingCodes".
constexpr const char* kTypeNames[] = {
    "Initialization", "BackendReady", "SwitchState",      "SwitchStartupMode", "Reset",
    "Commission",     "PairingCodes", "CommissionStatus", "FabricCountUpdate",
};

// A zeroed frame of `type`; its payload.
uint8_t* start_frame(MatterIntercomFrameType type, MatterIntercomFrameBytes out) {
    memset(out.data(), 0, out.size());
    out[0] = static_cast<uint8_t>(type);
    out[1] = static_cast<uint8_t>(type >> 8);
    return out.data() + kPayloadOffset;
}

// A zero anywhere in the field is enough; a code that fills the whole field with no zero counts as
// unterminated.
bool terminated(const uint8_t* field, size_t size) {
    return memchr(field, 0, size) != nullptr;
}

}  // namespace

const char* matter_intercom_frame_type_name(uint16_t type) {
    // The range check keeps the subtraction below inside the table; values such as 0 or 266 get
    // "Unknown".
    if (type < MatterIntercomFrameTypeInitialization ||
        type > MatterIntercomFrameTypeFabricCountUpdate)
        return "Unknown";
    return kTypeNames[type - MatterIntercomFrameTypeInitialization];
}

void matter_frame_write_initialization(const MatterInitialization& init,
                                       MatterIntercomFrameBytes out) {
    vesk_check(init.cd_certificate_length <= kMatterCdCertificateMax);
    uint8_t* payload = start_frame(MatterIntercomFrameTypeInitialization, out);
    payload[0] = init.hardware_version_num;
    const size_t text_length =
        strnlen(init.hardware_version_str, kMatterHardwareVersionTextSize - 1);
    memcpy(payload + kHardwareTextOffset, init.hardware_version_str, text_length);
    // Little-endian: a length of 300 is written as 0x2C, then 0x01.
    payload[kMatterCdLengthOffset] = static_cast<uint8_t>(init.cd_certificate_length);
    payload[kMatterCdLengthOffset + 1] = static_cast<uint8_t>(init.cd_certificate_length >> 8);
    // Only `cd_certificate_length` bytes are copied; the rest of the 512-byte area stays zero from
    // start_frame.
    memcpy(payload + kCdOffset, init.cd_certificate, init.cd_certificate_length);
}

void matter_frame_write_switch_state(bool on, MatterIntercomFrameBytes out) {
    start_frame(MatterIntercomFrameTypeSwitchState, out)[0] = on ? 1 : 0;
}

void matter_frame_write_switch_startup_mode(MatterSwitchStartupMode mode,
                                            MatterIntercomFrameBytes out) {
    vesk_check(mode < MatterSwitchStartupModeMAX);
    start_frame(MatterIntercomFrameTypeSwitchStartupMode, out)[0] = mode;
}

void matter_frame_write_empty(MatterIntercomFrameType type, MatterIntercomFrameBytes out) {
    start_frame(type, out);
}

MatterFrameReadStatus matter_frame_read(std::span<const uint8_t> bytes,
                                        MatterIncomingFrame* frame) {
    if (bytes.size() != kMatterIntercomFrameSize) return MatterFrameReadWrongSize;
    // Little-endian decode: bytes 0x07 0x01 give 263, PairingCodes.
    const uint16_t type = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    const uint8_t* payload = bytes.data() + kPayloadOffset;
    // The type is stored before validation, so a caller can still log it after UnknownType or
    // BadValue.
    frame->type = static_cast<MatterIntercomFrameType>(type);
    // Initialization, SwitchStartupMode, Reset and Commission have no case here and fall to
    // default, so receiving one of them gives UnknownType.
    switch (type) {
        case MatterIntercomFrameTypeBackendReady:
            return MatterFrameReadOk;
        case MatterIntercomFrameTypeSwitchState:
            if (payload[0] > 1) return MatterFrameReadBadValue;
            frame->switch_on = payload[0] == 1;
            return MatterFrameReadOk;
        case MatterIntercomFrameTypePairingCodes:
            if (!terminated(payload, kMatterQrCodeSize) ||
                !terminated(payload + kManualCodeOffset, kMatterManualCodeSize))
                return MatterFrameReadUnterminated;
            memcpy(frame->codes.qr_code, payload, kMatterQrCodeSize);
            memcpy(frame->codes.manual_code, payload + kManualCodeOffset, kMatterManualCodeSize);
            return MatterFrameReadOk;
        case MatterIntercomFrameTypeCommissionStatus:
            if (payload[0] >= MatterCommissioningStatusMAX) return MatterFrameReadBadValue;
            frame->status = static_cast<MatterCommissioningStatus>(payload[0]);
            return MatterFrameReadOk;
        case MatterIntercomFrameTypeFabricCountUpdate:
            // Every byte value is accepted as a fabric count.
            frame->fabric_count = payload[0];
            return MatterFrameReadOk;
        default:
            return MatterFrameReadUnknownType;
    }
}

const char* matter_frame_read_status_text(MatterFrameReadStatus status) {
    switch (status) {
        case MatterFrameReadOk:
            return "Ok";
        case MatterFrameReadWrongSize:
            return "Frame of the wrong size";
        case MatterFrameReadUnknownType:
            return "Unknown frame type";
        case MatterFrameReadBadValue:
            return "Value out of range";
        case MatterFrameReadUnterminated:
            return "Code runs past its field";
    }
    // Reached only for a value outside the enumerators, such as a status cast from a wider number.
    return "Unknown";
}
