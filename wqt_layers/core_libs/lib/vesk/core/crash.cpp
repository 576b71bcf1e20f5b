// The crash routine: a broken invariant stops the whole system with a report on the log port
// and halts. It never resets the device.
//
// The report is printed piece by piece through the log's direct output path, in crash mode (the
// log lock is ignored, and each handler gets the whole report in turn, the serial log port
// first), with interrupts disabled from the first step to the end. A handler that fails on the
// way is dropped and the report goes on to the others.
#include <stddef.h>
#include <stdint.h>

#include <iterator>

#include <FreeRTOS.h>
#include <task.h>
#include <vesk_hal_cortex.h>
#include <vesk_hal_debug.h>
#include <vesk_hal_interrupt_info.h>

#include "check.h"
#include "log.h"
#include "memmgr.h"

const char* volatile __vesk_check_message = nullptr;
uint32_t __vesk_check_registers[13] = {};
static_assert(std::size(__vesk_check_registers) == VESK_HAL_CORTEX_CAPTURED_REGISTERS);

namespace {

volatile bool g_crashing = false;

// What the report says, taken by the first crash: the report is printed once for each log
// handler, also by a crash inside a handler, which drops that handler and goes on with the rest.
struct Report {
    const char* message;   // the text
    uint32_t exception;    // the active exception (0 in a thread)
    const char* task;      // the current task's name; null before the first task runs
    bool watermark_shown;  // in a task, not in an interrupt
    uint32_t stack_watermark;
    uint32_t heap_total;
    uint32_t heap_free;
    uint32_t heap_watermark;
};

Report g_report;

// Before the heap is set up (a crash before the first allocation) its figures are 0.
uint32_t heap_figure(size_t (*figure)(void)) {
    return static_cast<uint32_t>(memmgr_heap_is_ready() ? figure() : 0);
}

void put_register(const char* name, uint32_t value) {
    vesk_log_puts(name);
    vesk_log_puthex32(value);
}

void print_report() {
    const Report& r = g_report;
    vesk_log_puts("\r\n\x1b[0;31m[CRASH]");
    if (r.exception != 0) {
        vesk_log_puts("[ISR ");
        if (const char* name = vesk_hal_interrupt_get_name(r.exception)) {
            vesk_log_puts(name);
        } else {
            vesk_log_putu32(r.exception);
        }
        vesk_log_puts("] ");
    } else if (r.task) {
        vesk_log_puts("[");
        vesk_log_puts(r.task);
        vesk_log_puts("] ");
    } else {
        vesk_log_puts("[main] ");
    }
    vesk_log_puts(r.message);
    static const char* const kRegisterNames[12] = {
        "\r\n\tr0 : ", "\r\n\tr1 : ", "\r\n\tr2 : ", "\r\n\tr3 : ", "\r\n\tr4 : ",  "\r\n\tr5 : ",
        "\r\n\tr6 : ", "\r\n\tr7 : ", "\r\n\tr8 : ", "\r\n\tr9 : ", "\r\n\tr10 : ", "\r\n\tr11 : ",
    };
    for (int i = 0; i < 12; ++i) put_register(kRegisterNames[i], __vesk_check_registers[i]);
    put_register("\r\n\tlr : ", __vesk_check_registers[12]);
    if (r.watermark_shown) {
        vesk_log_puts("\r\n\tstack watermark: ");
        vesk_log_putu32(r.stack_watermark);
    }
    vesk_log_puts("\r\n\t     heap total: ");
    vesk_log_putu32(r.heap_total);
    vesk_log_puts("\r\n\t      heap free: ");
    vesk_log_putu32(r.heap_free);
    vesk_log_puts("\r\n\t heap watermark: ");
    vesk_log_putu32(r.heap_watermark);
    vesk_log_puts("\r\n\n");
    vesk_crash_handler();
    vesk_log_puts("\r\nSystem halted. Connect debugger for more info\r\n\x1b[0m\r\n");
}

// The report to every log handler in turn (crash mode decides the order), then the halt.
[[noreturn]] void report_and_halt() {
    while (vesk_log_crash_next_handler()) print_report();

    // 6-7. Keep the debug connection alive and halt.
    const bool debugger = vesk_hal_cortex_is_debugger_attached();
    vesk_hal_debug_enable();
    vesk_hal_cortex_halt(debugger);
}

}  // namespace

__attribute__((weak)) void vesk_crash_handler(void) {
    vesk_log_puts("No additional crash handler defined.\r\n");
}

[[noreturn]] __attribute__((noinline)) void __vesk_crash_implementation(const char* message) {
    // The caller's registers as they arrive, for whoever reads the report (the device takes the
    // message in r12 to keep r0..r3 intact).
    uint32_t registers[VESK_HAL_CORTEX_CAPTURED_REGISTERS];
    vesk_hal_cortex_capture_registers(registers);

    // 1. Interrupts off, for good.
    vesk_hal_cortex_disable_irq();
    if (g_crashing) {
        // A crash inside the crash report. A log handler that failed while it was being called is
        // dropped and the report goes on to the others; after any other failure the first report
        // stands as far as it got: halt now.
        if (vesk_log_crash_in_handler()) report_and_halt();
        vesk_hal_cortex_halt(vesk_hal_cortex_is_debugger_attached());
    }
    g_crashing = true;

    // 2. The message and the registers, for a debugger attached later.
    __vesk_check_message = message;
    for (uint32_t i = 0; i < VESK_HAL_CORTEX_CAPTURED_REGISTERS; ++i)
        __vesk_check_registers[i] = registers[i];

    // 3. The place.
    Report& r = g_report;
    r.exception = vesk_hal_cortex_get_exception_number();
    const bool in_isr = r.exception != 0;
    TaskHandle_t task = in_isr ? nullptr : xTaskGetCurrentTaskHandle();
    r.task = task ? pcTaskGetName(task) : nullptr;

    // 4. The text of coded messages.
    if (message == nullptr) {
        message = "Fatal Error";
    } else if (message == VESK_CRASH_MESSAGE_ASSERT) {
        message = "vesk_assert failed";
    } else if (message == VESK_CRASH_MESSAGE_CHECK) {
        message = "vesk_check failed";
    }
    r.message = message;

    // The figures. The watermark belongs to a thread: none in an interrupt, none before the first
    // task runs.
    r.watermark_shown = !in_isr && task;
    r.stack_watermark =
        r.watermark_shown
            ? static_cast<uint32_t>(uxTaskGetStackHighWaterMark(task) * sizeof(StackType_t))
            : 0;
    r.heap_total = heap_figure(memmgr_get_total_heap);
    r.heap_free = heap_figure(memmgr_get_free_heap);
    r.heap_watermark = heap_figure(memmgr_get_minimum_free_heap);

    // 5. The report, and the halt.
    vesk_log_enter_crash_mode();
    report_and_halt();
}

// The standard library's assertion hook: the expression text is the crash message.
extern "C" [[noreturn]] void __wrap___assert_func(const char* file, int line, const char* function,
                                                  const char* expression) {
    (void)file;
    (void)line;
    (void)function;
    __vesk_crash_implementation(expression);
}

// The kernel's assertion hook: a broken kernel invariant.
extern "C" void vAssertCalled(const char* file, int line) {
    (void)file;
    (void)line;
    __vesk_crash_implementation("FreeRTOS Assert");
}

// The standard library's abort.
extern "C" [[noreturn]] void __wrap_abort(void) {
    __vesk_crash_implementation("AbortHandler");
}
