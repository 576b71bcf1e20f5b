// The display streaming's rules on the device's instruction set: the default and the bounded
// timeout, a Start's steps from both states, and the mailbox's latest request.
#include <mqtt_streaming_control.h>

#include "logic_test.h"

LOGIC_CASE(MqttStreamingControl, TimeoutsStepsAndMailbox) {
    MqttStreamingApiMessage m = mqtt_streaming_request_from_message(3, false, 0);
    LOGIC_EXPECT_EQ(m.expiry_interval, 60u);
    LOGIC_EXPECT_EQ(mqtt_streaming_timeout_ms(10), 10000u);
    LOGIC_EXPECT_EQ(mqtt_streaming_timeout_ms(UINT32_MAX), kMqttStreamingMaxTimeoutMs);
    LOGIC_EXPECT_EQ(mqtt_streaming_steps(&m, false).start_frames, true);
    LOGIC_EXPECT_EQ(mqtt_streaming_steps(&m, true).start_frames, false);
    MqttStreamingMailbox mailbox = {};
    const MqttStreamingApiMessage stop = {MqttStreamingApiMessageTypeStop, 0};
    mqtt_streaming_mailbox_keep(&mailbox, &m);
    mqtt_streaming_mailbox_keep(&mailbox, &stop);
    LOGIC_EXPECT_EQ(mqtt_streaming_mailbox_is_open(&mailbox), false);
    MqttStreamingApiMessage taken = {};
    LOGIC_EXPECT_EQ(mqtt_streaming_mailbox_take(&mailbox, &taken), true);
    LOGIC_EXPECT_EQ(taken.type, MqttStreamingApiMessageTypeStop);
    LOGIC_EXPECT_EQ(mqtt_streaming_mailbox_take(&mailbox, &taken), false);
}
