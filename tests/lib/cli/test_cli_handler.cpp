// The helpers of command handlers: the usage-error text, and the stop test that consumes one
// waiting byte and is true for Ctrl+C or a broken pipe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cli/cli_handler.h>

#include "cli_session_support.h"
#include "firmware_test_support.h"

using namespace vesk_test;
using ::testing::ElementsAre;

namespace {

CliTranscript g_transcript;
Trace g_trace;

TEST(CliHandler, UsageErrorText) {
    run_firmware(
        [] {
            CliSession session(
                &g_transcript,
                [](PipeSide*, VeskString*, void*) {
                    cli_print_usage("sysctl debug", "x", "<1|0>");
                },
                "");
        },
        virtual_time());
    EXPECT_EQ(g_transcript.text(),
              "sysctl debug: illegal option -- x\r\nusage: sysctl debug <1|0>");
}

TEST(CliHandler, UsageErrorWithoutATextIsACrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_firmware([] { cli_print_usage("cmd", nullptr, "<x>"); }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
}

// Nothing waiting: false without reading (the byte sent later is still there for getchar). A
// waiting byte is consumed: false for an ordinary key, true for Ctrl+C. A broken pipe: true.
TEST(CliHandler, StopTest) {
    g_trace.count = 0;
    run_firmware(
        [] {
            CliSession session(
                &g_transcript,
                [](PipeSide* pipe, VeskString*, void*) {
                    g_trace.addf("idle %d", cli_is_pipe_broken_or_is_etx_next_char(pipe));
                    puts("polled\r");
                    while (pipe_bytes_available(pipe) == 0) vesk_delay_tick(1);
                    g_trace.addf("then getchar %c", getchar());
                    puts("read\r");
                    while (pipe_bytes_available(pipe) < 3) vesk_delay_tick(1);
                    g_trace.addf("key %d", cli_is_pipe_broken_or_is_etx_next_char(pipe));
                    g_trace.addf("ctrl+c %d", cli_is_pipe_broken_or_is_etx_next_char(pipe));
                    g_trace.addf("left %zu", pipe_bytes_available(pipe));
                    puts("checked\r");
                    while (pipe_state(pipe) != PipeStateBroken) vesk_delay_tick(1);
                    g_trace.addf("broken %d", cli_is_pipe_broken_or_is_etx_next_char(pipe));
                },
                "");
            session.wait_for("polled");
            session.send("a");
            session.wait_for("read");
            session.send("k\x03z");
            session.wait_for("checked");
            session.hang_up();
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(),
                ElementsAre("idle 0", "then getchar a", "key 0", "ctrl+c 1", "left 1", "broken 1"));
}

}  // namespace
