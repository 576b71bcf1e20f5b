#include "firmware_main.h"

#include <morlund.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/thread.h>
#include <vesk/core/vesk.h>
#include <vesk_hal.h>
#include <vesk_hal_nvm.h>
#include <vesk_hal_power.h>
#include <vesk_hal_serial_control.h>

#include "platform_boot.h"

namespace {
constexpr size_t kInitStackSize = 4096;
constexpr uint32_t kUpdateBootDelayMs = 200;
constexpr uint32_t kLogBaudRate = 230400;
}  // namespace

int32_t init_task(void* context) {
    (void)context;
    vesk_hal_init();
    vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUsart6, kLogBaudRate);
    morlund_init();
    vesk_background();
}

void firmware_main(void) {
    vesk_init();
    vesk_hal_init_early();

    VeskThread* init = vesk_thread_alloc_ex("Init", kInitStackSize, init_task, nullptr);
    vesk_thread_set_priority(init, VeskThreadPriorityInit);

    if (vesk_hal_nvm_get_boot_mode() == VeskHalNvmBootModeUpdate) {
        // The mode goes back to Normal before the update stage is entered, so a stage that fails
        // (or never starts) cannot bring the device back here: the next boot is a normal one.
        vesk_delay_ms(kUpdateBootDelayMs);
        vesk_hal_nvm_set_boot_mode(VeskHalNvmBootModeNormal);
        platform_boot_to_update();
        vesk_hal_power_reset();
    }

    vesk_thread_start(init);
    vesk_run();
    vesk_crash("Kernel is Dead");
}
