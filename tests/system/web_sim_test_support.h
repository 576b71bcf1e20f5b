// The simulator with its USB network in user mode, reached from this machine through the
// forwarded loopback port: a fixture that starts it (options of a test's own added), and the
// clients a test uses on it, curl and plain sockets, each run while the simulator's output is
// read, so that its log never fills the pipe while the device answers.
//
// Waits are bounded: curl's own limits, a socket's receive time-out, the fixture's waits for the
// start and the exit.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "sim_process.h"

namespace sim_test {

struct HttpReply {
    int status = 0;
    std::string body;
};

// A plain TCP connection to a loopback port; its receives wait at most `timeout_s`.
class LoopbackSocket {
  public:
    LoopbackSocket(uint16_t port, int timeout_s) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{timeout_s, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~LoopbackSocket() {
        if (fd_ >= 0) close(fd_);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send_all(const std::string& bytes) {
        size_t sent = 0;
        while (fd_ >= 0 && sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return sent == bytes.size();
    }
    // One reply with a Content-Length body (the device's form), or what came before the end of
    // stream or the time-out.
    HttpReply read_reply() {
        HttpReply r;
        std::string got;
        char buf[4096];
        for (;;) {
            const size_t head_end = got.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const size_t cl = got.find("Content-Length: ");
                const size_t length = cl != std::string::npos && cl < head_end
                                          ? strtoul(&got[cl + 16], nullptr, 10)
                                          : 0;
                if (got.size() >= head_end + 4 + length) {
                    sscanf(got.c_str(), "HTTP/1.1 %d", &r.status);
                    r.body = got.substr(head_end + 4, length);
                    return r;
                }
            }
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return r;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    // True when the device has ended the connection (the end of stream, or a reset) within the
    // receive time-out; false when it is still open.
    bool ended_by_peer() {
        char c;
        const ssize_t n = recv(fd_, &c, 1, 0);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

  private:
    int fd_ = -1;
};

class WebSim : public ::testing::Test {
  protected:
    // Options of the test's own, after the network's and the ports.
    virtual std::vector<std::string> extra_options() const { return {"--log-level=info"}; }

    void SetUp() override {
        if (system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
        http_port_ = vesk_test::free_loopback_port();
        const uint16_t telnet_port = vesk_test::free_loopback_port();
        std::vector<std::string> options = {"--state-dir=" + state_.path, "--network=user",
                                            "--http-port=" + std::to_string(http_port_),
                                            "--telnet-port=" + std::to_string(telnet_port),
                                            "--on-crash=exit"};
        for (const std::string& o : extra_options()) options.push_back(o);
        sim_ = std::make_unique<SimProcess>(VESK_FIRMWARE_HOST, options);
        ASSERT_TRUE(sim_->wait_for("Startup complete\r\n")) << sim_->log() << sim_->errors();
    }
    void TearDown() override {
        if (!sim_) return;
        sim_->signal(SIGINT);
        EXPECT_EQ(sim_->wait_exit(), 0) << sim_->errors();
        EXPECT_EQ(read_file(state_.file("crash.txt")), "");
    }

    // Runs `work` in a thread of its own while the simulator's output is read; its result.
    template <typename Work>
    auto while_reading(Work&& work) {
        auto run = std::async(std::launch::async, std::forward<Work>(work));
        // The work's own limits bound this loop.
        while (run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            (void)sim_->wait_for("\x01(never logged)", std::chrono::milliseconds(50));
        }
        return run.get();
    }

    // Runs a shell command of this machine while the simulator's output is read; its standard
    // output. The command's own limits bound it.
    std::string run_command(const std::string& cmd) {
        return while_reading([cmd] {
            std::string text;
            FILE* p = popen(cmd.c_str(), "r");
            if (p == nullptr) return text;
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
            pclose(p);
            return text;
        });
    }

    // Runs curl on `path` (method, body file, further options such as headers); `retry` while
    // the device is still starting (connection refused or reset, or 503 before the service that
    // answers exists), once a second and a bounded number of times.
    HttpReply curl(const std::string& method, const std::string& path, const std::string& body = "",
                   bool retry = false, const std::string& options = "") {
        std::string cmd = "curl -s -S --max-time 20 -X " + method + " " + options;
        if (retry) cmd += " --retry 60 --retry-delay 1 --retry-all-errors";
        if (!body.empty()) {
            const std::string file = state_.file("body.json");
            write_file(file, body);
            cmd += " --data @'" + file + "'";
        }
        cmd += " -w '\\n%{http_code}' 'http://127.0.0.1:" + std::to_string(http_port_) + path +
               "' 2>&1";
        // curl's own limits bound this (20 s a try, 60 tries at most).
        const std::string out = run_command(cmd);
        HttpReply r;
        const size_t nl = out.rfind('\n');
        if (nl == std::string::npos) return r;
        r.body = out.substr(0, nl);
        r.status = atoi(out.c_str() + nl + 1);
        return r;
    }

    // The device's own origin as a browser on this machine names it.
    std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(http_port_); }

    StateDir state_;
    uint16_t http_port_ = 0;
    std::unique_ptr<SimProcess> sim_;
};

}  // namespace sim_test
