// The names of the crash report's "[ISR ...]": the system exceptions and the chip's lines.
#include <vesk_hal_interrupt.h>

#include "logic_test.h"

// Numbers 2 to 15 name the core's system exceptions, and 0, 1, 7 and 13 have no name. From 16 on,
// number n names the chip's interrupt line n - 16; numbers above 16 + 131, up to 0xFFFFFFFF, get
// no name.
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

// The slots' lines, and each named after the handler that serves the slot.
LOGIC_CASE(InterruptNames, SlotsLinesAndTheirNames) {
    // Each slot id gives its line, and exception 16 + line is named after the handler, which for
    // the USB slot is OTG_HS and not the id's spelling; VeskHalInterruptIdMax has no line and
    // crashes.
    const struct {
        VeskHalInterruptId id;
        uint32_t line;
        const char* name;
    } rows[] = {
        {VeskHalInterruptIdSdMmc1, 78, "SDMMC1"},
        {VeskHalInterruptIdGPDMA1Channel0, 29, "GPDMA1_Channel0"},
        {VeskHalInterruptIdGPDMA1Channel7, 36, "GPDMA1_Channel7"},
        {VeskHalInterruptIdGPDMA1Channel8, 80, "GPDMA1_Channel8"},
        {VeskHalInterruptIdGPDMA1Channel15, 87, "GPDMA1_Channel15"},
        {VeskHalInterruptIdLPDMA1Channel3, 117, "LPDMA1_Channel3"},
        {VeskHalInterruptIdDMA2D, 118, "DMA2D"},
        {VeskHalInterruptIdUsart1, 61, "USART1"},
        {VeskHalInterruptIdUsart6, 126, "USART6"},
        {VeskHalInterruptIdRcc, 9, "RCC"},
        {VeskHalInterruptIdLPTIM4, 110, "LPTIM4"},
        {VeskHalInterruptIdUCPD1, 106, "UCPD1"},
        {VeskHalInterruptIdUSBHS, 73, "OTG_HS"},
    };
    for (const auto& r : rows) {
        LOGIC_EXPECT_EQ(vesk_hal_interrupt_get_line(r.id), r.line);
        LOGIC_EXPECT_STREQ(vesk_hal_interrupt_get_name(16 + r.line), r.name);
    }
    LOGIC_EXPECT_CRASH(vesk_hal_interrupt_get_line(VeskHalInterruptIdMax));
}
