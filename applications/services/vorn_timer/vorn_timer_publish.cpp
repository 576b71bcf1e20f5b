// The timer service's two throttled publishers: the last known snapshot and the profile slots,
// each on the service's pubsub and on its MQTT topic. The first update of a burst goes out at
// once, the state at its end once the burst's window has closed.
#include <string.h>

#include <vesk/core/log.h>

#include "vorn_timer_i.h"
#include "vorn_timer_profile.h"
#include "vorn_timer_snapshot.h"

namespace {

const char* const kSlotNames[VornTimerProfileIdMax] = {"vorn", "custom"};

void publish_snapshot(VornTimer* timer) {
    const VornTimerSnapshot& snapshot = timer->last_known_snapshot;
    vesk_log_print_format(VeskLogLevelDebug, kVornTimerTag, "Snapshot created with timestamp: %llu",
                          vorn_timer_log_ts(snapshot.timestamp_ms));
    VornTimerEvent event;
    memset(&event, 0, sizeof event);
    event.type = VornTimerEventTypeSnapshotCreated;
    event.snapshot_created.snapshot = snapshot;
    vesk_pubsub_publish(timer->event_pubsub, &event);
    if (timer->mqtt == nullptr) return;
    char* text = vorn_timer_snapshot_serialize(&snapshot);
    mqtt_publish(timer->mqtt, MqttQosAtLeastOnce, kVornTimerSnapshotTopic,
                 reinterpret_cast<const uint8_t*>(text), strlen(text));
    cJSON_free(text);
}

void publish_profile(VornTimer* timer, VornTimerProfileId id) {
    const VornTimerProfile& profile = timer->settings[id].profile;
    vesk_log_print_format(VeskLogLevelDebug, kVornTimerTag,
                          "Profile changed: \"%s\"\r\n\ttitle:     %s\r\n\tcard id:   %s\r\n\t"
                          "timestamp: %llu",
                          kSlotNames[id], profile.metadata.title, profile.metadata.card_id,
                          vorn_timer_log_ts(profile.timestamp_ms));
    VornTimerEvent event;
    memset(&event, 0, sizeof event);
    event.type = VornTimerEventTypeProfileChanged;
    event.profile_changed.profile_id = id;
    event.profile_changed.profile = profile;
    vesk_pubsub_publish(timer->event_pubsub, &event);
    if (timer->mqtt == nullptr) return;
    char* text = vorn_timer_profile_serialize(&profile);
    mqtt_publish(timer->mqtt, MqttQosAtLeastOnce, vorn_timer_mqtt_topics[id],
                 reinterpret_cast<const uint8_t*>(text), strlen(text));
    cJSON_free(text);
}

}  // namespace

// The first update of a burst goes out at once, the state at its end 250 ms after its last
// update; the updates between are dropped.
void vorn_timer_schedule_publish_last_known_snapshot(VornTimer* timer) {
    if (timer->snapshot_update_count == 0) publish_snapshot(timer);
    ++timer->snapshot_update_count;
    vesk_event_loop_timer_start(timer->snapshot_timer, kVornTimerPublishWindowMs);
}

void vorn_timer_schedule_publish_profile(VornTimer* timer, VornTimerProfileId id) {
    if (timer->profile_update_count[id] == 0) publish_profile(timer, id);
    ++timer->profile_update_count[id];
    vesk_event_loop_timer_start(timer->profile_timer, kVornTimerPublishWindowMs);
}

void vorn_timer_snapshot_window_closed(void* context) {
    auto* timer = static_cast<VornTimer*>(context);
    if (timer->snapshot_update_count > 1) publish_snapshot(timer);
    timer->snapshot_update_count = 0;
}

void vorn_timer_profile_window_closed(void* context) {
    auto* timer = static_cast<VornTimer*>(context);
    for (uint8_t id = 0; id < VornTimerProfileIdMax; ++id) {
        if (timer->profile_update_count[id] > 1) {
            publish_profile(timer, static_cast<VornTimerProfileId>(id));
        }
        timer->profile_update_count[id] = 0;
    }
}
