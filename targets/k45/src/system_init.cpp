/*
 * Puts the core into a known state from reset using register writes alone: the floating-point
 * units are enabled and the clock tree is returned to MSI. The order matters: MSI is turned on and
 * the configuration registers are cleared before HSE and the PLLs are switched off.
 */
#include "system_init.h"

#include <mcu/rcc.h>
#include <mcu/scb_control.h>

// Runs before .data and .bss exist: touches registers only.
extern "C" void SystemInit(void) {
    mcu_scb_set_cpacr(mcu_scb_get_cpacr() | kScbCpacrCp10Full | kScbCpacrCp11Full);

    mcu_rcc_write(McuRccRegisterCr, kRccCrMsison);
    mcu_rcc_write(McuRccRegisterCfgr1, 0);
    mcu_rcc_write(McuRccRegisterCfgr2, 0);
    mcu_rcc_write(McuRccRegisterCfgr3, 0);
    mcu_rcc_write(McuRccRegisterCr,
                  mcu_rcc_read(McuRccRegisterCr) &
                      ~(kRccCrHseon | kRccCrCsson | kRccCrPll1on | kRccCrPll2on | kRccCrPll3on));
    mcu_rcc_write(McuRccRegisterPll1Cfgr, 0);
    // HSE bypass is cleared only after HSE itself is off.
    mcu_rcc_write(McuRccRegisterCr, mcu_rcc_read(McuRccRegisterCr) & ~kRccCrHsebyp);
    mcu_rcc_write(McuRccRegisterCier, 0);

    mcu_scb_set_vtor(kMcuFlashBase);
}
