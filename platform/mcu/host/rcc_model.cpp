// Host model of the clock control registers. Oscillators and PLLs start at once: each ready flag
// reads as its enable bit, so a start-up loop waiting for it never spins. Ready flags are
// read-only.
#include "mcu/rcc.h"

#include "mcu_host_models.h"

namespace {

constexpr uint32_t kReadyFlags = kRccCrMsisrdy | kRccCrMsikrdy | kRccCrHsirdy | kRccCrHserdy |
                                 kRccCrPll1rdy | kRccCrPll2rdy | kRccCrPll3rdy;

// Power-on values: MSIS and MSIK run, everything else is off.
constexpr uint32_t kCrPowerOn = kRccCrMsison | kRccCrMsikon;

struct ReadyOf {
    uint32_t enable;
    uint32_t ready;
};
constexpr ReadyOf kReady[] = {
    {kRccCrMsison, kRccCrMsisrdy}, {kRccCrMsikon, kRccCrMsikrdy}, {kRccCrHsion, kRccCrHsirdy},
    {kRccCrHseon, kRccCrHserdy},   {kRccCrPll1on, kRccCrPll1rdy}, {kRccCrPll2on, kRccCrPll2rdy},
    {kRccCrPll3on, kRccCrPll3rdy},
};

volatile uint32_t g_regs[McuRccRegisterCount] = {kCrPowerOn};

}  // namespace

uint32_t mcu_rcc_read(McuRccRegister reg) {
    if (reg >= McuRccRegisterCount) return 0;
    uint32_t value = g_regs[reg];
    if (reg == McuRccRegisterCr) {
        for (const ReadyOf& r : kReady) {
            if (value & r.enable) value |= r.ready;
        }
    }
    return value;
}

void mcu_rcc_write(McuRccRegister reg, uint32_t value) {
    if (reg >= McuRccRegisterCount) return;
    g_regs[reg] = reg == McuRccRegisterCr ? (value & ~kReadyFlags) : value;
}

void mcu_host_rcc_power_on(void) {
    for (auto& r : g_regs) r = 0;
    g_regs[McuRccRegisterCr] = kCrPowerOn;
}
