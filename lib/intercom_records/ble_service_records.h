// The mirrored GATT services' records on the Bluetooth channel (channel 5): the service commands
// that travel in a frame of source Service, the services' indices, and the characteristic pack
// that Init and Update frames carry. Read with every count and length checked against the bytes
// received.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>

typedef enum : uint16_t {
    BleServiceCommandUnknown = 0,
    BleServiceCommandInit = 1,
    BleServiceCommandRun = 2,
    BleServiceCommandUpdate = 3,
    BleServiceCommandCount = 4,
} BleServiceCommandEnum;

typedef enum : uint16_t {
    BleServiceIndexDeviceInfo = 0,
    BleServiceIndexBattery = 1,
    BleServiceIndexNordicUart = 2,
    BleServiceIndexHm10Uart = 3,
    BleServiceIndexDeviceEvents = 4,
    BleServiceIndexCount = 5,
} BleServiceIndex;

// One entry of a pack: a characteristic's intercom index and its value (pointing into the frame
// that was read, or into the writer's source).
typedef struct {
    uint8_t index;
    uint8_t size;
    const uint8_t* data;
} BleCharPackEntry;

// The most entries a pack read takes (no service has more characteristics).
constexpr size_t kBleCharPackEntriesMax = 8;

// The pack: byte 0 the number of entries, then per entry its index (1 byte), its length (1 byte)
// and the value. Writes `entries` into `out`; returns the bytes written, or 0 when they do not
// fit (nothing usable written).
size_t ble_char_pack_write(std::span<const BleCharPackEntry> entries, std::span<uint8_t> out);
// The bytes one entry of `size` value bytes takes in a pack.
constexpr size_t ble_char_pack_entry_size(size_t size) {
    return 2 + size;
}

typedef enum : uint8_t {
    BleCharPackReadOk = 0,
    BleCharPackReadEmpty = 1,           // no bytes at all
    BleCharPackReadTooManyEntries = 2,  // a count above kBleCharPackEntriesMax
    BleCharPackReadTruncated = 3,       // an entry runs past the bytes received
    BleCharPackReadTrailingBytes = 4,   // bytes left after the counted entries
} BleCharPackReadStatus;

// The entries of `data` into `entries` (room for kBleCharPackEntriesMax) and their number into
// `count`; anything but Ok leaves them unusable.
BleCharPackReadStatus ble_char_pack_read(
    std::span<const uint8_t> data, std::span<BleCharPackEntry, kBleCharPackEntriesMax> entries,
    size_t* count);
// "Ok", "Empty pack", ...: what a read found, for the log.
const char* ble_char_pack_read_status_text(BleCharPackReadStatus status);
