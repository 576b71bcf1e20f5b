// The timer service's start-up: its object, loop, timers, request queue, slot files and the
// look for the MQTT client, then its loop for ever. Log lines are tagged "VornTimer".
//
// Waits between threads: the service's thread never waits without limit on the application,
// the desktop, a record or the MQTT client's thread. The application's requests post without
// waiting; the application and the desktop are looked for with a try-open from a loop timer,
// with an overall time-out (vorn_timer_app_bringup.cpp); the MQTT callbacks put their requests
// without waiting (vorn_timer_cloud.cpp). Nor does it wait for the MQTT client's record: until
// that exists the cloud link counts as down (publications are not sent, as when the link is
// down), and a loop timer looks for it again.
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk_hal_rtc.h>

#include "vorn_timer_i.h"

namespace {

const char* const kModeDisplayNames[VornTimerModeMax] = {"Off", "Simple", "Interval"};

VornTimer* vorn_timer_alloc() {
    auto* timer = static_cast<VornTimer*>(memmgr_calloc(1, sizeof(VornTimer)));
    timer->event_loop = vesk_event_loop_alloc();
    timer->event_pubsub = vesk_pubsub_alloc();
    vorn_timer_binding_init(&timer->binding, &timer->live, timer->event_loop, timer->event_pubsub);
    timer->binding.after_poll = vorn_timer_after_poll;
    timer->binding.after_poll_context = timer;
    timer->poll_timer = timer->binding.poll_timer;
    timer->snapshot_timer = vesk_event_loop_timer_alloc(
        timer->event_loop, vorn_timer_snapshot_window_closed, VeskEventLoopTimerTypeOnce, timer);
    timer->profile_timer = vesk_event_loop_timer_alloc(
        timer->event_loop, vorn_timer_profile_window_closed, VeskEventLoopTimerTypeOnce, timer);
    timer->app_timer = vesk_event_loop_timer_alloc(timer->event_loop, vorn_timer_app_poll,
                                                   VeskEventLoopTimerTypePeriodic, timer);
    timer->mqtt_timer = vesk_event_loop_timer_alloc(timer->event_loop, vorn_timer_mqtt_look,
                                                    VeskEventLoopTimerTypePeriodic, timer);
    timer->api_queue = vorn_timer_api_queue_alloc();
    vorn_timer_settings_load(&timer->settings[VornTimerProfileIdVorn], VornTimerProfileIdVorn);
    vorn_timer_settings_load(&timer->settings[VornTimerProfileIdCustom], VornTimerProfileIdCustom);
    vorn_timer_api_subscribe(timer);
    if (vorn_timer_mqtt_attach(timer)) {
        vesk_log_print_format(VeskLogLevelInfo, kVornTimerTag, "MQTT client found: cloud sync on");
    } else {
        vesk_log_print_format(VeskLogLevelInfo, kVornTimerTag,
                              "No MQTT client yet: the cloud link counts as down");
        vesk_event_loop_timer_start(timer->mqtt_timer, kVornTimerMqttLookMs);
    }
    return timer;
}

}  // namespace

int32_t vorn_timer_srv(void*) {
    VornTimer* timer = vorn_timer_alloc();
    vesk_record_create(RECORD_VORN_TIMER, timer);
    for (;;) vesk_event_loop_run(timer->event_loop);
}

VeskPubSub* vorn_timer_get_pubsub(VornTimer* timer) {
    vesk_check(timer != nullptr);
    return timer->event_pubsub;
}

const char* const* vorn_timer_get_mode_names(void) {
    return kModeDisplayNames;
}

int64_t vorn_timer_now_ms(void) {
    return static_cast<int64_t>(vesk_hal_rtc_get_timestamp_ms());
}

bool vorn_timer_clock_is_set(void) {
    return vesk_hal_rtc_is_set();
}
