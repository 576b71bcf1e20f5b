/*
 * Brings up the core runtime: init and run both require thread mode, unmasked interrupts and a
 * scheduler not yet started, and vesk_background loops reaping finished threads.
 */
#include "vesk.h"

#include <FreeRTOS.h>
#include <task.h>
#include <vesk_hal_cortex.h>

#include "check.h"
#include "log.h"
#include "record.h"
#include "thread.h"

namespace {

void check_start_context() {
    // Exception number 0 means thread mode.
    vesk_check(vesk_hal_cortex_get_exception_number() == 0 && !vesk_hal_cortex_is_irq_disabled());
    vesk_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

}  // namespace

void vesk_init(void) {
    check_start_context();
    vesk_thread_init();
    vesk_log_init();
    vesk_record_init();
}

void vesk_run(void) {
    check_start_context();
    vTaskStartScheduler();
}

void vesk_background(void) {
    for (;;) vesk_thread_scrub();
}
