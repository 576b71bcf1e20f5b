/*
 * Routes the firmware's interrupts through a table of slots. Each VeskHalInterruptId maps to one
 * NVIC line in kSlotLines, and vesk_hal_interrupt_set_isr_ex stores a handler and its context in
 * g_slots before enabling that line. Each named vector handler then runs its slot through
 * run_slot. The file also maps exception numbers to names for the log. The memory, bus and usage
 * fault handlers print the fault status bits that are set, and the address when it is valid,
 * before crashing.
 */
#include "vesk_hal_interrupt.h"

#include <stddef.h>

#include <mcu/cortex.h>
#include <mcu/nvic.h>
#include <mcu/scb.h>
#include <mcu/vectors.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>

namespace {

// The line recorded for slots with no line. The NVIC is never touched for these slots, because
// is_placeholder tests the IDs rather than this value.
constexpr uint32_t kNoLine = 0;

// clang-format off
constexpr uint32_t kSlotLines[] = {
    78,                                  // SDMMC1
    29, 30, 31, 32, 33, 34, 35, 36,      // GPDMA1 channels 0-7
    80, 81, 82, 83, 84, 85, 86, 87,      // GPDMA1 channels 8-15
    114, 115, 116, 117,                  // LPDMA1 channels 0-3
    118,                                 // DMA2D
    kNoLine, kNoLine,                    // GPU2D, GPU2D error: placeholders
    61, 62, 63, 126, 64, 65,             // USART1, USART2, USART3, USART6, UART4, UART5
    9,                                   // RCC
    66,                                  // LPUART1
    67, 68, 98, 110,                     // LPTIM1-4
    106,                                 // UCPD1
    73,                                  // USB HS
};
// clang-format on
static_assert(sizeof kSlotLines / sizeof kSlotLines[0] == VeskHalInterruptIdMax);

// The handler and context registered for one ID; a null isr marks the slot as free.
struct Slot {
    VeskHalInterruptISR isr;
    void* context;
};

// Indexed by VeskHalInterruptId and zero-initialised, so every slot starts free. It is written
// only in vesk_hal_interrupt_set_isr_ex and read by the vector handlers.
Slot g_slots[VeskHalInterruptIdMax] = {};

bool is_placeholder(VeskHalInterruptId index) {
    return index == VeskHalInterruptIdGPU2D || index == VeskHalInterruptIdGPU2DError;
}

// A line's handler: the slot's handler with its context; nobody owning the slot is a crash.
void run_slot(VeskHalInterruptId index) {
    const Slot& slot = g_slots[index];
    // A line is enabled only after its handler is stored, and is disabled before the handler is
    // cleared, so reaching this check means a vector ran for an unregistered slot.
    vesk_check(slot.isr != nullptr);
    slot.isr(slot.context);
}

}  // namespace

// For the two placeholder IDs this returns kNoLine; an index outside the table crashes.
uint32_t vesk_hal_interrupt_get_line(VeskHalInterruptId index) {
    vesk_check(index < VeskHalInterruptIdMax);
    return kSlotLines[index];
}

void vesk_hal_interrupt_set_isr_ex(VeskHalInterruptId index, VeskHalInterruptPriority priority,
                                   VeskHalInterruptISR isr, void* context) {
    vesk_check(index < VeskHalInterruptIdMax);
    // VeskHalInterruptPriorityKamiSama is accepted even though it lies outside the Lowest..Highest
    // range.
    vesk_check((priority >= VeskHalInterruptPriorityLowest &&
                priority <= VeskHalInterruptPriorityHighest) ||
               priority == VeskHalInterruptPriorityKamiSama);
    const uint32_t line = kSlotLines[index];
    const bool has_line = !is_placeholder(index);
    // Registering on an occupied slot crashes, so a handler must be cleared before it is replaced.
    // Clearing disables the line and drops any pending request first, so the vector cannot fire
    // while the slot is null.
    if (isr) {
        vesk_check(g_slots[index].isr == nullptr);
    } else if (has_line) {
        mcu_nvic_disable(line);
        mcu_nvic_clear_pending(line);
    }
    g_slots[index] = Slot{isr, context};
    // Makes sure the slot write has completed before the line is enabled, so the first interrupt
    // sees the new handler and context.
    mcu_core_data_barrier();
    if (isr && has_line) {
        // A request left over from before registration is dropped so that it does not fire at
        // once. The subtraction reverses the order, because a lower NVIC number is more urgent: an
        // enum value of 7 would become NVIC priority 3.
        mcu_nvic_clear_pending(line);
        mcu_nvic_set_priority(line, static_cast<uint32_t>(10 - priority));
        mcu_nvic_enable(line);
    }
}

// Registrations made before the kernel runs get VeskHalInterruptPriorityKamiSama; those made
// afterwards get VeskHalInterruptPriorityNormal.
void vesk_hal_interrupt_set_isr(VeskHalInterruptId index, VeskHalInterruptISR isr, void* context) {
    vesk_hal_interrupt_set_isr_ex(index,
                                  vesk_kernel_is_running() ? VeskHalInterruptPriorityNormal
                                                           : VeskHalInterruptPriorityKamiSama,
                                  isr, context);
}

extern "C" {
// Each C-linkage handler below is the vector for one line and only dispatches to its slot. A slot
// with no handler crashes in run_slot.
void SDMMC1_IRQHandler(void) {
    run_slot(VeskHalInterruptIdSdMmc1);
}
void GPDMA1_Channel0_IRQHandler(void) {
    run_slot(VeskHalInterruptIdGPDMA1Channel0);
}
void GPDMA1_Channel1_IRQHandler(void) {
    run_slot(VeskHalInterruptIdGPDMA1Channel1);
}
void GPDMA1_Channel2_IRQHandler(void) {
    run_slot(VeskHalInterruptIdGPDMA1Channel2);
}
void GPDMA1_Channel3_IRQHandler(void) {
    run_slot(VeskHalInterruptIdGPDMA1Channel3);
}
void GPDMA1_Channel4_IRQHandler(void) {
    run_slot(VeskHalInterruptIdGPDMA1Channel4);
}
void GPDMA1_Channel5_IRQHandler(void) {
    run_slot(VeskHalInterruptIdGPDMA1Channel5);
}
void GPDMA1_Channel6_IRQHandler(void) {
    run_slot(VeskHalInterruptIdGPDMA1Channel6);
}
void GPDMA1_Channel7_IRQHandler(void) {
    run_slot(VeskHalInterruptIdGPDMA1Channel7);
}
void GPDMA1_Channel8_IRQHandler(void) {
    run_slot(VeskHalInterruptIdGPDMA1Channel8);
}
void GPDMA1_Channel9_IRQHandler(void) {
    run_slot(VeskHalInterruptIdGPDMA1Channel9);
}
void GPDMA1_Channel10_IRQHandler(void) {
    run_slot(VeskHalInterruptIdGPDMA1Channel10);
}
void GPDMA1_Channel11_IRQHandler(void) {
    run_slot(VeskHalInterruptIdGPDMA1Channel11);
}
void GPDMA1_Channel12_IRQHandler(void) {
    run_slot(VeskHalInterruptIdGPDMA1Channel12);
}
void GPDMA1_Channel13_IRQHandler(void) {
    run_slot(VeskHalInterruptIdGPDMA1Channel13);
}
void GPDMA1_Channel14_IRQHandler(void) {
    run_slot(VeskHalInterruptIdGPDMA1Channel14);
}
void GPDMA1_Channel15_IRQHandler(void) {
    run_slot(VeskHalInterruptIdGPDMA1Channel15);
}
void LPDMA1_Channel0_IRQHandler(void) {
    run_slot(VeskHalInterruptIdLPDMA1Channel0);
}
void LPDMA1_Channel1_IRQHandler(void) {
    run_slot(VeskHalInterruptIdLPDMA1Channel1);
}
void LPDMA1_Channel2_IRQHandler(void) {
    run_slot(VeskHalInterruptIdLPDMA1Channel2);
}
void LPDMA1_Channel3_IRQHandler(void) {
    run_slot(VeskHalInterruptIdLPDMA1Channel3);
}
void DMA2D_IRQHandler(void) {
    run_slot(VeskHalInterruptIdDMA2D);
}
void USART1_IRQHandler(void) {
    run_slot(VeskHalInterruptIdUsart1);
}
void USART2_IRQHandler(void) {
    run_slot(VeskHalInterruptIdUsart2);
}
void USART3_IRQHandler(void) {
    run_slot(VeskHalInterruptIdUsart3);
}
void USART6_IRQHandler(void) {
    run_slot(VeskHalInterruptIdUsart6);
}
void UART4_IRQHandler(void) {
    run_slot(VeskHalInterruptIdUart4);
}
void UART5_IRQHandler(void) {
    run_slot(VeskHalInterruptIdUart5);
}
void RCC_IRQHandler(void) {
    run_slot(VeskHalInterruptIdRcc);
}
void LPUART1_IRQHandler(void) {
    run_slot(VeskHalInterruptIdLPUART1);
}
void LPTIM1_IRQHandler(void) {
    run_slot(VeskHalInterruptIdLPTIM1);
}
void LPTIM2_IRQHandler(void) {
    run_slot(VeskHalInterruptIdLPTIM2);
}
void LPTIM3_IRQHandler(void) {
    run_slot(VeskHalInterruptIdLPTIM3);
}
void LPTIM4_IRQHandler(void) {
    run_slot(VeskHalInterruptIdLPTIM4);
}
void UCPD1_IRQHandler(void) {
    run_slot(VeskHalInterruptIdUCPD1);
}
// The USB high-speed slot is served by the OTG_HS vector.
void OTG_HS_IRQHandler(void) {
    run_slot(VeskHalInterruptIdUSBHS);
}
}

namespace {

struct Name {
    uint32_t exception;
    const char* name;
};

// System exceptions and the interrupt lines the firmware uses so far.
constexpr Name kNames[] = {
    {2, "NMI"},        {3, "HardFault"},    {4, "MemMgmt"},      {5, "BusFault"},
    {6, "UsageFault"}, {11, "SVC"},         {12, "DebugMon"},    {14, "PendSV"},
    {15, "SysTick"},   {16 + 61, "USART1"}, {16 + 62, "USART2"},
};

}  // namespace

// A linear search that returns nullptr for any number not listed, such as 0 in thread mode or any
// line other than USART1 and USART2.
const char* vesk_hal_interrupt_get_name(uint32_t exception_number) {
    for (const Name& n : kNames) {
        if (n.exception == exception_number) return n.name;
    }
    return nullptr;
}

namespace {

// An ANSI escape sequence that turns the fault report red, preceded by a line break; kColourReset
// ends it.
constexpr char kRedHeader[] = "\r\n\x1b[0;31m";
constexpr char kColourReset[] = "\x1b[0m";

struct FaultBit {
    uint32_t bit;
    const char* text;
};

// Prints one line for each listed bit that is set in cfsr, in table order; bits not listed are
// never printed.
void put_bits(uint32_t cfsr, const FaultBit* bits, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (cfsr & bits[i].bit) {
            vesk_log_puts(bits[i].text);
            vesk_log_puts("\r\n");
        }
    }
}

// Writes eight lowercase, zero-padded hex digits, starting from the last digit, so 0x00A0 prints
// as "000000a0".
void put_address(uint32_t address) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char text[9];
    for (int i = 7; i >= 0; --i) {
        text[i] = kDigits[address & 0xF];
        address >>= 4;
    }
    text[8] = '\0';
    vesk_log_puts(" -- at 0x");
    vesk_log_puts(text);
    vesk_log_puts("\r\n");
}

}  // namespace

uint32_t vesk_hal_interrupt_get_time_in_isr_total(void) {
    return 0;
}

// Crashes at once, with no decoding of the fault status.
void HardFault_Handler(void) {
    vesk_crash("HardFault");
}

void MemManage_Handler(void) {
    static constexpr FaultBit kBits[] = {
        {kScbCfsrMlsperr, " - lazy stacking for exception entry"},
        {kScbCfsrMstkerr, " - stacking for exception entry"},
        {kScbCfsrMunstkerr, " - unstacking for exception return"},
        {kScbCfsrDaccviol, " - data access violation"},
        {kScbCfsrIaccviol, " - instruction access violation"},
    };
    // The status register is read once, so every bit test below uses the same snapshot.
    const uint32_t cfsr = mcu_scb_get_cfsr();
    vesk_log_puts(kRedHeader);
    vesk_log_puts("\r\nMem fault:\r\n");
    put_bits(cfsr, kBits, sizeof kBits / sizeof kBits[0]);
    // The fault address register holds a meaningful value only when the valid bit is set.
    if (cfsr & kScbCfsrMmarvalid) {
        const uint32_t address = mcu_scb_get_mmfar();
        put_address(address);
        // Addresses up to 0xFFFFF are reported as a null dereference, so 0x00000008 counts as null
        // while 0x20001000 counts as an MPU fault.
        vesk_log_puts(address > 0xFFFFFu ? " -- MPU fault, possibly stack overflow"
                                         : " -- NULL pointer dereference");
    }
    // The colour is reset before vesk_crash, so the crash output that follows is not printed in
    // red.
    vesk_log_puts(kColourReset);
    vesk_log_puts("\r\n");
    vesk_crash("MemManage");
}

void BusFault_Handler(void) {
    static constexpr FaultBit kBits[] = {
        {kScbCfsrLsperr, " - lazy stacking for exception entry"},
        {kScbCfsrStkerr, " - stacking for exception entry"},
        {kScbCfsrUnstkerr, " - unstacking for exception return"},
        {kScbCfsrImpreciserr, " - imprecise data access"},
        {kScbCfsrPreciserr, " - precise data access"},
        {kScbCfsrIbuserr, " - instruction"},
    };
    const uint32_t cfsr = mcu_scb_get_cfsr();
    vesk_log_puts(kRedHeader);
    vesk_log_puts("\r\nBus fault:\r\n");
    put_bits(cfsr, kBits, sizeof kBits / sizeof kBits[0]);
    // As with memory faults, the bus fault address is printed only when its valid bit is set.
    if (cfsr & kScbCfsrBfarvalid) {
        const uint32_t address = mcu_scb_get_bfar();
        put_address(address);
        // Only an address of exactly 0 is labelled a null dereference here.
        if (address == 0) vesk_log_puts(" -- NULL pointer dereference");
    }
    vesk_log_puts(kColourReset);
    vesk_log_puts("\r\n");
    vesk_crash("BusFault");
}

void UsageFault_Handler(void) {
    static constexpr FaultBit kBits[] = {
        {kScbCfsrDivbyzero, " - division by zero"},
        {kScbCfsrUnaligned, " - unaligned access"},
        {kScbCfsrStkof, " - stack overflow"},
        {kScbCfsrNocp, " - no coprocessor"},
        {kScbCfsrInvpc, " - invalid PC"},
        {kScbCfsrInvstate, " - invalid state"},
        {kScbCfsrUndefinstr, " - undefined instruction"},
    };
    const uint32_t cfsr = mcu_scb_get_cfsr();
    vesk_log_puts(kRedHeader);
    // Usage faults record no address, so only the status bits are reported.
    vesk_log_puts("\r\nUsage fault\r\n");
    put_bits(cfsr, kBits, sizeof kBits / sizeof kBits[0]);
    vesk_log_puts(kColourReset);
    vesk_crash("UsageFault");
}
