// Pipes: transfers in both directions, broken sides, event-loop callbacks, standard streams,
// several writers on one side, and copying up to a terminator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include <containers/pipe.h>
#include <vesk/core/thread.h>

#include "firmware_test_support.h"

using namespace vesk_test;
using ::testing::ElementsAre;

namespace {

// Shared record of the lines each test expects, in order. The pipe, thread and timer callbacks
// below capture nothing, so they can only reach it as a global. Each test that uses it sets count
// to 0 first.
Trace g_trace;

// Bytes go both ways; the figures follow.
TEST(Pipe, BothDirections) {
    g_trace.count = 0;
    run_firmware(
        [] {
            // Each direction has its own buffer. Alice's 5 bytes leave her 16 - 5 = 11 spaces, and
            // Bob's 2 bytes, which travel the other way, take none of them.
            PipeSideBundle p = pipe_alloc(16, 1);
            pipe_send(p.alices_side, "hello", 5);
            pipe_send(p.bobs_side, "hi", 2);
            g_trace.addf("bob has %zu, alice room %zu", pipe_bytes_available(p.bobs_side),
                         pipe_spaces_available(p.alices_side));
            char buf[8] = {};
            pipe_receive(p.bobs_side, buf, 5);
            g_trace.addf("bob got %s", buf);
            // Without clearing, the 2-byte receive would overwrite only the first two bytes and
            // print hillo.
            memset(buf, 0, sizeof buf);
            pipe_receive(p.alices_side, buf, 2);
            // Neither side has been closed or freed yet, so this is the state of an intact pipe.
            g_trace.addf("alice got %s, state %d", buf, pipe_state(p.alices_side));
            pipe_free(p.alices_side);
            pipe_free(p.bobs_side);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(),
                ElementsAre("bob has 5, alice room 11", "bob got hello", "alice got hi, state 0"));
}

// A receive of 10 bytes when 4 arrive and the other side then goes returns the 4, within one
// more 100 ms step.
TEST(Pipe, ReceiveEndsWithWhatCameWhenTheOtherSideGoes) {
    size_t got = 0;
    uint32_t waited = 0;
    run_firmware(
        [&] {
            // Static so the thread's capture-free function can reach it; it is reassigned on each
            // run.
            static PipeSideBundle p;
            p = pipe_alloc(16, 1);
            VeskThread* alice = vesk_thread_alloc_ex(
                "Alice", 1024,
                [](void*) -> int32_t {
                    pipe_send(p.alices_side, "abcd", 4);
                    // The free comes 250 ticks after the data, so Bob's receive of 10 has to wait
                    // for the break rather than for more bytes.
                    vesk_delay_tick(250);
                    pipe_free(p.alices_side);
                    return 0;
                },
                nullptr);
            vesk_thread_start(alice);
            char buf[10];
            // Blocks here: only 4 of the 10 bytes ever come, and the call returns them once
            // Alice's free breaks the pipe.
            got = pipe_receive(p.bobs_side, buf, sizeof buf);
            // Taken just as the receive returns, so it measures how long the receive waited for
            // the break.
            waited = vesk_get_tick();
            // Alice's side is freed by her own thread; Bob's side is freed only after her thread
            // has finished.
            vesk_thread_join(alice);
            vesk_thread_free(alice);
            pipe_free(p.bobs_side);
        },
        virtual_time());
    EXPECT_EQ(got, 4u);
    EXPECT_GE(waited, 251u);
    EXPECT_LE(waited, 251u + 100u);
}

// Freeing or closing a side breaks the pipe for the other, whose broken callback runs in its
// event loop.
TEST(Pipe, BrokenCallbackRunsInTheOtherSidesLoop) {
    g_trace.count = 0;
    run_firmware(
        [] {
            static PipeSideBundle p;
            p = pipe_alloc(16, 1);
            static VeskEventLoop* loop;
            loop = vesk_event_loop_alloc();
            // Attaching comes before any callback is set, because setting one on a detached side
            // crashes, as the death test at the end shows.
            pipe_attach_to_event_loop(p.bobs_side, loop);
            // This pointer is the second argument both callbacks get; the broken callback uses it
            // to stop the loop.
            pipe_set_callback_context(p.bobs_side, loop);
            pipe_set_data_arrived_callback(
                p.bobs_side,
                [](PipeSide* side, void*) {
                    char c;
                    pipe_receive(side, &c, 1);
                    // pcTaskGetName(nullptr) names the running task. TestBody shows the callback
                    // ran in the loop's thread, not in Alice's.
                    g_trace.addf("data %c in %s", c, pcTaskGetName(nullptr));
                },
                VeskEventLoopEventFlagEdge);
            pipe_set_broken_callback(
                p.bobs_side,
                [](PipeSide* side, void* l) {
                    g_trace.addf("broken %d in %s", pipe_state(side), pcTaskGetName(nullptr));
                    // Stopping the loop is what lets vesk_event_loop_run below return and the test
                    // finish.
                    vesk_event_loop_stop(static_cast<VeskEventLoop*>(l));
                },
                VeskEventLoopEventFlagEdge);
            VeskThread* alice = vesk_thread_alloc_ex(
                "Alice", 1024,
                [](void*) -> int32_t {
                    pipe_send(p.alices_side, "x", 1);
                    // The 5-tick gap lets the data callback run before the break arrives.
                    vesk_delay_tick(5);
                    pipe_free(p.alices_side);
                    return 0;
                },
                nullptr);
            vesk_thread_start(alice);
            vesk_event_loop_run(loop);
            // Detached before the loop is freed. Bob's side itself is freed last, after Alice's
            // thread is joined.
            pipe_detach_from_event_loop(p.bobs_side);
            vesk_event_loop_free(loop);
            vesk_thread_join(alice);
            vesk_thread_free(alice);
            pipe_free(p.bobs_side);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(), ElementsAre("data x in TestBody", "broken 1 in TestBody"));
}

// A broken callback subscribed without Edge runs once, also when the pipe was broken before it
// was set, and the loop goes on serving its other work (a timer here) instead of spinning on a
// state that never ends.
TEST(Pipe, BrokenCallbackWithoutEdgeRunsOnce) {
    static int calls;
    static int timer_turns;
    calls = 0;
    timer_turns = 0;
    run_firmware(
        [] {
            PipeSideBundle p = pipe_alloc(16, 1);
            // The pipe breaks before any callback exists, so the callback must still run once for
            // a state that already holds.
            pipe_close(p.alices_side);
            VeskEventLoop* loop = vesk_event_loop_alloc();
            pipe_attach_to_event_loop(p.bobs_side, loop);
            pipe_set_callback_context(p.bobs_side, loop);
            pipe_set_broken_callback(
                p.bobs_side, [](PipeSide*, void*) { ++calls; }, static_cast<VeskEventLoopEvent>(0));
            VeskEventLoopTimer* timer = vesk_event_loop_timer_alloc(
                loop,
                [](void* l) {
                    // Five periodic turns of 10 ticks each prove the loop kept serving the timer
                    // after the single broken call.
                    if (++timer_turns == 5) vesk_event_loop_stop(static_cast<VeskEventLoop*>(l));
                },
                VeskEventLoopTimerTypePeriodic, loop);
            vesk_event_loop_timer_start(timer, 10);
            vesk_event_loop_run(loop);
            vesk_event_loop_timer_free(timer);
            pipe_detach_from_event_loop(p.bobs_side);
            vesk_event_loop_free(loop);
            // A closed side still has to be freed, like the open one.
            pipe_free(p.alices_side);
            pipe_free(p.bobs_side);
        },
        virtual_time());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(timer_turns, 5);
}

// The broken callback runs exactly once whatever its flags and whether it is set before the
// break (it runs at the break) or after it (it runs at once); the loop then turns on without
// calling it again.
struct BrokenCallbackCase {
    // Becomes the instance's test name suffix, such as EdgeAfter.
    const char* name;
    // Cast to VeskEventLoopEvent; 0 means neither Edge nor Once.
    uint32_t flags;
    bool set_after_break;
};

class PipeBrokenCallback : public ::testing::TestWithParam<BrokenCallbackCase> {};

TEST_P(PipeBrokenCallback, RunsExactlyOnce) {
    // Static because the timer and broken callbacks capture nothing; each instance resets them
    // before running.
    static BrokenCallbackCase c;
    static PipeSideBundle p;
    static int calls, turns;
    c = GetParam();
    calls = turns = 0;
    run_firmware(
        [] {
            p = pipe_alloc(16, 1);
            VeskEventLoop* loop = vesk_event_loop_alloc();
            pipe_attach_to_event_loop(p.bobs_side, loop);
            // static constexpr lets the capture-free timer callback use it without capturing.
            static constexpr PipeSideBrokenCallback on_broken = [](PipeSide*, void*) { ++calls; };
            const auto flags = static_cast<VeskEventLoopEvent>(c.flags);
            if (!c.set_after_break) pipe_set_broken_callback(p.bobs_side, on_broken, flags);
            VeskEventLoopTimer* timer = vesk_event_loop_timer_alloc(
                loop,
                [](void* l) {
                    ++turns;
                    // The pipe breaks on turn 2, about 20 ticks in, while the loop is already
                    // running.
                    if (turns == 2) pipe_close(p.alices_side);
                    // In the After cases the callback is set only on turn 3, one turn after the
                    // break.
                    if (turns == 3 && c.set_after_break)
                        pipe_set_broken_callback(p.bobs_side, on_broken,
                                                 static_cast<VeskEventLoopEvent>(c.flags));
                    // Stopping on turn 8 leaves at least five turns after the callback is set, in
                    // which any repeat call would push calls above 1.
                    if (turns == 8) vesk_event_loop_stop(static_cast<VeskEventLoop*>(l));
                },
                VeskEventLoopTimerTypePeriodic, loop);
            vesk_event_loop_timer_start(timer, 10);
            vesk_event_loop_run(loop);
            vesk_event_loop_timer_free(timer);
            pipe_detach_from_event_loop(p.bobs_side);
            vesk_event_loop_free(loop);
            pipe_free(p.alices_side);
            pipe_free(p.bobs_side);
        },
        virtual_time());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(turns, 8);
}

constexpr uint32_t kEdge = VeskEventLoopEventFlagEdge, kOnce = VeskEventLoopEventFlagOnce;

// Each case's name becomes the test's suffix, for example
// FlagsAndMoments/PipeBrokenCallback.RunsExactlyOnce/OnceBefore.
INSTANTIATE_TEST_SUITE_P(
    FlagsAndMoments, PipeBrokenCallback,
    ::testing::Values(BrokenCallbackCase{"LevelBefore", 0, false},
                      BrokenCallbackCase{"LevelAfter", 0, true},
                      BrokenCallbackCase{"EdgeBefore", kEdge, false},
                      BrokenCallbackCase{"EdgeAfter", kEdge, true},
                      BrokenCallbackCase{"OnceBefore", kOnce, false},
                      BrokenCallbackCase{"OnceAfter", kOnce, true},
                      BrokenCallbackCase{"EdgeOnceBefore", kEdge | kOnce, false},
                      BrokenCallbackCase{"EdgeOnceAfter", kEdge | kOnce, true}),
    [](const ::testing::TestParamInfo<BrokenCallbackCase>& info) { return info.param.name; });

// Closing only one side puts both sides into PipeStateBroken. Both sides must still be freed.
TEST(Pipe, CloseBreaksBothSides) {
    int states[2] = {-1, -1};
    run_firmware(
        [&] {
            PipeSideBundle p = pipe_alloc(8, 1);
            pipe_close(p.alices_side);
            states[0] = pipe_state(p.alices_side);
            states[1] = pipe_state(p.bobs_side);
            pipe_free(p.alices_side);
            pipe_free(p.bobs_side);
        },
        virtual_time());
    EXPECT_EQ(states[0], PipeStateBroken);
    EXPECT_EQ(states[1], PipeStateBroken);
}

// Everything before the first terminator is forwarded once, in order; the terminator is not.
TEST(Pipe, CopyUntilATerminator) {
    struct Case {
        const char* input;
        const char* terminator;
        const char* forwarded;
        bool found;
        const char* left;
    };
    // In aaab with aab, the first a is forwarded and then a, a, b match. A match that restarts
    // inside a partial one must keep those bytes. In abababc. with ababc, likewise only ab is
    // forwarded and the dot after the terminator stays behind.
    const Case cases[] = {
        {"xyabcabcdz", "abcd", "xyabc", true, "z"},
        {"aaab", "aab", "a", true, ""},
        {"abababc.", "ababc", "ab", true, "."},
        {"no end here", "END", "no end here", false, ""},
    };
    for (const Case& c : cases) {
        // Static so the capture-free firmware body can use them. They are cleared before every
        // case so the received text stays terminated.
        static char forwarded[64], left[64];
        static bool found;
        static const Case* current;
        current = &c;
        memset(forwarded, 0, sizeof forwarded);
        memset(left, 0, sizeof left);
        run_firmware(
            [] {
                PipeSideBundle in = pipe_alloc(64, 1);
                PipeSideBundle out = pipe_alloc(64, 1);
                pipe_send(in.alices_side, current->input, strlen(current->input));
                // Only the case without a terminator closes the input, giving the copy a break to
                // end on. The other cases end on the terminator with the writer still open.
                if (!current->found) pipe_close(in.alices_side);
                // Returns whether the terminator was found. The terminator is consumed from in and
                // sent nowhere.
                found = pipe_copy_until(in.bobs_side, out.alices_side, current->terminator);
                // Draining both pipes after the copy shows what was forwarded and what the copy
                // left unread in the input.
                pipe_receive(out.bobs_side, forwarded, pipe_bytes_available(out.bobs_side));
                pipe_receive(in.bobs_side, left, pipe_bytes_available(in.bobs_side));
                for (PipeSide* s : {in.alices_side, in.bobs_side, out.alices_side, out.bobs_side})
                    pipe_free(s);
            },
            virtual_time());
        // Streaming the input names the failing case.
        EXPECT_EQ(found, c.found) << c.input;
        EXPECT_STREQ(forwarded, c.forwarded) << c.input;
        EXPECT_STREQ(left, c.left) << c.input;
    }
}

// A thread whose standard streams are a pipe side: its lines reach the other side one by one.
TEST(Pipe, StandardStreamsLineByLine) {
    g_trace.count = 0;
    run_firmware(
        [] {
            static PipeSideBundle p;
            p = pipe_alloc(64, 1);
            VeskThread* shell = vesk_thread_alloc_ex(
                "Shell", 1024,
                [](void*) -> int32_t {
                    // Called inside the shell thread, so that thread's getchar and printf go
                    // through Bob's side.
                    pipe_install_as_stdio(p.bobs_side);
                    // Blocks until Alice sends q.
                    char c = static_cast<char>(getchar());
                    printf("got %c\n", c);
                    printf("partial");
                    vesk_delay_tick(10);
                    printf(" line\n");
                    return 0;
                },
                nullptr);
            // High priority lets the shell run as soon as q arrives, before the main body reads.
            vesk_thread_set_priority(shell, VeskThreadPriorityHigh);
            vesk_thread_start(shell);
            pipe_send(p.alices_side, "q", 1);
            // One tick lets the shell print its first line and start its 10-tick delay, with
            // partial still unsent.
            vesk_delay_tick(1);
            char buf[32] = {};
            // 6 is the length of "got q\n"; partial is not yet in the pipe.
            g_trace.addf("first: %zu", pipe_bytes_available(p.alices_side));
            pipe_receive(p.alices_side, buf, pipe_bytes_available(p.alices_side));
            g_trace.addf("%s", buf);
            // After the join, the rest of the line, " line\n", has been written.
            vesk_thread_join(shell);
            memset(buf, 0, sizeof buf);
            pipe_receive(p.alices_side, buf, pipe_bytes_available(p.alices_side));
            g_trace.addf("%s", buf);
            vesk_thread_free(shell);
            pipe_free(p.alices_side);
            pipe_free(p.bobs_side);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(), ElementsAre("first: 6", "got q\n", "partial line\n"));
}

// Two threads writing to one side while a reader drains it: nothing is lost or mixed within a
// write.
TEST(Pipe, SeveralWritersOnOneSide) {
    static char received[4096];
    static size_t total;
    total = 0;
    run_firmware(
        [] {
            static PipeSideBundle p;
            p = pipe_alloc(16, 1);
            // Capture-free, so it can be passed as a thread function. tag points at the character
            // that fills every write.
            auto writer = [](void* tag) -> int32_t {
                char chunk[7];
                memset(chunk, *static_cast<char*>(tag), sizeof chunk);
                // 100 writes of 7 bytes each make 700 per writer and 1400 in all, through a
                // 16-byte buffer that 7 does not divide.
                for (int i = 0; i < 100; ++i) pipe_send(p.alices_side, chunk, sizeof chunk);
                return 0;
            };
            static char a = 'a', b = 'b';
            VeskThread* wa = vesk_thread_alloc_ex("WriterA", 1024, writer, &a);
            VeskThread* wb = vesk_thread_alloc_ex("WriterB", 1024, writer, &b);
            vesk_thread_start(wa);
            vesk_thread_start(wb);
            while (total < 1400) total += pipe_receive(p.bobs_side, received + total, 1400 - total);
            vesk_thread_join(wa);
            vesk_thread_join(wb);
            vesk_thread_free(wa);
            vesk_thread_free(wb);
            pipe_free(p.alices_side);
            pipe_free(p.bobs_side);
        },
        virtual_time());
    // ASSERT stops the test before the check loop reads beyond what arrived.
    ASSERT_EQ(total, 1400u);
    size_t as = 0, bs = 0;
    // Checking each 7-byte slice shows every write arrived whole, never interleaved with the other
    // writer's bytes.
    for (size_t i = 0; i < total; i += 7) {
        const std::string chunk(received + i, 7);
        ASSERT_TRUE(chunk == "aaaaaaa" || chunk == "bbbbbbb") << "at " << i << ": " << chunk;
        (chunk[0] == 'a' ? as : bs) += 1;
    }
    EXPECT_EQ(as, 100u);
    EXPECT_EQ(bs, 100u);
}

TEST(PipeDeathTest, CallbackOnADetachedSideIsACrash) {
    // The threadsafe style has the child process run the test from the start, which suits firmware
    // that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The side has no event loop attached, so setting a callback fails a check.
    EXPECT_EXIT(run_firmware([] {
                    PipeSideBundle p = pipe_alloc(8, 1);
                    pipe_set_data_arrived_callback(
                        p.bobs_side, [](PipeSide*, void*) {}, VeskEventLoopEventFlagEdge);
                }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
    EXPECT_EXIT(run_firmware([] {
                    PipeSideBundle p = pipe_alloc(8, 1);
                    VeskEventLoop* loop = vesk_event_loop_alloc();
                    pipe_attach_to_event_loop(p.bobs_side, loop);
                    // The side is attached this time, but In is neither Edge nor Once.
                    pipe_set_data_arrived_callback(
                        p.bobs_side, [](PipeSide*, void*) {}, VeskEventLoopEventIn);
                }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
    // Flags other than Edge and Once are refused too.
    EXPECT_EXIT(run_firmware([] {
                    PipeSideBundle p = pipe_alloc(8, 1);
                    VeskEventLoop* loop = vesk_event_loop_alloc();
                    pipe_attach_to_event_loop(p.bobs_side, loop);
                    pipe_set_broken_callback(
                        p.bobs_side, [](PipeSide*, void*) {},
                        static_cast<VeskEventLoopEvent>(0x10));
                }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
}

}  // namespace
