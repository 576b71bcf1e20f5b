#include "vesk_hal_interrupt_info.h"

#include <stddef.h>

namespace {

struct SystemName {
    uint32_t exception;
    const char* name;
};

constexpr SystemName kSystemNames[] = {
    {2, "NMI"},  {3, "HardFault"}, {4, "MemMgmt"}, {5, "BusFault"}, {6, "UsageFault"},
    {11, "SVC"}, {12, "DebugMon"}, {14, "PendSV"}, {15, "SysTick"},
};

constexpr uint32_t kFirstLineException = 16;

// The interrupt lines of this chip's vector table, by line number, named as their handlers are
// (without "_IRQHandler"). The lines after the last (132 on: the graphics and display lines of the
// family's larger parts) do not exist on this chip.
// clang-format off
constexpr const char* kLineNames[] = {
    "WWDG",                 // 0
    "PVD_PVM",              // 1
    "RTC",                  // 2
    "RTC_S",                // 3
    "TAMP",                 // 4
    "RAMCFG",               // 5
    "FLASH",                // 6
    "FLASH_S",              // 7
    "GTZC",                 // 8
    "RCC",                  // 9
    "RCC_S",                // 10
    "EXTI0",                // 11
    "EXTI1",                // 12
    "EXTI2",                // 13
    "EXTI3",                // 14
    "EXTI4",                // 15
    "EXTI5",                // 16
    "EXTI6",                // 17
    "EXTI7",                // 18
    "EXTI8",                // 19
    "EXTI9",                // 20
    "EXTI10",               // 21
    "EXTI11",               // 22
    "EXTI12",               // 23
    "EXTI13",               // 24
    "EXTI14",               // 25
    "EXTI15",               // 26
    "IWDG",                 // 27
    "SAES",                 // 28
    "GPDMA1_Channel0",      // 29
    "GPDMA1_Channel1",      // 30
    "GPDMA1_Channel2",      // 31
    "GPDMA1_Channel3",      // 32
    "GPDMA1_Channel4",      // 33
    "GPDMA1_Channel5",      // 34
    "GPDMA1_Channel6",      // 35
    "GPDMA1_Channel7",      // 36
    "ADC1_2",               // 37
    "DAC1",                 // 38
    "FDCAN1_IT0",           // 39
    "FDCAN1_IT1",           // 40
    "TIM1_BRK",             // 41
    "TIM1_UP",              // 42
    "TIM1_TRG_COM",         // 43
    "TIM1_CC",              // 44
    "TIM2",                 // 45
    "TIM3",                 // 46
    "TIM4",                 // 47
    "TIM5",                 // 48
    "TIM6",                 // 49
    "TIM7",                 // 50
    "TIM8_BRK",             // 51
    "TIM8_UP",              // 52
    "TIM8_TRG_COM",         // 53
    "TIM8_CC",              // 54
    "I2C1_EV",              // 55
    "I2C1_ER",              // 56
    "I2C2_EV",              // 57
    "I2C2_ER",              // 58
    "SPI1",                 // 59
    "SPI2",                 // 60
    "USART1",               // 61
    "USART2",               // 62
    "USART3",               // 63
    "UART4",                // 64
    "UART5",                // 65
    "LPUART1",              // 66
    "LPTIM1",               // 67
    "LPTIM2",               // 68
    "TIM15",                // 69
    "TIM16",                // 70
    "TIM17",                // 71
    "COMP",                 // 72
    "OTG_HS",               // 73
    "CRS",                  // 74
    "FMC",                  // 75
    "OCTOSPI1",             // 76
    "PWR_S3WU",             // 77
    "SDMMC1",               // 78
    "SDMMC2",               // 79
    "GPDMA1_Channel8",      // 80
    "GPDMA1_Channel9",      // 81
    "GPDMA1_Channel10",     // 82
    "GPDMA1_Channel11",     // 83
    "GPDMA1_Channel12",     // 84
    "GPDMA1_Channel13",     // 85
    "GPDMA1_Channel14",     // 86
    "GPDMA1_Channel15",     // 87
    "I2C3_EV",              // 88
    "I2C3_ER",              // 89
    "SAI1",                 // 90
    "SAI2",                 // 91
    "TSC",                  // 92
    "AES",                  // 93
    "RNG",                  // 94
    "FPU",                  // 95
    "HASH",                 // 96
    "PKA",                  // 97
    "LPTIM3",               // 98
    "SPI3",                 // 99
    "I2C4_ER",              // 100
    "I2C4_EV",              // 101
    "MDF1_FLT0",            // 102
    "MDF1_FLT1",            // 103
    "MDF1_FLT2",            // 104
    "MDF1_FLT3",            // 105
    "UCPD1",                // 106
    "ICACHE",               // 107
    "OTFDEC1",              // 108
    "OTFDEC2",              // 109
    "LPTIM4",               // 110
    "DCACHE1",              // 111
    "ADF1",                 // 112
    "ADC4",                 // 113
    "LPDMA1_Channel0",      // 114
    "LPDMA1_Channel1",      // 115
    "LPDMA1_Channel2",      // 116
    "LPDMA1_Channel3",      // 117
    "DMA2D",                // 118
    "DCMI_PSSI",            // 119
    "OCTOSPI2",             // 120
    "MDF1_FLT4",            // 121
    "MDF1_FLT5",            // 122
    "CORDIC",               // 123
    "FMAC",                 // 124
    "LSECSSD",              // 125
    "USART6",               // 126
    "I2C5_ER",              // 127
    "I2C5_EV",              // 128
    "I2C6_ER",              // 129
    "I2C6_EV",              // 130
    "HSPI1",                // 131
};
// clang-format on

}  // namespace

const char* vesk_hal_interrupt_get_name(uint32_t exception_number) {
    for (const SystemName& n : kSystemNames) {
        if (n.exception == exception_number) return n.name;
    }
    if (exception_number < kFirstLineException) return nullptr;
    const uint32_t line = exception_number - kFirstLineException;
    return line < sizeof kLineNames / sizeof kLineNames[0] ? kLineNames[line] : nullptr;
}

uint32_t vesk_hal_interrupt_get_time_in_isr_total(void) {
    return 0;
}
