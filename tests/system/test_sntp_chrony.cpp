// The time service end to end against chronyd: the simulator with its restricted user-mode USB
// network, a chronyd of the test on the host's loopback serving the host's clock (it never sets
// it), reached by the device at 10.0.4.21 on the one port named with --host-ports. The server's
// address is put on the card with mtools before the start (nothing from outside sets it); the
// settings are then saved from outside through the web API's zone route, and each save
// synchronises at once. chronyd is ended in every path (its owner's destructor). Every wait is
// bounded and ends at the first sign of what it waits for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "card_image.h"
#include "host_test_support.h"
#include "sim_process.h"
#include "simctl_client.h"
#include "web_sim_test_support.h"

using namespace sim_test;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using vesk_test::shell_quote;

namespace {

// True when an SNTP request to 127.0.0.1:port is answered within `ms`.
bool answers(uint16_t port, int ms) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint8_t request[48] = {0x23};  // version 4, mode 3
    request[40] = 1;               // a transmit timestamp
    bool answered = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, request, sizeof request, 0) == sizeof request) {
        pollfd p{fd, POLLIN, 0};
        uint8_t answer[128];
        answered = poll(&p, 1, ms) == 1 && recv(fd, answer, sizeof answer, 0) >= 48;
    }
    close(fd);
    // Before chronyd has bound the port the request is refused at once: the attempt takes its
    // whole time all the same, so that the caller's attempts span a bounded time.
    if (!answered) poll(nullptr, 0, ms);
    return answered;
}

// chronyd on 127.0.0.1:port with a configuration of its own in `dir`: it serves the host's
// clock at stratum 1 to the loopback only, has no command port and never touches the clock
// (-x). Ended (and reaped) by the destructor.
class Chronyd {
  public:
    Chronyd(const StateDir& dir, uint16_t port) : port_(port) {
        write_file(dir.file("chrony.conf"),
                   "port " + std::to_string(port) +
                       "\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 1\ncmdport 0\n"
                       "pidfile " +
                       dir.file("chronyd.pid") + "\ndriftfile " + dir.file("chrony.drift") + "\n");
        const std::string conf = dir.file("chrony.conf"), out = dir.file("chronyd.log");
        // Under its own account: as root it would otherwise change to one that cannot write in
        // the test's directory.
        const std::string user = vesk_test::run_command("id -un").output;
        const std::string account = user.substr(0, user.find('\n'));
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            execlp("chronyd", "chronyd", "-x", "-d", "-u", account.c_str(), "-f", conf.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        log_ = out;
    }
    ~Chronyd() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            pollfd none{};
            poll(&none, 0, 100);  // bounded: five seconds for its exit, then SIGKILL
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // Waits (bounded) until it answers a request.
    bool ready() {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            if (answers(port_, 200)) return true;
        }
        return false;
    }
    std::string log() const { return read_file(log_); }

  private:
    pid_t pid_ = -1;
    uint16_t port_;
    std::string log_;
};

int64_t host_ms() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The calendar's timestamp in milliseconds as "rtc status" gives it, -1 without one.
int64_t rtc_status_ms(const std::string& dir) {
    const vesk_test::CommandResult r = simctl(dir, "rtc status");
    const size_t at = r.output.find("timestamp ");
    if (r.status != 0 || at == std::string::npos) return -1;
    char* end = nullptr;
    const int64_t seconds = strtoll(r.output.c_str() + at + 10, &end, 10);
    return *end == '.' ? seconds * 1000 + strtoll(end + 1, nullptr, 10) : -1;
}

// The text after the n-th (1-based) "RTC time adjusted by " up to the end of its line.
std::string adjustment(SimProcess& sim, size_t n) {
    const std::string head = "RTC time adjusted by ";
    if (!sim.wait_for_count(head, n)) return "";
    size_t at = std::string::npos;
    for (size_t i = 0; i < n; ++i) at = sim.log().find(head, at == std::string::npos ? 0 : at + 1);
    const auto deadline = Clock::now() + kGenerous;
    while (sim.log().find("\r\n", at) == std::string::npos && Clock::now() < deadline &&
           sim.running())
        sim.read_for(std::chrono::milliseconds(100));
    const size_t from = at + head.size();
    return sim.log().substr(from, sim.log().find("\r\n", from) - from);
}

}  // namespace

// The simulator on a card whose time settings name chronyd as the server, with the longest boot
// delay (no synchronisation of its own during the test), its log at debug level.
class SntpChrony : public WebSim {
  protected:
    std::vector<std::string> extra_options() const override {
        return {"--log-level=debug", "--host-ports=" + std::to_string(port_)};
    }
    void SetUp() override {
        ASSERT_EQ(vesk_test::run_command("command -v chronyd").status, 0)
            << "chronyd is not installed";
        port_ = vesk_test::free_udp_port();
        ASSERT_NE(port_, 0);
        chronyd_ = std::make_unique<Chronyd>(state_, port_);
        ASSERT_TRUE(chronyd_->ready()) << chronyd_->log();
        write_file(state_.file("settings.json"),
                   R"({"version":1,"values":{"is_enabled":true,"boot_delay":600,)"
                   R"("server_address":"udp://10.0.4.21:)" +
                       std::to_string(port_) + R"("}})");
        ASSERT_EQ(
            make_card_with_files(VESK_MKIMAGE, state_.file("emmc.img"),
                                 {{state_.file("settings.json"), "/apps_data/sntp/settings.json"}}),
            "");
        WebSim::SetUp();
    }
    void TearDown() override {
        WebSim::TearDown();
        chronyd_.reset();
    }

    uint16_t port_ = 0;
    std::unique_ptr<Chronyd> chronyd_;
};

// Saving enabled settings from outside (the web API's zone) synchronises at once: the first save
// brings the simulator's default date to the host's time; after `rtc jump +3600` the next takes
// the hour back off.
TEST_F(SntpChrony, HourJumpTakenBackAgainstChronyd) {
    HttpReply r = curl("POST", "/api/time/timezone?timezone=Universal", "", true);
    ASSERT_EQ(r.status, 200) << r.body << sim_->log();
    const std::string first = adjustment(*sim_, 1);
    ASSERT_THAT(first, StartsWith("+")) << sim_->log() << sim_->errors() << chronyd_->log();
    // In sync: the service's success (its state InSync, the background interval's timer).
    EXPECT_TRUE(sim_->wait_for_count("SNTP time update successful", 1)) << sim_->log();

    ASSERT_EQ(simctl(state_.path, "rtc jump +3600").status, 0);
    r = curl("POST", "/api/time/timezone?timezone=Berlin");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string second = adjustment(*sim_, 2);
    // The hour, give or take what the first synchronisation left of the calendar's offset from
    // the host's clock (milliseconds as a rule; a loaded machine's uneven round trip, more).
    EXPECT_THAT(second, testing::MatchesRegex("-(3600\\.[0-4]|3599\\.[5-9])[0-9][0-9] seconds"))
        << sim_->log() << sim_->errors();
    EXPECT_TRUE(sim_->wait_for_count("SNTP time update successful", 2)) << sim_->log();

    // chronyd serves the host's clock, so after the synchronisation the calendar stands at the
    // host's UTC less the time since. The bound is loose on purpose: the answer's half round trip
    // over the user-mode link, the simctl round trip and the calendar's millisecond rounding all
    // stand in it; an hour, or a second, off would show.
    const int64_t before = host_ms();
    const int64_t rtc = rtc_status_ms(state_.path);
    const int64_t after = host_ms();
    ASSERT_GT(rtc, 0);
    EXPECT_GE(rtc, before - 50) << rtc - before;
    EXPECT_LE(rtc, after + 50) << rtc - after;

    EXPECT_THAT(sim_->log(), Not(HasSubstr("SNTP time update failed")));
    EXPECT_THAT(sim_->log(), Not(HasSubstr("SNTP error")));
    EXPECT_EQ(curl("GET", "/api/time/timezone").body, "{\"timezone\":\"Berlin\"}\n");
    // Every datagram went to chronyd (two requests at least), none anywhere else.
    EXPECT_THAT(foreign_destinations(state_.path), testing::IsEmpty());
    const std::string link = simctl(state_.path, "usb-network status").output;
    EXPECT_THAT(link, testing::ContainsRegex("passed udp 10\\.0\\.4\\.21:" + std::to_string(port_) +
                                             " [2-9]"))
        << link;

    sim_->signal(SIGINT);
    EXPECT_EQ(sim_->wait_exit(), 0) << sim_->errors();
    // The restricted link refuses, by design, the device's mDNS announcements (UDP to
    // 224.0.0.251:5353) and their group's IGMP membership report, and reports the first refusal
    // on standard error. chronyd's answers arriving show that the named port was let through.
    EXPECT_EQ(count(sim_->errors(), "dropped (see --user-network=open)"), 1u) << sim_->errors();
    EXPECT_EQ(read_file(state_.file("crash.txt")), "");
    sim_.reset();
}
