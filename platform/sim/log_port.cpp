#include "log_port.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <usart_model.h>

#include "sim_control.h"
#include "sim_options.h"

namespace {

constexpr size_t kQueueSize = 1u << 20;
constexpr size_t kTailSize = 64u << 10;
constexpr size_t kWriteChunk = 4096;
constexpr int kPollMs = 200;
constexpr char kCrashMarker[] = "[CRASH]";
constexpr uint32_t kMaxTailLines = 200;

// A byte ring: push drops what does not fit when `overwrite` is off, else the oldest bytes.
struct Ring {
    // Left uninitialised: only bytes pushed are ever read, and untouched pages cost nothing.
    std::unique_ptr<uint8_t[]> bytes;
    size_t bytes_size;
    size_t head = 0;  // oldest byte
    size_t size = 0;

    explicit Ring(size_t capacity) : bytes(new uint8_t[capacity]), bytes_size(capacity) {}
    size_t capacity() const { return bytes_size; }
    uint8_t at(size_t i) const { return bytes[(head + i) % capacity()]; }
    void push(uint8_t b, bool overwrite) {
        if (size == capacity()) {
            if (!overwrite) return;
            head = (head + 1) % capacity();
            --size;
        }
        bytes[(head + size) % capacity()] = b;
        ++size;
    }
    // The longest run of oldest bytes that lies contiguous in memory.
    size_t contiguous(const uint8_t** data) const {
        *data = &bytes[head];
        return size < capacity() - head ? size : capacity() - head;
    }
    void pop(size_t n) {
        head = (head + n) % capacity();
        size -= n;
    }
};

struct LogPort {
    SimLogPort kind = SimLogPort::Stdout;
    int out_fd = -1;   // stdout, the pty's master, or the TCP client (-1: none yet)
    int keep_fd = -1;  // the pty's slave (kept open so a reader may come and go), the listener
    std::mutex mutex;
    std::condition_variable wake;     // data queued
    std::condition_variable drained;  // queue emptied
    Ring queue{kQueueSize};
    Ring tail{kTailSize};
    bool writing = false;
};

LogPort* g_port = nullptr;

bool fail(std::string* error, const std::string& what) {
    *error = what + ": " + strerror(errno);
    return false;
}

void set_cloexec(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, on ? flags | FD_CLOEXEC : flags & ~FD_CLOEXEC);
}

bool open_pty(LogPort* p, std::string* error) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return fail(error, "pseudo-terminal");
    const char* name = ptsname(master);
    const int slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) return fail(error, "pseudo-terminal");
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B230400);
        cfsetospeed(&tio, B230400);
        tcsetattr(slave, TCSANOW, &tio);
    }
    p->out_fd = master;
    p->keep_fd = slave;
    fprintf(stderr, "Log port: %s\n", name);
    return true;
}

bool open_tcp(LogPort* p, uint16_t port, std::string* error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(error, "log port socket");
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
        const bool ok = fail(error, "log port 127.0.0.1:" + std::to_string(port));
        close(fd);
        return ok;
    }
    p->keep_fd = fd;
    fprintf(stderr, "Log port: 127.0.0.1:%u\n", static_cast<unsigned>(port));
    return true;
}

// Waits for a TCP client while bytes are queued. False when none came within the poll period.
bool accept_client(LogPort* p) {
    pollfd pfd{p->keep_fd, POLLIN, 0};
    if (poll(&pfd, 1, kPollMs) <= 0) return false;
    const int client = accept4(p->keep_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return false;
    p->out_fd = client;
    return true;
}

// Writes some of `data` to the reader. Returns the bytes taken off the queue: written, or
// dropped when the reader has gone for good (standard output closed). 0 means try again.
size_t write_some(LogPort* p, const uint8_t* data, size_t size) {
    if (p->kind == SimLogPort::Tcp && p->out_fd < 0 && !accept_client(p)) return 0;
    pollfd pfd{p->out_fd, POLLOUT, 0};
    if (poll(&pfd, 1, kPollMs) <= 0) return 0;
    const size_t chunk = size < kWriteChunk ? size : kWriteChunk;
    const ssize_t n = p->kind == SimLogPort::Tcp ? send(p->out_fd, data, chunk, MSG_NOSIGNAL)
                                                 : write(p->out_fd, data, chunk);
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (p->kind == SimLogPort::Tcp) {
        // The client left: the next one gets what follows.
        close(p->out_fd);
        p->out_fd = -1;
        return 0;
    }
    return chunk;  // no reader left: the bytes are lost, as on an unconnected wire
}

// The log port keeps real time for whoever watches it (a terminal on the pty, a client on the TCP
// port): it writes what USART6 sends as soon as the peer takes it, by the host's clock, so the
// lines appear as the firmware writes them also while board time jumps under the virtual clock.
// It only sends: nothing it holds is on its way into the firmware, so it never holds board time.
void writer_thread(LogPort* p) {
    std::unique_lock lk(p->mutex);
    for (;;) {
        p->wake.wait(lk, [p] { return p->queue.size > 0; });
        const uint8_t* data = nullptr;
        const size_t size = p->queue.contiguous(&data);
        p->writing = true;
        lk.unlock();
        const size_t done = write_some(p, data, size);
        lk.lock();
        p->writing = false;
        p->queue.pop(done);
        if (p->queue.size == 0) p->drained.notify_all();
    }
}

void sink_write(const uint8_t* data, size_t size, void* context) {
    auto* p = static_cast<LogPort*>(context);
    std::lock_guard lk(p->mutex);
    const bool was_empty = p->queue.size == 0;
    for (size_t i = 0; i < size; ++i) {
        p->queue.push(data[i], false);
        p->tail.push(data[i], true);
    }
    if (was_empty) p->wake.notify_one();
}

bool parse_fds(const std::string& text, std::vector<int>* fds) {
    fds->clear();
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint32_t fd = 0;
        if (!sim_option_parse_u32(item, 65535, &fd)) return false;
        fds->push_back(static_cast<int>(fd));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !fds->empty();
}

bool apply_port(const std::string& value, void* context, std::string* expected) {
    auto* o = static_cast<LogPortOptions*>(context);
    if (value == "stdout") {
        o->kind = SimLogPort::Stdout;
    } else if (value == "pty") {
        o->kind = SimLogPort::Pty;
    } else if (value.rfind("tcp:", 0) == 0) {
        uint32_t port = 0;
        *expected = "tcp:1 to tcp:65535";
        if (!sim_option_parse_u32(value.substr(4), 65535, &port) || port == 0) return false;
        o->kind = SimLogPort::Tcp;
        o->tcp_port = static_cast<uint16_t>(port);
    } else {
        *expected = "stdout, pty or tcp:N";
        return false;
    }
    return true;
}

bool apply_fds(const std::string& value, void* context, std::string* expected) {
    *expected = "descriptor numbers";
    return parse_fds(value, &static_cast<LogPortOptions*>(context)->fds);
}

// The last `count` lines of the kept tail, the line still being written last; carriage returns
// left out.
std::vector<std::string> tail_lines(LogPort* p, uint32_t count) {
    std::vector<std::string> lines;
    std::lock_guard lk(p->mutex);
    const Ring& t = p->tail;
    size_t end = t.size;
    if (end > 0 && t.at(end - 1) == '\n') --end;  // the last line is complete
    while (lines.size() < count && end > 0) {
        size_t start = end;
        while (start > 0 && t.at(start - 1) != '\n') --start;
        // The oldest line may have lost its start to the ring; it is shown all the same.
        std::string line;
        for (size_t i = start; i < end; ++i) {
            const char c = static_cast<char>(t.at(i));
            if (c != '\r') line += c;
        }
        lines.push_back(std::move(line));
        end = start > 0 ? start - 1 : 0;
    }
    return {lines.rbegin(), lines.rend()};
}

bool log_verb(const SimControlArgs& args, SimControlReply* reply) {
    uint32_t count = 10;
    if (args.empty() || args[0] != "tail" || args.size() > 2 ||
        (args.size() == 2 && !sim_control_parse_u32(args[1], kMaxTailLines, &count)))
        return reply->usage();
    if (!g_port) return reply->error("no log port");
    for (const std::string& line : tail_lines(g_port, count)) reply->print("| " + line);
    return reply->ok();
}

const SimControlVerb kVerbs[] = {
    {"log",
     "log tail [N]                 the log port's last N lines (10; at most 200) after \"| \"",
     log_verb},
};

}  // namespace

void log_port_add_verbs(void) {
    sim_control_register(kVerbs);
}

void log_port_register_options(LogPortOptions* options) {
    const SimOption table[] = {
        {"log-port",
         "  --log-port=PORT        where the serial log port USART6 goes: stdout (default), pty "
         "(a\n"
         "                         pseudo-terminal, its name printed on stderr) or tcp:N "
         "(127.0.0.1\n"
         "                         port N, one client at a time)\n",
         apply_port, options, false},
        {"log-port-fds", nullptr, apply_fds, options, true},
    };
    sim_options_register(table);
}

bool log_port_open(const LogPortOptions& options, std::string* error) {
    auto* p = new LogPort;
    p->kind = options.kind;
    bool ok = true;
    if (!options.fds.empty()) {
        // A re-execution: the previous run's pty or listener, so readers stay connected.
        if (p->kind == SimLogPort::Pty && options.fds.size() == 2) {
            p->out_fd = options.fds[0];
            p->keep_fd = options.fds[1];
        } else if (p->kind == SimLogPort::Tcp) {
            p->keep_fd = options.fds[0];
            if (options.fds.size() > 1) p->out_fd = options.fds[1];
        }
        for (int fd : options.fds) set_cloexec(fd, true);
    }
    if (p->kind == SimLogPort::Stdout) {
        p->out_fd = 1;
    } else if (p->kind == SimLogPort::Pty && p->out_fd < 0) {
        ok = open_pty(p, error);
    } else if (p->kind == SimLogPort::Tcp && p->keep_fd < 0) {
        ok = open_tcp(p, options.tcp_port, error);
    }
    if (!ok) {
        delete p;
        return false;
    }
    if (p->kind == SimLogPort::Pty)
        fcntl(p->out_fd, F_SETFL, fcntl(p->out_fd, F_GETFL) | O_NONBLOCK);
    g_port = p;
    std::thread(writer_thread, p).detach();
    return true;
}

void log_port_attach(void) {
    const UsartModelPeer peer = {sink_write, nullptr, nullptr, nullptr, g_port};
    usart_model_attach_peer(McuUsart6, &peer);
}

bool log_port_drain(int timeout_ms) {
    if (!g_port) return true;
    std::unique_lock lk(g_port->mutex);
    return g_port->drained.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                                    [] { return g_port->queue.size == 0 && !g_port->writing; });
}

size_t log_port_copy_crash_report(char* out, size_t capacity) {
    if (!g_port) return 0;
    std::lock_guard lk(g_port->mutex);
    const Ring& t = g_port->tail;
    const size_t marker = sizeof kCrashMarker - 1;
    if (t.size < marker) return 0;
    size_t start = t.size;
    for (size_t i = t.size - marker + 1; i-- > 0;) {
        size_t k = 0;
        while (k < marker && t.at(i + k) == static_cast<uint8_t>(kCrashMarker[k])) ++k;
        if (k == marker) {
            start = i;
            break;
        }
    }
    if (start == t.size) return 0;
    size_t n = 0;
    for (size_t i = start; i < t.size && n < capacity; ++i) out[n++] = static_cast<char>(t.at(i));
    return n;
}

std::string log_port_fds_arg(void) {
    std::vector<int> fds;
    if (g_port && g_port->kind == SimLogPort::Pty) fds = {g_port->out_fd, g_port->keep_fd};
    if (g_port && g_port->kind == SimLogPort::Tcp) fds = {g_port->keep_fd};
    if (fds.empty()) return "";
    std::string arg = "--log-port-fds=";
    for (size_t i = 0; i < fds.size(); ++i) arg += (i ? "," : "") + std::to_string(fds[i]);
    return arg;
}

void log_port_prepare_exec(void) {
    if (!g_port) return;
    if (g_port->kind == SimLogPort::Pty) {
        set_cloexec(g_port->out_fd, false);
        set_cloexec(g_port->keep_fd, false);
    } else if (g_port->kind == SimLogPort::Tcp) {
        set_cloexec(g_port->keep_fd, false);
    }
}
