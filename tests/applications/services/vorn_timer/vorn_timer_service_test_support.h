// The timer service as the service table starts it (thread "VornTimer", application id
// "vorn_timer"), on the storage service over the RAM card, with the doubles of the MQTT client,
// the desktop and the timer application, on the manual clock. The real-time clock is the
// calendar below (this definition stands in for the clock module's): it follows the kernel tick
// from 2026-01-01 and tests move it, and say whether a time was given to it. The test body runs
// below the services' priority, so a request is handled as soon as the body waits; `settle` lets
// every thread finish what it can at the current time.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>
#include <vesk_port.h>

#include "desktop_double.h"
#include "log_capture_support.h"
#include "mqtt_double.h"
#include "storage_test_support.h"
#include "vorn_app_double.h"
#include "vorn_timer.h"
#include "vorn_timer_profile.h"
#include "vorn_timer_snapshot.h"

namespace vorn_timer_test {

constexpr int64_t kCalendarStartMs = 1767225600000;  // 2026-01-01 00:00:00 UTC

struct Seen {
    VornTimerEvent event;
    uint32_t tick;
};

// Everything a run leaves for the checks after it, outside the system heap.
struct World {
    storage_test::Card card;
    mqtt_test::MqttDouble mqtt;
    desktop_test::DesktopDouble desktop;
    vorn_app_test::VornAppDouble app;
    vesk_test::LogCapture log;
    static constexpr size_t kMaxSeen = 512;
    Seen seen[kMaxSeen];
    size_t seen_count = 0;
    int64_t calendar_offset_ms = 0;
    bool clock_set = false;  // a time was given to the calendar (else it runs from its default)
    VornTimer* timer = nullptr;
    bool mqtt_later = false;  // the test starts the MQTT client's double itself, after the service
};

extern World* g_world;

inline void on_event(const void* message, void*) {
    World* w = g_world;
    if (w->seen_count < World::kMaxSeen) {
        w->seen[w->seen_count++] = {*static_cast<const VornTimerEvent*>(message), vesk_get_tick()};
    }
}

// Lets every thread run at the current time (the body is the lowest thread).
inline void settle() {
    vesk_thread_yield();
}

inline void advance(uint32_t ms) {
    vesk_port_advance(ms);
}

// Starts storage, the doubles and the timer service, and opens "vorn_timer".
inline VornTimer* start_service(World* w) {
    storage_test::start_storage(&w->card);
    vesk_log_add_handler({vesk_test::LogCapture::handler, &w->log});
    vesk_log_set_level(VeskLogLevelDebug);
    if (!w->mqtt_later) mqtt_test::mqtt_double_start(&w->mqtt);
    w->desktop.app = &w->app;
    desktop_test::desktop_double_start(&w->desktop);
    VeskThread* thread = vesk_thread_alloc_service("VornTimer", 8192, vorn_timer_srv, nullptr);
    vesk_thread_set_appid(thread, "vorn_timer");
    vesk_thread_start(thread);
    w->timer = static_cast<VornTimer*>(vesk_record_open(RECORD_VORN_TIMER));
    vesk_pubsub_subscribe(vorn_timer_get_pubsub(w->timer), on_event, nullptr);
    settle();
    return w->timer;
}

// Runs `body(timer)` with a fresh world on the manual clock (or the virtual one, where time
// passes whenever every thread waits), the body below the services.
template <typename Body>
void with_service(World* world, Body&& body, VeskPortClock clock = VeskPortClockManual) {
    g_world = world;
    vesk_test::FirmwareConfig config;
    config.clock = clock;
    config.priority = VeskThreadPriorityLow;
    config.log_to_stderr = false;
    config.appid = "vorn_timer";  // the body reads the slot files as the service does
    vesk_test::run_firmware([&] { body(start_service(world)); }, config);
}

// ---- Reading what happened.

inline std::string describe(const VornTimerEvent& e) {
    static const char* const modes[] = {"Infinite", "Simple", "Interval", "Max"};
    switch (e.type) {
        case VornTimerEventTypeTick:
            return "Tick(" + std::to_string(e.tick.time_elapsed_s) + "," +
                   std::to_string(e.tick.time_remaining_s) + ")";
        case VornTimerEventTypeModeChanged:
            return std::string("ModeChanged(") + modes[e.mode_changed.mode & 3] + ")";
        case VornTimerEventTypeStateChanged:
            return std::string("StateChanged(") + vorn_timer_state_names[e.state_changed.state] +
                   ")";
        case VornTimerEventTypeIntervalEnded:
            return std::string("IntervalEnded(") + (e.interval_ended.is_forced ? "true" : "false") +
                   ")";
        case VornTimerEventTypePaused:
            return std::string("Paused(") + (e.paused.is_paused ? "true" : "false") + ")";
        case VornTimerEventTypeProfileChanged:
            return "ProfileChanged(" + std::to_string(e.profile_changed.profile_id) + ")";
        case VornTimerEventTypeSnapshotCreated:
            return std::string("SnapshotCreated(") +
                   snapshot_type_values[e.snapshot_created.snapshot.type] + ")";
    }
    return "?";
}

// The events seen from index `from` on.
inline std::vector<std::string> events_since(const World& w, size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < w.seen_count; ++i) out.push_back(describe(w.seen[i].event));
    return out;
}

// The messages of the service's log lines (tag "VornTimer") from byte `from` of the log on.
inline std::vector<std::string> timer_log_since(const World& w, size_t from) {
    std::vector<std::string> out;
    const std::string all(w.log.bytes + from, w.log.size - from);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find("\r\n", pos);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(pos, end - pos);
        const size_t reset = line.find("\x1b[0m");
        if (line.find("][VornTimer] ") != std::string::npos && reset != std::string::npos) {
            out.push_back(line.substr(reset + 4));
        }
        pos = end + 2;
    }
    return out;
}

inline bool logged(const World& w, const std::string& message) {
    for (const std::string& m : timer_log_since(w, 0)) {
        if (m == message) return true;
    }
    return false;
}

// ---- Building documents.

inline VornTimerProfile profile(const char* card_id, int64_t timestamp_ms) {
    VornTimerProfile p = {};
    snprintf(p.app_config.theme_name, sizeof p.app_config.theme_name, "%s", "forest");
    p.app_config.is_smart_home_enabled = true;
    p.timer_config.mode = VornTimerModeSimple;
    p.timer_config.simple.total_time_ms = 1500000;
    snprintf(p.metadata.title, sizeof p.metadata.title, "%s", "Reading");
    snprintf(p.metadata.card_id, sizeof p.metadata.card_id, "%s", card_id);
    p.timestamp_ms = timestamp_ms;
    return p;
}

constexpr char kCard[] = "0123abcd-4567-89ef-ABCD-0123456789EF";

inline VornTimerSnapshot simple_snapshot(uint32_t left_ms, bool paused, int64_t timestamp_ms) {
    VornTimerSnapshot s = {};
    s.type = VornTimerSnapshotTypeSimple;
    snprintf(s.common.card_id, sizeof s.common.card_id, "%s", kCard);
    s.common.is_paused = paused;
    s.simple.time_left_ms = left_ms;
    s.app_config = {"forest", true, false};
    s.timestamp_ms = timestamp_ms;
    return s;
}

inline VornTimerSnapshot interval_snapshot(uint32_t index, uint32_t total_ms, uint32_t left_ms,
                                           int64_t timestamp_ms) {
    VornTimerSnapshot s = simple_snapshot(0, false, timestamp_ms);
    s.type = VornTimerSnapshotTypeInterval;
    s.interval.state = {index, total_ms, left_ms};
    s.interval.config = {1200000, 300000, 3, false};
    return s;
}

inline int64_t calendar_now(const World& w) {
    return kCalendarStartMs + w.calendar_offset_ms + vesk_get_tick();
}

// A slot as a Simple timer of `seconds` (or Interval / Infinite), loaded into the live timer.
inline void load_preset(VornTimer* timer, VornTimerProfileId id, const VornTimerConfig& config) {
    VornTimerPreset preset = {};
    preset.app_config = {"forest", true, false};
    preset.timer_config = config;
    vorn_timer_set_preset(timer, id, &preset);
    vorn_timer_load_profile(timer, id);
    settle();
}

inline VornTimerConfig simple_config(uint32_t seconds) {
    VornTimerConfig c = {};
    c.mode = VornTimerModeSimple;
    c.simple.total_time_ms = seconds * 1000;
    return c;
}

inline VornTimerConfig interval_config(uint32_t work_s, uint32_t rest_s, uint32_t cycles,
                                       bool autostart) {
    VornTimerConfig c = {};
    c.mode = VornTimerModeInterval;
    c.interval = {work_s * 1000, rest_s * 1000, cycles, autostart};
    return c;
}

inline VornTimerConfig infinite_config() {
    VornTimerConfig c = {};
    c.mode = VornTimerModeInfinite;
    return c;
}

}  // namespace vorn_timer_test
