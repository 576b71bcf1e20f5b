// The MQTT thread's side of the client calls: the pseudo-connection that receives their
// messages and the handlers, with the subscriptions, publishing and the dispatch of received
// messages. The topic scheme is in mqtt_topics.h.
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>

#include "mqtt_i.h"

namespace {

// Each property type's MQTT 5 identifier, and whether its value is text.
struct MqttPropertyDesc {
    uint8_t id;
    bool is_text;
};
// Indexed directly by MqttPropertyType in mqtt_publish_internal, so its rows must stay in that
// enum's order.
constexpr MqttPropertyDesc mqtt_property_desc_table[] = {
    {MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, false},
    {MQTT_PROP_RESPONSE_TOPIC, true},
    {MQTT_PROP_CORRELATION_DATA, true},
};

// Writes sizeof(T) bytes into the lock's reply space; T must match the type that ask uses for the
// same call, e.g. MqttStatus for GetStatus, because send_message copies exactly reply_size bytes.
template <typename T>
void reply(const MqttApiMessage* message, T value) {
    *static_cast<T*>(vesk_api_lock_reply(message->lock, sizeof value)) = value;
}

void handle_get_session_info(Mqtt* mqtt, MqttSessionInfo* info) {
    // The caller's strings are filled in place; they stay alive because the caller waits in
    // send_message.
    vesk_string_set(info->session_id, mqtt->saved_state.session_id);
    vesk_string_set(info->user_id, mqtt->saved_state.user_id);
    vesk_string_set(info->email, mqtt->saved_state.email);
    info->is_valid = mqtt_saved_state_is_valid(&mqtt->saved_state);
}

bool handle_set_profile(Mqtt* mqtt, MqttProfileId profile_id, const char* custom_url) {
    if (profile_id == MqttProfileIdCustom && custom_url != nullptr &&
        strncmp(custom_url, "mqtts://", 8) != 0 && strncmp(custom_url, "mqtt://", 7) != 0) {
        vesk_log_error(MQTT_TAG, "Custom URL refused: not mqtt:// nor mqtts://");
        return false;
    }
    mqtt->settings.profile_id = profile_id;
    if (profile_id == MqttProfileIdCustom && custom_url != nullptr)
        vesk_string_set_str(mqtt->settings.custom_url, custom_url);
    const bool saved = mqtt_settings_save(&mqtt->settings);
    if (!saved) vesk_log_error(MQTT_TAG, "Settings not saved");
    // The reconnect runs even when the save failed, so the profile in memory takes effect either
    // way; the reply only reports the save.
    mqtt_connection_close_and_reconnect(mqtt);
    return saved;
}

// Unlink, GetSessionInfo, Unsubscribe and WifiState write no reply; their callers send with
// reply_size 0, and WifiState is posted with no lock at all.
void handle_message(Mqtt* mqtt, const MqttApiMessage* message) {
    switch (message->type) {
        case MqttApiMessageTypeGetStatus:
            reply(message, mqtt->status);
            break;
        case MqttApiMessageTypeUnlink:
            mqtt_account_unlink(mqtt);
            break;
        case MqttApiMessageTypeRequestPin:
            reply(message, mqtt_account_request_link_pin(mqtt));
            break;
        case MqttApiMessageTypeGetSessionInfo:
            handle_get_session_info(mqtt, message->session_info);
            break;
        case MqttApiMessageTypeGetProfile:
            if (message->get_profile_custom_url != nullptr &&
                mqtt->settings.profile_id == MqttProfileIdCustom)
                vesk_string_set(message->get_profile_custom_url, mqtt->settings.custom_url);
            reply(message, mqtt->settings.profile_id);
            break;
        case MqttApiMessageTypeSetProfile:
            reply(message, handle_set_profile(mqtt, message->set_profile.profile_id,
                                              message->set_profile.custom_url));
            break;
        case MqttApiMessageTypePublish: {
            const auto& p = message->publish;
            // Client calls always use MqttScopeSession; only the account link uses the device
            // scope, calling mqtt_publish_internal directly.
            reply(message, mqtt_publish_internal(mqtt, MqttScopeSession, p.qos, p.topic, p.data,
                                                 p.size, p.properties, p.property_count));
            break;
        }
        case MqttApiMessageTypeSubscribe: {
            const auto& s = message->subscribe;
            reply(message, mqtt_subscribe_internal(mqtt, MqttScopeSession, s.qos, s.topic,
                                                   s.callback, s.context));
            break;
        }
        case MqttApiMessageTypeUnsubscribe:
            mqtt_unsubscribe_internal(mqtt, message->unsubscribe);
            break;
        case MqttApiMessageTypeWifiState:
            mqtt_handle_wifi_state(mqtt, message->wifi_state);
            break;
        default:
            // Out-of-range types have already been refused in mqtt_api_event_callback.
            vesk_crash("MQTT: unknown message type");
    }
}

void mqtt_api_event_callback(struct mg_connection* c, int ev, void* ev_data) {
    // Only wake-ups carry messages; every other event on this socketless connection is ignored.
    if (ev != MG_EV_WAKEUP) return;
    const auto* data = static_cast<const struct mg_str*>(ev_data);
    // The payload must be exactly one message, as sent by send_message or mqtt_api_post.
    vesk_check(data->len == sizeof(MqttApiMessage));
    MqttApiMessage message;
    // Copied into a local MqttApiMessage rather than cast in place.
    memcpy(&message, data->buf, sizeof message);
    vesk_check(message.type < MqttApiMessageTypeCount);
    handle_message(static_cast<Mqtt*>(c->fn_data), &message);
    // The lock is null for messages sent by mqtt_api_post; finishing it only after the handler
    // ensures the waiting caller reads a complete reply.
    if (message.lock != nullptr) vesk_api_lock_done(message.lock);
}

}  // namespace

void mqtt_api_init(Mqtt* mqtt) {
    // A connection with no socket, linked at the head of the manager's list by hand so that
    // mg_wakeup can find it by its id.
    struct mg_connection* c = mg_alloc_conn(&mqtt->mgr);
    vesk_check(c != nullptr);
    c->fn = mqtt_api_event_callback;
    c->fn_data = mqtt;
    c->next = mqtt->mgr.conns;
    mqtt->mgr.conns = c;
    mqtt->api_connection_id = c->id;
}

bool mqtt_api_post(Mqtt* mqtt, const MqttApiMessage* message) {
    // No lock and no waiting: the message's lock must be null, which mqtt_api_event_callback
    // skips; the message is copied into the queue, so the caller's copy may go at once.
    return mg_wakeup(&mqtt->mgr, mqtt->api_connection_id, message, sizeof *message);
}

bool mqtt_is_valid_scope_for_current_status(const Mqtt* mqtt, MqttScope scope) {
    // Both a live connection and a scope that the status admits are required.
    return mqtt->conn != nullptr && mqtt_scope_is_valid_for_status(scope, mqtt->status);
}

void mqtt_make_topic_path(const Mqtt* mqtt, MqttScope scope, const char* direction,
                          const char* name, VeskString* out) {
    const VeskString* id =
        scope == MqttScopeDevice ? mqtt->device_serial : mqtt->saved_state.session_id;
    mqtt_topic_path_make(scope, vesk_string_get_cstr(id), direction, name, out);
}

void mqtt_subscription_activate(Mqtt* mqtt, MqttSubscription* subscription) {
    // When the scope is not valid now, nothing is sent; the subscription only stays in the list.
    if (!mqtt_is_valid_scope_for_current_status(mqtt, subscription->scope)) return;
    VeskString* path = vesk_string_alloc();
    mqtt_make_topic_path(mqtt, subscription->scope, "down",
                         vesk_string_get_cstr(subscription->topic), path);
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
    // Listed before activation, so it is kept even when its SUBSCRIBE cannot be sent yet.
    mqtt->subscriptions.push_back(subscription);
    mqtt_subscription_activate(mqtt, subscription);
    return subscription;
}

void mqtt_unsubscribe_internal(Mqtt* mqtt, MqttSubscription* subscription) {
    // Crashes on a null handle or one no longer in the list, e.g. one already removed.
    vesk_check(subscription != nullptr && MqttSubscriptionList::is_linked(subscription));
    mqtt->subscriptions.remove(subscription);
    vesk_string_free(subscription->topic);
    memmgr_free(subscription);
    // No UNSUBSCRIBE is sent; reconnecting at once drops the subscription at the broker.
    mqtt_connection_close_and_reconnect(mqtt);
}

bool mqtt_publish_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos, const char* name,
                           const uint8_t* data, size_t size, const MqttProperty* properties,
                           size_t property_count) {
    vesk_check(property_count <= kMqttMaxPublishProperties);
    if (!mqtt_is_valid_scope_for_current_status(mqtt, scope)) {
        vesk_log_error(MQTT_TAG, "Unable to publish: scope: %d, status: %d",
                       static_cast<int>(scope), static_cast<int>(mqtt->status));
        return false;
    }
    struct mg_mqtt_prop props[kMqttMaxPublishProperties] = {};
    // The text values point at the caller's strings, which stay valid until mg_mqtt_pub below has
    // used them.
    for (size_t i = 0; i < property_count; ++i) {
        vesk_check(properties[i].type <= MqttPropertyTypeCorrelationData);
        const MqttPropertyDesc& desc = mqtt_property_desc_table[properties[i].type];
        props[i].id = desc.id;
        if (desc.is_text) {
            vesk_check(properties[i].text != nullptr);
            props[i].val = mg_str(properties[i].text);
        } else {
            props[i].iv = properties[i].integer;
        }
    }
    VeskString* path = vesk_string_alloc();
    mqtt_make_topic_path(mqtt, scope, "up", name, path);
    struct mg_mqtt_opts opts = {};
    opts.topic = mg_str(vesk_string_get_cstr(path));
    // The payload length is passed explicitly, so data need not be zero-terminated.
    opts.message = mg_str_n(reinterpret_cast<const char*>(data), size);
    opts.qos = qos;
    opts.retain = false;
    // props is passed only when there is at least one property.
    opts.props = property_count > 0 ? props : nullptr;
    opts.num_props = property_count;
    mg_mqtt_pub(mqtt->conn, &opts);
    vesk_string_free(path);
    return true;
}

void mqtt_dispatch_message(Mqtt* mqtt, const struct mg_mqtt_message* m) {
    MqttMessage message = {m, {}};
    // A malformed path is only logged; the message is still dispatched by whatever name was
    // produced.
    if (!mqtt_topic_trim_incoming(m->topic, &message.name))
        vesk_log_error(MQTT_TAG, "Malformed topic path");
    // Not the payload: it can carry the account's token.
    vesk_log_print_format(VeskLogLevelTrace, MQTT_TAG, "Received QoS %u on %.*s",
                          static_cast<unsigned>(m->qos), static_cast<int>(m->topic.len),
                          m->topic.buf);
    // The next link is read before each callback; names match by exact length and bytes, and every
    // matching subscription is called, in list order.
    MqttSubscription* s = mqtt->subscriptions.front();
    while (s != nullptr) {
        // A callback may not remove subscriptions (it cannot make the calls that do).
        MqttSubscription* next = MqttSubscriptionList::next(s);
        if (vesk_string_size(s->topic) == message.name.len &&
            memcmp(vesk_string_get_cstr(s->topic), message.name.buf, message.name.len) == 0)
            s->callback(&message, s->callback_context);
        s = next;
    }
}
