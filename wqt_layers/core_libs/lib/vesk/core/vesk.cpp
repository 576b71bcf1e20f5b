#include "vesk.h"

#include <FreeRTOS.h>
#include <task.h>
#include <mcu/cortex.h>

#include "check.h"
#include "log.h"
#include "record.h"
#include "thread.h"

namespace {

void check_start_context() {
    vesk_check(__get_IPSR() == 0 && __get_PRIMASK() == 0);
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
