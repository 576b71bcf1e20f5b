// The host's vector table, made from the chip's vector list (mcu/vectors.h): one row per vector.
// Each handler is a weak reference, so a firmware that does not link one leaves its row empty and
// the vector runs the default handler, as the weak defaults of the device's table do.
#include "mcu_host_vectors.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <FreeRTOS.h>
#include <mcu/vectors.h>
#include <vesk_port.h>

#include "sim_exit_codes.h"
#include "sim_power.h"

#define WEAK_EXCEPTION_HANDLER(number, name, handler) [[gnu::weak]] void handler(void);
#define WEAK_LINE_HANDLER(line, name) [[gnu::weak]] void name##_IRQHandler(void);
extern "C" {
MCU_VECTORS(WEAK_EXCEPTION_HANDLER, WEAK_LINE_HANDLER)
}
#undef WEAK_EXCEPTION_HANDLER
#undef WEAK_LINE_HANDLER

namespace {

#define EXCEPTION_ROW(number, name, handler) {number, #name, handler},
#define LINE_ROW(line, name) {kMcuVectorFirstLine + (line), #name, name##_IRQHandler},
const McuHostVector kVectors[] = {MCU_VECTORS(EXCEPTION_ROW, LINE_ROW)};
#undef EXCEPTION_ROW
#undef LINE_ROW

constexpr uint32_t kTickException = 15;

const McuHostVector* vector_of(uint32_t exception) {
    const auto* end = std::end(kVectors);
    const auto* v = std::lower_bound(
        std::begin(kVectors), end, exception,
        [](const McuHostVector& row, uint32_t number) { return row.exception < number; });
    return v != end && v->exception == exception ? v : nullptr;
}

[[noreturn]] void default_handler(uint32_t exception) {
    char text[96];
    snprintf(text, sizeof text, "simulator: exception %u fired with no handler linked\n",
             static_cast<unsigned>(exception));
    (void)!write(2, text, strlen(text));
    sim_power_end_run(SimExitUnhandledInterrupt, "unhandled-interrupt");
}

}  // namespace

std::span<const McuHostVector> mcu_host_vectors(void) {
    return kVectors;
}

void mcu_host_vector_run(uint32_t exception) {
    const McuHostVector* v = vector_of(exception);
    if (v && v->handler) {
        v->handler();
        return;
    }
    // Without the firmware's tick handler the kernel's own takes the tick, as before the hardware
    // layer existed (suites of the core run so).
    if (exception == kTickException) {
        xPortSysTickHandler();
        return;
    }
    default_handler(exception);
}

void mcu_host_vector_fault(uint32_t exception) {
    vesk_port_enter_exception(exception);
    mcu_host_vector_run(exception);
}
