// The chip's vector table: every exception the STM32U595's vector table names, in one list.
//
// The list yields everything that names a vector: the declarations of the handlers (below), the
// device's vector table with its weak defaults (targets/k45/device/vector_table.cpp), the host's
// vector table that the simulated interrupts and host faults run through
// (platform/mcu/host/vector_table.cpp), and the names crash reports print
// (vesk_hal_interrupt_get_name). A new vector is one line here; the firmware handles it by
// defining its handler, and a vector whose handler the firmware does not define runs the default
// handler (on the device it spins; on the host it ends the run).
//
// MCU_VECTORS(EXCEPTION, LINE) expands, in order of exception number:
//   EXCEPTION(number, name, handler)  a system exception of the core
//   LINE(line, name)                  device interrupt line `line`: exception 16 + line, handled
//                                     by name##_IRQHandler
// `name` is the vector's name as crash reports print it: a line's is its handler's name without
// "_IRQHandler". The lines from 132 on (the graphics and display lines of the family's larger
// parts) do not exist on this chip; exception 7 (the secure fault) is not used by a non-secure
// build.
#pragma once

#include <stdint.h>

// clang-format off
#define MCU_VECTORS(EXCEPTION, LINE)             \
    EXCEPTION(2, NMI, NMI_Handler)               \
    EXCEPTION(3, HardFault, HardFault_Handler)   \
    EXCEPTION(4, MemMgmt, MemManage_Handler)     \
    EXCEPTION(5, BusFault, BusFault_Handler)     \
    EXCEPTION(6, UsageFault, UsageFault_Handler) \
    EXCEPTION(11, SVC, SVC_Handler)              \
    EXCEPTION(12, DebugMon, DebugMon_Handler)    \
    EXCEPTION(14, PendSV, PendSV_Handler)        \
    EXCEPTION(15, SysTick, VeskSysTick_Handler)  \
    LINE(0, WWDG)                                \
    LINE(1, PVD_PVM)                             \
    LINE(2, RTC)                                 \
    LINE(3, RTC_S)                               \
    LINE(4, TAMP)                                \
    LINE(5, RAMCFG)                              \
    LINE(6, FLASH)                               \
    LINE(7, FLASH_S)                             \
    LINE(8, GTZC)                                \
    LINE(9, RCC)                                 \
    LINE(10, RCC_S)                              \
    LINE(11, EXTI0)                              \
    LINE(12, EXTI1)                              \
    LINE(13, EXTI2)                              \
    LINE(14, EXTI3)                              \
    LINE(15, EXTI4)                              \
    LINE(16, EXTI5)                              \
    LINE(17, EXTI6)                              \
    LINE(18, EXTI7)                              \
    LINE(19, EXTI8)                              \
    LINE(20, EXTI9)                              \
    LINE(21, EXTI10)                             \
    LINE(22, EXTI11)                             \
    LINE(23, EXTI12)                             \
    LINE(24, EXTI13)                             \
    LINE(25, EXTI14)                             \
    LINE(26, EXTI15)                             \
    LINE(27, IWDG)                               \
    LINE(28, SAES)                               \
    LINE(29, GPDMA1_Channel0)                    \
    LINE(30, GPDMA1_Channel1)                    \
    LINE(31, GPDMA1_Channel2)                    \
    LINE(32, GPDMA1_Channel3)                    \
    LINE(33, GPDMA1_Channel4)                    \
    LINE(34, GPDMA1_Channel5)                    \
    LINE(35, GPDMA1_Channel6)                    \
    LINE(36, GPDMA1_Channel7)                    \
    LINE(37, ADC1_2)                             \
    LINE(38, DAC1)                               \
    LINE(39, FDCAN1_IT0)                         \
    LINE(40, FDCAN1_IT1)                         \
    LINE(41, TIM1_BRK)                           \
    LINE(42, TIM1_UP)                            \
    LINE(43, TIM1_TRG_COM)                       \
    LINE(44, TIM1_CC)                            \
    LINE(45, TIM2)                               \
    LINE(46, TIM3)                               \
    LINE(47, TIM4)                               \
    LINE(48, TIM5)                               \
    LINE(49, TIM6)                               \
    LINE(50, TIM7)                               \
    LINE(51, TIM8_BRK)                           \
    LINE(52, TIM8_UP)                            \
    LINE(53, TIM8_TRG_COM)                       \
    LINE(54, TIM8_CC)                            \
    LINE(55, I2C1_EV)                            \
    LINE(56, I2C1_ER)                            \
    LINE(57, I2C2_EV)                            \
    LINE(58, I2C2_ER)                            \
    LINE(59, SPI1)                               \
    LINE(60, SPI2)                               \
    LINE(61, USART1)                             \
    LINE(62, USART2)                             \
    LINE(63, USART3)                             \
    LINE(64, UART4)                              \
    LINE(65, UART5)                              \
    LINE(66, LPUART1)                            \
    LINE(67, LPTIM1)                             \
    LINE(68, LPTIM2)                             \
    LINE(69, TIM15)                              \
    LINE(70, TIM16)                              \
    LINE(71, TIM17)                              \
    LINE(72, COMP)                               \
    LINE(73, OTG_HS)                             \
    LINE(74, CRS)                                \
    LINE(75, FMC)                                \
    LINE(76, OCTOSPI1)                           \
    LINE(77, PWR_S3WU)                           \
    LINE(78, SDMMC1)                             \
    LINE(79, SDMMC2)                             \
    LINE(80, GPDMA1_Channel8)                    \
    LINE(81, GPDMA1_Channel9)                    \
    LINE(82, GPDMA1_Channel10)                   \
    LINE(83, GPDMA1_Channel11)                   \
    LINE(84, GPDMA1_Channel12)                   \
    LINE(85, GPDMA1_Channel13)                   \
    LINE(86, GPDMA1_Channel14)                   \
    LINE(87, GPDMA1_Channel15)                   \
    LINE(88, I2C3_EV)                            \
    LINE(89, I2C3_ER)                            \
    LINE(90, SAI1)                               \
    LINE(91, SAI2)                               \
    LINE(92, TSC)                                \
    LINE(93, AES)                                \
    LINE(94, RNG)                                \
    LINE(95, FPU)                                \
    LINE(96, HASH)                               \
    LINE(97, PKA)                                \
    LINE(98, LPTIM3)                             \
    LINE(99, SPI3)                               \
    LINE(100, I2C4_ER)                           \
    LINE(101, I2C4_EV)                           \
    LINE(102, MDF1_FLT0)                         \
    LINE(103, MDF1_FLT1)                         \
    LINE(104, MDF1_FLT2)                         \
    LINE(105, MDF1_FLT3)                         \
    LINE(106, UCPD1)                             \
    LINE(107, ICACHE)                            \
    LINE(108, OTFDEC1)                           \
    LINE(109, OTFDEC2)                           \
    LINE(110, LPTIM4)                            \
    LINE(111, DCACHE1)                           \
    LINE(112, ADF1)                              \
    LINE(113, ADC4)                              \
    LINE(114, LPDMA1_Channel0)                   \
    LINE(115, LPDMA1_Channel1)                   \
    LINE(116, LPDMA1_Channel2)                   \
    LINE(117, LPDMA1_Channel3)                   \
    LINE(118, DMA2D)                             \
    LINE(119, DCMI_PSSI)                         \
    LINE(120, OCTOSPI2)                          \
    LINE(121, MDF1_FLT4)                         \
    LINE(122, MDF1_FLT5)                         \
    LINE(123, CORDIC)                            \
    LINE(124, FMAC)                              \
    LINE(125, LSECSSD)                           \
    LINE(126, USART6)                            \
    LINE(127, I2C5_ER)                           \
    LINE(128, I2C5_EV)                           \
    LINE(129, I2C6_ER)                           \
    LINE(130, I2C6_EV)                           \
    LINE(131, HSPI1)
// clang-format on

// Exception number of device line 0.
constexpr uint32_t kMcuVectorFirstLine = 16;

// The handlers the firmware may define (SVC and PendSV are the kernel's).
#define MCU_VECTOR_DECLARE_EXCEPTION(number, name, handler) void handler(void);
#define MCU_VECTOR_DECLARE_LINE(line, name) void name##_IRQHandler(void);
extern "C" {
MCU_VECTORS(MCU_VECTOR_DECLARE_EXCEPTION, MCU_VECTOR_DECLARE_LINE)
}
#undef MCU_VECTOR_DECLARE_EXCEPTION
#undef MCU_VECTOR_DECLARE_LINE
