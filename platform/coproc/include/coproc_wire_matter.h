// The co-processor model's own reading and writing of the Matter channel's frames (channel 8),
// written from their published layout apart from the firmware's codec (see coproc_wire.h).
// Every frame is 538 bytes: 0-1 type (little-endian), 2-536 its payload, 537 unused.
//
//   257 Initialization     (device) 2 hardware version number, 3-22 its text (zero-terminated),
//                          23-24 declaration length, 25-536 the declaration
//   258 BackendReady       (co-processor) nothing
//   259 SwitchState        (both) 2 mode (0 off, 1 on)
//   260 SwitchStartupMode  (device) 2 mode (0 off, 1 on, 2 toggle, 3 last)
//   261 Reset, 262 Commission  (device) nothing
//   263 PairingCodes       (co-processor) 2-257 QR payload, 258-284 manual code (each
//                          zero-terminated)
//   264 CommissionStatus   (co-processor) 2 status (0 never started, 1 started, 2 complete,
//                          3 failed)
//   265 FabricCountUpdate  (co-processor) 2 number of fabrics
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace coproc_wire {

constexpr uint8_t kChannelMatter = 8;
constexpr size_t kMatterFrameSize = 538;
constexpr size_t kMatterDeclarationMax = 512;

constexpr uint16_t kMatterInitialization = 257;
constexpr uint16_t kMatterBackendReady = 258;
constexpr uint16_t kMatterSwitchState = 259;
constexpr uint16_t kMatterSwitchStartupMode = 260;
constexpr uint16_t kMatterReset = 261;
constexpr uint16_t kMatterCommission = 262;
constexpr uint16_t kMatterPairingCodes = 263;
constexpr uint16_t kMatterCommissionStatus = 264;
constexpr uint16_t kMatterFabricCountUpdate = 265;

struct MatterRequest {
    uint16_t type;
    uint8_t mode;  // SwitchState, SwitchStartupMode
    // Initialization
    uint8_t hardware_version;
    std::string hardware_text;
    std::vector<uint8_t> declaration;
};
// False for another size, a type the device does not send, a mode out of range, an
// Initialization whose text lacks its terminator or whose length is above 512.
bool matter_request_read(const uint8_t* data, size_t size, MatterRequest* request);

// A frame of `type` whose first payload byte is `value` (the rest zero).
void matter_frame_write(uint16_t type, uint8_t value, uint8_t out[kMatterFrameSize]);
// PairingCodes; each code is cut to its field less the terminator.
void matter_pairing_codes_write(const std::string& qr_code, const std::string& manual_code,
                                uint8_t out[kMatterFrameSize]);

}  // namespace coproc_wire
