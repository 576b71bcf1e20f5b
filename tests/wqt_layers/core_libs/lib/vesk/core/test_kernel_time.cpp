// Kernel state and time of the core runtime: calling context, delays and critical sections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <mcu/cortex.h>
#include <mcu_host.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>

#include "kernel_test_support.h"

using namespace vesk_test;
using ::testing::ElementsAre;

namespace {

constexpr uint32_t kIsrException = 16 + 61;
volatile bool g_idle_delays = false;

}  // namespace

// The kernel's tickless-idle hook, taken over here so that one test can misuse a delay from the
// idle task; every other test sleeps as the default does.
extern "C" void vPortSuppressTicksAndSleep(TickType_t) {
    if (g_idle_delays) vesk_delay_tick(1);
    mcu_core_wait_for_interrupt();
}

namespace {

struct DelayCase {
    uint32_t ms;
    uint32_t expected_ticks;
};

class DelayMs : public ::testing::TestWithParam<DelayCase> {};

// A task's delay of n ms blocks for n + 1 ticks (the current tick is already partly over).
TEST_P(DelayMs, BlocksOneTickMoreThanAsked) {
    const auto c = GetParam();
    uint32_t elapsed = UINT32_MAX;
    TestTask sleeper;
    vesk_port_test_run(port_config(VeskPortClockManual), [&] {
        sleeper.start("sleeper", 17, [&] {
            uint32_t t0 = vesk_get_tick();
            vesk_delay_ms(c.ms);
            elapsed = vesk_get_tick() - t0;
        });
        vesk_port_advance(c.ms + 5);
    });
    EXPECT_EQ(elapsed, c.expected_ticks);
}

INSTANTIATE_TEST_SUITE_P(Values, DelayMs,
                         ::testing::Values(DelayCase{5, 6}, DelayCase{1, 2}, DelayCase{0, 0},
                                           DelayCase{100, 101}),
                         [](const auto& info) { return "Ms" + std::to_string(info.param.ms); });

// The two largest delays are passed on unchanged (no tick added, so no wrap to a short delay).
// Virtual time jumps straight to the sleeper's wake-up.
TEST(KernelTime, TheTwoLargestDelaysArePassedOnUnchanged) {
    for (uint32_t ms : {0xFFFFFFFEu, 0xFFFFFFFFu}) {
        uint32_t elapsed = 0;
        TestTask sleeper;
        vesk_port_test_run(port_config(VeskPortClockVirtual), [&] {
            static TaskHandle_t waiter;
            waiter = xTaskGetCurrentTaskHandle();
            sleeper.start("sleeper", 17, [&] {
                uint32_t t0 = vesk_get_tick();
                vesk_delay_ms(ms);
                elapsed = vesk_get_tick() - t0;
                xTaskNotifyGive(waiter);
            });
            ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
        });
        EXPECT_EQ(elapsed, ms);
    }
}

// A delay of 0 gives the processor to a task of equal priority and comes back.
TEST(KernelTime, ZeroDelayYieldsToAnEqualTask) {
    Trace trace;
    TestTask peer;
    vesk_port_test_run(port_config(VeskPortClockManual), [&] {
        peer.start("peer", 16, [&] { trace.add("peer"); });
        trace.add("before");
        vesk_delay_ms(0);
        trace.add("after");
    });
    EXPECT_THAT(trace.list(), ElementsAre("before", "peer", "after"));
}

// Before the scheduler a delay spins for the time asked, and masking does not count as
// interrupt context yet.
TEST(KernelTime, BeforeTheSchedulerDelaysSpinAndMaskingDoesNotCount) {
    VeskPortConfig cfg = port_config(VeskPortClockManual);
    vesk_port_init(&cfg);
    auto start = std::chrono::steady_clock::now();
    vesk_delay_ms(5);
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    mcu_core_disable_irq();
    bool masked_counts = vesk_kernel_is_irq_or_masked();
    mcu_core_enable_irq();
    bool running = vesk_kernel_is_running();
    vesk_port_deinit();
    EXPECT_GE(us.count(), 5000);
    EXPECT_FALSE(masked_counts);
    EXPECT_FALSE(running);
}

// Once the scheduler runs, masked interrupts and interrupt handlers count as interrupt context,
// and a delay there spins instead of blocking.
TEST(KernelTime, InterruptContextAndMaskingOnceRunning) {
    static bool in_isr_flag, tick_in_isr_ok;
    bool masked = false, plain = true, running = false;
    vesk_port_test_run(port_config(VeskPortClockManual, 1234), [&] {
        plain = vesk_kernel_is_irq_or_masked();
        running = vesk_kernel_is_running();
        mcu_core_disable_irq();
        masked = vesk_kernel_is_irq_or_masked();
        mcu_core_enable_irq();
        vesk_port_irq_run(
            kIsrException,
            [](void*) {
                in_isr_flag = vesk_kernel_is_irq_or_masked();
                tick_in_isr_ok = vesk_get_tick() == 1234;
                vesk_delay_ms(1);
            },
            nullptr);
    });
    EXPECT_FALSE(plain);
    EXPECT_TRUE(running);
    EXPECT_TRUE(masked);
    EXPECT_TRUE(in_isr_flag);
    EXPECT_TRUE(tick_in_isr_ok);
    EXPECT_EQ(vesk_kernel_get_tick_frequency(), 1000u);
    EXPECT_EQ(vesk_ms_to_ticks(250), 250u);
}

// A critical section holds interrupts off in a task, nests, and works from an interrupt and
// before the scheduler.
TEST(CriticalSection, HoldsInterruptsOffInEveryContext) {
    static Trace trace;
    trace.count = 0;
    vesk_port_test_run(port_config(VeskPortClockManual), [&] {
        {
            VeskCriticalSection outer;
            {
                VeskCriticalSection inner;
                vesk_port_irq_run(
                    kIsrException, [](void*) { trace.add("isr"); }, nullptr);
                trace.add("inner");
            }
            trace.add("outer");
        }
        trace.add("after");
        vesk_port_irq_run(
            kIsrException,
            [](void*) {
                __VeskCriticalInfo info = __vesk_critical_enter();
                trace.addf("from isr %d", info.from_isr);
                __vesk_critical_exit(info);
            },
            nullptr);
    });
    EXPECT_THAT(trace.list(), ElementsAre("inner", "outer", "isr", "after", "from isr 1"));

    VeskPortConfig cfg = port_config(VeskPortClockManual);
    vesk_port_init(&cfg);
    __VeskCriticalInfo info = __vesk_critical_enter();
    bool disabled = mcu_core_get_primask() != 0;
    __vesk_critical_exit(info);
    bool enabled = mcu_core_get_primask() == 0;
    vesk_port_deinit();
    EXPECT_FALSE(info.kernel_running);
    EXPECT_TRUE(disabled);
    EXPECT_TRUE(enabled);
}

void to_stderr(const uint8_t* data, size_t size, void*) {
    (void)!write(2, data, size);
}

class KernelTimeDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(KernelTimeDeathTest, DelayFromTheIdleTaskCrashes) {
    EXPECT_EXIT(
        {
            vesk_port_test_run(port_config(VeskPortClockManual), [] {
                vesk_log_init();
                vesk_log_add_handler({to_stderr, nullptr});
                g_idle_delays = true;
                vTaskDelay(100);  // long enough for the idle task to call its sleep hook
            });
        },
        ::testing::ExitedWithCode(kMcuHostHaltExitCode), "\\[CRASH\\]\\[IDLE\\] vesk_check failed");
}

TEST_F(KernelTimeDeathTest, BlockingDelayInAnInterruptCrashes) {
    EXPECT_EXIT(
        {
            vesk_port_test_run(port_config(VeskPortClockManual), [] {
                vesk_log_init();
                vesk_log_add_handler({to_stderr, nullptr});
                vesk_port_irq_run(
                    kIsrException, [](void*) { vesk_delay_tick(1); }, nullptr);
            });
        },
        ::testing::ExitedWithCode(kMcuHostHaltExitCode),
        "\\[CRASH\\]\\[ISR USART1\\] vesk_check failed");
}

}  // namespace
