// The interrupt module: the 38 interrupt slots that drivers attach their handlers to, the
// layer's priority scale on the interrupt controller, the fault exception handlers and the
// handlers of the two crystals' clock-security failures. The names of exceptions and the time in
// handlers, which the core runtime reads, are the base module vesk_hal_interrupt_info.h.
#pragma once

#include <stdint.h>

#include "vesk_hal_interrupt_info.h"

// The slots, each driving one interrupt line of the controller (its line number in brackets).
typedef enum : uint8_t {
    VeskHalInterruptIdSdMmc1 = 0,          // 78
    VeskHalInterruptIdGPDMA1Channel0 = 1,  // 29 (channels 0-7: 29-36)
    VeskHalInterruptIdGPDMA1Channel1 = 2,
    VeskHalInterruptIdGPDMA1Channel2 = 3,
    VeskHalInterruptIdGPDMA1Channel3 = 4,
    VeskHalInterruptIdGPDMA1Channel4 = 5,
    VeskHalInterruptIdGPDMA1Channel5 = 6,
    VeskHalInterruptIdGPDMA1Channel6 = 7,
    VeskHalInterruptIdGPDMA1Channel7 = 8,
    VeskHalInterruptIdGPDMA1Channel8 = 9,  // 80 (channels 8-15: 80-87)
    VeskHalInterruptIdGPDMA1Channel9 = 10,
    VeskHalInterruptIdGPDMA1Channel10 = 11,
    VeskHalInterruptIdGPDMA1Channel11 = 12,
    VeskHalInterruptIdGPDMA1Channel12 = 13,
    VeskHalInterruptIdGPDMA1Channel13 = 14,
    VeskHalInterruptIdGPDMA1Channel14 = 15,
    VeskHalInterruptIdGPDMA1Channel15 = 16,
    VeskHalInterruptIdLPDMA1Channel0 = 17,  // 114-117
    VeskHalInterruptIdLPDMA1Channel1 = 18,
    VeskHalInterruptIdLPDMA1Channel2 = 19,
    VeskHalInterruptIdLPDMA1Channel3 = 20,
    VeskHalInterruptIdDMA2D = 21,       // 118
    VeskHalInterruptIdGPU2D = 22,       // none on this chip (placeholder)
    VeskHalInterruptIdGPU2DError = 23,  // none on this chip (placeholder)
    VeskHalInterruptIdUsart1 = 24,      // 61
    VeskHalInterruptIdUsart2 = 25,      // 62
    VeskHalInterruptIdUsart3 = 26,      // 63
    VeskHalInterruptIdUsart6 = 27,      // 126
    VeskHalInterruptIdUart4 = 28,       // 64
    VeskHalInterruptIdUart5 = 29,       // 65
    VeskHalInterruptIdRcc = 30,         // 9
    VeskHalInterruptIdLPUART1 = 31,     // 66
    VeskHalInterruptIdLPTIM1 = 32,      // 67
    VeskHalInterruptIdLPTIM2 = 33,      // 68
    VeskHalInterruptIdLPTIM3 = 34,      // 98
    VeskHalInterruptIdLPTIM4 = 35,      // 110
    VeskHalInterruptIdUCPD1 = 36,       // 106
    VeskHalInterruptIdUSBHS = 37,       // 73
    VeskHalInterruptIdMax = 38,
} VeskHalInterruptId;

// The layer's priority scale; the controller priority is 10 − value (lower is more urgent):
// Lowest 13, Normal 10, Highest 7, KamiSama 4.
typedef enum : int8_t {
    VeskHalInterruptPriorityLowest = -3,
    VeskHalInterruptPriorityLower = -2,
    VeskHalInterruptPriorityLow = -1,
    VeskHalInterruptPriorityNormal = 0,
    VeskHalInterruptPriorityHigh = 1,
    VeskHalInterruptPriorityHigher = 2,
    VeskHalInterruptPriorityHighest = 3,
    VeskHalInterruptPriorityKamiSama = 6,
} VeskHalInterruptPriority;

typedef void (*VeskHalInterruptISR)(void* context);

// The module's start-up in the thread "Init": the TAMP line (4, the LSE's clock-security failures)
// at controller priority 0 and enabled; PendSV at 15; the FPU line (95) at 15 and enabled, with
// every floating-point exception's interrupt enable cleared (it never fires for arithmetic); the
// memory-management, bus and usage fault exceptions enabled. Logs "Init OK" under
// "VeskHalInterrupt".
void vesk_hal_interrupt_init(void);

// Interrupt line `irq` at controller priority 10 (in the current priority grouping), then enabled.
void vesk_hal_nvic_enable(uint32_t irq);

// The slot's line number on the controller; the two placeholders have none (0 in the table).
uint32_t vesk_hal_interrupt_get_line(VeskHalInterruptId index);

// Attaches `isr` (with `context`) to a slot, or detaches with a null `isr`. A slot above 37 or a
// priority outside −3..3 and other than 6 crashes; a handler is never replaced (attaching to an
// owned slot crashes; remove it first). Detaching disables the line and clears its pending state
// first; attaching clears the pending state, sets the line's priority and enables it. The
// placeholders keep the handler and touch no line.
void vesk_hal_interrupt_set_isr_ex(VeskHalInterruptId index, VeskHalInterruptPriority priority,
                                   VeskHalInterruptISR isr, void* context);
// set_isr_ex with Normal once the kernel runs, KamiSama before it starts.
void vesk_hal_interrupt_set_isr(VeskHalInterruptId index, VeskHalInterruptISR isr, void* context);

// Fault exception handlers: HardFault crashes with "HardFault"; the memory-management, bus and
// usage faults print the decoded fault status to the log output (raw, in red) and crash with
// "MemManage", "BusFault" and "UsageFault"; the FPU line crashes with "FpuFault"; the debug
// monitor does nothing.
//
// NMI_Handler: an HSE clock-security failure clears its flag, logs "HSE CSS fired: resetting
// system" (error, "VeskHalInterrupt") and resets the system; a flash ECC double error logs its
// address and crashes with "Flash ECC double error" (returning would take the interrupt again for
// ever); anything else returns. TAMP_IRQHandler: an LSE clock-security failure switches the LSE's
// clock security off, then resets the system when the crystal no longer reports ready ("LSE CSS
// fired: resetting system"), or logs "LSE CSS fired: but LSE is alive" and switches it on again.
extern "C" {
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void DebugMon_Handler(void);
void FPU_IRQHandler(void);
void TAMP_IRQHandler(void);
}
