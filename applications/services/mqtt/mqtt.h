// The MQTT client's API: the record "mqtt" of the service "MqttSrv", its status and events, the
// session-scope subscriptions with their callbacks, publishing with MQTT 5 properties, a received
// message's payload, topic and properties, the account link (PIN request, session, unlink) and
// the broker profile.
//
// Topic paths are "<root>/<id>/<direction>/v1/<name>": root "devices" with the device serial
// (MqttScopeDevice) or "sessions" with the linked session's id (MqttScopeSession); direction
// "down" (the device subscribes) or "up" (the device publishes). Callers name topics by <name>
// alone (which may hold "/"); the session scope is theirs, the device scope the link's.
//
// Every call but mqtt_get_pubsub sends one message to the client's thread with a network-layer
// wake-up and waits until that thread has handled it; so none may be made from that thread
// (subscription callbacks and event subscribers run there). A message the wake-up queue cannot
// take is not sent: the call then fails at once (false, null, or MqttStatusError).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/pubsub.h>
#include <vesk/core/vesk_string.h>

#define RECORD_MQTT "mqtt"

// The longest link PIN the cloud may send; a longer one is refused, never cut.
#define MQTT_LINK_PIN_MAX_LEN 15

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

// The device scope is usable only while ConnectedNotLinked, the session scope only while
// ConnectedLinked: nothing is published or subscribed on a scope out of its status.
typedef enum : uint8_t {
    MqttScopeDevice = 0,   // devices/<serial>/...
    MqttScopeSession = 1,  // sessions/<session id>/...
} MqttScope;

// The broker profile (its URL and TLS: mqtt_state.h).
typedef enum : uint8_t {
    MqttProfileIdDevelopment = 0,
    MqttProfileIdProduction = 1,
    MqttProfileIdLocal = 2,
    MqttProfileIdCustom = 3,
} MqttProfileId;

// An MQTT 5 property of a publication or a received message: the message expiry interval in
// seconds (integer), the response topic or the correlation data (text without zero bytes).
typedef enum : uint8_t {
    MqttPropertyTypeExpiryInterval = 0,
    MqttPropertyTypeResponseTopic = 1,
    MqttPropertyTypeCorrelationData = 2,
} MqttPropertyType;

typedef struct {
    MqttPropertyType type;
    union {
        uint32_t integer;  // ExpiryInterval
        const char* text;  // ResponseTopic (a full topic path), CorrelationData
    };
} MqttProperty;

// The linked account, copied from the saved state into strings the caller allocated.
typedef struct {
    VeskString* session_id;
    VeskString* email;
    VeskString* user_id;
    bool is_valid;  // linked: every field of the saved state set
} MqttSessionInfo;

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
    const char* pin;  // whole, 1 to MQTT_LINK_PIN_MAX_LEN characters; valid during the publication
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

// The same with `count` (at least 1) MQTT 5 properties; a ResponseTopic is a full topic path.
bool mqtt_publish_ex(Mqtt* mqtt, MqttQos qos, const char* topic, const uint8_t* data, size_t size,
                     const MqttProperty* properties, size_t count);

// Adds a session subscription to `topic` (active whenever the device is linked and connected)
// and returns its handle. Blocking.
MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic,
                                 MqttSubscriptionCallback callback, void* context);

// The payload of a received message, its length in `size` when not null. Only inside the
// subscription's callback.
const uint8_t* mqtt_message_get_data(const MqttMessage* message, size_t* size);

// The received topic's name (the path's "<root>/<id>/down/v1/" taken off; a topic of another
// form whole). Only inside the subscription's callback.
void mqtt_message_get_topic(const MqttMessage* message, VeskString* out);

// ResponseTopic or CorrelationData of a received message; false when absent or empty. A
// response topic comes as its name ("sessions/<id>/up/v1/" taken off; "Malformed response
// topic" logged and the whole value kept otherwise), ready for mqtt_publish.
bool mqtt_message_get_string_property(const MqttMessage* message, MqttPropertyType type,
                                      VeskString* out);

// ExpiryInterval of a received message (seconds); false when absent.
bool mqtt_message_get_integer_property(const MqttMessage* message, MqttPropertyType type,
                                       uint32_t* out);

// Only while ConnectedNotLinked: publishes "{}" on the device's "link/request" (QoS 2) and
// returns whether it was sent; the PIN comes later as a LinkPinReceived event. False otherwise.
bool mqtt_request_link_pin(Mqtt* mqtt);

// Ends the link: the saved state emptied with a new client id, the connection closed and opened
// again at once (ConnectedNotLinked), an Unlinked event. Blocking.
void mqtt_unlink(Mqtt* mqtt);

// Copies the saved session id, e-mail and user id into `info`'s strings (allocated by the
// caller) and sets `is_valid`. Blocking.
void mqtt_get_session_info(Mqtt* mqtt, MqttSessionInfo* info);

// The broker profile; for Custom its URL in `custom_url` when not null. Blocking.
MqttProfileId mqtt_get_profile(Mqtt* mqtt, VeskString* custom_url);

// Sets the profile (for Custom also `custom_url` when not null), saves the settings and
// reconnects at once; false when the URL is neither "mqtt://" nor "mqtts://" (nothing changes)
// or the settings could not be saved. Blocking.
bool mqtt_set_profile(Mqtt* mqtt, MqttProfileId profile_id, const char* custom_url);
