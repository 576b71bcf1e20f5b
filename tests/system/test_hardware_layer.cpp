// The whole hardware layer on the simulated board, seen from outside the simulator process: the
// start-up's tags in their fixed order on the debug probe's log capture, no stand-in of a
// hardware-layer module or chip driver but the ones listed below, the DMA channels in use once
// the device runs, and the update road driven through the control channel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "sim_process.h"
#include "simctl_client.h"

using namespace sim_test;

namespace {

// The hardware-layer steps that are still stand-ins in this build. Each logs a "Stub" line naming
// its step, and what its module sets up at boot is missing from the board. Empty once every
// module is in.
const std::set<std::string> kHalStandIns = {};

bool is_stand_in(const std::string& step) {
    return kHalStandIns.count(step) != 0;
}

// The first word of a "Stub" line that names a module of the hardware layer or a chip driver.
const char* const kHalNamePrefixes[] = {"vesk_hal_", "bq25798_", "bh1730_", "ssd1320_", "ns4168_"};

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

// The text between each occurrence of `marker` and the next (the first part starts at it).
std::vector<std::string> split_at(const std::string& text, const std::string& marker) {
    std::vector<std::string> parts;
    for (size_t at = text.find(marker); at != std::string::npos;) {
        const size_t next = text.find(marker, at + 1);
        parts.push_back(text.substr(at, next == std::string::npos ? next : next - at));
        at = next;
    }
    return parts;
}

uint64_t t_ns(const std::string& trace_line) {
    std::smatch m;
    static const std::regex t("\"t_ns\":([0-9]+)");
    return std::regex_search(trace_line, m, t) ? std::stoull(m[1]) : 0;
}

const char kOsInitOk[] = "[I][VeskHalOs] \x1b[0mInit OK\r\n";

// A simulator started on a fresh board whose log the debug probe captures from the start.
struct Board {
    StateDir state;
    std::string capture = state.file("capture.log");
    std::string trace = state.file("trace.jsonl");
    SimProcess sim{VESK_FIRMWARE_HOST,
                   {"--state-dir=" + state.path, "--on-crash=exit", "--log-capture=" + capture,
                    "--trace=" + trace}};
};

}  // namespace

// The start-up of both halves of the layer, each tag once and in the fixed order, before the
// banner's boot mode; the only "Stub" lines that name a hardware-layer step are the listed ones.
TEST(SimHardwareLayer, StartUpTagsInOrderAndNoStandInsButTheListed) {
    Board b;
    ASSERT_TRUE(b.sim.wait_for("Startup complete\r\n")) << b.sim.log() << b.sim.errors();
    const std::string log = read_file(b.capture);

    const std::vector<std::string> in_order = {
        // vesk_hal_init_early
        info_line("VeskHalOs", "Init OK"),
        // vesk_hal_init
        info_line("MPU", "Initialization successful"),
        info_line("VeskHalClock", "Init OK"),
        info_line("VeskHalNvm", "Init OK"),
        info_line("VeskHalSDMMC", "Init OK"),
        info_line("VeskHalRtc", "Init OK"),
        info_line("VeskHalInterrupt", "Init OK"),
        info_line("VeskHalSpiConfig", "Init OK"),
        info_line("VeskHalI2c", "Init OK"),
        "[I][VeskHalSAI] \x1b[0m",
        // the thread "Init" once the layer is up
        info_line("Morlund", "Boot mode 0"),
    };
    size_t from = 0;
    for (const std::string& line : in_order) {
        const size_t at = log.find(line, from);
        EXPECT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        if (at != std::string::npos) from = at + line.size();
        if (line.back() == '\n') {
            EXPECT_EQ(count(log, line), 1u) << line;
        }
    }

    std::set<std::string> hal_stubs;
    for (const std::string& line : split_lines(log)) {
        const size_t at = line.find("[Stub] \x1b[0m");
        if (at == std::string::npos) continue;
        const std::string rest = line.substr(at + 11);
        const std::string name = rest.substr(0, rest.find(':'));
        for (const char* prefix : kHalNamePrefixes) {
            if (name.rfind(prefix, 0) == 0) hal_stubs.insert(name);
        }
    }
    EXPECT_EQ(hal_stubs, kHalStandIns) << log;

    EXPECT_EQ(simctl(b.state.path, "power off").status, 0);
    EXPECT_EQ(b.sim.wait_exit(), 0);
}

// Once the device runs: the audio output holds the first GPDMA channel from the top of the
// allocator (its request line comes with playback), USART6, the log port, the next two (transmit,
// then receive) with their request lines, USART1, the intercom's port to the co-processor, the
// two after them, and the LED matrix the next two (the row table into SPI2 on TIM5's update,
// then the frames into OCTOSPI1); I2C and the back display's SPI none. Every other channel has
// never been handed out.
TEST(SimHardwareLayer, DmaChannelsInUseAfterBoot) {
    Board b;
    // The front display starts the matrix once its settings are read from the card, which may
    // be after the start-up has completed.
    ASSERT_TRUE(b.sim.wait_for("Startup complete\r\n")) << b.sim.log() << b.sim.errors();
    ASSERT_TRUE(b.sim.wait_for("Front Display Service started\r\n")) << b.sim.log();
    const vesk_test::CommandResult status = simctl(b.state.path, "gpdma status");
    ASSERT_EQ(status.status, 0) << status.output;

    struct Use {
        int request;  // -1: set only when a transfer starts
        std::string side;
    };
    std::map<uint32_t, Use> expected;
    uint32_t next = 11;
    if (!is_stand_in("vesk_hal_sai_init")) expected[next--] = {-1, ""};  // SAI1 block A
    expected[next--] = {122, "to-peripheral"};                           // USART6 transmit
    expected[next--] = {121, "from-peripheral"};                         // USART6 receive
    expected[next--] = {25, "to-peripheral"};                            // USART1 transmit
    expected[next--] = {24, "from-peripheral"};                          // USART1 receive
    expected[next--] = {84, "to-peripheral"};                            // TIM5 update: rows
    expected[next--] = {40, "to-peripheral"};                            // OCTOSPI1: frames

    const std::regex row(
        "channel ([0-9]+) resets ([0-9]+) request ([0-9]+) ([a-z-]+) interrupts (0x[0-9A-F]+) "
        "enabled [01]");
    size_t rows = 0;
    for (const std::string& line : split_lines(status.output)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, row)) << line;
        ++rows;
        const uint32_t channel = std::stoul(m[1]);
        const auto use = expected.find(channel);
        if (use == expected.end()) {
            EXPECT_EQ(m[2], "0") << "never handed out: " << line;
            continue;
        }
        EXPECT_EQ(m[2], "1") << "handed out once and kept: " << line;
        if (use->second.request >= 0) {
            EXPECT_EQ(std::stoi(m[3]), use->second.request) << line;
            EXPECT_EQ(m[4], use->second.side) << line;
        }
        EXPECT_NE(m[5], "0x0") << "its interrupts set up: " << line;
    }
    EXPECT_EQ(rows, 16u) << status.output;

    EXPECT_EQ(simctl(b.state.path, "power off").status, 0);
    EXPECT_EQ(b.sim.wait_exit(), 0);
}

// Boot mode Update written into the backup-SRAM record from outside, then a reset: the update
// boot runs only the early start-up, waits 200 ms, puts the mode back to Normal, enters the
// update loader, which finds no prepared update and returns, and resets; the next boot is a
// normal one.
TEST(SimHardwareLayer, UpdateRoadThroughTheControlChannel) {
    Board b;
    ASSERT_TRUE(b.sim.wait_for("Startup complete\r\n")) << b.sim.log() << b.sim.errors();
    EXPECT_EQ(simctl(b.state.path, "bkpsram read 12").output, "00\n");
    EXPECT_EQ(simctl(b.state.path, "bkpsram write 12 1").status, 0);
    EXPECT_EQ(simctl(b.state.path, "bkpsram read 12").output, "01\n");
    EXPECT_EQ(simctl(b.state.path, "reset").status, 0);
    ASSERT_TRUE(b.sim.wait_for_count("Startup complete\r\n", 2)) << b.sim.log() << b.sim.errors();
    EXPECT_EQ(count(b.sim.log(), "Firmware version:"), 2u) << "the update boot stays off the port";
    EXPECT_EQ(simctl(b.state.path, "bkpsram read 12").output, "00\n");

    // The capture across the three boots, each beginning with the first early step's line.
    const std::vector<std::string> boots = split_at(read_file(b.capture), kOsInitOk);
    ASSERT_EQ(boots.size(), 3u) << read_file(b.capture);
    const std::string& update = boots[1];
    // The update loader brings up the card's hardware itself and finds nothing to start: it is
    // silent, and no service starts.
    EXPECT_NE(update.find("[VeskHalSDMMC]"), std::string::npos) << update;
    for (const char* later : {"[Morlund]", "[SvcStartup]", "[Updater]"})
        EXPECT_EQ(update.find(later), std::string::npos) << "no \"Init\" thread: " << update;
    EXPECT_NE(boots[2].find(info_line("Morlund", "Boot mode 0")), std::string::npos) << boots[2];

    // The trace of the update boot: the early start-up, the 200 ms wait before the boot mode goes
    // back to Normal, the loader's look at the card, then the firmware's own reset.
    const std::vector<std::string> trace = split_lines(read_file(b.trace));
    std::vector<size_t> starts;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].find("\"model\":\"board\",\"event\":\"start\"") != std::string::npos)
            starts.push_back(i);
    }
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_NE(trace[starts[1] - 1].find("\"cause\":\"control\""), std::string::npos);
    size_t normal = 0;
    for (size_t i = starts[1]; i < starts[2]; ++i) {
        EXPECT_EQ(trace[i].find("\"model\":\"gpdma\""), std::string::npos) << trace[i];
        if (trace[i].find("\"model\":\"bkpsram\",\"event\":\"write\",\"offset\":12,\"size\":1,"
                          "\"value\":\"0x00000000\"") != std::string::npos)
            normal = i;
    }
    ASSERT_GT(normal, starts[1] + 1) << "the boot mode set back to Normal";
    // From the update boot's start: the line before the write may be a model's own (the front
    // display's image, written on the board's thread while the wait has begun).
    EXPECT_GE(t_ns(trace[normal]) - t_ns(trace[starts[1]]), 200'000'000u)
        << trace[starts[1]] << "\n"
        << trace[normal];
    // After the loader's attempt, the firmware's own reset ends the boot.
    EXPECT_NE(trace[starts[2] - 1].find("\"event\":\"system-reset\",\"cause\":\"software\""),
              std::string::npos)
        << trace[starts[2] - 1];

    EXPECT_EQ(simctl(b.state.path, "power off").status, 0);
    EXPECT_EQ(b.sim.wait_exit(), 0);
}

// A capture file that cannot be opened stops the start with the reason, before the firmware runs.
TEST(SimHardwareLayer, ACaptureFileThatCannotBeOpenedStopsTheStart) {
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path,
                                        "--log-capture=" + state.file("no/such/folder/log")});
    EXPECT_EQ(sim.wait_exit(), 1);
    EXPECT_NE(sim.errors().find("cannot open the log capture " + state.file("no/such/folder/log") +
                                ": No such file or directory"),
              std::string::npos)
        << sim.errors();
    EXPECT_EQ(sim.log().find("Firmware version:"), std::string::npos);
}
