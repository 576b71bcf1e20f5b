// The supervisor on the simulator, on the virtual clock, its warnings compared on both panels'
// glass with what the GUI library renders for them: a critical battery on no charger counts down
// once a second and the device switches itself off at 30; a blank card asks for a long Ok before
// it makes both volumes, which fsck.exfat passes after the reboot, and a failing card shows the
// failure and keeps the backup-SRAM record; a co-processor that stops answering its handshakes
// shows the intercom error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bkpsram_image.h"
#include "card_image.h"
#include "host_test_support.h"
#include "sim_process.h"
#include "supervisor_glass.h"

using namespace sim_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr int kExitPoweredOff = 92;  // the charger's ship mode
constexpr char kTag[] = "Supervisor";
constexpr uint32_t kDebugFlag = 1;

// The board-time stamp (ms) of the first log line ending in `message`, -1 without one.
long long stamp_of(const std::string& log, const std::string& message) {
    const size_t at = log.find("[" + std::string(kTag) + "] \x1b[0m" + message);
    if (at == std::string::npos) return -1;
    const size_t line = log.rfind('\n', at);
    return atoll(log.c_str() + (line == std::string::npos ? 0 : line + 1));
}

std::vector<std::string> simulator_args(const StateDir& state, std::vector<std::string> more) {
    std::vector<std::string> args = {"--state-dir=" + state.path, "--clock=virtual",
                                     "--on-crash=exit", "--log-level=debug"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string countdown_back(int seconds) {
    return "Battery critical\nPlease connect charger\nPower off in " + std::to_string(seconds) +
           " sec.";
}

std::string countdown_front(int seconds) {
    return "Connect charger\nPower off in " + std::to_string(seconds) + " sec.";
}

// Looks at the back glass until `done(glass)` holds or the simulator ends (bounded).
template <typename Done>
bool back_until(SimProcess& sim, ControlLink& link, Done&& done) {
    const auto deadline = Clock::now() + kGenerous;
    while (Clock::now() < deadline && sim.running()) {
        if (done(glass(link, "back-display"))) return true;
        sim.read_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

namespace {

// One run of a critical battery on no charger: the counts the back's pictures showed, in order,
// and how many pictures were no warning's; the simulator's log and exit code.
struct CountdownRun {
    std::vector<int> counts;
    int unexpected = 0;
    int exit_code = -1;
    std::string log;
};

CountdownRun run_countdown(const std::vector<Rendering>& renderings, size_t low) {
    CountdownRun run;
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST, simulator_args(state, {}));
    if (!sim.wait_for("All partitions are OK")) {
        run.log = sim.log() + sim.errors();
        return run;
    }
    ControlLink link(state.path);
    link.request("charger unplug");
    link.request("charger battery 3000");
    BackGlassWatch watch;
    const auto deadline = Clock::now() + kGenerous;
    while (Clock::now() < deadline && watch.next(link)) {
        if (!watch.changed) continue;
        int shown = -1;
        for (size_t i = 0; i < low && shown < 0; ++i)
            if (back_shows(watch.pixels, renderings[i])) shown = 30 - static_cast<int>(i);
        if (shown >= 0) {
            if (run.counts.empty() || run.counts.back() != shown) run.counts.push_back(shown);
        } else if (!back_blank(watch.pixels) && !back_shows(watch.pixels, renderings[low])) {
            ++run.unexpected;
        }
    }
    run.exit_code = sim.wait_exit();
    run.log = sim.log() + sim.errors();
    return run;
}

}  // namespace

// Critical on battery: the back shows 30 - n seconds after n ticks (every picture the panel
// showed is one of the renderings, the count never goes up); the power-off comes 30 s after the
// warning and the simulator ends in ship mode. The panel's pictures are looked at while board
// time runs: a host too loaded to look within one board second may miss the one of 29 s, and the
// run is then made again (at most three times).
TEST(SimSupervisor, CriticalBatteryCountsDownAndSwitchesOff) {
    std::vector<WarningText> texts;
    for (int s = 30; s >= 0; --s) texts.push_back({countdown_front(s), countdown_back(s)});
    texts.push_back({"Battery low", "Battery low"});
    const std::vector<Rendering> renderings = render_warnings(texts);
    const size_t low = texts.size() - 1;

    CountdownRun run;
    bool saw_29 = false;
    for (int attempt = 0; attempt < 3 && !saw_29; ++attempt) {
        run = run_countdown(renderings, low);
        ASSERT_EQ(run.exit_code, kExitPoweredOff) << run.log;
        EXPECT_EQ(run.unexpected, 0) << "pictures that are no warning's";
        ASSERT_FALSE(run.counts.empty()) << "the countdown was seen";
        for (size_t i = 1; i < run.counts.size(); ++i) EXPECT_LT(run.counts[i], run.counts[i - 1]);
        saw_29 = std::find(run.counts.begin(), run.counts.end(), 29) != run.counts.end();
    }
    EXPECT_TRUE(saw_29) << "the picture of 29 s";

    const long long start = stamp_of(run.log, "Battery critical warning received");
    const long long end = stamp_of(run.log, "Battery critical timeout reached");
    ASSERT_GE(start, 0) << run.log;
    EXPECT_GE(end - start, 30000);
    EXPECT_LE(end - start, 30050) << "one tick a second";
    EXPECT_THAT(run.log, Not(HasSubstr("Power off failed")));
}

// The front shows the same countdown as the back.
TEST(SimSupervisor, CriticalBatteryCountdownOnTheFront) {
    std::vector<WarningText> texts;
    for (int s = 30; s >= 0; --s) texts.push_back({countdown_front(s), countdown_back(s)});
    const std::vector<Rendering> renderings = render_warnings(texts);
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST, simulator_args(state, {}));
    ASSERT_TRUE(sim.wait_for("All partitions are OK")) << sim.log() << sim.errors();
    ControlLink link(state.path);
    link.request("charger unplug");
    link.request("charger battery 3000");
    int matched = 0;
    const auto deadline = Clock::now() + kGenerous;
    while (Clock::now() < deadline) {
        const std::vector<uint8_t> front = glass(link, "front-display");
        if (front.empty()) break;
        for (const Rendering& r : renderings) matched += front_shows(front, r);
    }
    EXPECT_EQ(sim.wait_exit(), kExitPoweredOff);
    EXPECT_GT(matched, 0);
}

// A blank card: the warning of no partitions swallows Back and the switch; Ok asks first (another
// key takes the question back), and only a long Ok of a new press makes the volumes. The record
// is reset and the device reboots without the warning; switched off, both volumes pass
// fsck.exfat -n.
TEST(SimSupervisor, BlankCardIsFormattedAfterALongOk) {
    const std::vector<Rendering> r = render_warnings({
        {"No partitions\nPress OK to format",
         "Incorrect partitions\nPress OK to format\nDevice will reboot"},
        {"Hold OK to erase", "Hold OK to erase"},
    });
    StateDir state;
    write_file(state.file("bkpsram.bin"), bkpsram(kDebugFlag));
    SimProcess sim(VESK_FIRMWARE_HOST, simulator_args(state, {"--emmc=blank", "--emmc-size=512M"}));
    ASSERT_TRUE(sim.wait_for("No partitions found")) << sim.log() << sim.errors();
    ControlLink link(state.path);
    ASSERT_TRUE(back_until(sim, link, [&](const auto& g) { return back_shows(g, r[0]); }))
        << sim.log();
    EXPECT_TRUE(front_shows(glass(link, "front-display"), r[0]));

    link.request("key back tap");
    link.request("switch 2");
    ASSERT_TRUE(sim.wait_for("InputKeyBack InputTypeRelease")) << sim.log();
    EXPECT_TRUE(back_shows(glass(link, "back-display"), r[0])) << "Back and the switch do nothing";

    link.request("key ok tap");
    ASSERT_TRUE(sim.wait_for("OK pressed event received")) << sim.log();
    ASSERT_TRUE(back_until(sim, link, [&](const auto& g) { return back_shows(g, r[1]); }));
    EXPECT_TRUE(front_shows(glass(link, "front-display"), r[1]));
    EXPECT_THAT(sim.log(), Not(HasSubstr("Creating filesystem...")));

    // Another key takes the question back; Ok asks again.
    link.request("key back tap");
    ASSERT_TRUE(back_until(sim, link, [&](const auto& g) { return back_shows(g, r[0]); }));
    link.request("key ok tap");
    ASSERT_TRUE(sim.wait_for_count("OK pressed event received", 2)) << sim.log();
    ASSERT_TRUE(back_until(sim, link, [&](const auto& g) { return back_shows(g, r[1]); }));

    link.request("key ok press");
    ASSERT_TRUE(sim.wait_for("Filesystem was successfully created")) << sim.log() << sim.errors();
    link.request("key ok release");
    ASSERT_TRUE(sim.wait_for_count("Firmware version:", 2)) << "rebooted: " << sim.log();
    ASSERT_TRUE(sim.wait_for_count("All partitions are OK", 1)) << sim.log();
    EXPECT_EQ(count(sim.log(), "No partitions found"), 1u);
    EXPECT_EQ(bkpsram_flags(state) & kDebugFlag, 0u) << "the record was reset";

    // Switched off by a critical battery, so that the volumes are shut down cleanly.
    ControlLink after(state.path);
    after.request("charger unplug");
    after.request("charger battery 3000");
    EXPECT_EQ(sim.wait_exit(), kExitPoweredOff) << sim.log() << sim.errors();
    const std::string image = state.file("emmc.img");
    const std::vector<Partition> parts = partitions(image);
    ASSERT_EQ(parts.size(), 2u);
    for (const Partition& p : parts) {
        const vesk_test::CommandResult c = fsck(image, p, state.file("part.img"), "fsck.exfat");
        EXPECT_EQ(c.status, 0) << c.output;
    }
}

// A card that fails while the volumes are made: the failure is shown until a key, the record is
// kept, and the device reboots into the same warning.
TEST(SimSupervisor, FailedFormatShowsItsErrorAndKeepsTheRecord) {
    const std::vector<Rendering> r = render_warnings({{"Repair failed\nPress any key", ""}});
    StateDir state;
    write_file(state.file("bkpsram.bin"), bkpsram(kDebugFlag));
    SimProcess sim(VESK_FIRMWARE_HOST, simulator_args(state, {"--emmc=blank", "--emmc-size=512M"}));
    ASSERT_TRUE(sim.wait_for("No partitions found")) << sim.log() << sim.errors();
    ControlLink link(state.path);
    link.request("key ok tap");
    ASSERT_TRUE(sim.wait_for("OK pressed event received")) << sim.log();
    link.request("emmc fault command-timeout 1000000");
    link.request("key ok press");
    ASSERT_TRUE(sim.wait_for("Failed to make filesystem: ")) << sim.log() << sim.errors();
    link.request("key ok release");
    const auto deadline = Clock::now() + kGenerous;
    bool shown = false;
    while (!shown && Clock::now() < deadline && sim.running()) {
        shown = front_shows(glass(link, "front-display"), r[0]);
    }
    EXPECT_TRUE(shown) << "the failure on the front";
    EXPECT_THAT(sim.log(), Not(HasSubstr("Rebooting...")));
    EXPECT_EQ(bkpsram_flags(state) & kDebugFlag, kDebugFlag);

    link.request("emmc fault command-timeout 0");
    link.request("key back tap");
    ASSERT_TRUE(sim.wait_for("Rebooting...")) << sim.log();
    ASSERT_TRUE(sim.wait_for_count("No partitions found", 2)) << sim.log();
    EXPECT_EQ(bkpsram_flags(state) & kDebugFlag, kDebugFlag) << "the record was kept";
}

// A co-processor that stops answering: after the link's failed handshakes the front shows the
// intercom error (the back adds the link's text).
TEST(SimSupervisor, SilentCoprocessorShowsTheIntercomError) {
    const std::vector<Rendering> r = render_warnings({{"Intercom error\nUpdate firmware", ""}});
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST, simulator_args(state, {}));
    ASSERT_TRUE(sim.wait_for("All partitions are OK")) << sim.log() << sim.errors();
    ControlLink link(state.path);
    link.request("coproc fault silent-handshake on");
    link.request("coproc fault resync");
    ASSERT_TRUE(sim.wait_for("Intercom error received: ")) << sim.log();
    const auto deadline = Clock::now() + kGenerous;
    bool shown = false;
    while (!shown && Clock::now() < deadline && sim.running()) {
        shown = front_shows(glass(link, "front-display"), r[0]);
    }
    EXPECT_TRUE(shown) << sim.log();
}

// Critical while a charger's fault holds charging off: the power-off is refused and retried each
// second, and past the countdown the texts ask for the charger without a count.
TEST(SimSupervisor, RefusedPowerOffAsksForTheChargerWithoutACount) {
    const std::vector<Rendering> r =
        render_warnings({{"Connect charger", "Battery critical\nPlease connect charger"}});
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST, simulator_args(state, {}));
    ASSERT_TRUE(sim.wait_for("All partitions are OK")) << sim.log() << sim.errors();
    ControlLink link(state.path);
    link.request("charger plug dcp");
    link.request("charger fault tshut on");
    link.request("charger battery 3000");
    ASSERT_TRUE(sim.wait_for_count("Power off failed", 2)) << sim.log();
    EXPECT_TRUE(back_until(sim, link, [&](const auto& g) { return back_shows(g, r[0]); }));
    EXPECT_TRUE(front_shows(glass(link, "front-display"), r[0]));
    EXPECT_TRUE(sim.running());
}

// The themes' rows name the display mirror's class, whose constructor reads the GUI's frame
// buffers; the renderings here make no mirror and run without the GUI service.
const uint8_t* gui_display_get_frame_buffer(Gui*, GuiDisplayId) {
    return nullptr;
}
