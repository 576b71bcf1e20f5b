// The command line's TCP front-end end to end: the simulator with its user-mode USB network, the
// device's port 23 forwarded to a loopback port, and real clients (netcat, socat) from the host,
// with no root. Scripts run help, uptime, free, top 0, storage list and storage md5 of a file put
// on the card with mtools (against md5sum), and "exit" closes from the device's side; two
// sessions at once; a paste of more than the session pipe's 8192 bytes while top runs arrives
// whole and in order; a client closed during log ends its session and leaves no thread behind.
// Every wait ends at the first sign of what it waits for and is bounded; none judges time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "card_image.h"
#include "host_test_support.h"
#include "shell_client_support.h"
#include "sim_process.h"

using namespace sim_test;
using vesk_test::run_command;
using vesk_test::shell_quote;
using Client = vesk_test::ShellClient;

namespace {

bool have(const char* tool) {
    return run_command(std::string("command -v ") + tool).status == 0;
}

constexpr char kPrompt[] = ">: ";
constexpr char kCardFile[] = "card.bin";

// The simulator once for the suite, on a card made by the image tool with a file put on its
// /ext volume by mtools.
class SimCli : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        state_ = new StateDir;
        const std::string image = state_->file("emmc.img");
        if (run_command(std::string(VESK_MKIMAGE) + " --size 512M " + shell_quote(image)).status !=
            0) {
            setup_error_ = "the image tool failed";
            return;
        }
        const std::vector<Partition> parts = partitions(image);
        if (parts.size() != 2) {
            setup_error_ = "the card has no two partitions";
            return;
        }
        // 70,000 bytes of a fixed pattern: more than one cluster and a partial last one.
        std::string bytes(70000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
        write_file(state_->file(kCardFile), bytes);
        const vesk_test::CommandResult put =
            run_command("mcopy " + mtools_drive(image, parts[1]) + " " +
                        shell_quote(state_->file(kCardFile)) + " ::/" + kCardFile);
        const vesk_test::CommandResult sum =
            run_command("md5sum " + shell_quote(state_->file(kCardFile)));
        if (put.status != 0 || sum.status != 0 || sum.output.size() < 32) {
            setup_error_ = "mcopy or md5sum failed: " + put.output + sum.output;
            return;
        }
        *md5_ = sum.output.substr(0, 32);
        // A port taken meanwhile by another program stops the start: a few tries.
        for (int attempt = 0; attempt < 3 && sim_ == nullptr; ++attempt) {
            port_ = vesk_test::free_loopback_port();
            auto sim = std::make_unique<SimProcess>(
                VESK_FIRMWARE_HOST,
                std::vector<std::string>{
                    "--network=user", "--state-dir=" + state_->path, "--on-crash=exit",
                    "--telnet-port=" + std::to_string(port_),
                    "--http-port=" + std::to_string(vesk_test::free_loopback_port())});
            if (sim->wait_for("CliSocketServer] \x1b[0mStarted") && sim->running()) {
                sim_ = sim.release();
            } else {
                *last_log_ = sim->log() + sim->errors();
            }
        }
        if (sim_ == nullptr) setup_error_ = "the simulator did not start its shell port";
    }
    static void TearDownTestSuite() {
        if (sim_ != nullptr) {
            sim_->signal(SIGINT);
            sim_->wait_exit();
        }
        delete sim_;
        sim_ = nullptr;
        delete state_;
        state_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(setup_error_, "") << *last_log_;
        ASSERT_TRUE(sim_->running()) << sim_->errors();
    }
    static std::vector<std::string> nc() { return {"nc", "127.0.0.1", std::to_string(port_)}; }
    // A script through netcat (the end of its input not sent on: the device must close).
    static vesk_test::CommandResult nc_script(const std::string& script) {
        return vesk_test::nc_script(port_, script);
    }

    static StateDir* state_;
    static SimProcess* sim_;
    static uint16_t port_;
    static std::string setup_error_;
    static std::unique_ptr<std::string> md5_;
    static std::unique_ptr<std::string> last_log_;
};
StateDir* SimCli::state_ = nullptr;
SimProcess* SimCli::sim_ = nullptr;
uint16_t SimCli::port_ = 0;
std::string SimCli::setup_error_;
std::unique_ptr<std::string> SimCli::md5_ = std::make_unique<std::string>();
std::unique_ptr<std::string> SimCli::last_log_ = std::make_unique<std::string>();

}  // namespace

// A netcat script (no -N: the end of its input is not sent): every command answers, and "exit"
// ends the session from the device's side (netcat ends, status 0, only when the device closes).
TEST_F(SimCli, NetcatScriptRunsTheCommandsAndExitClosesFromTheDevice) {
    // top reads one byte of input per pass to look for Ctrl+C: an empty line after it.
    const vesk_test::CommandResult r =
        nc_script(std::string("help\ruptime\rfree\rtop 0\r\rstorage list /ext\rstorage md5 /ext/") +
                  kCardFile + "\rexit\r");
    EXPECT_EQ(r.status, 0) << r.output;  // 124: the device never closed
    const std::string& o = r.output;
    EXPECT_NE(o.find("Firmware version: "), std::string::npos) << o;
    // help's table: the names padded to 30 columns (typed words are echoed, so look there).
    const size_t table = o.find("Available commands:\r\n");
    ASSERT_NE(table, std::string::npos) << o;
    const std::string listed = o.substr(table, o.find("Find out more: ", table) - table);
    for (const char* command : {"uptime", "free", "free_blocks", "top", "storage", "echo", "log"}) {
        std::string padded = command;
        padded.resize(30, ' ');
        EXPECT_NE(listed.find(padded), std::string::npos) << command << "\n" << listed;
    }
    EXPECT_NE(o.find("Uptime: 00d 00h "), std::string::npos) << o;
    EXPECT_NE(o.find("Free heap size: "), std::string::npos) << o;
    EXPECT_NE(o.find("Maximum pool block: "), std::string::npos) << o;
    EXPECT_NE(o.find("Threads: "), std::string::npos) << o;
    EXPECT_NE(o.find("CliSocketClient"), std::string::npos) << o;  // top's row of this session
    EXPECT_NE(o.find("\t[D] apps_data\r\n"), std::string::npos) << o;
    EXPECT_NE(o.find(std::string("\t[F] ") + kCardFile + " 70000b\r\n"), std::string::npos) << o;
    EXPECT_NE(o.find(*md5_ + "\r\n"), std::string::npos) << "md5sum " << *md5_ << "\n" << o;
}

// The same through socat, whose end of input is sent as the end of stream: the session runs what
// came before it and the device closes.
TEST_F(SimCli, SocatScriptRunsAndTheDeviceClosesAfterTheEndOfInput) {
    if (!have("socat")) GTEST_SKIP() << "socat is not installed (./dev.sh setup installs it)";
    const vesk_test::CommandResult r = run_command(
        "printf %s " +
        shell_quote(std::string("echo through socat\rstorage md5 /ext/") + kCardFile + "\r") +
        " | timeout 60 socat -t 60 - TCP:127.0.0.1:" + std::to_string(port_));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\r\nthrough socat\r\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(*md5_ + "\r\n"), std::string::npos) << r.output;
}

// Two netcat sessions at once, each with its own shell; one ending leaves the other working.
TEST_F(SimCli, TwoSessionsAtOnce) {
    Client a(nc()), b(nc());
    ASSERT_TRUE(a.wait_for(kPrompt)) << a.output();
    ASSERT_TRUE(b.wait_for(kPrompt)) << b.output();
    ASSERT_TRUE(a.send("echo alpha\r"));
    ASSERT_TRUE(b.send("echo beta\r"));
    EXPECT_TRUE(a.wait_for("\r\nalpha\r\n")) << a.output();
    EXPECT_TRUE(b.wait_for("\r\nbeta\r\n")) << b.output();
    EXPECT_EQ(a.output().find("beta"), std::string::npos);
    EXPECT_EQ(b.output().find("alpha"), std::string::npos);
    EXPECT_EQ(b.exit_session(), 0) << b.output();
    const size_t mark = a.output().size();
    ASSERT_TRUE(a.send("uptime\r"));
    EXPECT_TRUE(a.wait_for("Uptime: ", mark)) << a.output();
    EXPECT_EQ(a.exit_session(), 0) << a.output();
}

// While top refreshes (reading a byte a pass), a paste of Ctrl+C and 19 KB of echo lines: top
// ends and every line runs, whole and in order.
TEST_F(SimCli, APasteLargerThanThePipeWhileTopRunsArrivesInOrder) {
    Client a(nc());
    ASSERT_TRUE(a.wait_for(kPrompt)) << a.output();
    ASSERT_TRUE(a.send("top\r"));
    ASSERT_TRUE(a.wait_for("AppID")) << a.output();
    constexpr int kLines = 1200;
    std::string paste = "\x03";
    for (int i = 0; i < kLines; ++i) {
        char line[32];
        snprintf(line, sizeof line, "echo paste-%04d\r", i);
        paste += line;
    }
    ASSERT_GT(paste.size(), 8192u * 2);
    ASSERT_TRUE(a.send(paste));
    char last[32];
    snprintf(last, sizeof last, "\npaste-%04d\r\n", kLines - 1);
    ASSERT_TRUE(a.wait_for(last)) << a.output().substr(
        a.output().size() > 2000 ? a.output().size() - 2000 : 0);
    size_t at = 0;
    for (int i = 0; i < kLines; ++i) {
        char line[32];
        snprintf(line, sizeof line, "\npaste-%04d\r\n", i);
        const size_t found = a.output().find(line, at);
        ASSERT_NE(found, std::string::npos) << "line " << i << " missing or out of order";
        at = found + 1;
    }
    EXPECT_EQ(a.exit_session(), 0);
}

// A client closed while log shows the log: its session ends (its threads gone, as top of a new
// session shows: only that session's own client thread) and new sessions work.
TEST_F(SimCli, ClosingTheClientDuringLogEndsItsSession) {
    // The level before: log without a level shows it, Ctrl+C ends the view.
    const vesk_test::CommandResult before = nc_script(
        "log\r\x03"
        "exit\r");
    EXPECT_EQ(before.status, 0) << before.output;
    const size_t level_at = before.output.find("Current log level: ");
    ASSERT_NE(level_at, std::string::npos) << before.output;
    const std::string level =
        before.output.substr(level_at, before.output.find('\r', level_at) - level_at);
    {
        Client a(nc());
        ASSERT_TRUE(a.wait_for(kPrompt)) << a.output();
        ASSERT_TRUE(a.send("log debug\r"));
        ASSERT_TRUE(a.wait_for("Press CTRL+C to stop")) << a.output();
        a.kill_now();
        a.wait_exit();
    }
    // The session's teardown runs in the device after the connection's end: polled, bounded.
    std::string last;
    for (int i = 0; i < 50; ++i) {
        const vesk_test::CommandResult r = nc_script("top 0\r\rexit\r");
        ASSERT_EQ(r.status, 0) << r.output;
        last = r.output;
        if (count(last, "CliSocketClient") == 1) break;
    }
    EXPECT_EQ(count(last, "CliSocketClient"), 1u) << last;
    // The level the view set is restored at its end, and a new session works.
    const vesk_test::CommandResult again = nc_script(
        "echo still here\rlog\r\x03"
        "exit\r");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("\r\nstill here\r\n"), std::string::npos) << again.output;
    EXPECT_NE(again.output.find(level + "\r\n"), std::string::npos) << level << "\n"
                                                                    << again.output;
}

namespace {

// The commands that wait for input without printing, with the text each shows before it waits.
struct WaitingCase {
    const char* command;
    const char* shown;
};
constexpr WaitingCase kWaiting[] = {
    {"storage write /ext/left.txt", "Ctrl+C.\r\n"},
    {"storage write_chunk /ext/chunk.bin 100", "Ready\r\n"},
    {"storage read_chunks /ext/card.bin 1000", "Ready?\r\n"},
    {"storage format /ext", "(y/n)?\r\n"},
    {"input dump", "Press CTRL+C to stop\r\n"},
    {"log debug", "Press CTRL+C to stop...\r\n"},
};

// The rows of `top 0` whose thread name is `name`.
size_t top_rows_named(const std::string& top, const std::string& name) {
    std::string padded = name;
    padded.resize(20, ' ');
    return count(top, " " + padded + " ");
}

// Only the probing session's own threads in `top 0` once the others' teardown has run (polled in
// new sessions, bounded): one client thread, one shell, no waiting command's thread.
void expect_only_the_probing_session(uint16_t port) {
    std::string last;
    for (int i = 0; i < 50; ++i) {
        const vesk_test::CommandResult r = vesk_test::nc_script(port, "top 0\r\rexit\r");
        ASSERT_EQ(r.status, 0) << r.output;
        last = r.output;
        if (top_rows_named(last, "CliSocketClient") == 1) break;
    }
    EXPECT_EQ(top_rows_named(last, "CliSocketClient"), 1u) << last;
    EXPECT_EQ(top_rows_named(last, "CliShell"), 1u) << last;
    for (const char* command : {"storage", "input", "log"})
        EXPECT_EQ(top_rows_named(last, command), 0u) << command << "\n" << last;
}

}  // namespace

// Clients that leave (their end of stream, netcat -N) while one of the waiting commands runs: the
// command ends as at the end of its pipe (storage write then drops its unwritten keys, so the
// file stays empty: no stray byte either), the file is closed (a new session reads it), and the
// sessions leave no thread behind.
TEST_F(SimCli, ClientsThatLeaveDuringWaitingCommandsLeaveNothingBehind) {
    for (const WaitingCase& c : kWaiting) {
        SCOPED_TRACE(c.command);
        Client a({"nc", "-N", "127.0.0.1", std::to_string(port_)});
        ASSERT_TRUE(a.wait_for(kPrompt)) << a.output();
        ASSERT_TRUE(a.send(std::string(c.command) + "\r"));
        ASSERT_TRUE(a.wait_for(c.shown)) << a.output();
        if (std::string(c.command).find("storage write ") == 0) {
            ASSERT_TRUE(a.send("typed"));
        }
        a.close_input();
        EXPECT_EQ(a.wait_exit(), 0) << a.output();  // the device closed
    }
    const vesk_test::CommandResult read = nc_script("storage read /ext/left.txt\rexit\r");
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_NE(read.output.find("Size: 0\r\n"), std::string::npos) << read.output;
    EXPECT_EQ(read.output.find('\x04'), std::string::npos) << read.output;
    expect_only_the_probing_session(port_);
}

// Sixteen clients that go silent, each while a waiting command runs, lock nobody out: a
// seventeenth is served (the sessions idle the longest make room), and once they are gone no
// thread of theirs is left.
TEST_F(SimCli, SixteenSilentClientsThenASeventeenthIsServed) {
    std::vector<std::unique_ptr<Client>> silent;
    for (size_t i = 0; i < 16; ++i) {
        const WaitingCase& c = kWaiting[i % (sizeof kWaiting / sizeof kWaiting[0])];
        SCOPED_TRACE(c.command);
        silent.push_back(std::make_unique<Client>(nc()));
        Client& a = *silent.back();
        ASSERT_TRUE(a.wait_for(kPrompt)) << a.output();
        ASSERT_TRUE(a.send(std::string(c.command) + "\r"));
        ASSERT_TRUE(a.wait_for(c.shown)) << a.output();
    }
    const vesk_test::CommandResult served = nc_script("echo served\rexit\r");
    EXPECT_EQ(served.status, 0) << served.output;
    EXPECT_NE(served.output.find("\r\nserved\r\n"), std::string::npos) << served.output;
    silent.clear();  // the clients killed: their connections reset
    expect_only_the_probing_session(port_);
}

// A line of a megabyte: the line editor keeps its fixed length and rings the bell for the rest;
// the device neither crashes nor stops answering.
TEST_F(SimCli, AMegabyteLineRingsTheBellAndTheDeviceGoesOn) {
    // From a file, so that netcat reads its input while the bells come back.
    const std::string script = state_->file("megabyte_line.txt");
    write_file(script, "echo " + std::string(1003520, 'a') + "\recho after\rexit\r");
    const vesk_test::CommandResult r = run_command(
        "timeout 120 nc 127.0.0.1 " + std::to_string(port_) + " < " + shell_quote(script));
    EXPECT_EQ(r.status, 0) << r.output.substr(0, 300);
    EXPECT_NE(r.output.find("\r\nafter\r\n"), std::string::npos);
    // The line entered is the editor's full line: "echo " and the rest of it.
    const std::string echoed = "\r\n" + std::string(1024 - 5, 'a') + "\r\n";
    EXPECT_NE(r.output.find(echoed), std::string::npos);
    EXPECT_GT(count(r.output, "\a"), 1000000u);
    EXPECT_TRUE(sim_->running()) << sim_->errors();
}
