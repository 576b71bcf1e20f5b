// The MQTT client's object (the record "mqtt"), its subscriptions and the messages other threads
// send to its thread; shared by the service (mqtt_srv.cpp) and the client calls (mqtt_api.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mongoose.h>
#include <vesk/core/api_lock.h>
#include <vesk/core/list.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/vesk_string.h>
#include <wifi.h>

#include "mqtt.h"
#include "mqtt_reconnect.h"
#include "mqtt_state.h"
#include "mqtt_topics.h"

#define MQTT_TAG "Mqtt"

struct MqttSubscription {
    VeskListLink<MqttSubscription> link;
    VeskString* topic;  // the topic name, without its path
    MqttScope scope;
    MqttQos qos;
    MqttSubscriptionCallback callback;
    void* callback_context;
};

struct MqttMessage {
    const struct mg_mqtt_message* message;
    struct mg_str name;  // the topic's name (mqtt_topic_trim_incoming)
};

using MqttSubscriptionList = VeskList<MqttSubscription, &MqttSubscription::link>;

struct Mqtt {
    struct mg_mgr mgr;
    struct mg_connection* conn;
    // The reconnect timer with its delay, and whether Wi-Fi is up (mqtt_reconnect.h).
    MqttReconnect reconnect;
    struct mg_timer* ping_timer;
    struct mg_timer* connack_timer;  // from each attempt until its CONNACK
    VeskPubSub* event_pubsub;
    VeskString* device_serial;  // the MCU's unique id in 24 lower-case hex digits
    char* ca_bundle;            // while a connection is being set up
    MqttSubscriptionList subscriptions;
    unsigned long api_connection_id;
    MqttSettingsV1 settings;
    MqttSavedStateV1 saved_state;
    MqttStatus status;
    bool should_reconnect_now;
};

// The messages of the client calls. Pointers in them point into the caller's frame, which stays
// valid: the caller waits until the message is handled.
typedef enum : uint8_t {
    MqttApiMessageTypeGetStatus = 0,
    MqttApiMessageTypeUnlink = 1,
    MqttApiMessageTypeRequestPin = 2,
    MqttApiMessageTypeGetSessionInfo = 3,
    MqttApiMessageTypeGetProfile = 4,
    MqttApiMessageTypeSetProfile = 5,
    MqttApiMessageTypePublish = 6,
    MqttApiMessageTypeSubscribe = 7,
    MqttApiMessageTypeUnsubscribe = 8,
    MqttApiMessageTypeWifiState = 9,
    MqttApiMessageTypeCount = 10,
} MqttApiMessageType;

// At most this many properties in one publication.
constexpr size_t kMqttMaxPublishProperties = 4;

typedef struct {
    MqttApiMessageType type;
    union {
        struct {
            MqttQos qos;
            const char* topic;
            const uint8_t* data;
            size_t size;
            const MqttProperty* properties;
            size_t property_count;
        } publish;
        struct {
            MqttQos qos;
            const char* topic;
            MqttSubscriptionCallback callback;
            void* context;
        } subscribe;
        MqttSubscription* unsubscribe;
        MqttSessionInfo* session_info;
        VeskString* get_profile_custom_url;  // or null
        struct {
            MqttProfileId profile_id;
            const char* custom_url;  // or null
        } set_profile;
        WifiState wifi_state;
    };
    VeskApiLock lock;  // none for WifiState
} MqttApiMessage;
static_assert(sizeof(MqttApiMessage) <= MG_WAKEUP_MAX_SIZE, "one wake-up holds a message");

// The MQTT thread's side of the client calls (mqtt_api.cpp).
// The pseudo-connection that receives the messages; its id in api_connection_id.
void mqtt_api_init(Mqtt* mqtt);
// Sends the message without waiting (no lock); false when the wake-up queue is full.
bool mqtt_api_post(Mqtt* mqtt, const MqttApiMessage* message);

// Subscriptions and publishing on the MQTT thread.
bool mqtt_is_valid_scope_for_current_status(const Mqtt* mqtt, MqttScope scope);
// The path of `name` in `scope` with `direction` "down" or "up".
void mqtt_make_topic_path(const Mqtt* mqtt, MqttScope scope, const char* direction,
                          const char* name, VeskString* out);
// Sends SUBSCRIBE when the subscription's scope is valid now.
void mqtt_subscription_activate(Mqtt* mqtt, MqttSubscription* subscription);
MqttSubscription* mqtt_subscribe_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos,
                                          const char* name, MqttSubscriptionCallback callback,
                                          void* context);
// Removes the subscription and reconnects at once (the clean session drops it at the broker).
void mqtt_unsubscribe_internal(Mqtt* mqtt, MqttSubscription* subscription);
// False with "Unable to publish: scope: %d, status: %d" when the scope is not valid now.
bool mqtt_publish_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos, const char* name,
                           const uint8_t* data, size_t size, const MqttProperty* properties,
                           size_t property_count);
// A received PUBLISH to every subscription of its topic name.
void mqtt_dispatch_message(Mqtt* mqtt, const struct mg_mqtt_message* message);

// The service's reaction to the Wi-Fi state (mqtt_srv.cpp).
void mqtt_handle_wifi_state(Mqtt* mqtt, WifiState state);
// Closes the connection, when there is one, and opens it again at once (mqtt_srv.cpp).
void mqtt_connection_close_and_reconnect(Mqtt* mqtt);

// The account link (mqtt_account.cpp): the device-scope subscriptions "link/otp" and
// "link/token", the PIN request and the unlink.
void mqtt_account_init(Mqtt* mqtt);
bool mqtt_account_request_link_pin(Mqtt* mqtt);
void mqtt_account_unlink(Mqtt* mqtt);
