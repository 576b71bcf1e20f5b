#include "vesk_hal_os.h"

#include <FreeRTOS.h>
#include <task.h>

#include <mcu/cortex.h>
#include <mcu/vectors.h>
#include <vesk/core/log.h>

#include "vesk_hal_power.h"

namespace {
constexpr char kTag[] = "VeskHalOs";
}  // namespace

void vesk_hal_os_init(void) {
    vesk_log_info(kTag, "Init OK");
}

void vesk_hal_os_tick(void) {
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}

// The tick interrupt's handler in the vector table.
extern "C" void VeskSysTick_Handler(void) {
    vesk_hal_os_tick();
}

// The kernel's tickless idle hook: the core waits for the next interrupt when sleep is allowed.
// While a holder forbids sleep (the insomnia counter is above 0) the idle task goes on running.
// No stop or standby mode is entered anywhere.
extern "C" void vPortSuppressTicksAndSleep(TickType_t expected_idle_time) {
    (void)expected_idle_time;
    if (vesk_hal_power_sleep_available()) mcu_core_wait_for_interrupt();
}
