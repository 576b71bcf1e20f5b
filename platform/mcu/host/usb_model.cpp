// Host model of the USB high-speed set-up: a stub that records and traces (see usb_model.h). The
// controller's and the PHY's registers answer only with their bus clocks on (RCC AHB2ENR1 OTGEN
// and OTGHSPHYEN); the supply bits of the power controller always do. Left out: the PHY's own
// start-up time, the supply's ready flags, everything of the controller past the session override.
#include "usb_model.h"

#include <mutex>

#include <mcu/rcc.h>

#include "rcc_model.h"
#include "sim_trace.h"

namespace {

constexpr uint32_t kOtgClockBit = 1u << 14;  // AHB2ENR1.OTGEN
constexpr uint32_t kPhyClockBit = 1u << 15;  // AHB2ENR1.OTGHSPHYEN
constexpr uint32_t kCcipr2OtghsselShift = 30;
constexpr uint32_t kCcipr2OtghsselMask = 3u << kCcipr2OtghsselShift;

struct State {
    std::mutex mutex;
    UsbModelState usb = {};
};

State& state() {
    static State s;
    return s;
}

bool clocked(uint32_t bit) {
    return rcc_model_peek(McuRccRegisterAhb2enr1) & bit;
}

// Sets one recorded field and traces the change.
void record(const char* event, bool UsbModelState::*field, bool on, uint32_t clock_bit = 0) {
    if (clock_bit != 0 && !clocked(clock_bit)) return;
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        s.usb.*field = on;
    }
    SimTrace("usb", event).flag("on", on).emit();
}

void usb_power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.usb = UsbModelState{};
    s.usb.vbus_sensing = true;
}

}  // namespace

SIM_MODEL(usb_model) = {
    .name = "usb",
    .power_on = usb_power_on,
};

void mcu_usb_set_phy_kernel_clock(McuUsbPhyClock clock) {
    const uint32_t v = mcu_rcc_read(McuRccRegisterCcipr2) & ~kCcipr2OtghsselMask;
    mcu_rcc_write(McuRccRegisterCcipr2, v | (uint32_t{clock} << kCcipr2OtghsselShift));
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        s.usb.phy_kernel_clock = clock;
    }
    SimTrace("usb", "phy-kernel-clock").u32("selection", clock).emit();
}

void mcu_usb_set_phy_reference(McuUsbPhyReference reference) {
    if (!clocked(kPhyClockBit)) return;
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        s.usb.phy_reference = reference;
    }
    SimTrace("usb", "phy-reference").u32("clksel", reference).emit();
}

void mcu_usb_set_phy_enabled(bool enabled) {
    record("phy-enable", &UsbModelState::phy_enabled, enabled, kPhyClockBit);
}

void mcu_usb_set_supply_valid(bool valid) {
    record("supply-valid", &UsbModelState::supply_valid, valid);
}

void mcu_usb_set_power_enabled(bool enabled) {
    record("power", &UsbModelState::power_enabled, enabled);
}

void mcu_usb_set_booster_enabled(bool enabled) {
    record("booster", &UsbModelState::booster_enabled, enabled);
}

void mcu_usb_set_vbus_sensing(bool enabled) {
    record("vbus-sensing", &UsbModelState::vbus_sensing, enabled, kOtgClockBit);
}

void mcu_usb_set_session_override(bool enabled, bool valid) {
    if (!clocked(kOtgClockBit)) return;
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        s.usb.session_override = enabled;
        s.usb.session_valid = valid;
    }
    SimTrace("usb", "session-override").flag("on", enabled).flag("valid", valid).emit();
}

UsbModelState usb_model_state(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.usb;
}
