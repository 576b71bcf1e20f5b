// A module of its own for a test build of the simulator: the updater's entry plays a client of
// the MQTT service's account calls and reports what it sees in the log under "MqttProbe".
//
// - Every event of the service's pubsub: "event status N", "event pin CODE expires T" (the
//   probe, not the service, shows the PIN), "event link done", "event unlinked".
// - The first time the device is connected and not linked: "publish while not linked: B" (a
//   session publication) and "pin requested: B".
// - Each time it is connected and linked: "session ID EMAIL USER valid B" and "pin requested
//   while linked: B".
// - The first time it is linked it publishes "hello" on the session's "probe/props" with a
//   message expiry of 30 s, the response topic "sessions/<session>/up/v1/r/2" and the
//   correlation data "c7".
// - A message on "http-request" is reported with its properties: "request RESPONSE CORRELATION
//   EXPIRY" (each "-" when absent).
// - The session topic "probe/unlink" makes it call mqtt_unlink ("unlink called"); a message on
//   the topic name "probe/four/part/x" (a whole topic of that form reaches it only when it is
//   not a device path) is reported as "four-part message PAYLOAD".
//
// Callbacks on the MQTT thread only queue an order; the probe's thread makes the calls. Every
// queue put in a callback is without waiting.
#include <stdint.h>
#include <string.h>

#include <mqtt.h>
#include <vesk/core/log.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>

namespace {

constexpr char kTag[] = "MqttProbe";

enum class Order : uint8_t { Status, Unlink };

struct ProbeOrder {
    Order order;
    MqttStatus status;
};

VeskMessageQueue* g_queue = nullptr;

void put(const ProbeOrder& order) {
    if (vesk_message_queue_put(g_queue, &order, 0) != VeskStatusOk)
        vesk_log_error(kTag, "order lost: queue full");
}

void on_event(const void* message, void*) {
    const auto* event = static_cast<const MqttEvent*>(message);
    switch (event->type) {
        case MqttEventTypeStatusChanged:
            vesk_log_info(kTag, "event status %d", static_cast<int>(event->status_changed.status));
            put({Order::Status, event->status_changed.status});
            break;
        case MqttEventTypeLinkPinReceived:
            vesk_log_info(kTag, "event pin %s expires %lld", event->link_pin_received.pin,
                          static_cast<long long>(event->link_pin_received.expires_at));
            break;
        case MqttEventTypeLinkDone:
            vesk_log_info(kTag, "event link done");
            break;
        case MqttEventTypeUnlinked:
            vesk_log_info(kTag, "event unlinked");
            break;
    }
}

void on_unlink_message(const MqttMessage*, void*) {
    put({Order::Unlink, MqttStatusError});
}

void on_four_part_message(const MqttMessage* message, void*) {
    size_t size = 0;
    const uint8_t* data = mqtt_message_get_data(message, &size);
    vesk_log_info(kTag, "four-part message %.*s", static_cast<int>(size),
                  reinterpret_cast<const char*>(data));
}

void on_request_message(const MqttMessage* message, void*) {
    VeskString* response = vesk_string_alloc();
    VeskString* correlation = vesk_string_alloc();
    uint32_t expiry = 0;
    const bool has_response =
        mqtt_message_get_string_property(message, MqttPropertyTypeResponseTopic, response);
    const bool has_correlation =
        mqtt_message_get_string_property(message, MqttPropertyTypeCorrelationData, correlation);
    const bool has_expiry =
        mqtt_message_get_integer_property(message, MqttPropertyTypeExpiryInterval, &expiry);
    vesk_log_info(kTag, "request %s %s %ld", has_response ? vesk_string_get_cstr(response) : "-",
                  has_correlation ? vesk_string_get_cstr(correlation) : "-",
                  has_expiry ? static_cast<long>(expiry) : -1L);
    vesk_string_free(response);
    vesk_string_free(correlation);
}

void publish_with_properties(Mqtt* mqtt, const VeskString* session_id) {
    VeskString* response = vesk_string_alloc();
    vesk_string_printf(response, "sessions/%s/up/v1/r/2", vesk_string_get_cstr(session_id));
    MqttProperty properties[3] = {};
    properties[0].type = MqttPropertyTypeExpiryInterval;
    properties[0].integer = 30;
    properties[1].type = MqttPropertyTypeResponseTopic;
    properties[1].text = vesk_string_get_cstr(response);
    properties[2].type = MqttPropertyTypeCorrelationData;
    properties[2].text = "c7";
    static const uint8_t kHello[] = {'h', 'e', 'l', 'l', 'o'};
    const bool published = mqtt_publish_ex(mqtt, MqttQosAtLeastOnce, "probe/props", kHello,
                                           sizeof kHello, properties, 3);
    vesk_log_info(kTag, "published with properties: %d", published ? 1 : 0);
    vesk_string_free(response);
}

void report_session(Mqtt* mqtt, bool first) {
    MqttSessionInfo info = {vesk_string_alloc(), vesk_string_alloc(), vesk_string_alloc(), false};
    mqtt_get_session_info(mqtt, &info);
    vesk_log_info(kTag, "session %s %s %s valid %d", vesk_string_get_cstr(info.session_id),
                  vesk_string_get_cstr(info.email), vesk_string_get_cstr(info.user_id),
                  info.is_valid ? 1 : 0);
    if (first) publish_with_properties(mqtt, info.session_id);
    vesk_string_free(info.session_id);
    vesk_string_free(info.email);
    vesk_string_free(info.user_id);
}

}  // namespace

int32_t updater_srv(void*) {
    g_queue = vesk_message_queue_alloc(16, sizeof(ProbeOrder));
    auto* mqtt = static_cast<Mqtt*>(vesk_record_open(RECORD_MQTT));
    vesk_pubsub_subscribe(mqtt_get_pubsub(mqtt), on_event, nullptr);
    mqtt_subscribe(mqtt, MqttQosAtLeastOnce, "probe/unlink", on_unlink_message, nullptr);
    mqtt_subscribe(mqtt, MqttQosAtMostOnce, "probe/four/part/x", on_four_part_message, nullptr);
    mqtt_subscribe(mqtt, MqttQosExactlyOnce, "http-request", on_request_message, nullptr);
    // The status may have changed before the subscription.
    put({Order::Status, mqtt_get_status(mqtt)});
    bool asked = false;
    bool linked_before = false;
    for (;;) {
        ProbeOrder order;
        if (vesk_message_queue_get(g_queue, &order, VeskWaitForever) != VeskStatusOk) continue;
        if (order.order == Order::Unlink) {
            mqtt_unlink(mqtt);
            vesk_log_info(kTag, "unlink called");
        } else if (order.status == MqttStatusConnectedNotLinked && !asked) {
            asked = true;
            static const uint8_t kData[] = {'{', '}'};
            const bool published =
                mqtt_publish(mqtt, MqttQosAtLeastOnce, "probe/out", kData, sizeof kData);
            vesk_log_info(kTag, "publish while not linked: %d", published ? 1 : 0);
            vesk_log_info(kTag, "pin requested: %d", mqtt_request_link_pin(mqtt) ? 1 : 0);
        } else if (order.status == MqttStatusConnectedLinked) {
            report_session(mqtt, !linked_before);
            linked_before = true;
            vesk_log_info(kTag, "pin requested while linked: %d",
                          mqtt_request_link_pin(mqtt) ? 1 : 0);
        }
    }
}
