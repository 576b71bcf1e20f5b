// The service call: a caller's request reaches the service's handler for its type and its reply
// comes back, the caller waits until it is handled, a kept reply leaves its caller waiting until
// the service sends it, a stop ends the service only once what is queued is handled, a type
// outside the list is a crash, and a bounded call gives up cleanly: the service's late reply
// lands in the API lock's block, which the last side to let go frees, never in the caller's
// memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <vesk/core/memmgr.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/service_serve.h>
#include <vesk/core/thread.h>

#include "firmware_test_support.h"

using namespace vesk_test;
using ::testing::ElementsAre;

namespace {

struct CounterAdd {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    int32_t amount;
};
struct CounterGet {
    using Reply = int32_t;
};
using CounterRequests = VeskServiceRequests<CounterAdd, CounterGet, VeskServiceStop>;

struct Counter {
    VeskServiceQueue<CounterRequests> queue;
    int32_t total;
    Trace* trace;
};

void counter_add(Counter* counter, CounterAdd& request) {
    counter->total += request.amount;
    counter->trace->addf("add %d", static_cast<int>(request.amount));
}

int32_t counter_get(Counter* counter, CounterGet&) {
    counter->trace->add("get");
    return counter->total;
}

void counter_stop(Counter* counter, VeskServiceStop&) {
    counter->trace->add("stop");
}

constexpr auto kCounterHandlers =
    vesk_service_handlers<CounterRequests, counter_add, counter_get, counter_stop>();

int32_t counter_thread(void* context) {
    auto* counter = static_cast<Counter*>(context);
    vesk_service_serve(counter->queue, kCounterHandlers, counter);
    counter->trace->add("ended");
    return 0;
}

VeskThread* start_service(const char* name, VeskThreadCallback callback, void* context,
                          VeskThreadPriority priority) {
    VeskThread* service = vesk_thread_alloc_ex(name, 1024, callback, context);
    vesk_thread_set_priority(service, priority);
    vesk_thread_start(service);
    return service;
}

void end_thread(VeskThread* thread) {
    vesk_thread_join(thread);
    vesk_thread_free(thread);
}

}  // namespace

TEST(ServiceCall, RequestsReachTheirHandlersAndTheCallerWaits) {
    Trace trace;
    int32_t seen = 0;
    size_t heap_before = 0, heap_after = 0;
    run_firmware(
        [&] {
            static Counter counter;
            counter = {vesk_service_queue_alloc<CounterRequests>(4), 0, &trace};
            // Above the caller: each call is handled before it returns.
            VeskThread* service =
                start_service("Counter", counter_thread, &counter, VeskThreadPriorityHigh);
            heap_before = memmgr_get_free_heap();
            vesk_service_call(counter.queue, CounterAdd{2});
            trace.add("called");
            vesk_service_call(counter.queue, CounterAdd{5});
            seen = vesk_service_call(counter.queue, CounterGet{});
            heap_after = memmgr_get_free_heap();
            vesk_service_call(counter.queue, VeskServiceStop{});
            end_thread(service);
            vesk_service_queue_free(counter.queue);
        },
        virtual_time());
    EXPECT_EQ(seen, 7);
    EXPECT_EQ(heap_after, heap_before);  // every API lock was freed
    EXPECT_THAT(trace.list(), ElementsAre("add 2", "called", "add 5", "get", "stop", "ended"));
}

// The service ends only once the requests queued behind the stop are handled too.
TEST(ServiceCall, AStopEndsTheServiceOnceTheQueueIsEmpty) {
    Trace trace;
    run_firmware(
        [&] {
            static Counter counter;
            counter = {vesk_service_queue_alloc<CounterRequests>(4), 0, &trace};
            vesk_service_post(counter.queue, VeskServiceStop{}, 0);
            vesk_service_post(counter.queue, CounterAdd{1}, 0);
            vesk_service_post(counter.queue, CounterAdd{1}, 0);
            VeskThread* service = vesk_thread_alloc_ex("Counter", 1024, counter_thread, &counter);
            vesk_thread_start(service);
            end_thread(service);
            vesk_service_queue_free(counter.queue);
        },
        virtual_time());
    EXPECT_THAT(trace.list(), ElementsAre("stop", "add 1", "add 1", "ended"));
}

// A gate: "wait" requests are kept until an "open" request arrives, which answers them in the
// order they came; the service goes on serving others meanwhile.
struct GateWait {
    using Reply = int32_t;
    int32_t number;
};
struct GateOpen {
    using Reply = void;
};
using GateRequests = VeskServiceRequests<GateWait, GateOpen>;

struct Gate {
    VeskServiceQueue<GateRequests> queue;
    VeskServiceReply<int32_t> waiting[4];
    size_t count;
    Trace* trace;
};

void gate_wait(Gate* gate, GateWait& request, VeskServiceReply<int32_t> reply) {
    gate->trace->addf("kept %d", static_cast<int>(request.number));
    gate->waiting[gate->count++] = reply;
}

void gate_open(Gate* gate, GateOpen&) {
    for (size_t i = 0; i < gate->count; ++i) {
        vesk_service_reply_send(gate->waiting[i], static_cast<int32_t>(i));
    }
    gate->count = 0;
    gate->trace->add("opened");
}

constexpr auto kGateHandlers = vesk_service_handlers<GateRequests, gate_wait, gate_open>();

int32_t gate_thread(void* context) {
    auto* gate = static_cast<Gate*>(context);
    vesk_service_serve(gate->queue, kGateHandlers, gate);
    return 0;
}

struct Waiter {
    Gate* gate;
    int32_t number;
};

int32_t waiter_thread(void* context) {
    auto* waiter = static_cast<Waiter*>(context);
    const int32_t answer = vesk_service_call(waiter->gate->queue, GateWait{waiter->number});
    waiter->gate->trace->addf("answered %d with %d", static_cast<int>(waiter->number),
                              static_cast<int>(answer));
    return 0;
}

TEST(ServiceCall, AKeptReplyLeavesItsCallerWaitingUntilTheServiceSendsIt) {
    Trace trace;
    run_firmware(
        [&] {
            static Gate gate;
            gate = {vesk_service_queue_alloc<GateRequests>(4), {}, 0, &trace};
            VeskThread* service = start_service("Gate", gate_thread, &gate, VeskThreadPriorityHigh);
            static Waiter waiters[2] = {{&gate, 10}, {&gate, 20}};
            VeskThread* threads[2];
            for (size_t i = 0; i < 2; ++i) {
                threads[i] = vesk_thread_alloc_ex("Waiter", 1024, waiter_thread, &waiters[i]);
                vesk_thread_start(threads[i]);
            }
            // Both callers are blocked on their kept replies, and the service still serves.
            vesk_delay_ms(100);
            trace.addf("states %d %d", vesk_thread_get_state(threads[0]),
                       vesk_thread_get_state(threads[1]));
            vesk_service_call(gate.queue, GateOpen{});
            for (VeskThread* thread : threads) end_thread(thread);
            (void)service;  // serves until the run ends
        },
        virtual_time());
    EXPECT_THAT(trace.list(), ElementsAre("kept 10", "kept 20", "states 3 3", "opened",
                                          "answered 10 with 0", "answered 20 with 1"));
}

// A slow service: each request waits until the test lets it answer, then replies with a block of
// 64 bytes of its pattern.
struct SlowReply {
    uint8_t bytes[64];
};
struct SlowAsk {
    using Reply = SlowReply;
    static constexpr bool kBorrowsNothing = true;
    uint8_t pattern;
};
using SlowRequests = VeskServiceRequests<SlowAsk>;

struct Slow {
    VeskServiceQueue<SlowRequests> queue;
    VeskSemaphore* answer;
    Trace* trace;
};

SlowReply slow_ask(Slow* slow, SlowAsk& request) {
    vesk_semaphore_acquire(slow->answer, VeskWaitForever);
    SlowReply reply;
    memset(reply.bytes, request.pattern, sizeof reply.bytes);
    slow->trace->addf("answered 0x%02x", request.pattern);
    return reply;
}

constexpr auto kSlowHandlers = vesk_service_handlers<SlowRequests, slow_ask>();

int32_t slow_thread(void* context) {
    auto* slow = static_cast<Slow*>(context);
    vesk_service_serve(slow->queue, kSlowHandlers, slow);
    return 0;
}

struct Asker {
    Slow* slow;
    uint32_t timeout;
    VeskServiceResult<SlowReply> result;
};

int32_t asker_thread(void* context) {
    auto* asker = static_cast<Asker*>(context);
    asker->result = vesk_service_call_bounded(asker->slow->queue, SlowAsk{0x5A}, asker->timeout);
    return 0;
}

// The caller gives up, ends and its memory is reused before the service answers: the late reply
// goes into the API lock's block, which the service then frees; the reused memory keeps its
// bytes and the heap its figure (under AddressSanitizer a write into freed memory, or a block
// freed twice, fails the run).
TEST(ServiceCall, ABoundedCallThatGaveUpLeavesTheLateReplyNothingToHarm) {
    Trace trace;
    static Asker asker;
    static bool reused_intact;
    static size_t heap_before, heap_gave_up, heap_after;
    run_firmware(
        [&] {
            static Slow slow;
            slow = {vesk_service_queue_alloc<SlowRequests>(2), vesk_semaphore_alloc(1, 0), &trace};
            VeskThread* service = start_service("Slow", slow_thread, &slow, VeskThreadPriorityHigh);
            heap_before = memmgr_get_free_heap();
            asker = {&slow, 20, {}};
            VeskThread* caller = vesk_thread_alloc_ex("Asker", 1024, asker_thread, &asker);
            vesk_thread_start(caller);
            end_thread(caller);
            trace.addf("gave up %d", static_cast<int>(asker.result.status));
            heap_gave_up = memmgr_get_free_heap();
            // The caller's stack and thread blocks are free again; take them and mark them.
            uint8_t* reused[4];
            for (uint8_t*& block : reused) {
                block = static_cast<uint8_t*>(memmgr_malloc(1024));
                memset(block, 0xEE, 1024);
            }
            vesk_semaphore_release(slow.answer);
            vesk_delay_ms(5);
            reused_intact = true;
            for (uint8_t* block : reused) {
                for (size_t i = 0; i < 1024; ++i) reused_intact &= block[i] == 0xEE;
                memmgr_free(block);
            }
            heap_after = memmgr_get_free_heap();
            (void)service;
        },
        virtual_time());
    EXPECT_EQ(asker.result.status, VeskStatusErrorTimeout);
    EXPECT_THAT(trace.list(), ElementsAre("gave up -2", "answered 0x5a"));
    EXPECT_TRUE(reused_intact);
    EXPECT_LT(heap_gave_up, heap_before);  // the service still holds the API lock's block
    EXPECT_EQ(heap_after, heap_before);    // which it freed once it had answered
}

// The bounded call's other outcomes: an answer within the limit, and no room in the queue (its
// API lock freed at once); every lock is freed in the end.
TEST(ServiceCall, BoundedCallsAnswerInTimeOrFailWithoutRoom) {
    Trace trace;
    static VeskServiceResult<SlowReply> in_time, no_room, no_room_waited;
    static size_t heap_before, heap_after;
    run_firmware(
        [&] {
            static Slow slow;
            slow = {vesk_service_queue_alloc<SlowRequests>(1), vesk_semaphore_alloc(4, 1), &trace};
            VeskThread* service = start_service("Slow", slow_thread, &slow, VeskThreadPriorityHigh);
            heap_before = memmgr_get_free_heap();
            in_time = vesk_service_call_bounded(slow.queue, SlowAsk{0x11}, 10);
            // The service waits in its handler with one request; one more fills the queue.
            vesk_service_post(slow.queue, SlowAsk{0x22}, 0);
            vesk_service_post(slow.queue, SlowAsk{0x33}, 0);
            no_room = vesk_service_call_bounded(slow.queue, SlowAsk{0x44}, 0);
            no_room_waited = vesk_service_call_bounded(slow.queue, SlowAsk{0x55}, 10);
            vesk_semaphore_release(slow.answer);
            vesk_semaphore_release(slow.answer);
            vesk_delay_ms(5);
            heap_after = memmgr_get_free_heap();
            (void)service;
        },
        virtual_time());
    EXPECT_EQ(in_time.status, VeskStatusOk);
    EXPECT_EQ(in_time.reply.bytes[0], 0x11);
    EXPECT_EQ(in_time.reply.bytes[63], 0x11);
    EXPECT_EQ(no_room.status, VeskStatusErrorResource);
    EXPECT_EQ(no_room_waited.status, VeskStatusErrorTimeout);
    EXPECT_THAT(trace.list(), ElementsAre("answered 0x11", "answered 0x22", "answered 0x33"));
    EXPECT_EQ(heap_after, heap_before);
}

TEST(ServiceCallDeathTest, ATypeOutsideTheListIsACrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_firmware([] {
                    static Trace trace;
                    static Counter counter;
                    counter = {vesk_service_queue_alloc<CounterRequests>(4), 0, &trace};
                    VeskServiceMessage<CounterRequests> message = {};
                    message.type = CounterRequests::kCount;
                    vesk_message_queue_put(counter.queue.messages, &message, 0);
                    counter_thread(&counter);
                }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
}
