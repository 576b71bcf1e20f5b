// The MQTT client's API, as far as other modules call it so far: the record "mqtt", the
// session-scope subscriptions with their callbacks, publishing, and a received message's
// payload. The service itself (thread "MqttSrv") is not built yet: the service table runs its
// stand-in, which never creates the record, and tests give the calls a double.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define RECORD_MQTT "mqtt"

typedef struct Mqtt Mqtt;

typedef enum : uint8_t {
    MqttQosAtMostOnce = 0,
    MqttQosAtLeastOnce = 1,
    MqttQosExactlyOnce = 2,
} MqttQos;

// A received PUBLISH: opaque, valid only during the subscription's callback.
typedef struct MqttMessage MqttMessage;
typedef struct MqttSubscription MqttSubscription;

// Runs in the MQTT client's thread, which must not be kept waiting.
typedef void (*MqttSubscriptionCallback)(const MqttMessage* message, void* context);

// Publishes `size` bytes on the session's "up" path of `topic`; false when the link is down
// (the message is lost). Blocking: the MQTT client's thread sends it.
bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const uint8_t* data, size_t size);

// Adds a session subscription to `topic` (active whenever the device is linked and connected)
// and returns its handle. Blocking.
MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic,
                                 MqttSubscriptionCallback callback, void* context);

// The payload of a received message, its length in `size` when not null. Only inside the
// subscription's callback.
const uint8_t* mqtt_message_get_data(const MqttMessage* message, size_t* size);
