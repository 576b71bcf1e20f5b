// The timer service's cloud link: its three MQTT topics, the client's record looked for until it
// exists, and the callbacks that hand received snapshots and profiles to the service. The
// callbacks run in the MQTT client's thread and put their requests without waiting, dropping
// them on a full queue (the service's thread may be in mqtt_publish, waiting for theirs).
#include <string.h>

#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "vorn_timer_i.h"
#include "vorn_timer_profile.h"
#include "vorn_timer_snapshot.h"

const char* const vorn_timer_mqtt_topics[VornTimerProfileIdMax] = {"vorn/profiles/vorn",
                                                                   "vorn/profiles/custom"};

namespace {

void on_snapshot_message(const MqttMessage* message, void* context) {
    auto* timer = static_cast<VornTimer*>(context);
    size_t size = 0;
    const uint8_t* data = mqtt_message_get_data(message, &size);
    VornTimerSnapshot snapshot;
    memset(&snapshot, 0, sizeof snapshot);
    if (data == nullptr ||
        !vorn_timer_snapshot_deserialize(&snapshot, reinterpret_cast<const char*>(data), size)) {
        vesk_log_print_format(VeskLogLevelWarn, kVornTimerTag, "Invalid snapshot data");
        return;
    }
    if (!vorn_timer_offer_snapshot(timer, &snapshot)) {
        vesk_log_print_format(VeskLogLevelWarn, kVornTimerTag,
                              "Request queue full, snapshot dropped");
    }
}

void on_profile_message(VornTimer* timer, const MqttMessage* message, VornTimerProfileId id) {
    size_t size = 0;
    const uint8_t* data = mqtt_message_get_data(message, &size);
    VornTimerProfile profile;
    memset(&profile, 0, sizeof profile);
    if (data == nullptr ||
        !vorn_timer_profile_deserialize(&profile, reinterpret_cast<const char*>(data), size)) {
        vesk_log_print_format(VeskLogLevelWarn, kVornTimerTag, "Invalid profile data");
        return;
    }
    if (!vorn_timer_offer_profile(timer, id, &profile)) {
        vesk_log_print_format(VeskLogLevelWarn, kVornTimerTag,
                              "Request queue full, profile dropped");
    }
}

void on_vorn_profile_message(const MqttMessage* message, void* context) {
    on_profile_message(static_cast<VornTimer*>(context), message, VornTimerProfileIdVorn);
}

void on_custom_profile_message(const MqttMessage* message, void* context) {
    on_profile_message(static_cast<VornTimer*>(context), message, VornTimerProfileIdCustom);
}

}  // namespace

// Opens the MQTT client's record when it exists and subscribes the three topics; false while
// it does not. The timer works without it: the keys and the local API need no cloud.
bool vorn_timer_mqtt_attach(VornTimer* timer) {
    timer->mqtt = static_cast<Mqtt*>(vesk_record_try_open(RECORD_MQTT));
    if (timer->mqtt == nullptr) return false;
    mqtt_subscribe(timer->mqtt, MqttQosAtLeastOnce, kVornTimerSnapshotTopic, on_snapshot_message,
                   timer);
    mqtt_subscribe(timer->mqtt, MqttQosAtLeastOnce, vorn_timer_mqtt_topics[VornTimerProfileIdVorn],
                   on_vorn_profile_message, timer);
    mqtt_subscribe(timer->mqtt, MqttQosAtLeastOnce,
                   vorn_timer_mqtt_topics[VornTimerProfileIdCustom], on_custom_profile_message,
                   timer);
    return true;
}

void vorn_timer_mqtt_look(void* context) {
    auto* timer = static_cast<VornTimer*>(context);
    if (!vorn_timer_mqtt_attach(timer)) return;
    vesk_event_loop_timer_stop(timer->mqtt_timer);
    vesk_log_print_format(VeskLogLevelInfo, kVornTimerTag, "MQTT client found: cloud sync on");
}
