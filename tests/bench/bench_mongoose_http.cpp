// Requests per second of a small GET, in the same run: one host client sends N requests for
// "/hello" one after the other on one keep-alive connection, once through the loopback port the
// user-mode back end forwards to the firmware's network layer on the USB network's interface
// (user-mode stack, link, USB network link port, the firmware's IP stack, the layer's HTTP
// server), once to a plain keep-alive HTTP server of the host on its own loopback, answering the
// same bytes. Each figure is N over the client's time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "mongoose_usb_network.h"

namespace {

constexpr int kRequests = 5000;
constexpr char kRequest[] = "GET /hello HTTP/1.1\r\nHost: desk\r\n\r\n";
constexpr char kReply[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\nhello\n";

double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Reads one reply: its head and the body its Content-Length gives. False on a close or error.
bool read_reply(int fd, std::string& pending) {
    for (;;) {
        const size_t head_end = pending.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            const size_t cl = pending.find("Content-Length: ");
            const size_t body =
                cl == std::string::npos ? 0 : strtoul(pending.c_str() + cl + 16, nullptr, 10);
            if (pending.size() >= head_end + 4 + body) {
                pending.erase(0, head_end + 4 + body);
                return true;
            }
        }
        char buf[1024];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending.append(buf, static_cast<size_t>(n));
    }
}

// The client: kRequests GETs on one connection; the seconds taken, or a negative value.
double run_client(uint16_t port, int* ok_replies) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    std::string pending;
    *ok_replies = 0;
    const double start = now_s();
    for (int i = 0; i < kRequests; ++i) {
        if (send(fd, kRequest, sizeof kRequest - 1, 0) != static_cast<ssize_t>(sizeof kRequest - 1))
            break;
        if (!read_reply(fd, pending)) break;
        if (pending.empty()) ++*ok_replies;
    }
    const double seconds = now_s() - start;
    close(fd);
    return seconds;
}

// The reference: a host thread answering every request of one connection with kReply.
double host_reference(int* ok_replies) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread server([listener] {
        const int c = accept(listener, nullptr, nullptr);
        const int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string in;
        char buf[1024];
        for (;;) {
            const size_t end = in.find("\r\n\r\n");
            if (end != std::string::npos) {
                in.erase(0, end + 4);
                if (send(c, kReply, sizeof kReply - 1, 0) <= 0) break;
                continue;
            }
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
        }
        close(c);
    });
    const double seconds = run_client(ntohs(a.sin_port), ok_replies);
    server.join();
    close(listener);
    return seconds;
}

double per_second(double seconds) {
    return seconds > 0 ? kRequests / seconds : 0;
}

}  // namespace

int main() {
    int host_ok = 0, device_ok = 0;
    const double host_s = host_reference(&host_ok);
    double device_s = -1;
    const mongoose_usb_network::Result result =
        mongoose_usb_network::run([&](uint16_t port) { device_s = run_client(port, &device_ok); });
    const bool ok = result.started && host_ok == kRequests && device_ok == kRequests;
    printf("%d GETs of /hello on one keep-alive connection, every reply whole: %s\n", kRequests,
           ok ? "yes" : "NO");
    printf("  USB network (user-mode back end, firmware network layer)  %9.0f requests/s\n",
           per_second(device_s));
    printf("  host loopback (host keep-alive server)                     %9.0f requests/s\n",
           per_second(host_s));
    if (host_s > 0 && device_s > 0)
        printf("  ratio USB network / loopback %.3f\n", host_s / device_s);
    return ok ? 0 : 1;
}
