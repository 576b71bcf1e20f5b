// The service call: a caller's request reaches the service's handler for its type with the
// caller's input and output, the caller waits until it is handled, a kept reply leaves its caller
// waiting until the service sends it, a stop ends the service only once what is queued is
// handled, and a type outside the table is a crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vesk/core/service_call.h>
#include <vesk/core/thread.h>

#include "firmware_test_support.h"

using namespace vesk_test;
using ::testing::ElementsAre;

namespace {

typedef enum : uint8_t {
    CounterMessageTypeAdd = 0,
    CounterMessageTypeGet = 1,
    CounterMessageTypeStop = 2,
    CounterMessageTypeCount = 3,
} CounterMessageType;

struct Counter {
    VeskMessageQueue* queue;
    int32_t total;
    Trace* trace;
};

bool handle_add(Counter* counter, void* input, void*) {
    counter->total += *static_cast<int32_t*>(input);
    counter->trace->addf("add %d", static_cast<int>(*static_cast<int32_t*>(input)));
    return true;
}

bool handle_get(Counter* counter, void*, void* output) {
    *static_cast<int32_t*>(output) = counter->total;
    counter->trace->add("get");
    return true;
}

bool handle_stop(Counter* counter, void*, void*) {
    counter->trace->add("stop");
    return false;
}

constexpr auto kHandlers =
    vesk_service_handlers<CounterMessageType, CounterMessageTypeCount, Counter>(
        handle_add, handle_get, handle_stop);

int32_t counter_thread(void* context) {
    auto* counter = static_cast<Counter*>(context);
    vesk_service_serve(counter->queue, kHandlers, counter);
    counter->trace->add("ended");
    return 0;
}

// A request nobody waits for (no API lock), as a service may post to itself.
void post(VeskMessageQueue* queue, CounterMessageType type, void* input) {
    const VeskServiceMessage<CounterMessageType> message = {type, nullptr, input, nullptr};
    vesk_check(vesk_message_queue_put(queue, &message, 0) == VeskStatusOk);
}

}  // namespace

TEST(ServiceCall, RequestsReachTheirHandlersAndTheCallerWaits) {
    Trace trace;
    int32_t seen = 0;
    run_firmware(
        [&] {
            static Counter counter;
            counter = {vesk_service_queue_alloc<CounterMessageType>(4), 0, &trace};
            // Above the caller: each call is handled before it returns.
            VeskThread* service = vesk_thread_alloc_ex("Counter", 1024, counter_thread, &counter);
            vesk_thread_set_priority(service, VeskThreadPriorityHigh);
            vesk_thread_start(service);
            int32_t two = 2, five = 5;
            vesk_service_call(counter.queue, CounterMessageTypeAdd, &two, nullptr);
            trace.add("called");
            vesk_service_call(counter.queue, CounterMessageTypeAdd, &five, nullptr);
            vesk_service_call(counter.queue, CounterMessageTypeGet, nullptr, &seen);
            vesk_service_call(counter.queue, CounterMessageTypeStop, nullptr, nullptr);
            vesk_thread_join(service);
            vesk_thread_free(service);
            vesk_message_queue_free(counter.queue);
        },
        virtual_time());
    EXPECT_EQ(seen, 7);
    EXPECT_THAT(trace.list(), ElementsAre("add 2", "called", "add 5", "get", "stop", "ended"));
}

// The service ends only once the requests queued behind the stop are handled too.
TEST(ServiceCall, AStopEndsTheServiceOnceTheQueueIsEmpty) {
    Trace trace;
    run_firmware(
        [&] {
            static Counter counter;
            counter = {vesk_service_queue_alloc<CounterMessageType>(4), 0, &trace};
            static int32_t one = 1;
            post(counter.queue, CounterMessageTypeStop, nullptr);
            post(counter.queue, CounterMessageTypeAdd, &one);
            post(counter.queue, CounterMessageTypeAdd, &one);
            VeskThread* service = vesk_thread_alloc_ex("Counter", 1024, counter_thread, &counter);
            vesk_thread_start(service);
            vesk_thread_join(service);
            vesk_thread_free(service);
            vesk_message_queue_free(counter.queue);
        },
        virtual_time());
    EXPECT_THAT(trace.list(), ElementsAre("stop", "add 1", "add 1", "ended"));
}

// A gate: "wait" requests are kept until an "open" request arrives, which answers them in the
// order they came; the service goes on serving others meanwhile.
typedef enum : uint8_t {
    GateMessageTypeWait = 0,
    GateMessageTypeOpen = 1,
    GateMessageTypeCount = 2,
} GateMessageType;

struct Gate {
    VeskMessageQueue* queue;
    VeskServiceReply waiting[4];
    int32_t* outputs[4];
    size_t count;
    Trace* trace;
};

bool gate_wait(Gate* gate, void* input, void* output, VeskServiceReply* reply) {
    gate->trace->addf("kept %d", static_cast<int>(*static_cast<int32_t*>(input)));
    gate->outputs[gate->count] = static_cast<int32_t*>(output);
    gate->waiting[gate->count++] = vesk_service_reply_keep(reply);
    return true;
}

bool gate_open(Gate* gate, void*, void*) {
    for (size_t i = 0; i < gate->count; ++i) {
        *gate->outputs[i] = static_cast<int32_t>(i);
        vesk_service_reply_send(gate->waiting[i]);
    }
    gate->count = 0;
    gate->trace->add("opened");
    return true;
}

constexpr auto kGateHandlers =
    vesk_service_handlers<GateMessageType, GateMessageTypeCount, Gate>(gate_wait, gate_open);

int32_t gate_thread(void* context) {
    auto* gate = static_cast<Gate*>(context);
    vesk_service_serve(gate->queue, kGateHandlers, gate);
    return 0;
}

struct Waiter {
    Gate* gate;
    int32_t number;
    int32_t answer;
};

int32_t waiter_thread(void* context) {
    auto* waiter = static_cast<Waiter*>(context);
    vesk_service_call(waiter->gate->queue, GateMessageTypeWait, &waiter->number, &waiter->answer);
    waiter->gate->trace->addf("answered %d with %d", static_cast<int>(waiter->number),
                              static_cast<int>(waiter->answer));
    return 0;
}

TEST(ServiceCall, AKeptReplyLeavesItsCallerWaitingUntilTheServiceSendsIt) {
    Trace trace;
    run_firmware(
        [&] {
            static Gate gate;
            gate = {vesk_service_queue_alloc<GateMessageType>(4), {}, {}, 0, &trace};
            VeskThread* service = vesk_thread_alloc_ex("Gate", 1024, gate_thread, &gate);
            vesk_thread_set_priority(service, VeskThreadPriorityHigh);
            vesk_thread_start(service);
            static Waiter waiters[2] = {{&gate, 10, -1}, {&gate, 20, -1}};
            VeskThread* threads[2];
            for (size_t i = 0; i < 2; ++i) {
                threads[i] = vesk_thread_alloc_ex("Waiter", 1024, waiter_thread, &waiters[i]);
                vesk_thread_start(threads[i]);
            }
            // Both callers are blocked on their kept replies, and the service still serves.
            vesk_delay_ms(100);
            trace.addf("states %d %d", vesk_thread_get_state(threads[0]),
                       vesk_thread_get_state(threads[1]));
            vesk_service_call(gate.queue, GateMessageTypeOpen, nullptr, nullptr);
            for (VeskThread* thread : threads) {
                vesk_thread_join(thread);
                vesk_thread_free(thread);
            }
        },
        virtual_time());
    EXPECT_THAT(trace.list(), ElementsAre("kept 10", "kept 20", "states 3 3", "opened",
                                          "answered 10 with 0", "answered 20 with 1"));
}

TEST(ServiceCallDeathTest, ATypeOutsideTheTableIsACrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_firmware([] {
                    static Trace trace;
                    static Counter counter;
                    counter = {vesk_service_queue_alloc<CounterMessageType>(4), 0, &trace};
                    post(counter.queue, CounterMessageTypeCount, nullptr);
                    counter_thread(&counter);
                }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
}
