// A module of its own for a test build of the simulator: the updater's entry plays a client of
// the MQTT service's account calls and reports what it sees in the log under "MqttProbe".
//
// - Every event of the service's pubsub: "event status N", "event pin CODE expires T" (the
//   probe, not the service, shows the PIN), "event link done", "event unlinked".
// - The first time the device is connected and not linked: "publish while not linked: B" (a
//   session publication) and "pin requested: B".
// - Each time it is connected and linked: "session ID EMAIL USER valid B" and "pin requested
//   while linked: B".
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

void report_session(Mqtt* mqtt) {
    MqttSessionInfo info = {vesk_string_alloc(), vesk_string_alloc(), vesk_string_alloc(), false};
    mqtt_get_session_info(mqtt, &info);
    vesk_log_info(kTag, "session %s %s %s valid %d", vesk_string_get_cstr(info.session_id),
                  vesk_string_get_cstr(info.email), vesk_string_get_cstr(info.user_id),
                  info.is_valid ? 1 : 0);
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
    // The status may have changed before the subscription.
    put({Order::Status, mqtt_get_status(mqtt)});
    bool asked = false;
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
            report_session(mqtt);
            vesk_log_info(kTag, "pin requested while linked: %d",
                          mqtt_request_link_pin(mqtt) ? 1 : 0);
        }
    }
}
