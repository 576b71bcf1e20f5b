// The device's vector table, made from the chip's vector list (mcu/vectors.h): the initial stack
// pointer, the reset path, then each vector's handler at its exception number. A handler the
// firmware does not define is a weak alias of the default handler, as Cortex-M start-up code has
// it, so the table always links; the firmware's own definition replaces the alias. A handler that
// sits alone in an object of a library must be linked for another reason, or the default serves.
//
// The table is the root of the image (its entry): what the device can run is what the reset path
// and the handlers reach.
#include <stdint.h>

#include <iterator>

#include <mcu/vectors.h>

#include "linker_symbols.h"

extern "C" {

[[noreturn]] void vesk_device_reset_path(void);  // reset_path.cpp

// A vector nothing handles: the core stays here, where a debugger finds it.
void vesk_device_default_handler(void) {
    volatile bool spinning = true;
    while (spinning) {
    }
}

#define DEFAULT_EXCEPTION_HANDLER(number, name, handler) \
    void handler(void) __attribute__((weak, alias("vesk_device_default_handler")));
#define DEFAULT_LINE_HANDLER(line, name) \
    void name##_IRQHandler(void) __attribute__((weak, alias("vesk_device_default_handler")));
MCU_VECTORS(DEFAULT_EXCEPTION_HANDLER, DEFAULT_LINE_HANDLER)
#undef DEFAULT_EXCEPTION_HANDLER
#undef DEFAULT_LINE_HANDLER

}  // extern "C"

namespace {

#define EXCEPTION_NUMBER(number, name, handler) number,
#define LINE_NUMBER(line, name) kMcuVectorFirstLine + (line),
constexpr uint32_t kNumbers[] = {MCU_VECTORS(EXCEPTION_NUMBER, LINE_NUMBER)};
#undef EXCEPTION_NUMBER
#undef LINE_NUMBER

// Words 0 (the stack pointer) to the list's last exception.
constexpr size_t kWords = kNumbers[std::size(kNumbers) - 1] + 1;

}  // namespace

struct VeskDeviceVectorTable {
    uint32_t* initial_stack;
    void (*entries[kWords - 1])(void);  // from exception 1, the reset; 0 where nothing is
};
static_assert(sizeof(VeskDeviceVectorTable) == kWords * sizeof(uint32_t));

namespace {

// The index in `entries` of an exception's word.
constexpr size_t entry(uint32_t exception) {
    return exception - 1;
}

constexpr VeskDeviceVectorTable make_table() {
    VeskDeviceVectorTable table{vesk_device_stack_top, {}};
    table.entries[entry(1)] = vesk_device_reset_path;
#define EXCEPTION_ENTRY(number, name, handler) table.entries[entry(number)] = handler;
#define LINE_ENTRY(line, name) \
    table.entries[entry(kMcuVectorFirstLine + (line))] = name##_IRQHandler;
    MCU_VECTORS(EXCEPTION_ENTRY, LINE_ENTRY)
#undef EXCEPTION_ENTRY
#undef LINE_ENTRY
    return table;
}

}  // namespace

// What the core reads at reset, and the image's entry.
extern "C" const VeskDeviceVectorTable vesk_device_vectors;
constinit const VeskDeviceVectorTable vesk_device_vectors
    [[gnu::used, gnu::section(".isr_vector")]] = make_table();
