// The host's vector table. Each row is an exception number and the firmware's handler for it;
// handlers are weak references, so a firmware that does not link one gets the default handler.
// A new interrupt line gets its row here, its declaration in mcu/vectors.h and its handler in
// the firmware.
#include "mcu_host_vectors.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <FreeRTOS.h>
#include <mcu/vectors.h>
#include <vesk_port.h>

#include "irq_ctrl.h"
#include "sim_exit_codes.h"
#include "sim_power.h"

#pragma weak NMI_Handler
#pragma weak HardFault_Handler
#pragma weak MemManage_Handler
#pragma weak BusFault_Handler
#pragma weak UsageFault_Handler
#pragma weak DebugMon_Handler
#pragma weak VeskSysTick_Handler
#pragma weak TAMP_IRQHandler
#pragma weak RCC_IRQHandler
#pragma weak EXTI0_IRQHandler
#pragma weak EXTI1_IRQHandler
#pragma weak EXTI2_IRQHandler
#pragma weak EXTI3_IRQHandler
#pragma weak EXTI4_IRQHandler
#pragma weak EXTI5_IRQHandler
#pragma weak EXTI6_IRQHandler
#pragma weak EXTI7_IRQHandler
#pragma weak EXTI8_IRQHandler
#pragma weak EXTI9_IRQHandler
#pragma weak EXTI10_IRQHandler
#pragma weak EXTI11_IRQHandler
#pragma weak EXTI12_IRQHandler
#pragma weak EXTI13_IRQHandler
#pragma weak EXTI14_IRQHandler
#pragma weak EXTI15_IRQHandler
#pragma weak GPDMA1_Channel0_IRQHandler
#pragma weak GPDMA1_Channel1_IRQHandler
#pragma weak GPDMA1_Channel2_IRQHandler
#pragma weak GPDMA1_Channel3_IRQHandler
#pragma weak GPDMA1_Channel4_IRQHandler
#pragma weak GPDMA1_Channel5_IRQHandler
#pragma weak GPDMA1_Channel6_IRQHandler
#pragma weak GPDMA1_Channel7_IRQHandler
#pragma weak USART1_IRQHandler
#pragma weak USART2_IRQHandler
#pragma weak USART3_IRQHandler
#pragma weak UART4_IRQHandler
#pragma weak UART5_IRQHandler
#pragma weak LPUART1_IRQHandler
#pragma weak LPTIM1_IRQHandler
#pragma weak LPTIM2_IRQHandler
#pragma weak OTG_HS_IRQHandler
#pragma weak SDMMC1_IRQHandler
#pragma weak GPDMA1_Channel8_IRQHandler
#pragma weak GPDMA1_Channel9_IRQHandler
#pragma weak GPDMA1_Channel10_IRQHandler
#pragma weak GPDMA1_Channel11_IRQHandler
#pragma weak GPDMA1_Channel12_IRQHandler
#pragma weak GPDMA1_Channel13_IRQHandler
#pragma weak GPDMA1_Channel14_IRQHandler
#pragma weak GPDMA1_Channel15_IRQHandler
#pragma weak FPU_IRQHandler
#pragma weak LPTIM3_IRQHandler
#pragma weak UCPD1_IRQHandler
#pragma weak LPTIM4_IRQHandler
#pragma weak LPDMA1_Channel0_IRQHandler
#pragma weak LPDMA1_Channel1_IRQHandler
#pragma weak LPDMA1_Channel2_IRQHandler
#pragma weak LPDMA1_Channel3_IRQHandler
#pragma weak DMA2D_IRQHandler
#pragma weak USART6_IRQHandler

namespace {

constexpr uint32_t kLine = 16;  // exception number of device line 0

struct Vector {
    uint32_t exception;
    void (*handler)(void);
};

const Vector kVectors[] = {
    {2, NMI_Handler},
    {3, HardFault_Handler},
    {4, MemManage_Handler},
    {5, BusFault_Handler},
    {6, UsageFault_Handler},
    {12, DebugMon_Handler},
    {15, VeskSysTick_Handler},
    {kLine + 4, TAMP_IRQHandler},
    {kLine + 9, RCC_IRQHandler},
    {kLine + 11, EXTI0_IRQHandler},
    {kLine + 12, EXTI1_IRQHandler},
    {kLine + 13, EXTI2_IRQHandler},
    {kLine + 14, EXTI3_IRQHandler},
    {kLine + 15, EXTI4_IRQHandler},
    {kLine + 16, EXTI5_IRQHandler},
    {kLine + 17, EXTI6_IRQHandler},
    {kLine + 18, EXTI7_IRQHandler},
    {kLine + 19, EXTI8_IRQHandler},
    {kLine + 20, EXTI9_IRQHandler},
    {kLine + 21, EXTI10_IRQHandler},
    {kLine + 22, EXTI11_IRQHandler},
    {kLine + 23, EXTI12_IRQHandler},
    {kLine + 24, EXTI13_IRQHandler},
    {kLine + 25, EXTI14_IRQHandler},
    {kLine + 26, EXTI15_IRQHandler},
    {kLine + 29, GPDMA1_Channel0_IRQHandler},
    {kLine + 30, GPDMA1_Channel1_IRQHandler},
    {kLine + 31, GPDMA1_Channel2_IRQHandler},
    {kLine + 32, GPDMA1_Channel3_IRQHandler},
    {kLine + 33, GPDMA1_Channel4_IRQHandler},
    {kLine + 34, GPDMA1_Channel5_IRQHandler},
    {kLine + 35, GPDMA1_Channel6_IRQHandler},
    {kLine + 36, GPDMA1_Channel7_IRQHandler},
    {kLine + 61, USART1_IRQHandler},
    {kLine + 62, USART2_IRQHandler},
    {kLine + 63, USART3_IRQHandler},
    {kLine + 64, UART4_IRQHandler},
    {kLine + 65, UART5_IRQHandler},
    {kLine + 66, LPUART1_IRQHandler},
    {kLine + 67, LPTIM1_IRQHandler},
    {kLine + 68, LPTIM2_IRQHandler},
    {kLine + 73, OTG_HS_IRQHandler},
    {kLine + 78, SDMMC1_IRQHandler},
    {kLine + 80, GPDMA1_Channel8_IRQHandler},
    {kLine + 81, GPDMA1_Channel9_IRQHandler},
    {kLine + 82, GPDMA1_Channel10_IRQHandler},
    {kLine + 83, GPDMA1_Channel11_IRQHandler},
    {kLine + 84, GPDMA1_Channel12_IRQHandler},
    {kLine + 85, GPDMA1_Channel13_IRQHandler},
    {kLine + 86, GPDMA1_Channel14_IRQHandler},
    {kLine + 87, GPDMA1_Channel15_IRQHandler},
    {kLine + 95, FPU_IRQHandler},
    {kLine + 98, LPTIM3_IRQHandler},
    {kLine + 106, UCPD1_IRQHandler},
    {kLine + 110, LPTIM4_IRQHandler},
    {kLine + 114, LPDMA1_Channel0_IRQHandler},
    {kLine + 115, LPDMA1_Channel1_IRQHandler},
    {kLine + 116, LPDMA1_Channel2_IRQHandler},
    {kLine + 117, LPDMA1_Channel3_IRQHandler},
    {kLine + 118, DMA2D_IRQHandler},
    {kLine + 126, USART6_IRQHandler},
};

void (*handler_of(uint32_t exception))(void) {
    for (const Vector& v : kVectors) {
        if (v.exception == exception) return v.handler;
    }
    return nullptr;
}

[[noreturn]] void default_handler(uint32_t exception) {
    char text[96];
    snprintf(text, sizeof text, "simulator: exception %u fired with no handler linked\n",
             static_cast<unsigned>(exception));
    (void)!write(2, text, strlen(text));
    sim_power_end_run(SimExitUnhandledInterrupt, "unhandled-interrupt");
}

void run_vector(void* context) {
    mcu_host_vector_run(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)));
}

// Without the firmware's tick handler the kernel's own takes the tick, as before the hardware
// layer existed (tests of the core run so).
void kernel_tick(void*) {
    xPortSysTickHandler();
}

}  // namespace

void mcu_host_vector_run(uint32_t exception) {
    void (*handler)(void) = handler_of(exception);
    if (!handler) default_handler(exception);
    handler();
}

void mcu_host_vectors_attach(void) {
    vesk_port_irq_set_handler(2, run_vector, reinterpret_cast<void*>(uintptr_t{2}));
    if (VeskSysTick_Handler) {
        vesk_port_irq_set_handler(15, run_vector, reinterpret_cast<void*>(uintptr_t{15}));
    } else {
        vesk_port_irq_set_handler(15, kernel_tick, nullptr);
    }
    irq_ctrl_attach_kernel();
}
