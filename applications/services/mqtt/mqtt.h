// The MQTT client's API: the record "mqtt" of the service "MqttSrv", its status and events, the
// session-scope subscriptions with their callbacks, publishing, and a received message's payload.
//
// Every call but mqtt_get_pubsub sends one message to the client's thread with a network-layer
// wake-up and waits until that thread has handled it; so none may be made from that thread
// (subscription callbacks and event subscribers run there). A message the wake-up queue cannot
// take is not sent: the call then fails at once (false, null, or MqttStatusError).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/pubsub.h>

#define RECORD_MQTT "mqtt"

typedef struct Mqtt Mqtt;

typedef enum : uint8_t {
    MqttQosAtMostOnce = 0,
    MqttQosAtLeastOnce = 1,
    MqttQosExactlyOnce = 2,
} MqttQos;

typedef enum : uint8_t {
    MqttStatusError = 0,
    MqttStatusNotConnected = 1,
    MqttStatusConnectedNotLinked = 2,
    MqttStatusConnectedLinked = 3,
} MqttStatus;

typedef enum : uint8_t {
    MqttEventTypeStatusChanged = 0,
    MqttEventTypeLinkPinReceived = 1,
    MqttEventTypeLinkDone = 2,
    MqttEventTypeUnlinked = 3,
} MqttEventType;

typedef struct {
    MqttStatus status;
} MqttEventStatusChanged;

typedef struct {
    const char* pin;  // valid during the publication
    int64_t expires_at;
} MqttEventLinkPinReceived;

// Published on the client's pubsub, in the client's thread.
typedef struct {
    MqttEventType type;
    union {
        MqttEventStatusChanged status_changed;
        MqttEventLinkPinReceived link_pin_received;
    };
} MqttEvent;

// A received PUBLISH: opaque, valid only during the subscription's callback.
typedef struct MqttMessage MqttMessage;
typedef struct MqttSubscription MqttSubscription;

// Runs in the MQTT client's thread, which must not be kept waiting.
typedef void (*MqttSubscriptionCallback)(const MqttMessage* message, void* context);

// The connection's status: Error when a connection could not be made or set up, NotConnected
// when closed, ConnectedNotLinked or ConnectedLinked after the broker accepted it.
MqttStatus mqtt_get_status(Mqtt* mqtt);

// The pubsub of MqttEvent records (read directly, no message).
VeskPubSub* mqtt_get_pubsub(Mqtt* mqtt);

// Publishes `size` bytes on the session's "up" path of `topic`; false when the device is not
// connected and linked (the message is lost). Blocking: the MQTT client's thread sends it.
bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const uint8_t* data, size_t size);

// Adds a session subscription to `topic` (active whenever the device is linked and connected)
// and returns its handle. Blocking.
MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic,
                                 MqttSubscriptionCallback callback, void* context);

// The payload of a received message, its length in `size` when not null. Only inside the
// subscription's callback.
const uint8_t* mqtt_message_get_data(const MqttMessage* message, size_t* size);
