// The input service against the co-processor's model over the link: once the service has opened
// the input channel the model reports the switch's position, so the position is known without
// any move; its keys, switch and encoder become events; a payload of the wrong size on the wire
// is dropped with a warning while the service goes on.
#include <gtest/gtest.h>

#include <string>

#include <coproc_services.h>
#include <input.h>
#include <input_i.h>
#include <sim_state.h>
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
            VeskThread* service =
                vesk_thread_alloc_service("InputSrv", 1024, input_service, nullptr);
            vesk_thread_start(service);
            auto* pubsub = static_cast<VeskPubSub*>(vesk_record_open(RECORD_INPUT_EVENTS));
            vesk_pubsub_subscribe(pubsub, Events::on_event, &g_events);
            auto* input = static_cast<Input*>(vesk_record_open(RECORD_INPUT));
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
