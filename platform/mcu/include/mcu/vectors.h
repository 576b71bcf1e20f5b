// The exception handlers the firmware provides for the core's fault exceptions.
#pragma once

extern "C" {
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
}
