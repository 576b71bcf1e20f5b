// 64 MiB over TCP on the IP stack's loopback interface, between two firmware threads on the
// simulated device, next to the same transfer over the host's TCP loopback between two host
// threads, measured in the same run; prints the medians and their ratio.
//
// The stack starts once per process, so this is no Google Benchmark case: the host's transfers
// (bench_host_tcp.cpp: the host's socket headers and the stack's cannot meet in one source) run
// before and after the firmware's, which all run in one start of the firmware, on the wall
// clock. Each side sends 16 KiB writes and reads into a 16 KiB buffer.

#include <lwip/sockets.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <network.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_random.h>

#include "bench_host_tcp.h"
#include "firmware_test_support.h"

namespace {

constexpr size_t kTransferBytes = 64u * 1024 * 1024;
constexpr size_t kChunk = 16 * 1024;
constexpr int kRounds = 5;
constexpr uint16_t kLwipPort = 6001;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The stack's loopback: two firmware threads, each prepared for the socket interface.
sockaddr_in lwip_address() {
    sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = AF_INET;
    a.sin_port = lwip_htons(kLwipPort);
    a.sin_addr.s_addr = lwip_htonl(0x7F000001u);
    return a;
}

volatile bool g_listening;
size_t g_received;

int32_t lwip_receiver(void*) {
    network_init_current_thread();
    const int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = lwip_address();
    if (lwip_bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        lwip_listen(listener, 1) != 0) {
        abort();
    }
    g_listening = true;
    const int connection = lwip_accept(listener, nullptr, nullptr);
    static uint8_t buffer[kChunk];
    g_received = 0;
    for (ssize_t n; (n = lwip_recv(connection, buffer, sizeof buffer, 0)) > 0;) {
        g_received += static_cast<size_t>(n);
    }
    lwip_close(connection);
    lwip_close(listener);
    network_deinit_current_thread();
    return 0;
}

int32_t lwip_sender(void*) {
    network_init_current_thread();
    while (!g_listening) vesk_delay_ms(1);
    const int s = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = lwip_address();
    if (lwip_connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) abort();
    static uint8_t chunk[kChunk];
    for (size_t sent = 0; sent < kTransferBytes;) {
        const ssize_t n = lwip_send(s, chunk, std::min(kChunk, kTransferBytes - sent), 0);
        if (n <= 0) abort();
        sent += static_cast<size_t>(n);
    }
    lwip_close(s);
    network_deinit_current_thread();
    return 0;
}

double lwip_transfer() {
    g_listening = false;
    const Clock::time_point start = Clock::now();
    VeskThread* receiver = vesk_thread_alloc_ex("Receiver", 4096, lwip_receiver, nullptr);
    VeskThread* sender = vesk_thread_alloc_ex("Sender", 4096, lwip_sender, nullptr);
    vesk_thread_start(receiver);
    vesk_thread_start(sender);
    vesk_thread_join(sender);
    vesk_thread_join(receiver);
    const double elapsed = seconds_since(start);
    vesk_thread_free(sender);
    vesk_thread_free(receiver);
    if (g_received != kTransferBytes) abort();
    return elapsed;
}

}  // namespace

int main() {
    std::vector<double> host, lwip;
    for (int i = 0; i < kRounds; ++i) host.push_back(host_tcp_transfer(kTransferBytes, kChunk));

    vesk_test::FirmwareConfig config;
    config.clock = VeskPortClockWall;
    config.log_to_stderr = false;
    config.before_scheduler = [] {
        mcu_host_power_on();
        vesk_hal_bus_init_early();
    };
    static std::vector<double>* lwip_times;
    lwip_times = &lwip;
    vesk_test::run_firmware(
        [] {
            vesk_hal_random_init();
            network_on_system_start();
            for (int i = 0; i < kRounds; ++i) lwip_times->push_back(lwip_transfer());
        },
        config);

    for (int i = 0; i < kRounds; ++i) host.push_back(host_tcp_transfer(kTransferBytes, kChunk));

    const double mib = static_cast<double>(kTransferBytes) / (1024 * 1024);
    const double lwip_median = median(lwip), host_median = median(host);
    std::printf(
        "lwIP TCP loopback, two firmware threads: %.3f s for %.0f MiB (%.1f MiB/s), median of %d\n",
        lwip_median, mib, mib / lwip_median, kRounds);
    std::printf(
        "host TCP loopback, two host threads:     %.3f s for %.0f MiB (%.1f MiB/s), median of %d\n",
        host_median, mib, mib / host_median, 2 * kRounds);
    std::printf("ratio lwIP / host = %.2f\n", lwip_median / host_median);
    return 0;
}
