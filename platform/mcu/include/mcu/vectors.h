// The exception and interrupt handlers of the vector table that the firmware provides. The
// device's vector table names them at their exception numbers; the host's vector table
// (platform/mcu/host/vector_table.cpp) does the same. A handler the firmware does not link is the
// default handler.
#pragma once

extern "C" {
// System exceptions.
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void DebugMon_Handler(void);
void VeskSysTick_Handler(void);

// Device interrupt lines (the line number in brackets).
void TAMP_IRQHandler(void);              // 4
void RCC_IRQHandler(void);               // 9
void EXTI0_IRQHandler(void);             // 11
void EXTI1_IRQHandler(void);             // 12
void EXTI2_IRQHandler(void);             // 13
void EXTI3_IRQHandler(void);             // 14
void EXTI4_IRQHandler(void);             // 15
void EXTI5_IRQHandler(void);             // 16
void EXTI6_IRQHandler(void);             // 17
void EXTI7_IRQHandler(void);             // 18
void EXTI8_IRQHandler(void);             // 19
void EXTI9_IRQHandler(void);             // 20
void EXTI10_IRQHandler(void);            // 21
void EXTI11_IRQHandler(void);            // 22
void EXTI12_IRQHandler(void);            // 23
void EXTI13_IRQHandler(void);            // 24
void EXTI14_IRQHandler(void);            // 25
void EXTI15_IRQHandler(void);            // 26
void GPDMA1_Channel0_IRQHandler(void);   // 29
void GPDMA1_Channel1_IRQHandler(void);   // 30
void GPDMA1_Channel2_IRQHandler(void);   // 31
void GPDMA1_Channel3_IRQHandler(void);   // 32
void GPDMA1_Channel4_IRQHandler(void);   // 33
void GPDMA1_Channel5_IRQHandler(void);   // 34
void GPDMA1_Channel6_IRQHandler(void);   // 35
void GPDMA1_Channel7_IRQHandler(void);   // 36
void USART1_IRQHandler(void);            // 61
void USART2_IRQHandler(void);            // 62
void USART3_IRQHandler(void);            // 63
void UART4_IRQHandler(void);             // 64
void UART5_IRQHandler(void);             // 65
void LPUART1_IRQHandler(void);           // 66
void LPTIM1_IRQHandler(void);            // 67
void LPTIM2_IRQHandler(void);            // 68
void OTG_HS_IRQHandler(void);            // 73
void SDMMC1_IRQHandler(void);            // 78
void GPDMA1_Channel8_IRQHandler(void);   // 80
void GPDMA1_Channel9_IRQHandler(void);   // 81
void GPDMA1_Channel10_IRQHandler(void);  // 82
void GPDMA1_Channel11_IRQHandler(void);  // 83
void GPDMA1_Channel12_IRQHandler(void);  // 84
void GPDMA1_Channel13_IRQHandler(void);  // 85
void GPDMA1_Channel14_IRQHandler(void);  // 86
void GPDMA1_Channel15_IRQHandler(void);  // 87
void FPU_IRQHandler(void);               // 95
void LPTIM3_IRQHandler(void);            // 98
void UCPD1_IRQHandler(void);             // 106
void LPTIM4_IRQHandler(void);            // 110
void LPDMA1_Channel0_IRQHandler(void);   // 114
void LPDMA1_Channel1_IRQHandler(void);   // 115
void LPDMA1_Channel2_IRQHandler(void);   // 116
void LPDMA1_Channel3_IRQHandler(void);   // 117
void DMA2D_IRQHandler(void);             // 118
void USART6_IRQHandler(void);            // 126
}
