// The co-processor command-line bridge ("CliIntercomSrv") on the intercom against the
// co-processor's model and its shell persona, on the virtual clock (the model's line time and
// the bridge's waits are one time base, and the clock jumps over them).
//
// Checked: one command and its answer without the echo and the prompt; a second spawn while a
// pipe is attached gets ChannelTaken; a mute shell makes the answer call give up after 5 s; a
// flood of output with nobody reading is dropped in the receive thread, counted and logged,
// while the input channel's frames still arrive, and the bridge works again afterwards.
//
// Each test boots the board once, so each runs in a process of its own (CTest runs them so).
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <cli/cli_registry.h>
#include <cli_intercom.h>
#include <coproc_services.h>
#include <coproc_shell.h>
#include <sim_state.h>

#include "host_test_support.h"
#include "intercom_test_support.h"

using namespace intercom_test;

namespace {

vesk_test::HostTempDir g_state("cli_intercom_state");

void model_setup() {
    sim_state_set_dir(g_state.path());
    std::string error;
    ASSERT_TRUE(coproc_services_start(&error)) << error;
}

// Runs `body(bridge)` with the main registry's record and the bridge started as the table
// starts it.
template <typename Body>
void with_bridge(Body&& body) {
    static Body* g_body;
    g_body = &body;
    run_intercom(
        [](Intercom*) {
            vesk_record_create(RECORD_CLI, cli_registry_alloc());
            VeskThread* thread =
                vesk_thread_alloc_service("CliIntercomSrv", 2048, cli_intercom_srv, nullptr);
            vesk_thread_set_appid(thread, "cli_intercom");
            vesk_thread_start(thread);
            auto* bridge = static_cast<CliIntercom*>(vesk_record_open(RECORD_CLI_INTERCOM));
            (*g_body)(bridge);
            vesk_record_close(RECORD_CLI_INTERCOM);
        },
        model_setup, Clock::Virtual);
    coproc_services_stop();
}

std::string answer_to(const char* command, bool* ok) {
    VeskString* out = vesk_string_alloc();
    *ok = cli_command_sl_cli_send_command_get_response(out, command);
    std::string text = vesk_string_get_cstr(out);
    vesk_string_free(out);
    return text;
}

std::string model_version() {
    static std::string version;
    on_model([] { version = coproc_shell_firmware_version(); });
    return version;
}

TEST(CliIntercomBridge, AnswerWithoutEchoOrPromptAndOneSessionAtATime) {
    with_bridge([](CliIntercom* bridge) {
        bool ok = false;
        EXPECT_EQ(answer_to("device_info", &ok),
                  "sl_nwp_firmware: " + model_version() +
                      "\r\nsl_wifi_mac: 80:c9:55:0a:31:04\r\nsl_ble_mac: 80:c9:55:0a:31:05"
                      "\r\nsl_chip: 917");
        EXPECT_TRUE(ok);
        EXPECT_EQ(answer_to("nothing", &ok), "Unknown command: nothing");
        EXPECT_TRUE(ok);

        // The registry has the command.
        CliRegistryCommand command;
        auto* registry = static_cast<CliRegistry*>(vesk_record_open(RECORD_CLI));
        ASSERT_TRUE(cli_registry_get_command(registry, "sl_cli", &command));
        EXPECT_TRUE(command.flags & CliCommandFlagExclusive);
        vesk_record_close(RECORD_CLI);

        const PipeSideBundle first = pipe_alloc(128, 1);
        EXPECT_EQ(cli_intercom_spawn(bridge, first.bobs_side, true), CliIntercomSpawnStatusOk);
        const PipeSideBundle second = pipe_alloc(128, 1);
        EXPECT_EQ(cli_intercom_spawn(bridge, second.bobs_side, false),
                  CliIntercomSpawnStatusChannelTaken);
        pipe_free(second.bobs_side);
        pipe_free(second.alices_side);
        EXPECT_EQ(answer_to("device_info", &ok), "");
        EXPECT_FALSE(ok);
        // The first session's pipe ends the session: the bridge frees its side.
        pipe_free(first.alices_side);
        cli_intercom_join(bridge);
        EXPECT_NE(answer_to("device_info", &ok), "");
        EXPECT_TRUE(ok);
    });
}

TEST(CliIntercomBridge, AMuteShellMakesTheAnswerCallGiveUpAfterFiveSeconds) {
    with_bridge([](CliIntercom*) {
        on_model([] { coproc_shell_set_mute(true); });
        bool ok = true;
        const uint32_t start = vesk_get_tick();
        EXPECT_EQ(answer_to("device_info", &ok), "");
        const uint32_t took = vesk_get_tick() - start;
        EXPECT_FALSE(ok);
        EXPECT_GE(took, vesk_ms_to_ticks(5000));
        EXPECT_LT(took, vesk_ms_to_ticks(5500));
        on_model([] { coproc_shell_set_mute(false); });
        EXPECT_NE(answer_to("device_info", &ok), "");
        EXPECT_TRUE(ok);
    });
}

std::atomic<uint32_t> g_input_frames{0};

void on_input(const uint8_t*, size_t, void*) {
    ++g_input_frames;
}

TEST(CliIntercomBridge, AFloodNobodyReadsIsDroppedAndKeysStillArrive) {
    with_bridge([](CliIntercom* bridge) {
        auto* intercom = static_cast<Intercom*>(vesk_record_open(RECORD_INTERCOM));
        intercom_channel_open(intercom, IntercomChannelIdInput, on_input, nullptr);
        // The switch's position comes first, once the channel is announced.
        ASSERT_TRUE(wait_until([] { return g_input_frames >= 1; }, 5000));

        const PipeSideBundle pipe = pipe_alloc(128, 1);
        ASSERT_EQ(cli_intercom_spawn(bridge, pipe.bobs_side, true), CliIntercomSpawnStatusOk);
        on_model([] { coproc_shell_set_flood(true); });
        // 64 KB and the prompt, of which the pipe and the bridge's buffer hold 4224 bytes.
        EXPECT_TRUE(
            wait_until([bridge] { return cli_intercom_dropped_bytes(bridge) >= 61320; }, 60000))
            << cli_intercom_dropped_bytes(bridge);
        EXPECT_EQ(log_lines_with("Receive buffer full, output dropped").size(), 1u);

        const uint32_t before = g_input_frames;
        on_model([] { coproc_services_key(0, true); });
        EXPECT_TRUE(wait_until([before] { return g_input_frames > before; }, 5000));
        on_model([] { coproc_shell_set_flood(false); });

        // What the pipe holds is the session's first output.
        char first[8];
        ASSERT_EQ(pipe_receive(pipe.alices_side, first, sizeof first), sizeof first);
        EXPECT_EQ(std::string(first, sizeof first), "\r\n917>: ");
        pipe_free(pipe.alices_side);
        cli_intercom_join(bridge);
        bool ok = false;
        EXPECT_NE(answer_to("device_info", &ok), "");
        EXPECT_TRUE(ok);
        vesk_record_close(RECORD_INTERCOM);
    });
}

}  // namespace

namespace {

// The link losing its step with the co-processor (a corrupted frame) ends the session: the bridge
// lets go of the pipe (it was the bridge's to close) and a joiner returns; a new session works
// afterwards.
TEST(CliIntercomBridge, ALostSyncEndsTheSession) {
    with_bridge([](CliIntercom* bridge) {
        const PipeSideBundle pipe = pipe_alloc(128, 1);
        ASSERT_EQ(cli_intercom_spawn(bridge, pipe.bobs_side, true), CliIntercomSpawnStatusOk);
        // The shell's echo of the next byte comes with a wrong check: the device re-syncs.
        on_model([] { coproc_link_inject(CoprocLinkFaultBadCheck); });
        ASSERT_EQ(pipe_send(pipe.alices_side, "x", 1), 1u);
        ASSERT_TRUE(wait_until(
            [] { return !log_lines_with("Intercom lost sync, signaling death").empty(); }, 5000));
        ASSERT_TRUE(
            wait_until([&pipe] { return pipe_state(pipe.alices_side) == PipeStateBroken; }, 5000));
        cli_intercom_join(bridge);
        pipe_free(pipe.alices_side);
        ASSERT_TRUE(wait_until([] { return g_device.in_sync_events >= 2; }, 5000));
        bool ok = false;
        EXPECT_NE(answer_to("device_info", &ok), "");
        EXPECT_TRUE(ok);
    });
}

}  // namespace
