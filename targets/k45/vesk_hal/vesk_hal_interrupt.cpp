#include "vesk_hal_interrupt.h"

#include <stddef.h>

#include <mcu/cortex.h>
#include <mcu/flash.h>
#include <mcu/nvic.h>
#include <mcu/rcc.h>
#include <mcu/scb.h>
#include <mcu/scb_control.h>
#include <mcu/syscfg.h>
#include <mcu/vectors.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>

#include "vesk_hal_cortex.h"

namespace {

constexpr char kTag[] = "VeskHalInterrupt";

constexpr uint32_t kNoLine = 0;
// Controller priorities: the layer's Normal, and the least urgent (PendSV and the FPU line).
constexpr uint32_t kNormalPriority = 10;
constexpr uint32_t kLeastUrgent = 15;
constexpr uint32_t kTampLine = 4;  // the LSE's clock-security failures
constexpr uint32_t kFpuLine = 95;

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

struct Slot {
    VeskHalInterruptISR isr;
    void* context;
};

Slot g_slots[VeskHalInterruptIdMax] = {};

bool is_placeholder(VeskHalInterruptId index) {
    return index == VeskHalInterruptIdGPU2D || index == VeskHalInterruptIdGPU2DError;
}

// A line's handler: the slot's handler with its context; nobody owning the slot is a crash.
void run_slot(VeskHalInterruptId index) {
    const Slot& slot = g_slots[index];
    vesk_check(slot.isr != nullptr);
    slot.isr(slot.context);
}

}  // namespace

uint32_t vesk_hal_interrupt_get_line(VeskHalInterruptId index) {
    vesk_check(index < VeskHalInterruptIdMax);
    return kSlotLines[index];
}

void vesk_hal_interrupt_set_isr_ex(VeskHalInterruptId index, VeskHalInterruptPriority priority,
                                   VeskHalInterruptISR isr, void* context) {
    vesk_check(index < VeskHalInterruptIdMax);
    vesk_check((priority >= VeskHalInterruptPriorityLowest &&
                priority <= VeskHalInterruptPriorityHighest) ||
               priority == VeskHalInterruptPriorityKamiSama);
    const uint32_t line = kSlotLines[index];
    const bool has_line = !is_placeholder(index);
    if (isr) {
        vesk_check(g_slots[index].isr == nullptr);
    } else if (has_line) {
        mcu_nvic_disable(line);
        mcu_nvic_clear_pending(line);
    }
    g_slots[index] = Slot{isr, context};
    mcu_core_data_barrier();
    if (isr && has_line) {
        mcu_nvic_clear_pending(line);
        mcu_nvic_set_priority(
            line, static_cast<uint32_t>(static_cast<int32_t>(kNormalPriority) - priority));
        mcu_nvic_enable(line);
    }
}

void vesk_hal_interrupt_set_isr(VeskHalInterruptId index, VeskHalInterruptISR isr, void* context) {
    vesk_hal_interrupt_set_isr_ex(index,
                                  vesk_kernel_is_running() ? VeskHalInterruptPriorityNormal
                                                           : VeskHalInterruptPriorityKamiSama,
                                  isr, context);
}

void vesk_hal_nvic_enable(uint32_t irq) {
    mcu_nvic_set_priority(irq, kNormalPriority);
    mcu_nvic_enable(irq);
}

void vesk_hal_interrupt_init(void) {
    mcu_nvic_set_priority(kTampLine, 0);
    mcu_nvic_enable(kTampLine);
    mcu_scb_set_pendsv_priority(kLeastUrgent);
    mcu_syscfg_set_fpu_interrupt_enables(mcu_syscfg_get_fpu_interrupt_enables() &
                                         ~kSyscfgFpuimrMask);
    mcu_nvic_set_priority(kFpuLine, kLeastUrgent);
    mcu_nvic_enable(kFpuLine);
    {
        VeskCriticalSection critical;
        mcu_scb_set_shcsr(mcu_scb_get_shcsr() | kScbShcsrMemfaultena | kScbShcsrBusfaultena |
                          kScbShcsrUsgfaultena);
    }
    vesk_log_info(kTag, "Init OK");
}

extern "C" {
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
void OTG_HS_IRQHandler(void) {
    run_slot(VeskHalInterruptIdUSBHS);
}
}

namespace {

constexpr char kRedHeader[] = "\r\n\x1b[0;31m";
constexpr char kColourReset[] = "\x1b[0m";

struct FaultBit {
    uint32_t bit;
    const char* text;
};

void put_bits(uint32_t cfsr, const FaultBit* bits, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (cfsr & bits[i].bit) {
            vesk_log_puts(bits[i].text);
            vesk_log_puts("\r\n");
        }
    }
}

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
    const uint32_t cfsr = mcu_scb_get_cfsr();
    vesk_log_puts(kRedHeader);
    vesk_log_puts("\r\nMem fault:\r\n");
    put_bits(cfsr, kBits, sizeof kBits / sizeof kBits[0]);
    if (cfsr & kScbCfsrMmarvalid) {
        const uint32_t address = mcu_scb_get_mmfar();
        put_address(address);
        vesk_log_puts(address > 0xFFFFFu ? " -- MPU fault, possibly stack overflow"
                                         : " -- NULL pointer dereference");
    }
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
    if (cfsr & kScbCfsrBfarvalid) {
        const uint32_t address = mcu_scb_get_bfar();
        put_address(address);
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
    vesk_log_puts("\r\nUsage fault\r\n");
    put_bits(cfsr, kBits, sizeof kBits / sizeof kBits[0]);
    vesk_log_puts(kColourReset);
    vesk_crash("UsageFault");
}

void FPU_IRQHandler(void) {
    vesk_crash("FpuFault");
}

void DebugMon_Handler(void) {}

// Two sources share the non-maskable interrupt: the HSE's clock security and the flash's ECC
// double-error detection. A flag left set would take the interrupt again at once, for ever, so a
// double error (which nothing can repair) ends in a crash that names the address.
void NMI_Handler(void) {
    if (mcu_rcc_hse_css_failed()) {
        mcu_rcc_clear_hse_css_flag();
        vesk_log_error(kTag, "HSE CSS fired: resetting system");
        vesk_hal_cortex_system_reset();
    }
    if (mcu_flash_ecc_double_error()) {
        vesk_log_error(kTag, "Flash ECC double error at 0x%08lx",
                       static_cast<unsigned long>(mcu_flash_ecc_error_address()));
        vesk_crash("Flash ECC double error");
    }
}

void TAMP_IRQHandler(void) {
    if (!(mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrLsecssd)) return;
    VeskCriticalSection critical;
    mcu_rcc_write(McuRccRegisterBdcr, mcu_rcc_read(McuRccRegisterBdcr) & ~kRccBdcrLsecsson);
    if (!(mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrLserdy)) {
        vesk_log_error(kTag, "LSE CSS fired: resetting system");
        vesk_hal_cortex_system_reset();
    }
    vesk_log_error(kTag, "LSE CSS fired: but LSE is alive");
    mcu_rcc_write(McuRccRegisterBdcr, mcu_rcc_read(McuRccRegisterBdcr) | kRccBdcrLsecsson);
}
