// The names of the crash report's "[ISR ...]": the system exceptions and the chip's lines.
#include <vesk_hal_interrupt.h>

#include "logic_test.h"

LOGIC_CASE(InterruptNames, SystemExceptionsAndDeviceLines) {
    const struct {
        uint32_t exception;
        const char* name;
    } rows[] = {
        {0, nullptr},        {1, nullptr},        {2, "NMI"},          {3, "HardFault"},
        {4, "MemMgmt"},      {5, "BusFault"},     {6, "UsageFault"},   {7, nullptr},
        {11, "SVC"},         {12, "DebugMon"},    {13, nullptr},       {14, "PendSV"},
        {15, "SysTick"},     {16, "WWDG"},        {16 + 4, "TAMP"},    {16 + 9, "RCC"},
        {16 + 11, "EXTI0"},  {16 + 26, "EXTI15"}, {16 + 27, "IWDG"},   {16 + 55, "I2C1_EV"},
        {16 + 90, "SAI1"},   {16 + 94, "RNG"},    {16 + 95, "FPU"},    {16 + 125, "LSECSSD"},
        {16 + 131, "HSPI1"}, {16 + 132, nullptr}, {16 + 200, nullptr}, {0xFFFFFFFFu, nullptr},
    };
    for (const auto& r : rows) LOGIC_EXPECT_STREQ(vesk_hal_interrupt_get_name(r.exception), r.name);
}
