// The module template over its tables (tally_test_applications.list): the service row starts the
// service, the model's verb pulses the counter, the counter's vector wakes the service, the
// command row prints and clears the total, and the counter's state file keeps COUNT as its
// lifetime says.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <morlund.h>
#include <sim_control.h>
#include <sim_model.h>
#include <sim_state.h>
#include <tally.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "board_test_support.h"
#include "cli_session_support.h"
#include "firmware_test_support.h"
#include "host_test_support.h"
#include "log_capture_support.h"

extern const SimModel tally_counter_model;

namespace {

// What a run leaves for the checks after it, outside the system heap.
struct World {
    vesk_test::LogCapture log;
    vesk_test::CliTranscript cli;
    std::string replies;        // the verbs' replies, in order
    bool woken[3] = {};         // the vector woke the service after each burst of pulses
    std::string total_printed;  // "tally total" after the first burst
    std::string after_clear;    // "tally total" after "tally clear"
};

// A control verb, as the control channel runs it (model context).
std::string verb(const std::string& line) {
    std::string text;
    board_test::on_host_thread([&] {
        SimControlReply reply;
        text = sim_control_execute(line, &reply);
    });
    return text;
}

// Waits (bounded, on the virtual clock) for the service's line "Total: N" after the vector woke it.
bool wait_for_log(const World& w, const std::string& message) {
    for (int i = 0; i < 1000; ++i) {
        if (w.log.text().find(message) != std::string::npos) return true;
        vesk_delay_tick(1);
    }
    return false;
}

// The command through its row of the command table, as the shell runs it.
std::string run_command(World* w, const char* args) {
    const MorlundInternalCommandApplication* row = nullptr;
    for (size_t i = 0; i < MORLUND_CLI_COMMANDS_COUNT; ++i) {
        if (std::string_view(MORLUND_CLI_COMMANDS[i].name) == "tally")
            row = &MORLUND_CLI_COMMANDS[i];
    }
    if (row == nullptr) return "no row";
    { vesk_test::CliSession session(&w->cli, row->callback, args); }
    return w->cli.text();
}

}  // namespace

TEST(Tally, PulsesReachTheTotalThroughTheVectorTheCommandAndTheStateFile) {
    vesk_test::HostTempDir state("vesk_tally");
    sim_state_set_dir(state.path());
    sim_state_register(tally_counter_model.state_files);
    sim_control_reset();
    sim_control_register(tally_counter_model.verbs);
    std::string error;
    ASSERT_TRUE(tally_counter_model.attach(&error)) << error;
    tally_counter_model.power_on();

    static World w;
    vesk_test::run_firmware(
        [] {
            vesk_log_set_level(VeskLogLevelDebug);
            vesk_log_add_handler({vesk_test::LogCapture::handler, &w.log});
            morlund_init_services();
            (void)vesk_record_open(RECORD_TALLY);
            w.replies += verb("tally pulse 3");
            w.woken[0] = wait_for_log(w, "Total: 3");
            w.total_printed = run_command(&w, "total");
            w.after_clear = run_command(&w, "clear");
            w.after_clear += run_command(&w, "total");
            w.replies += verb("tally count");
            // Across the counter's 16-bit wrap.
            w.replies += verb("tally pulse 65535");
            w.woken[1] = wait_for_log(w, "Total: 65535");
            w.replies += verb("tally pulse 2");
            w.woken[2] = wait_for_log(w, "Total: 65537");
            w.replies += verb("tally count");
            vesk_record_close(RECORD_TALLY);
        },
        vesk_test::virtual_time());

    EXPECT_EQ(w.replies, "ok\nok 0\nok\nok\nok 1\n");
    EXPECT_TRUE(w.woken[0] && w.woken[1] && w.woken[2]) << w.log.text();
    EXPECT_EQ(w.total_printed, "Total: 3\r\n");
    EXPECT_EQ(w.after_clear, "Cleared\r\nTotal: 0\r\n");
    EXPECT_EQ(verb("tally pulse 65536").rfind("error", 0), 0u);

    // COUNT is in the chip's file: kept by a system reset, gone with the power.
    tally_counter_model.flush();
    sim_state_apply(SimPowerEventSystemReset);
    ASSERT_TRUE(tally_counter_model.attach(&error)) << error;
    EXPECT_EQ(verb("tally count"), "ok 1\n");
    sim_state_apply(SimPowerEventPowerRemoval);
    ASSERT_TRUE(tally_counter_model.attach(&error)) << error;
    EXPECT_EQ(verb("tally count"), "ok 0\n");
    sim_control_reset();
}
