// The TCP front-end over the IP stack's loopback, with clients that are firmware threads on the
// stack's sockets: the greeting and the session, input sent at once after connecting, "exit"
// closing from the device's side, two sessions at once, a paste larger than the pipe while a
// command does not read, a client closing during "log", and a "log" client that reads nothing
// while others log and work. Every wait is a bounded loop of kernel delays under virtual time.
#include <gtest/gtest.h>
#include <lwip/sockets.h>

#include <stdio.h>
#include <string.h>

#include <atomic>

#include <string>
#include <string_view>

#include <cli_main.h>
#include <cli/cli_registry.h>
#include <cli_socket.h>
#include <http_api_access.h>
#include <network.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

#include "cli_session_support.h"
#include "network_test_support.h"

namespace {

constexpr uint32_t kPatience = 20000;  // ticks any one wait may take

// One client connection; what it received is kept outside the system heap.
struct Client {
    static constexpr size_t kMax = 256 * 1024;
    int s = -1;
    char got[kMax];
    size_t size = 0;
    bool closed = false;

    bool open() {
        size = 0;
        closed = false;
        s = lwip_socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_len = sizeof address;
        address.sin_family = AF_INET;
        address.sin_port = lwip_htons(kCliSocketPort);
        address.sin_addr.s_addr = lwip_htonl(0x7F000001u);
        return lwip_connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Takes what has arrived, without waiting.
    void poll() {
        while (!closed && size < kMax) {
            const ssize_t n = lwip_recv(s, got + size, kMax - size, MSG_DONTWAIT);
            if (n > 0) {
                size += static_cast<size_t>(n);
            } else if (n == 0) {
                closed = true;
            } else {
                break;
            }
        }
    }
    std::string_view view(size_t from = 0) const {
        return from < size ? std::string_view(got + from, size - from) : std::string_view();
    }
    // Sends everything, taking output meanwhile so that the session never waits for this client.
    bool send(const void* data, size_t length) {
        const auto* p = static_cast<const char*>(data);
        for (uint32_t t = 0; length > 0 && t < kPatience; ++t) {
            const ssize_t n = lwip_send(s, p, length, MSG_DONTWAIT);
            if (n > 0) {
                p += n;
                length -= static_cast<size_t>(n);
                continue;
            }
            poll();
            vesk_delay_tick(1);
        }
        return length == 0;
    }
    bool send(const char* text) { return send(text, strlen(text)); }
    bool wait_for(const char* text, size_t from = 0) {
        for (uint32_t t = 0; t < kPatience; ++t) {
            poll();
            if (view(from).find(text) != std::string_view::npos) return true;
            if (closed) break;
            vesk_delay_tick(1);
        }
        // What arrived instead, for the failure's report (the run's process prints it).
        fprintf(stderr, "waited for \"%s\"; got %zu bytes%s:\n%.*s\n", text, size,
                closed ? ", then the end" : "", (int)(size > 2000 ? 2000 : size),
                got + (size > 2000 ? size - 2000 : 0));
        return false;
    }
    // Waits until the device closes the connection.
    bool wait_closed() {
        for (uint32_t t = 0; t < kPatience && !closed; ++t) {
            poll();
            if (!closed) vesk_delay_tick(1);
        }
        if (!closed) fprintf(stderr, "still open after %zu bytes:\n%.*s\n", size, (int)size, got);
        return closed;
    }
    void close() {
        lwip_close(s);
        s = -1;
    }
};

Client g_a, g_b;

// The stack, the main registry and the listener, as the start-up hooks bring them up.
void start_system() {
    vesk_hal_random_init();
    network_on_system_start();
    // The shell holds the loader while a command runs; here no command starts an application.
    static int loader_stand_in;
    vesk_record_create("loader", &loader_stand_in);
    cli_on_system_start();
    cli_socket_on_system_start();
}

size_t threads_named(const char* name) {
    VeskThreadList* list = vesk_thread_list_alloc();
    vesk_thread_enumerate(list);
    size_t count = 0;
    for (size_t i = 0; i < vesk_thread_list_size(list); ++i) {
        const VeskThreadListItem* item = vesk_thread_list_get_at(list, i);
        if (item->name && strcmp(item->name, name) == 0) ++count;
    }
    vesk_thread_list_free(list);
    return count;
}

// Runs `scenario` in a firmware thread prepared for sockets, in a run of its own.
template <typename F>
void run_scenario(F scenario) {
    static F* current;
    current = &scenario;
    vesk_test::run_firmware(
        [] {
            start_system();
            network_test::Worker worker;
            worker.start(
                "Client",
                [](void*) {
                    network_init_current_thread();
                    (*current)();
                    network_deinit_current_thread();
                },
                nullptr);
            worker.join();
        },
        network_test::board(true));
}

TEST(CliSocket, AdmissionFollowsTheHttpApiRule) {
    struct Case {
        CliSocketLink link;
        CliAccessMode mode;
        CliSocketAdmission expected;
    };
    const Case cases[] = {
        {CliSocketLinkLocal, CliAccessModeDisabled, CliSocketAdmissionAdmit},
        {CliSocketLinkUsbNetwork, CliAccessModeDisabled, CliSocketAdmissionAdmit},
        {CliSocketLinkUsbNetwork, CliAccessModeKey, CliSocketAdmissionAdmit},
        {CliSocketLinkOther, CliAccessModeDisabled, CliSocketAdmissionRefuse},
        {CliSocketLinkOther, CliAccessModeEnabled, CliSocketAdmissionAdmit},
        {CliSocketLinkOther, CliAccessModeKey, CliSocketAdmissionAskKey},
        {CliSocketLinkOther, static_cast<CliAccessMode>(7), CliSocketAdmissionRefuse},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli_socket_admission(c.link, c.mode), c.expected)
            << int(c.link) << " " << int(c.mode);
    }
}

// The key prompt of a Wi-Fi client in the access mode "key": nothing typed is echoed, and after a
// wrong key nothing the peer sent reaches the shell.
struct KeyGate {
    char seen[80];
    bool admitted;
    size_t left_unread;
    static bool matches(const char* key);
    static void command(PipeSide* pipe, VeskString* args, void* context);
} g_gate;

bool KeyGate::matches(const char* key) {
    snprintf(g_gate.seen, sizeof g_gate.seen, "%s", key);
    return strcmp(key, "482913") == 0;
}

void KeyGate::command(PipeSide* pipe, VeskString* args, void* context) {
    (void)args;
    (void)context;
    g_gate.admitted = cli_socket_ask_key(pipe, KeyGate::matches);
    g_gate.left_unread = pipe_bytes_available(pipe);
    if (g_gate.admitted) printf("shell starts\r\n");
}

vesk_test::CliTranscript g_gate_out;

TEST(CliSocket, TheKeyPromptEchoesNothingAndAWrongKeyEndsTheSession) {
    struct Case {
        const char* typed;
        const char* seen;
        bool admitted;
        const char* output;
    };
    const Case cases[] = {
        {"482913\r", "482913", true, "Access key: \r\nshell starts\r\n"},
        {"482914\rstorage format /ext\r", "482914", false, "Access key: \r\nAccess denied\r\n"},
        {"4829131\n", "4829131", false, "Access key: \r\nAccess denied\r\n"},
    };
    for (const Case& c : cases) {
        g_gate = KeyGate{};
        vesk_test::run_firmware(
            [&] {
                vesk_test::CliSession session(&g_gate_out, KeyGate::command, "");
                session.send(c.typed);
                session.finish();
            },
            vesk_test::virtual_time());
        EXPECT_STREQ(g_gate.seen, c.seen) << c.typed;
        EXPECT_EQ(g_gate.admitted, c.admitted) << c.typed;
        EXPECT_EQ(g_gate.left_unread, 0u) << c.typed;
        EXPECT_EQ(g_gate_out.text(), c.output) << c.typed;
    }
}

// Wrong keys back the peer off as the HTTP API does, in its table: within the back-off a session
// gets "Access denied" without a prompt (and nothing it typed is read); the n-th wrong key in a
// row makes it 2^(n-1) s; another peer is not affected; the right key clears it. On the virtual
// clock.
struct BackoffGate {
    uint32_t peer;
    CliKeyOutcome outcome;
    char seen[80];
    static bool matches(const char* key) {
        snprintf(g_backoff_gate.seen, sizeof g_backoff_gate.seen, "%s", key);
        return strcmp(key, "482913") == 0;
    }
    static void command(PipeSide* pipe, VeskString*, void*) {
        g_backoff_gate.outcome =
            cli_socket_ask_key_with_backoff(pipe, g_backoff_gate.peer, BackoffGate::matches);
    }
    static BackoffGate g_backoff_gate;
};
BackoffGate BackoffGate::g_backoff_gate;

TEST(CliSocket, WrongKeysBackThePeerOffAsTheHttpApiDoes) {
    constexpr uint32_t kPeer = 0x1500040Au, kOther = 0x1600040Au;  // 10.0.4.21, 10.0.4.22
    struct Step {
        uint32_t wait_ms;  // before the session
        uint32_t peer;
        const char* typed;
        CliKeyOutcome outcome;
        const char* output;
    };
    constexpr const char* kPrompt = "Access key: \r\n";
    // Margins of a few hundred milliseconds: each session itself takes a few ticks.
    const Step steps[] = {
        {0, kPeer, "1111\r", CliKeyWrong, "Access key: \r\nAccess denied\r\n"},  // 1 s
        {0, kPeer, "482913\r", CliKeyBackedOff, "Access denied\r\n"},
        {0, kOther, "482913\r", CliKeyAdmitted, kPrompt},
        {700, kPeer, "482913\r", CliKeyBackedOff, "Access denied\r\n"},
        {400, kPeer, "2222\r", CliKeyWrong, "Access key: \r\nAccess denied\r\n"},  // 2 s
        {1700, kPeer, "482913\r", CliKeyBackedOff, "Access denied\r\n"},
        {400, kPeer, "482913\r", CliKeyAdmitted, kPrompt},                       // clears the count
        {0, kPeer, "3333\r", CliKeyWrong, "Access key: \r\nAccess denied\r\n"},  // 1 s, not 4
        {1200, kPeer, "482913\r", CliKeyAdmitted, kPrompt},
    };
    static const Step* g_steps;
    static size_t g_count;
    static CliKeyOutcome g_outcomes[16];
    static std::string g_outputs[16];
    static std::string g_seen[16];
    g_steps = steps;
    g_count = sizeof steps / sizeof steps[0];
    vesk_test::run_firmware(
        [] {
            http_api_access_reset_backoff();
            for (size_t i = 0; i < g_count; ++i) {
                if (g_steps[i].wait_ms > 0) vesk_delay_ms(g_steps[i].wait_ms);
                BackoffGate::g_backoff_gate = BackoffGate{g_steps[i].peer, CliKeyWrong, {}};
                {
                    vesk_test::CliSession session(&g_gate_out, BackoffGate::command, "");
                    session.send(g_steps[i].typed);
                    session.finish();
                }
                g_outcomes[i] = BackoffGate::g_backoff_gate.outcome;
                g_outputs[i] = g_gate_out.text();
                g_seen[i] = BackoffGate::g_backoff_gate.seen;
            }
            http_api_access_reset_backoff();
        },
        vesk_test::virtual_time());
    for (size_t i = 0; i < g_count; ++i) {
        EXPECT_EQ(g_outcomes[i], steps[i].outcome) << "step " << i;
        EXPECT_EQ(g_outputs[i], steps[i].output) << "step " << i;
        // Within a back-off no key is read at all.
        if (steps[i].outcome == CliKeyBackedOff) {
            EXPECT_EQ(g_seen[i], "") << "step " << i;
        }
    }
}

// Input sent right after connecting, before the session's thread runs, is not lost; "exit" closes
// the connection from the device's side.
TEST(CliSocket, InputSentAtOnceIsKeptAndExitClosesFromTheDevice) {
    RUN_IN_OWN_PROCESS(run_scenario([] {
        ASSERT_TRUE(g_a.open());
        ASSERT_TRUE(g_a.send("echo first words\r"));
        ASSERT_TRUE(g_a.wait_for("first words\r\n"));
        const std::string_view all = g_a.view();
        const size_t banner = all.find("Welcome to VORN Bar");
        const size_t version = all.find("Firmware version: ");
        EXPECT_NE(banner, std::string_view::npos);
        EXPECT_LT(banner, version);
        EXPECT_LT(version, all.find(">: "));
        ASSERT_TRUE(g_a.send("exit\r"));
        EXPECT_TRUE(g_a.wait_closed());
        g_a.close();
    }));
}

// A client that sends its line and its end of stream at once still has its line run and gets the
// output before the device closes.
TEST(CliSocket, EndOfStreamAfterTheInputStillRunsIt) {
    RUN_IN_OWN_PROCESS(run_scenario([] {
        ASSERT_TRUE(g_a.open());
        ASSERT_TRUE(g_a.send("echo before the end\r"));
        lwip_shutdown(g_a.s, SHUT_WR);
        EXPECT_TRUE(g_a.wait_closed());
        EXPECT_NE(g_a.view().find("before the end\r\n"), std::string_view::npos);
        g_a.close();
    }));
}

TEST(CliSocket, TwoConnectionsGetTwoSessions) {
    RUN_IN_OWN_PROCESS(run_scenario([] {
        ASSERT_TRUE(g_a.open());
        ASSERT_TRUE(g_b.open());
        ASSERT_TRUE(g_a.wait_for(">: "));
        ASSERT_TRUE(g_b.wait_for(">: "));
        ASSERT_TRUE(g_a.send("echo alpha\r"));
        ASSERT_TRUE(g_b.send("echo beta\r"));
        ASSERT_TRUE(g_a.wait_for("alpha\r\n"));
        ASSERT_TRUE(g_b.wait_for("beta\r\n"));
        EXPECT_EQ(g_a.view().find("beta"), std::string_view::npos);
        EXPECT_EQ(g_b.view().find("alpha"), std::string_view::npos);
        EXPECT_EQ(threads_named("CliSocketClient"), 2u);
        ASSERT_TRUE(g_a.send("exit\r"));
        ASSERT_TRUE(g_b.send("exit\r"));
        EXPECT_TRUE(g_a.wait_closed());
        EXPECT_TRUE(g_b.wait_closed());
        g_a.close();
        g_b.close();
    }));
}

// More than the pipe holds, pasted while "top" does not read: the rest waits in the stack (its
// window closed) and reaches the shell in order once "top" ends on the Ctrl+C at its head.
TEST(CliSocket, APasteLargerThanThePipeArrivesInOrder) {
    RUN_IN_OWN_PROCESS(run_scenario([] {
        constexpr int kLines = 1200;
        static char paste[kLines * 12 + 2];
        size_t length = 0;
        paste[length++] = '\x03';
        for (int i = 0; i < kLines; ++i) {
            length += static_cast<size_t>(
                snprintf(paste + length, sizeof paste - length, "echo L%04d\r", i));
        }
        ASSERT_GT(length, kCliSocketPipeSize);
        ASSERT_TRUE(g_a.open());
        ASSERT_TRUE(g_a.send("top 5000\r"));
        ASSERT_TRUE(g_a.wait_for("Threads: "));
        ASSERT_TRUE(g_a.send(paste, length));
        char last[16];
        snprintf(last, sizeof last, "L%04d\r\n", kLines - 1);
        ASSERT_TRUE(g_a.wait_for(last));
        // Every line's output, once, in order.
        size_t at = 0;
        for (int i = 0; i < kLines; ++i) {
            char line[16];
            snprintf(line, sizeof line, "\nL%04d\r\n", i);
            const size_t found = g_a.view().find(line, at);
            ASSERT_NE(found, std::string_view::npos) << i;
            at = found + 1;
        }
        ASSERT_TRUE(g_a.send("exit\r"));
        EXPECT_TRUE(g_a.wait_closed());
        g_a.close();
    }));
}

// A client gone during "log": the session ends (its thread with it) and new sessions work.
TEST(CliSocket, ClosingTheClientDuringLogEndsTheSession) {
    RUN_IN_OWN_PROCESS(run_scenario([] {
        ASSERT_TRUE(g_a.open());
        ASSERT_TRUE(g_a.send("log\r"));
        ASSERT_TRUE(g_a.wait_for("Press CTRL+C to stop...\r\n"));
        g_a.close();
        uint32_t t = 0;
        for (; t < kPatience && threads_named("CliSocketClient") > 0; ++t) {
            vesk_log_info("Probe", "tick %lu", static_cast<unsigned long>(t));
            vesk_delay_tick(1);
        }
        EXPECT_EQ(threads_named("CliSocketClient"), 0u);
        EXPECT_EQ(threads_named("CliShell"), 0u);
        ASSERT_TRUE(g_b.open());
        ASSERT_TRUE(g_b.send("echo again\r"));
        EXPECT_TRUE(g_b.wait_for("again\r\n"));
        ASSERT_TRUE(g_b.send("exit\r"));
        EXPECT_TRUE(g_b.wait_closed());
        g_b.close();
    }));
}

// A "log trace" client that reads nothing holds up neither the threads that log (the stack's own
// among them) nor another session.
struct Flood {
    static constexpr int kLines = 3000;
    int logged = 0;
    static int32_t body(void* context) {
        auto* self = static_cast<Flood*>(context);
        for (int i = 0; i < kLines; ++i) {
            vesk_log_info("Flood", "line %04d of a flood that fills any window quickly", i);
            self->logged = i + 1;
        }
        return 0;
    }
} g_flood;

TEST(CliSocket, ALogClientThatNeverReadsStallsNoOtherThread) {
    RUN_IN_OWN_PROCESS(run_scenario([] {
        ASSERT_TRUE(g_a.open());
        ASSERT_TRUE(g_a.send("log trace\r"));
        ASSERT_TRUE(g_a.wait_for("Press CTRL+C to stop...\r\n"));
        // From here on g_a reads nothing.
        VeskThread* flood = vesk_thread_alloc_ex("Flood", 2048, Flood::body, &g_flood);
        vesk_thread_start(flood);
        uint32_t t = 0;
        for (; t < kPatience && vesk_thread_get_state(flood) != VeskThreadStateStopped; ++t) {
            vesk_delay_tick(1);
        }
        EXPECT_EQ(vesk_thread_get_state(flood), VeskThreadStateStopped);
        vesk_thread_join(flood);
        vesk_thread_free(flood);
        EXPECT_EQ(g_flood.logged, Flood::kLines);
        ASSERT_TRUE(g_b.open());
        ASSERT_TRUE(g_b.send("echo still here\r"));
        EXPECT_TRUE(g_b.wait_for("still here\r\n"));
        ASSERT_TRUE(g_b.send("exit\r"));
        EXPECT_TRUE(g_b.wait_closed());
        g_b.close();
        g_a.close();
    }));
}

// A command that waits for input without printing, as "storage write" does: what it read and
// whether its input ended.
struct WaitingCommand {
    std::atomic<size_t> got{0};
    char bytes[64];
    std::atomic<bool> ended{false};
    static void body(PipeSide*, VeskString*, void* context) {
        auto* self = static_cast<WaitingCommand*>(context);
        printf("Waiting\r\n");
        fflush(stdout);
        for (;;) {
            const int c = getchar();
            if (c < 0 || c == 0x03) break;
            const size_t at = self->got.load();
            if (at < sizeof self->bytes) self->bytes[at] = static_cast<char>(c);
            self->got.store(at + 1);
        }
        self->ended.store(true);
    }
    std::string_view seen() const { return std::string_view(bytes, got.load()); }
};
WaitingCommand g_waiting;

void add_waiting_command() {
    auto* registry = static_cast<CliRegistry*>(vesk_record_open(RECORD_CLI));
    cli_registry_add_command(registry, "wait_input", CliCommandFlagDefault, WaitingCommand::body,
                             &g_waiting);
    vesk_record_close(RECORD_CLI);
}

// Bounded: true once no session thread is left (the session's client, shell and command).
bool sessions_gone(size_t left = 0) {
    for (uint32_t t = 0; t < kPatience; ++t) {
        if (threads_named("CliSocketClient") <= left && threads_named("CliShell") <= left &&
            threads_named("wait_input") <= left)
            return true;
        vesk_delay_tick(1);
    }
    return false;
}

// A client that leaves while a command waits for its input (its end of stream alone, or its whole
// close) ends the command as its pipe breaking does: it read what was sent and nothing more (no
// stray byte), and the session's threads are gone.
TEST(CliSocket, AClientThatLeavesEndsTheCommandWaitingForIt) {
    RUN_IN_OWN_PROCESS(run_scenario([] {
        add_waiting_command();
        for (const bool whole_close : {false, true}) {
            SCOPED_TRACE(whole_close ? "close" : "end of stream");
            g_waiting.got.store(0);
            g_waiting.ended.store(false);
            ASSERT_TRUE(g_a.open());
            ASSERT_TRUE(g_a.send("wait_input\r"));
            ASSERT_TRUE(g_a.wait_for("Waiting\r\n"));
            ASSERT_TRUE(g_a.send("abc"));
            for (uint32_t t = 0; t < kPatience && g_waiting.got.load() < 3; ++t) vesk_delay_tick(1);
            if (whole_close) {
                g_a.close();
            } else {
                lwip_shutdown(g_a.s, SHUT_WR);
                EXPECT_TRUE(g_a.wait_closed());
                g_a.close();
            }
            EXPECT_TRUE(sessions_gone());
            EXPECT_TRUE(g_waiting.ended.load());
            EXPECT_EQ(g_waiting.seen(), "abc");
        }
    }));
}

// A client that goes silent while a command waits for it: the session ends after the idle
// time-out (board time), not before, and leaves no thread.
TEST(CliSocket, ASilentSessionEndsAfterTheIdleTimeOut) {
    RUN_IN_OWN_PROCESS(run_scenario([] {
        add_waiting_command();
        ASSERT_TRUE(g_a.open());
        ASSERT_TRUE(g_a.send("wait_input\r"));
        ASSERT_TRUE(g_a.wait_for("Waiting\r\n"));
        const uint32_t silent_from = vesk_get_tick();
        for (uint32_t s = 0; s < kCliSocketIdleTimeoutMs / 1000 + 10 && !g_a.closed; ++s) {
            vesk_delay_ms(1000);
            g_a.poll();
        }
        EXPECT_TRUE(g_a.closed);
        EXPECT_GE(vesk_get_tick() - silent_from, vesk_ms_to_ticks(kCliSocketIdleTimeoutMs));
        g_a.close();
        EXPECT_TRUE(sessions_gone());
        EXPECT_TRUE(g_waiting.ended.load());
        EXPECT_EQ(g_waiting.got.load(), 0u);
    }));
}

// Sixteen silent clients, each with a command waiting for it, lock nobody out: each new one past
// the limit ends the session idle the longest, and a seventeenth is served.
Client g_many[17];

TEST(CliSocket, SixteenSilentSessionsThenASeventeenthIsServed) {
    RUN_IN_OWN_PROCESS(run_scenario([] {
        add_waiting_command();
        constexpr size_t kSilent = 16;
        for (size_t i = 0; i < kSilent; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(g_many[i].open());
            ASSERT_TRUE(g_many[i].send("wait_input\r"));
            ASSERT_TRUE(g_many[i].wait_for("Waiting\r\n"));
            vesk_delay_ms(10);  // each one idle a little longer than the next
        }
        Client& last = g_many[kSilent];
        ASSERT_TRUE(last.open());
        ASSERT_TRUE(last.send("echo served\r"));
        EXPECT_TRUE(last.wait_for("served\r\n"));
        // The oldest ones were closed by the device, the newest kept.
        for (size_t i = 0; i + kCliSocketMaxConnections <= kSilent; ++i) {
            EXPECT_TRUE(g_many[i].wait_closed()) << i;
        }
        for (size_t i = kSilent + 1 - (kCliSocketMaxConnections - 1); i < kSilent; ++i) {
            g_many[i].poll();
            EXPECT_FALSE(g_many[i].closed) << i;
        }
        EXPECT_TRUE(sessions_gone(kCliSocketMaxConnections));
        ASSERT_TRUE(last.send("exit\r"));
        EXPECT_TRUE(last.wait_closed());
        for (Client& c : g_many) c.close();
        EXPECT_TRUE(sessions_gone());
    }));
}

}  // namespace
