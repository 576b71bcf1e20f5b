// The display streaming's rules, pure logic (its cases also run on the device's instruction
// set): what a "stream-request" asks for, how long streaming lasts, what each request does to the
// two timers, and the mailbox that keeps the MQTT thread from ever waiting on a full queue.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef enum : uint8_t {
    MqttStreamingApiMessageTypeStart = 0,
    MqttStreamingApiMessageTypeStop = 1,
} MqttStreamingApiMessageType;

typedef struct {
    MqttStreamingApiMessageType type;
    uint32_t expiry_interval;  // seconds; Start only
} MqttStreamingApiMessage;

inline constexpr uint32_t kMqttStreamingFramePeriodMs = 500;
// How long a request without a Message Expiry Interval streams.
inline constexpr uint32_t kMqttStreamingDefaultExpiryS = 60;
// The longest stream a request may ask for: the one-shot timer's interval must stay a plain
// time, never the kernel's wait-forever value, and the product must not wrap.
inline constexpr uint32_t kMqttStreamingMaxTimeoutMs = 0x7FFFFFFFu;

// The request a "stream-request" message is: Start for a non-empty payload, for its expiry
// interval (kMqttStreamingDefaultExpiryS when the message has none), else Stop.
MqttStreamingApiMessage mqtt_streaming_request_from_message(size_t payload_size, bool has_expiry,
                                                            uint32_t expiry_interval);

// The one-shot timeout of a Start: the expiry interval in ms, bounded.
uint32_t mqtt_streaming_timeout_ms(uint32_t expiry_interval);

// What the streaming thread does for one request, given whether the frame timer runs.
typedef struct {
    bool start_frames;     // start the periodic frame timer and send one frame at once
    bool restart_timeout;  // (re)start the one-shot timeout with timeout_ms
    uint32_t timeout_ms;
    bool stop;  // stop both timers
} MqttStreamingSteps;

MqttStreamingSteps mqtt_streaming_steps(const MqttStreamingApiMessage* message,
                                        bool frames_running);

// The requests the MQTT thread could not queue at once. The MQTT thread offers each request to
// the queue without waiting; when the queue is full the request is kept here instead, a later one
// replacing it (the latest request wins), and every request after it is kept here too until the
// streaming thread has taken it, so requests are applied in the order they came. The caller
// guards the mailbox (a critical section): both sides only copy a few bytes under it.
typedef struct {
    bool holds;
    MqttStreamingApiMessage latest;
} MqttStreamingMailbox;

// Whether a new request may go to the queue (nothing is kept here).
bool mqtt_streaming_mailbox_is_open(const MqttStreamingMailbox* mailbox);
// Keeps the request, replacing any kept one.
void mqtt_streaming_mailbox_keep(MqttStreamingMailbox* mailbox,
                                 const MqttStreamingApiMessage* message);
// Takes the kept request into `message`; false when none is kept.
bool mqtt_streaming_mailbox_take(MqttStreamingMailbox* mailbox, MqttStreamingApiMessage* message);
