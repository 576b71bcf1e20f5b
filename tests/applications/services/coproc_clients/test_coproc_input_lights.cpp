// The co-processor model's input source and status-light sink against the device's link: the
// switch's position comes first once the device opens the input channel, then keys, the switch
// and the encoder as the control verbs give them, one 4-byte event per frame; the device's
// status-light commands show under "lights".
#include <gtest/gtest.h>

#include <string>

#include <coproc_services.h>
#include <sim_state.h>

#include "host_test_support.h"
#include "intercom_test_support.h"

using namespace intercom_test;

namespace {

// Temporary directory that holds the model's state for the tests in this file.
vesk_test::HostTempDir g_state("coproc_state");

// Runs as the model's setup in run_intercom: the state directory must be set before the services
// start, and a failed start fails the test with the error text it reports.
void model_with_services() {
    sim_state_set_dir(g_state.path());
    std::string error;
    ASSERT_TRUE(coproc_services_start(&error)) << error;
}

// The verb's boolean result is thrown away, so callers judge success by the reply text alone, for
// example by whether it begins with "ok" or "error".
std::string run_verb(bool (*verb)(const SimControlArgs&, SimControlReply*),
                     const SimControlArgs& args) {
    SimControlReply reply;
    verb(args, &reply);
    return reply.text();
}

}  // namespace

TEST(CoprocInput, SwitchFirstThenKeysSwitchAndEncoderOneEventPerFrame) {
    // Static so the capture-less lambdas can fill them on the model's side and the test can read
    // them after the run.
    static std::string tap, bad_key, bad_switch;
    run_intercom(
        [](Intercom* intercom) {
            // Opening the input channel is what makes the model send the switch's position, so
            // waiting for one frame here guarantees that it arrives before any event from the
            // verbs below.
            intercom_channel_open(intercom, IntercomChannelIdInput, DeviceSide::on_rx, &g_device);
            wait_until([] { return g_device.frames >= 1; }, 1000);
            on_model([] {
                tap = run_verb(coproc_key_verb, {"ok", "tap"});
                bad_key = run_verb(coproc_key_verb, {"up", "tap"});
                // The refused key and switch verbs must add no frame, and the exact count of 5
                // asserted after the run checks this.
                bad_switch = run_verb(coproc_switch_verb, {"5"});
                run_verb(coproc_switch_verb, {"1"});
                run_verb(coproc_encoder_verb, {"-2"});
            });
            wait_until([] { return g_device.frames >= 5; }, 1000);
        },
        model_with_services);
    ASSERT_EQ(g_device.frames, 5u);
    // 0 device, 1 padding, 2-3 by device (little-endian words as received).
    const uint32_t expected[] = {0x00030001u, 0x00000000u, 0x01000000u, 0x00010001u, 0xFFFE0002u};
    // Each frame must be exactly one 4-byte event, compared as the word the device received.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(g_device.size[i], 4u) << i;
        EXPECT_EQ(g_device.first_word[i], expected[i]) << i;
    }
    // rfind(prefix, 0) returns 0 only when the text starts with the prefix.
    EXPECT_EQ(tap.rfind("ok", 0), 0u) << tap;
    EXPECT_EQ(bad_key.rfind("error", 0), 0u) << bad_key;
    EXPECT_EQ(bad_switch.rfind("error", 0), 0u) << bad_switch;
}

TEST(CoprocLights, DeviceCommandsShowUnderLights) {
    static std::string shown;
    run_intercom(
        [](Intercom* intercom) {
            IntercomChannel* lights =
                intercom_channel_open(intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
            // One buffer serves both commands, and each command is written into it just before it
            // is sent.
            uint8_t payload[kStatusLightsCommandSize];
            StatusLightsCommand run{};
            run.id = StatusLightsCommandIdRunPreset;
            run.as_run_preset.preset = StatusLightsPresetFade;
            // The lights verb prints this as "color 102030": the first three bytes are shown in
            // reverse order, followed by "alpha 255".
            run.as_run_preset.color = Color{0x30, 0x20, 0x10, 0xFF};
            status_lights_command_write(run, payload);
            intercom_tx(lights, payload, sizeof payload, 1000);
            StatusLightsCommand brightness{};
            brightness.id = StatusLightsCommandIdSetBrightness;
            brightness.as_set_brightness.brightness = 0.5f;
            status_lights_command_write(brightness, payload);
            intercom_tx(lights, payload, sizeof payload, 1000);
            // The verb is read only after the model has counted both commands, so its text
            // reflects the preset and the brightness together.
            wait_until([] { return coproc_services_lights().commands >= 2; }, 1000);
            on_model([] { shown = run_verb(coproc_lights_verb, {}); });
        },
        model_with_services);
    EXPECT_NE(shown.find("commands 2 preset 2 color 102030 alpha 255 brightness 0.500"),
              std::string::npos)
        << shown;
}
