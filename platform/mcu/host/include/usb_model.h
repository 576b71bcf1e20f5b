// The USB high-speed set-up model, as the simulator and the tests see it: a stub that records the
// PHY clocking, the USB supply and the session override the firmware sets, and traces each change
// ({"model":"usb","event":"phy-enable","on":true}). There is no controller behind it: the USB
// device stack comes with its own model.
#pragma once

#include <stdint.h>

#include <mcu/usb.h>

#include "sim_model.h"

extern const SimModel usb_model;

struct UsbModelState {
    McuUsbPhyClock phy_kernel_clock;
    McuUsbPhyReference phy_reference;
    bool phy_enabled;
    bool supply_valid;
    bool power_enabled;
    bool booster_enabled;
    bool vbus_sensing;
    bool session_override;
    bool session_valid;
};
UsbModelState usb_model_state(void);
