/*
 * Serves the control channel over a Unix stream socket. The listener is opened or inherited before
 * the kernel starts, and a detached thread is started at the same time. That thread blocks until
 * control_socket_serve sets g_serving; from then on it polls the listener and up to kMaxClients
 * connections. It buffers partial lines per client and runs each complete line through
 * sim_control_execute, then sends the reply and only after that runs the verb's deferred action.
 * Before a re-exec, control_socket_prepare_exec clears close-on-exec on the listener, and
 * control_socket_fd_arg names it for the new process.
 */
#include "control_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_control.h"
#include "sim_events.h"
#include "sim_options.h"

namespace {

// A connection beyond this count is told "error too many clients" and closed at once.
constexpr size_t kMaxClients = 8;
constexpr size_t kMaxLine = 4096;

// -1 until control_socket_open succeeds; control_socket_fd_arg and control_socket_prepare_exec
// test it.
int g_listener = -1;
std::mutex g_mutex;
std::condition_variable g_go;
// Guarded by g_mutex and waited on through g_go; once set it never goes back to false.
bool g_serving = false;

struct Client {
    int fd;
    std::string pending;  // bytes of an unfinished line
};

// Sets the expected-text before parsing so a failed parse can report it; descriptors 0 to 65535
// are accepted.
bool apply_fd(const std::string& value, void* context, std::string* expected) {
    *expected = "a descriptor number";
    uint32_t fd = 0;
    if (!sim_option_parse_u32(value, 65535, &fd)) return false;
    static_cast<ControlSocketOptions*>(context)->fd = static_cast<int>(fd);
    return true;
}

// Writes until every byte is sent, retrying EINTR; on an error or a zero-byte send it stops
// quietly and the client's next read drops it. MSG_NOSIGNAL keeps a vanished peer from raising
// SIGPIPE.
void send_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Serves the complete lines a client has sent; false when the client is to be dropped.
bool serve(Client* c) {
    char buf[1024];
    const ssize_t n = recv(c->fd, buf, sizeof buf, 0);
    // An interrupted read keeps the client; only a read error or end of stream (n == 0) drops it.
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    c->pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    // One read may carry several requests, and each is served in order; the newline is not part of
    // the line, and a trailing '\r' is a blank that the word splitter skips.
    while ((nl = c->pending.find('\n')) != std::string::npos) {
        const std::string line = c->pending.substr(0, nl);
        c->pending.erase(0, nl + 1);
        // A request from outside: board time does not jump while it is served.
        SimRealTimeHold hold;
        SimControlReply reply;
        send_all(c->fd, sim_control_execute(line, &reply));
        // After send_all, so a reset or power-off verb has its answer on the wire first.
        reply.run_action();
    }
    // Checked after the complete lines are served, so only an unfinished remainder over kMaxLine
    // bytes drops the client.
    if (c->pending.size() > kMaxLine) {
        send_all(c->fd, "error request line too long\n");
        return false;
    }
    return true;
}

void channel_thread() {
    {
        std::unique_lock lk(g_mutex);
        g_go.wait(lk, [] { return g_serving; });
    }
    std::vector<Client> clients;
    for (;;) {
        // Rebuilt each pass: entry 0 is the listener, entry i + 1 is clients[i].
        std::vector<pollfd> fds = {{g_listener, POLLIN, 0}};
        for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        // Walks the clients from last to first, so erasing clients[i] shifts only entries already
        // handled, and fds[i + 1] still matches for the rest.
        for (size_t i = clients.size(); i-- > 0;) {
            if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (!serve(&clients[i])) {
                close(clients[i].fd);
                clients.erase(clients.begin() + static_cast<long>(i));
            }
        }
        if (fds[0].revents & POLLIN) {
            // SOCK_CLOEXEC keeps client connections out of a re-executed simulator; only the
            // listener is carried across.
            const int fd = accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (clients.size() == kMaxClients) {
                send_all(fd, "error too many clients\n");
                close(fd);
                continue;
            }
            clients.push_back({fd, {}});
        }
    }
}

}  // namespace

void control_socket_register_options(ControlSocketOptions* options) {
    const SimOption table[] = {{"control-fd", nullptr, apply_fd, options, true}};
    sim_options_register(table);
}

bool control_socket_open(const ControlSocketOptions& options, const std::string& path,
                         std::string* error) {
    // A descriptor carried from the previous run: close-on-exec is set again because
    // control_socket_prepare_exec cleared it before the exec.
    if (options.fd >= 0) {
        g_listener = options.fd;
        fcntl(g_listener, F_SETFD, FD_CLOEXEC);
    } else {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path needs room for the terminating NUL, so a path of exactly sizeof sun_path
        // characters is refused.
        if (path.size() >= sizeof addr.sun_path) {
            *error = "control socket path too long: " + path;
            return false;
        }
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Removes a socket file left by an earlier run; bind fails on an existing path.
        unlink(path.c_str());
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(fd, 4) != 0) {
            *error = "control socket " + path + ": " + strerror(errno);
            if (fd >= 0) close(fd);
            return false;
        }
        g_listener = fd;
    }
    // Started before serving is allowed: the thread waits on g_go, and connections wait in the
    // listen backlog.
    std::thread(channel_thread).detach();
    return true;
}

void control_socket_serve(void) {
    std::lock_guard lk(g_mutex);
    g_serving = true;
    g_go.notify_all();
}

std::string control_socket_fd_arg(void) {
    return g_listener < 0 ? "" : "--control-fd=" + std::to_string(g_listener);
}

void control_socket_prepare_exec(void) {
    if (g_listener >= 0) fcntl(g_listener, F_SETFD, 0);
}
