// The host kernel's objects: queues, semaphores, mutexes, event groups, stream buffers and
// software timers, on the manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <event_groups.h>
#include <queue.h>
#include <semphr.h>
#include <stream_buffer.h>
#include <timers.h>

#include "kernel_test_support.h"

using namespace vesk_test;
using ::testing::ElementsAre;

namespace {

constexpr uint32_t kIsrException = 16 + 61;

VeskPortConfig manual() {
    return port_config(VeskPortClockManual);
}

// ---------------------------------------------------------------------------------------------
// Control blocks

// A control block holds only a handle of the kernel's state: many objects at once each keep
// their own, a deleted object's block names none (the kernel refuses it), and its memory serves a
// new object again.
TEST(ControlBlocks, ManyObjectsEachKeepTheirOwnState) {
    constexpr int kCount = 200;
    static StaticSemaphore_t blocks[kCount];
    UBaseType_t counts[kCount] = {};
    bool refused_after_delete = false;
    vesk_port_test_run(manual(), [&] {
        SemaphoreHandle_t s[kCount];
        for (int i = 0; i < kCount; ++i) s[i] = xSemaphoreCreateCountingStatic(1000, i, &blocks[i]);
        for (int i = 0; i < kCount; i += 2) vSemaphoreDelete(s[i]);
        for (int i = 0; i < kCount; i += 2)
            s[i] = xSemaphoreCreateCountingStatic(1000, 2 * i, &blocks[i]);
        for (int i = 0; i < kCount; ++i) counts[i] = uxSemaphoreGetCount(s[i]);
        for (int i = 0; i < kCount; ++i) vSemaphoreDelete(s[i]);
        static StaticTask_t tcb;
        static StackType_t stack[256];
        TaskHandle_t task = xTaskCreateStatic([](void*) { vTaskDelete(nullptr); }, "gone", 256,
                                              nullptr, 20, stack, &tcb);
        refused_after_delete = eTaskGetState(task) == eDeleted;
    });
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(counts[i], static_cast<UBaseType_t>(i % 2 ? i : 2 * i)) << i;
    EXPECT_TRUE(refused_after_delete);
}

// ---------------------------------------------------------------------------------------------
// Queues

struct QueueTimeoutCase {
    TickType_t timeout;
    uint32_t expected_elapsed;
};

class QueueFullTimeout : public ::testing::TestWithParam<QueueTimeoutCase> {};

// A send to a full queue fails at once with no time-out, and exactly at the time-out otherwise.
TEST_P(QueueFullTimeout, FailsWhenTheTimeOutEnds) {
    const auto c = GetParam();
    BaseType_t result = pdPASS;
    uint32_t elapsed = 0;
    TestTask sender;
    vesk_port_test_run(manual(), [&] {
        static StaticQueue_t buffer;
        static uint32_t storage[2];
        QueueHandle_t q =
            xQueueCreateStatic(2, sizeof(uint32_t), reinterpret_cast<uint8_t*>(storage), &buffer);
        uint32_t v = 1;
        xQueueSend(q, &v, 0);
        xQueueSend(q, &v, 0);
        sender.start("sender", 17, [&] {
            uint32_t t0 = xTaskGetTickCount();
            result = xQueueSend(q, &v, c.timeout);
            elapsed = xTaskGetTickCount() - t0;
        });
        vesk_port_advance(c.timeout + 5);
    });
    EXPECT_EQ(result, errQUEUE_FULL);
    EXPECT_EQ(elapsed, c.expected_elapsed);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, QueueFullTimeout,
                         ::testing::Values(QueueTimeoutCase{0, 0}, QueueTimeoutCase{10, 10},
                                           QueueTimeoutCase{1, 1}),
                         [](const auto& info) {
                             return "Timeout" + std::to_string(info.param.timeout);
                         });

// Waiting receivers get items highest priority first.
TEST(Queue, WaitingReceiversAreServedByPriority) {
    Trace trace;
    TestTask receivers[3];
    vesk_port_test_run(
        manual(),
        [&] {
            static StaticQueue_t buffer;
            static uint32_t storage[4];
            static QueueHandle_t q;
            q = xQueueCreateStatic(4, sizeof(uint32_t), reinterpret_cast<uint8_t*>(storage),
                                   &buffer);
            const UBaseType_t prios[] = {14, 16, 18};
            for (int i = 0; i < 3; ++i) {
                receivers[i].start("rx", prios[i], [&trace, i, prios] {
                    uint32_t item;
                    xQueueReceive(q, &item, portMAX_DELAY);
                    trace.addf("p%u:%u", (unsigned)prios[i], (unsigned)item);
                });
            }
            vTaskSuspendAll();
            for (uint32_t item = 1; item <= 3; ++item) xQueueSend(q, &item, 0);
            xTaskResumeAll();
        },
        4);
    EXPECT_THAT(trace.list(), ElementsAre("p18:1", "p16:2", "p14:3"));
}

// Items come out in order (front sends first), counts and spaces follow, reset empties and
// releases a blocked sender, and the interrupt forms never block.
TEST(Queue, OrderCountsResetAndInterruptForms) {
    Trace trace;
    TestTask sender;
    vesk_port_test_run(manual(), [&] {
        static StaticQueue_t buffer;
        static uint32_t storage[3];
        static QueueHandle_t q;
        q = xQueueCreateStatic(3, sizeof(uint32_t), reinterpret_cast<uint8_t*>(storage), &buffer);
        uint32_t a = 1, b = 2, c = 3, out = 0;
        xQueueSend(q, &a, 0);
        xQueueSendToFront(q, &b, 0);
        xQueueSend(q, &c, 0);
        trace.addf("count %u space %u", (unsigned)uxQueueMessagesWaiting(q),
                   (unsigned)uxQueueSpacesAvailable(q));
        xQueuePeek(q, &out, 0);
        trace.addf("peek %u", (unsigned)out);
        for (int i = 0; i < 3; ++i) {
            xQueueReceive(q, &out, 0);
            trace.addf("got %u", (unsigned)out);
        }
        for (uint32_t v = 0; v < 3; ++v) xQueueSend(q, &v, 0);
        sender.start("sender", 17, [&] {
            uint32_t v = 9;
            BaseType_t r = xQueueSend(q, &v, portMAX_DELAY);
            trace.addf("sender %d", (int)r);
        });
        xQueueReset(q);
        trace.addf("after reset %u", (unsigned)uxQueueMessagesWaiting(q));
        static BaseType_t isr_send, isr_full;
        vesk_port_irq_run(
            kIsrException,
            [](void*) {
                uint32_t v = 7, w = 8;
                BaseType_t woken = pdFALSE;
                isr_send = xQueueSendFromISR(q, &v, &woken);
                xQueueSendFromISR(q, &w, &woken);
                isr_full = xQueueSendFromISR(q, &w, &woken);
            },
            nullptr);
        trace.addf("isr %d %d count %u", (int)isr_send, (int)isr_full,
                   (unsigned)uxQueueMessagesWaiting(q));
    });
    EXPECT_THAT(trace.list(), ElementsAre("count 3 space 0", "peek 2", "got 2", "got 1", "got 3",
                                          "sender 1", "after reset 1", "isr 1 0 count 3"));
}

// ---------------------------------------------------------------------------------------------
// Semaphores and mutexes

// A binary semaphore starts empty; a counting semaphore starts at its initial count and refuses
// a give at its maximum.
TEST(Semaphore, CountsAndLimits) {
    Trace trace;
    vesk_port_test_run(manual(), [&] {
        static StaticSemaphore_t bin_buf, cnt_buf;
        SemaphoreHandle_t bin = xSemaphoreCreateBinaryStatic(&bin_buf);
        SemaphoreHandle_t cnt = xSemaphoreCreateCountingStatic(3, 2, &cnt_buf);
        auto results = [](const char* what, auto op, int n, Trace& t) {
            char line[40];
            int len = snprintf(line, sizeof line, "%s", what);
            for (int i = 0; i < n; ++i)
                len += snprintf(line + len, sizeof line - len, " %d", (int)op());
            t.add(line);
        };
        results(
            "bin take", [&] { return xSemaphoreTake(bin, 0); }, 1, trace);
        results(
            "bin give", [&] { return xSemaphoreGive(bin); }, 2, trace);
        trace.addf("cnt %u", (unsigned)uxSemaphoreGetCount(cnt));
        results(
            "cnt give", [&] { return xSemaphoreGive(cnt); }, 2, trace);
        results(
            "cnt takes", [&] { return xSemaphoreTake(cnt, 0); }, 4, trace);
    });
    EXPECT_THAT(trace.list(), ElementsAre("bin take 0", "bin give 1 0", "cnt 2", "cnt give 1 0",
                                          "cnt takes 1 1 1 0"));
}

// A recursive mutex needs as many gives as takes; a task that does not hold a mutex cannot
// give it; the holder is known.
TEST(Mutex, RecursionHolderAndForeignGive) {
    Trace trace;
    TestTask other;
    vesk_port_test_run(manual(), [&] {
        static StaticSemaphore_t rec_buf, mtx_buf;
        static SemaphoreHandle_t rec, mtx;
        rec = xSemaphoreCreateRecursiveMutexStatic(&rec_buf);
        mtx = xSemaphoreCreateMutexStatic(&mtx_buf);
        for (int i = 0; i < 3; ++i) xSemaphoreTakeRecursive(rec, 0);
        xSemaphoreTake(mtx, 0);
        trace.addf("holder self %d", xSemaphoreGetMutexHolder(rec) == xTaskGetCurrentTaskHandle());
        other.start("other", 17, [&] {
            BaseType_t give_rec = xSemaphoreGiveRecursive(rec);
            BaseType_t give_mtx = xSemaphoreGive(mtx);
            trace.addf("foreign give %d %d", (int)give_rec, (int)give_mtx);
            trace.addf("foreign take %d", (int)xSemaphoreTakeRecursive(rec, 0));
        });
        xSemaphoreGiveRecursive(rec);
        xSemaphoreGiveRecursive(rec);
        trace.addf("still held %d", xSemaphoreGetMutexHolder(rec) != nullptr);
        xSemaphoreGiveRecursive(rec);
        trace.addf("free %d", xSemaphoreGetMutexHolder(rec) == nullptr);
        trace.addf("give free %d", (int)xSemaphoreGiveRecursive(rec));
    });
    EXPECT_THAT(trace.list(), ElementsAre("holder self 1", "foreign give 0 0", "foreign take 0",
                                          "still held 1", "free 1", "give free 0"));
}

// A task blocked on a mutex lends its priority to the holder until the holder gives it back;
// when the wait times out, the holder drops back.
TEST(Mutex, PriorityInheritance) {
    Trace trace;
    TestTask low, high;
    vesk_port_test_run(
        manual(),
        [&] {
            static StaticSemaphore_t buf;
            static SemaphoreHandle_t m;
            m = xSemaphoreCreateMutexStatic(&buf);
            high.start("high", 18, [&] {
                vTaskDelay(2);
                BaseType_t r = xSemaphoreTake(m, portMAX_DELAY);
                trace.addf("high took %d", (int)r);
                xSemaphoreGive(m);
                vTaskDelay(2);
                r = xSemaphoreTake(m, 10);
                trace.addf("high timed out %d", (int)(r == pdFALSE));
            });
            low.start("low", 10, [&] {
                xSemaphoreTake(m, portMAX_DELAY);
                vesk_port_busy(5);  // high blocks on the mutex meanwhile
                trace.addf("low runs at %u", (unsigned)uxTaskPriorityGet(nullptr));
                xSemaphoreGive(m);
                trace.addf("low back at %u", (unsigned)uxTaskPriorityGet(nullptr));
                xSemaphoreTake(m, portMAX_DELAY);
                vesk_port_busy(30);
                trace.addf("low after timeout at %u", (unsigned)uxTaskPriorityGet(nullptr));
                xSemaphoreGive(m);
            });
            vesk_port_advance(100);
        },
        4);
    EXPECT_THAT(trace.list(), ElementsAre("low runs at 18", "high took 1", "low back at 10",
                                          "high timed out 1", "low after timeout at 10"));
}

// ---------------------------------------------------------------------------------------------
// Event groups

struct GroupWaitCase {
    const char* name;
    EventBits_t wait;
    BaseType_t all;
    BaseType_t clear;
    EventBits_t first_set;
    bool woken_by_first;
    EventBits_t left_after;
};

class EventGroupWait : public ::testing::TestWithParam<GroupWaitCase> {};

// A waiter wakes when its condition is met, gets the bits before any clearing, and clears what
// it asked to clear.
TEST_P(EventGroupWait, WakesOnItsConditionWithTheBitsBeforeClearing) {
    const auto c = GetParam();
    EventBits_t got = 0, left = 0;
    bool woken_first = false;
    TestTask waiter;
    vesk_port_test_run(manual(), [&] {
        static StaticEventGroup_t buf;
        static EventGroupHandle_t g;
        g = xEventGroupCreateStatic(&buf);
        static bool done;
        done = false;
        waiter.start("waiter", 17, [&] {
            got = xEventGroupWaitBits(g, c.wait, c.clear, c.all, portMAX_DELAY);
            done = true;
        });
        xEventGroupSetBits(g, c.first_set);
        woken_first = done;
        xEventGroupSetBits(g, 0x3);
        left = xEventGroupGetBits(g);
    });
    EXPECT_EQ(woken_first, c.woken_by_first);
    EXPECT_EQ(got, c.woken_by_first ? c.first_set : (c.first_set | 0x3u));
    EXPECT_EQ(left, c.left_after);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, EventGroupWait,
    ::testing::Values(GroupWaitCase{"AllNeedsBoth", 0x3, pdTRUE, pdTRUE, 0x1, false, 0x0},
                      GroupWaitCase{"AnyTakesOne", 0x3, pdFALSE, pdTRUE, 0x2, true, 0x3},
                      GroupWaitCase{"NoClearKeeps", 0x3, pdTRUE, pdFALSE, 0x1, false, 0x3},
                      GroupWaitCase{"OtherBitsStay", 0x1, pdFALSE, pdTRUE, 0x5, true, 0x7}),
    [](const auto& info) { return info.param.name; });

// A wait with no time-out that is not met returns the bits and leaves them; a timed wait
// returns after its time-out; the 24 event bits are the limit.
TEST(EventGroup, UnmetWaitsAndTimeouts) {
    EventBits_t immediate = 0, timed = 0, left = 0;
    uint32_t elapsed = 0;
    vesk_port_test_run(manual(), [&] {
        static StaticEventGroup_t buf;
        EventGroupHandle_t g = xEventGroupCreateStatic(&buf);
        xEventGroupSetBits(g, 0x1 | 0x800000);
        immediate = xEventGroupWaitBits(g, 0x3, pdTRUE, pdTRUE, 0);
        static TestTask t;
        static EventGroupHandle_t sg;
        sg = g;
        t.start("timed", 17, [&] {
            uint32_t t0 = xTaskGetTickCount();
            timed = xEventGroupWaitBits(sg, 0x2, pdTRUE, pdFALSE, 15);
            elapsed = xTaskGetTickCount() - t0;
        });
        vesk_port_advance(20);
        left = xEventGroupGetBits(g);
    });
    EXPECT_EQ(immediate, 0x800001u);
    EXPECT_EQ(timed, 0x800001u);
    EXPECT_EQ(elapsed, 15u);
    EXPECT_EQ(left, 0x800001u);
}

// Bits set from an interrupt appear only once the timer task has run; a full command queue
// makes the interrupt form fail.
TEST(EventGroup, InterruptSetIsDeferredToTheTimerTask) {
    static EventGroupHandle_t g;
    static EventBits_t seen_in_isr_return;
    static BaseType_t posted;
    EventBits_t before_timer_task = 0, after = 0;
    int failures = 0;
    vesk_port_test_run(manual(), [&] {
        static StaticEventGroup_t buf;
        g = xEventGroupCreateStatic(&buf);
        vesk_port_irq_run(
            kIsrException,
            [](void*) {
                posted = xEventGroupSetBitsFromISR(g, 0x4, nullptr);
                seen_in_isr_return = xEventGroupGetBitsFromISR(g);
            },
            nullptr);
        before_timer_task = xEventGroupGetBits(g);
        vesk_port_advance(1);  // the timer task runs while this task is blocked
        after = xEventGroupGetBits(g);
        for (unsigned i = 0; i < configTIMER_QUEUE_LENGTH + 2; ++i) {
            vesk_port_irq_run(
                kIsrException, [](void*) { posted = xEventGroupSetBitsFromISR(g, 0x8, nullptr); },
                nullptr);
            if (posted != pdPASS) ++failures;
        }
    });
    EXPECT_EQ(posted, pdFAIL);
    EXPECT_EQ(seen_in_isr_return, 0u);
    EXPECT_EQ(before_timer_task, 0u);
    EXPECT_EQ(after, 0x4u);
    EXPECT_EQ(failures, 2);
}

// ---------------------------------------------------------------------------------------------
// Stream buffers

// A receiver blocked on an empty buffer wakes when the trigger level is reached, not before;
// reset is refused while it is blocked.
TEST(StreamBuffer, TriggerLevelReleasesABlockedReceiver) {
    Trace trace;
    TestTask receiver;
    vesk_port_test_run(manual(), [&] {
        static StaticStreamBuffer_t buf;
        static uint8_t storage[17];
        static StreamBufferHandle_t sb;
        sb = xStreamBufferCreateStatic(16, 4, storage, &buf);
        receiver.start("rx", 17, [&] {
            char data[16];
            size_t n = xStreamBufferReceive(sb, data, sizeof data, portMAX_DELAY);
            trace.addf("rx %zu", n);
        });
        xStreamBufferSend(sb, "abc", 3, 0);
        trace.addf("after 3 reset %d", (int)xStreamBufferReset(sb));
        xStreamBufferSend(sb, "d", 1, 0);
        trace.addf("after 4 avail %zu", xStreamBufferBytesAvailable(sb));
        trace.addf("reset now %d", (int)xStreamBufferReset(sb));
    });
    EXPECT_THAT(trace.list(),
                ElementsAre("after 3 reset 0", "rx 4", "after 4 avail 0", "reset now 1"));
}

// A receive that finds bytes returns at once with what is there; a sender with a time-out
// writes as soon as any room exists; a timed receive on an empty buffer returns nothing at the
// time-out; the capacity is the size asked for.
TEST(StreamBuffer, PartialTransfersAndTimeouts) {
    Trace trace;
    TestTask sender;
    vesk_port_test_run(manual(), [&] {
        static StaticStreamBuffer_t buf;
        static uint8_t storage[9];
        static StreamBufferHandle_t sb;
        sb = xStreamBufferCreateStatic(8, 1, storage, &buf);
        trace.addf("space %zu", xStreamBufferSpacesAvailable(sb));
        trace.addf("sent %zu", xStreamBufferSend(sb, "0123456789", 10, 0));
        sender.start("tx", 17, [&] {
            size_t n = xStreamBufferSend(sb, "ABCDEF", 6, 50);
            trace.addf("tx %zu at %u", n, (unsigned)xTaskGetTickCount());
        });
        vesk_port_advance(3);
        char out[16] = {};
        size_t n = xStreamBufferReceive(sb, out, 3, portMAX_DELAY);
        trace.addf("rx %zu %.3s", n, out);
        n = xStreamBufferReceive(sb, out, sizeof out, 0);
        trace.addf("rx %zu %.8s", n, out);
        uint32_t t0 = xTaskGetTickCount();
        static TestTask late;
        static size_t late_n;
        static uint32_t late_elapsed;
        late.start("late", 17, [] {
            char tmp[4];
            uint32_t s = xTaskGetTickCount();
            late_n = xStreamBufferReceive(sb, tmp, sizeof tmp, 7);
            late_elapsed = xTaskGetTickCount() - s;
        });
        vesk_port_advance(10);
        trace.addf("late %zu after %u", late_n, (unsigned)late_elapsed);
        (void)t0;
    });
    // The receive frees room, so the waiting sender (higher priority) writes before the receiver
    // goes on.
    EXPECT_THAT(trace.list(), ElementsAre("space 8", "sent 8", "tx 3 at 3", "rx 3 012",
                                          "rx 8 34567ABC", "late 0 after 7"));
}

// ---------------------------------------------------------------------------------------------
// Software timers

struct Hits {
    uint32_t ticks[16];
    int count = 0;
};

void record_hit(TimerHandle_t t) {
    auto* hits = static_cast<Hits*>(pvTimerGetTimerID(t));
    if (hits->count < 16) hits->ticks[hits->count] = xTaskGetTickCount();
    ++hits->count;
}

// A one-shot timer fires once, one period after its start command.
TEST(Timer, OneShotFiresOnceAtItsPeriod) {
    Hits hits;
    BaseType_t active_after = pdTRUE;
    vesk_port_test_run(manual(), [&] {
        static StaticTimer_t buf;
        TimerHandle_t t = xTimerCreateStatic("once", 100, pdFALSE, &hits, record_hit, &buf);
        vesk_port_advance(7);
        xTimerStart(t, 0);
        vesk_port_advance(300);
        active_after = xTimerIsTimerActive(t);
    });
    ASSERT_EQ(hits.count, 1);
    EXPECT_EQ(hits.ticks[0], 107u);
    EXPECT_EQ(active_after, pdFALSE);
}

// A periodic timer keeps its phase: held off past two expiries, the timer task makes up the
// missed calls and then fires on the original rhythm.
TEST(Timer, PeriodicKeepsItsPhaseWhenHeldOff) {
    Hits hits;
    vesk_port_test_run(manual(), [&] {
        static StaticTimer_t buf;
        TimerHandle_t t = xTimerCreateStatic("periodic", 50, pdTRUE, &hits, record_hit, &buf);
        xTimerStart(t, 0);
        vesk_port_advance(1);   // the timer task takes the start command at tick 0
        vesk_port_busy(120);    // the timer task cannot run until tick 121
        vesk_port_advance(80);  // up to 201
        xTimerStop(t, 0);
        vesk_port_advance(100);
    });
    ASSERT_EQ(hits.count, 4);
    EXPECT_EQ(hits.ticks[0], 121u);
    EXPECT_EQ(hits.ticks[1], 121u);
    EXPECT_EQ(hits.ticks[2], 150u);
    EXPECT_EQ(hits.ticks[3], 200u);
}

// Changing the period starts a dormant timer; stop keeps it from firing; a pended call after a
// delete returns only when the delete was processed, and the callback never runs again.
TEST(Timer, ChangePeriodStopDeleteAndFlush) {
    Hits a, b;
    bool flushed = false;
    int b_hits_at_flush = -1;
    vesk_port_test_run(manual(), [&] {
        static StaticTimer_t buf_a, buf_b;
        TimerHandle_t ta = xTimerCreateStatic("a", 1000, pdFALSE, &a, record_hit, &buf_a);
        TimerHandle_t tb = xTimerCreateStatic("b", 5, pdTRUE, &b, record_hit, &buf_b);
        xTimerChangePeriod(ta, 30, 0);
        xTimerStart(tb, 0);
        vesk_port_advance(12);
        xTimerDelete(tb, 0);
        static StaticEventGroup_t gbuf;
        static EventGroupHandle_t done;
        done = xEventGroupCreateStatic(&gbuf);
        xTimerPendFunctionCall(
            [](void* g, uint32_t bit) {
                xEventGroupSetBits(static_cast<EventGroupHandle_t>(g), bit);
            },
            done, 1, portMAX_DELAY);
        flushed = xEventGroupWaitBits(done, 1, pdTRUE, pdFALSE, portMAX_DELAY) == 1;
        b_hits_at_flush = b.count;
        vesk_port_advance(50);
    });
    ASSERT_EQ(a.count, 1);
    EXPECT_EQ(a.ticks[0], 30u);
    EXPECT_TRUE(flushed);
    EXPECT_EQ(b.count, 2);
    EXPECT_EQ(b_hits_at_flush, 2);
}

// A full command queue refuses a command issued without waiting.
TEST(Timer, FullCommandQueueRefusesWithoutWaiting) {
    int refused = 0;
    vesk_port_test_run(manual(), [&] {
        static StaticTimer_t buf;
        TimerHandle_t t = xTimerCreateStatic("t", 10, pdFALSE, nullptr, record_hit, &buf);
        vTaskSuspendAll();  // the timer task cannot drain the queue meanwhile
        for (unsigned i = 0; i < configTIMER_QUEUE_LENGTH + 3; ++i) {
            if (xTimerStop(t, 0) != pdPASS) ++refused;
        }
        xTaskResumeAll();
    });
    EXPECT_EQ(refused, 3);
}

// A broken kernel invariant goes to the assertion handler.
TEST(KernelAssertDeathTest, ReachesTheAssertHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto misuse = [] {
        vesk_port_set_assert_handler([](const char*, int) {
            fputs("FreeRTOS Assert\n", stderr);
            _exit(86);
        });
        vesk_port_test_run(manual(), [] {
            static StaticQueue_t buffer;
            static uint32_t storage[1];
            QueueHandle_t q = xQueueCreateStatic(1, sizeof(uint32_t),
                                                 reinterpret_cast<uint8_t*>(storage), &buffer);
            xQueueSend(q, nullptr, 0);  // a queue of items needs an item
        });
    };
    EXPECT_EXIT(misuse(), ::testing::ExitedWithCode(86), "FreeRTOS Assert");
}

}  // namespace
