/*
 * Runs the hardware modules' start-up and shut-down steps in their fixed orders; the functions
 * only sequence calls and keep no state of their own.
 */
#include "vesk_hal.h"

#include <vesk/core/critical.h>

#include "vesk_hal_bus.h"
#include "vesk_hal_clock.h"
#include "vesk_hal_cortex.h"
#include "vesk_hal_dma.h"
#include "vesk_hal_flash.h"
#include "vesk_hal_i2c.h"
#include "vesk_hal_interrupt.h"
#include "vesk_hal_mpu.h"
#include "vesk_hal_nvm.h"
#include "vesk_hal_os.h"
#include "vesk_hal_random.h"
#include "vesk_hal_resources.h"
#include "vesk_hal_rtc.h"
#include "vesk_hal_sai.h"
#include "vesk_hal_sdmmc.h"
#include "vesk_hal_serial_control.h"
#include "vesk_hal_spi_config.h"
#include "vesk_hal_usb.h"
#include "vesk_hal_version.h"

void vesk_hal_init_early(void) {
    vesk_hal_cortex_init_early();
    vesk_hal_clock_init_early();
    vesk_hal_bus_init_early();
    vesk_hal_dma_init_early();
    vesk_hal_resources_init_early();
    vesk_hal_os_init();
    vesk_hal_spi_config_init_early();
    vesk_hal_i2c_init_early();
    vesk_hal_rtc_init_early();
    vesk_hal_nvm_init_early();
    vesk_hal_version_init();
}

// The boolean from vesk_hal_sai_init is dropped: a failed SAI init logs its own error and leaves
// later SAI start and stop calls crashing, and it is the last step anyway.
void vesk_hal_init(void) {
    vesk_hal_mpu_init();
    vesk_hal_clock_init();
    vesk_hal_nvm_init();
    vesk_hal_sdmmc_init(false);
    vesk_hal_random_init();
    vesk_hal_serial_control_init();
    vesk_hal_rtc_init();
    vesk_hal_interrupt_init();
    vesk_hal_flash_init();
    vesk_hal_spi_config_init();
    vesk_hal_i2c_init();
    vesk_hal_usb_init();
    (void)vesk_hal_sai_init();
}

void vesk_hal_deinit_early(void) {
    // Entered for good: control leaves the firmware after these steps.
    (void)__vesk_critical_enter();
    // The steps undo init_early's modules in reverse order, so those set up later are torn down
    // first and the clock, set up first, goes last.
    vesk_hal_rtc_deinit_early();
    vesk_hal_i2c_deinit_early();
    vesk_hal_resources_deinit_early();
    vesk_hal_dma_deinit_early();
    vesk_hal_bus_deinit_early();
    vesk_hal_clock_deinit_early();
}
