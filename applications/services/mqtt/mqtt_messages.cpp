// The MQTT thread's side of the client calls: the pseudo-connection that receives their
// messages and the handlers, with the topic paths, subscriptions, publishing and the dispatch of
// received messages.
//
// A topic path is "<root>/<id>/<direction>/v1/<name>": root "devices" with the device serial
// (Device scope) or "sessions" with the saved session id (Session scope); direction "down" (the
// device subscribes) or "up" (the device publishes).
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>

#include "mqtt_i.h"

namespace {

void make_topic_path(const Mqtt* mqtt, MqttScope scope, const char* direction, const char* name,
                     VeskString* out) {
    const bool device = scope == MqttScopeDevice;
    vesk_string_printf(
        out, "%s/%s/%s/%s/%s", device ? "devices" : "sessions",
        vesk_string_get_cstr(device ? mqtt->device_serial : mqtt->saved_state.session_id),
        direction, "v1", name);
}

template <typename T>
void reply(const MqttApiMessage* message, T value) {
    *static_cast<T*>(vesk_api_lock_reply(message->lock, sizeof value)) = value;
}

void handle_message(Mqtt* mqtt, const MqttApiMessage* message) {
    switch (message->type) {
        case MqttApiMessageTypeGetStatus:
            reply(message, mqtt->status);
            break;
        case MqttApiMessageTypePublish: {
            const auto& p = message->publish;
            reply(message,
                  mqtt_publish_internal(mqtt, MqttScopeSession, p.qos, p.topic, p.data, p.size));
            break;
        }
        case MqttApiMessageTypeSubscribe: {
            const auto& s = message->subscribe;
            reply(message, mqtt_subscribe_internal(mqtt, MqttScopeSession, s.qos, s.topic,
                                                   s.callback, s.context));
            break;
        }
        case MqttApiMessageTypeWifiState:
            mqtt_handle_wifi_state(mqtt, message->wifi_state);
            break;
        default:
            vesk_crash("MQTT: unknown message type");
    }
}

void api_event_callback(struct mg_connection* c, int ev, void* ev_data) {
    if (ev != MG_EV_WAKEUP) return;
    const auto* data = static_cast<const struct mg_str*>(ev_data);
    vesk_check(data->len == sizeof(MqttApiMessage));
    MqttApiMessage message;
    memcpy(&message, data->buf, sizeof message);
    handle_message(static_cast<Mqtt*>(c->fn_data), &message);
    if (message.lock != nullptr) vesk_api_lock_done(message.lock);
}

}  // namespace

void mqtt_api_init(Mqtt* mqtt) {
    struct mg_connection* c = mg_alloc_conn(&mqtt->mgr);
    vesk_check(c != nullptr);
    c->fn = api_event_callback;
    c->fn_data = mqtt;
    c->next = mqtt->mgr.conns;
    mqtt->mgr.conns = c;
    mqtt->api_connection_id = c->id;
}

bool mqtt_api_post(Mqtt* mqtt, const MqttApiMessage* message) {
    return mg_wakeup(&mqtt->mgr, mqtt->api_connection_id, message, sizeof *message);
}

bool mqtt_is_valid_scope_for_current_status(const Mqtt* mqtt, MqttScope scope) {
    if (scope == MqttScopeDevice) return mqtt->status == MqttStatusConnectedNotLinked;
    return mqtt->status == MqttStatusConnectedLinked;
}

void mqtt_subscription_activate(Mqtt* mqtt, MqttSubscription* subscription) {
    if (mqtt->conn == nullptr || !mqtt_is_valid_scope_for_current_status(mqtt, subscription->scope))
        return;
    VeskString* path = vesk_string_alloc();
    make_topic_path(mqtt, subscription->scope, "down", vesk_string_get_cstr(subscription->topic),
                    path);
    vesk_log_debug(MQTT_TAG, "Subscribing to %s", vesk_string_get_cstr(path));
    struct mg_mqtt_opts opts = {};
    opts.topic = mg_str(vesk_string_get_cstr(path));
    opts.qos = subscription->qos;
    mg_mqtt_sub(mqtt->conn, &opts);
    vesk_string_free(path);
}

MqttSubscription* mqtt_subscribe_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos,
                                          const char* name, MqttSubscriptionCallback callback,
                                          void* context) {
    auto* subscription = static_cast<MqttSubscription*>(memmgr_calloc(1, sizeof(MqttSubscription)));
    subscription->topic = vesk_string_alloc();
    vesk_string_set_str(subscription->topic, name);
    subscription->scope = scope;
    subscription->qos = qos;
    subscription->callback = callback;
    subscription->callback_context = context;
    mqtt->subscriptions.push_back(subscription);
    mqtt_subscription_activate(mqtt, subscription);
    return subscription;
}

bool mqtt_publish_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos, const char* name,
                           const uint8_t* data, size_t size) {
    if (mqtt->conn == nullptr || !mqtt_is_valid_scope_for_current_status(mqtt, scope)) {
        vesk_log_error(MQTT_TAG, "Unable to publish: scope: %d, status: %d",
                       static_cast<int>(scope), static_cast<int>(mqtt->status));
        return false;
    }
    VeskString* path = vesk_string_alloc();
    make_topic_path(mqtt, scope, "up", name, path);
    struct mg_mqtt_opts opts = {};
    opts.topic = mg_str(vesk_string_get_cstr(path));
    opts.message = mg_str_n(reinterpret_cast<const char*>(data), size);
    opts.qos = qos;
    opts.retain = false;
    mg_mqtt_pub(mqtt->conn, &opts);
    vesk_string_free(path);
    return true;
}

void mqtt_dispatch_message(Mqtt* mqtt, const struct mg_mqtt_message* m) {
    // The topic's name: what follows "<root>/<id>/down/v1/".
    struct mg_str caps[4] = {};
    struct mg_str name = m->topic;
    if (mg_match(m->topic, mg_str("*/*/down/v1/#"), caps)) {
        name = caps[2];
    } else {
        vesk_log_error(MQTT_TAG, "Malformed topic path");
    }
    const MqttMessage message = {m};
    for (MqttSubscription* s = mqtt->subscriptions.front(); s != nullptr;
         s = MqttSubscriptionList::next(s)) {
        if (vesk_string_size(s->topic) == name.len &&
            memcmp(vesk_string_get_cstr(s->topic), name.buf, name.len) == 0)
            s->callback(&message, s->callback_context);
    }
    // Not the payload: it can carry the account's token.
    vesk_log_print_format(VeskLogLevelTrace, MQTT_TAG, "Received QoS %u on %.*s",
                          static_cast<unsigned>(m->qos), static_cast<int>(m->topic.len),
                          m->topic.buf);
}
