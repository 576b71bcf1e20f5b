// The interrupt controller model with the kernel's simulated interrupts: a line raised while the
// firmware holds a critical section waits for its end and then runs as interrupt context; lines
// pending together run most urgent first; disabled lines stay latched; level requests repeat;
// the model refuses to be entered from firmware context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>

#include <irq_ctrl.h>
#include <mcu/nvic.h>
#include <vesk/core/critical.h>
#include <vesk/core/kernel.h>
#include <vesk_hal_cortex.h>
#include <vesk_hal_interrupt.h>

#include "board_test_support.h"
#include "firmware_test_support.h"
#include "kernel_test_support.h"

using board_test::on_host_thread;
using ::testing::ElementsAre;

namespace {

vesk_test::Trace g_trace;
std::atomic<int> g_calls{0};
bool g_irq_context = false;

void record(void*) {
    g_trace.addf("line %u", static_cast<unsigned>(vesk_hal_cortex_get_exception_number() - 16));
    g_irq_context = vesk_kernel_is_irq_or_masked();
    ++g_calls;
}

vesk_test::FirmwareConfig config() {
    g_trace = {};
    g_calls = 0;
    g_irq_context = false;
    vesk_test::FirmwareConfig c = vesk_test::virtual_time();
    c.before_scheduler = [] {
        mcu_host_power_on();
        // The slots are the firmware's, kept across the runs of this process.
        for (uint8_t id = 0; id < VeskHalInterruptIdMax; ++id)
            vesk_hal_interrupt_set_isr(static_cast<VeskHalInterruptId>(id), nullptr, nullptr);
    };
    return c;
}

}  // namespace

TEST(IrqCtrl, LineRaisedInACriticalSectionRunsWhenItEnds) {
    int during = -1, right_after = -1;
    vesk_test::run_firmware(
        [&] {
            vesk_hal_interrupt_set_isr(VeskHalInterruptIdUsart1, record, nullptr);
            {
                VeskCriticalSection critical;
                on_host_thread([] { irq_ctrl_raise(61); });
                vesk_port_preemption_point();
                during = g_calls;
            }
            right_after = g_calls;
            vesk_hal_interrupt_set_isr(VeskHalInterruptIdUsart1, nullptr, nullptr);
        },
        config());
    EXPECT_EQ(during, 0);
    EXPECT_EQ(right_after, 1);
    EXPECT_TRUE(g_irq_context);
    EXPECT_THAT(g_trace.list(), ElementsAre("line 61"));
}

// Pending together, lines run by priority (then by line number), whatever order they became
// pending in; the first to become pending is already handed to the kernel and yields.
TEST(IrqCtrl, PendingLinesRunMostUrgentFirst) {
    vesk_test::run_firmware(
        [&] {
            vesk_hal_interrupt_set_isr_ex(VeskHalInterruptIdUsart1, VeskHalInterruptPriorityNormal,
                                          record, nullptr);  // 61: 10
            vesk_hal_interrupt_set_isr_ex(VeskHalInterruptIdUart4, VeskHalInterruptPriorityNormal,
                                          record, nullptr);  // 64: 10
            vesk_hal_interrupt_set_isr_ex(VeskHalInterruptIdUsart2, VeskHalInterruptPriorityHigh,
                                          record, nullptr);  // 62: 9
            vesk_hal_interrupt_set_isr_ex(VeskHalInterruptIdUsart3,
                                          VeskHalInterruptPriorityKamiSama, record, nullptr);  // 4
            {
                VeskCriticalSection critical;
                for (uint32_t line : {64u, 61u, 62u, 63u}) mcu_nvic_set_pending(line);
            }
        },
        config());
    EXPECT_THAT(g_trace.list(), ElementsAre("line 63", "line 62", "line 61", "line 64"));
}

TEST(IrqCtrl, DisabledLineStaysPendingUntilEnabled) {
    int while_disabled = -1;
    vesk_test::run_firmware(
        [&] {
            vesk_hal_interrupt_set_isr(VeskHalInterruptIdUsart1, record, nullptr);
            mcu_nvic_disable(61);
            on_host_thread([] { irq_ctrl_raise(61); });
            vesk_delay_ms(2);
            while_disabled = g_calls;
            mcu_nvic_enable(61);
        },
        config());
    EXPECT_EQ(while_disabled, 0);
    EXPECT_EQ(g_calls, 1);
    EXPECT_FALSE(irq_ctrl_line(61).pending);
}

// A level request keeps its line pending after each handler until the device lets go.
TEST(IrqCtrl, LevelRequestRepeatsUntilReleased) {
    int settled = -1;
    vesk_test::run_firmware(
        [&] {
            vesk_hal_interrupt_set_isr(VeskHalInterruptIdUsart1, record, nullptr);
            pthread_t device;
            pthread_create(
                &device, nullptr,
                [](void*) -> void* {
                    irq_ctrl_set_level(61, true);
                    while (g_calls < 3) {
                    }
                    irq_ctrl_set_level(61, false);
                    return nullptr;
                },
                nullptr);
            while (g_calls < 3) vesk_delay_ms(1);
            pthread_join(device, nullptr);
            vesk_delay_ms(2);
            settled = g_calls;
            vesk_delay_ms(2);
        },
        config());
    EXPECT_GE(settled, 3);
    EXPECT_EQ(g_calls, settled) << "no more once released";
}

TEST(IrqCtrl, WordOperationsOfTheJump) {
    mcu_host_power_on();
    for (uint32_t line : {29u, 60u, 100u, 159u}) {
        mcu_nvic_enable(line);
        mcu_nvic_set_pending(line);
    }
    mcu_nvic_disable_word(0, 1u << 29);
    mcu_nvic_clear_pending_word(4, 1u << 31);
    EXPECT_FALSE(irq_ctrl_line(29).enabled);
    EXPECT_TRUE(irq_ctrl_line(29).pending);
    EXPECT_TRUE(irq_ctrl_line(159).enabled);
    EXPECT_FALSE(irq_ctrl_line(159).pending);
    for (uint32_t w = 0; w < kMcuNvicWordCount; ++w) {
        mcu_nvic_disable_word(w, 0xFFFFFFFFu);
        mcu_nvic_clear_pending_word(w, 0xFFFFFFFFu);
    }
    for (uint32_t line : {29u, 60u, 100u, 159u}) {
        EXPECT_FALSE(irq_ctrl_line(line).enabled) << line;
        EXPECT_FALSE(irq_ctrl_line(line).pending) << line;
    }
}

TEST(IrqCtrlDeathTest, ModelIsNotEnteredFromFirmwareContext) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(vesk_test::run_firmware([] { irq_ctrl_raise(61); }, config()),
                 "irq_ctrl_raise entered from firmware context");
}
