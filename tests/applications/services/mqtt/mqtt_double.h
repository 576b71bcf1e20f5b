// A double of the MQTT client for tests of its callers: it publishes the record "mqtt" and runs
// a thread "MqttSrv" that plays the client's thread. Subscriptions and publications are recorded
// with their kernel ticks; a publication is a blocking call into that thread (which can be made
// slow, or report the link down); a test injects a received message, which that thread hands to
// the subscription's callback as the client does, with the properties a test gives. The account
// calls (status, link PIN, unlink, session, profile) read and change the double's fields and
// record nothing else; the double publishes no events on its own (a test publishes them on
// `pubsub`). Reusable by the tests of every module that
// talks MQTT.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mqtt.h>
#include <vesk/core/message_queue.h>

namespace mqtt_test {

struct Call {
    bool is_publish;  // else a subscription
    MqttQos qos;
    char topic[48];
    char payload[1024];  // NUL-terminated copy (cut when longer)
    size_t size;
    uint32_t tick;
};

struct Subscription {
    char topic[48];
    MqttQos qos;
    MqttSubscriptionCallback callback;
    void* context;
};

// The MQTT 5 properties of an injected message; empty texts and a zero expiry are absent.
struct InjectedProperties {
    const char* response_topic = "";  // the name, as mqtt_message_get_string_property gives it
    const char* correlation_data = "";
    uint32_t expiry_interval = 0;
};

struct MqttDouble {
    static constexpr size_t kMaxCalls = 256;
    Call calls[kMaxCalls];
    size_t count = 0;
    Subscription subscriptions[8];
    size_t subscription_count = 0;
    uint32_t publish_ms = 0;  // how long the client's thread takes to send a publication
    bool link_down = false;   // publications fail (the message is lost)
    size_t delivered = 0;     // injected messages handed to a callback
    MqttStatus status = MqttStatusConnectedLinked;
    bool pin_request_sent = true;  // what mqtt_request_link_pin returns
    size_t pin_requests = 0;
    size_t unlinks = 0;
    MqttProfileId profile = MqttProfileIdDevelopment;
    char custom_url[128] = "";
    char session_id[64] = "sess-42";
    char email[64] = "a@b.test";
    char user_id[64] = "user-7";
    bool linked = true;
    // The last publication's properties (mqtt_publish_ex), texts copied.
    size_t property_count = 0;
    MqttPropertyType property_types[4] = {};
    uint32_t property_integers[4] = {};
    char property_texts[4][128] = {};
    VeskPubSub* pubsub = nullptr;  // made by mqtt_double_start
    VeskMessageQueue* queue = nullptr;

    // The publications on `topic`, in order.
    size_t publications(const char* topic, const Call** out, size_t max) const;
};

// Publishes the record "mqtt" for `mqtt` and starts its thread (inside a firmware run).
void mqtt_double_start(MqttDouble* mqtt);

// Hands `size` bytes on `topic` to the client's thread, which calls the subscription's callback
// with them; waits for space in the thread's queue, not for the delivery.
void mqtt_double_inject(MqttDouble* mqtt, const char* topic, const void* payload, size_t size,
                        const InjectedProperties& properties = {});

}  // namespace mqtt_test
