// The streaming's rules: what a "stream-request" asks for, the timeout it sets, the steps each
// request takes from either state, and the mailbox beside a queue of four that a burst fills.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "mqtt_streaming_control.h"

namespace {

constexpr auto kStart = MqttStreamingApiMessageTypeStart;
constexpr auto kStop = MqttStreamingApiMessageTypeStop;

}  // namespace

TEST(MqttStreamingControl, RequestsTimeoutsAndSteps) {
    struct {
        size_t payload;
        bool has_expiry;
        uint32_t expiry;
        MqttStreamingApiMessageType type;
        uint32_t interval;
        uint32_t timeout_ms;
    } const cases[] = {
        {1, true, 10, kStart, 10, 10000},
        {5, false, 0, kStart, 60, 60000},
        {5, true, 0, kStart, 0, 0},
        {5, true, 4294967, kStart, 4294967, kMqttStreamingMaxTimeoutMs},
        {5, true, UINT32_MAX, kStart, UINT32_MAX, kMqttStreamingMaxTimeoutMs},
        {0, true, 10, kStop, 0, 0},
        {0, false, 0, kStop, 0, 0},
    };
    for (const auto& c : cases) {
        const MqttStreamingApiMessage m =
            mqtt_streaming_request_from_message(c.payload, c.has_expiry, c.expiry);
        EXPECT_EQ(m.type, c.type) << c.payload << " " << c.expiry;
        if (m.type == kStart) {
            EXPECT_EQ(m.expiry_interval, c.interval);
            EXPECT_EQ(mqtt_streaming_timeout_ms(m.expiry_interval), c.timeout_ms) << c.expiry;
        }
    }

    const MqttStreamingApiMessage start = {kStart, 10};
    const MqttStreamingApiMessage stop = {kStop, 0};
    // Idle: frames start with one at once; active: only the timeout moves.
    MqttStreamingSteps s = mqtt_streaming_steps(&start, false);
    EXPECT_TRUE(s.start_frames && s.restart_timeout && !s.stop);
    EXPECT_EQ(s.timeout_ms, 10000u);
    s = mqtt_streaming_steps(&start, true);
    EXPECT_TRUE(!s.start_frames && s.restart_timeout && !s.stop);
    for (bool running : {false, true}) {
        s = mqtt_streaming_steps(&stop, running);
        EXPECT_TRUE(!s.start_frames && !s.restart_timeout && s.stop);
    }
}

// The MQTT thread's side against a queue of four that the streaming thread drains now and then:
// nothing waits, and the streaming thread applies the requests in order, the kept one last.
TEST(MqttStreamingControl, TheMailboxKeepsTheLatestRequestInOrder) {
    MqttStreamingMailbox mailbox = {};
    std::deque<MqttStreamingApiMessage> queue;
    std::vector<uint32_t> applied;
    auto offer = [&](MqttStreamingApiMessage m) {
        if (mqtt_streaming_mailbox_is_open(&mailbox) && queue.size() < 4) {
            queue.push_back(m);
        } else {
            mqtt_streaming_mailbox_keep(&mailbox, &m);
        }
    };
    auto drain_one = [&] {
        if (queue.empty()) return false;
        applied.push_back(queue.front().expiry_interval);
        queue.pop_front();
        return true;
    };
    auto drain_all = [&] {
        while (drain_one()) {
        }
        MqttStreamingApiMessage m;
        if (mqtt_streaming_mailbox_take(&mailbox, &m)) applied.push_back(m.expiry_interval);
    };

    // A burst of 20: four queued, the last of the rest kept.
    for (uint32_t i = 1; i <= 20; ++i) offer({kStart, i});
    EXPECT_EQ(queue.size(), 4u);
    drain_all();
    EXPECT_EQ(applied, (std::vector<uint32_t>{1, 2, 3, 4, 20}));

    // While one is kept, later requests replace it even when the queue has room again.
    applied.clear();
    for (uint32_t i = 1; i <= 5; ++i) offer({kStart, i});
    drain_one();
    offer({kStart, 6});
    EXPECT_EQ(queue.size(), 3u);
    drain_all();
    EXPECT_EQ(applied, (std::vector<uint32_t>{1, 2, 3, 4, 6}));

    // Taken, the mailbox is open: the queue is used again.
    applied.clear();
    offer({kStart, 7});
    EXPECT_EQ(queue.size(), 1u);
    MqttStreamingApiMessage m;
    EXPECT_FALSE(mqtt_streaming_mailbox_take(&mailbox, &m));
    drain_all();
    EXPECT_EQ(applied, (std::vector<uint32_t>{7}));
}
