// The co-processor's reset pin (PA4) and boot strap (PC7) as the co-processor sees them.
//
// A low reset pin holds the co-processor in reset: its link and services stop (coproc_link_stop,
// coproc_services_stop) and it takes nothing from the line. At the pin's rising edge it samples
// the strap: high boots its firmware again, in its power-on state (the link and services started
// anew), which then asks the device for a handshake by pulling the IRQ line low; low keeps it in
// its ROM bootloader, which does not speak the link. The stop and the boot run as board events
// right after the edge, so the firmware's pin write never enters the link's model. A rising edge
// with no falling edge before it (the pins taken over from analog) is no reset.
//
// Verb "coproc-boot": "boots N mode firmware|rom-bootloader|reset" (N counts the boots after a
// reset since the simulator started).
//
// Left out: the boot's own duration (the co-processor is up as soon as the edge is handled) and
// the ROM bootloader's protocol.
#pragma once

#include <stdint.h>

#include "sim_model.h"

extern const SimModel coproc_reset_model;

typedef enum : uint8_t {
    CoprocResetModeFirmware = 0,
    CoprocResetModeRomBootloader = 1,
    CoprocResetModeHeld = 2,  // the reset pin is low
} CoprocResetMode;

struct CoprocResetStatus {
    uint32_t boots;
    CoprocResetMode mode;
};
CoprocResetStatus coproc_reset_status(void);
