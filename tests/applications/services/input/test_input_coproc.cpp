// The input service against the co-processor's model over the link: once the service has opened
// the input channel the model reports the switch's position, so the position is known without
// any move; its keys, switch and encoder become events; a payload of the wrong size on the wire
// is dropped with a warning while the service goes on.
#include <gtest/gtest.h>

#include <string>

#include <coproc_reset.h>
#include <coproc_services.h>
#include <gpio_model.h>
#include <input.h>
#include <input_i.h>
#include <sim_state.h>
#include <sl_info.h>
#include <vesk/core/state.h>

#include "host_test_support.h"
#include "intercom_test_support.h"

using namespace intercom_test;

namespace {

vesk_test::HostTempDir g_state("input_coproc_state");

void model_with_services() {
    sim_state_set_dir(g_state.path());
    std::string error;
    ASSERT_TRUE(coproc_services_start(&error)) << error;
}

int32_t input_service(void*) {
    return input_srv(nullptr);
}

struct Events {
    static constexpr size_t kMax = 64;
    InputEvent events[kMax];
    std::atomic<size_t> count{0};
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<Events*>(context);
        const size_t n = self->count;
        if (n < kMax) self->events[n] = *static_cast<const InputEvent*>(message);
        self->count = n + 1;
    }
};

Events g_events;

// The input service started, its events recorded in g_events.
Input* start_input_with_events() {
    VeskThread* service = vesk_thread_alloc_service("InputSrv", 1024, input_service, nullptr);
    vesk_thread_start(service);
    auto* pubsub = static_cast<VeskPubSub*>(vesk_record_open(RECORD_INPUT_EVENTS));
    vesk_pubsub_subscribe(pubsub, Events::on_event, &g_events);
    return static_cast<Input*>(vesk_record_open(RECORD_INPUT));
}

uint8_t switch_position(Input* input) {
    uint8_t position;
    vesk_state_get(input_get_switch_pos(input), &position);
    return position;
}

}  // namespace

TEST(InputFromTheCoprocessor, SwitchReportedAtOpenThenKeysAndADroppedPayload) {
    static uint8_t first_position;
    static uint32_t dropped;
    g_events.count = 0;
    run_intercom(
        [](Intercom*) {
            Input* input = start_input_with_events();
            // The model's report of its position (Apps), right after the channel's announcement.
            wait_until([input] { return switch_position(input) != InputSwitchPositionMAX; }, 1000);
            first_position = switch_position(input);
            wait_until([] { return g_events.count >= 3; }, 1000);
            on_model([] {
                const uint8_t five[5] = {0, 0, 0, 0, 0};
                coproc_link_send(IntercomChannelIdInput, five, sizeof five);
                coproc_services_key(InputButtonBack, true);
                coproc_services_key(InputButtonBack, false);
            });
            // Requests that meet in one turn of the service are served in key order: the
            // encoder's step waits until the key's press is through.
            wait_until([] { return g_events.count >= 6; }, 1000);
            on_model([] { coproc_services_encoder(-2); });
            wait_until([] { return g_events.count >= 9; }, 1000);
            dropped = input->payloads_dropped;
        },
        model_with_services);
    EXPECT_EQ(first_position, InputSwitchPositionApps);
    ASSERT_EQ(g_events.count, 9u);
    const struct {
        InputKey key;
        InputType type;
        uint32_t sequence;
    } expected[] = {
        {InputKeyApps, InputTypePress, 1},   {InputKeyApps, InputTypeShort, 1},
        {InputKeyApps, InputTypeRelease, 1}, {InputKeyBack, InputTypePress, 2},
        {InputKeyBack, InputTypeShort, 2},   {InputKeyBack, InputTypeRelease, 2},
        {InputKeyDown, InputTypePress, 3},   {InputKeyDown, InputTypeShort, 3},
        {InputKeyDown, InputTypeRelease, 3},
    };
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(g_events.events[i].key, expected[i].key) << i;
        EXPECT_EQ(g_events.events[i].type, expected[i].type) << i;
        EXPECT_EQ(g_events.events[i].sequence_number, expected[i].sequence) << i;
        EXPECT_EQ(g_events.events[i].sequence_source, 0u) << i;
    }
    EXPECT_EQ(dropped, 1u);
    EXPECT_EQ(log_lines_with("Input message of 5 bytes, dropped").size(), 1u);
    EXPECT_EQ(log_lines_with("THIS side ready: Input").size(), 1u);
}

// A reset of the main processor alone: the co-processor runs on while the device starts afresh
// and announces its channels again (played here by opening the input and information channels
// a second time in one run). The model takes the second announcement as the device's new start:
// it announces its own channels again and sends the switch's position, where the switch stands
// now, and the information list once more.
struct Items {
    std::atomic<size_t> count{0};
    std::atomic<bool> last{false};
    static void on_rx(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<Items*>(context);
        ++self->count;
        if (size == kSlInfoIntercomFrameSize && data[kSlInfoIntercomFrameSize - 1])
            self->last = true;
    }
};

TEST(InputFromTheCoprocessor, ADeviceStartingAfreshGetsTheSwitchAndTheListAgain) {
    static uint8_t first_position;
    static Items items;
    static uint32_t restarts;
    run_intercom(
        [](Intercom* intercom) {
            VeskThread* service =
                vesk_thread_alloc_service("InputSrv", 1024, input_service, nullptr);
            vesk_thread_start(service);
            sl_info_on_system_start();
            auto* input = static_cast<Input*>(vesk_record_open(RECORD_INPUT));
            auto* info = static_cast<SlInfo*>(vesk_record_open(RECORD_SL_INFO));
            const char* value = nullptr;
            wait_until(
                [&] {
                    return switch_position(input) != InputSwitchPositionMAX &&
                           sl_info_get_value(info, "sl_nwp_firmware", &value) == SlInfoStatusOk;
                },
                2000);
            first_position = switch_position(input);
            on_model([] { coproc_services_switch(InputSwitchPositionVorn); });
            wait_until([input] { return switch_position(input) == InputSwitchPositionVorn; }, 1000);
            // The device's new start: a handshake of its own (played by the one it asks for after
            // a corrupted frame), then its channels announced again.
            const uint32_t handshakes = coproc_link_stats().handshakes;
            on_model([] {
                coproc_link_inject(CoprocLinkFaultBadCheck);
                coproc_services_switch(InputSwitchPositionVorn);
            });
            wait_until([handshakes] { return coproc_link_stats().handshakes > handshakes; }, 2000);
            intercom_channel_open(intercom, IntercomChannelIdInput, DeviceSide::on_rx, &g_device);
            intercom_channel_open(intercom, IntercomChannelIdSlInfo, Items::on_rx, &items);
            wait_until([] { return g_device.frames >= 1 && items.last; }, 1000);
            restarts = coproc_link_stats().device_restarts;
        },
        model_with_services);
    EXPECT_EQ(first_position, InputSwitchPositionApps);
    ASSERT_EQ(g_device.frames, 1u);
    EXPECT_EQ(g_device.first_word[0], 0x00000001u) << "the switch where it stands now: Vorn";
    EXPECT_EQ(items.count, 4u);
    EXPECT_TRUE(items.last);
    EXPECT_EQ(restarts, 1u);
    EXPECT_EQ(log_lines_with("OTHER side ready: TlsCrypto").size(), 2u) << "announced again";
}

// The co-processor restarted through its reset line (boot strap high: its own firmware), three
// times: each time it boots, asks for a handshake and announces its channels again; the device
// takes the second announcement as its new start and announces its own channels again, so the
// keys pressed after each restart reach the input service, and nothing stays queued.
TEST(InputFromTheCoprocessor, KeysWorkAfterEachOfThreeCoprocessorRestarts) {
    static uint32_t boots, restarts_seen, queued;
    static size_t ok_presses, ok_releases;
    g_events.count = 0;
    run_intercom(
        [](Intercom*) {
            Input* input = start_input_with_events();
            wait_until([input] { return switch_position(input) != InputSwitchPositionMAX; }, 1000);
            for (int restart = 1; restart <= 3; ++restart) {
                on_model([] {
                    static const GpioModelDriverId driver = gpio_model_add_driver("test");
                    constexpr GpioModelPin kStrap = gpio_model_pin('C', 7);
                    constexpr GpioModelPin kReset = gpio_model_pin('A', 4);
                    gpio_model_drive(driver, kStrap, GpioModelDriveHigh);
                    gpio_model_drive(driver, kReset, GpioModelDriveHigh);
                    gpio_model_drive(driver, kReset, GpioModelDriveLow);
                    gpio_model_drive(driver, kReset, GpioModelDriveHigh);
                });
                // Booted, and the device has announced its input channel to the new start.
                wait_until(
                    [restart] {
                        return log_lines_with("THIS side ready: Input").size() ==
                                   static_cast<size_t>(restart + 1) &&
                               coproc_link_device_ready(IntercomChannelIdInput);
                    },
                    3000);
                const size_t before = g_events.count;
                on_model([] {
                    coproc_services_key(InputButtonOk, true);
                    coproc_services_key(InputButtonOk, false);
                });
                // The switch's report after the channel's announcement, then the tap.
                wait_until([before] { return g_events.count >= before + 6; }, 2000);
            }
            boots = coproc_reset_status().boots;
            restarts_seen = static_cast<uint32_t>(
                log_lines_with("Co-processor started over, announcing channels again").size());
            queued = static_cast<uint32_t>(coproc_link_stats().queued);
            for (size_t i = 0; i < g_events.count && i < Events::kMax; ++i) {
                if (g_events.events[i].key != InputKeyOk) continue;
                if (g_events.events[i].type == InputTypePress) ++ok_presses;
                if (g_events.events[i].type == InputTypeRelease) ++ok_releases;
            }
        },
        [] {
            model_with_services();
            std::string error;
            ASSERT_TRUE(coproc_reset_model.attach(&error)) << error;
        });
    EXPECT_EQ(boots, 3u);
    EXPECT_EQ(restarts_seen, 3u);
    EXPECT_EQ(ok_presses, 3u);
    EXPECT_EQ(ok_releases, 3u);
    EXPECT_EQ(queued, 0u);
    EXPECT_EQ(log_lines_with("THIS side ready: Input").size(), 4u);
}
