// Start-up of the pure-logic test image: the vector table, the reset handler (floating-point unit
// on, .data copied, .bss cleared, static constructors run, then the cases) and the fault
// handlers, which end the run as failed.
#include <stdint.h>
#include <string.h>

#include "logic_test_runner.h"
#include "semihosting.h"

extern "C" {
extern uint32_t __stack_top;
extern uint32_t __data_start;
extern uint32_t __data_end;
extern const uint32_t __data_load;
extern uint32_t __bss_start;
extern uint32_t __bss_end;
extern void (*const __init_array_start[])(void);
extern void (*const __init_array_end[])(void);

[[noreturn]] void logic_reset_handler(void);
[[noreturn]] void logic_start(void);
}

namespace {

[[noreturn]] void fault(const char* name) {
    logic_runner_report_fault(name);
    semihosting_exit(false);
}

void nmi_handler() {
    fault("NMI");
}
void hard_fault_handler() {
    fault("HardFault");
}
void mem_manage_handler() {
    fault("MemManage");
}
void bus_fault_handler() {
    fault("BusFault");
}
void usage_fault_handler() {
    fault("UsageFault");
}
void secure_fault_handler() {
    fault("SecureFault");
}
void unexpected_handler() {
    fault("an unexpected exception");
}

using Vector = void (*)(void);

}  // namespace

// The core's exception vectors 0-15: the initial stack pointer, then the handlers.
[[gnu::used, gnu::section(".logic_vectors")]] const Vector logic_vectors[16] = {
    reinterpret_cast<Vector>(&__stack_top),
    logic_reset_handler,
    nmi_handler,
    hard_fault_handler,
    mem_manage_handler,
    bus_fault_handler,
    usage_fault_handler,
    secure_fault_handler,
    nullptr,
    nullptr,
    nullptr,
    unexpected_handler,  // SVCall
    unexpected_handler,  // DebugMonitor
    nullptr,
    unexpected_handler,  // PendSV
    unexpected_handler,  // SysTick
};

// Full access to coprocessors 10 and 11 (the FPU) in CPACR before any code that may use it.
extern "C" [[gnu::naked]] void logic_reset_handler(void) {
    asm volatile(
        "movw r0, #0xed88\n"
        "movt r0, #0xe000\n"
        "ldr r1, [r0]\n"
        "orr r1, r1, #0x00f00000\n"
        "str r1, [r0]\n"
        "dsb\n"
        "isb\n"
        "b logic_start\n");
}

extern "C" void logic_start(void) {
    const size_t data_size = static_cast<size_t>(reinterpret_cast<uintptr_t>(&__data_end) -
                                                 reinterpret_cast<uintptr_t>(&__data_start));
    memcpy(&__data_start, &__data_load, data_size);
    memset(&__bss_start, 0,
           static_cast<size_t>(reinterpret_cast<uintptr_t>(&__bss_end) -
                               reinterpret_cast<uintptr_t>(&__bss_start)));
    for (void (*const* constructor)(void) = __init_array_start; constructor != __init_array_end;
         ++constructor) {
        (*constructor)();
    }
    semihosting_exit(logic_runner_run_all());
}
