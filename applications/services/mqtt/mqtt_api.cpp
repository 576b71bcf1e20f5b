// The MQTT client's calls: each sends one message to the client's pseudo-connection with a
// network-layer wake-up and waits until the client's thread has handled it (mqtt_messages.cpp);
// and a received message's payload. A library of its own, linked with every set of the
// firmware's tables: the callers of a set that stands in the service link, and never reach
// these, since the stand-in creates no record.
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>

#include "mqtt_i.h"
#include "mqtt_topics.h"

namespace {

// Waits for the client's thread to handle the message; false when it could not be sent.
bool send_message(Mqtt* mqtt, MqttApiMessage* message, void* reply, size_t reply_size) {
    // The lock is made before the wake-up, sized by reply_size, because the MQTT thread finishes
    // it through its copy of the message; calls that answer through pointers in the message pass
    // zero.
    message->lock = vesk_api_lock_alloc(reply_size);
    // mg_wakeup copies the whole message into the manager's wake-up queue for the
    // pseudo-connection; only the lock and the pointers inside the copy lead back to this frame. A
    // false return means nothing was queued and no handler will run.
    if (!mg_wakeup(&mqtt->mgr, mqtt->api_connection_id, message, sizeof *message)) {
        vesk_log_error(MQTT_TAG, "Message %u not sent: queue full",
                       static_cast<unsigned>(message->type));
        // With nothing queued, no handler will finish the lock, so this thread makes both calls
        // itself and returns without waiting.
        vesk_api_lock_release(message->lock);
        vesk_api_lock_done(message->lock);
        return false;
    }
    // Blocks with no timeout until mqtt_api_event_callback finishes the lock after handle_message;
    // meanwhile the caller's frame, which the message's pointers refer to, stays alive.
    vesk_check(vesk_api_lock_wait(message->lock, VeskWaitForever));
    // The reply is read through the lock, so it is copied out before the lock is released.
    if (reply_size > 0) memcpy(reply, vesk_api_lock_reply(message->lock, reply_size), reply_size);
    vesk_api_lock_release(message->lock);
    return true;
}

// The reply of a call of `type` (with `message`'s fields set), or `fallback` when it could not be
// sent.
template <typename T>
T ask(Mqtt* mqtt, MqttApiMessage* message, MqttApiMessageType type, T fallback) {
    vesk_check(mqtt != nullptr);
    // The type is set here, so callers fill only the union member their call uses.
    message->type = type;
    // reply starts as fallback and send_message leaves it untouched when the queue is full, so a
    // failed send returns the fallback: MqttStatusError for mqtt_get_status, false for a publish,
    // null for a subscribe.
    T reply = fallback;
    send_message(mqtt, message, &reply, sizeof reply);
    return reply;
}

}  // namespace

MqttStatus mqtt_get_status(Mqtt* mqtt) {
    MqttApiMessage message = {};
    return ask(mqtt, &message, MqttApiMessageTypeGetStatus, MqttStatusError);
}

// Read directly on the calling thread, with no round trip to the MQTT thread.
VeskPubSub* mqtt_get_pubsub(Mqtt* mqtt) {
    vesk_check(mqtt != nullptr);
    return mqtt->event_pubsub;
}

bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const uint8_t* data, size_t size) {
    // A null topic or data, an empty payload or a QoS above exactly-once crashes the calling
    // thread before anything is sent.
    vesk_check(mqtt != nullptr && topic != nullptr && data != nullptr && size > 0 &&
               qos <= MqttQosExactlyOnce);
    MqttApiMessage message = {};
    // The handler publishes in MqttScopeSession, so the call returns false unless the current
    // status admits that scope; topic and data stay valid because ask waits for the handler.
    message.publish = {qos, topic, data, size, nullptr, 0};
    return ask(mqtt, &message, MqttApiMessageTypePublish, false);
}

bool mqtt_publish_ex(Mqtt* mqtt, MqttQos qos, const char* topic, const uint8_t* data, size_t size,
                     const MqttProperty* properties, size_t count) {
    // The same checks as mqtt_publish, plus 1 to kMqttMaxPublishProperties properties.
    vesk_check(mqtt != nullptr && topic != nullptr && data != nullptr && size > 0 &&
               qos <= MqttQosExactlyOnce && properties != nullptr && count > 0 &&
               count <= kMqttMaxPublishProperties);
    // Checked here as well as in mqtt_publish_internal, so a bad property crashes the caller's
    // thread rather than the MQTT thread; every type but the expiry interval needs its text.
    for (size_t i = 0; i < count; ++i) {
        vesk_check(properties[i].type <= MqttPropertyTypeCorrelationData);
        vesk_check(properties[i].type == MqttPropertyTypeExpiryInterval ||
                   properties[i].text != nullptr);
    }
    MqttApiMessage message = {};
    message.publish = {qos, topic, data, size, properties, count};
    return ask(mqtt, &message, MqttApiMessageTypePublish, false);
}

MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic,
                                 MqttSubscriptionCallback callback, void* context) {
    vesk_check(mqtt != nullptr && topic != nullptr && callback != nullptr &&
               qos <= MqttQosExactlyOnce);
    MqttApiMessage message = {};
    message.subscribe = {qos, topic, callback, context};
    // The type argument is explicit because the nullptr fallback alone would deduce
    // std::nullptr_t.
    return ask<MqttSubscription*>(mqtt, &message, MqttApiMessageTypeSubscribe, nullptr);
}

const uint8_t* mqtt_message_get_data(const MqttMessage* message, size_t* size) {
    vesk_check(message != nullptr);
    // The payload is returned in place, without a copy; size may be null when only the pointer is
    // wanted.
    if (size != nullptr) *size = message->message->data.len;
    return reinterpret_cast<const uint8_t*>(message->message->data.buf);
}

void mqtt_message_get_topic(const MqttMessage* message, VeskString* out) {
    vesk_check(message != nullptr && out != nullptr);
    // Writes the topic's name, trimmed of its path, not the full topic; it is printed with its
    // length because an mg_str is not zero-terminated.
    vesk_string_printf(out, "%.*s", static_cast<int>(message->name.len), message->name.buf);
}

namespace {

// The message's first property `id`; false when it has none.
bool find_property(const MqttMessage* message, uint8_t id, struct mg_mqtt_prop* out) {
    // A copy, because mg_mqtt_next_prop takes a non-const message; each call returns the next
    // offset, and 0 ends the loop.
    struct mg_mqtt_message m = *message->message;
    struct mg_mqtt_prop prop = {};
    for (size_t ofs = mg_mqtt_next_prop(&m, &prop, 0); ofs > 0;
         ofs = mg_mqtt_next_prop(&m, &prop, ofs)) {
        if (prop.id == id) {
            *out = prop;
            return true;
        }
    }
    return false;
}

}  // namespace

bool mqtt_message_get_string_property(const MqttMessage* message, MqttPropertyType type,
                                      VeskString* out) {
    vesk_check(message != nullptr && out != nullptr &&
               (type == MqttPropertyTypeResponseTopic || type == MqttPropertyTypeCorrelationData));
    struct mg_mqtt_prop prop = {};
    // The two text types map to their MQTT 5 identifiers; any other type has already crashed at
    // the check above.
    const uint8_t id = type == MqttPropertyTypeResponseTopic ? MQTT_PROP_RESPONSE_TOPIC
                                                             : MQTT_PROP_CORRELATION_DATA;
    // An absent property and an empty one both return false and leave out unchanged.
    if (!find_property(message, id, &prop) || prop.val.len == 0) return false;
    // Text only: a value with a zero byte would be cut wherever it is used.
    if (memchr(prop.val.buf, 0, prop.val.len) != nullptr) {
        vesk_log_error(MQTT_TAG, "Property %u refused: holds a zero byte",
                       static_cast<unsigned>(id));
        return false;
    }
    struct mg_str value = prop.val;
    // A malformed response topic is only logged: value is still written out and the call returns
    // true.
    if (type == MqttPropertyTypeResponseTopic && !mqtt_topic_trim_response(prop.val, &value))
        vesk_log_error(MQTT_TAG, "Malformed response topic");
    vesk_string_printf(out, "%.*s", static_cast<int>(value.len), value.buf);
    return true;
}

bool mqtt_message_get_integer_property(const MqttMessage* message, MqttPropertyType type,
                                       uint32_t* out) {
    vesk_check(message != nullptr && out != nullptr && type == MqttPropertyTypeExpiryInterval);
    struct mg_mqtt_prop prop = {};
    if (!find_property(message, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &prop)) return false;
    *out = prop.iv;
    return true;
}

bool mqtt_request_link_pin(Mqtt* mqtt) {
    MqttApiMessage message = {};
    // The reply is false when the status is not MqttStatusConnectedNotLinked, when the publish is
    // refused, or when the queue is full.
    return ask(mqtt, &message, MqttApiMessageTypeRequestPin, false);
}

void mqtt_unlink(Mqtt* mqtt) {
    vesk_check(mqtt != nullptr);
    MqttApiMessage message = {};
    message.type = MqttApiMessageTypeUnlink;
    // No reply, but the call still waits until mqtt_account_unlink has renewed the saved state,
    // restarted the connection and published MqttEventTypeUnlinked.
    send_message(mqtt, &message, nullptr, 0);
}

void mqtt_get_session_info(Mqtt* mqtt, MqttSessionInfo* info) {
    vesk_check(mqtt != nullptr && info != nullptr && info->session_id != nullptr &&
               info->email != nullptr && info->user_id != nullptr);
    // Set before sending, so a full queue leaves is_valid false and the caller's strings
    // unchanged.
    info->is_valid = false;
    MqttApiMessage message = {};
    message.type = MqttApiMessageTypeGetSessionInfo;
    message.session_info = info;
    send_message(mqtt, &message, nullptr, 0);
}

MqttProfileId mqtt_get_profile(Mqtt* mqtt, VeskString* custom_url) {
    MqttApiMessage message = {};
    // Written only when the profile is custom; the fallback MqttProfileIdDevelopment is returned
    // when the queue is full.
    message.get_profile_custom_url = custom_url;
    return ask(mqtt, &message, MqttApiMessageTypeGetProfile, MqttProfileIdDevelopment);
}

bool mqtt_set_profile(Mqtt* mqtt, MqttProfileId profile_id, const char* custom_url) {
    vesk_check(profile_id <= MqttProfileIdCustom);
    MqttApiMessage message = {};
    // custom_url's scheme is checked on the MQTT thread in handle_set_profile, which also
    // reconnects even when the save fails.
    message.set_profile = {profile_id, custom_url};
    return ask(mqtt, &message, MqttApiMessageTypeSetProfile, false);
}
