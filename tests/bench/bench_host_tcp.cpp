// The host's TCP loopback for the IP stack's benchmark: one host thread writes, the calling one
// reads.
#include "bench_host_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

// host_tcp_transfer sets these before it creates the sender thread, and host_send only reads them;
// the buffers' contents are never checked.
size_t g_bytes;
size_t g_chunk;
char g_send_buffer[64 * 1024];
char g_receive_buffer[64 * 1024];

struct HostSender {
    uint16_t port;
};

void* host_send(void* context) {
    const auto* sender = static_cast<HostSender*>(context);
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(sender->port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) abort();
    // Each write is capped at the remainder, so 64 MiB in 16 KiB writes takes 4096 full sends when
    // send takes whole chunks. Closing the socket afterwards makes the reader's recv return 0.
    for (size_t sent = 0; sent < g_bytes;) {
        const ssize_t n = send(s, g_send_buffer, std::min(g_chunk, g_bytes - sent), 0);
        if (n <= 0) abort();
        sent += static_cast<size_t>(n);
    }
    close(s);
    return nullptr;
}

}  // namespace

double host_tcp_transfer(size_t bytes, size_t chunk) {
    // Both buffers are 64 KiB, and the receiver also reads up to chunk bytes into its own buffer.
    if (chunk > sizeof g_send_buffer) abort();
    g_bytes = bytes;
    g_chunk = chunk;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port lets the system pick a free one, and getsockname reads it back for the
    // sender.
    socklen_t length = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        abort();
    }
    HostSender sender{ntohs(a.sin_port)};
    // The clock starts before the thread is created, so the time includes thread start-up and
    // connect.
    const auto start = std::chrono::steady_clock::now();
    pthread_t thread;
    pthread_create(&thread, nullptr, host_send, &sender);
    const int connection = accept(listener, nullptr, nullptr);
    size_t received = 0;
    for (ssize_t n; (n = recv(connection, g_receive_buffer, chunk, 0)) > 0;) {
        received += static_cast<size_t>(n);
    }
    pthread_join(thread, nullptr);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(connection);
    close(listener);
    // A short total aborts rather than returning the time of a partial transfer.
    if (received != bytes) abort();
    return elapsed;
}
