// The Matter channel's records (channel 8): one frame of exactly 538 bytes per write, both ways.
//
//   0-1   type (MatterIntercomFrameType, 16-bit little-endian)
//   2-536 the type's payload, its unused bytes zero
//   537   unused (zero)
//
// Payloads (offsets within the payload):
//   Initialization     0 hardware version number, 1-20 hardware version text (zero-terminated),
//                      21-22 declaration length (16-bit), 23-534 the declaration (512 bytes)
//   SwitchState        0 mode (0 off, 1 on)
//   SwitchStartupMode  0 mode (MatterSwitchStartupMode)
//   PairingCodes       0-255 QR code payload, 256-282 manual code (each zero-terminated)
//   CommissionStatus   0 status (MatterCommissioningStatus)
//   FabricCountUpdate  0 number of fabrics
//   BackendReady, Reset, Commission: none.
//
// Written and read field by field, as the rest of intercom_records.h. What the co-processor sends
// is outside input: the reader checks the size, the type, the values and the codes' terminators.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>

#include "intercom_records.h"

constexpr size_t kMatterIntercomFrameSize = 538;
constexpr size_t kMatterIntercomPayloadSize = 535;
constexpr size_t kMatterHardwareVersionTextSize = 20;
constexpr size_t kMatterCdCertificateMax = 512;
constexpr size_t kMatterCdLengthOffset = 21;
constexpr size_t kMatterQrCodeSize = 256;
constexpr size_t kMatterManualCodeSize = 27;
static_assert(2 + kMatterIntercomPayloadSize + 1 == kMatterIntercomFrameSize);
static_assert(kMatterIntercomFrameSize <= kIntercomFrameDataMax);
static_assert(1 + kMatterHardwareVersionTextSize == kMatterCdLengthOffset);
static_assert(kMatterCdLengthOffset + 2 + kMatterCdCertificateMax <= kMatterIntercomPayloadSize);
static_assert(kMatterQrCodeSize + kMatterManualCodeSize <= kMatterIntercomPayloadSize);

typedef enum : uint16_t {
    MatterIntercomFrameTypeInitialization = 257,
    MatterIntercomFrameTypeBackendReady = 258,
    MatterIntercomFrameTypeSwitchState = 259,
    MatterIntercomFrameTypeSwitchStartupMode = 260,
    MatterIntercomFrameTypeReset = 261,
    MatterIntercomFrameTypeCommission = 262,
    MatterIntercomFrameTypePairingCodes = 263,
    MatterIntercomFrameTypeCommissionStatus = 264,
    MatterIntercomFrameTypeFabricCountUpdate = 265,
} MatterIntercomFrameType;

typedef enum : uint8_t {
    MatterSwitchStartupModeOff = 0,
    MatterSwitchStartupModeOn = 1,
    MatterSwitchStartupModeToggle = 2,
    MatterSwitchStartupModeLast = 3,
    MatterSwitchStartupModeMAX = 4,
} MatterSwitchStartupMode;

typedef enum : uint8_t {
    MatterCommissioningStatusNeverStarted = 0,
    MatterCommissioningStatusStarted = 1,
    MatterCommissioningStatusComplete = 2,
    MatterCommissioningStatusFailed = 3,
    MatterCommissioningStatusMAX = 4,  // never reported: no status known
} MatterCommissioningStatus;

// "Initialization", "BackendReady", ... "FabricCountUpdate"; "Unknown" for any other value.
const char* matter_intercom_frame_type_name(uint16_t type);

typedef struct {
    uint8_t hardware_version_num;
    char hardware_version_str[kMatterHardwareVersionTextSize];  // cut to 19 characters
    uint16_t cd_certificate_length;                             // at most 512
    uint8_t cd_certificate[kMatterCdCertificateMax];
} MatterInitialization;

typedef struct {
    char qr_code[kMatterQrCodeSize];
    char manual_code[kMatterManualCodeSize];
} MatterPairingCodes;

using MatterIntercomFrameBytes = std::span<uint8_t, kMatterIntercomFrameSize>;

// The frames the device sends, into `out` (every byte written). A declaration length above 512
// is a broken invariant.
void matter_frame_write_initialization(const MatterInitialization& init,
                                       MatterIntercomFrameBytes out);
// SwitchState (`on`), SwitchStartupMode (`mode`, below MAX).
void matter_frame_write_switch_state(bool on, MatterIntercomFrameBytes out);
void matter_frame_write_switch_startup_mode(MatterSwitchStartupMode mode,
                                            MatterIntercomFrameBytes out);
// A frame of `type` with no payload (Reset, Commission, BackendReady).
void matter_frame_write_empty(MatterIntercomFrameType type, MatterIntercomFrameBytes out);

// A frame from the co-processor, read.
typedef struct {
    MatterIntercomFrameType type;
    union {
        bool switch_on;                    // SwitchState
        MatterPairingCodes codes;          // PairingCodes
        MatterCommissioningStatus status;  // CommissionStatus
        uint8_t fabric_count;              // FabricCountUpdate
    };
} MatterIncomingFrame;

typedef enum : uint8_t {
    MatterFrameReadOk = 0,
    MatterFrameReadWrongSize = 1,     // not 538 bytes
    MatterFrameReadUnknownType = 2,   // not a type the co-processor sends
    MatterFrameReadBadValue = 3,      // a mode or status outside its values
    MatterFrameReadUnterminated = 4,  // a code runs past its field
} MatterFrameReadStatus;

// Reads a frame the co-processor may send (BackendReady, SwitchState, PairingCodes,
// CommissionStatus, FabricCountUpdate); anything but Ok leaves `frame` unusable except its type
// for UnknownType and BadValue.
MatterFrameReadStatus matter_frame_read(std::span<const uint8_t> bytes, MatterIncomingFrame* frame);
// "Ok", "Frame of the wrong size", ... : what a read found, for the log.
const char* matter_frame_read_status_text(MatterFrameReadStatus status);
