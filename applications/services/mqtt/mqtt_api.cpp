// The MQTT client's calls: each sends one message to the client's pseudo-connection with a
// network-layer wake-up and waits until the client's thread has handled it (mqtt_messages.cpp);
// and a received message's payload. A library of its own, linked with every set of the
// firmware's tables: the callers of a set that stands in the service link, and never reach
// these, since the stand-in creates no record.
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>

#include "mqtt_i.h"

namespace {

// Waits for the client's thread to handle the message; false when it could not be sent.
bool send_message(Mqtt* mqtt, MqttApiMessage* message, void* reply, size_t reply_size) {
    message->lock = vesk_api_lock_alloc(reply_size);
    if (!mg_wakeup(&mqtt->mgr, mqtt->api_connection_id, message, sizeof *message)) {
        vesk_log_error(MQTT_TAG, "Message %u not sent: queue full",
                       static_cast<unsigned>(message->type));
        vesk_api_lock_release(message->lock);
        vesk_api_lock_done(message->lock);
        return false;
    }
    vesk_check(vesk_api_lock_wait(message->lock, VeskWaitForever));
    if (reply_size > 0) memcpy(reply, vesk_api_lock_reply(message->lock, reply_size), reply_size);
    vesk_api_lock_release(message->lock);
    return true;
}

}  // namespace

MqttStatus mqtt_get_status(Mqtt* mqtt) {
    vesk_check(mqtt != nullptr);
    MqttApiMessage message = {};
    message.type = MqttApiMessageTypeGetStatus;
    MqttStatus status = MqttStatusError;
    send_message(mqtt, &message, &status, sizeof status);
    return status;
}

VeskPubSub* mqtt_get_pubsub(Mqtt* mqtt) {
    vesk_check(mqtt != nullptr);
    return mqtt->event_pubsub;
}

bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const uint8_t* data, size_t size) {
    vesk_check(mqtt != nullptr && topic != nullptr && data != nullptr && size > 0 &&
               qos <= MqttQosExactlyOnce);
    MqttApiMessage message = {};
    message.type = MqttApiMessageTypePublish;
    message.publish = {qos, topic, data, size};
    bool published = false;
    send_message(mqtt, &message, &published, sizeof published);
    return published;
}

MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic,
                                 MqttSubscriptionCallback callback, void* context) {
    vesk_check(mqtt != nullptr && topic != nullptr && callback != nullptr &&
               qos <= MqttQosExactlyOnce);
    MqttApiMessage message = {};
    message.type = MqttApiMessageTypeSubscribe;
    message.subscribe = {qos, topic, callback, context};
    MqttSubscription* subscription = nullptr;
    send_message(mqtt, &message, &subscription, sizeof subscription);
    return subscription;
}

const uint8_t* mqtt_message_get_data(const MqttMessage* message, size_t* size) {
    vesk_check(message != nullptr);
    if (size != nullptr) *size = message->message->data.len;
    return reinterpret_cast<const uint8_t*>(message->message->data.buf);
}
