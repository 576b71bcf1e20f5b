// The interrupt slots on the interrupt controller model: the priority scale, attaching and
// detaching, the handler running as interrupt context of its line, and the misuse; the names of
// exceptions and lines; the module's start-up.
#include <gtest/gtest.h>

#include <irq_ctrl.h>
#include <mcu/nvic.h>
#include <mcu/scb_control.h>
#include <mcu/syscfg.h>
#include <vesk/core/kernel.h>
#include <vesk_hal_cortex.h>
#include <vesk_hal_interrupt.h>

#include "firmware_test_support.h"
#include "board_test_support.h"

using namespace board_test;

namespace {

void nothing(void*) {}

struct Seen {
    int calls = 0;
    void* context = nullptr;
    uint32_t exception = 0;
    bool irq_context = false;
};

Seen g_seen;

void record(void* context) {
    ++g_seen.calls;
    g_seen.context = context;
    g_seen.exception = vesk_hal_cortex_get_exception_number();
    g_seen.irq_context = vesk_kernel_is_irq_or_masked();
}

class SlotDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

// Controller priority = 10 − value; before the scheduler set_isr takes KamiSama (4), once it
// runs Normal (10). Attaching enables the line with its pending state cleared.
TEST(InterruptSlots, PriorityScaleAndSetIsrDefaults) {
    struct Case {
        VeskHalInterruptPriority priority;
        uint32_t controller;
    };
    const Case cases[] = {
        {VeskHalInterruptPriorityLowest, 13}, {VeskHalInterruptPriorityLow, 11},
        {VeskHalInterruptPriorityNormal, 10}, {VeskHalInterruptPriorityHigh, 9},
        {VeskHalInterruptPriorityHighest, 7}, {VeskHalInterruptPriorityKamiSama, 4}};
    boot_reset_context();
    for (const Case& c : cases) {
        mcu_nvic_set_pending(61);
        vesk_hal_interrupt_set_isr_ex(VeskHalInterruptIdUsart1, c.priority, nothing, nullptr);
        const IrqCtrlLine line = irq_ctrl_line(61);
        EXPECT_EQ(line.priority, c.controller);
        EXPECT_TRUE(line.enabled);
        vesk_hal_interrupt_set_isr(VeskHalInterruptIdUsart1, nullptr, nullptr);
        EXPECT_FALSE(irq_ctrl_line(61).enabled);
    }
    vesk_hal_interrupt_set_isr(VeskHalInterruptIdSdMmc1, nothing, nullptr);
    EXPECT_EQ(irq_ctrl_line(78).priority, 4u) << "before the scheduler";
    vesk_hal_interrupt_set_isr(VeskHalInterruptIdSdMmc1, nullptr, nullptr);
    end_reset_context();

    uint32_t running = 0;
    vesk_test::run_firmware([&] {
        vesk_hal_interrupt_set_isr(VeskHalInterruptIdSdMmc1, nothing, nullptr);
        running = irq_ctrl_line(78).priority;
        vesk_hal_interrupt_set_isr(VeskHalInterruptIdSdMmc1, nullptr, nullptr);
    });
    EXPECT_EQ(running, 10u) << "once the scheduler runs";
}

// A line raised by its device runs the slot's handler with its context, as interrupt context
// with the line's exception number; a detached slot's line stays quiet.
TEST(InterruptSlots, RaisedLineRunsTheSlotsHandler) {
    static int context_token;
    g_seen = {};
    int after_detach = -1;
    vesk_test::run_firmware(
        [&] {
            vesk_hal_interrupt_set_isr(VeskHalInterruptIdGPDMA1Channel9, record, &context_token);
            on_host_thread([] { irq_ctrl_raise(81); });
            vesk_delay_ms(1);
            vesk_hal_interrupt_set_isr(VeskHalInterruptIdGPDMA1Channel9, nullptr, nullptr);
            on_host_thread([] { irq_ctrl_raise(81); });
            vesk_delay_ms(1);
            after_detach = g_seen.calls;
        },
        vesk_test::virtual_time());
    EXPECT_EQ(after_detach, 1);
    EXPECT_EQ(g_seen.context, &context_token);
    EXPECT_EQ(g_seen.exception, 16u + 81u);
    EXPECT_TRUE(g_seen.irq_context);
    EXPECT_TRUE(irq_ctrl_line(81).pending) << "latched, line disabled";
}

// The placeholders have no line: attaching to them touches none.
TEST(InterruptSlots, PlaceholdersTouchNoLine) {
    boot_reset_context();
    EXPECT_EQ(vesk_hal_interrupt_get_line(VeskHalInterruptIdGPU2D), 0u);
    vesk_hal_interrupt_set_isr(VeskHalInterruptIdGPU2D, nothing, nullptr);
    EXPECT_FALSE(irq_ctrl_line(0).enabled);
    vesk_hal_interrupt_set_isr(VeskHalInterruptIdGPU2D, nullptr, nullptr);
    // Detaching from an empty slot is allowed.
    vesk_hal_interrupt_set_isr(VeskHalInterruptIdUsart2, nullptr, nullptr);
    end_reset_context();
}

TEST_F(SlotDeathTest, AHandlerIsNeverReplaced) {
    EXPECT_EXIT(
        {
            boot_reset_context();
            vesk_hal_interrupt_set_isr(VeskHalInterruptIdUsart1, nothing, nullptr);
            vesk_hal_interrupt_set_isr(VeskHalInterruptIdUsart1, nothing, nullptr);
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
}

TEST_F(SlotDeathTest, PriorityOffTheScaleCrashes) {
    for (int p : {-4, 4, 5, 7}) {
        EXPECT_EXIT(
            {
                boot_reset_context();
                vesk_hal_interrupt_set_isr_ex(VeskHalInterruptIdUsart1,
                                              static_cast<VeskHalInterruptPriority>(p), nothing,
                                              nullptr);
            },
            ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed")
            << p;
    }
}

TEST_F(SlotDeathTest, SlotPastTheTableCrashes) {
    EXPECT_EXIT(
        {
            boot_reset_context();
            vesk_hal_interrupt_set_isr(VeskHalInterruptIdMax, nothing, nullptr);
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
}

// An interrupt of a line nobody owns: the crash report names the interrupt.
TEST_F(SlotDeathTest, InterruptOfAnEmptySlotCrashes) {
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.log_to_stderr = true;
    EXPECT_EXIT(vesk_test::run_firmware(
                    [] {
                        mcu_nvic_enable(61);
                        on_host_thread([] { irq_ctrl_raise(61); });
                        vesk_delay_ms(1);
                    },
                    config),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode),
                "\\[CRASH\\]\\[ISR USART1\\] vesk_check failed");
}

// The names of the crash report's "[ISR ...]": the system exceptions, and each interrupt line of
// the chip named as its handler, without "_IRQHandler".
TEST(InterruptNames, SystemExceptionsAndDeviceLines) {
    const struct {
        uint32_t exception;
        const char* name;
    } rows[] = {
        {0, nullptr},        {1, nullptr},        {2, "NMI"},          {3, "HardFault"},
        {4, "MemMgmt"},      {5, "BusFault"},     {6, "UsageFault"},   {7, nullptr},
        {11, "SVC"},         {12, "DebugMon"},    {13, nullptr},       {14, "PendSV"},
        {15, "SysTick"},     {16, "WWDG"},        {16 + 4, "TAMP"},    {16 + 9, "RCC"},
        {16 + 11, "EXTI0"},  {16 + 26, "EXTI15"}, {16 + 27, "IWDG"},   {16 + 55, "I2C1_EV"},
        {16 + 90, "SAI1"},   {16 + 94, "RNG"},    {16 + 95, "FPU"},    {16 + 125, "LSECSSD"},
        {16 + 131, "HSPI1"}, {16 + 132, nullptr}, {16 + 159, nullptr}, {16 + 200, nullptr},
    };
    for (const auto& r : rows) {
        const char* name = vesk_hal_interrupt_get_name(r.exception);
        if (r.name == nullptr) {
            EXPECT_EQ(name, nullptr) << r.exception;
        } else {
            ASSERT_NE(name, nullptr) << r.exception;
            EXPECT_STREQ(name, r.name) << r.exception;
        }
    }
}

// Every slot's line carries the name of the handler that serves the slot.
TEST(InterruptNames, EverySlotsLineIsNamedAfterItsHandler) {
    const char* const handlers[VeskHalInterruptIdMax] = {
        "SDMMC1",
        "GPDMA1_Channel0",
        "GPDMA1_Channel1",
        "GPDMA1_Channel2",
        "GPDMA1_Channel3",
        "GPDMA1_Channel4",
        "GPDMA1_Channel5",
        "GPDMA1_Channel6",
        "GPDMA1_Channel7",
        "GPDMA1_Channel8",
        "GPDMA1_Channel9",
        "GPDMA1_Channel10",
        "GPDMA1_Channel11",
        "GPDMA1_Channel12",
        "GPDMA1_Channel13",
        "GPDMA1_Channel14",
        "GPDMA1_Channel15",
        "LPDMA1_Channel0",
        "LPDMA1_Channel1",
        "LPDMA1_Channel2",
        "LPDMA1_Channel3",
        "DMA2D",
        nullptr,
        nullptr,
        "USART1",
        "USART2",
        "USART3",
        "USART6",
        "UART4",
        "UART5",
        "RCC",
        "LPUART1",
        "LPTIM1",
        "LPTIM2",
        "LPTIM3",
        "LPTIM4",
        "UCPD1",
        "OTG_HS",
    };
    for (uint8_t id = 0; id < VeskHalInterruptIdMax; ++id) {
        if (!handlers[id]) continue;  // the placeholders have no line
        const char* name = vesk_hal_interrupt_get_name(
            16 + vesk_hal_interrupt_get_line(static_cast<VeskHalInterruptId>(id)));
        ASSERT_NE(name, nullptr) << +id;
        EXPECT_STREQ(name, handlers[id]) << +id;
    }
}

// The module's start-up: the clock-security line most urgent, PendSV and the FPU line least, the
// FPU's exception interrupts off, the fault exceptions on.
TEST(InterruptModule, InitSetsLinesPrioritiesAndFaultEnables) {
    boot_reset_context();
    vesk_hal_interrupt_init();
    EXPECT_TRUE(irq_ctrl_line(4).enabled);
    EXPECT_EQ(irq_ctrl_line(4).priority, 0u);
    EXPECT_TRUE(irq_ctrl_line(95).enabled);
    EXPECT_EQ(irq_ctrl_line(95).priority, 15u);
    EXPECT_EQ(mcu_scb_get_pendsv_priority(), 15u);
    EXPECT_EQ(mcu_syscfg_get_fpu_interrupt_enables(), 0u);
    EXPECT_EQ(mcu_scb_get_shcsr(),
              kScbShcsrMemfaultena | kScbShcsrBusfaultena | kScbShcsrUsgfaultena);
    end_reset_context();
}
