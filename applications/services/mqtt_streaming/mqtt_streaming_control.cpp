// The display streaming's rules; see mqtt_streaming_control.h.
#include "mqtt_streaming_control.h"

MqttStreamingApiMessage mqtt_streaming_request_from_message(size_t payload_size, bool has_expiry,
                                                            uint32_t expiry_interval) {
    MqttStreamingApiMessage message = {};
    // An empty payload is Stop whatever its expiry, while a present expiry of 0 is kept as 0 and
    // not replaced by the default.
    if (payload_size == 0) {
        message.type = MqttStreamingApiMessageTypeStop;
        return message;
    }
    message.type = MqttStreamingApiMessageTypeStart;
    message.expiry_interval = has_expiry ? expiry_interval : kMqttStreamingDefaultExpiryS;
    return message;
}

uint32_t mqtt_streaming_timeout_ms(uint32_t expiry_interval) {
    // The product is widened first so it cannot wrap: 60 s gives 60000 ms, while 3,000,000 s gives
    // 3,000,000,000 ms, which is above the bound, so the bound is returned.
    const uint64_t ms = static_cast<uint64_t>(expiry_interval) * 1000u;
    return ms > kMqttStreamingMaxTimeoutMs ? kMqttStreamingMaxTimeoutMs : static_cast<uint32_t>(ms);
}

MqttStreamingSteps mqtt_streaming_steps(const MqttStreamingApiMessage* message,
                                        bool frames_running) {
    MqttStreamingSteps steps = {};
    if (message->type == MqttStreamingApiMessageTypeStop) {
        steps.stop = true;
        return steps;
    }
    // A Start while frames run only restarts the timeout, so a repeated request extends the stream
    // without restarting the frame timer.
    steps.start_frames = !frames_running;
    steps.restart_timeout = true;
    steps.timeout_ms = mqtt_streaming_timeout_ms(message->expiry_interval);
    return steps;
}

bool mqtt_streaming_mailbox_is_open(const MqttStreamingMailbox* mailbox) {
    return !mailbox->holds;
}

void mqtt_streaming_mailbox_keep(MqttStreamingMailbox* mailbox,
                                 const MqttStreamingApiMessage* message) {
    // Overwrites any kept request; holds stays true until take clears it, which reopens the
    // mailbox to the queue.
    mailbox->latest = *message;
    mailbox->holds = true;
}

bool mqtt_streaming_mailbox_take(MqttStreamingMailbox* mailbox, MqttStreamingApiMessage* message) {
    if (!mailbox->holds) return false;
    *message = mailbox->latest;
    mailbox->holds = false;
    return true;
}
