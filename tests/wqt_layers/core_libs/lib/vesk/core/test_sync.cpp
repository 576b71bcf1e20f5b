// The synchronisation primitives: results, time-outs, the interrupt rules, levels, and the
// notifications each operation sends to its event-loop link (recorded here by a stand-in of the
// loop's notify).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <queue.h>
#include <vesk/core/api_lock.h>
#include <vesk/core/event_flag.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/mutex.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/timer.h>
#include <vesk/core/vesk_stream_buffer.h>

#include "crash_test_support.h"
#include "kernel_test_support.h"

using namespace vesk_test;
using ::testing::ElementsAre;

namespace {

// The interrupt number that in_isr hands to vesk_port_irq_run for every simulated interrupt in
// this file.
constexpr uint32_t kIsr = 16 + 61;

Trace g_notes;
// Optional hook called after each notification is recorded. A test sets it to look at an object's
// state at the moment of the notify; run resets it to null so one test's hook never fires in the
// next.
void (*g_on_notify)(VeskEventLoopLink*, VeskEventLoopEvent) = nullptr;

}  // namespace

// Stand-in of the event loop's notify: records each notification.
void vesk_event_loop_link_notify(VeskEventLoopLink* link, VeskEventLoopEvent event) {
    (void)link;
    // Any event other than In or Out is recorded as "?", so an unexpected event still shows up in
    // the expectations.
    g_notes.add(event == VeskEventLoopEventIn    ? "In"
                : event == VeskEventLoopEventOut ? "Out"
                                                 : "?");
    // The hook runs after the note is added, so a note a hook adds lands right after the one that
    // triggered it.
    if (g_on_notify) g_on_notify(link, event);
}

namespace {

// Kernel configuration with the manual clock: ticks pass only when a test calls vesk_port_advance,
// which keeps time-out figures exact.
VeskPortConfig manual() {
    return port_config(VeskPortClockManual);
}

// Runs `body` as a task on a fresh kernel with the notifications cleared.
template <typename F>
void run(F body) {
    // Setting count to zero empties the trace without freeing it, so g_notes.list() holds only
    // this body's notifications.
    g_notes.count = 0;
    g_on_notify = nullptr;
    vesk_port_test_run(manual(), body);
}

// Runs fn inside a simulated interrupt. The handler passed to vesk_port_irq_run has no captures,
// so it reaches fn through a static pointer.
template <typename F>
void in_isr(F fn) {
    // One static per lambda type. It points at fn on this frame, so it is valid only while
    // vesk_port_irq_run runs; the tests read the results right after the call.
    static F* stored;
    stored = &fn;
    vesk_port_irq_run(
        kIsr, [](void*) { (*stored)(); }, nullptr);
}

// ---------------------------------------------------------------------------------------------

TEST(EventFlag, SetClearWaitAndTheirNotifications) {
    // The expectations show that set returns the flags after setting, wait returns the flags
    // before any clearing, and clear returns the flags before clearing.
    Trace t;
    run([&] {
        VeskEventFlag* f = vesk_event_flag_alloc();
        t.addf("set23 %x", (unsigned)vesk_event_flag_set(f, 1u << 23));
        t.addf("set0 %x", (unsigned)vesk_event_flag_set(f, 0x1));
        // Only bit 0 of 0x3 is set and the timeout is zero, so wait-all fails with the resource
        // error 0xfffffffd and clears nothing.
        t.addf("wait all %x", (unsigned)vesk_event_flag_wait(f, 0x3, VeskFlagWaitAll, 0));
        t.addf("still %x", (unsigned)vesk_event_flag_get(f));
        // Wait-any is satisfied by bit 0. It returns 0x800001 and clears only the matched bit,
        // leaving 0x800000.
        t.addf("wait any %x", (unsigned)vesk_event_flag_wait(f, 0x3, VeskFlagWaitAny, 0));
        t.addf("cleared %x", (unsigned)vesk_event_flag_get(f));
        t.addf("keep %x",
               (unsigned)vesk_event_flag_wait(f, 1u << 23, VeskFlagWaitAny | VeskFlagNoClear, 0));
        // Bit 1 is not set, so nothing changes; the trace shows no notification for this clear.
        t.addf("clear absent %x", (unsigned)vesk_event_flag_clear(f, 0x2));
        t.addf("clear %x", (unsigned)vesk_event_flag_clear(f, 1u << 23));
        uint32_t t0 = vesk_get_tick();
        // The task body cannot capture, so the waiter's flag and results live in statics.
        static TestTask waiter;
        static VeskEventFlag* sf;
        static uint32_t timed, elapsed;
        sf = f;
        waiter.start("w", 17, [] {
            uint32_t s = vesk_get_tick();
            // No one sets bit 2, so this wait runs its full 10 ticks and returns the time-out
            // error 0xfffffffe.
            timed = vesk_event_flag_wait(sf, 0x4, VeskFlagWaitAny, 10);
            elapsed = vesk_get_tick() - s;
        });
        // Twenty ticks is more than the waiter's ten, so its wait has ended before the results are
        // read.
        vesk_port_advance(20);
        t.addf("timed %x after %u", (unsigned)timed, (unsigned)elapsed);
        (void)t0;
        vesk_event_flag_free(f);
    });
    EXPECT_THAT(t.list(),
                ElementsAre("set23 800000", "set0 800001", "wait all fffffffd", "still 800001",
                            "wait any 800001", "cleared 800000", "keep 800000",
                            "clear absent 800000", "clear 800000", "timed fffffffe after 10"));
    // set, set, wait-any (Out), wait no-clear (Out), the clear that hit a bit (Out).
    EXPECT_THAT(g_notes.list(), ElementsAre("In", "In", "Out", "Out", "Out"));
}

// Set from an interrupt: the timer task sets the bits and only then notifies the loop, so the
// notified side always sees them.
TEST(EventFlag, InterruptSetNotifiesAfterTheBitsAreSet) {
    // Statics, because the interrupt body and the notify hook are captureless lambdas.
    static VeskEventFlag* f;
    static uint32_t seen_at_notify, isr_result, after_isr;
    run([&] {
        f = vesk_event_flag_alloc();
        // Records the flags as the notified side would see them when the notification arrives.
        g_on_notify = [](VeskEventLoopLink*, VeskEventLoopEvent) {
            seen_at_notify = vesk_event_flag_get(f);
        };
        // From an interrupt, set returns the requested bits at once but only defers the work:
        // after_isr is still 0.
        in_isr([] { isr_result = vesk_event_flag_set(f, 0x10); });
        after_isr = vesk_event_flag_get(f);
        // One tick lets the timer task set 0x10 and then notify, so the hook reads 0x10.
        vesk_port_advance(1);  // the timer task runs
        // The hook is cleared before the free so it never reads a freed flag.
        g_on_notify = nullptr;
        vesk_event_flag_free(f);
    });
    EXPECT_EQ(isr_result, 0x10u);
    EXPECT_EQ(after_isr, 0u);
    EXPECT_THAT(g_notes.list(), ElementsAre("In"));
    EXPECT_EQ(seen_at_notify, 0x10u);
}

// ---------------------------------------------------------------------------------------------

struct QueueCase {
    // Case name, used as the test's suffix.
    const char* name;
    // Put from a simulated interrupt instead of a task.
    bool from_isr;
    // Fill both slots before the put, so the queue is full.
    bool fill_first;
    uint32_t timeout;
    // The status the put must return.
    VeskStatus put;
    // Ticks the put must take. Only the task path measures this, so interrupt cases expect 0.
    uint32_t elapsed;
};

class MessageQueuePut : public ::testing::TestWithParam<QueueCase> {};

TEST_P(MessageQueuePut, FullEmptyAndInterruptRules) {
    const auto c = GetParam();
    static VeskStatus result;
    uint32_t elapsed = 0;
    run([&] {
        static VeskMessageQueue* q;
        // Two slots, so two puts with fill_first leave no room.
        q = vesk_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t v = 5;
        if (c.fill_first) {
            vesk_message_queue_put(q, &v, 0);
            vesk_message_queue_put(q, &v, 0);
        }
        // Static so both captureless bodies can read it.
        static uint32_t timeout;
        timeout = c.timeout;
        if (c.from_isr) {
            // From an interrupt, any non-zero timeout is refused with the parameter error, even
            // when there is room (IsrWithTimeout).
            in_isr([] {
                uint32_t w = 9;
                result = vesk_message_queue_put(q, &w, timeout);
            });
        } else {
            static TestTask sender;
            static uint32_t took;
            // The sender measures in ticks how long its put blocked.
            sender.start("tx", 17, [] {
                uint32_t w = 9, s = vesk_get_tick();
                result = vesk_message_queue_put(q, &w, timeout);
                took = vesk_get_tick() - s;
            });
            // Advances three ticks past the timeout. In FullTimesOut that is 13 ticks, the put
            // gives up at 10, and took is 10.
            vesk_port_advance(c.timeout + 3);
            elapsed = took;
        }
        vesk_message_queue_free(q);
    });
    EXPECT_EQ(result, c.put);
    EXPECT_EQ(elapsed, c.elapsed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageQueuePut,
    ::testing::Values(QueueCase{"FullNoWait", false, true, 0, VeskStatusErrorResource, 0},
                      QueueCase{"FullTimesOut", false, true, 10, VeskStatusErrorTimeout, 10},
                      QueueCase{"Room", false, false, 10, VeskStatusOk, 0},
                      QueueCase{"IsrWithTimeout", true, false, 10, VeskStatusErrorParameter, 0},
                      QueueCase{"IsrFull", true, true, 0, VeskStatusErrorResource, 0},
                      QueueCase{"IsrRoom", true, false, 0, VeskStatusOk, 0}),
    [](const auto& info) { return info.param.name; });

// A queue's heap figure is the device's: one block holding the kernel's control block at its
// device size (80 bytes), the queue's own fields and the messages. The host kernel keeps its own
// state of the queue elsewhere, and creating the kernel object takes nothing from the heap.
TEST(MessageQueue, HeapFigureIsTheDevicesControlBlockAndTheQueuesOwn) {
    // The device's queue control block size; the test also checks it equals sizeof(StaticQueue_t).
    constexpr size_t kDeviceQueueControlBlock = 80;
    // The queue's own fields: its event-loop link and two 32-bit words.
    constexpr size_t kOwnFields = sizeof(VeskEventLoopLink) + 2 * sizeof(uint32_t);
    // Heap block size: the request plus an 8-byte header, rounded up to 8. For example, 100 bytes
    // gives (100 + 15) / 8 * 8 = 112.
    auto block = [](size_t bytes) { return (bytes + 8 + 7) / 8 * 8; };
    // kernel_used starts at 1, so a body that never measures it fails the check for 0.
    size_t used = 0, kernel_used = 1;
    run([&] {
        // Setup cost is paid before the first free-heap reading is taken.
        free(malloc(1));  // the heap is set up
        size_t before = memmgr_get_free_heap();
        // Four 8-byte messages, the 4 * 8 in the expected figure.
        VeskMessageQueue* q = vesk_message_queue_alloc(4, 8);
        used = before - memmgr_get_free_heap();
        vesk_message_queue_free(q);
        // Static storage: xQueueCreateStatic builds the queue in caller-given memory, so any heap
        // use would come from the kernel itself.
        static StaticQueue_t buffer;
        static uint8_t storage[4];
        before = memmgr_get_free_heap();
        QueueHandle_t raw = xQueueCreateStatic(1, 4, storage, &buffer);
        kernel_used = before - memmgr_get_free_heap();
        vQueueDelete(raw);
    });
    EXPECT_EQ(sizeof(StaticQueue_t), kDeviceQueueControlBlock);
    EXPECT_EQ(used, block(kDeviceQueueControlBlock + kOwnFields + 4 * 8));
    EXPECT_EQ(kernel_used, 0u);
}

TEST(MessageQueue, CountsResetLevelsAndNotifications) {
    Trace t;
    run([&] {
        static VeskMessageQueue* q;
        q = vesk_message_queue_alloc(3, sizeof(uint32_t));
        // On an empty queue with room, the In level is 0 and the Out level is 1.
        const VeskEventLoopContract& c = vesk_message_queue_event_loop_contract;
        t.addf("levels %d %d", c.get_level(q, VeskEventLoopEventIn),
               c.get_level(q, VeskEventLoopEventOut));
        uint32_t a = 1, b = 2, out = 0;
        // A null item is refused with the parameter error (-4), and no note is sent.
        t.addf("null %d", (int)vesk_message_queue_put(q, nullptr, 0));
        // Each successful put sends an In note, giving the two In notes.
        vesk_message_queue_put(q, &a, 0);
        vesk_message_queue_put(q, &b, 0);
        // Two of three slots are used, so one slot is free.
        t.addf("count %u space %u", (unsigned)vesk_message_queue_get_count(q),
               (unsigned)vesk_message_queue_get_space(q));
        static uint32_t isr_space;
        // The space query is allowed from an interrupt and reads the same 1.
        in_isr([] { isr_space = vesk_message_queue_get_space(q); });
        t.addf("isr space %u", (unsigned)isr_space);
        // Messages come out in put order, so 1 comes first; the get sends the first Out note.
        vesk_message_queue_get(q, &out, 0);
        t.addf("got %u", (unsigned)out);
        // A reset from a task succeeds and sends the second Out note.
        t.addf("reset %d", (int)vesk_message_queue_reset(q));
        static VeskStatus isr_reset;
        // From an interrupt, reset fails with the ISR error (-6) and sends no note.
        in_isr([] { isr_reset = vesk_message_queue_reset(q); });
        t.addf("isr reset %d", (int)isr_reset);
        // After the reset the queue is empty, so a no-wait get fails with the resource error (-3).
        t.addf("empty get %d", (int)vesk_message_queue_get(q, &out, 0));
        vesk_message_queue_free(q);
    });
    EXPECT_THAT(t.list(), ElementsAre("levels 0 1", "null -4", "count 2 space 1", "isr space 1",
                                      "got 1", "reset 0", "isr reset -6", "empty get -3"));
    EXPECT_THAT(g_notes.list(), ElementsAre("In", "In", "Out", "Out"));
}

// ---------------------------------------------------------------------------------------------

TEST(Mutex, HolderRecursionInterruptsAndNotifications) {
    Trace t;
    run([&] {
        static VeskMutex* m;
        static VeskMutex* r;
        m = vesk_mutex_alloc(VeskMutexTypeNormal);
        r = vesk_mutex_alloc(VeskMutexTypeRecursive);
        // Succeeds at once and makes this task the owner.
        t.addf("acquire %d", (int)vesk_mutex_acquire(m, 0));
        t.addf("owner self %d", vesk_mutex_get_owner(m) == xTaskGetCurrentTaskHandle());
        static TestTask other;
        static VeskStatus foreign_release, foreign_acquire;
        // The other task tries to release a mutex it does not hold, then take it with no wait;
        // both fail with the resource error (-3).
        other.start("other", 17, [] {
            foreign_release = vesk_mutex_release(m);
            foreign_acquire = vesk_mutex_acquire(m, 0);
        });
        t.addf("foreign %d %d", (int)foreign_release, (int)foreign_acquire);
        static VeskStatus isr_acquire, isr_release;
        static bool isr_owner_self;
        static TaskHandle_t me;
        me = xTaskGetCurrentTaskHandle();
        // Both mutex calls are refused with the ISR error (-6), and ownership stays with this
        // task.
        in_isr([] {
            isr_acquire = vesk_mutex_acquire(m, 0);
            isr_release = vesk_mutex_release(m);
            isr_owner_self = vesk_mutex_get_owner(m) == me;
        });
        t.addf("isr %d %d %d", (int)isr_acquire, (int)isr_release, isr_owner_self);
        t.addf("release %d", (int)vesk_mutex_release(m));
        // The recursive mutex is taken twice by the same task. The first release leaves an owner,
        // and only the second clears it.
        vesk_mutex_acquire(r, 0);
        vesk_mutex_acquire(r, 0);
        VeskStatus nested = vesk_mutex_release(r);
        t.addf("nested release %d %d", (int)nested, (int)(vesk_mutex_get_owner(r) != nullptr));
        VeskStatus last = vesk_mutex_release(r);
        t.addf("last release %d %d", (int)last, (int)(vesk_mutex_get_owner(r) == nullptr));
        vesk_mutex_free(m);
        vesk_mutex_free(r);
    });
    EXPECT_THAT(t.list(), ElementsAre("acquire 0", "owner self 1", "foreign -3 -3", "isr -6 -6 1",
                                      "release 0", "nested release 0 1", "last release 0 1"));
    // acquire (Out), release (In), recursive acquire ×2 (Out), release ×2 (In).
    EXPECT_THAT(g_notes.list(), ElementsAre("Out", "In", "Out", "Out", "In", "In"));
}

// ---------------------------------------------------------------------------------------------

struct SemaphoreCase {
    // Case name, used as the test's suffix.
    const char* name;
    // Maximum count.
    uint32_t max;
    // Count at creation; must not exceed max.
    uint32_t initial;
    int acquires;  // how many succeed at once
    int releases;  // how many succeed from there
};

class Semaphore : public ::testing::TestWithParam<SemaphoreCase> {};

TEST_P(Semaphore, AcquiresAndReleasesWithinItsLimits) {
    const auto c = GetParam();
    int acquired = 0, released = 0;
    uint32_t count_after = 0, space_after = 0;
    run([&] {
        // Each loop stops at ten so that a semaphore that never refuses cannot spin forever.
        // Acquires drain the initial count to zero, then releases fill it to max. For Counting, 2
        // acquires and then 3 releases end at count 3, space 0.
        VeskSemaphore* s = vesk_semaphore_alloc(c.max, c.initial);
        while (acquired < 10 && vesk_semaphore_acquire(s, 0) == VeskStatusOk) ++acquired;
        while (released < 10 && vesk_semaphore_release(s) == VeskStatusOk) ++released;
        count_after = vesk_semaphore_get_count(s);
        space_after = vesk_semaphore_get_space(s);
        vesk_semaphore_free(s);
    });
    EXPECT_EQ(acquired, c.acquires);
    EXPECT_EQ(released, c.releases);
    EXPECT_EQ(count_after, c.max);
    EXPECT_EQ(space_after, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Semaphore,
                         ::testing::Values(SemaphoreCase{"BinaryGiven", 1, 1, 1, 1},
                                           SemaphoreCase{"BinaryEmpty", 1, 0, 0, 1},
                                           SemaphoreCase{"Counting", 3, 2, 2, 3},
                                           SemaphoreCase{"CountingEmpty", 4, 0, 0, 4}),
                         [](const auto& info) { return info.param.name; });

TEST(SemaphoreRules, InterruptFormsLevelsAndNotifications) {
    Trace t;
    run([&] {
        static VeskSemaphore* s;
        // Max 2 with 1 given, so both levels read 1: one unit to take and one slot to give back.
        s = vesk_semaphore_alloc(2, 1);
        const VeskEventLoopContract& c = vesk_semaphore_event_loop_contract;
        t.addf("levels %d %d", c.get_level(s, VeskEventLoopEventIn),
               c.get_level(s, VeskEventLoopEventOut));
        static VeskStatus with_timeout, take, empty, give;
        in_isr([] {
            // From an interrupt, a timeout is refused with the parameter error (-4). A no-wait
            // take succeeds, the next take finds the semaphore empty (-3), and the give succeeds.
            with_timeout = vesk_semaphore_acquire(s, 5);
            take = vesk_semaphore_acquire(s, 0);
            empty = vesk_semaphore_acquire(s, 0);
            give = vesk_semaphore_release(s);
        });
        t.addf("isr %d %d %d %d", (int)with_timeout, (int)take, (int)empty, (int)give);
        vesk_semaphore_free(s);
    });
    EXPECT_THAT(t.list(), ElementsAre("levels 1 1", "isr -4 0 -3 0"));
    // Only the successful take (Out) and give (In) send notes; the refused calls send none.
    EXPECT_THAT(g_notes.list(), ElementsAre("Out", "In"));
}

// ---------------------------------------------------------------------------------------------

TEST(StreamBuffer, TriggerLevelDecidesTheInNotification) {
    Trace t;
    run([&] {
        static VeskStreamBuffer* b;
        // 16 bytes with a trigger level of 4: an In note is sent only once the stored bytes reach
        // 4.
        b = vesk_stream_buffer_alloc(16, 4);
        // Three bytes are below the trigger, so no note is sent.
        vesk_stream_buffer_send(b, "abc", 3, 0);
        t.addf("after 3: %zu notes", g_notes.count);
        vesk_stream_buffer_send(b, "d", 1, 0);
        t.addf("after 4: %zu notes", g_notes.count);
        static TestTask rx;
        static size_t got;
        // The receiver takes "abcd" at once, then blocks on its second receive until more bytes
        // arrive.
        rx.start("rx", 17, [] {
            char buf[8];
            got = vesk_stream_buffer_receive(b, buf, sizeof buf, VeskWaitForever);
            got += vesk_stream_buffer_receive(b, buf, sizeof buf, VeskWaitForever);
        });
        // The receiver is blocked on its second receive, and reset returns -1 here.
        t.addf("rx blocked, reset %d", (int)vesk_stream_buffer_reset(b));
        static size_t isr_sent;
        // Unlike the queue, the stream buffer accepts the interrupt send with a timeout and stores
        // all 4 bytes; the woken receiver brings got to 8.
        in_isr([] { isr_sent = vesk_stream_buffer_send(b, "efgh", 4, 100); });
        t.addf("isr sent %zu, got %zu", isr_sent, got);
        // No one is blocked now, so reset succeeds, leaving 0 bytes stored and all 16 free.
        VeskStatus reset = vesk_stream_buffer_reset(b);
        t.addf("reset %d, %zu/%zu", (int)reset, vesk_stream_buffer_bytes_available(b),
               vesk_stream_buffer_spaces_available(b));
        vesk_stream_buffer_free(b);
    });
    EXPECT_THAT(t.list(),
                ElementsAre("after 3: 0 notes", "after 4: 1 notes", "rx blocked, reset -1",
                            "isr sent 4, got 8", "reset 0, 0/16"));
    // send reaching the trigger (In), the receive (Out), the interrupt's send (In), the second
    // receive (Out), the reset (Out).
    EXPECT_THAT(g_notes.list(), ElementsAre("In", "Out", "In", "Out", "Out"));
}

// ---------------------------------------------------------------------------------------------

TEST(Timer, FreeReturnsOnlyAfterTheDeleteWasProcessed) {
    static int fired;
    // The counter is static, so it is zeroed for each run.
    fired = 0;
    bool running_before = false, running_after_stop = true;
    int fired_at_free = -1;
    run([&] {
        VeskTimer* periodic =
            vesk_timer_alloc([](void*) { ++fired; }, VeskTimerTypePeriodic, nullptr);
        // Ten-tick period, then 35 ticks: it fires at 10, 20 and 30, three times.
        vesk_timer_start(periodic, 10);
        vesk_port_advance(35);
        running_before = vesk_timer_is_running(periodic);
        vesk_timer_stop(periodic);
        // Flush waits for the timer task to process the stop, so is_running already reads false.
        vesk_timer_flush();
        running_after_stop = vesk_timer_is_running(periodic);
        vesk_timer_start(periodic, 10);
        vesk_timer_free(periodic);  // the timer task is below this task: free must wait for it
        // The restarted timer never fires: the count is 3 at the free and still 3 after 50 more
        // ticks.
        fired_at_free = fired;
        vesk_port_advance(50);
    });
    EXPECT_TRUE(running_before);
    EXPECT_FALSE(running_after_stop);
    EXPECT_EQ(fired_at_free, 3);
    EXPECT_EQ(fired, 3);
}

TEST(ApiLock, ServerDoneReleasesTheCaller) {
    Trace t;
    run([&] {
        static VeskApiLock lock;
        lock = vesk_api_lock_alloc();
        // Before done, a zero-wait wait reports 0.
        t.addf("not yet %d", vesk_api_lock_wait(lock, 0));
        static TestTask server;
        // The server task calls done; wait_and_release blocks until then and lets this task go on.
        server.start("server", 15, [] { vesk_api_lock_done(lock); });
        vesk_api_lock_wait_and_release(lock);
        t.add("released");
    });
    EXPECT_THAT(t.list(), ElementsAre("not yet 0", "released"));
}

// ---------------------------------------------------------------------------------------------
// A waiter that frees the object as soon as it has it (a completion or a reply handed over): the
// giver's notification, its last touch of the object, comes before the woken waiter runs.

namespace {

// Globals, because the case functions are captureless function pointers.
bool g_freed_by_waiter;
VeskSemaphore* g_semaphore;
VeskMutex* g_mutex;
VeskMessageQueue* g_queue;
VeskStreamBuffer* g_stream;
VeskEventFlag* g_flag;

struct HandOverCase {
    const char* name;
    void (*setup)();          // by the giver, before the waiter starts
    void (*wait_and_free)();  // the waiter: blocks until it has the object, then frees it
    void (*give)();           // the giver, at a lower priority than the waiter
};

class HandOver : public ::testing::TestWithParam<HandOverCase> {};

}  // namespace

TEST_P(HandOver, TheGiverIsDoneBeforeTheWaiterFreesTheObject) {
    // Static so the captureless task body can reach the case.
    static HandOverCase c;
    c = GetParam();
    static bool freed_after_give;
    run([] {
        g_freed_by_waiter = false;
        // A notification that comes after the waiter has freed the object is recorded as "after
        // free", and the test fails on it.
        g_on_notify = [](VeskEventLoopLink*, VeskEventLoopEvent) {
            if (g_freed_by_waiter) g_notes.add("after free");
        };
        c.setup();
        static TestTask waiter;
        // Priority 20 is above the giver's, so the waiter runs as soon as the give wakes it.
        waiter.start("waiter", 20, [] {
            c.wait_and_free();
            g_freed_by_waiter = true;
        });
        c.give();
        // True here shows the waiter woke, freed the object and finished before give returned.
        freed_after_give = g_freed_by_waiter;
    });
    EXPECT_TRUE(freed_after_give);
    for (size_t i = 0; i < g_notes.count; ++i) EXPECT_STRNE(g_notes.events[i], "after free");
}

INSTANTIATE_TEST_SUITE_P(
    Objects, HandOver,
    ::testing::Values(
        HandOverCase{"Semaphore", [] { g_semaphore = vesk_semaphore_alloc(1, 0); },
                     [] {
                         // Created empty, so the waiter blocks until the giver's release.
                         vesk_check(vesk_semaphore_acquire(g_semaphore, VeskWaitForever) ==
                                    VeskStatusOk);
                         vesk_semaphore_free(g_semaphore);
                     },
                     [] { vesk_check(vesk_semaphore_release(g_semaphore) == VeskStatusOk); }},
        HandOverCase{"Mutex",
                     [] {
                         // The giver holds the mutex first, so the waiter blocks in its acquire.
                         g_mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
                         vesk_check(vesk_mutex_acquire(g_mutex, 0) == VeskStatusOk);
                     },
                     [] {
                         // After the giver's release, the waiter takes the mutex, releases it and
                         // frees it at once.
                         vesk_check(vesk_mutex_acquire(g_mutex, VeskWaitForever) == VeskStatusOk);
                         vesk_check(vesk_mutex_release(g_mutex) == VeskStatusOk);
                         vesk_mutex_free(g_mutex);
                     },
                     [] { vesk_check(vesk_mutex_release(g_mutex) == VeskStatusOk); }},
        HandOverCase{"MessageQueue",
                     [] { g_queue = vesk_message_queue_alloc(1, sizeof(uint32_t)); },
                     [] {
                         uint32_t reply = 0;
                         vesk_check(vesk_message_queue_get(g_queue, &reply, VeskWaitForever) ==
                                    VeskStatusOk);
                         vesk_message_queue_free(g_queue);
                     },
                     [] {
                         const uint32_t reply = 7;
                         vesk_check(vesk_message_queue_put(g_queue, &reply, VeskWaitForever) ==
                                    VeskStatusOk);
                     }},
        HandOverCase{
            "StreamBuffer", [] { g_stream = vesk_stream_buffer_alloc(8, 4); },
            [] {
                char got[4];
                vesk_check(vesk_stream_buffer_receive(g_stream, got, sizeof got, VeskWaitForever) ==
                           4);
                vesk_stream_buffer_free(g_stream);
            },
            [] { vesk_check(vesk_stream_buffer_send(g_stream, "abcd", 4, VeskWaitForever) == 4); }},
        HandOverCase{"EventFlag", [] { g_flag = vesk_event_flag_alloc(); },
                     [] {
                         // Wait-any on bit 0 returns the flags before clearing, which is 1.
                         vesk_check(vesk_event_flag_wait(g_flag, 1, VeskFlagWaitAny,
                                                         VeskWaitForever) == 1);
                         vesk_event_flag_free(g_flag);
                     },
                     [] { vesk_event_flag_set(g_flag, 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Misuse

class SyncDeathTest : public ::testing::Test {
  protected:
    // Runs each death test in a fresh process, which gtest's threadsafe style does; the kernel
    // runs its own threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Like in_isr, it stores the body behind a static pointer so that the captureless task lambda can
// call it.
template <typename F>
void crash_in_task(F body) {
    static F* stored;
    stored = &body;
    vesk_port_test_run(manual(), [] {
        // Sends log output to stderr, where EXPECT_EXIT matches the crash message.
        log_to_stderr();
        (*stored)();
    });
}

struct MisuseCase {
    const char* name;
    void (*misuse)();
    // A regular expression that the crash output on stderr must match.
    const char* message;
};

class SyncMisuse : public SyncDeathTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(SyncMisuse, IsACrash) {
    const auto c = GetParam();
    EXPECT_EXIT(crash_in_task(c.misuse), ::testing::ExitedWithCode(kCrashExitCode), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncMisuse,
    ::testing::Values(
        MisuseCase{"FlagBit24", [] { vesk_event_flag_set(vesk_event_flag_alloc(), 1u << 24); },
                   "vesk_check failed"},
        MisuseCase{"NullFlag", [] { vesk_event_flag_get(nullptr); }, "vesk_check failed"},
        MisuseCase{"FlagWaitInIsr",
                   [] {
                       // Static so the captureless interrupt body can reach the flag.
                       static VeskEventFlag* f;
                       f = vesk_event_flag_alloc();
                       in_isr([] { vesk_event_flag_wait(f, 1, VeskFlagWaitAny, 0); });
                   },
                   "vesk_check failed"},
        MisuseCase{"QueueOfZero", [] { vesk_message_queue_alloc(0, 4); }, "vesk_check failed"},
        MisuseCase{"QueueAllocInIsr", [] { in_isr([] { vesk_message_queue_alloc(1, 4); }); },
                   "vesk_check failed"},
        MisuseCase{"FreeSubscribedQueue",
                   [] {
                       VeskMessageQueue* q = vesk_message_queue_alloc(1, 4);
                       // Puts a non-null pointer in the link's item_in so the queue looks
                       // subscribed to an event loop; freeing it then crashes.
                       vesk_message_queue_event_loop_contract.get_link(q)->item_in =
                           reinterpret_cast<VeskEventLoopItem*>(q);
                       vesk_message_queue_free(q);
                   },
                   "vesk_check failed"},
        MisuseCase{"LevelOfNeither",
                   [] {
                       VeskSemaphore* s = vesk_semaphore_alloc(1, 0);
                       // The mask is neither In nor Out, so get_level has no level to give.
                       vesk_semaphore_event_loop_contract.get_level(s, VeskEventLoopEventMask);
                   },
                   "Fatal Error"},
        MisuseCase{"LinkOfNull", [] { vesk_stream_buffer_event_loop_contract.get_link(nullptr); },
                   "vesk_assert failed"},
        MisuseCase{"MutexType", [] { vesk_mutex_alloc(static_cast<VeskMutexType>(2)); },
                   "Fatal Error"},
        MisuseCase{"SemaphoreAboveMax", [] { vesk_semaphore_alloc(1, 2); }, "vesk_check failed"},
        MisuseCase{"StreamOfZero", [] { vesk_stream_buffer_alloc(0, 0); }, "vesk_check failed"},
        MisuseCase{"TimerForever",
                   [] {
                       // A forever wait is refused as a timer period.
                       vesk_timer_start(vesk_timer_alloc([](void*) {}, VeskTimerTypeOnce, nullptr),
                                        VeskWaitForever);
                   },
                   "vesk_check failed"},
        MisuseCase{
            "TimerZeroTicks",
            [] { vesk_timer_start(vesk_timer_alloc([](void*) {}, VeskTimerTypeOnce, nullptr), 0); },
            "vesk_timer_start with 0 ticks"},
        MisuseCase{"TimerFreeFromItsCallback",
                   [] {
                       static VeskTimer* t;
                       // A one-shot timer whose callback frees the timer itself; the crash is
                       // reported from the timer service task.
                       t = vesk_timer_alloc([](void*) { vesk_timer_free(t); }, VeskTimerTypeOnce,
                                            nullptr);
                       vesk_timer_start(t, 1);
                       // Five ticks let the one-tick timer fire, so its callback runs inside this
                       // test.
                       vesk_port_advance(5);
                   },
                   "\\[CRASH\\]\\[TimersSrv\\] vesk_timer_free from a timer callback"},
        MisuseCase{"FlushFromATimerCallback",
                   [] {
                       // A flush from inside a timer callback crashes.
                       VeskTimer* t = vesk_timer_alloc([](void*) { vesk_timer_flush(); },
                                                       VeskTimerTypeOnce, nullptr);
                       // One tick to fire; the five-tick advance below makes sure the callback
                       // runs.
                       vesk_timer_start(t, 1);
                       vesk_port_advance(5);
                   },
                   "vesk_timer_flush from a timer callback"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
