// Host model of the system control block's configuration registers and of the system reset.
#include <unistd.h>

#include <vesk_port.h>

#include "mcu/scb_control.h"
#include "mcu_host_models.h"

namespace {
volatile uint32_t g_cpacr = 0;
volatile uint32_t g_vtor = 0;
void (*g_reset_handler)(void) = nullptr;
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

void mcu_host_set_reset_handler(void (*handler)(void)) {
    g_reset_handler = handler;
}

void mcu_scb_system_reset(void) {
    // Nothing of the old run executes past this point, as on the chip.
    vesk_port_halt_world();
    mcu_host_bkpsram_flush();
    if (g_reset_handler) g_reset_handler();
    _exit(kMcuHostResetExitCode);
}
