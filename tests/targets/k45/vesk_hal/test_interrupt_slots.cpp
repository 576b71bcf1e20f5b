// The interrupt slots on the interrupt controller model: the priority scale, attaching and
// detaching, the handler running as interrupt context of its line, and the misuse.
#include <gtest/gtest.h>

#include <irq_ctrl.h>
#include <mcu/nvic.h>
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
