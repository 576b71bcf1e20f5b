// Host model of the system control block's configuration registers and of the system reset.
//
// The fault enables of SHCSR and the PendSV priority are kept for the firmware to read back; the
// host kernel does not act on them (host faults reach their handlers whatever the enables, and the
// kernel's switches do not depend on PendSV's priority).
#include "mcu/scb_control.h"
#include "mcu_host_models.h"
#include "sim_power.h"
#include "sim_model.h"

namespace {
volatile uint32_t g_cpacr = 0;
volatile uint32_t g_vtor = 0;
volatile uint32_t g_shcsr = 0;
volatile uint32_t g_pendsv_priority = 0;
constexpr uint32_t kShcsrEnables =
    kScbShcsrMemfaultena | kScbShcsrBusfaultena | kScbShcsrUsgfaultena;
}  // namespace

uint32_t mcu_scb_get_cpacr(void) {
    return g_cpacr;
}
void mcu_scb_set_cpacr(uint32_t value) {
    g_cpacr = value;
}
uint32_t mcu_scb_get_vtor(void) {
    return g_vtor;
}
// VTOR bits 6..0 are reserved (the table is aligned to 128 bytes).
void mcu_scb_set_vtor(uint32_t address) {
    g_vtor = address & ~0x7Fu;
}

// Of SHCSR only the three enables are modelled; the active and pending bits read zero.
uint32_t mcu_scb_get_shcsr(void) {
    return g_shcsr;
}
void mcu_scb_set_shcsr(uint32_t value) {
    g_shcsr = value & kShcsrEnables;
}
void mcu_scb_set_pendsv_priority(uint32_t priority) {
    g_pendsv_priority = priority & 0xFu;
}
uint32_t mcu_scb_get_pendsv_priority(void) {
    return g_pendsv_priority;
}

void mcu_host_scb_power_on(void) {
    g_cpacr = 0;
    g_vtor = 0;
    g_shcsr = 0;
    g_pendsv_priority = 0;
}

SIM_MODEL(scb_control_model) = {
    .name = "scb",
    .power_on = mcu_host_scb_power_on,
};

void mcu_scb_system_reset(void) {
    sim_power_event(SimPowerEventSystemReset, "software");
}
