#include "vesk_hal_interrupt_info.h"

#include <stddef.h>

#include <mcu/vectors.h>

namespace {

struct VectorName {
    uint32_t exception;
    const char* name;
};

// Every vector of the chip's list (mcu/vectors.h) by exception number, named as the list names
// it: a line as its handler, without "_IRQHandler".
#define VECTOR_NAME_OF_EXCEPTION(number, name, handler) {number, #name},
#define VECTOR_NAME_OF_LINE(line, name) {kMcuVectorFirstLine + (line), #name},
constexpr VectorName kVectorNames[] = {MCU_VECTORS(VECTOR_NAME_OF_EXCEPTION, VECTOR_NAME_OF_LINE)};
#undef VECTOR_NAME_OF_EXCEPTION
#undef VECTOR_NAME_OF_LINE

}  // namespace

const char* vesk_hal_interrupt_get_name(uint32_t exception_number) {
    for (const VectorName& v : kVectorNames) {
        if (v.exception == exception_number) return v.name;
    }
    return nullptr;
}

uint32_t vesk_hal_interrupt_get_time_in_isr_total(void) {
    return 0;
}
