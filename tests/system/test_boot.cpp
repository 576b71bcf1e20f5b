// The simulator binary end to end: the boot on its log port, power removal, the update boot
// mode in the state directory, the Debug flag of the backup SRAM, a service that returns, a
// device minute of idling on the virtual clock, and options it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "sim_process.h"

using namespace sim_test;

namespace {

const char* const kServices[] = {
    "CliIntercomSrv",   "StorageSrv",   "USBSrv",         "IntercomSrv",     "PowerSrv",
    "Supervisor",       "InputSrv",     "BackDisplaySrv", "FrontDisplaySrv", "LightSensorSrv",
    "AudioSrv",         "WifiSrv",      "LoaderSrv",      "StatusLightsSrv", "BleSrv",
    "SntpSrv",          "MqttSrv",      "WebSrv",         "VornTimer",       "Gui",
    "LottieSrv",        "StatusBarSrv", "DesktopSrv",     "MatterSrv",       "MqttStreamingSrv",
    "MqttHttpProxySrv", "UpdaterSvc",
};

// A backup-SRAM image: the record's magic and version, flags and boot mode.
std::string bkpsram(uint32_t flags, uint8_t boot_mode) {
    std::string b(2048, '\0');
    const uint32_t magic = 0xB00B0005u, version = 1;
    memcpy(&b[0], &magic, 4);
    memcpy(&b[4], &version, 4);
    memcpy(&b[8], &flags, 4);
    b[12] = static_cast<char>(boot_mode);
    return b;
}

// The positions of each text in `log`, in the order given; npos for those missing or out of
// order.
std::vector<size_t> in_order(const std::string& log, const std::vector<std::string>& texts) {
    std::vector<size_t> at;
    size_t from = 0;
    for (const std::string& t : texts) {
        const size_t pos = log.find(t, from);
        at.push_back(pos);
        if (pos != std::string::npos) from = pos + t.size();
    }
    return at;
}

std::vector<std::string> boot_lines(bool with_services) {
    std::vector<std::string> lines = {"[I][Morlund] \x1b[0mBoot mode 0\r\n",
                                      "[I][SvcStartup] \x1b[0mStarting 27 services\r\n"};
    if (with_services) {
        for (const char* s : kServices)
            lines.push_back(std::string("[D][SvcStartup] \x1b[0mStarting service ") + s + "\r\n");
    }
    lines.push_back("[I][Morlund] \x1b[0mStartup complete\r\n");
    return lines;
}

// The processor time the process has used so far, in seconds (user and system).
double cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

// The run command's boot: the banner with its exact tab layout, the boot mode, the launcher's
// lines in table order, "Startup complete"; the device keeps running until power is removed.
TEST(SimBoot, BootsAndRunsUntilPowerIsRemoved) {
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST,
                   {"--state-dir=" + state.path, "--log-level=debug", "--on-crash=exit"});
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();

    const std::string& log = sim.log();
    const std::regex banner(
        "^[0-9]+ \x1b\\[0;32m\\[I\\]\\[Morlund\\] \x1b\\[0m\r\n\tFirmware "
        "version:\tr[0-9]+\r\n\tBuild date:\t\t"
        "[0-9]{4}-[0-9]{2}-[0-9]{2}\r\n\tGit Commit:\t\t[0-9a-f]{8} \\(0\\)( "
        "\\(dirty\\))?\r\n\tGit Branch:\t\t[^\r\n]+\r\n");
    EXPECT_TRUE(std::regex_search(log, banner)) << log;
    for (size_t pos : in_order(log, boot_lines(true))) EXPECT_NE(pos, std::string::npos) << log;

    EXPECT_TRUE(sim.running());
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
    EXPECT_EQ(read_file(state.file("bkpsram.bin")).substr(0, 8), bkpsram(0, 0).substr(0, 8))
        << "the backup SRAM's record is in the state directory";
    EXPECT_EQ(read_file(state.file("crash.txt")), "");
}

// Without a level option the backup SRAM's Debug flag decides: debug when set.
TEST(SimBoot, DebugFlagOfTheBackupSramShowsTheServiceLines) {
    for (uint32_t flags : {1u, 0u}) {
        StateDir state;
        write_file(state.file("bkpsram.bin"), bkpsram(flags, 0));
        SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--on-crash=exit"});
        ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();
        EXPECT_EQ(count(sim.log(), "Starting service "), flags ? 27u : 0u) << flags;
        for (size_t pos : in_order(sim.log(), boot_lines(flags != 0)))
            EXPECT_NE(pos, std::string::npos);
        sim.signal(SIGTERM);
        EXPECT_EQ(sim.wait_exit(), 0);
    }
}

// Boot mode Update: no "Init", the mode back to Normal, and a reset (the update stage cannot be
// started yet). With --reset=exit the reset is the exit code; with the default the simulator
// starts again and boots normally.
TEST(SimBoot, UpdateBootModeTakesTheResetPath) {
    {
        StateDir state;
        write_file(state.file("bkpsram.bin"), bkpsram(0, 1));
        SimProcess sim(VESK_FIRMWARE_HOST,
                       {"--state-dir=" + state.path, "--on-crash=exit", "--reset=exit"});
        EXPECT_EQ(sim.wait_exit(), 87) << sim.errors();
        EXPECT_EQ(sim.log().find("Startup complete"), std::string::npos) << sim.log();
        EXPECT_EQ(read_file(state.file("bkpsram.bin"))[12], 0);
    }
    {
        StateDir state;
        write_file(state.file("bkpsram.bin"), bkpsram(0, 1));
        SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--on-crash=exit"});
        ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();
        EXPECT_EQ(count(sim.log(), "Firmware version:"), 1u) << "one boot reached the log port";
        EXPECT_NE(sim.log().find("Boot mode 0"), std::string::npos);
        sim.signal(SIGINT);
        EXPECT_EQ(sim.wait_exit(), 0);
    }
}

// A module named as the provider of a service (here for a test build only) takes the place of its
// stand-in; its entry returns, and the system stops: the report on the log port and in
// crash.txt, exit code 86.
TEST(SimBoot, AServiceThatReturnsStopsTheSystem) {
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST_RETURNING_SERVICE,
                   {"--state-dir=" + state.path, "--on-crash=exit"});
    EXPECT_EQ(sim.wait_exit(), 86) << sim.log() << sim.errors();
    EXPECT_NE(sim.log().find("[I][Storage] \x1b[0mreturning from the service entry"),
              std::string::npos);
    EXPECT_EQ(sim.log().find("storage_srv: no module yet"), std::string::npos);
    const std::string report = read_file(state.file("crash.txt"));
    EXPECT_EQ(report.rfind("[CRASH][StorageSrv] Service threads MUST NOT return", 0), 0u) << report;
    EXPECT_NE(report.find("System halted. Connect debugger for more info"), std::string::npos)
        << report;
    EXPECT_NE(sim.log().find("[CRASH][StorageSrv] Service threads MUST NOT return"),
              std::string::npos);
}

TEST(SimBoot, RefusesBadOptions) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--log-port=serial"}, "firmware_host: invalid value 'serial' for --log-port"},
        {{"--bogus"}, "firmware_host: option --bogus needs a value"},
        {{"--on-crash=reboot"}, "firmware_host: invalid value 'reboot' for --on-crash"},
    };
    for (const Case& c : cases) {
        SimProcess sim(VESK_FIRMWARE_HOST, c.args);
        EXPECT_EQ(sim.wait_exit(), 2);
        EXPECT_NE(sim.errors().find(c.message), std::string::npos) << sim.errors();
    }
}

namespace {

// Reads from a descriptor until `text` has come or the time-out has passed.
std::string read_until(int fd, const std::string& text) {
    std::string got;
    const auto deadline = Clock::now() + kGenerous;
    while (got.find(text) == std::string::npos && Clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 200) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace

// The log port on TCP, with an update boot first: the listener survives the reset's
// re-execution, so a client that connects afterwards reads the normal boot that followed.
TEST(SimLogPort, TcpAcrossAReset) {
    StateDir state;
    write_file(state.file("bkpsram.bin"), bkpsram(0, 1));
    const uint16_t port = vesk_test::free_loopback_port();
    SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--on-crash=exit",
                                        "--log-port=tcp:" + std::to_string(port)});
    ASSERT_TRUE(sim.wait_for_error("Log port: 127.0.0.1:" + std::to_string(port))) << sim.errors();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
    const std::string log = read_until(fd, "Startup complete\r\n");
    close(fd);
    for (size_t pos : in_order(log, boot_lines(false))) EXPECT_NE(pos, std::string::npos) << log;
    EXPECT_EQ(sim.log(), "") << "standard output is not the log port here";
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
}

// The log port on a pseudo-terminal, read as a serial terminal program reads it: what was logged
// before the reader opened it waits there.
TEST(SimLogPort, PseudoTerminal) {
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST,
                   {"--state-dir=" + state.path, "--on-crash=exit", "--log-port=pty"});
    ASSERT_TRUE(sim.wait_for_error("\n")) << sim.errors();
    const std::smatch m = [&] {
        std::smatch r;
        std::regex_search(sim.errors(), r, std::regex("Log port: (/dev/pts/[0-9]+)\n"));
        return r;
    }();
    ASSERT_EQ(m.size(), 2u) << sim.errors();
    const int fd = open(m[1].str().c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(fd, 0) << strerror(errno);
    const std::string log = read_until(fd, "Startup complete\r\n");
    close(fd);
    for (size_t pos : in_order(log, boot_lines(false))) EXPECT_NE(pos, std::string::npos) << log;
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
}

// On the virtual clock a boot and then a device minute in which every firmware context waits go
// by in a jump: the minute is over long before a real one (the bound is generous, a third of a
// minute), the minute itself having cost the process less than a second of processor time.
TEST(SimBoot, AnIdleDeviceMinuteOnTheVirtualClockIsJumpedOver) {
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST_IDLE_PROBE,
                   {"--state-dir=" + state.path, "--clock=virtual", "--on-crash=exit"});
    // The minute's own processor time, from the start-up's last line (the applications start
    // after "Startup complete"): the start-up's, under the sanitizers on a loaded machine, says
    // nothing about whether the minute was jumped over or spun through.
    ASSERT_TRUE(sim.wait_for("Front Display Service started\r\n")) << sim.log() << sim.errors();
    const double booted = cpu_seconds(sim.pid());
    // The whole line: the log port may have sent only its start when the first part is seen.
    ASSERT_TRUE(sim.wait_for("Idled a device minute", std::chrono::seconds(20)))
        << sim.log() << sim.errors();
    ASSERT_TRUE(sim.wait_for(" ticks\r\n")) << sim.log() << sim.errors();
    EXPECT_LT(cpu_seconds(sim.pid()) - booted, 1.0);
    const std::smatch m = [&] {
        std::smatch found;
        std::regex_search(sim.log(), found, std::regex("Idled a device minute: ([0-9]+) ticks"));
        return found;
    }();
    ASSERT_EQ(m.size(), 2u) << sim.log();
    EXPECT_GE(std::stoul(m[1]), 60000u);
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
}
