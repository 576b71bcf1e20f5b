// Threads: life cycle and states, setters and their limits, application ids, standard streams,
// thread flags, signals, the thread list and heap balances.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <vesk/core/event_loop.h>
#include <vesk/core/log.h>
#include <vesk/core/thread.h>
#include <vesk/core/thread_internal.h>
#include <vesk/core/vesk_string.h>

#include "firmware_test_support.h"

using namespace vesk_test;
using ::testing::ElementsAre;

namespace {

constexpr uint32_t kIsr = 16 + 61;

Trace g_trace;

struct Capture {
    char bytes[8192];
    size_t size = 0;
    void add(const void* data, size_t n) {
        n = std::min(n, sizeof bytes - size);
        memcpy(bytes + size, data, n);
        size += n;
    }
    std::string str() const { return std::string(bytes, size); }
};

// vprintf through a variadic front, as a logging helper of the firmware would call it.
__attribute__((format(printf, 1, 2))) void print_through_vprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

const char* state_text(VeskThreadState s) {
    switch (s) {
        case VeskThreadStateStopped:
            return "Stopped";
        case VeskThreadStateStopping:
            return "Stopping";
        case VeskThreadStateStarting:
            return "Starting";
        case VeskThreadStateRunning:
            return "Running";
    }
    return "?";
}

// Starting runs in the starter, Running and Stopping in the thread, Stopped in the reaper "Init";
// join returns only after that.
TEST(Thread, LifeCycleAndReturnCode) {
    g_trace.count = 0;
    int32_t code = 0;
    run_firmware(
        [&] {
            VeskThread* t = vesk_thread_alloc_ex(
                "Worker", 1024,
                [](void*) -> int32_t {
                    g_trace.add("callback");
                    return 7;
                },
                nullptr);
            vesk_thread_set_state_callback(t, [](VeskThread*, VeskThreadState s, void*) {
                g_trace.addf("%s in %s", state_text(s), pcTaskGetName(nullptr));
            });
            vesk_thread_set_priority(t, VeskThreadPriorityLow);
            vesk_thread_start(t);
            vesk_thread_join(t);
            g_trace.add("joined");
            code = vesk_thread_get_return_code(t);
            vesk_thread_free(t);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(), ElementsAre("Starting in TestBody", "Running in Worker", "callback",
                                            "Stopping in Worker", "Stopped in Init", "joined"));
    EXPECT_EQ(code, 7);
}

// The Stopped state callback runs in "Init" after the task is gone; join returns only once the
// callback has returned, even when it blocks on the way (a joiner that frees the thread would
// otherwise pull the object out from under it).
TEST(Thread, JoinWaitsForTheStoppedCallback) {
    g_trace.count = 0;
    run_firmware(
        [] {
            VeskThread* t = vesk_thread_alloc_ex(
                "Worker", 1024, [](void*) -> int32_t { return 0; }, nullptr);
            vesk_thread_set_state_callback(t, [](VeskThread* thread, VeskThreadState s, void*) {
                if (s != VeskThreadStateStopped) return;
                g_trace.add("stopped begins");
                vesk_delay_tick(10);
                g_trace.addf("stopped ends %s", state_text(vesk_thread_get_state(thread)));
            });
            vesk_thread_start(t);
            vesk_thread_join(t);
            g_trace.add("joined");
            vesk_thread_free(t);
            vesk_delay_tick(20);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(), ElementsAre("stopped begins", "stopped ends Stopped", "joined"));
}

// A stopped thread may be started again.
TEST(Thread, RestartAfterStop) {
    int runs = 0;
    static int* counter;
    counter = &runs;
    run_firmware(
        [] {
            VeskThread* t = vesk_thread_alloc_ex(
                "Again", 1024,
                [](void*) -> int32_t {
                    ++*counter;
                    return 0;
                },
                nullptr);
            for (int i = 0; i < 3; ++i) {
                vesk_thread_start(t);
                vesk_thread_join(t);
            }
            vesk_thread_free(t);
        },
        virtual_time());
    EXPECT_EQ(runs, 3);
}

// Application ids: the creator's, "driver" before the scheduler, "system" where there is no
// thread object; thread names are kept whole.
TEST(Thread, ApplicationIdsAndNames) {
    g_trace.count = 0;
    FirmwareConfig c = virtual_time();
    c.appid = "vorn";
    run_firmware(
        [] {
            VeskThread* t = vesk_thread_alloc_ex(
                "SettingsWifiPoller", 1024,
                [](void*) -> int32_t {
                    g_trace.addf("child %s", vesk_thread_get_appid(vesk_thread_get_current_id()));
                    g_trace.addf("name %s", vesk_thread_get_name(vesk_thread_get_current_id()));
                    return 0;
                },
                nullptr);
            vesk_thread_start(t);
            vesk_thread_join(t);
            vesk_thread_free(t);
            static const char* in_isr;
            vesk_port_irq_run(
                kIsr, [](void*) { in_isr = vesk_thread_get_appid(vesk_thread_get_current_id()); },
                nullptr);
            g_trace.addf("isr %s", in_isr);
            g_trace.addf("null %s", vesk_thread_get_appid(nullptr));
            g_trace.addf("idle %s", vesk_thread_get_appid(xTaskGetIdleTaskHandle()));
        },
        c);
    EXPECT_THAT(g_trace.list(), ElementsAre("child vorn", "name SettingsWifiPoller", "isr system",
                                            "null system", "idle system"));
}

TEST(Thread, CreatedBeforeTheSchedulerIsADriver) {
    std::string appid;
    memmgr_reset();
    VeskPortConfig cfg = port_config(VeskPortClockManual);
    vesk_port_init(&cfg);
    vesk_init();
    static char seen[16];
    VeskThread* early = vesk_thread_alloc_ex(
        "Early", 1024,
        [](void*) -> int32_t {
            snprintf(seen, sizeof seen, "%s", vesk_thread_get_appid(vesk_thread_get_current_id()));
            vTaskEndScheduler();
            return 0;
        },
        nullptr);
    vesk_thread_start(early);
    vesk_run();
    vesk_port_deinit();
    EXPECT_STREQ(seen, "driver");
}

// Standard output is line-buffered: a write ending in a newline goes out whole at once, other
// bytes wait for a newline, a flush or the thread's end.
TEST(ThreadStreams, LineBufferedOutput) {
    static Capture out;
    out.size = 0;
    g_trace.count = 0;
    run_firmware(
        [] {
            VeskThread* t = vesk_thread_alloc_ex(
                "Printer", 1024,
                [](void*) -> int32_t {
                    vesk_thread_set_stdout_callback(
                        [](const char* data, size_t size, void*) {
                            out.add(data, size);
                            g_trace.addf("write %zu", size);
                        },
                        nullptr);
                    vesk_thread_stdout_write("abc\nd", 5);
                    g_trace.addf("after write: %zu", out.size);
                    printf("ef\nabc\ndef");
                    g_trace.addf("after printf: %zu", out.size);
                    int n = puts("ghi");
                    g_trace.addf("puts %d", n);
                    putchar('j');
                    fflush(stdout);
                    printf("%s", "tail");
                    return 0;
                },
                nullptr);
            vesk_thread_start(t);
            vesk_thread_join(t);
            vesk_thread_free(t);
        },
        virtual_time());
    // printf emits one character at a time: a newline flushes the buffered line, then goes out.
    EXPECT_EQ(out.str(), "abc\ndef\nabc\ndefghi\njtail");
    EXPECT_THAT(g_trace.list(), ElementsAre("write 4", "after write: 4", "write 3", "write 1",
                                            "write 3", "write 1", "after printf: 12", "write 6",
                                            "write 1", "puts 4", "write 1", "write 4"));
}

// Without a destination of its own, a thread's output reaches the log handlers without a header.
TEST(ThreadStreams, DefaultDestinationIsTheLog) {
    static Capture log;
    log.size = 0;
    run_firmware(
        [] {
            vesk_log_add_handler(
                {[](const uint8_t* data, size_t size, void*) { log.add(data, size); }, nullptr});
            printf("plain %d\n", 42);
            print_through_vprintf("via %s\n", "vprintf");
            printf("partial");
            vesk_thread_stdout_flush();
        },
        virtual_time());
    EXPECT_EQ(log.str(), "plain 42\nvia vprintf\npartial");
}

// Standard input: bytes from the read callback, one at a time through getchar.
TEST(ThreadStreams, InputFromTheReadCallback) {
    static const char* feed;
    feed = "xy";
    std::string got;
    static std::string* result;
    result = &got;
    run_firmware(
        [] {
            vesk_thread_set_stdin_callback(
                [](char* buffer, size_t size, uint32_t, void*) -> size_t {
                    size_t n = 0;
                    while (n < size && *feed) buffer[n++] = *feed++;
                    return n;
                },
                nullptr);
            char local[4] = {};
            int a = getchar();
            int b = fgetc(stdin);
            int end = getchar();
            snprintf(local, sizeof local, "%c%c", a, b);
            *result = std::string(local) + (end == -1 ? "|eof" : "|more");
        },
        virtual_time());
    EXPECT_EQ(got, "xy|eof");
}

// A wait for bit 0 woken by other bits keeps waiting until its time-out; a failed all-wait
// leaves the bits that came; a success clears the awaited bits unless told not to.
TEST(ThreadFlags, WaitsTimeOutsAndClearing) {
    g_trace.count = 0;
    run_firmware(
        [] {
            static VeskThreadId waiter_id;
            VeskThread* waiter = vesk_thread_alloc_ex(
                "Waiter", 1024,
                [](void*) -> int32_t {
                    const uint32_t t0 = vesk_get_tick();
                    const uint32_t r = vesk_thread_flags_wait(0x1, VeskFlagWaitAny, 100);
                    g_trace.addf("wait %x at %u", (unsigned)r, (unsigned)(vesk_get_tick() - t0));
                    g_trace.addf("all %x",
                                 (unsigned)vesk_thread_flags_wait(0x3, VeskFlagWaitAll, 0));
                    g_trace.addf("bit1 left %x",
                                 (unsigned)vesk_thread_flags_wait(0x2, VeskFlagWaitAny, 0));
                    g_trace.addf("gone %x",
                                 (unsigned)vesk_thread_flags_wait(0x2, VeskFlagWaitAny, 0));
                    g_trace.addf("keep %x", (unsigned)vesk_thread_flags_wait(
                                                0x4, VeskFlagWaitAny | VeskFlagNoClear, 0));
                    g_trace.addf("kept %x",
                                 (unsigned)vesk_thread_flags_wait(0x4, VeskFlagWaitAny, 0));
                    // Bits that arrived before a wait that then fails stay for the next wait.
                    vesk_thread_flags_set(vesk_thread_get_current_id(), 0x1);
                    g_trace.addf("pending all %x",
                                 (unsigned)vesk_thread_flags_wait(0x3, VeskFlagWaitAll, 0));
                    g_trace.addf("pending any %x",
                                 (unsigned)vesk_thread_flags_wait(0x1, VeskFlagWaitAny, 0));
                    return 0;
                },
                nullptr);
            vesk_thread_set_priority(waiter, VeskThreadPriorityHigh);
            vesk_thread_start(waiter);
            waiter_id = vesk_thread_get_id(waiter);
            vesk_port_advance(30);
            vesk_thread_flags_set(waiter_id, 0x2);
            vesk_port_advance(20);
            g_trace.addf("set %x", (unsigned)vesk_thread_flags_set(waiter_id, 0x4));
            vesk_port_advance(60);
            vesk_thread_join(waiter);
            vesk_thread_free(waiter);
            g_trace.addf("null %x", (unsigned)vesk_thread_flags_set(nullptr, 1));
            g_trace.addf("bit31 %x", (unsigned)vesk_thread_flags_set(vesk_thread_get_current_id(),
                                                                     0x80000000u));
            static uint32_t isr_wait;
            vesk_port_irq_run(
                kIsr, [](void*) { isr_wait = vesk_thread_flags_wait(1, VeskFlagWaitAny, 0); },
                nullptr);
            g_trace.addf("isr %x", (unsigned)isr_wait);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(),
                ElementsAre("set 6", "wait fffffffe at 100", "all fffffffd", "bit1 left 6",
                            "gone fffffffd", "keep 4", "kept 4", "pending all fffffffd",
                            "pending any 1", "null fffffffc", "bit31 fffffffc", "isr fffffffa"));
}

// The sender learns the callback's answer: a signal it handles, one it refuses, and none at all
// once the callback is gone.
TEST(ThreadSignal, TheCallbacksAnswerReachesTheSender) {
    g_trace.count = 0;
    run_firmware([] {
        VeskThread* thread = vesk_thread_alloc_ex(
            "Target", 1024, [](void*) -> int32_t { return 0; }, nullptr);
        vesk_thread_set_signal_callback(
            thread, [](uint32_t signal, void*, void*) { return signal == VeskSignalCustom; },
            nullptr);
        g_trace.addf("custom %d", vesk_thread_signal(thread, VeskSignalCustom, nullptr));
        g_trace.addf("exit %d", vesk_thread_signal(thread, VeskSignalExit, nullptr));
        vesk_thread_set_signal_callback(thread, nullptr, nullptr);
        g_trace.addf("none %d", vesk_thread_signal(thread, VeskSignalCustom, nullptr));
        vesk_thread_free(thread);
    });
    EXPECT_THAT(g_trace.list(), ElementsAre("custom 1", "exit 0", "none 0"));
}

// A signal callback being delivered and a change of the callback exclude each other: a thread
// that removes its callback waits until a delivery in progress is over.
TEST(ThreadSignal, DeliveryAndRemovalAreSerialised) {
    g_trace.count = 0;
    run_firmware(
        [] {
            static VeskThread* target;
            target = vesk_thread_alloc_ex(
                "Target", 1024,
                [](void*) -> int32_t {
                    vesk_thread_set_signal_callback(
                        target,
                        [](uint32_t signal, void*, void*) {
                            g_trace.addf("deliver %u begins", (unsigned)signal);
                            vesk_delay_tick(
                                10);  // the target runs meanwhile and tries to remove the callback
                            g_trace.add("deliver ends");
                            return true;
                        },
                        nullptr);
                    vesk_delay_tick(2);
                    g_trace.add("removing");
                    vesk_thread_set_signal_callback(target, nullptr, nullptr);
                    g_trace.add("removed");
                    return 0;
                },
                nullptr);
            vesk_thread_set_priority(target, VeskThreadPriorityHigh);
            vesk_thread_start(target);
            static VeskThread* sender;
            sender = vesk_thread_alloc_ex(
                "Sender", 1024,
                [](void*) -> int32_t {
                    g_trace.addf("delivered %d",
                                 vesk_thread_signal(target, VeskSignalCustom, nullptr));
                    return 0;
                },
                nullptr);
            vesk_thread_start(sender);
            vesk_port_advance(50);
            vesk_thread_join(target);
            vesk_thread_join(sender);
            g_trace.addf("after removal %d", vesk_thread_signal(target, VeskSignalCustom, nullptr));
            vesk_thread_free(target);
            vesk_thread_free(sender);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(), ElementsAre("deliver 100 begins", "removing", "deliver ends",
                                            "removed", "delivered 1", "after removal 0"));
}

// The thread list: a task that ended between two enumerations disappears (also within one
// tick); the items carry full names and the figures of the tasks.
TEST(ThreadList, EnumerationFollowsTheTasks) {
    static char first[1024], second[1024];
    run_firmware(
        [] {
            VeskThreadList* list = vesk_thread_list_alloc();
            VeskThread* t = vesk_thread_alloc_ex(
                "SerialControlDriver", 768,
                [](void*) -> int32_t {
                    vesk_delay_tick(5);
                    return 0;
                },
                nullptr);
            vesk_thread_set_priority(t, VeskThreadPriorityHighest);
            vesk_thread_start(t);
            auto names = [&](char* out, size_t size) {
                size_t used = 0;
                for (size_t i = 0; i < vesk_thread_list_size(list); ++i) {
                    VeskThreadListItem* item = vesk_thread_list_get_at(list, i);
                    used += snprintf(out + used, size - used, "%s:%s:%u:%zu ", item->name,
                                     item->app_id, (unsigned)item->priority, item->stack_size);
                    // The least free stack is the declared stack's, in the list and in each
                    // thread's own figure.
                    if (item->stack_min_free > item->stack_size ||
                        vesk_thread_get_stack_space(item->thread) > item->stack_size)
                        used += snprintf(out + used, size - used, "(%s over) ", item->name);
                }
            };
            vesk_thread_enumerate(list);
            names(first, sizeof first);
            vesk_port_advance(10);
            vesk_thread_join(t);
            vesk_thread_enumerate(list);
            vesk_thread_enumerate(list);
            names(second, sizeof second);
            vesk_thread_list_free(list);
            vesk_thread_free(t);
        },
        virtual_time());
    const std::string a = first, b = second;
    EXPECT_NE(a.find("SerialControlDriver:test:18:768 "), std::string::npos) << a;
    EXPECT_NE(a.find("IDLE:system:0:512 "), std::string::npos) << a;
    EXPECT_NE(a.find("TimersSrv:system:3:1024 "), std::string::npos) << a;
    EXPECT_NE(a.find("TestBody:test:16:1024 "), std::string::npos) << a;
    EXPECT_EQ(b.find("SerialControlDriver"), std::string::npos) << b;
    EXPECT_EQ(a.find("over"), std::string::npos) << a;
    // "Init" has run by now, so its thread object (created before the scheduler) is known.
    EXPECT_NE(b.find("Init:driver:4:1024 "), std::string::npos) << b;
}

// A thread started but not run yet (its creator outranks it; "Init", started before the
// scheduler, has not run either when the test body first runs) is listed, and answers, with its
// own name and application id, not as "system".
TEST(ThreadList, StartedThreadShowsItsOwnNameAndAppidBeforeItFirstRuns) {
    static char listed[128], init_listed[128], answered[64];
    static int state_at_listing;
    run_firmware(
        [] {
            VeskThread* t = vesk_thread_alloc_ex(
                "Latecomer", 1024, [](void*) -> int32_t { return 0; }, nullptr);
            vesk_thread_set_appid(t, "courier");
            vesk_thread_set_priority(t, VeskThreadPriorityLow);  // below the test body
            vesk_thread_start(t);
            VeskThreadList* list = vesk_thread_list_alloc();
            vesk_thread_enumerate(list);
            state_at_listing = vesk_thread_get_state(t);
            const VeskThreadListItem* item =
                vesk_thread_list_get_or_insert(list, vesk_thread_get_id(t));
            snprintf(listed, sizeof listed, "%s:%s", item->name, item->app_id);
            snprintf(answered, sizeof answered, "%s", vesk_thread_get_appid(vesk_thread_get_id(t)));
            init_listed[0] = '\0';
            for (size_t i = 0; i < vesk_thread_list_size(list); ++i) {
                const VeskThreadListItem* it = vesk_thread_list_get_at(list, i);
                if (strcmp(it->name, "Init") == 0)
                    snprintf(init_listed, sizeof init_listed, "%s:%s", it->name, it->app_id);
            }
            vesk_thread_list_free(list);
            vesk_thread_join(t);
            vesk_thread_free(t);
        },
        virtual_time());
    EXPECT_EQ(state_at_listing, VeskThreadStateStarting) << "the thread had not run yet";
    EXPECT_STREQ(listed, "Latecomer:courier");
    EXPECT_STREQ(answered, "courier");
    EXPECT_STREQ(init_listed, "Init:driver");
}

// A task that ends and is reaped between two enumerations of the same tick leaves the list too.
TEST(ThreadList, VanishedWithinOneTick) {
    size_t before = 0, after = 0;
    uint32_t ticks = 1;
    run_firmware(
        [&] {
            VeskThreadList* list = vesk_thread_list_alloc();
            static VeskSemaphore* go;
            go = vesk_semaphore_alloc(1, 0);
            VeskThread* t = vesk_thread_alloc_ex(
                "Brief", 1024,
                [](void*) -> int32_t {
                    vesk_semaphore_acquire(go, VeskWaitForever);
                    return 0;
                },
                nullptr);
            vesk_thread_set_priority(t, VeskThreadPriorityHighest);
            vesk_thread_start(t);
            const uint32_t t0 = vesk_get_tick();
            vesk_thread_enumerate(list);
            before = vesk_thread_list_size(list);
            vesk_semaphore_release(go);  // "Brief" ends at once
            // Let the reaper ("Init", priority 4) delete it without letting time pass.
            vesk_thread_set_current_priority(static_cast<VeskThreadPriority>(3));
            vesk_thread_set_current_priority(VeskThreadPriorityNormal);
            vesk_thread_enumerate(list);
            after = vesk_thread_list_size(list);
            ticks = vesk_get_tick() - t0;
            vesk_thread_list_free(list);
            vesk_thread_free(t);
            vesk_semaphore_free(go);
        },
        virtual_time());
    EXPECT_EQ(ticks, 0u);
    EXPECT_EQ(after, before - 1);
}

// The items hold their own texts: a thread freed between the enumeration and the printing (as a
// "top" command does) leaves its item's name and application id as they were, also once another
// thread has taken its memory.
TEST(ThreadList, ItemTextsOutliveTheirThread) {
    static char name[64], app_id[64];
    run_firmware(
        [] {
            VeskThreadList* list = vesk_thread_list_alloc();
            VeskThread* t = vesk_thread_alloc_ex(
                "Departing", 1024,
                [](void*) -> int32_t {
                    vesk_delay_tick(5);
                    return 0;
                },
                nullptr);
            vesk_thread_set_appid(t, "courier");
            vesk_thread_set_priority(t, VeskThreadPriorityHigh);
            vesk_thread_start(t);
            vesk_thread_enumerate(list);
            VeskThreadListItem* item = vesk_thread_list_get_or_insert(list, vesk_thread_get_id(t));
            vesk_thread_join(t);
            vesk_thread_free(t);
            VeskThread* next = vesk_thread_alloc_ex(
                "Newcomer", 1024,
                [](void*) -> int32_t {
                    vesk_delay_tick(5);
                    return 0;
                },
                nullptr);
            vesk_thread_set_appid(next, "another");
            vesk_thread_start(next);
            snprintf(name, sizeof name, "%s", item->name);
            snprintf(app_id, sizeof app_id, "%s", item->app_id);
            vesk_thread_join(next);
            vesk_thread_free(next);
            vesk_thread_list_free(list);
        },
        virtual_time());
    EXPECT_STREQ(name, "Departing");
    EXPECT_STREQ(app_id, "courier");
}

// Threads that come and go while another thread enumerates (each one started just before the
// enumeration, and run only after it): every stack figure is the declared stack's, and reading
// it is ordered with the threads' own use of their stacks (ThreadSanitizer checks this).
TEST(ThreadList, EnumerationWhileThreadsComeAndGo) {
    static size_t over_size;
    over_size = 0;
    run_firmware(
        [] {
            VeskThreadList* list = vesk_thread_list_alloc();
            for (int i = 0; i < 50; ++i) {
                VeskThread* t = vesk_thread_alloc_ex(
                    "Brief", 1024, [](void*) -> int32_t { return 0; }, nullptr);
                vesk_thread_set_priority(t, VeskThreadPriorityLow);
                vesk_thread_start(t);
                vesk_thread_enumerate(list);
                for (size_t k = 0; k < vesk_thread_list_size(list); ++k) {
                    VeskThreadListItem* item = vesk_thread_list_get_at(list, k);
                    if (item->stack_min_free > item->stack_size) ++over_size;
                }
                vesk_thread_join(t);
                vesk_thread_free(t);
            }
            vesk_thread_list_free(list);
        },
        virtual_time());
    EXPECT_EQ(over_size, 0u);
}

// A thread busy for half the time shows half of the processor (on the manual clock the run time
// is the ticks that passed while a thread held the processor, so the share is exact).
TEST(ThreadList, CpuShare) {
    float share = 0;
    static VeskThreadId busy_id;
    FirmwareConfig c = virtual_time();
    c.clock = VeskPortClockManual;
    run_firmware(
        [&] {
            VeskThread* busy = vesk_thread_alloc_ex(
                "Busy", 1024,
                [](void*) -> int32_t {
                    for (;;) {
                        vesk_port_busy(10);
                        vesk_delay_tick(10);
                    }
                },
                nullptr);
            vesk_thread_set_priority(busy, VeskThreadPriorityHigh);
            vesk_thread_start(busy);
            busy_id = vesk_thread_get_id(busy);
            VeskThreadList* list = vesk_thread_list_alloc();
            vesk_port_advance(5);
            vesk_thread_enumerate(list);
            vesk_port_advance(200);
            vesk_thread_enumerate(list);
            share = vesk_thread_list_get_or_insert(list, busy_id)->cpu;
            vesk_thread_list_free(list);
        },
        c);
    EXPECT_FLOAT_EQ(share, 50.0f);
}

// A traced thread's balance counts what it still holds; the last unfinished output line is
// written out before the balance is taken, so it counts as nothing.
TEST(ThreadHeap, BalanceAfterTheLastLine) {
    static Capture log;
    log.size = 0;
    size_t kept_balance = 0, clean_balance = 1;
    run_firmware(
        [&] {
            vesk_log_add_handler(
                {[](const uint8_t* data, size_t size, void*) { log.add(data, size); }, nullptr});
            static void* kept;
            VeskThread* leaky = vesk_thread_alloc_ex(
                "Leaky", 1024,
                [](void*) -> int32_t {
                    kept = malloc(100);
                    return 0;
                },
                nullptr);
            VeskThread* clean = vesk_thread_alloc_ex(
                "Clean", 1024,
                [](void*) -> int32_t {
                    printf(
                        "an unfinished line that is long enough to leave the string's own storage");
                    return 0;
                },
                nullptr);
            for (VeskThread* t : {leaky, clean}) {
                vesk_thread_enable_heap_trace(t);
                vesk_thread_start(t);
                vesk_port_advance(50);
                vesk_thread_join(t);
            }
            kept_balance = vesk_thread_get_heap_size(leaky);
            clean_balance = vesk_thread_get_heap_size(clean);
            free(kept);
            vesk_thread_free(leaky);
            vesk_thread_free(clean);
        },
        virtual_time());
    EXPECT_EQ(kept_balance, 112u);
    EXPECT_EQ(clean_balance, 0u);
    const std::string text = log.str();
    EXPECT_NE(text.find("[E][VeskThread] \x1b[0mLeaky allocation balance: 112\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[I][VeskThread] \x1b[0mClean allocation balance: 0\r\n"),
              std::string::npos)
        << text;
}

// A thread's heap figure is the device's: its object (with the kernel's task control block and
// its signal lock at their device sizes, 148 and 80 bytes), its stack, its name and application
// id, and its two line buffers.
TEST(ThreadHeap, FigureIsTheDevicesControlBlocksAndTheThreadsOwn) {
    auto block = [](size_t bytes) { return (bytes + 8 + 7) / 8 * 8; };
    size_t used = 0, string = 0;
    run_firmware(
        [&] {
            size_t before = memmgr_get_free_heap();
            VeskString* s = vesk_string_alloc();
            string = before - memmgr_get_free_heap();
            vesk_string_free(s);
            before = memmgr_get_free_heap();
            VeskThread* t = vesk_thread_alloc_ex(
                "Worker", 1024, [](void*) -> int32_t { return 0; }, nullptr);
            used = before - memmgr_get_free_heap();
            vesk_thread_free(t);
        },
        virtual_time());
    EXPECT_EQ(sizeof(StaticTask_t), 148u);
    EXPECT_EQ(sizeof(StaticSemaphore_t), 80u);
    EXPECT_GE(sizeof(VeskThread), sizeof(StaticTask_t) + sizeof(StaticSemaphore_t));
    EXPECT_EQ(used, block(sizeof(VeskThread)) + block(1024) + block(sizeof "Worker") +
                        block(sizeof "test") + 2 * string);
}

// Starting a thread takes nothing from the heap: the kernel builds the task in the thread's own
// control block (the device's 148 bytes) and keeps its host state elsewhere; the reaper gives the
// block back with the thread.
TEST(ThreadHeap, StartingTakesNothingFromTheHeap) {
    size_t start_used = 1, left_after_free = 1;
    run_firmware(
        [&] {
            const size_t before = memmgr_get_free_heap();
            VeskThread* t = vesk_thread_alloc_ex(
                "Worker", 1024, [](void*) -> int32_t { return 0; }, nullptr);
            const size_t allocated = memmgr_get_free_heap();
            vesk_thread_start(t);
            start_used = allocated - memmgr_get_free_heap();
            vesk_thread_join(t);
            vesk_thread_free(t);
            left_after_free = before - memmgr_get_free_heap();
        },
        virtual_time());
    EXPECT_EQ(sizeof(StaticTask_t), 148u);
    EXPECT_EQ(start_used, 0u);
    EXPECT_EQ(left_after_free, 0u);
}

TEST(Thread, KernelStateNames) {
    const char* names[] = {"Running", "Ready", "Blocked", "Suspended", "Deleted", "Invalid", "?"};
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(vesk_thread_state_name(i), names[i]);
    EXPECT_STREQ(vesk_thread_state_name(-1), "?");
}

struct MisuseCase {
    const char* name;
    void (*misuse)();
    const char* message;
};

class ThreadMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(ThreadMisuse, IsACrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto c = GetParam();
    EXPECT_EXIT(run_firmware(c.misuse), ::testing::ExitedWithCode(kCrashExitCode), c.message);
}

int32_t idle_forever(void*) {
    for (;;) vesk_delay_tick(1000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadMisuse,
    ::testing::Values(
        MisuseCase{"StackNotAMultipleOf4",
                   [] { vesk_thread_set_stack_size(vesk_thread_alloc(), 1002); },
                   "vesk_check failed"},
        MisuseCase{"StackTooLarge",
                   [] { vesk_thread_set_stack_size(vesk_thread_alloc(), 0x40000); },
                   "vesk_check failed"},
        MisuseCase{"StackZero", [] { vesk_thread_set_stack_size(vesk_thread_alloc(), 0); },
                   "vesk_check failed"},
        MisuseCase{"SetterWhileRunning",
                   [] {
                       VeskThread* t = vesk_thread_alloc_ex("Runner", 1024, idle_forever, nullptr);
                       vesk_thread_start(t);
                       vesk_thread_set_name(t, "Renamed");
                   },
                   "vesk_check failed"},
        MisuseCase{"StartWithoutCallback",
                   [] {
                       VeskThread* t = vesk_thread_alloc();
                       vesk_thread_set_stack_size(t, 1024);
                       vesk_thread_start(t);
                   },
                   "vesk_check failed"},
        MisuseCase{"JoinOneself", [] { vesk_thread_join(vesk_thread_get_current()); },
                   "vesk_check failed"},
        MisuseCase{"FreeRunning",
                   [] {
                       VeskThread* t = vesk_thread_alloc_ex("Runner", 1024, idle_forever, nullptr);
                       vesk_thread_start(t);
                       vesk_thread_free(t);
                   },
                   "vesk_check failed"},
        MisuseCase{"UserSlotOtherThanZero", [] { vesk_thread_local_storage_pointer_get(1); },
                   "vesk_check failed"},
        MisuseCase{"ServiceReturns",
                   [] {
                       VeskThread* s = vesk_thread_alloc_service(
                           "BadService", 1024, [](void*) -> int32_t { return 0; }, nullptr);
                       vesk_thread_start(s);
                       vesk_delay_tick(1);
                   },
                   "\\[CRASH\\]\\[BadService\\] Service threads MUST NOT return"},
        MisuseCase{"JoinService",
                   [] {
                       VeskThread* s =
                           vesk_thread_alloc_service("Svc", 1024, idle_forever, nullptr);
                       vesk_thread_join(s);
                   },
                   "vesk_check failed"},
        MisuseCase{"StreamsOfABareTask",
                   [] {
                       static TestTask bare;
                       bare.start("Bare", 17,
                                  [] { vesk_thread_set_stdout_callback(nullptr, nullptr); });
                   },
                   "\\[CRASH\\]\\[Bare\\] vesk_check failed"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
