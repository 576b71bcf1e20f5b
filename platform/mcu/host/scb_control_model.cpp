// Host model of the system control block's configuration registers and of the system reset.
#include "mcu/scb_control.h"
#include "mcu_host_models.h"
#include "sim_power.h"

namespace {
volatile uint32_t g_cpacr = 0;
volatile uint32_t g_vtor = 0;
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

void mcu_host_scb_power_on(void) {
    g_cpacr = 0;
    g_vtor = 0;
}

void mcu_scb_system_reset(void) {
    sim_power_event(SimPowerEventSystemReset, "software");
}
