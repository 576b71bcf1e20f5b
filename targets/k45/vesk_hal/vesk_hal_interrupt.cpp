/*
 * Routes device interrupt lines to handlers that drivers attach at run time, and holds the fault
 * and clock-security exception handlers. One slot list, VESK_HAL_INTERRUPT_SLOTS, generates three
 * things: the line table, with names looked up in the chip's vector list at compile time; the
 * id-order check; and the extern "C" line handlers. Each line handler calls run_slot, which
 * invokes the handler and context that set_isr_ex stored in g_slots. set_isr_ex keeps the
 * controller's enable, pending and priority state in step with each slot. The fault handlers
 * decode the fault status register into the raw log output before crashing.
 */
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

struct VectorName {
    uint32_t exception;
    const char* name;
};

// Every vector of the chip's list by exception number and name, for the slots' lines.
#define VECTOR_NAME_OF_EXCEPTION(number, name, handler) {number, #name},
#define VECTOR_NAME_OF_LINE(line, name) {kMcuVectorFirstLine + (line), #name},
// Line entries are stored as exception numbers, line plus kMcuVectorFirstLine, so exceptions and
// lines share one numbering in this table.
constexpr VectorName kVectorNames[] = {MCU_VECTORS(VECTOR_NAME_OF_EXCEPTION, VECTOR_NAME_OF_LINE)};
#undef VECTOR_NAME_OF_EXCEPTION
#undef VECTOR_NAME_OF_LINE

// True only when both strings agree through their terminators, so "LPTIM1" does not match
// "LPTIM10": the loop stops at the end of a, where b still holds '0'.
constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// Not constexpr: reaching it at compile time is the error that names a missing line.
void no_such_line_in_the_vector_list() {}

// The line of a device line of the list, by name; a name the list lacks does not compile.
consteval uint32_t line_of(const char* name) {
    // Only line entries are searched, so a name can never resolve to a core exception; the result
    // is the line's position, for example 4 for "TAMP".
    for (const VectorName& v : kVectorNames) {
        if (v.exception >= kMcuVectorFirstLine && same_text(v.name, name))
            return v.exception - kMcuVectorFirstLine;
    }
    no_such_line_in_the_vector_list();
    return 0;
}

// Stands for "no line" in the table for placeholders.
constexpr uint32_t kNoLine = 0;
// Controller priorities: the layer's Normal, and the least urgent (PendSV and the FPU line).
constexpr uint32_t kNormalPriority = 10;
constexpr uint32_t kLeastUrgent = 15;
constexpr uint32_t kTampLine = line_of("TAMP");  // the LSE's clock-security failures
constexpr uint32_t kFpuLine = line_of("FPU");
// This pins the two lines that init programs directly to the numbers the header documents.
static_assert(kTampLine == 4 && kFpuLine == 95);

// The slots in id order (VeskHalInterruptId): SLOT(id, vector) drives the line of `vector` in the
// chip's vector list (mcu/vectors.h) and is run by that line's handler; PLACEHOLDER(id) has no
// line on this chip.
// clang-format off
#define VESK_HAL_INTERRUPT_SLOTS(SLOT, PLACEHOLDER)      \
    SLOT(SdMmc1, SDMMC1)                                 \
    SLOT(GPDMA1Channel0, GPDMA1_Channel0)                \
    SLOT(GPDMA1Channel1, GPDMA1_Channel1)                \
    SLOT(GPDMA1Channel2, GPDMA1_Channel2)                \
    SLOT(GPDMA1Channel3, GPDMA1_Channel3)                \
    SLOT(GPDMA1Channel4, GPDMA1_Channel4)                \
    SLOT(GPDMA1Channel5, GPDMA1_Channel5)                \
    SLOT(GPDMA1Channel6, GPDMA1_Channel6)                \
    SLOT(GPDMA1Channel7, GPDMA1_Channel7)                \
    SLOT(GPDMA1Channel8, GPDMA1_Channel8)                \
    SLOT(GPDMA1Channel9, GPDMA1_Channel9)                \
    SLOT(GPDMA1Channel10, GPDMA1_Channel10)              \
    SLOT(GPDMA1Channel11, GPDMA1_Channel11)              \
    SLOT(GPDMA1Channel12, GPDMA1_Channel12)              \
    SLOT(GPDMA1Channel13, GPDMA1_Channel13)              \
    SLOT(GPDMA1Channel14, GPDMA1_Channel14)              \
    SLOT(GPDMA1Channel15, GPDMA1_Channel15)              \
    SLOT(LPDMA1Channel0, LPDMA1_Channel0)                \
    SLOT(LPDMA1Channel1, LPDMA1_Channel1)                \
    SLOT(LPDMA1Channel2, LPDMA1_Channel2)                \
    SLOT(LPDMA1Channel3, LPDMA1_Channel3)                \
    SLOT(DMA2D, DMA2D)                                   \
    PLACEHOLDER(GPU2D)                                   \
    PLACEHOLDER(GPU2DError)                              \
    SLOT(Usart1, USART1)                                 \
    SLOT(Usart2, USART2)                                 \
    SLOT(Usart3, USART3)                                 \
    SLOT(Usart6, USART6)                                 \
    SLOT(Uart4, UART4)                                   \
    SLOT(Uart5, UART5)                                   \
    SLOT(Rcc, RCC)                                       \
    SLOT(LPUART1, LPUART1)                               \
    SLOT(LPTIM1, LPTIM1)                                 \
    SLOT(LPTIM2, LPTIM2)                                 \
    SLOT(LPTIM3, LPTIM3)                                 \
    SLOT(LPTIM4, LPTIM4)                                 \
    SLOT(UCPD1, UCPD1)                                   \
    SLOT(USBHS, OTG_HS)
// clang-format on

#define SLOT_LINE(id, vector) line_of(#vector),
#define PLACEHOLDER_LINE(id) kNoLine,
// The table is indexed by slot id; placeholders hold kNoLine.
constexpr uint32_t kSlotLines[] = {VESK_HAL_INTERRUPT_SLOTS(SLOT_LINE, PLACEHOLDER_LINE)};
#undef SLOT_LINE
#undef PLACEHOLDER_LINE

#define SLOT_ID(id, ...) VeskHalInterruptId##id,
// Both macros yield the id, so placeholders are counted too and the array has one entry per id.
constexpr VeskHalInterruptId kSlotIds[] = {VESK_HAL_INTERRUPT_SLOTS(SLOT_ID, SLOT_ID)};
#undef SLOT_ID

// Position i must hold id i and the count must equal VeskHalInterruptIdMax. Indexing kSlotLines
// and g_slots by id then matches the enum, and reordering either the list or the enum fails the
// build.
constexpr bool slots_in_id_order() {
    for (size_t i = 0; i < sizeof kSlotIds / sizeof kSlotIds[0]; ++i) {
        if (static_cast<size_t>(kSlotIds[i]) != i) return false;
    }
    return sizeof kSlotIds / sizeof kSlotIds[0] == VeskHalInterruptIdMax;
}
static_assert(slots_in_id_order(), "the slot list follows VeskHalInterruptId, every id once");

struct Slot {
    VeskHalInterruptISR isr;
    void* context;
};

// One handler and context per id, with a null isr meaning free. set_isr_ex writes it from thread
// code, and run_slot reads it from the line handlers.
Slot g_slots[VeskHalInterruptIdMax] = {};

bool is_placeholder(VeskHalInterruptId index) {
    // This must name exactly the PLACEHOLDER entries of the slot list, since only these ids skip
    // the controller calls.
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
    // An id of VeskHalInterruptIdMax or above crashes.
    vesk_check(index < VeskHalInterruptIdMax);
    return kSlotLines[index];
}

void vesk_hal_interrupt_set_isr_ex(VeskHalInterruptId index, VeskHalInterruptPriority priority,
                                   VeskHalInterruptISR isr, void* context) {
    vesk_check(index < VeskHalInterruptIdMax);
    // Only −3..3 and 6 pass; 4 or 5 crash, as do values outside the scale.
    vesk_check((priority >= VeskHalInterruptPriorityLowest &&
                priority <= VeskHalInterruptPriorityHighest) ||
               priority == VeskHalInterruptPriorityKamiSama);
    const uint32_t line = kSlotLines[index];
    const bool has_line = !is_placeholder(index);
    if (isr) {
        // Attaching needs a free slot, so a second driver cannot silently take over a line.
        vesk_check(g_slots[index].isr == nullptr);
    } else if (has_line) {
        // The line is disabled and its pending request dropped before the slot is cleared, so it
        // cannot fire into run_slot with a null handler, which would crash.
        mcu_nvic_disable(line);
        mcu_nvic_clear_pending(line);
    }
    // A null isr frees the slot; the context is stored either way.
    g_slots[index] = Slot{isr, context};
    // The barrier makes the slot's store complete before the line is enabled below, so a handler
    // that runs at once reads the new slot.
    mcu_core_data_barrier();
    if (isr && has_line) {
        // Drops a request raised while the line had no handler, so it does not fire the moment the
        // line is enabled.
        mcu_nvic_clear_pending(line);
        // The controller value is 10 minus the layer value, where smaller is more urgent. For
        // example, Normal 0 gives 10, High 1 gives 9, Lowest −3 gives 13 and KamiSama 6 gives 4.
        mcu_nvic_set_priority(
            line, static_cast<uint32_t>(static_cast<int32_t>(kNormalPriority) - priority));
        mcu_nvic_enable(line);
    }
}

void vesk_hal_interrupt_set_isr(VeskHalInterruptId index, VeskHalInterruptISR isr, void* context) {
    // Before the kernel starts, slots get KamiSama, controller priority 4.
    vesk_hal_interrupt_set_isr_ex(index,
                                  vesk_kernel_is_running() ? VeskHalInterruptPriorityNormal
                                                           : VeskHalInterruptPriorityKamiSama,
                                  isr, context);
}

void vesk_hal_nvic_enable(uint32_t irq) {
    // This bypasses the slot table and uses the raw value 10, the same level as Normal.
    mcu_nvic_set_priority(irq, kNormalPriority);
    mcu_nvic_enable(irq);
}

void vesk_hal_interrupt_init(void) {
    // Priority 0 makes TAMP more urgent than any slot, whose most urgent value is 4.
    mcu_nvic_set_priority(kTampLine, 0);
    mcu_nvic_enable(kTampLine);
    mcu_scb_set_pendsv_priority(kLeastUrgent);
    // A read-modify-write, so only the mask's bits are cleared and the register's other bits keep
    // their values.
    mcu_syscfg_set_fpu_interrupt_enables(mcu_syscfg_get_fpu_interrupt_enables() &
                                         ~kSyscfgFpuimrMask);
    // 15 puts the FPU line at the same least-urgent level as PendSV.
    mcu_nvic_set_priority(kFpuLine, kLeastUrgent);
    mcu_nvic_enable(kFpuLine);
    {
        // The critical section spans the read and the write of SHCSR, so an update made between
        // them is not lost.
        VeskCriticalSection critical;
        mcu_scb_set_shcsr(mcu_scb_get_shcsr() | kScbShcsrMemfaultena | kScbShcsrBusfaultena |
                          kScbShcsrUsgfaultena);
    }
    vesk_log_info(kTag, "Init OK");
}

// Each slot's line handler runs the slot.
#define SLOT_HANDLER(id, vector)          \
    void vector##_IRQHandler(void) {      \
        run_slot(VeskHalInterruptId##id); \
    }
#define PLACEHOLDER_HANDLER(id)
extern "C" {
// For example, SLOT(SdMmc1, SDMMC1) becomes SDMMC1_IRQHandler calling
// run_slot(VeskHalInterruptIdSdMmc1). Placeholders expand to nothing, and C linkage keeps the
// names unmangled.
VESK_HAL_INTERRUPT_SLOTS(SLOT_HANDLER, PLACEHOLDER_HANDLER)
}
#undef SLOT_HANDLER
#undef PLACEHOLDER_HANDLER

namespace {

// An ANSI escape sequence that switches the terminal to red text after a line break; kColourReset
// switches it back.
constexpr char kRedHeader[] = "\r\n\x1b[0;31m";
constexpr char kColourReset[] = "\x1b[0m";

struct FaultBit {
    uint32_t bit;
    const char* text;
};

// Prints the text of each set bit on its own line, in the table's order.
void put_bits(uint32_t cfsr, const FaultBit* bits, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (cfsr & bits[i].bit) {
            vesk_log_puts(bits[i].text);
            vesk_log_puts("\r\n");
        }
    }
}

// Fills eight lower-case hex digits from the right, zero-padded; for example, 0x1f prints " -- at
// 0x0000001f".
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
    // The register is read once, so the bits and the valid flag come from the same snapshot.
    const uint32_t cfsr = mcu_scb_get_cfsr();
    vesk_log_puts(kRedHeader);
    vesk_log_puts("\r\nMem fault:\r\n");
    put_bits(cfsr, kBits, sizeof kBits / sizeof kBits[0]);
    // The address is printed only when the valid flag says the address register holds it.
    // Addresses up to 0xFFFFF, the last byte of the 1 MiB region that vesk_hal_mpu_init guards
    // from 0, are reported as null dereferences.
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
        // Only an address of exactly 0 is called a null dereference here.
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
    // Usage faults carry no address register, so only the bits are printed.
    put_bits(cfsr, kBits, sizeof kBits / sizeof kBits[0]);
    vesk_log_puts(kColourReset);
    vesk_crash("UsageFault");
}

void FPU_IRQHandler(void) {
    vesk_crash("FpuFault");
}

// The debug monitor returns at once.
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
    // Returns at once unless the LSE's clock-security detection flag is set.
    if (!(mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrLsecssd)) return;
    // Held until the function returns, so every read-modify-write of BDCR below runs without
    // interruption.
    VeskCriticalSection critical;
    // The LSE's clock security is switched off before the ready bit is checked.
    mcu_rcc_write(McuRccRegisterBdcr, mcu_rcc_read(McuRccRegisterBdcr) & ~kRccBdcrLsecsson);
    if (!(mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrLserdy)) {
        vesk_log_error(kTag, "LSE CSS fired: resetting system");
        vesk_hal_cortex_system_reset();
    }
    vesk_log_error(kTag, "LSE CSS fired: but LSE is alive");
    // Switched on again only on the path where the crystal still reports ready.
    mcu_rcc_write(McuRccRegisterBdcr, mcu_rcc_read(McuRccRegisterBdcr) | kRccBdcrLsecsson);
}
