// The service call: a caller's request reaches the service's handler for its type with the
// caller's input and output, the caller waits until it is handled, a stop ends the service only
// once what is queued is handled, and a type outside the table is a crash.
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
