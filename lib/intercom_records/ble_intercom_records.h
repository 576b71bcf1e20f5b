// The Bluetooth channel's records (channel 5): the frame that carries every system command and
// mirrored-service message, and the status the co-processor reports. Written and read field by
// field, little-endian, as the rest of intercom_records.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>

#include "intercom_records.h"

typedef enum : uint8_t {
    BleIntercomFrameSourceUnknown = 0,
    BleIntercomFrameSourceSystem = 1,   // a system command
    BleIntercomFrameSourceService = 2,  // a mirrored GATT service
} BleIntercomFrameSource;

typedef enum : uint8_t {
    BleIntercomFrameTypeUnknown = 0,
    BleIntercomFrameTypeRequest = 1,
    BleIntercomFrameTypeResponse = 2,
} BleIntercomFrameType;

// The system commands; SetStatus is the one request the co-processor sends.
typedef enum : uint16_t {
    BleSystemCommandUnknown = 0,
    BleSystemCommandInit = 1,
    BleSystemCommandEnable = 2,
    BleSystemCommandDisable = 3,
    BleSystemCommandGetStatus = 4,
    BleSystemCommandSetStatus = 5,
    BleSystemCommandForgetPairing = 6,
    BleSystemCommandSetDeviceName = 7,
    BleSystemCommandCount = 8,
} BleSystemCommand;

// "Init", "Enable", "Disable", "GetStatus", "SetStatus", "ForgetPairing", "SetDeviceName";
// "Unknown" for any other value.
const char* ble_system_command_name(uint16_t command);

// The frame (BleIntercomFrameGeneric), at most 512 bytes, travelling as its 12-byte header and
// data_size bytes of data:
//   0 source, 1 frame_type, 2-3 command, 4-5 service_index, 6 result (responses), 7 reserved (0),
//   8-11 data_size (at most 500), 12... data.
constexpr size_t kBleIntercomFrameHeaderSize = 12;
constexpr size_t kBleIntercomFrameDataMax = 500;
constexpr size_t kBleIntercomFrameMax = kBleIntercomFrameHeaderSize + kBleIntercomFrameDataMax;
static_assert(kBleIntercomFrameHeaderSize == 12 && kBleIntercomFrameMax == 512);
static_assert(kBleIntercomFrameMax <= kIntercomFrameDataMax);

typedef struct {
    BleIntercomFrameSource source;
    BleIntercomFrameType frame_type;
    uint16_t command;  // BleSystemCommand for system frames
    uint16_t service_index;
    bool result;
    uint32_t data_size;
} BleIntercomFrameHeader;

// A whole frame as the service keeps it: the header and its data.
typedef struct {
    BleIntercomFrameHeader header;
    uint8_t data[kBleIntercomFrameDataMax];
} BleIntercomFrameGeneric;

// The header and `data` (header.data_size bytes, at most 500) into `out`; returns the bytes
// written (12 + data_size). A data size that differs from the header's, above 500, or an `out`
// too short is a broken invariant.
size_t ble_intercom_frame_write(const BleIntercomFrameHeader& header, std::span<const uint8_t> data,
                                std::span<uint8_t> out);

typedef enum : uint8_t {
    BleIntercomFrameReadOk = 0,
    BleIntercomFrameReadTooShort = 1,           // shorter than the header
    BleIntercomFrameReadDataTooLarge = 2,       // data_size above 500
    BleIntercomFrameReadDataBeyondPayload = 3,  // data_size past the bytes received
    BleIntercomFrameReadUnknownSource = 4,
    BleIntercomFrameReadUnknownType = 5,
} BleIntercomFrameReadStatus;

// A received payload's header and data (inside the payload; bytes after data_size are ignored).
// Anything but Ok leaves `header` and `data` unusable.
BleIntercomFrameReadStatus ble_intercom_frame_read(std::span<const uint8_t> payload,
                                                   BleIntercomFrameHeader* header,
                                                   std::span<const uint8_t>* data);
// "Ok", "Frame shorter than its header", ... : what a read found, for the log.
const char* ble_intercom_frame_read_status_text(BleIntercomFrameReadStatus status);

typedef enum : uint8_t {
    BleServiceStateReset = 0,
    BleServiceStateInitialization = 1,
    BleServiceStateReady = 2,  // enabled in the stack but not advertising: "disabled" to users
    BleServiceStateAdvertising = 3,
    BleServiceStateConnected = 4,
    BleServiceStateError = 5,
    BleServiceStateCount = 6,
} BleServiceState;

typedef enum : uint8_t {
    BlePairingStateUnknown = 0,
    BlePairingStateNotPaired = 1,
    BlePairingStatePaired = 2,
    BlePairingStateCount = 3,
} BlePairingState;

// "Reset", "Initialization", "Ready", "Advertising", "Connected", "Error"; "Unknown" otherwise.
const char* ble_service_state_name(BleServiceState state);
// "Unknown", "NotPaired", "Paired"; "Unknown" otherwise.
const char* ble_pairing_state_name(BlePairingState pairing);

// The status (BleStatus), exactly 20 bytes: 0 state, 1 pairing, 2-19 the peer's address as text,
// zero-terminated.
constexpr size_t kBleStatusSize = 20;
constexpr size_t kBleRemoteAddressSize = 18;
static_assert(2 + kBleRemoteAddressSize == kBleStatusSize);

typedef struct {
    BleServiceState state;
    BlePairingState pairing;
    char remote_device_address[kBleRemoteAddressSize];
} BleStatus;

// An address longer than 17 characters is cut there.
void ble_status_write(const BleStatus& status, std::span<uint8_t, kBleStatusSize> out);
// False for a payload of another size, a state or pairing outside their values, or an address
// without its terminator.
bool ble_status_read(std::span<const uint8_t> payload, BleStatus* status);
