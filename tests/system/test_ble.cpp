// The Bluetooth service on the simulator, driven from outside: without the setting the
// co-processor model's trace shows Init and SetDeviceName with the name and its zero, no Enable,
// and the default (false) is on the card; with "enabled" stored true (mtools) Init, the name,
// then Enable; a central connected, paired and gone through the control channel reaches the
// service as statuses (logged); a malformed frame from the model is dropped with its line and
// the service goes on; the setting is still true on the card afterwards. On the virtual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "card_image.h"
#include "host_test_support.h"
#include "sim_process.h"
#include "simctl_client.h"

using namespace sim_test;
using ::testing::HasSubstr;
using vesk_test::run_command;
using vesk_test::shell_quote;

namespace {

// The trace's Bluetooth commands as "Command data-in-hex", in order.
std::vector<std::string> ble_commands(const std::string& trace) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = trace.find("\"event\":\"ble\",\"command\":\"", at)) != std::string::npos) {
        at += sizeof "\"event\":\"ble\",\"command\":\"" - 1;
        const size_t end = trace.find('"', at);
        const std::string command = trace.substr(at, end - at);
        const size_t data = trace.find("\"data\":\"", end) + 8;
        out.push_back(command + " " + trace.substr(data, trace.find('"', data) - data));
    }
    return out;
}

std::string compact(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
    return out;
}

}  // namespace

TEST(SimBle, StartSequenceCentralAndMalformedFrameFromOutside) {
    StateDir state;
    const std::string image = state.file("emmc.img");
    ASSERT_EQ(run_command(std::string(VESK_MKIMAGE) + " --size 512M " + shell_quote(image)).status,
              0);
    const std::vector<Partition> parts = partitions(image);
    ASSERT_EQ(parts.size(), 2u);
    const std::string ext = mtools_drive(image, parts[1]);
    // Not a first run (whose power-on application powers off after 900 s, which the virtual
    // clock would reach while the test waits for the host).
    write_file(state.file("done.txt"), "");
    const vesk_test::CommandResult put =
        run_command("(mmd " + ext + " ::/apps_data 2>/dev/null; true) && mmd " + ext +
                    " ::/apps_data/power_on && mcopy " + ext + " " +
                    shell_quote(state.file("done.txt")) + " ::/apps_data/power_on/done.txt");
    ASSERT_EQ(put.status, 0) << put.output;

    // Without the setting: Init and the name, no Enable, and the default stored on the card.
    const std::string first_trace = state.file("first.jsonl");
    {
        SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--on-crash=exit",
                                            "--clock=virtual", "--trace=" + first_trace});
        ASSERT_TRUE(sim.wait_for(info_line("BLE", "Ready"))) << sim.log();
        EXPECT_THAT(
            simctl(state.path, "ble status").output,
            HasSubstr("state Ready pairing NotPaired peer \"\" name \"VORN Bar\" commands 2"));
        sim.signal(SIGTERM);
        sim.wait_exit();
    }
    EXPECT_EQ(ble_commands(read_file(first_trace)),
              (std::vector<std::string>{"Init ", "SetDeviceName 564f524e2042617200"}));
    const vesk_test::CommandResult defaults =
        run_command("mtype " + ext + " ::/apps_data/ble/settings.json");
    EXPECT_THAT(compact(defaults.output), HasSubstr("\"enabled\":false")) << defaults.output;

    // Stored true: Init, the name with its zero, then Enable.
    write_file(state.file("settings.json"), "{\"version\": 1, \"values\": {\"enabled\": true}}");
    ASSERT_EQ(run_command("mcopy -o " + ext + " " + shell_quote(state.file("settings.json")) +
                          " ::/apps_data/ble/settings.json")
                  .status,
              0);
    const std::string trace = state.file("trace.jsonl");
    SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--log-level=debug",
                                        "--on-crash=exit", "--clock=virtual", "--trace=" + trace});
    ASSERT_TRUE(sim.wait_for(info_line("BLE", "Enabled"))) << sim.log();
    EXPECT_EQ(ble_commands(read_file(trace)),
              (std::vector<std::string>{"Init ", "SetDeviceName 564f524e2042617200", "Enable "}));

    struct Step {
        const char* verb;
        const char* status;  // the service's line for the status it was given
    };
    const Step kSteps[] = {
        {"ble central connect", "Status Connected, NotPaired, peer \"5c:2e:11:84:0a:7f\""},
        {"ble central pair", "Status Connected, Paired, peer \"5c:2e:11:84:0a:7f\""},
        {"ble central disconnect", "Status Advertising, Paired, peer \"\""},
    };
    for (const Step& step : kSteps) {
        ASSERT_EQ(simctl(state.path, step.verb).status, 0) << step.verb;
        EXPECT_TRUE(sim.wait_for(info_line("BLE", step.status))) << step.verb << sim.log();
    }
    EXPECT_THAT(simctl(state.path, "ble status").output,
                HasSubstr("state Advertising pairing Paired peer \"\" name \"VORN Bar\""));
    EXPECT_NE(simctl(state.path, "ble central pair").status, 0) << "no central connected";

    ASSERT_EQ(simctl(state.path, "ble fault malformed oversize").status, 0);
    EXPECT_TRUE(sim.wait_for("Frame dropped: Data size above 500 (513 bytes)")) << sim.log();
    EXPECT_THAT(simctl(state.path, "ble status").output, HasSubstr("state Advertising"));
    EXPECT_TRUE(sim.running());
    EXPECT_EQ(sim.log().find("Packet lost!"), std::string::npos);

    sim.signal(SIGTERM);
    sim.wait_exit();
    const vesk_test::CommandResult stored =
        run_command("mtype " + ext + " ::/apps_data/ble/settings.json");
    EXPECT_THAT(compact(stored.output), HasSubstr("\"enabled\":true")) << stored.output;
}
