// The shell session over a pipe pair, with the test body as the terminal: the greeting and the
// built-ins, commands in threads of their own with the pipe as their standard streams, the
// Exclusive rule across two shells on one registry, notifications from another thread, and the
// ends of a session (exit, Ctrl+D, the pipe broken while idle, while a command runs, or before
// the start) with nothing left allocated.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <cli/cli_handler.h>
#include <cli/cli_registry.h>
#include <cli/cli_shell.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

#include "cli_session_support.h"
#include "cli_shell_terminal.h"
#include "firmware_test_support.h"
#include "vt100_screen_support.h"

using namespace vesk_test;
using ::testing::HasSubstr;

namespace {

CliTranscript g_transcript;
CliTranscript g_second;
int g_loader_stand_in;
size_t g_from;

std::string cell(const char* name) {
    std::string text(name);
    text.resize(30, ' ');
    return text;
}

void create_loader_stand_in() {
    vesk_record_create("loader", &g_loader_stand_in);
}

void quiet_command(PipeSide*, VeskString*, void*) {}

// Prints its thread's name and its arguments, then echoes one key it reads from standard input.
void whoami_command(PipeSide*, VeskString* args, void*) {
    printf("thread %s args [%s]\r\n", vesk_thread_get_name(vesk_thread_get_current_id()),
           vesk_string_get_cstr(args));
    printf("key %c\r\n", getchar());
}

TEST(CliShell, HelpListsTheRegistryThenTheBuiltinsThreePerRow) {
    run_firmware(
        [] {
            create_loader_stand_in();
            CliRegistry* registry = cli_registry_alloc();
            for (const char* name : {"echo", "storage"})
                cli_registry_add_command(registry, name, CliCommandFlagDefault, quiet_command,
                                         nullptr);
            {
                ShellTerminal terminal(&g_transcript, registry);
                terminal.start();
                g_from = terminal.mark();
                terminal.send("help\r");
                terminal.settle();
                terminal.send("?\r");
                terminal.settle();
            }
            cli_registry_free(registry);
        },
        virtual_time());
    const std::string text = g_transcript.text();
    EXPECT_EQ(text.substr(0, 12), "hello\r\n\r\n>: ");
    const std::string listing = "Available commands:\r\n\033[32m" + cell("echo") + cell("storage") +
                                cell("?") + "\r\n" + cell("exit") + cell("help") +
                                "\033[0m\r\nFind out more: ";
    const std::string output(g_transcript.view(g_from));
    EXPECT_EQ(output.find("help\r\n" + listing), 0u);
    EXPECT_NE(output.find("?\r\n" + listing), std::string::npos);
    EXPECT_EQ(output.substr(output.size() - 5), "\r\n>: ");
}

TEST(CliShell, UnknownCommandInRed) {
    run_firmware(
        [] {
            create_loader_stand_in();
            CliRegistry* registry = cli_registry_alloc();
            {
                ShellTerminal terminal(&g_transcript, registry, "dev");
                terminal.start();
                g_from = terminal.mark();
                terminal.send("nope now\r");
                terminal.settle();
            }
            cli_registry_free(registry);
        },
        virtual_time());
    EXPECT_EQ(std::string(g_transcript.view(g_from)),
              "nope now\r\n\033[31mcould not find command `nope`, try `help`\033[0m\r\ndev>: ");
}

// The command runs in a thread named after its word, with the text after the first blank as its
// arguments and the pipe as its standard output and input: the key typed goes to the command.
TEST(CliShell, CommandRunsInItsOwnThreadOnThePipe) {
    run_firmware(
        [] {
            create_loader_stand_in();
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command_ex(registry, "whoami", CliCommandFlagDefault, whoami_command,
                                        nullptr, 2048);
            {
                ShellTerminal terminal(&g_transcript, registry);
                terminal.start();
                g_from = terminal.mark();
                terminal.send("whoami a  b\r");
                terminal.wait_for("args", g_from);
                terminal.send("k");
                terminal.wait_for("key k\r\n\r\n>: ", g_from);
                terminal.send("x");
                terminal.settle();
            }
            cli_registry_free(registry);
        },
        virtual_time());
    EXPECT_EQ(std::string(g_transcript.view(g_from)),
              "whoami a  b\r\nthread whoami args [a  b]\r\nkey k\r\n\r\n>: x");
}

// A command that keeps its own standard streams prints to the log, not into the session; it still
// gets the pipe, on which it may write itself.
TEST(CliShell, DontAttachStdioCommandKeepsItsOwnStreams) {
    run_firmware(
        [] {
            create_loader_stand_in();
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(
                registry, "raw", CliCommandFlagDontAttachStdio,
                [](PipeSide* pipe, VeskString*, void*) {
                    printf("to the log\r\n");
                    pipe_send(pipe, "raw", 3);
                },
                nullptr);
            {
                ShellTerminal terminal(&g_transcript, registry);
                terminal.start();
                g_from = terminal.mark();
                terminal.send("raw\r");
                terminal.settle();
            }
            cli_registry_free(registry);
        },
        virtual_time());
    EXPECT_EQ(std::string(g_transcript.view(g_from)), "raw\r\nraw\r\n>: ");
}

// A command in the shell thread gets the session's pipe and runs with the shell's streams.
TEST(CliShell, ShellThreadCommand) {
    run_firmware(
        [] {
            create_loader_stand_in();
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(
                registry, "where", CliCommandFlagUseShellThread,
                [](PipeSide*, VeskString*, void*) {
                    printf("in %s", vesk_thread_get_name(vesk_thread_get_current_id()));
                },
                nullptr);
            {
                ShellTerminal terminal(&g_transcript, registry);
                terminal.start();
                g_from = terminal.mark();
                terminal.send("where\r");
                terminal.settle();
            }
            cli_registry_free(registry);
        },
        virtual_time());
    EXPECT_EQ(std::string(g_transcript.view(g_from)), "where\r\nin CliShell\r\n>: ");
}

std::atomic<bool> g_release_solo;

void solo_command(PipeSide*, VeskString*, void*) {
    printf("solo in\r\n");
    while (!g_release_solo.load()) vesk_delay_tick(1);
    printf("solo out\r\n");
}

// Two sessions on one registry: while the Exclusive command runs in the first, the second is
// refused; once it has ended the second may run it.
TEST(CliShell, ExclusiveCommandOnceAcrossShells) {
    g_release_solo = false;
    run_firmware(
        [] {
            create_loader_stand_in();
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, "solo", CliCommandFlagExclusive, solo_command,
                                     nullptr);
            {
                ShellTerminal first(&g_transcript, registry, "one");
                ShellTerminal second(&g_second, registry, "two");
                first.start();
                second.start();
                first.send("solo\r");
                first.wait_for("solo in");
                g_from = second.mark();
                second.send("solo\r");
                second.wait_for("two>: ", g_from);
                g_release_solo = true;
                first.wait_for("solo out\r\n\r\none>: ");
                const size_t again = second.mark();
                second.send("solo\r");
                second.wait_for("solo out", again);
                second.settle();
            }
            cli_registry_free(registry);
        },
        virtual_time());
    const std::string refused(g_second.view(g_from));
    EXPECT_EQ(refused.substr(0, refused.find("solo\r\n", 6)),
              "solo\r\n\033[31mcommand `solo` can only be run once, try closing other instances of "
              "the CLI shell\033[0m\r\ntwo>: ");
    EXPECT_THAT(refused, HasSubstr("solo\r\nsolo in\r\nsolo out\r\n\r\ntwo>: "));
}

// A two-line notification from another thread prints two tagged lines over the input line, then
// the input line again with the cursor where it was; the open list is drawn again below it.
TEST(CliShell, NotificationRedrawsTheLine) {
    run_firmware(
        [] {
            create_loader_stand_in();
            CliRegistry* registry = cli_registry_alloc();
            for (const char* name : {"abc", "abd"})
                cli_registry_add_command(registry, name, CliCommandFlagDefault, quiet_command,
                                         nullptr);
            {
                ShellTerminal terminal(&g_transcript, registry, "dev");
                terminal.start();
                terminal.send("abx\x1b[D");
                terminal.settle();
                g_from = terminal.mark();
                cli_shell_notification_print(terminal.shell(), "first\r\nsecond");
                terminal.settle();
            }
            cli_registry_free(registry);
        },
        virtual_time());
    EXPECT_EQ(std::string(g_transcript.view(g_from)),
              "\033[1G\033[96m[dev]\033[0m first\033[0m\033[0K\r\n"
              "\033[96m[dev]\033[0m second\033[0m\033[0K\r\n"
              "\033[1Gdev>: abx\033[0K\033[9G");
    Vt100Screen screen;
    screen.feed(g_transcript.text());
    const size_t row = screen.cursor_row();
    EXPECT_EQ(screen.row(row - 2), "[dev] first");
    EXPECT_EQ(screen.row(row - 1), "[dev] second");
    EXPECT_EQ(screen.row(row), "dev>: abx");
    EXPECT_EQ(screen.cursor_column(), 9u);
}

TEST(CliShell, NotificationRedrawsAnOpenList) {
    run_firmware(
        [] {
            create_loader_stand_in();
            CliRegistry* registry = cli_registry_alloc();
            for (const char* name : {"abc", "abd"})
                cli_registry_add_command(registry, name, CliCommandFlagDefault, quiet_command,
                                         nullptr);
            {
                ShellTerminal terminal(&g_transcript, registry);
                terminal.start();
                terminal.send("a\t");
                terminal.settle();
                g_from = terminal.mark();
                cli_shell_notification_print(terminal.shell(), "news");
                terminal.settle();
            }
            cli_registry_free(registry);
        },
        virtual_time());
    EXPECT_EQ(std::string(g_transcript.view(g_from)),
              "\033[1G\033[96m[notification]\033[0m news\033[0m\033[0K\r\n"
              "\033[1G>: a\033[0K\033[5G"
              "\n\r\033[7m" +
                  cell("abc") + "\033[0m" + cell("abd") + "\033[0J\033[1A\033[5G");
}

struct Ending {
    bool ended;
    size_t heap_lost;
};
Ending g_ending;

// Runs a session with the given keys, then `finish` (the front-end's part), and records whether
// it ended by itself and how much heap the whole session left behind.
template <typename Finish>
void run_ending(const char* keys, Finish finish) {
    g_ending = {};
    run_firmware(
        [keys, &finish] {
            create_loader_stand_in();
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(
                registry, "wait", CliCommandFlagDefault,
                [](PipeSide* pipe, VeskString*, void*) {
                    printf("waiting\r\n");
                    fflush(stdout);
                    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) vesk_delay_tick(1);
                    printf("saw it %s\r\n", pipe_state(pipe) == PipeStateBroken ? "broken" : "etx");
                },
                nullptr);
            const size_t before = memmgr_get_free_heap();
            {
                ShellTerminal terminal(&g_transcript, registry);
                terminal.start();
                g_from = terminal.mark();
                terminal.send(keys);
                terminal.settle();
                g_ending.ended = finish(terminal);
            }
            vesk_delay_tick(10);  // the reaper deletes the finished threads
            g_ending.heap_lost = before - memmgr_get_free_heap();
            cli_registry_free(registry);
        },
        virtual_time());
}

TEST(CliShell, ExitEndsTheSession) {
    run_ending("exit\r", [](ShellTerminal& t) { return t.ends_within(100); });
    EXPECT_TRUE(g_ending.ended);
    EXPECT_EQ(g_ending.heap_lost, 0u);
    EXPECT_EQ(std::string(g_transcript.view(g_from)), "exit\r\n");
}

TEST(CliShell, CtrlDOnAnEmptyLineEndsTheSession) {
    run_ending("\x04", [](ShellTerminal& t) { return t.ends_within(100); });
    EXPECT_TRUE(g_ending.ended);
    EXPECT_EQ(g_ending.heap_lost, 0u);
    EXPECT_EQ(std::string(g_transcript.view(g_from)), "^D");
}

TEST(CliShell, CtrlDAfterTextDoesNotEndTheSession) {
    run_ending("ab\x04", [](ShellTerminal& t) { return t.ends_within(100); });
    EXPECT_FALSE(g_ending.ended);
    EXPECT_EQ(std::string(g_transcript.view(g_from)), "ab");
}

TEST(CliShell, PipeBrokenWhileIdleEndsTheSession) {
    run_ending("ab", [](ShellTerminal& t) {
        t.hang_up();
        t.finish();
        return true;
    });
    EXPECT_EQ(g_ending.heap_lost, 0u);
}

// The front-end goes while a command runs: the command sees the broken pipe, and the shell ends
// once it has returned.
TEST(CliShell, PipeBrokenWhileACommandRuns) {
    run_ending("wait\r", [](ShellTerminal& t) {
        const bool waiting = t.wait_for("waiting\r\n", g_from);
        t.hang_up();
        t.finish();
        return waiting;
    });
    EXPECT_TRUE(g_ending.ended);
    EXPECT_EQ(g_ending.heap_lost, 0u);
}

// Ctrl+C while a command runs goes to the command, which stops; the shell goes on.
TEST(CliShell, CtrlCGoesToTheRunningCommand) {
    run_ending("wait\r", [](ShellTerminal& t) {
        t.wait_for("waiting\r\n", g_from);
        t.send("\x03");
        return t.wait_for("saw it etx\r\n\r\n>: ", g_from);
    });
    EXPECT_TRUE(g_ending.ended);
    EXPECT_EQ(g_ending.heap_lost, 0u);
}

TEST(CliShell, StartOnABrokenPipeEndsWithoutOutput) {
    run_firmware(
        [] {
            PipeSideBundle pipe = pipe_alloc(64, 1);
            pipe_close(pipe.alices_side);
            CliRegistry* registry = cli_registry_alloc();
            CliShell* shell = cli_shell_alloc([](void*) { printf("hello\r\n"); }, nullptr,
                                              pipe.bobs_side, registry, nullptr);
            cli_shell_start(shell);
            cli_shell_join(shell);
            cli_shell_free(shell);
            g_ending.heap_lost = pipe_bytes_available(pipe.alices_side);
            pipe_free(pipe.alices_side);
            pipe_free(pipe.bobs_side);
            cli_registry_free(registry);
        },
        virtual_time());
    EXPECT_EQ(g_ending.heap_lost, 0u);
}

TEST(CliShell, MisuseIsACrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_firmware([] {
                    PipeSideBundle pipe = pipe_alloc(64, 1);
                    cli_shell_alloc([](void*) {}, nullptr, pipe.bobs_side, nullptr, nullptr);
                }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
}

}  // namespace
