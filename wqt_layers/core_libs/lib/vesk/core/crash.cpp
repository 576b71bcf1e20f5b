// The crash routine (provisional form: the report goes to the host's standard error and the
// process ends with the halt code 86; the full report on the log port replaces this).
#include <stdio.h>
#include <unistd.h>

#include <FreeRTOS.h>
#include <task.h>
#include <mcu/cortex.h>

#include "check.h"

const char* volatile __vesk_check_message = nullptr;
uint32_t __vesk_check_registers[13] = {};

__attribute__((weak)) void vesk_crash_handler(void) { fputs("No additional crash handler defined.\r\n", stderr); }

[[noreturn]] void __vesk_crash_implementation(const char* message) {
    __vesk_check_message = message;
    if (message == nullptr) message = "Fatal Error";
    if (message == VESK_CRASH_MESSAGE_ASSERT) message = "vesk_assert failed";
    if (message == VESK_CRASH_MESSAGE_CHECK) message = "vesk_check failed";
    if (__get_IPSR() != 0) {
        fprintf(stderr, "\r\n\x1b[0;31m[CRASH][ISR %u] %s\r\n", (unsigned)__get_IPSR(), message);
    } else if (TaskHandle_t t = xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED ? nullptr
                                                                                       : xTaskGetCurrentTaskHandle()) {
        fprintf(stderr, "\r\n\x1b[0;31m[CRASH][%s] %s\r\n", pcTaskGetName(t), message);
    } else {
        fprintf(stderr, "\r\n\x1b[0;31m[CRASH][main] %s\r\n", message);
    }
    vesk_crash_handler();
    fputs("System halted. Connect debugger for more info\r\n\x1b[0m\r\n", stderr);
    fflush(stderr);
    _exit(86);
}
