// Records, publish/subscribe and the state holder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vesk/core/check.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/state.h>
#include <vesk/core/thread.h>

#include "firmware_test_support.h"

using namespace vesk_test;
using ::testing::ElementsAre;

// The report's extra lines in this test program: the tick of the crash.
void vesk_crash_handler(void) {
    // The crash report's extra line: a 40-byte buffer holds the text, a ten-digit tick and the
    // line end, and the reentry death test at the end matches its "crash at tick 5000" after the
    // check message.
    char line[40];
    snprintf(line, sizeof line, "crash at tick %u\r\n",
             static_cast<unsigned>(xTaskGetTickCountFromISR()));
    vesk_log_puts(line);
}

namespace {

// Shared by every test in this file; each test sets count to 0 before its run so the list holds
// only its own entries.
Trace g_trace;

// An open of a record nobody created yet blocks, counted as a holder (so the record "exists"
// only once created); it returns the object as soon as the creator publishes it.
TEST(Record, OpenBlocksUntilTheCreatorRuns) {
    g_trace.count = 0;
    // Static so the address given to the registry stays valid after the lambda returns.
    static int storage_object = 42;
    run_firmware(
        [] {
            // The lambda captures nothing, so it converts to the thread's plain function pointer;
            // it reaches shared data only through globals and statics.
            VeskThread* client = vesk_thread_alloc_ex(
                "Client", 1024,
                [](void*) -> int32_t {
                    g_trace.add("opening");
                    int* s = static_cast<int*>(vesk_record_open("storage"));
                    g_trace.addf("opened %d at %u", *s, (unsigned)vesk_get_tick());
                    vesk_record_close("storage");
                    return 0;
                },
                nullptr);
            // High priority makes the client run as soon as it is started, so "opening" is traced
            // before the main thread's lines and the client is already blocked in open.
            vesk_thread_set_priority(client, VeskThreadPriorityHigh);
            vesk_thread_start(client);
            // While the client waits, the record is not reported as existing and destroy returns
            // 0.
            g_trace.addf("exists while awaited %d", vesk_record_exists("storage"));
            g_trace.addf("destroy while awaited %d", vesk_record_destroy("storage"));
            // Ten ticks pass before the create, so the client's open returns at tick 10, as the
            // trace "opened 42 at 10" shows.
            vesk_port_advance(10);
            char name[] = "storage";  // a name built at run time: the registry keeps its own copy
            vesk_record_create(name, &storage_object);
            // Changing the buffer after create must not affect lookups: the later exists and
            // destroy under "storage" still succeed.
            name[0] = 'X';
            // By the time join returns the client has closed its hold, so the holder count is zero
            // and destroy returns 1.
            vesk_thread_join(client);
            g_trace.addf("exists %d", vesk_record_exists("storage"));
            g_trace.addf("destroy %d", vesk_record_destroy("storage"));
            g_trace.addf("exists after destroy %d", vesk_record_exists("storage"));
            vesk_thread_free(client);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(),
                ElementsAre("opening", "exists while awaited 0", "destroy while awaited 0",
                            "opened 42 at 10", "exists 1", "destroy 1", "exists after destroy 0"));
}

TEST(Record, DestroyIsRefusedWhileHeld) {
    g_trace.count = 0;
    run_firmware(
        [] {
            static int object;
            vesk_record_create("gui", &object);
            // One holder: destroy returns 0 and the record still exists, traced as "held 0 1".
            vesk_record_open("gui");
            g_trace.addf("held %d %d", vesk_record_destroy("gui"), vesk_record_exists("gui"));
            vesk_record_close("gui");
            g_trace.addf("free %d", vesk_record_destroy("gui"));
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(), ElementsAre("held 0 1", "free 1"));
}

// A try-open never waits: null for a name nobody created and for a destroyed record, counting
// nobody (no entry is made); the data with a holder counted once the record exists.
TEST(Record, TryOpenNeverWaits) {
    g_trace.count = 0;
    run_firmware(
        [] {
            static int object = 7;
            // An unknown name gives null and leaves no entry behind, so the exists check below
            // reports 0.
            g_trace.addf("none %d", vesk_record_try_open("vorn_app") == nullptr);
            g_trace.addf("exists %d", vesk_record_exists("vorn_app"));
            vesk_record_create("vorn_app", &object);
            // try_open succeeds here because the record was just created, and it counts one
            // holder, so the destroy below is refused.
            int* held = static_cast<int*>(vesk_record_try_open("vorn_app"));
            g_trace.addf("held %d destroy %d", held ? *held : -1, vesk_record_destroy("vorn_app"));
            vesk_record_close("vorn_app");
            g_trace.addf("destroy %d", vesk_record_destroy("vorn_app"));
            // After destroy, try_open returns null again without waiting.
            g_trace.addf("gone %d", vesk_record_try_open("vorn_app") == nullptr);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(),
                ElementsAre("none 1", "exists 0", "held 7 destroy 0", "destroy 1", "gone 1"));
}

// Publish calls the newest subscriber first; a state calls the oldest first, and a new state
// subscriber once at once with the current value.
TEST(PubSubAndState, SubscriberOrder) {
    g_trace.count = 0;
    run_firmware(
        [] {
            static char a[] = "A", b[] = "B";
            VeskPubSub* hub = vesk_pubsub_alloc();
            auto on_message = [](const void* message, void* ctx) {
                g_trace.addf("pubsub %s %d", static_cast<const char*>(ctx),
                             *static_cast<const int*>(message));
            };
            VeskPubSubSubscription* sa = vesk_pubsub_subscribe(hub, on_message, a);
            VeskPubSubSubscription* sb = vesk_pubsub_subscribe(hub, on_message, b);
            int m = 1;
            // With two subscribers this traces B before A, the newest first.
            vesk_pubsub_publish(hub, &m);
            // Once B is unsubscribed, only A receives the message 2.
            vesk_pubsub_unsubscribe(hub, sb);
            m = 2;
            vesk_pubsub_publish(hub, &m);
            vesk_pubsub_unsubscribe(hub, sa);

            VeskState* state = vesk_state_alloc(sizeof(int));
            auto on_state = [](const void* value, void* ctx) {
                g_trace.addf("state %s %d", static_cast<const char*>(ctx),
                             *static_cast<const int*>(value));
            };
            int v = 5;
            // Set before any subscriber exists, so no callback runs; each subscribe below then
            // calls its new subscriber once with 5.
            vesk_state_set(state, &v);
            VeskStateSub* ta = vesk_state_subscribe(state, on_state, a);
            VeskStateSub* tb = vesk_state_subscribe(state, on_state, b);
            v = 6;
            vesk_state_set(state, &v);
            // acquire gives the stored value for writing in place; release then notifies the
            // subscribers oldest first with 7.
            int* in_place = static_cast<int*>(vesk_state_acquire(state));
            *in_place = 7;
            vesk_state_release(state);
            int read = 0;
            // get copies the current value out, here the 7 written through the acquired pointer.
            vesk_state_get(state, &read);
            g_trace.addf("get %d", read);
            vesk_state_unsubscribe(ta);
            vesk_state_unsubscribe(tb);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(),
                ElementsAre("pubsub B 1", "pubsub A 1", "pubsub A 2", "state A 5", "state B 5",
                            "state A 6", "state B 6", "state A 7", "state B 7", "get 7"));
}

// One death case: name becomes the test's suffix, misuse runs inside the firmware, message is the
// pattern the exit output must match, clock configures the run.
struct MisuseCase {
    const char* name;
    void (*misuse)();
    const char* message;
    VeskPortClock clock;
};

class RecordMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(RecordMisuse, IsACrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto c = GetParam();
    FirmwareConfig config;
    // Each case picks its clock; every case below uses the manual one.
    config.clock = c.clock;
    EXPECT_EXIT(run_firmware(c.misuse, config), ::testing::ExitedWithCode(kCrashExitCode),
                c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordMisuse,
    ::testing::Values(
        MisuseCase{"CreateTwice",
                   [] {
                       static int o;
                       vesk_record_create("power", &o);
                       // A second create of a live name is refused by a check.
                       vesk_record_create("power", &o);
                   },
                   "vesk_check failed", VeskPortClockManual},
        MisuseCase{"CreateTwiceWithNullData",
                   [] {
                       vesk_record_create("network", nullptr);
                       // Null data is accepted by create, but the duplicate name is still refused.
                       vesk_record_create("network", nullptr);
                   },
                   "vesk_check failed", VeskPortClockManual},
        // The release of a non-holder is refused before any subscriber runs (a subscriber that
        // ran would crash with its own text first).
        MisuseCase{"StateReleaseByANonHolder",
                   [] {
                       // Static because the captureless lambdas below must reach it.
                       static VeskState* state;
                       state = vesk_state_alloc(4);
                       static bool subscribed;
                       vesk_state_subscribe(
                           state,
                           [](const void*, void*) {
                               // The call made at subscribe time happens while subscribed is
                               // false; any later call would crash with its own text and fail the
                               // expected message.
                               if (subscribed) vesk_crash("subscriber ran");
                           },
                           nullptr);
                       subscribed = true;
                       // The high-priority holder runs at start, acquires the state and sleeps
                       // forever, so the state stays held by it.
                       VeskThread* holder = vesk_thread_alloc_ex(
                           "Holder", 1024,
                           [](void*) -> int32_t {
                               vesk_state_acquire(state);
                               vesk_delay_tick(VeskWaitForever);
                               return 0;
                           },
                           nullptr);
                       vesk_thread_set_priority(holder, VeskThreadPriorityHigh);
                       vesk_thread_start(holder);
                       // The test thread releases a state it never acquired; the expected message
                       // carries the TestBody context tag.
                       vesk_state_release(state);
                   },
                   "\\[TestBody\\] vesk_check failed", VeskPortClockManual},
        MisuseCase{"CloseWithoutHolder",
                   [] {
                       static int o;
                       vesk_record_create("audio", &o);
                       // Close with no open before it, on an existing record.
                       vesk_record_close("audio");
                   },
                   "vesk_check failed", VeskPortClockManual},
        MisuseCase{"CloseUnknown", [] { vesk_record_close("nothing"); }, "vesk_check failed",
                   VeskPortClockManual},
        MisuseCase{"NullName", [] { vesk_record_open(nullptr); }, "vesk_check failed",
                   VeskPortClockManual},
        MisuseCase{"UnsubscribeTwice",
                   [] {
                       VeskPubSub* hub = vesk_pubsub_alloc();
                       VeskPubSubSubscription* s = vesk_pubsub_subscribe(
                           hub, [](const void*, void*) {}, nullptr);
                       vesk_pubsub_unsubscribe(hub, s);
                       // The second unsubscribe passes a handle already removed.
                       vesk_pubsub_unsubscribe(hub, s);
                   },
                   "vesk_check failed", VeskPortClockManual},
        MisuseCase{"UnsubscribeNull", [] { vesk_pubsub_unsubscribe(vesk_pubsub_alloc(), nullptr); },
                   "vesk_assert failed", VeskPortClockManual},
        MisuseCase{"PublishFromASubscriber",
                   [] {
                       static VeskPubSub* hub;
                       hub = vesk_pubsub_alloc();
                       vesk_pubsub_subscribe(
                           hub, [](const void*, void*) { vesk_pubsub_publish(hub, nullptr); },
                           nullptr);
                       vesk_pubsub_publish(hub, nullptr);
                   },
                   "vesk_pubsub re-entered from its own subscriber", VeskPortClockManual},
        MisuseCase{"StateOfZero", [] { vesk_state_alloc(0); }, "vesk_check failed",
                   VeskPortClockManual}),
    [](const auto& info) { return info.param.name; });

// A subscriber that calls back into its own state: the lock is not had within 5000 ms, and the
// wait ends in a crash then rather than in a silent deadlock.
TEST(StateDeathTest, ReentryCrashesAfterTheLockLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FirmwareConfig config;
    // The virtual clock is used here; the expected output ties the crash to tick 5000.
    config.clock = VeskPortClockVirtual;
    EXPECT_EXIT(run_firmware(
                    [] {
                        static VeskState* state;
                        static bool subscribed;
                        state = vesk_state_alloc(4);
                        vesk_state_subscribe(
                            state,
                            [](const void*, void*) {
                                if (!subscribed) return;  // the call at subscribe time
                                int v;
                                // Reached from inside the set's notification; the get waits for
                                // the state's lock until the limit makes it fail.
                                vesk_state_get(state, &v);
                            },
                            nullptr);
                        subscribed = true;
                        int v = 1;
                        // This set calls the subscriber with subscribed true, starting the wait
                        // that ends in the crash.
                        vesk_state_set(state, &v);
                    },
                    config),
                ::testing::ExitedWithCode(kCrashExitCode),
                "\\[TestBody\\] vesk_check failed(.|\r|\n)*crash at tick 5000\r");
}

}  // namespace
