// The simulator boots with the co-processor's model on the intercom link: the first handshake
// succeeds, the model announces every channel it serves, and a re-sync asked for through the
// control channel ("coproc fault resync") is a second handshake of the running link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "host_test_support.h"
#include "sim_process.h"
#include "simctl_client.h"

using namespace sim_test;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(SimIntercom, LinkSyncsAtBootAndAgainOnRequest) {
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST,
                   {"--state-dir=" + state.path, "--log-level=debug", "--on-crash=exit"});
    for (const char* name :
         {"Wifi", "WifiData", "StatusLights", "Cli", "Ble", "CryptoBackup", "TlsCrypto", "Matter"})
        EXPECT_TRUE(sim.wait_for(std::string("OTHER side ready: ") + name + "\r\n")) << sim.log();
    EXPECT_EQ(sim.log().find("Initial sync failed"), std::string::npos) << sim.log();
    // The co-processor's information list reached the device's list whole.
    EXPECT_TRUE(sim.wait_for("Data ready")) << sim.log();
    // The input service opened its channel, and the switch's position came right after it.
    EXPECT_TRUE(sim.wait_for("THIS side ready: Input\r\n")) << sim.log();
    EXPECT_TRUE(sim.wait_for("InputKeyApps InputTypeRelease 1\r\n")) << sim.log();
    EXPECT_EQ(sim.log().find("OTHER side ready: Input"), std::string::npos)
        << "the model receives nothing on the input channel";

    EXPECT_EQ(simctl(state.path, "coproc fault resync").status, 0);
    bool twice = false;
    for (int i = 0; i < 100 && !twice; ++i) {
        const vesk_test::CommandResult status = simctl(state.path, "coproc status");
        twice = status.output.find("handshakes 2 ") != std::string::npos;
        if (!twice) sim.read_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(twice);
    EXPECT_THAT(simctl(state.path, "help").output, HasSubstr("coproc fault resync"));
    // The co-processor's input verbs reach the input service as channel-0 frames, which it
    // publishes as events (logged at debug level); the status lights have had their start-up
    // brightness and the light level's changes, and no preset yet.
    EXPECT_EQ(simctl(state.path, "key ok tap").status, 0);
    for (const char* line : {"InputKeyOk InputTypePress 2\r\n", "InputKeyOk InputTypeShort 2\r\n",
                             "InputKeyOk InputTypeRelease 2\r\n"})
        EXPECT_TRUE(sim.wait_for(line)) << sim.log();
    EXPECT_EQ(simctl(state.path, "switch 3").status, 0);
    EXPECT_TRUE(sim.wait_for("InputKeyApps InputTypeRelease 3\r\n")) << sim.log();
    EXPECT_EQ(simctl(state.path, "switch 1").status, 0);
    EXPECT_TRUE(sim.wait_for("InputKeyCustom InputTypeRelease 4\r\n")) << sim.log();
    EXPECT_NE(simctl(state.path, "switch 9").status, 0);
    // The status lights' first command follows their setting's read from the card.
    const std::string lights =
        simctl_until(sim, state.path, "lights", [](const std::string& output) {
            return output.find("commands 0 ") == std::string::npos;
        }).output;
    EXPECT_THAT(lights, HasSubstr(" preset 0 color 000000 alpha 0 brightness "));
    EXPECT_THAT(lights, Not(HasSubstr("commands 0 "))) << lights;
    EXPECT_TRUE(sim.running());
    EXPECT_EQ(sim.log().find("Intercom error"), std::string::npos) << sim.log();
    EXPECT_EQ(sim.log().find("sync failed"), std::string::npos) << sim.log();
}

// Taps from the co-processor while it asks for a handshake after every 25 frames it sends, on
// the virtual clock (board time jumps whenever everything waits): every tap reaches the input
// service as one Press and one Release, whatever the taps' spacing against the input frames and
// the handshakes; and the link's counters agree on both sides: the frames the model reports sent
// are the frames the device reports received at the last handshake. A handshake between a tap's
// two frames holds its Release for the handshake's settling time, and while the device is busy
// board time runs with the host's: on a loaded host such a tap can outlast the long press and
// count as a Long, never as neither or both.
struct TapSoak {
    const char* name;
    uint32_t taps;
    uint32_t every_ms;
};

class SimIntercomSoak : public ::testing::TestWithParam<TapSoak> {};

// The co-processor reset through its reset line (boot strap high), three times in a row: each
// time it boots, asks for a handshake and announces its channels again, the device announces its
// own again, and a key tapped after it reaches the input service; nothing stays queued.
TEST(SimIntercom, KeysWorkAfterEachOfThreeCoprocessorResets) {
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--log-level=debug",
                                        "--on-crash=exit", "--clock=virtual"});
    ASSERT_TRUE(sim.wait_for("InputKeyApps InputTypeRelease 1\r\n")) << sim.log();
    for (size_t reset = 1; reset <= 3; ++reset) {
        for (const char* step : {"pin PC7 drive high", "pin PA4 drive high", "pin PA4 drive low",
                                 "pin PA4 drive high"})
            ASSERT_EQ(simctl(state.path, step).status, 0) << step;
        ASSERT_TRUE(sim.wait_for_count("Co-processor started over", reset)) << sim.log();
        ASSERT_TRUE(sim.wait_for_count("THIS side ready: Input\r\n", reset + 1)) << sim.log();
        const std::string ready =
            simctl_until(sim, state.path, "coproc status", [](const std::string& output) {
                return output.find(" queued 0") != std::string::npos;
            }).output;
        EXPECT_THAT(ready, HasSubstr(" queued 0"));
        ASSERT_EQ(simctl(state.path, "key ok tap").status, 0);
        EXPECT_TRUE(sim.wait_for_count("InputKeyOk InputTypeRelease", reset)) << sim.log();
    }
    EXPECT_THAT(simctl(state.path, "coproc-boot").output, HasSubstr("boots 3 mode firmware"));
    EXPECT_EQ(count(sim.log(), "InputKeyOk InputTypePress"), 3u);
    EXPECT_EQ(sim.log().find("Intercom error"), std::string::npos) << sim.log();
    EXPECT_TRUE(sim.running());
}

namespace {

// The number after `key` in the last line holding `key`.
uint64_t last_number_after(const std::string& text, const std::string& key) {
    const size_t at = text.rfind(key);
    return at == std::string::npos ? ~uint64_t{0}
                                   : strtoull(text.c_str() + at + key.size(), nullptr, 10);
}

// What the log says of one key's presses, by sequence number: how many Press, Release, Short
// and Long lines each had.
struct TapRecord {
    size_t presses = 0;
    size_t releases = 0;
    size_t shorts = 0;
    size_t longs = 0;
};

std::map<uint64_t, TapRecord> taps_in_log(const std::string& log, const std::string& key) {
    std::map<uint64_t, TapRecord> taps;
    const std::string prefix = key + " InputType";
    size_t line_start = 0;
    while (line_start < log.size()) {
        size_t line_end = log.find('\n', line_start);
        if (line_end == std::string::npos) line_end = log.size();
        const std::string line = log.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        const size_t at = line.find(prefix);
        if (at == std::string::npos || line.find("[Input]") == std::string::npos) continue;
        const char* type = line.c_str() + at + prefix.size();
        const char* space = strchr(type, ' ');
        if (space == nullptr) continue;
        const std::string name(type, space);
        TapRecord& tap = taps[strtoull(space + 1, nullptr, 10)];
        if (name == "Press") {
            ++tap.presses;
        } else if (name == "Release") {
            ++tap.releases;
        } else if (name == "Short") {
            ++tap.shorts;
        } else if (name == "Long") {
            ++tap.longs;
        }
    }
    return taps;
}

}  // namespace

TEST_P(SimIntercomSoak, EveryTapOnceAcrossResyncsAndTheCountersAgree) {
    const TapSoak& soak = GetParam();
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--log-level=debug",
                                        "--on-crash=exit", "--clock=virtual"});
    ASSERT_TRUE(sim.wait_for("InputKeyApps InputTypeRelease 1\r\n")) << sim.log();
    ASSERT_EQ(simctl(state.path, "coproc fault resync-every 25").status, 0);
    ASSERT_EQ(simctl(state.path, "key ok taps " + std::to_string(soak.taps) + " " +
                                     std::to_string(soak.every_ms))
                  .status,
              0);
    const auto limit = std::chrono::seconds(240);
    EXPECT_TRUE(sim.wait_for_count("InputKeyOk InputTypeRelease", soak.taps, limit));
    ASSERT_EQ(simctl(state.path, "coproc fault resync-every off").status, 0);
    const size_t handshakes = count(sim.log(), "[IntercomSrv] \x1b[0mIn sync: ");
    ASSERT_EQ(simctl(state.path, "coproc fault resync").status, 0);
    ASSERT_TRUE(sim.wait_for_count("[IntercomSrv] \x1b[0mIn sync: ", handshakes + 1)) << sim.log();
    const std::string log = sim.log();
    EXPECT_EQ(count(log, "InputKeyOk InputTypePress"), soak.taps);
    EXPECT_EQ(count(log, "InputKeyOk InputTypeRelease"), soak.taps);
    // Each tap once as a Press and a Release, with one Short or, when a handshake came between
    // its two frames and held the Release past the long press, one Long.
    const std::map<uint64_t, TapRecord> taps = taps_in_log(log, "InputKeyOk");
    EXPECT_EQ(taps.size(), soak.taps);
    size_t shorts = 0;
    for (const auto& [sequence, tap] : taps) {
        ASSERT_EQ(tap.presses, 1u) << "tap " << sequence;
        ASSERT_EQ(tap.releases, 1u) << "tap " << sequence;
        EXPECT_EQ(tap.shorts + tap.longs, 1u) << "tap " << sequence;
        shorts += tap.shorts;
    }
    EXPECT_LE(soak.taps - shorts, handshakes + 1);
    EXPECT_EQ(count(log, "InputKeyOk InputTypeShort"), shorts);
    const std::string status = simctl(state.path, "coproc status").output;
    EXPECT_GE(last_number_after(status, "handshakes "), soak.taps * 2 / 25);
    EXPECT_EQ(last_number_after(status, " sent "), last_number_after(log, ", received ")) << status;
    EXPECT_EQ(last_number_after(log, ", corrupted "), 0u);
    EXPECT_EQ(last_number_after(status, " bad "), 0u) << status;
    EXPECT_THAT(status, HasSubstr(" queued 0")) << status;
    EXPECT_EQ(log.find("Intercom error"), std::string::npos);
    EXPECT_EQ(log.find("Corrupted frame"), std::string::npos);
    EXPECT_TRUE(sim.running());
}

// A minute of taps 25 ms apart; then taps 5 ms apart, quicker than the device's input frames
// can be served one turn each.
INSTANTIATE_TEST_SUITE_P(Taps, SimIntercomSoak,
                         ::testing::Values(TapSoak{"Every25ms", 2400, 25},
                                           TapSoak{"Every5ms", 2400, 5}),
                         [](const auto& info) { return std::string(info.param.name); });
