#include "host_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "host_test_support.h"

// Handed to posix_spawnp so that nc runs with this process's environment.
extern char** environ;

namespace host_peers {

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Reads back the port the kernel chose after a bind to port 0; if getsockname fails, the zeroed
// address yields 0.
uint16_t bound_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    // The result of fclose counts too, because buffered data may fail to reach the file only when
    // it is closed.
    return fclose(f) == 0 && ok;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return data;
    uint8_t buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) {
        data.insert(data.end(), buffer, buffer + n);
    }
    fclose(f);
    return data;
}

// Uses a monotonic clock so that changes to the wall clock cannot distort nc's measured run time.
double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

uint16_t free_loopback_port() {
    return vesk_test::free_loopback_port();
}

OneConnectionServer::OneConnectionServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    // On failure port_ stays 0, which serve treats as no server; the listener is still closed by
    // the destructor.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 1) != 0)
        return;
    port_ = bound_port(listener_);
}

void OneConnectionServer::serve(std::function<void(int connection)> serve) {
    if (port_ == 0) return;
    // The thread captures this, so the object must outlive it; the destructors join before
    // anything is freed.
    thread_ = std::thread([this, serve = std::move(serve)] {
        pollfd p{listener_, POLLIN, 0};
        // Waits at most 60000 ms for a client; on a timeout or an error the thread ends without
        // serving.
        if (poll(&p, 1, 60000) != 1) return;
        const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        serve(c);
        close(c);
    });
}

OneConnectionServer::~OneConnectionServer() {
    join();
    // Joins first, so the descriptor is not closed while the thread may still be polling or
    // accepting on it.
    if (listener_ >= 0) close(listener_);
}

void OneConnectionServer::join() {
    if (thread_.joinable()) thread_.join();
}

HttpServer::HttpServer(std::string body) : body_(std::move(body)) {
    serve([this](int c) {
        std::string request;
        char buffer[1024];
        // Reads until the blank line that ends the headers or until 8192 bytes arrive. Each wait
        // lasts at most 60 s, and an end of stream or an error stops early.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 60000) != 1) break;
            const ssize_t n = read(c, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        // With no CRLF, find returns npos and substr keeps everything received; when nothing came,
        // the line is empty.
        request_line_ = request.substr(0, request.find("\r\n"));
        const std::string reply =
            "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n" +
            body_;
        [[maybe_unused]] const ssize_t w = write(c, reply.data(), reply.size());
    });
}

std::string HttpServer::join() {
    OneConnectionServer::join();
    // The thread writes request_line_, so it is read only after the join.
    return request_line_;
}

EchoServer::EchoServer() {
    serve([](int c) {
        static char buffer[65536];
        for (;;) {
            const ssize_t n = read(c, buffer, sizeof buffer);
            if (n <= 0) break;
            // A partial write is resumed from the offset it reached, until all n bytes read have
            // been sent back.
            for (ssize_t sent = 0; sent < n;) {
                const ssize_t w = write(c, buffer + sent, static_cast<size_t>(n - sent));
                if (w <= 0) break;
                sent += w;
            }
        }
    });
}

bool nc_echo(uint16_t port, size_t bytes, std::string* error, double* seconds) {
    char dir_template[] = "/tmp/vesk_nc_XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string in = dir + "/in", out = dir + "/out";
    std::vector<uint8_t> data(bytes);
    // A fixed seed makes every run send the same bytes, so a reported difference offset can be
    // reproduced.
    std::mt19937 random(12345);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    bool ok = write_file(in, data);
    if (!ok) *error = "cannot write " + in;

    if (ok) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The file actions make the input file the child's stdin and the output file its stdout,
        // so what nc receives can be compared afterwards.
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        const std::string port_text = std::to_string(port);
        // -N: shut the sending side at the end of the input; -w 30: give up after 30 s idle.
        const char* argv[] = {"nc", "-N", "-w", "30", "127.0.0.1", port_text.c_str(), nullptr};
        pid_t pid = 0;
        const double start = now_s();
        if (posix_spawnp(&pid, "nc", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
            *error = "cannot run nc";
            ok = false;
        } else {
            int status = 0;
            waitpid(pid, &status, 0);
            // The time runs from just before the spawn to the end of waitpid, so it includes nc's
            // startup and its idle wait.
            if (seconds != nullptr) *seconds = now_s() - start;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                *error = "nc ended with status " + std::to_string(status);
                ok = false;
            }
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    if (ok) {
        const std::vector<uint8_t> back = read_file(out);
        if (back != data) {
            size_t first = 0;
            // first becomes the length of the common prefix: if 1000 of 4096 bytes came back and
            // all of them matched, it is 1000.
            while (first < back.size() && first < data.size() && back[first] == data[first])
                ++first;
            *error = "came back " + std::to_string(back.size()) + " of " +
                     std::to_string(data.size()) + " bytes, first difference at " +
                     std::to_string(first);
            ok = false;
        }
    }
    // Runs on every path, so the temporary files and directory are removed whether the check
    // passed or failed.
    unlink(in.c_str());
    unlink(out.c_str());
    rmdir(dir.c_str());
    return ok;
}

}  // namespace host_peers
