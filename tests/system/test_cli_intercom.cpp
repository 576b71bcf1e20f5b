// The co-processor's command line through the device's shell on its TCP port: "sl_cli" joins
// the session to the co-processor model's shell over the link's channel 4, and the model's
// switches (tools/simctl "coproc shell ...") stand in for a busy or chatty co-processor.
// Every wait ends at the first sign of what it waits for and is bounded; none judges time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "shell_client_support.h"
#include "sim_process.h"
#include "sim_shell_suite.h"
#include "simctl_client.h"

using namespace sim_test;
using Client = vesk_test::ShellClient;

namespace {

constexpr char kDevicePrompt[] = "\r\n>: ";
constexpr char kCoprocPrompt[] = "\r\n917>: ";
// A shell's last line in the log: its command has returned and given back what it held.
constexpr char kShellStopped[] = "[CliShell] \x1b[0mStopped";

// The number after `key` in `text` (0 when it is not there).
uint64_t number_after(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? 0 : strtoull(text.c_str() + at + key.size(), nullptr, 10);
}

class SimCliIntercom : public SimShellSuite {
  protected:
    static void SetUpTestSuite() { start({}, {"--log-level=debug"}); }
    static std::string board(const std::string& args) { return simctl(state_->path, args).output; }
    // The model's "coproc shell status" once it has counted more Disconnects than `before`.
    static std::string status_after_disconnects(uint64_t before) {
        return simctl_until(*sim_, state_->path, "coproc shell status",
                            [before](const std::string& output) {
                                return number_after(output, "disconnects ") > before;
                            })
            .output;
    }
    // A client at the co-processor's prompt.
    static void enter_sl_cli(Client& client) {
        ASSERT_TRUE(client.wait_for(kDevicePrompt)) << client.output();
        const size_t from = client.output().size();
        ASSERT_TRUE(client.send("sl_cli\r"));
        ASSERT_TRUE(client.wait_for(kCoprocPrompt, from)) << client.output() << sim_->log();
    }
};

// The co-processor's shell answers through the bridge; its "exit" ends its session with a
// Disconnect, and the device's own prompt comes back and runs the device's commands again. A
// second user meanwhile is refused: one session at a time.
TEST_F(SimCliIntercom, SlCliReachesTheCoprocessorShellAndExitReturns) {
    Client client(nc());
    enter_sl_cli(client);
    size_t from = client.output().size();
    ASSERT_TRUE(client.send("device_info\r"));
    ASSERT_TRUE(client.wait_for(kCoprocPrompt, from)) << client.output();
    EXPECT_NE(client.output().find("device_info\r\nsl_nwp_firmware: ", from), std::string::npos)
        << client.output();

    Client second(nc());
    ASSERT_TRUE(second.wait_for(kDevicePrompt)) << second.output();
    const size_t second_from = second.output().size();
    ASSERT_TRUE(second.send("sl_cli\r"));
    EXPECT_TRUE(second.wait_for("can only be run once", second_from)) << second.output();
    EXPECT_EQ(second.exit_session(), 0);

    from = client.output().size();
    ASSERT_TRUE(client.send("exit\r"));
    ASSERT_TRUE(client.wait_for(kDevicePrompt, from)) << client.output();
    from = client.output().size();
    ASSERT_TRUE(client.send("echo back home\r"));
    EXPECT_TRUE(client.wait_for("back home\r\n", from)) << client.output();
    EXPECT_EQ(client.exit_session(), 0);
    EXPECT_TRUE(sim_->wait_for("[CliIntercom] \x1b[0mProtocolDisconnect")) << sim_->log();
}

// 100 bytes typed at once reach the co-processor as two Data messages, 63 and 37 bytes; the
// terminal's going away ends the session (the model sees the device's Disconnect).
TEST_F(SimCliIntercom, HundredTypedBytesArriveAsSixtyThreeAndThirtySeven) {
    const std::string before = board("coproc shell status");
    {
        Client client(nc());
        enter_sl_cli(client);
        const size_t from = client.output().size();
        ASSERT_TRUE(client.send(std::string(100, 'x')));
        ASSERT_TRUE(client.wait_for(std::string(100, 'x'), from)) << client.output();
        const std::string status = board("coproc shell status");
        EXPECT_NE(status.find(" 63 37"), std::string::npos) << status;
        client.close_input();
        client.kill_now();
    }
    const uint64_t disconnects = number_after(before, "disconnects ");
    const std::string after = status_after_disconnects(disconnects);
    EXPECT_GT(number_after(after, "disconnects "), disconnects) << after;
}

// Floods of output while the terminal reads nothing (a socket whose receive window is tiny and
// never drained): the bridge never holds up the link, so keys on the input channel still
// arrive; after the terminal has gone, a new session works.
TEST_F(SimCliIntercom, FloodWhileTheTerminalReadsNothingLeavesKeysArriving) {
    ASSERT_EQ(simctl(state_->path, "coproc shell flood on").status, 0);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int small = 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const char line[] = "sl_cli\r";
    ASSERT_EQ(write(fd, line, sizeof line - 1), static_cast<ssize_t>(sizeof line - 1));
    // Four times 64 KB, each once the link has sent the last: the bridge and the buffers behind
    // it (the network's among them) hold or drop it, and the link goes on.
    ASSERT_TRUE(sim_->wait_for("[CliIntercom] \x1b[0mApiJoin")) << sim_->log();
    for (int i = 0; i < 4; ++i) {
        const std::string queued =
            simctl_until(*sim_, state_->path, "coproc status", [](const std::string& output) {
                return output.find(" queued 0") != std::string::npos;
            }).output;
        ASSERT_NE(queued.find(" queued 0"), std::string::npos) << queued;
        ASSERT_EQ(simctl(state_->path, "coproc shell flood on").status, 0);
    }
    ASSERT_EQ(simctl(state_->path, "coproc shell flood off").status, 0);
    const size_t presses = count(sim_->log(), "InputKeyOk InputTypePress");
    ASSERT_EQ(simctl(state_->path, "key ok tap").status, 0);
    EXPECT_TRUE(sim_->wait_for_count("InputKeyOk InputTypePress", presses + 1)) << sim_->log();

    // Closed with its data unread, the terminal resets the connection and the session ends: the
    // co-processor hears of it, and the shell ends once "sl_cli" has given the command back. That
    // takes a moment (the co-processor's Disconnect goes out first), and a second "sl_cli" before
    // it is refused like any second one. The earlier sessions' shells ended before this session's
    // flood: the log read up to the key press holds all their last lines.
    const size_t shells_ended = count(sim_->log(), kShellStopped);
    const uint64_t disconnects = number_after(board("coproc shell status"), "disconnects ");
    close(fd);
    EXPECT_TRUE(sim_->wait_for_count(kShellStopped, shells_ended + 1)) << sim_->log();
    const std::string status = status_after_disconnects(disconnects);
    EXPECT_GT(number_after(status, "disconnects "), disconnects) << status;

    Client client(nc());
    enter_sl_cli(client);
    const size_t from = client.output().size();
    ASSERT_TRUE(client.send("device_info\r"));
    EXPECT_TRUE(client.wait_for("sl_nwp_firmware: ", from)) << client.output();
    EXPECT_TRUE(client.send("exit\r"));
    EXPECT_TRUE(client.wait_for(kDevicePrompt, from)) << client.output();
    EXPECT_EQ(client.exit_session(), 0);
    EXPECT_TRUE(sim_->running());
}

}  // namespace
