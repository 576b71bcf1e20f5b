// The account link on the MQTT thread. While connected and not linked the device asks for a PIN
// on its "link/request"; the account service answers on "link/otp" with the PIN that the user
// enters on the account web page, and then on "link/token" with the session, whose token is the
// broker password from then on: the state is saved, LinkDone published and the connection opened
// again, now linked. The PIN and the token are never logged.
#include <string.h>

#include <vesk/core/log.h>

#include "mqtt_i.h"
#include "mqtt_link_documents.h"

namespace {

constexpr char kLinkRequestTopic[] = "link/request";
constexpr char kLinkOtpTopic[] = "link/otp";
constexpr char kLinkTokenTopic[] = "link/token";

void mqtt_account_link_otp_message_callback(const MqttMessage* message, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    size_t size = 0;
    const uint8_t* data = mqtt_message_get_data(message, &size);
    MqttLinkOtp otp = {};
    VeskString* error = vesk_string_alloc();
    if (!mqtt_link_otp_read(data, size, &otp, error)) {
        vesk_log_error(MQTT_TAG, "Link PIN message ignored: %s", vesk_string_get_cstr(error));
        vesk_string_free(error);
        return;
    }
    vesk_string_free(error);
    vesk_log_info(MQTT_TAG, "Link PIN received");
    MqttEvent event = {};
    event.type = MqttEventTypeLinkPinReceived;
    event.link_pin_received.pin = otp.code;
    event.link_pin_received.expires_at = otp.expires_at;
    vesk_pubsub_publish(mqtt->event_pubsub, &event);
    memset(otp.code, 0, sizeof otp.code);
}

void mqtt_account_link_token_message_callback(const MqttMessage* message, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    size_t size = 0;
    const uint8_t* data = mqtt_message_get_data(message, &size);
    MqttLinkToken link = {vesk_string_alloc(), vesk_string_alloc(), vesk_string_alloc(),
                          vesk_string_alloc()};
    VeskString* error = vesk_string_alloc();
    if (mqtt_link_token_read(data, size, &link, error)) {
        vesk_log_info(MQTT_TAG, "Link done!");
        MqttSavedStateV1& state = mqtt->saved_state;
        vesk_string_set(state.session_id, link.session_id);
        vesk_string_set(state.token, link.token);
        vesk_string_set(state.email, link.email);
        vesk_string_set(state.user_id, link.user_id);
        if (!mqtt_saved_state_save(&state)) vesk_log_error(MQTT_TAG, "Link state not saved");
        MqttEvent event = {};
        event.type = MqttEventTypeLinkDone;
        vesk_pubsub_publish(mqtt->event_pubsub, &event);
        mqtt_connection_close_and_reconnect(mqtt);
    } else {
        vesk_log_error(MQTT_TAG, "Link token message ignored: %s", vesk_string_get_cstr(error));
    }
    vesk_string_free(error);
    vesk_string_free(link.session_id);
    vesk_string_free(link.token);
    vesk_string_free(link.email);
    vesk_string_free(link.user_id);
}

}  // namespace

void mqtt_account_init(Mqtt* mqtt) {
    mqtt_subscribe_internal(mqtt, MqttScopeDevice, MqttQosExactlyOnce, kLinkOtpTopic,
                            mqtt_account_link_otp_message_callback, mqtt);
    mqtt_subscribe_internal(mqtt, MqttScopeDevice, MqttQosExactlyOnce, kLinkTokenTopic,
                            mqtt_account_link_token_message_callback, mqtt);
}

bool mqtt_account_request_link_pin(Mqtt* mqtt) {
    if (mqtt->status != MqttStatusConnectedNotLinked) return false;
    static const uint8_t kEmptyDocument[] = {'{', '}'};
    return mqtt_publish_internal(mqtt, MqttScopeDevice, MqttQosExactlyOnce, kLinkRequestTopic,
                                 kEmptyDocument, sizeof kEmptyDocument, nullptr, 0);
}

void mqtt_account_unlink(Mqtt* mqtt) {
    vesk_log_info(MQTT_TAG, "Unlinking");
    mqtt_saved_state_renew(&mqtt->saved_state);
    mqtt_connection_close_and_reconnect(mqtt);
    MqttEvent event = {};
    event.type = MqttEventTypeUnlinked;
    vesk_pubsub_publish(mqtt->event_pubsub, &event);
}
