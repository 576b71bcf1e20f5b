// The co-processor model's reading and writing of the Bluetooth channel's records (channel 5),
// written from the channel's published wire format beside coproc_wire.h. Little-endian.
//
// The frame: a 12-byte header (0 source: 1 system, 2 service; 1 frame type: 1 request,
// 2 response; 2-3 command; 4-5 service index; 6 result; 7 reserved; 8-11 data_size, at most
// 500), then data_size bytes of data. The system commands: 1 Init, 2 Enable, 3 Disable,
// 4 GetStatus, 5 SetStatus (the co-processor's request), 6 ForgetPairing, 7 SetDeviceName.
// The status, 20 bytes: 0 state (0 Reset .. 5 Error), 1 pairing (0 unknown, 1 not paired,
// 2 paired), 2-19 the peer's address as zero-terminated text.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace coproc_wire {

constexpr uint8_t kChannelBle = 5;
constexpr size_t kBleHeaderSize = 12;
constexpr size_t kBleDataMax = 500;
constexpr size_t kBleFrameMax = kBleHeaderSize + kBleDataMax;
constexpr size_t kBleStatusSize = 20;
constexpr size_t kBleAddressSize = 18;

constexpr uint8_t kBleSourceSystem = 1;
constexpr uint8_t kBleSourceService = 2;
constexpr uint8_t kBleRequest = 1;
constexpr uint8_t kBleResponse = 2;

constexpr uint16_t kBleInit = 1;
constexpr uint16_t kBleEnable = 2;
constexpr uint16_t kBleDisable = 3;
constexpr uint16_t kBleGetStatus = 4;
constexpr uint16_t kBleSetStatus = 5;
constexpr uint16_t kBleForgetPairing = 6;
constexpr uint16_t kBleSetDeviceName = 7;
constexpr uint16_t kBleCommands = 8;

struct BleHeader {
    uint8_t source;
    uint8_t type;
    uint16_t command;
    uint16_t service_index;
    bool result;
    uint32_t data_size;
};

// False for a payload shorter than the header or whose data_size runs past it (or above 500);
// `body` points into `data`.
bool ble_read(const uint8_t* data, size_t size, BleHeader* header, const uint8_t** body);
// The header as given (its data_size too, whatever `body_size` is: a malformed frame can be made)
// and `body_size` bytes of `body` into `out` (room for 12 + body_size); returns the bytes written.
size_t ble_write(const BleHeader& header, const uint8_t* body, size_t body_size, uint8_t* out);
// A status; an address longer than 17 characters is cut.
void ble_status_write(uint8_t state, uint8_t pairing, const char* address,
                      uint8_t out[kBleStatusSize]);

}  // namespace coproc_wire

namespace coproc_wire {

// The mirrored services' frames (source 2): service_index 0 Device Information, 1 Battery,
// 2 Nordic UART, 3 HM10 UART, 4 Device Events; command 1 Init, 2 Run, 3 Update. Init and Update
// requests carry a characteristic pack: a count byte, then per entry the characteristic's index,
// the value's length and the value. The device's Update answers carry one byte (the count of
// entries it took); the model's confirmation of a value it sent on carries the count and the
// characteristic's index.
constexpr uint16_t kBleServiceInit = 1;
constexpr uint16_t kBleServiceUpdate = 3;
constexpr uint16_t kBleServices = 5;

struct BlePackEntry {
    uint8_t index;
    uint8_t size;
    const uint8_t* data;
};
// False when the count or a length runs past `size` bytes, bytes are left over, or there are
// more than `max` entries.
bool ble_pack_read(const uint8_t* data, size_t size, BlePackEntry* entries, size_t max,
                   size_t* count);
// One entry's pack into `out` (room for 3 + size); returns its size.
size_t ble_pack_write_one(uint8_t index, const uint8_t* value, uint8_t size, uint8_t* out);

}  // namespace coproc_wire
