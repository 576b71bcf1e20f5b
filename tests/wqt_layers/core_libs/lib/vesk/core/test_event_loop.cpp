// The event loop: turn order, level and edge subscriptions, timers, the tick, pending calls,
// custom events, stopping (also by signal and from interrupts) and what a stop leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vesk/core/api_lock.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/thread.h>

#include "firmware_test_support.h"

using namespace vesk_test;
using ::testing::ElementsAre;

namespace {

// Exception number of the interrupt that these tests run through vesk_port_irq_run. It is written
// as 16 plus a line number because exception numbers below 16 belong to the core.
constexpr uint32_t kIsr = 16 + 61;

// Global because the callbacks are captureless lambdas or plain function pointers and cannot
// capture. Each test sets count back to zero first, since the trace outlives a single test.
Trace g_trace;

// Timer callback that gets the loop through its void* context. Started as a Once timer, it ends a
// run after a fixed stretch of virtual time.
void stop_loop(void* loop) {
    vesk_event_loop_stop(static_cast<VeskEventLoop*>(loop));
}

// A queue subscribed while it already holds two messages is served in the first turn and again
// in a later turn: the callback takes one message per call.
TEST(EventLoop, PrefilledQueueIsServedOncePerTurn) {
    g_trace.count = 0;
    run_firmware(
        [] {
            VeskEventLoop* loop = vesk_event_loop_alloc();
            VeskMessageQueue* q = vesk_message_queue_alloc(4, sizeof(uint32_t));
            // Both messages are queued before the subscription exists, so the queue is already
            // ready when it is subscribed.
            for (uint32_t v : {1u, 2u}) vesk_message_queue_put(q, &v, 0);
            vesk_event_loop_subscribe_message_queue(
                loop, q, VeskEventLoopEventIn,
                [](void* object, void*) {
                    uint32_t v = 0;
                    vesk_message_queue_get(static_cast<VeskMessageQueue*>(object), &v, 0);
                    g_trace.addf("got %u", (unsigned)v);
                },
                nullptr);
            // At tick 1 the tick and the stop timer are both due. The expected trace holds no
            // "turn", so the stop ends the run before the tick is served.
            vesk_event_loop_tick_set(
                loop, 1, [](void*) { g_trace.add("turn"); }, nullptr);
            VeskEventLoopTimer* end =
                vesk_event_loop_timer_alloc(loop, stop_loop, VeskEventLoopTimerTypeOnce, loop);
            vesk_event_loop_timer_start(end, 1);
            vesk_event_loop_run(loop);
            // Unsubscribe and free the timer before freeing the loop: the misuse cases below show
            // that freeing a loop that still holds a subscription or a started timer is a crash.
            vesk_event_loop_unsubscribe(loop, q);
            vesk_event_loop_timer_free(end);
            vesk_event_loop_free(loop);
            vesk_message_queue_free(q);
        },
        virtual_time());
    // The tick of the first turn does not fire (no time passed); the stop timer ends the run.
    EXPECT_THAT(g_trace.list(), ElementsAre("got 1", "got 2"));
}

// Two objects ready at once are served in signal order, one per turn; a level object that stays
// ready alternates with the other instead of starving it.
TEST(EventLoop, ReadyObjectsAlternate) {
    g_trace.count = 0;
    run_firmware(
        [] {
            VeskEventLoop* loop = vesk_event_loop_alloc();
            static VeskSemaphore* always;
            static VeskMessageQueue* q;
            // Count 1 of at most 1, and no one ever acquires it, so this level subscription is
            // ready on every turn.
            always = vesk_semaphore_alloc(1, 1);  // stays ready: nobody takes it
            q = vesk_message_queue_alloc(4, sizeof(uint32_t));
            vesk_event_loop_subscribe_semaphore(
                loop, always, VeskEventLoopEventIn,
                [](void*, void* l) {
                    g_trace.add("sem");
                    // The count reaches 6 on the fourth "sem": sem 1, q1 2, sem 3, q2 4, sem 5,
                    // sem 6. That call stops the loop.
                    if (g_trace.count >= 6) vesk_event_loop_stop(static_cast<VeskEventLoop*>(l));
                },
                loop);
            vesk_event_loop_subscribe_message_queue(
                loop, q, VeskEventLoopEventIn,
                [](void* object, void*) {
                    uint32_t v;
                    vesk_message_queue_get(static_cast<VeskMessageQueue*>(object), &v, 0);
                    g_trace.addf("q%u", (unsigned)v);
                },
                nullptr);
            // The semaphore was ready at subscription and the queue is signalled only here, so
            // "sem" is served first.
            for (uint32_t v : {1u, 2u}) vesk_message_queue_put(q, &v, 0);
            vesk_event_loop_run(loop);
            vesk_event_loop_unsubscribe(loop, always);
            vesk_event_loop_unsubscribe(loop, q);
            vesk_event_loop_free(loop);
            vesk_semaphore_free(always);
            vesk_message_queue_free(q);
        },
        virtual_time());
    // The entries alternate while the queue still holds messages. Once it is empty, only the
    // semaphore is ready, so "sem" follows "sem".
    EXPECT_THAT(g_trace.list(), ElementsAre("sem", "q1", "sem", "q2", "sem", "sem"));
}

// An edge subscription gets one call for three signals before the loop runs; a Once
// subscription is removed before its call; an object that unsubscribes itself from its callback
// is freed after the call returns.
TEST(EventLoop, EdgeOnceAndSelfUnsubscribe) {
    g_trace.count = 0;
    run_firmware(
        [] {
            // Static so the captureless callbacks can reach the loop.
            static VeskEventLoop* loop;
            loop = vesk_event_loop_alloc();
            VeskEventFlag* edge = vesk_event_flag_alloc();
            VeskEventFlag* once = vesk_event_flag_alloc();
            // Count 3 of 3: ready at subscription and never acquired. Its own unsubscribe is
            // therefore what keeps it to a single call.
            VeskSemaphore* self = vesk_semaphore_alloc(3, 3);
            vesk_event_loop_subscribe_event_flag(
                loop, edge,
                static_cast<VeskEventLoopEvent>(VeskEventLoopEventIn | VeskEventLoopEventFlagEdge),
                [](void*, void*) { g_trace.add("edge"); }, nullptr);
            vesk_event_loop_subscribe_event_flag(
                loop, once,
                static_cast<VeskEventLoopEvent>(VeskEventLoopEventIn | VeskEventLoopEventFlagOnce),
                [](void* object, void*) {
                    // Prints 0: the Once subscription is already gone while its callback runs.
                    g_trace.addf("once subscribed %d", vesk_event_loop_is_subscribed(loop, object));
                },
                nullptr);
            vesk_event_loop_subscribe_semaphore(
                loop, self, VeskEventLoopEventIn,
                [](void* object, void*) {
                    // Unsubscribing from inside its own callback takes effect at once, and the
                    // next line reads 0.
                    vesk_event_loop_unsubscribe(loop, object);
                    g_trace.addf("self %d", vesk_event_loop_is_subscribed(loop, object));
                },
                nullptr);
            // Sets the distinct bits 1, 2 and 4 before the loop runs. The edge subscription folds
            // them into one call.
            for (int i = 0; i < 3; ++i) vesk_event_flag_set(edge, 1u << i);
            vesk_event_flag_set(once, 1);
            VeskEventLoopTimer* end =
                vesk_event_loop_timer_alloc(loop, stop_loop, VeskEventLoopTimerTypeOnce, loop);
            // Five ticks are enough for all three calls, after which this timer stops the loop.
            vesk_event_loop_timer_start(end, 5);
            vesk_event_loop_run(loop);
            // Only the edge flag is still subscribed. The Once and self subscriptions are already
            // gone, and unsubscribing them again would crash, as in UnsubscribeUnknown.
            vesk_event_flag_set(once, 2);  // no longer subscribed: nothing
            vesk_event_loop_unsubscribe(loop, edge);
            vesk_event_loop_timer_free(end);
            vesk_event_loop_free(loop);
            vesk_event_flag_free(edge);
            vesk_event_flag_free(once);
            vesk_semaphore_free(self);
        },
        virtual_time());
    // The semaphore was subscribed ready (served first), then the flags in signal order.
    EXPECT_THAT(g_trace.list(), ElementsAre("self 0", "edge", "once subscribed 0"));
}

// Timers fire in order of their remaining time, equal ones in start order; a periodic timer
// late by more than a period fires once and keeps its phase; a start followed by a stop before
// the loop runs leaves the timer stopped.
TEST(EventLoop, TimerOrderPhaseAndRequests) {
    g_trace.count = 0;
    run_firmware(
        [] {
            static VeskEventLoop* loop;
            loop = vesk_event_loop_alloc();
            // Records each timer's name with the tick at which it fired.
            auto stamp = [](void* name) {
                g_trace.addf("%s@%u", static_cast<const char*>(name), (unsigned)vesk_get_tick());
            };
            static char t100[] = "t100", t50[] = "t50", eq1[] = "eq1", eq2[] = "eq2",
                        never[] = "never";
            VeskEventLoopTimer* a =
                vesk_event_loop_timer_alloc(loop, stamp, VeskEventLoopTimerTypeOnce, t100);
            VeskEventLoopTimer* b =
                vesk_event_loop_timer_alloc(loop, stamp, VeskEventLoopTimerTypeOnce, t50);
            VeskEventLoopTimer* c =
                vesk_event_loop_timer_alloc(loop, stamp, VeskEventLoopTimerTypeOnce, eq1);
            VeskEventLoopTimer* d =
                vesk_event_loop_timer_alloc(loop, stamp, VeskEventLoopTimerTypeOnce, eq2);
            VeskEventLoopTimer* e =
                vesk_event_loop_timer_alloc(loop, stamp, VeskEventLoopTimerTypeOnce, never);
            vesk_event_loop_timer_start(a, 100);
            vesk_event_loop_timer_start(b, 50);
            vesk_event_loop_timer_start(c, 70);
            vesk_event_loop_timer_start(d, 70);
            // This timer is due first at 10, but the next line stops it before any turn runs.
            vesk_event_loop_timer_start(e, 10);
            vesk_event_loop_timer_stop(e);
            VeskEventLoopTimer* end =
                vesk_event_loop_timer_alloc(loop, stop_loop, VeskEventLoopTimerTypeOnce, loop);
            // Due at 150, after every other timer, so all of them fire before the run ends.
            vesk_event_loop_timer_start(end, 150);
            vesk_event_loop_run(loop);
            g_trace.addf("e running %d", vesk_event_loop_timer_is_running(e));
            // Fired Once timers and the never-run one must still be freed before the loop itself.
            for (VeskEventLoopTimer* t : {a, b, c, d, e, end}) vesk_event_loop_timer_free(t);
            vesk_event_loop_free(loop);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(),
                ElementsAre("t50@50", "eq1@70", "eq2@70", "t100@100", "e running 0"));
}

TEST(EventLoop, PeriodicTimerLateByMoreThanAPeriodKeepsItsPhase) {
    g_trace.count = 0;
    run_firmware(
        [] {
            static VeskEventLoop* loop;
            loop = vesk_event_loop_alloc();
            VeskEventLoopTimer* p = vesk_event_loop_timer_alloc(
                loop,
                [](void*) {
                    g_trace.addf("p@%u", (unsigned)vesk_get_tick());
                    // The third entry stops the loop, which ends the trace at p@400.
                    if (g_trace.count == 3) vesk_event_loop_stop(loop);
                },
                VeskEventLoopTimerTypePeriodic, nullptr);
            vesk_event_loop_timer_start(p, 100);
            // The loop is busy until tick 250 before it runs a turn.
            vesk_event_loop_pend_callback(
                loop, [](void*) { vesk_port_busy(250); }, nullptr);
            vesk_event_loop_run(loop);
            vesk_event_loop_timer_free(p);
            vesk_event_loop_free(loop);
        },
        virtual_time());
    // Both missed times give a single call at 250. The next call is at 300, not 350, because the
    // schedule stays on multiples of 100.
    EXPECT_THAT(g_trace.list(), ElementsAre("p@250", "p@300", "p@400"));
}

// A tick of 10 that is 35 ticks late fires on three consecutive turns, then keeps its rhythm.
TEST(EventLoop, LateTickCatchesUpOnConsecutiveTurns) {
    g_trace.count = 0;
    run_firmware(
        [] {
            static VeskEventLoop* loop;
            loop = vesk_event_loop_alloc();
            vesk_event_loop_tick_set(
                loop, 10,
                [](void*) {
                    g_trace.addf("tick@%u", (unsigned)vesk_get_tick());
                    // After the first tick at 10, busy until 45. Ticks due at 20, 30 and 40 were
                    // missed, so each fires at 45 on its own turn, then 50 comes on schedule.
                    if (g_trace.count == 1) vesk_port_busy(35);
                    // The fifth entry, tick@50, stops the loop.
                    if (g_trace.count == 5) vesk_event_loop_stop(loop);
                },
                nullptr);
            vesk_event_loop_run(loop);
            // Period 0 with no callback clears the tick before the loop is freed.
            vesk_event_loop_tick_set(loop, 0, nullptr, nullptr);
            vesk_event_loop_free(loop);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(), ElementsAre("tick@10", "tick@45", "tick@45", "tick@45", "tick@50"));
}

// Pending calls all run in one pass, also those pended meanwhile; custom events collect until a
// callback takes them.
TEST(EventLoop, PendingCallsAndCustomEvents) {
    g_trace.count = 0;
    run_firmware(
        [] {
            static VeskEventLoop* loop;
            loop = vesk_event_loop_alloc();
            vesk_event_loop_set_custom_event(loop, 0x1);
            // No custom callback is set yet, so the two events collect: 0x1 | 0x4 is delivered
            // later as "custom 5".
            vesk_event_loop_set_custom_event(loop, 0x4);
            vesk_event_loop_pend_callback(
                loop,
                [](void*) {
                    g_trace.add("first");
                    // Pended while the pass is running. It still runs in the same pass, after
                    // "second", which was queued before it.
                    vesk_event_loop_pend_callback(
                        loop, [](void*) { g_trace.add("pended by first"); }, nullptr);
                },
                nullptr);
            vesk_event_loop_pend_callback(
                loop,
                [](void*) {
                    g_trace.add("second");
                    // Installing the callback hands it the events that collected earlier. It then
                    // stops the loop, which ends the run.
                    vesk_event_loop_set_custom_event_callback(
                        loop,
                        [](uint32_t events, void*) {
                            g_trace.addf("custom %x", (unsigned)events);
                            vesk_event_loop_stop(loop);
                        },
                        nullptr);
                },
                nullptr);
            vesk_event_loop_run(loop);
            vesk_event_loop_free(loop);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(), ElementsAre("first", "second", "pended by first", "custom 5"));
}

// A stop from an interrupt ends the run at the next wake-up without serving the Event of the
// same wake; running the loop again serves it.
TEST(EventLoop, StopFromAnInterruptAndWhatItLeavesBehind) {
    g_trace.count = 0;
    run_firmware(
        [] {
            static VeskEventLoop* loop;
            static VeskMessageQueue* q;
            loop = vesk_event_loop_alloc();
            // The queue holds up to two messages of four bytes each.
            q = vesk_message_queue_alloc(2, sizeof(uint32_t));
            vesk_event_loop_subscribe_message_queue(
                loop, q, VeskEventLoopEventIn,
                [](void* object, void*) {
                    uint32_t v;
                    vesk_message_queue_get(static_cast<VeskMessageQueue*>(object), &v, 0);
                    g_trace.addf("message %u", (unsigned)v);
                    vesk_event_loop_stop(loop);
                },
                nullptr);
            vesk_event_loop_pend_callback(
                loop,
                [](void*) {
                    // The interrupt runs from inside a pended call. It both queues message 9 and
                    // stops the loop, so both happen on the same wake-up.
                    vesk_port_irq_run(
                        kIsr,
                        [](void*) {
                            uint32_t v = 9;
                            vesk_message_queue_put(q, &v, 0);
                            vesk_event_loop_stop(loop);
                        },
                        nullptr);
                },
                nullptr);
            vesk_event_loop_run(loop);
            // The message is still in the queue: the stop ended the run before its subscriber was
            // called.
            g_trace.addf("stopped with %u waiting", (unsigned)vesk_message_queue_get_count(q));
            // The second run serves message 9. Its callback stops the loop, so this call returns.
            vesk_event_loop_run(loop);
            vesk_event_loop_unsubscribe(loop, q);
            vesk_event_loop_free(loop);
            vesk_message_queue_free(q);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(), ElementsAre("stopped with 1 waiting", "message 9"));
}

// The exit signal stops a running loop through the callback the loop installed on its thread.
TEST(EventLoop, ExitSignalStopsTheLoop) {
    g_trace.count = 0;
    run_firmware(
        [] {
            static VeskThread* worker;
            worker = vesk_thread_alloc_ex(
                "Worker", 1024,
                [](void*) -> int32_t {
                    VeskEventLoop* loop = vesk_event_loop_alloc();
                    g_trace.add("running");
                    // Running the loop on this thread installs the signal callback through which
                    // VeskSignalExit stops the run.
                    vesk_event_loop_run(loop);
                    g_trace.add("stopped");
                    vesk_event_loop_free(loop);
                    // Prints 0: freeing the loop has removed the callback from the thread.
                    g_trace.addf("callback after free %d", vesk_thread_has_signal_callback(worker));
                    return 0;
                },
                nullptr);
            vesk_thread_start(worker);
            // Lets the worker start and enter the loop before it is signalled.
            vesk_port_advance(1);
            // The signal call returns 1, which is recorded as "signalled 1".
            g_trace.addf("signalled %d", vesk_thread_signal(worker, VeskSignalExit, nullptr));
            // Gives the worker time to leave the loop and return, so the join below does not wait
            // on a running loop.
            vesk_port_advance(10);
            vesk_thread_join(worker);
            vesk_thread_free(worker);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(),
                ElementsAre("running", "signalled 1", "stopped", "callback after free 0"));
}

// An event flag set from an interrupt gives its subscriber exactly one call, with the bit there.
TEST(EventLoop, EventFlagSetFromAnInterruptShowsItsBit) {
    g_trace.count = 0;
    run_firmware(
        [] {
            static VeskEventLoop* loop;
            static VeskEventFlag* flag;
            loop = vesk_event_loop_alloc();
            flag = vesk_event_flag_alloc();
            vesk_event_loop_subscribe_event_flag(
                loop, flag, VeskEventLoopEventIn,
                [](void* object, void*) {
                    // The clear returns the bits it saw, which include 0x20, and removes that bit.
                    // The trace shows one call within the 20 ticks.
                    g_trace.addf("bits %x", (unsigned)vesk_event_flag_clear(
                                                static_cast<VeskEventFlag*>(object), 0x20));
                },
                nullptr);
            // The interrupt sets the bit before the loop runs, so the first turn already finds the
            // flag ready.
            vesk_port_irq_run(
                kIsr, [](void*) { vesk_event_flag_set(flag, 0x20); }, nullptr);
            VeskEventLoopTimer* end =
                vesk_event_loop_timer_alloc(loop, stop_loop, VeskEventLoopTimerTypeOnce, loop);
            vesk_event_loop_timer_start(end, 20);
            vesk_event_loop_run(loop);
            vesk_event_loop_unsubscribe(loop, flag);
            vesk_event_loop_timer_free(end);
            vesk_event_loop_free(loop);
            vesk_event_flag_free(flag);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(), ElementsAre("bits 20"));
}

// Each primitive's operations notify its subscribers: In for what arrives, Out for what leaves.
TEST(EventLoop, PrimitivesNotifyTheirSubscribers) {
    g_trace.count = 0;
    run_firmware(
        [] {
            static VeskEventLoop* loop;
            loop = vesk_event_loop_alloc();
            // Eight bytes of space and a trigger level of 4: three bytes stay below it, and one
            // more byte reaches it.
            VeskStreamBuffer* stream = vesk_stream_buffer_alloc(8, 4);
            VeskSemaphore* sem = vesk_semaphore_alloc(2, 2);
            auto edge = [](VeskEventLoopEvent e) {
                return static_cast<VeskEventLoopEvent>(e | VeskEventLoopEventFlagEdge);
            };
            vesk_event_loop_subscribe_stream_buffer(
                loop, stream, edge(VeskEventLoopEventIn),
                [](void*, void*) { g_trace.add("stream in"); }, nullptr);
            vesk_event_loop_subscribe_semaphore(
                loop, sem, edge(VeskEventLoopEventOut),
                [](void*, void*) { g_trace.add("sem out"); }, nullptr);
            vesk_stream_buffer_send(stream, "abc", 3, 0);  // below the trigger level: nothing
            // Taking one of the two counts is something leaving the semaphore, which is an Out
            // event for the edge subscriber.
            vesk_semaphore_acquire(sem, 0);
            VeskEventLoopTimer* end =
                vesk_event_loop_timer_alloc(loop, stop_loop, VeskEventLoopTimerTypeOnce, loop);
            vesk_event_loop_timer_start(end, 5);
            // The first run sees only the semaphore's Out. The three bytes raised no In.
            vesk_event_loop_run(loop);
            // The fourth byte reaches the trigger level of 4, so the second run serves "stream
            // in".
            vesk_stream_buffer_send(stream, "d", 1, 0);
            // The Once timer has already fired, so it is started again to end the second run.
            vesk_event_loop_timer_start(end, 5);
            vesk_event_loop_run(loop);
            vesk_event_loop_unsubscribe(loop, stream);
            vesk_event_loop_unsubscribe(loop, sem);
            vesk_event_loop_timer_free(end);
            vesk_event_loop_free(loop);
            vesk_stream_buffer_free(stream);
            vesk_semaphore_free(sem);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(), ElementsAre("sem out", "stream in"));
}

// A service whose loop has stopped fails the requests left in its queue through their locks.
TEST(EventLoop, DrainFailsTheRequestsLeftInTheQueue) {
    // Each message is copied into the queue whole, since the item size is sizeof(Request). It
    // carries the request's lock and a pointer to its result flag.
    struct Request {
        VeskApiLock lock;
        bool* failed;
    };
    bool failed[3] = {};
    size_t drained = 0;
    run_firmware(
        [&] {
            VeskMessageQueue* q = vesk_message_queue_alloc(4, sizeof(Request));
            for (bool& f : failed) {
                Request r{vesk_api_lock_alloc(), &f};
                vesk_message_queue_put(q, &r, 0);
            }
            // Drain calls the callback once for each message still queued and returns how many
            // there were: 3 here.
            drained = vesk_message_queue_drain(
                q,
                [](void* message, void*) {
                    auto* r = static_cast<Request*>(message);
                    *r->failed = true;
                    // The lock is marked done first, then waited on and released, as the request's
                    // owner would do.
                    vesk_api_lock_done(r->lock);
                    vesk_api_lock_wait_and_release(r->lock);
                },
                nullptr);
            vesk_message_queue_free(q);
        },
        virtual_time());
    EXPECT_EQ(drained, 3u);
    EXPECT_TRUE(failed[0] && failed[1] && failed[2]);
}

// A name for the test, the firmware that misuses the loop, and the regex that the crash output
// must match.
struct MisuseCase {
    const char* name;
    void (*misuse)();
    const char* message;
};

class EventLoopMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(EventLoopMisuse, IsACrash) {
    // Threadsafe death tests re-run the binary for each case, which the firmware's threads need.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto c = GetParam();
    // Each misuse must end the firmware with the crash exit code, and its output must match the
    // case's message.
    EXPECT_EXIT(run_firmware(c.misuse), ::testing::ExitedWithCode(kCrashExitCode), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventLoopMisuse,
    ::testing::Values(
        MisuseCase{"FreeWithAStartedTimer",
                   [] {
                       VeskEventLoop* loop = vesk_event_loop_alloc();
                       VeskEventLoopTimer* t = vesk_event_loop_timer_alloc(
                           loop, [](void*) {}, VeskEventLoopTimerTypeOnce, nullptr);
                       vesk_event_loop_timer_start(t, 10);
                       // The timer is still started when its loop is freed.
                       vesk_event_loop_free(loop);
                   },
                   "vesk_check failed"},
        MisuseCase{"FreeWithASubscription",
                   [] {
                       VeskEventLoop* loop = vesk_event_loop_alloc();
                       vesk_event_loop_subscribe_event_flag(
                           loop, vesk_event_flag_alloc(), VeskEventLoopEventIn, [](void*, void*) {},
                           nullptr);
                       // The flag is still subscribed when the loop is freed, which gives its own
                       // crash message.
                       vesk_event_loop_free(loop);
                   },
                   "vesk_event_loop_free with subscribed objects"},
        MisuseCase{"SubscribeTwice",
                   [] {
                       VeskEventLoop* loop = vesk_event_loop_alloc();
                       VeskEventFlag* f = vesk_event_flag_alloc();
                       vesk_event_loop_subscribe_event_flag(
                           loop, f, VeskEventLoopEventIn, [](void*, void*) {}, nullptr);
                       // Subscribing an object twice crashes even with a different event.
                       vesk_event_loop_subscribe_event_flag(
                           loop, f, VeskEventLoopEventOut, [](void*, void*) {}, nullptr);
                   },
                   "vesk_check failed"},
        MisuseCase{
            "UnsubscribeUnknown",
            [] { vesk_event_loop_unsubscribe(vesk_event_loop_alloc(), vesk_event_flag_alloc()); },
            "vesk_check failed"},
        MisuseCase{"FromAnotherThread",
                   [] {
                       static VeskEventLoop* loop;
                       loop = vesk_event_loop_alloc();
                       // The loop belongs to the main firmware thread. This thread has high
                       // priority, so it runs at once, and its pend call crashes under its own
                       // name, "Other".
                       VeskThread* other = vesk_thread_alloc_ex(
                           "Other", 1024,
                           [](void*) -> int32_t {
                               vesk_event_loop_pend_callback(
                                   loop, [](void*) {}, nullptr);
                               return 0;
                           },
                           nullptr);
                       vesk_thread_set_priority(other, VeskThreadPriorityHigh);
                       vesk_thread_start(other);
                   },
                   "\\[CRASH\\]\\[Other\\] vesk_check failed"},
        MisuseCase{"RequestOnATimerBeingFreed",
                   [] {
                       VeskEventLoop* loop = vesk_event_loop_alloc();
                       VeskEventLoopTimer* t = vesk_event_loop_timer_alloc(
                           loop, [](void*) {}, VeskEventLoopTimerTypeOnce, nullptr);
                       vesk_event_loop_timer_free(t);
                       // Starting a timer after it has been freed crashes.
                       vesk_event_loop_timer_start(t, 1);
                   },
                   "vesk_check failed"},
        MisuseCase{"PeriodicTimerWithIntervalZero",
                   [] {
                       VeskEventLoop* loop = vesk_event_loop_alloc();
                       VeskEventLoopTimer* t = vesk_event_loop_timer_alloc(
                           loop, [](void*) {}, VeskEventLoopTimerTypePeriodic, nullptr);
                       // Interval 0 is refused for a periodic timer.
                       vesk_event_loop_timer_start(t, 0);
                   },
                   "vesk_check failed"},
        MisuseCase{"RestartOfAPeriodicTimerNeverStarted",
                   [] {
                       VeskEventLoop* loop = vesk_event_loop_alloc();
                       VeskEventLoopTimer* t = vesk_event_loop_timer_alloc(
                           loop, [](void*) {}, VeskEventLoopTimerTypePeriodic, nullptr);
                       // Restarting a periodic timer that was never started crashes.
                       vesk_event_loop_timer_restart(t);
                   },
                   "vesk_check failed"},
        MisuseCase{"NotifyNeitherDirection",
                   [] {
                       VeskEventLoopLink link{};
                       // An empty link notified with only the edge flag, naming neither In nor
                       // Out, ends in a Fatal Error.
                       vesk_event_loop_link_notify(&link, VeskEventLoopEventFlagEdge);
                   },
                   "Fatal Error"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
