// Runs firmware on the hardware layer's buses as the device starts them: every MCU and board model
// at power-on, the early start-up steps of the core, the clock tree, the peripheral clocks, the
// pins and the buses before the scheduler, the clock tree at 160 MHz in the body's thread, then
// the body. (The steps that start threads or keep state beyond a run stay out, so that a test may
// run the body many times.)
#pragma once

#include <stdio.h>

#include <board_host_models.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_clock.h>
#include <vesk_hal_cortex.h>
#include <vesk_hal_dma.h>
#include <vesk_hal_i2c.h>
#include <vesk_hal_nvm.h>
#include <vesk_hal_resources.h>
#include <vesk_hal_rtc.h>
#include <vesk_hal_spi_config.h>
#include <vesk/core/thread.h>

#include "firmware_test_support.h"

namespace vesk_test {

// The calling firmware thread's standard output to the host's, so that the failure messages of
// assertions made inside a body show in the test's output.
inline void print_on_host() {
    vesk_thread_set_stdout_callback(
        [](const char* data, size_t size, void*) { fwrite(data, 1, size, stdout); }, nullptr);
}

// The reset context's start-up steps in the device's order, without those that start threads or
// read the identity (the RTC's and backup SRAM's steps open the backup domain, where the 32 kHz
// crystal's controls are, so they come before the clock tree's set-up).
inline void hal_init_early_steps() {
    vesk_hal_cortex_init_early();
    vesk_hal_clock_init_early();
    vesk_hal_bus_init_early();
    vesk_hal_dma_init_early();
    vesk_hal_resources_init_early();
    vesk_hal_spi_config_init_early();
    vesk_hal_i2c_init_early();
    vesk_hal_rtc_init_early();
    vesk_hal_nvm_init_early();
}

template <typename F>
void run_on_hal(F&& body, FirmwareConfig config = virtual_time()) {
    config.before_scheduler = [] {
        mcu_host_power_on();
        board_host_power_on();
        hal_init_early_steps();
    };
    run_firmware(
        [&body] {
            vesk_hal_clock_init();
            body();
        },
        config);
}

}  // namespace vesk_test
