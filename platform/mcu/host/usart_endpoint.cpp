// A serial port's line ending in a file descriptor; usart_endpoint.h says what it does.
//
// Each endpoint has a reading thread (descriptor to wire, waiting for the wire's room) and a
// writing thread (the transmitted bytes' buffer to the descriptor). A pipe wakes the reading
// thread's poll when the endpoint is detached.
#include "usart_endpoint.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim_events.h"
#include "sim_trace.h"
#include "usart_model.h"

namespace {

constexpr size_t kReadChunk = 4096;
constexpr auto kWireRetry = std::chrono::milliseconds(10);

struct Endpoint {
    McuUsart port;
    int fd;
    int wake[2];  // written on detach
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool wire_ready = false;
    // Transmitted bytes not yet written.
    uint8_t out[kUsartEndpointBufferSize];
    size_t out_head = 0, out_size = 0;
    bool writing = false;
    uint64_t dropped = 0;
    std::thread reader, writer;
};

std::mutex g_mutex;  // the table
Endpoint* g_endpoints[McuUsartCount] = {};
uint64_t g_dropped[McuUsartCount] = {};

void on_received(const uint8_t* data, size_t size, void* context) {
    auto* e = static_cast<Endpoint*>(context);
    std::lock_guard lk(e->mutex);
    for (size_t i = 0; i < size; ++i) {
        if (e->out_size == kUsartEndpointBufferSize) {
            ++e->dropped;
            continue;
        }
        e->out[(e->out_head + e->out_size++) % kUsartEndpointBufferSize] = data[i];
    }
    e->changed.notify_all();
}

void on_wire_ready(void* context) {
    auto* e = static_cast<Endpoint*>(context);
    std::lock_guard lk(e->mutex);
    e->wire_ready = true;
    e->changed.notify_all();
}

bool stopping(Endpoint* e) {
    std::lock_guard lk(e->mutex);
    return e->stop;
}

// Puts `size` bytes on the wire, waiting for room as long as it takes.
void send_all(Endpoint* e, const uint8_t* data, size_t size) {
    size_t off = 0;
    while (off < size) {
        {
            std::lock_guard lk(e->mutex);
            if (e->stop) return;
            e->wire_ready = false;
        }
        off += usart_model_peer_send(e->port, data + off, size - off);
        if (off == size) return;
        std::unique_lock lk(e->mutex);
        e->changed.wait_for(lk, kWireRetry, [e] { return e->wire_ready || e->stop; });
    }
}

void read_loop(Endpoint* e) {
    uint8_t buf[kReadChunk];
    while (!stopping(e)) {
        pollfd fds[2] = {{e->fd, POLLIN, 0}, {e->wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        if (fds[0].revents == 0) continue;
        const ssize_t n = read(e->fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            SimTrace("usart", "endpoint-closed").u32("port", e->port).emit();
            break;
        }
        // Bytes on their way in from the peer: board time does not jump before the wire has
        // taken them.
        SimRealTimeHold hold;
        send_all(e, buf, static_cast<size_t>(n));
    }
}

void write_loop(Endpoint* e) {
    std::unique_lock lk(e->mutex);
    for (;;) {
        e->changed.wait(lk, [e] { return e->out_size > 0 || e->stop; });
        if (e->out_size == 0) return;  // stopped with nothing left
        const size_t run = e->out_size < kUsartEndpointBufferSize - e->out_head
                               ? e->out_size
                               : kUsartEndpointBufferSize - e->out_head;
        uint8_t chunk[kReadChunk];
        const size_t take = run < sizeof chunk ? run : sizeof chunk;
        for (size_t i = 0; i < take; ++i) chunk[i] = e->out[e->out_head + i];
        lk.unlock();
        ssize_t n = write(e->fd, chunk, take);
        lk.lock();
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) n = static_cast<ssize_t>(take);  // a reader that is gone: the bytes are lost
        e->out_head = (e->out_head + static_cast<size_t>(n)) % kUsartEndpointBufferSize;
        e->out_size -= static_cast<size_t>(n);
    }
}

}  // namespace

bool usart_endpoint_attach(McuUsart port, int fd) {
    if (port >= McuUsartCount || fd < 0) return false;
    usart_endpoint_detach(port);
    auto* e = new Endpoint;
    e->port = port;
    e->fd = fd;
    if (pipe(e->wake) != 0) {
        close(fd);
        delete e;
        return false;
    }
    {
        std::lock_guard lk(g_mutex);
        g_endpoints[port] = e;
    }
    const UsartModelPeer peer = {on_received, nullptr, nullptr, on_wire_ready, e};
    usart_model_attach_peer(port, &peer);
    e->reader = std::thread(read_loop, e);
    e->writer = std::thread(write_loop, e);
    SimTrace("usart", "endpoint").u32("port", port).emit();
    return true;
}

void usart_endpoint_detach(McuUsart port) {
    if (port >= McuUsartCount) return;
    Endpoint* e;
    {
        std::lock_guard lk(g_mutex);
        e = g_endpoints[port];
        g_endpoints[port] = nullptr;
    }
    if (!e) return;
    usart_model_attach_peer(port, nullptr);
    {
        std::lock_guard lk(e->mutex);
        e->stop = true;
        e->changed.notify_all();
    }
    const uint8_t b = 1;
    (void)!write(e->wake[1], &b, 1);
    e->reader.join();
    e->writer.join();
    {
        std::lock_guard lk(g_mutex);
        g_dropped[port] += e->dropped;
    }
    close(e->fd);
    close(e->wake[0]);
    close(e->wake[1]);
    delete e;
}

uint64_t usart_endpoint_dropped(McuUsart port) {
    if (port >= McuUsartCount) return 0;
    std::lock_guard lk(g_mutex);
    uint64_t n = g_dropped[port];
    if (Endpoint* e = g_endpoints[port]) {
        std::lock_guard elk(e->mutex);
        n += e->dropped;
    }
    return n;
}
