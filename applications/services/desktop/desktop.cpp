// The desktop's thread: the mode switch's moves, the start requests, the stop-then-start road
// over the loader and the hand-over when an application ends.
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/status.h>

#include <input.h>

#include "desktop_i.h"

// Indexed by InputSwitchPosition: on_switch_timer and the reset after a start in
// desktop_do_replace_current_app read the row of desktop->switch_pos, and both skip positions at
// or above InputSwitchPositionMAX. Two rows name the same application and differ only in their
// argument text.
const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX] = {
    {"vorn", nullptr},      {"vorn", "custom"},         {"soft_off", nullptr},
    {"apps_menu", nullptr}, {"settings_menu", nullptr},
};

namespace {

constexpr char kTag[] = "Desktop";
// At most eight positions wait here; on_switch_position drops the oldest to make room, so a burst
// longer than that keeps only its last eight.
constexpr uint32_t kInputQueueLength = 8;
// The limit that makes desktop_replace_current_app return false: a fourth request finds the queue
// full.
constexpr uint32_t kStartQueueLength = 3;
// How long the switch settles, and how long the fade runs before the application is stopped.
constexpr uint32_t kSwitchSettleMs = 100;
constexpr uint32_t kStartDelayMs = 100;
// Each round calls loader_stop this many times in a row before falling back to the retry timer.
constexpr uint32_t kStopTries = 2;
// An application that has just started may not have installed its signal handler yet: the
// replace is tried again on the start timer, a bounded number of times, rather than dropped.
constexpr uint32_t kStopRetryMs = 100;
// With kStopRetryMs, 30 rounds cover about 3 s (30 × 100 ms); counting the first round, that is 31
// rounds of 2 tries, 62 loader_stop calls, before the request is given up.
constexpr uint32_t kStopRetries = 30;
// The display name the loader reports for the boot application, which differs from kPowerOnAppId,
// the id it is started by.
constexpr char kPowerOnName[] = "Power On";
constexpr char kPowerOnAppId[] = "power_on";
constexpr char kMessageAppId[] = "message";

// The caller owns the result until set_current_request or request_free takes it. A null args is
// stored as an empty string, which desktop_start_current_app turns back into null.
DesktopStartRequest* request_alloc(const char* name, const char* args) {
    auto* request =
        static_cast<DesktopStartRequest*>(memmgr_calloc(1, sizeof(DesktopStartRequest)));
    request->name = vesk_string_alloc_set_str(name);
    request->args = vesk_string_alloc_set_str(args != nullptr ? args : "");
    return request;
}

// Accepts null so that set_current_request can run before any request exists.
void request_free(DesktopStartRequest* request) {
    if (request == nullptr) return;
    vesk_string_free(request->name);
    vesk_string_free(request->args);
    memmgr_free(request);
}

// Takes ownership of `request` and frees the one it replaces, so only one request is ever current.
void set_current_request(Desktop* desktop, DesktopStartRequest* request) {
    request_free(desktop->current_request);
    desktop->current_request = request;
}

// False also when nothing runs, since the loader then gives no name.
bool power_on_runs(Desktop* desktop) {
    VeskString* name = vesk_string_alloc();
    const bool runs = loader_get_application_name(desktop->loader, name) &&
                      vesk_string_equal_str(name, kPowerOnName);
    vesk_string_free(name);
    return runs;
}

// Refused while the overlay is shown, so a second move during a fade neither restarts the fade nor
// signals the application again. Also refused while the power-on application runs.
bool switch_interaction_may_start(Desktop* desktop) {
    return !desktop_overlay_is_shown(desktop->overlay) && !power_on_runs(desktop);
}

// The fade follows the move's direction, and the running application is warned before loader_stop
// is asked for.
void start_switch_interaction(Desktop* desktop) {
    vesk_log_debug(kTag, "Switch interaction started");
    desktop_overlay_show(desktop->overlay, desktop->switch_direction == DesktopSwitchDirectionDown
                                               ? DesktopOverlayTransitionTypeDown
                                               : DesktopOverlayTransitionTypeUp);
    loader_send_signal(desktop->loader, VeskSignalAboutToExit, nullptr);
}

// Needs a current request with a name; vesk_check stops the system otherwise. The start timer is
// stopped first so that a pending stop retry cannot replace the application started here.
void desktop_start_current_app(Desktop* desktop) {
    DesktopStartRequest* request = desktop->current_request;
    vesk_check(request != nullptr && !vesk_string_empty(request->name));
    vesk_event_loop_timer_stop(desktop->start_timer);
    const char* name = vesk_string_get_cstr(request->name);
    const char* args =
        vesk_string_empty(request->args) ? nullptr : vesk_string_get_cstr(request->args);
    if (args != nullptr) {
        vesk_log_print_format(VeskLogLevelDebug, kTag, "Starting application '%s' with args '%s'",
                              name, args);
    } else {
        vesk_log_print_format(VeskLogLevelDebug, kTag, "Starting application '%s' with no args",
                              name);
    }
    // On failure the loader's text is in error_message. The return skips the hide, so the overlay
    // stays shown until a later start succeeds.
    if (loader_start(desktop->loader, name, args, desktop->error_message) != LoaderStatusOk) {
        const char* error = vesk_string_get_cstr(desktop->error_message);
        vesk_log_print_format(VeskLogLevelDebug, kTag, "Error starting app: %s", error);
        // A message application that cannot start itself is not asked for again.
        if (vesk_string_equal_str(request->name, kMessageAppId)) {
            vesk_log_print_format(VeskLogLevelError, kTag, "Cannot show the error: %s", error);
        } else {
            desktop_replace_current_app(desktop, kMessageAppId, error);
        }
        return;
    }
    // Off gets no mask. Otherwise the mask follows the last move, for example from position 1 to 3
    // is Down, giving "left_to_right".
    vesk_log_debug(kTag, "Switch interaction finished");
    desktop_overlay_hide(desktop->overlay,
                         desktop->switch_pos == InputSwitchPositionOff
                             ? DesktopOverlayTransitionTypeNone
                             : (desktop->switch_direction == DesktopSwitchDirectionDown
                                    ? DesktopOverlayTransitionTypeDown
                                    : DesktopOverlayTransitionTypeUp));
}

// Ok means the application was asked to exit, and the start then comes from on_app_exit once it
// has ended. NotRunning starts the current request at once. A missing signal handler is tried
// again, first in a row and then on the start timer, which on_start_timer routes back here. Any
// other status crashes.
void desktop_do_replace_current_app(Desktop* desktop) {
    for (uint32_t attempt = 0; attempt < kStopTries; ++attempt) {
        const LoaderStatus status = loader_stop(desktop->loader);
        switch (status) {
            case LoaderStatusOk:
                // Asked to exit: the start follows its end.
                desktop->stop_retries = 0;
                return;
            case LoaderStatusErrorAppNotRunning:
                desktop->stop_retries = 0;
                desktop_start_current_app(desktop);
                // The current request becomes the switch position's default. When the application
                // just started later ends by itself, on_app_exit then starts that default.
                if (desktop->switch_pos < InputSwitchPositionMAX) {
                    const DesktopDefaultApp& app = desktop_default_apps[desktop->switch_pos];
                    set_current_request(desktop, request_alloc(app.name, app.args));
                }
                return;
            case LoaderStatusErrorNoSignalHandler:
                vesk_log_warn(kTag, "no signal handler installed");
                break;
            default:
                vesk_crash("Unexpected loader status");
        }
    }
    // The counter grows by one each round and is cleared on Ok, NotRunning or give-up, so the next
    // request gets a full set of rounds.
    if (desktop->stop_retries < kStopRetries) {
        ++desktop->stop_retries;
        vesk_event_loop_timer_start(desktop->start_timer, kStopRetryMs);
    } else {
        desktop->stop_retries = 0;
        vesk_log_error(kTag, "The running application cannot be stopped: start request dropped");
    }
}

// A start after a switch interaction, or at once.
void replace_or_start_interaction(Desktop* desktop) {
    // With the interaction, the stop waits kStartDelayMs for the fade. Without it, the stop is
    // tried now: the overlay is already shown from a switch move, or power-on runs.
    if (switch_interaction_may_start(desktop)) {
        start_switch_interaction(desktop);
        vesk_event_loop_timer_start(desktop->start_timer, kStartDelayMs);
    } else {
        desktop_do_replace_current_app(desktop);
    }
}

// Drains every waiting position. A position greater than the previous one counts as Down. After
// the first one starts the interaction, the shown overlay keeps later ones in the batch from
// starting it again.
void on_input_queue(void* object, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    auto* queue = static_cast<VeskMessageQueue*>(object);
    InputSwitchPosition position;
    while (vesk_message_queue_get(queue, &position, 0) == VeskStatusOk) {
        desktop->switch_direction =
            position > desktop->switch_pos ? DesktopSwitchDirectionDown : DesktopSwitchDirectionUp;
        if (switch_interaction_may_start(desktop)) start_switch_interaction(desktop);
        desktop->switch_pos = position;
        vesk_log_debug(kTag, "Switch position updated");
    }
    // Restarted after each batch, so the replace happens once, 100 ms after the last move. For
    // example, 1→2→3 at 50 ms apart gives one fade and one request for row 3.
    vesk_event_loop_timer_start(desktop->switch_timer, kSwitchSettleMs);
}

// Goes through the start queue, like any outside request, rather than replacing directly. It
// therefore shares the queue's limit of three.
void on_switch_timer(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    if (desktop->switch_pos >= InputSwitchPositionMAX) return;
    const DesktopDefaultApp& app = desktop_default_apps[desktop->switch_pos];
    desktop_replace_current_app(desktop, app.name, app.args);
}

void on_start_queue(void* object, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    auto* queue = static_cast<VeskMessageQueue*>(object);
    DesktopStartRequest* request;
    // Each request frees the one before it, so only the newest survives. If A, B and C wait, A and
    // B are freed and C is replaced once.
    while (vesk_message_queue_get(queue, &request, 0) == VeskStatusOk) {
        set_current_request(desktop, request);
    }
    replace_or_start_interaction(desktop);
}

// Fires both for the stop after the fade and for the retries of a missing signal handler.
void on_start_timer(void* context) {
    desktop_do_replace_current_app(static_cast<Desktop*>(context));
}

// The loader's thread took the semaphore: an application has ended.
void on_app_exit(void* object, void* context) {
    // Given back first: the replace below calls the loader, whose thread would otherwise wait
    // for the semaphore if a second application ended in the meantime.
    vesk_check(vesk_semaphore_release(static_cast<VeskSemaphore*>(object)) == VeskStatusOk);
    // After a switch interaction the overlay is still shown, so this goes straight to the start.
    // An application that ended by itself gets a fresh fade and the 100 ms delay first.
    replace_or_start_interaction(static_cast<Desktop*>(context));
}

// In the loader's thread: holds the loader until the desktop has seen the previous end.
void on_loader_event(const void* message, void* context) {
    const auto* event = static_cast<const LoaderEvent*>(message);
    // Only the end of an application is held; other loader events pass without waiting.
    if (event->type != LoaderEventTypeApplicationStopped) return;
    auto* desktop = static_cast<Desktop*>(context);
    vesk_check(vesk_semaphore_acquire(desktop->exit_semaphore, VeskWaitForever) == VeskStatusOk);
}

// In the input service's thread, with the state's lock held: never waits. A full queue drops
// its oldest position, so the newest always arrives.
void on_switch_position(const void* value, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    if (desktop->pin_current_app.load()) return;
    const auto position = *static_cast<const InputSwitchPosition*>(value);
    while (vesk_message_queue_put(desktop->input_queue, &position, 0) != VeskStatusOk) {
        InputSwitchPosition oldest;
        vesk_message_queue_get(desktop->input_queue, &oldest, 0);
    }
}

}  // namespace

// Every queue, timer and subscription is set up before the power-on start, so that application's
// end is caught. Switch positions are subscribed last, when everything on_switch_position touches
// exists.
Desktop* desktop_alloc(void) {
    auto* desktop = static_cast<Desktop*>(memmgr_calloc(1, sizeof(Desktop)));
    desktop->event_loop = vesk_event_loop_alloc();
    // Maximum and initial count 1: the loader's first acquire succeeds, and a second one waits for
    // on_app_exit's release.
    desktop->exit_semaphore = vesk_semaphore_alloc(1, 1);
    desktop->input_queue = vesk_message_queue_alloc(kInputQueueLength, sizeof(InputSwitchPosition));
    desktop->start_queue =
        vesk_message_queue_alloc(kStartQueueLength, sizeof(DesktopStartRequest*));
    desktop->switch_timer = vesk_event_loop_timer_alloc(desktop->event_loop, on_switch_timer,
                                                        VeskEventLoopTimerTypeOnce, desktop);
    desktop->start_timer = vesk_event_loop_timer_alloc(desktop->event_loop, on_start_timer,
                                                       VeskEventLoopTimerTypeOnce, desktop);
    desktop->error_message = vesk_string_alloc();
    desktop->loader = static_cast<Loader*>(vesk_record_open(RECORD_LOADER));
    desktop->overlay = desktop_overlay_alloc(static_cast<Gui*>(vesk_record_open(RECORD_GUI)));
    // The first reported position is compared with this one to find the first move's direction.
    desktop->switch_pos = InputSwitchPositionVorn;
    desktop->switch_direction = DesktopSwitchDirectionUp;
    vesk_event_loop_subscribe_message_queue(desktop->event_loop, desktop->input_queue,
                                            VeskEventLoopEventIn, on_input_queue, desktop);
    vesk_event_loop_subscribe_message_queue(desktop->event_loop, desktop->start_queue,
                                            VeskEventLoopEventIn, on_start_queue, desktop);
    vesk_event_loop_subscribe_semaphore(desktop->event_loop, desktop->exit_semaphore,
                                        VeskEventLoopEventOut, on_app_exit, desktop);
    vesk_pubsub_subscribe(loader_get_pubsub(desktop->loader), on_loader_event, desktop);
    desktop->current_request = request_alloc(kPowerOnAppId, nullptr);
    // With the loader locked nothing starts, and power-on stays the current request for the next
    // replace.
    if (!loader_is_locked(desktop->loader)) desktop_start_current_app(desktop);
    auto* input = static_cast<Input*>(vesk_record_open(RECORD_INPUT));
    desktop->switch_subscription =
        vesk_state_subscribe(input_get_switch_pos(input), on_switch_position, desktop);
    return desktop;
}

int32_t desktop_srv(void* context) {
    (void)context;
    Desktop* desktop = desktop_alloc();
    // The record appears only after the boot start, so other modules reach a fully built desktop.
    vesk_record_create(RECORD_DESKTOP, desktop);
    vesk_event_loop_run(desktop->event_loop);
    vesk_crash("Desktop loop ended");
}

// The pointer, not the request, is copied into the queue. Ownership passes with it on success, and
// the request is freed here when the queue is full.
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    vesk_check(desktop != nullptr && name != nullptr);
    DesktopStartRequest* request = request_alloc(name, args);
    if (vesk_message_queue_put(desktop->start_queue, &request, 0) == VeskStatusOk) return true;
    request_free(request);
    return false;
}

// An atomic store, since the flag is read in the input service's thread.
void desktop_pin_current_app(Desktop* desktop, bool pin) {
    vesk_check(desktop != nullptr);
    desktop->pin_current_app.store(pin);
}
