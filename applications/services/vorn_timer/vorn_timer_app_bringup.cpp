// Bringing the timer application up for an adopted snapshot: at once when it runs, otherwise
// through the desktop and a poll until it has created its record, with an overall time-out; and
// asking it to leave.
#include <desktop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vorn.h>

#include "vorn_timer_i.h"

namespace {

// Hands the application its look and makes it show the timer; false while it is not there.
bool deliver_to_app(VornTimer* timer) {
    auto* app = static_cast<VornApp*>(vesk_record_try_open(RECORD_VORN_APP));
    if (app == nullptr) return false;
    vorn_set_config(app, &timer->app_pending_config);
    vorn_show_timer(app);
    vesk_record_close(RECORD_VORN_APP);
    return true;
}

// Asks the desktop for the application in its timer mode; false while that cannot be done yet
// (no desktop, or its request queue full).
bool request_app_from_desktop() {
    auto* desktop = static_cast<Desktop*>(vesk_record_try_open(RECORD_DESKTOP));
    if (desktop == nullptr) return false;
    const bool queued = desktop_replace_current_app(desktop, "vorn", "timer");
    vesk_record_close(RECORD_DESKTOP);
    return queued;
}

void end_app_wait(VornTimer* timer) {
    timer->is_app_pending = false;
    vesk_event_loop_timer_stop(timer->app_timer);
}

}  // namespace

void vorn_timer_app_poll(void* context) {
    auto* timer = static_cast<VornTimer*>(context);
    if (!timer->is_app_pending) return;
    if (deliver_to_app(timer)) {
        end_app_wait(timer);
        return;
    }
    if (!timer->is_app_requested) timer->is_app_requested = request_app_from_desktop();
    if (vesk_get_tick() - timer->app_pending_since >= kVornTimerAppWaitMs) {
        vesk_log_print_format(VeskLogLevelWarn, kVornTimerTag, "Timer application did not start");
        end_app_wait(timer);
    }
}

// Brings the application up with the look: at once when it runs, otherwise through the desktop
// and a poll until it has created its record (a later bring-up replaces a pending one).
void vorn_timer_start_app(VornTimer* timer, const VornAppConfig* config) {
    timer->app_pending_config = *config;
    if (deliver_to_app(timer)) {
        end_app_wait(timer);
        return;
    }
    timer->is_app_pending = true;
    timer->is_app_requested = request_app_from_desktop();
    timer->app_pending_since = vesk_get_tick();
    vesk_event_loop_timer_start(timer->app_timer, kVornTimerAppPollMs);
}

// Asks a running application to leave; a pending bring-up is given up.
void vorn_timer_exit_app(VornTimer* timer) {
    end_app_wait(timer);
    auto* app = static_cast<VornApp*>(vesk_record_try_open(RECORD_VORN_APP));
    if (app == nullptr) return;
    vorn_request_exit(app);
    vesk_record_close(RECORD_VORN_APP);
}
