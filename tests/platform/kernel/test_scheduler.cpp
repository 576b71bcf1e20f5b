// The host kernel's scheduler: priorities, time slicing, delays, notifications, interrupts,
// scheduler suspension, stack guards and run-time statistics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include <semphr.h>

#include "kernel_test_support.h"

using namespace vesk_test;
using ::testing::ElementsAre;

namespace {

constexpr uint32_t kUsart1Exception = 16 + 61;

// Creation readies a task that outranks its creator at once; one broadcast wakes waiters
// highest priority first, and the waker continues only when all of them have blocked again.
TEST(Scheduler, CreationAndWakeUpFollowPriority) {
    Trace trace;
    TestTask tasks[3];
    auto cfg = port_config(VeskPortClockManual);
    vesk_port_test_run(
        cfg,
        [&] {
            const UBaseType_t prios[] = {14, 16, 18};
            for (int i = 0; i < 3; ++i) {
                trace.addf("c%u", (unsigned)prios[i]);
                tasks[i].start("child", prios[i], [&trace, i, prios] {
                    trace.addf("t%u", (unsigned)prios[i]);
                    xTaskNotifyWait(0, 0, nullptr, portMAX_DELAY);
                    trace.addf("r%u", (unsigned)prios[i]);
                    xTaskNotifyWait(0, 0, nullptr, portMAX_DELAY);
                });
            }
            // One release of all three: none runs until the scheduler is resumed.
            vTaskSuspendAll();
            for (auto& t : tasks) xTaskNotifyGive(t.handle);
            trace.add("give");
            xTaskResumeAll();
            trace.add("after");
        },
        4);
    EXPECT_THAT(trace.list(), ElementsAre("c14", "t14", "c16", "t16", "c18", "t18", "give", "r18",
                                          "r16", "r14", "after"));
}

// Two busy tasks of equal priority take turns at every tick: each tick value is seen by one
// task only, and the owners of successive tick values alternate. Each task is busy one tick at a
// time on the manual clock, so only the time slice at the tick passes the processor on.
TEST(Scheduler, EqualPrioritiesRoundRobinAtTicks) {
    struct Sample {
        int task;
        uint32_t tick;
    };
    static Sample samples[4096];
    static std::atomic<size_t> n{0};
    n = 0;
    TestTask a, b;
    auto cfg = port_config(VeskPortClockManual);
    vesk_port_test_run(
        cfg,
        [&] {
            auto spin = [](int id) {
                uint32_t last = UINT32_MAX;
                for (;;) {
                    uint32_t now = xTaskGetTickCountFromISR();
                    if (now != last && n < 4096) {
                        samples[n++] = {id, now};
                        last = now;
                    }
                    vesk_port_busy(1);
                }
            };
            a.start("A", 16, [spin] { spin(0); });
            b.start("B", 16, [spin] { spin(1); });
            vTaskDelay(40);
        },
        17);
    std::map<uint32_t, int> owner;
    for (size_t i = 0; i < n; ++i) {
        auto [it, inserted] = owner.emplace(samples[i].tick, samples[i].task);
        EXPECT_TRUE(inserted || it->second == samples[i].task)
            << "tick " << samples[i].tick << " seen by both";
    }
    ASSERT_GT(owner.size(), 10u);
    int prev = -1;
    for (auto& [tick, task] : owner) {
        EXPECT_NE(task, prev) << "tick " << tick << [&] {
            std::string all;
            for (size_t i = 0; i < n; ++i)
                all +=
                    " " + std::to_string(samples[i].task) + "@" + std::to_string(samples[i].tick);
            return all;
        }();
        prev = task;
    }
}

struct DelayCase {
    VeskPortClock clock;
    uint32_t start;
    uint32_t delay;
    uint32_t expected_end;
};

class SchedulerDelay : public ::testing::TestWithParam<DelayCase> {};

// A delay of n ticks returns exactly n ticks later, also across the wrap of the tick count.
TEST_P(SchedulerDelay, ReturnsAfterExactlyTheTicksAsked) {
    const DelayCase c = GetParam();
    uint32_t before = 0, after = 0;
    TestTask sleeper;
    auto cfg = port_config(c.clock, c.start);
    vesk_port_test_run(cfg, [&] {
        sleeper.start("sleeper", 17, [&] {
            before = xTaskGetTickCount();
            vTaskDelay(c.delay);
            after = xTaskGetTickCount();
        });
        if (c.clock == VeskPortClockManual) {
            vesk_port_advance(c.delay + 3);
        } else {
            vTaskDelay(c.delay + 3);
        }
    });
    EXPECT_EQ(before, c.start);
    EXPECT_EQ(after, c.expected_end);
}

INSTANTIATE_TEST_SUITE_P(Clocks, SchedulerDelay,
                         ::testing::Values(DelayCase{VeskPortClockManual, 100, 5, 105},
                                           DelayCase{VeskPortClockVirtual, 100, 5, 105},
                                           DelayCase{VeskPortClockManual, 0xFFFFFFF0u, 0x20, 0x10},
                                           DelayCase{VeskPortClockVirtual, 0xFFFFFFF0u, 0x20, 0x10},
                                           DelayCase{VeskPortClockVirtual, 7, 3600000, 3600007}),
                         [](const auto& info) {
                             const char* clock =
                                 info.param.clock == VeskPortClockManual ? "Manual" : "Virtual";
                             return std::string(clock) + "_From" +
                                    std::to_string(info.param.start) + "_Delay" +
                                    std::to_string(info.param.delay);
                         });

// A wall-clock delay takes about the time asked (ticks follow CLOCK_MONOTONIC).
TEST(Scheduler, WallClockTicksFollowElapsedTime) {
    uint32_t ticks = 0;
    auto start = std::chrono::steady_clock::now();
    auto cfg = port_config(VeskPortClockWall);
    vesk_port_test_run(cfg, [&] {
        uint32_t t0 = xTaskGetTickCount();
        vTaskDelay(30);
        ticks = xTaskGetTickCount() - t0;
    });
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // The count may already show more when it is read (reading catches up due ticks), but it never
    // runs ahead of the time that passed.
    EXPECT_GE(ticks, 30u);
    EXPECT_LE(ticks, static_cast<uint32_t>(ms.count()) + 1);
    EXPECT_GE(ms.count(), 29);
}

// On the wall clock a task whose time-out comes wakes by itself and takes the processor from the
// sleeping idle task without waking it. Priorities still decide who runs: a task that runs after
// its time-out never finds a higher one ready (two tasks due at about the same tick, whichever
// thread woke first); a task of the idle task's own priority gets its turn; a task that deletes
// itself on its turn is joined; an interrupt queued from a host thread is served meanwhile; no
// wake-up comes before its tick.
TEST(Scheduler, WallClockTimeOutsWakeTheirTasksInPriorityOrder) {
    constexpr int kRounds = 12;
    static TestTask high, low, lowest, brief;
    static TaskHandle_t body;
    static std::atomic<int> interrupts_served;
    static int rounds_done, outranked, early;
    static Trace trace;
    interrupts_served = 0;
    rounds_done = outranked = early = 0;
    trace.count = 0;
    auto cfg = port_config(VeskPortClockWall);
    vesk_port_test_run(
        cfg,
        [] {
            body = xTaskGetCurrentTaskHandle();
            // Each round the body hands both tasks one due tick; each waits until then.
            auto round_task = [](TestTask* higher) {
                return [higher] {
                    for (int i = 0; i < kRounds; ++i) {
                        uint32_t due = 0;
                        xTaskNotifyWait(0, 0, &due, portMAX_DELAY);
                        const TickType_t now = xTaskGetTickCount();
                        if (now < due) vTaskDelay(due - now);
                        if (xTaskGetTickCount() < due) ++early;
                        if (higher && eTaskGetState(higher->handle) == eReady) ++outranked;
                        if (++rounds_done % 2 == 0) xTaskNotifyGiveIndexed(body, 1);
                    }
                };
            };
            high.start("high", 6, round_task(nullptr));
            low.start("low", 5, round_task(&high));
            lowest.start("lowest", tskIDLE_PRIORITY, [] {
                for (int i = 0; i < 4; ++i) vTaskDelay(2);
                trace.add("lowest");
                xTaskNotifyGive(body);
            });
            brief.start("brief", 3, [] {
                vTaskDelay(2);
                trace.add("brief");
                xTaskNotifyGive(body);
                vTaskDelete(nullptr);
            });
            std::thread board([] {
                for (int i = 0; i < 5; ++i) {
                    vesk_port_irq_run(
                        kUsart1Exception,
                        [](void* served) { ++*static_cast<std::atomic<int>*>(served); },
                        &interrupts_served);
                }
            });
            for (int i = 0; i < kRounds; ++i) {
                const uint32_t due = xTaskGetTickCount() + 3;
                xTaskNotify(high.handle, due, eSetValueWithOverwrite);
                xTaskNotify(low.handle, due, eSetValueWithOverwrite);
                ulTaskNotifyTakeIndexed(1, pdTRUE, portMAX_DELAY);
            }
            for (int i = 0; i < 2; ++i) ulTaskNotifyTakeIndexed(0, pdFALSE, portMAX_DELAY);
            board.join();
        },
        8);
    EXPECT_EQ(rounds_done, 2 * kRounds);
    EXPECT_EQ(outranked, 0);
    EXPECT_EQ(early, 0);
    EXPECT_EQ(interrupts_served.load(), 5);
    EXPECT_THAT(trace.list(), ::testing::UnorderedElementsAre("lowest", "brief"));
}

// A notification sent while the task is not waiting stays pending; the next wait returns at
// once with the value before the exit clear, and the other bits remain.
TEST(Scheduler, PendingNotificationIsDeliveredToTheNextWait) {
    for (UBaseType_t index : {0u, 1u, 2u}) {
        BaseType_t got = pdFALSE;
        uint32_t value = 0, remaining = 0, tick_before = 0, tick_after = 0;
        auto cfg = port_config(VeskPortClockManual);
        vesk_port_test_run(cfg, [&] {
            TaskHandle_t self = xTaskGetCurrentTaskHandle();
            xTaskNotifyIndexed(self, index, 0x5, eSetBits);
            tick_before = xTaskGetTickCount();
            got = xTaskNotifyWaitIndexed(index, 0, 0x1, &value, portMAX_DELAY);
            tick_after = xTaskGetTickCount();
            remaining = ulTaskNotifyValueClearIndexed(self, index, 0);
        });
        EXPECT_EQ(got, pdTRUE);
        EXPECT_EQ(value, 0x5u);
        EXPECT_EQ(remaining, 0x4u);
        EXPECT_EQ(tick_after, tick_before);
    }
}

// A wait that times out returns false; the time-out is counted in ticks.
TEST(Scheduler, NotificationWaitTimesOut) {
    BaseType_t got = pdTRUE;
    uint32_t elapsed = 0;
    auto cfg = port_config(VeskPortClockVirtual);
    vesk_port_test_run(cfg, [&] {
        uint32_t t0 = xTaskGetTickCount();
        got = xTaskNotifyWaitIndexed(2, 0, 0xFFFFFFFF, nullptr, 25);
        elapsed = xTaskGetTickCount() - t0;
    });
    EXPECT_EQ(got, pdFALSE);
    EXPECT_EQ(elapsed, 25u);
}

struct SuspendedWaitCase {
    const char* name;
    TickType_t wait;  // the waiter's time-out
    bool from_isr;    // the notification comes from an interrupt
    bool take;        // the waiter takes a count (ulTaskNotifyTake) or waits for a value
};

void PrintTo(const SuspendedWaitCase& c, std::ostream* os) {
    *os << c.name;
}

class SchedulerSuspendedNotificationWait : public ::testing::TestWithParam<SuspendedWaitCase> {};

// Suspending a task takes it out of its notification wait: a notification that arrives meanwhile
// (from a task or an interrupt) does not make it run, nor does the end of its time-out; the
// notification is kept, and the task sees it once resumed.
TEST_P(SchedulerSuspendedNotificationWait, NotificationIsKeptUntilResume) {
    static SuspendedWaitCase c;
    static Trace trace;
    static TaskHandle_t waiter_handle;
    c = GetParam();
    trace.count = 0;
    TestTask waiter;
    vesk_port_test_run(port_config(VeskPortClockManual), [&] {
        waiter_handle = waiter.start("waiter", 17, [] {
            uint32_t value = 0;
            BaseType_t got;
            if (c.take) {
                value = ulTaskNotifyTake(pdTRUE, c.wait);
                got = value != 0;
            } else {
                got = xTaskNotifyWait(0, 0xFFFFFFFF, &value, c.wait);
            }
            trace.addf("woke %d %x at %u", (int)got, (unsigned)value,
                       (unsigned)xTaskGetTickCount());
        });
        vTaskSuspend(waiter_handle);
        if (c.from_isr) {
            vesk_port_irq_run(
                kUsart1Exception,
                [](void*) {
                    BaseType_t woken = pdFALSE;
                    if (c.take) {
                        vTaskNotifyGiveFromISR(waiter_handle, &woken);
                    } else {
                        xTaskNotifyFromISR(waiter_handle, 0x5, eSetBits, &woken);
                    }
                    trace.addf("woken %d", (int)woken);
                    portYIELD_FROM_ISR(woken);
                },
                nullptr);
        } else if (c.take) {
            xTaskNotifyGive(waiter_handle);
        } else {
            xTaskNotify(waiter_handle, 0x5, eSetBits);
        }
        trace.add("notified");
        vesk_port_advance(40);  // past the waiter's time-out
        trace.addf("resuming at %u", (unsigned)xTaskGetTickCount());
        vTaskResume(waiter_handle);
        trace.add("resumed");
    });
    std::vector<std::string> expected;
    if (c.from_isr) expected.push_back("woken 0");
    for (const char* e : {"notified", "resuming at 40"}) expected.push_back(e);
    expected.push_back(c.take ? "woke 1 1 at 40" : "woke 1 5 at 40");
    expected.push_back("resumed");
    EXPECT_EQ(trace.list(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, SchedulerSuspendedNotificationWait,
    ::testing::Values(SuspendedWaitCase{"ForeverTakeGivenByATask", portMAX_DELAY, false, true},
                      SuspendedWaitCase{"TimedWaitNotifiedByATask", 20, false, false},
                      SuspendedWaitCase{"ForeverWaitNotifiedFromAnInterrupt", portMAX_DELAY, true,
                                        false},
                      SuspendedWaitCase{"TimedTakeGivenFromAnInterrupt", 20, true, true}),
    [](const auto& info) { return info.param.name; });

// An interrupt raised inside a critical section waits for its end; it runs as interrupt
// context while the task sees thread mode.
TEST(Scheduler, CriticalSectionHoldsInterruptsOff) {
    static std::atomic<uint32_t> isr_ipsr{0};
    static std::atomic<int> isr_runs{0};
    isr_ipsr = 0;
    isr_runs = 0;
    bool ran_inside = true, ran_after = false;
    uint32_t task_ipsr = 1;
    auto cfg = port_config(VeskPortClockManual);
    vesk_port_test_run(cfg, [&] {
        auto isr = [](void*) {
            isr_ipsr = vesk_port_cpu_get_ipsr();
            ++isr_runs;
        };
        taskENTER_CRITICAL();
        bool done = vesk_port_irq_run(kUsart1Exception, isr, nullptr);
        ran_inside = done || isr_runs != 0;
        task_ipsr = vesk_port_cpu_get_ipsr();
        taskEXIT_CRITICAL();
        ran_after = isr_runs == 1;
    });
    EXPECT_FALSE(ran_inside);
    EXPECT_TRUE(ran_after);
    EXPECT_EQ(isr_ipsr, kUsart1Exception);
    EXPECT_EQ(task_ipsr, 0u);
}

// An interrupt that wakes a higher-priority task switches to it when the interrupt returns,
// whether the interrupt comes from the running task or from a host thread (a board model).
TEST(Scheduler, InterruptSwitchesToWokenTaskAtExit) {
    static Trace trace;
    static TaskHandle_t high;
    trace.count = 0;
    TestTask t18;
    auto cfg = port_config(VeskPortClockManual);
    vesk_port_test_run(cfg, [&] {
        high = t18.start("t18", 18, [] {
            for (int i = 0; i < 2; ++i) {
                ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
                trace.add("t18");
            }
        });
        auto isr = [](void*) {
            BaseType_t woken = pdFALSE;
            vTaskNotifyGiveFromISR(high, &woken);
            trace.add("isr");
            portYIELD_FROM_ISR(woken);
        };
        vesk_port_irq_run(kUsart1Exception, isr, nullptr);
        trace.add("body");
        std::atomic<bool> done{false};
        std::thread board([&] {
            vesk_port_irq_run(kUsart1Exception, isr, nullptr);
            done = true;
        });
        while (trace.count < 5) vesk_port_preemption_point();
        trace.add("body2");
        while (!done) vesk_port_preemption_point();
        board.join();
    });
    EXPECT_THAT(trace.list(), ElementsAre("isr", "t18", "body", "isr", "t18", "body2"));
}

// An interrupt controller of the test's own: each exception pending once however often it is
// raised, and given most urgent first by an urgency of its own (not by exception number).
namespace fake_controller {

constexpr uint32_t kByUrgency[] = {40, 77, 20};
std::mutex g_mutex;
uint32_t g_pending = 0;  // one bit per entry of kByUrgency
Trace g_trace;
std::atomic<uint32_t> g_ticks{0};

uint32_t take() {
    std::lock_guard lk(g_mutex);
    for (uint32_t i = 0; i < std::size(kByUrgency); ++i) {
        if (g_pending & (1u << i)) {
            g_pending &= ~(1u << i);
            return kByUrgency[i];
        }
    }
    return 0;
}

void handle(uint32_t exception) {
    if (exception == 15) {
        ++g_ticks;
        xPortSysTickHandler();
        return;
    }
    g_trace.addf("irq%u ipsr%u", static_cast<unsigned>(exception),
                 static_cast<unsigned>(vesk_port_cpu_get_ipsr()));
}

void raise(uint32_t exception) {
    {
        std::lock_guard lk(g_mutex);
        for (uint32_t i = 0; i < std::size(kByUrgency); ++i) {
            if (kByUrgency[i] == exception) g_pending |= 1u << i;
        }
    }
    vesk_port_irq_signal();
}

const VeskPortInterruptController kController = {take, handle};

}  // namespace fake_controller

// The kernel keeps no pending state: it takes what the interrupt controller gives, in the
// controller's order, once interrupts are unmasked, each as interrupt context with its exception
// number; the tick goes through the controller's handler too.
TEST(Scheduler, InterruptsComeFromTheControllerInItsOrder) {
    namespace fake = fake_controller;
    fake::g_trace = {};
    fake::g_ticks = 0;
    TickType_t ticks = 0;
    auto cfg = port_config(VeskPortClockManual);
    vesk_port_test_run(cfg, [&] {
        vesk_port_irq_set_controller(&fake::kController);
        taskENTER_CRITICAL();
        std::thread board([] {
            fake::raise(20);
            fake::raise(40);
            fake::raise(40);
        });
        board.join();
        fake::raise(77);  // from the running task: held off as well
        fake::g_trace.add("masked");
        taskEXIT_CRITICAL();
        fake::g_trace.add("unmasked");
        const TickType_t before = xTaskGetTickCount();
        vesk_port_busy(2);
        ticks = xTaskGetTickCount() - before;
    });
    EXPECT_THAT(fake::g_trace.list(),
                ElementsAre("masked", "irq40 ipsr40", "irq77 ipsr77", "irq20 ipsr20", "unmasked"));
    EXPECT_EQ(ticks, 2u);
    EXPECT_GE(fake::g_ticks, 2u);
}

// With the scheduler suspended a readied higher-priority task runs only at resume.
TEST(Scheduler, SuspensionDefersSwitchesToResume) {
    Trace trace;
    TestTask t18;
    auto cfg = port_config(VeskPortClockManual);
    vesk_port_test_run(cfg, [&] {
        t18.start("t18", 18, [&] {
            ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
            trace.add("t18");
        });
        vTaskSuspendAll();
        xTaskNotifyGive(t18.handle);
        trace.add("notified");
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
        xTaskResumeAll();
        trace.add("resumed");
    });
    EXPECT_THAT(trace.list(), ElementsAre("notified", "t18", "resumed"));
}

// Deleting a task ends its thread; deleting oneself hands the processor on.
TEST(Scheduler, DeletedTasksLeaveTheSystem) {
    Trace trace;
    TestTask victim, suicide;
    UBaseType_t before = 0, after = 0;
    eTaskState state_before = eInvalid;
    auto cfg = port_config(VeskPortClockVirtual);
    vesk_port_test_run(cfg, [&] {
        before = uxTaskGetNumberOfTasks();
        victim.start("victim", 15, [&] { vTaskSuspend(nullptr); });
        suicide.start("suicide", 17, [&] {
            trace.add("suicide");
            vTaskDelete(nullptr);
        });
        vTaskDelay(1);
        state_before = eTaskGetState(victim.handle);
        vTaskDelete(victim.handle);
        after = uxTaskGetNumberOfTasks();
        trace.add("body");
    });
    EXPECT_THAT(trace.list(), ElementsAre("suicide", "body"));
    EXPECT_EQ(state_before, eSuspended);
    EXPECT_EQ(after, before);
}

// Tasks that delete themselves are joined by the idle task, however many end before it runs.
TEST(Scheduler, ManySelfDeletionsBeforeTheIdleTaskRuns) {
    static TestTask tasks[100];
    static int ran;
    ran = 0;
    UBaseType_t before = 0, after = 0, joined = 0;
    vesk_port_test_run(port_config(VeskPortClockManual), [&] {
        before = uxTaskGetNumberOfTasks();
        for (TestTask& t : tasks) {
            t.start("brief", 17, [] {
                ++ran;
                vTaskDelete(nullptr);
            });
        }
        after = uxTaskGetNumberOfTasks();
        vesk_port_advance(1);  // the idle task runs and joins their threads
        joined = uxTaskGetNumberOfTasks();
    });
    EXPECT_EQ(ran, 100);
    EXPECT_EQ(after, before);
    EXPECT_EQ(joined, before);
}

// The process's virtual size in KiB.
size_t process_vm_kib() {
    char text[4096];
    const int fd = open("/proc/self/status", O_RDONLY);
    const ssize_t n = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0) close(fd);
    text[n > 0 ? n : 0] = '\0';
    const char* line = strstr(text, "VmSize:");
    return line ? strtoul(line + 7, nullptr, 10) : 0;
}

// Deleting a task whose host thread has not run yet gives back all the host memory the task was
// given, its alternate signal stack too: 200 such deletes grow the process no more than 200
// deletes of tasks that did run (the host's own bookkeeping of threads, which the sanitizers make
// large, grows alike for both).
TEST(Scheduler, DeletingATaskBeforeItRanReleasesItsHostMemory) {
    long unstarted_growth = 0, started_growth = 0;
    vesk_port_test_run(port_config(VeskPortClockManual), [&] {
        static TestTask brief;
        auto churn = [](UBaseType_t priority) {
            const long before = static_cast<long>(process_vm_kib());
            for (int i = 0; i < 200; ++i) {
                brief.start("brief", priority, [] {});  // runs at once above the body, never below
                vTaskDelete(brief.handle);
            }
            return static_cast<long>(process_vm_kib()) - before;
        };
        churn(17);  // the host's caches settle
        started_growth = churn(17);
        unstarted_growth = churn(1);
    });
    EXPECT_LT(unstarted_growth - started_growth, 8L * 1024)
        << unstarted_growth << " KiB for tasks deleted before they ran, " << started_growth
        << " KiB for tasks that ran";
}

// Thread-local slots belong to their task and can be read from another task.
TEST(Scheduler, ThreadLocalSlotsAreReadableFromOtherTasks) {
    int marker = 0;
    void* seen = nullptr;
    TestTask owner;
    auto cfg = port_config(VeskPortClockManual);
    vesk_port_test_run(cfg, [&] {
        owner.start("owner", 17, [&] {
            vTaskSetThreadLocalStoragePointer(nullptr, 1, &marker);
            vTaskSuspend(nullptr);
        });
        seen = pvTaskGetThreadLocalStoragePointer(owner.handle, 1);
    });
    EXPECT_EQ(seen, &marker);
}

// Overrunning a task's host stack hits its guard page; the fault reaches the registered
// handler on the alternate signal stack, which names the task.
TEST(SchedulerDeathTest, StackGuardFaultReachesTheFaultHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto overrun = [] {
        vesk_port_set_fault_handler([](int signo, siginfo_t* info, void*) {
            TaskHandle_t owner = vesk_port_stack_guard_owner(info->si_addr);
            stack_t ss;
            sigaltstack(nullptr, &ss);
            char local;
            bool on_alt = &local >= static_cast<char*>(ss.ss_sp) &&
                          &local < static_cast<char*>(ss.ss_sp) + ss.ss_size;
            fprintf(stderr, "fault %d in %s on %s stack\n", signo,
                    owner ? pcTaskGetName(owner) : "?", on_alt ? "alternate" : "normal");
            _exit(3);
        });
        TestTask victim;
        auto cfg = port_config(VeskPortClockManual);
        vesk_port_test_run(cfg, [&] {
            victim.start("Victim", 17, [] {
                void* low;
                size_t size;
                vesk_port_task_host_stack(nullptr, &low, &size);
                volatile char* below = static_cast<char*>(low) - 16;
                *below = 1;
            });
        });
    };
    EXPECT_EXIT(overrun(), ::testing::ExitedWithCode(3), "fault 11 in Victim on alternate stack");
}

// A task that holds the processor for long without a preemption point is named by the watchdog.
TEST(SchedulerDeathTest, WatchdogNamesATaskHoggingTheProcessor) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto hog = [] {
        TestTask hog;
        auto cfg = port_config(VeskPortClockManual);
        cfg.watchdog_ms = 200;
        vesk_port_test_run(cfg, [&] {
            hog.start("Hog", 17, [] {
                // The thread's own processor time, which the watchdog counts, read directly: no
                // kernel call, no preemption point. However loaded the host, the hog runs past
                // the watchdog's time before it ends.
                timespec used{};
                while (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used) == 0 &&
                       used.tv_sec * 1000 + used.tv_nsec / 1000000 < 700) {
                }
                _exit(0);
            });
        });
    };
    EXPECT_EXIT(hog(), ::testing::ExitedWithCode(0),
                "task \"Hog\" has held the processor for [0-9]+ ms");
}

// A task that keeps making kernel calls, even only those served without the kernel lock
// (uncontended mutexes, scheduler suspension, the tick count), shows progress: the watchdog
// does not name it however long it runs.
TEST(SchedulerDeathTest, WatchdogQuietWhileATaskKeepsCallingTheKernel) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto busy = [] {
        TestTask busy;
        auto cfg = port_config(VeskPortClockManual);
        cfg.watchdog_ms = 200;
        vesk_port_test_run(cfg, [&] {
            busy.start("Busy", 17, [] {
                static StaticSemaphore_t mutex_buf, recursive_buf;
                SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&mutex_buf);
                SemaphoreHandle_t recursive = xSemaphoreCreateRecursiveMutexStatic(&recursive_buf);
                // For as long of the thread's own processor time (which the watchdog counts)
                // as the watchdog's time twice and a half, however loaded the host.
                timespec used{};
                while (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used) == 0 &&
                       used.tv_sec * 1000 + used.tv_nsec / 1000000 < 500) {
                    xSemaphoreTake(mutex, 0);
                    xSemaphoreGive(mutex);
                    xSemaphoreTakeRecursive(recursive, 0);
                    xSemaphoreTakeRecursive(recursive, 0);
                    xSemaphoreGiveRecursive(recursive);
                    xSemaphoreGiveRecursive(recursive);
                    vTaskSuspendAll();
                    xTaskResumeAll();
                    (void)xTaskGetTickCount();
                }
            });
        });
        // The kernel and its watchdog are gone: the process ends at once, whatever the build's
        // runtime does at exit.
        _exit(0);
    };
    EXPECT_EXIT(busy(), ::testing::ExitedWithCode(0),
                ::testing::Not(::testing::HasSubstr("has held the processor")));
}

// A task busy for half of every 20 ticks shows half of the run time. On the virtual clock the
// run time follows the ticks, which move while the task is busy and jump while every task waits,
// so the share is exact.
TEST(Scheduler, RunTimeCounterShowsTheBusyShare) {
    TestTask worker;
    uint32_t worker_time = 0, total = 0, worker_before = 0, total_before = 0;
    auto cfg = port_config(VeskPortClockVirtual);
    auto counters = [&](uint32_t& w, uint32_t& t) {
        TaskStatus_t status[8];
        UBaseType_t n = uxTaskGetSystemState(status, 8, &t);
        for (UBaseType_t i = 0; i < n; ++i) {
            if (status[i].xHandle == worker.handle) w = status[i].ulRunTimeCounter;
        }
    };
    vesk_port_test_run(cfg, [&] {
        worker.start("worker", 17, [] {
            for (;;) {
                vesk_port_busy(10);
                vTaskDelay(10);
            }
        });
        vTaskDelay(5);
        counters(worker_before, total_before);
        vTaskDelay(200);
        counters(worker_time, total);
    });
    EXPECT_EQ(total - total_before, 200000u);
    EXPECT_EQ(worker_time - worker_before, 100000u);
}

// Under the manual clock the run-time statistics count the ticks that passed while a task held
// the processor (1000 us each), so the figures are exact.
TEST(Scheduler, RunTimeUnderTheManualClockCountsTicks) {
    static TestTask worker;
    uint32_t worker_time = 0, total = 0, worker_before = 0, total_before = 0;
    auto counters = [&](uint32_t& w, uint32_t& t) {
        TaskStatus_t status[8];
        UBaseType_t n = uxTaskGetSystemState(status, 8, &t);
        for (UBaseType_t i = 0; i < n; ++i) {
            if (status[i].xHandle == worker.handle) w = status[i].ulRunTimeCounter;
        }
    };
    vesk_port_test_run(port_config(VeskPortClockManual), [&] {
        worker.start("worker", 17, [] {
            for (;;) {
                vesk_port_busy(10);
                vTaskDelay(10);
            }
        });
        counters(worker_before, total_before);
        vesk_port_advance(200);
        counters(worker_time, total);
    });
    EXPECT_EQ(worker_before, 10000u);
    EXPECT_EQ(total_before, 10000u);
    EXPECT_EQ(worker_time - worker_before, 100000u);
    EXPECT_EQ(total - total_before, 200000u);
}

// A task with a declared stack of `kWords` words that uses `kUsed` bytes of it.
template <uint32_t kWords, size_t kUsed>
struct StackUser {
    StaticTask_t tcb{};
    StackType_t stack[kWords]{};
    TaskHandle_t start(const char* name) {
        return xTaskCreateStatic(
            [](void*) {
                volatile uint8_t scratch[kUsed > 0 ? kUsed : 1];
                for (size_t i = 0; i < sizeof scratch; ++i) scratch[i] = static_cast<uint8_t>(i);
                for (;;) vTaskSuspend(nullptr);
            },
            name, kWords, this, 17, stack, &tcb);
    }
};

// The stack high-water mark is the declared stack's: what a task used of its host stack is taken
// from its declared size (never below nothing), in every figure the kernel reports.
TEST(Scheduler, StackHighWaterMarkIsTheDeclaredStacks) {
    constexpr uint32_t kBigWords = 16384;  // 64 KiB
    constexpr size_t kUsed = 16384;
    static StackUser<kBigWords, kUsed> big;
    static StackUser<512, 0> small;
    UBaseType_t big_mark = 0, small_mark = 0, big_listed = 1, small_listed = 1;
    vesk_port_test_run(port_config(VeskPortClockManual), [&] {
        TaskHandle_t b = big.start("big");
        TaskHandle_t s = small.start("small");
        big_mark = uxTaskGetStackHighWaterMark(b);
        small_mark = uxTaskGetStackHighWaterMark2(s);
        TaskStatus_t status[8];
        UBaseType_t n = uxTaskGetSystemState(status, 8, nullptr);
        for (UBaseType_t i = 0; i < n; ++i) {
            if (status[i].xHandle == b) big_listed = status[i].usStackHighWaterMark;
            if (status[i].xHandle == s) small_listed = status[i].usStackHighWaterMark;
        }
    });
    EXPECT_LE(small_mark, 512u);
    EXPECT_LE(big_mark, kBigWords - kUsed / 4);
    // The host's own frames take a few KiB more (much more with the sanitizers), never 32 KiB.
    EXPECT_GE(big_mark, kBigWords - kUsed / 4 - 8192);
    EXPECT_EQ(big_listed, big_mark);
    EXPECT_EQ(small_listed, small_mark);
}

// A host thread advancing the manual clock sees every readied task run before time moves on.
TEST(Scheduler, HostAdvanceStepsThroughEachTimeOut) {
    static Trace trace;
    static TaskHandle_t body;
    trace.count = 0;
    TestTask a, b;
    std::thread driver;
    auto cfg = port_config(VeskPortClockManual);
    vesk_port_test_run(
        cfg,
        [&] {
            body = xTaskGetCurrentTaskHandle();
            a.start("a", 16, [&] {
                vTaskDelay(30);
                trace.addf("a@%u", (unsigned)xTaskGetTickCount());
                xTaskNotifyGive(b.handle);
            });
            b.start("b", 15, [&] {
                vTaskDelay(10);
                trace.addf("b@%u", (unsigned)xTaskGetTickCount());
                ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
                trace.addf("b2@%u", (unsigned)xTaskGetTickCount());
            });
            driver = std::thread([&] {
                vesk_port_advance(50);
                trace.addf("host@%u", (unsigned)xTaskGetTickCount());
                vesk_port_irq_run(
                    kUsart1Exception, [](void*) { vTaskNotifyGiveFromISR(body, nullptr); },
                    nullptr);
            });
            ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
        },
        14);
    driver.join();
    EXPECT_THAT(trace.list(), ElementsAre("b@10", "a@30", "b2@30", "host@50"));
}

}  // namespace
