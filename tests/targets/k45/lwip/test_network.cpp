// The IP stack on the kernel: its start-up hook and the record "network", threads prepared for
// the socket interface moving data over the stack's loopback interface, the core-lock check, and
// the stack's diagnostics and random numbers.
#include <gtest/gtest.h>

#include <lwip/sockets.h>
#include <lwip/stats.h>
#include <lwip/tcp.h>
#include <lwip/tcpip.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <arch/cc.h>
#include <log_capture_support.h>
#include <mcu/cortex.h>
#include <network.h>
#include <rng_model.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "network_test_support.h"

using network_test::Worker;
using vesk_test::Trace;

namespace {

Trace* g_trace;

// The test's pattern: byte i of a transfer.
uint8_t pattern(uint32_t i) {
    return static_cast<uint8_t>((i * 2654435761u) >> 24);
}

constexpr uint16_t kPort = 5555;
constexpr uint32_t kTransferBytes = 1024 * 1024;

struct Transfer {
    uint32_t received = 0;
    uint32_t mismatches = 0;
    uint32_t sent = 0;
    int server_errors = 0;
    int client_errors = 0;
    bool listening = false;
    bool reprepared_fresh = false;
};
Transfer g_transfer;

sockaddr_in loopback_address() {
    sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = AF_INET;
    a.sin_port = lwip_htons(kPort);
    a.sin_addr.s_addr = lwip_htonl(0x7F000001u);  // 127.0.0.1
    return a;
}

// Accepts one connection and reads until the peer closes, comparing every byte.
void server(void*) {
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    const int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback_address();
    if (lwip_bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        lwip_listen(listener, 1) != 0) {
        ++g_transfer.server_errors;
    }
    g_transfer.listening = true;
    const int connection = lwip_accept(listener, nullptr, nullptr);
    if (connection < 0) ++g_transfer.server_errors;
    static uint8_t buffer[3000];  // not a multiple of the writer's chunks
    for (;;) {
        const ssize_t n = lwip_recv(connection, buffer, sizeof buffer, 0);
        if (n < 0) ++g_transfer.server_errors;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != pattern(g_transfer.received + static_cast<uint32_t>(i))) {
                ++g_transfer.mismatches;
            }
        }
        g_transfer.received += static_cast<uint32_t>(n);
    }
    lwip_close(connection);
    lwip_close(listener);
    network_deinit_current_thread();
    vesk_record_close(RECORD_NETWORK);
}

// Prepared, released and prepared again (a new semaphore: the old one's signal is gone), then
// connects and writes the pattern.
void client(void*) {
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    sys_sem_signal(sys_arch_netconn_sem_get());
    network_deinit_current_thread();
    network_init_current_thread();
    sys_sem_t* fresh = sys_arch_netconn_sem_get();
    g_transfer.reprepared_fresh =
        fresh != nullptr && sys_arch_sem_wait(fresh, 1) == SYS_ARCH_TIMEOUT;

    while (!g_transfer.listening) vesk_delay_ms(1);
    const int s = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback_address();
    if (lwip_connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ++g_transfer.client_errors;
    }
    static uint8_t chunk[4096];
    while (g_transfer.sent < kTransferBytes) {
        const uint32_t n = std::min<uint32_t>(sizeof chunk, kTransferBytes - g_transfer.sent);
        for (uint32_t i = 0; i < n; ++i) chunk[i] = pattern(g_transfer.sent + i);
        const ssize_t written = lwip_send(s, chunk, n, 0);
        if (written <= 0) {
            ++g_transfer.client_errors;
            break;
        }
        g_transfer.sent += static_cast<uint32_t>(written);
    }
    lwip_close(s);
    network_deinit_current_thread();
    vesk_record_close(RECORD_NETWORK);
}

}  // namespace

// A thread that opens "network" before the hook runs waits until the hook has started the stack
// and created the record, which holds no object.
TEST(NetworkStart, OpenerWaitsForTheHook) {
    RUN_IN_OWN_PROCESS({
        static Trace t;
        vesk_test::run_firmware(
            [] {
                vesk_hal_random_init();
                g_trace = &t;
                Worker opener;
                opener.start(
                    "opener",
                    [](void*) {
                        void* data = vesk_record_open(RECORD_NETWORK);
                        g_trace->addf("opened, data null %d", data == nullptr);
                        vesk_record_close(RECORD_NETWORK);
                    },
                    nullptr);
                vesk_delay_ms(5000);
                t.addf("before the hook: record %d", vesk_record_exists(RECORD_NETWORK));
                network_on_system_start();
                t.add("hook returned");
                opener.join();
                // The stack runs in its own thread.
                static sys_sem_t ran;
                sys_sem_new(&ran, 0);
                tcpip_callback(
                    [](void*) {
                        g_trace->addf("callback in %s",
                                      vesk_thread_get_name(vesk_thread_get_current_id()));
                        sys_sem_signal(&ran);
                    },
                    nullptr);
                sys_arch_sem_wait(&ran, 0);
            },
            network_test::board());
        EXPECT_EQ(t.list(),
                  (std::vector<std::string>{"before the hook: record 0", "hook returned",
                                            "opened, data null 1", "callback in LwipWorker"}));
    });
}

// Two prepared threads move 1 MiB over TCP on 127.0.0.1, byte for byte; the client was released
// and prepared again first, and got a new semaphore.
TEST(NetworkLoopback, TwoThreadsMoveOneMebibyteByteExact) {
    RUN_IN_OWN_PROCESS({
        static Transfer result;
        vesk_test::run_firmware(
            [] {
                vesk_hal_random_init();
                g_transfer = Transfer{};
                Worker receiving, sending;
                receiving.start("Receiver", server, nullptr);
                sending.start("Sender", client, nullptr);
                network_on_system_start();
                sending.join();
                receiving.join();
                result = g_transfer;
            },
            network_test::board());
        EXPECT_EQ(result.server_errors, 0);
        EXPECT_EQ(result.client_errors, 0);
        EXPECT_EQ(result.sent, kTransferBytes);
        EXPECT_EQ(result.received, kTransferBytes);
        EXPECT_EQ(result.mismatches, 0u);
        EXPECT_TRUE(result.reprepared_fresh);
    });
}

// Core functions: with the core lock they run; without it, or with interrupts masked, they stop
// the system with the check's texts.
TEST(NetworkCoreLock, ACallHoldingTheLockRuns) {
    RUN_IN_OWN_PROCESS({
        static bool made = false;
        vesk_test::run_firmware(
            [] {
                vesk_hal_random_init();
                network_on_system_start();
                LOCK_TCPIP_CORE();
                tcp_pcb* pcb = tcp_new();
                made = pcb != nullptr;
                tcp_close(pcb);
                UNLOCK_TCPIP_CORE();
            },
            network_test::board());
        EXPECT_TRUE(made);
    });
}

struct LockMisuse {
    const char* name;
    void (*misuse)();
    const char* message;
};

class NetworkCoreLockMisuse : public ::testing::TestWithParam<LockMisuse> {};

TEST_P(NetworkCoreLockMisuse, StopsTheSystem) {
    static const LockMisuse* current;
    current = &GetParam();
    EXPECT_EXIT(vesk_test::run_firmware(
                    [] {
                        vesk_hal_random_init();
                        network_on_system_start();
                        current->misuse();
                    },
                    network_test::board(true)),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode), current->message);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetworkCoreLockMisuse,
                         ::testing::Values(LockMisuse{"WithoutTheLock", [] { tcp_new(); },
                                                      "Function called without core lock"},
                                           LockMisuse{"WithInterruptsMasked",
                                                      [] {
                                                          LOCK_TCPIP_CORE();
                                                          mcu_core_disable_irq();
                                                          tcp_new();
                                                      },
                                                      "Function called from an ISR"},
                                           LockMisuse{"SecondStart",
                                                      [] { tcpip_init(nullptr, nullptr); },
                                                      "vesk_check failed"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stack's diagnostics: CR and LF trimmed at both ends, at debug level under "LwipGlue";
// nothing when nothing is left. Its parameter errors are logged the same way.
TEST(NetworkGlue, DiagnosticsGoToTheDebugLog) {
    static vesk_test::LogCapture capture;
    capture.size = 0;
    static err_t bind_result;
    vesk_test::run_firmware(
        [] {
            vesk_log_add_handler({vesk_test::LogCapture::handler, &capture});
            vesk_log_set_level(VeskLogLevelDebug);
            lwip_glue_log("\r\nstack says %d\r\n", 7);
            lwip_glue_log("\n\r\n");
            lwip_glue_log("kept\ninside");
            bind_result = tcp_bind(nullptr, IP4_ADDR_ANY, 80);
            vesk_log_set_level(VeskLogLevelInfo);
            lwip_glue_log("below the level");
        },
        network_test::board());
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"stack says 7", "kept\ninside", "tcp_bind: invalid pcb"}));
    EXPECT_NE(capture.text().find("[D][LwipGlue]"), std::string::npos);
    EXPECT_EQ(bind_result, ERR_ARG);
}

// The stack's assertions stop the system with their message.
TEST(NetworkGlue, AssertionStopsWithItsMessage) {
    EXPECT_EXIT(vesk_test::run_firmware([] { LWIP_ASSERT("the stack's own invariant", 0); },
                                        network_test::board(true)),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "the stack's own invariant");
}

// The stack's random numbers are words of the hardware generator.
TEST(NetworkGlue, RandomWordsComeFromTheGenerator) {
    static uint32_t words = 0;
    static bool differ = false;
    vesk_test::run_firmware(
        [] {
            vesk_hal_random_init();
            const uint32_t before = rng_model_words_read();
            const uint32_t a = LWIP_RAND();
            const uint32_t b = lwip_glue_random();
            words = rng_model_words_read() - before;
            differ = a != b;
        },
        network_test::board());
    EXPECT_EQ(words, 2u);
    EXPECT_TRUE(differ);
}
