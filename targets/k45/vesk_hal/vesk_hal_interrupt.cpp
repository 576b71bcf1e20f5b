#include "vesk_hal_interrupt.h"

#include <stddef.h>

namespace {

struct Name {
    uint32_t exception;
    const char* name;
};

// System exceptions and the interrupt lines the firmware uses so far.
constexpr Name kNames[] = {
    {2, "NMI"},        {3, "HardFault"},  {4, "MemMgmt"},       {5, "BusFault"},
    {6, "UsageFault"}, {11, "SVC"},       {12, "DebugMon"},     {14, "PendSV"},
    {15, "SysTick"},   {16 + 61, "USART1"}, {16 + 62, "USART2"},
};

}  // namespace

const char* vesk_hal_interrupt_get_name(uint32_t exception_number) {
    for (const Name& n : kNames) {
        if (n.exception == exception_number) return n.name;
    }
    return nullptr;
}
