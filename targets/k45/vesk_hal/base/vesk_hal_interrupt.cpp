#include "vesk_hal_interrupt.h"

#include <stddef.h>

#include <mcu/scb.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>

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

const char* vesk_hal_interrupt_get_name(uint32_t exception_number) {
    for (const Name& n : kNames) {
        if (n.exception == exception_number) return n.name;
    }
    return nullptr;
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

uint32_t vesk_hal_interrupt_get_time_in_isr_total(void) {
    return 0;
}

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
