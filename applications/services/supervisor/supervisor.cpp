// The supervisor's thread: its start (the records, the subscriptions, the storage volumes'
// check), the events of its loop, the low battery's 5-second showing and the critical battery's
// countdown to the power-off.
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>

#include "supervisor_i.h"

// Indexed by SupervisorWarningType, so the rows keep the enum's order. Each row holds the front
// text, the back text, whether keys are kept from applications, and the Ok repair. The critical
// battery's texts are rebuilt with the live count by the GUI code. The intercom row's back text
// gets the stored error's text when there is one.
const SupervisorWarning supervisor_warnings[SupervisorWarningTypeMax] = {
    {"Battery not present\nConnect battery", "Battery not present\nPlease connect battery\n>_<",
     true, nullptr},
    {"Connect charger\nPower off in 30 sec.",
     "Battery critical\nPlease connect charger\nPower off in 30 sec.", false, nullptr},
    {"No partitions\nPress OK to format",
     "Incorrect partitions\nPress OK to format\nDevice will reboot", true,
     supervisor_action_make_filesystem},
    {"Backup corrupted\nPress OK to format",
     "Backup partition corrupted\nPress OK to format\nDevice will reboot", true,
     supervisor_action_format_backup},
    {"Partition corrupted\nPress OK to format",
     "Main partition corrupted\nPress OK to format\nDevice will reboot", true,
     supervisor_action_format_external},
    {"Battery low", "Battery low", false, nullptr},
    {"Intercom error\nUpdate firmware", "Intercom error\nPlease update firmware", true, nullptr},
};

namespace {

// Up to 8 events wait for the loop. Once the queue holds 8 undrained events, the next one posted
// is dropped by supervisor_post.
constexpr uint32_t kMessageQueueSize = 8;
// The low-battery warning is cleared after 5 s even while the battery stays low. The critical one
// ticks every second toward kSupervisorCriticalSeconds. An unconfirmed repair prompt falls back
// after 10 s.
constexpr uint32_t kBatteryLowShowMs = 5000;
constexpr uint32_t kBatteryCriticalTickMs = 1000;
constexpr uint32_t kConfirmMs = 10000;
constexpr uint32_t kRebootDelayMs = 100;

// The loop's custom event: the battery's state changed.
constexpr uint32_t kEventBatteryChanged = 1;

// The battery warnings the power service's events set and clear, one bit each.
constexpr uint32_t kBatteryNotPresent = 1;
constexpr uint32_t kBatteryCritical = 2;
constexpr uint32_t kBatteryLow = 4;

void reboot(Supervisor* supervisor) {
    vesk_log_info(kSupervisorTag, "Rebooting...");
    vesk_delay_ms(kRebootDelayMs);
    power_reboot(supervisor->power, PowerRebootNormal);
}

// Every stage change clears confirm_press_seen, so a later confirmation needs a fresh Ok press.
// Only the Warning stage redraws the topmost warning, so the Failed stage keeps the texts the
// failed repair left.
void set_stage(Supervisor* supervisor, SupervisorStage stage) {
    gui_lock(supervisor->gui.gui);
    supervisor->gui.stage = stage;
    supervisor->gui.confirm_press_seen = false;
    if (stage == SupervisorStageWarning) supervisor_show_top_locked(supervisor);
    gui_unlock(supervisor->gui.gui);
}

// In "PowerSrv": records the newest state of the battery warning the event concerns.
void on_power_event(const void* message, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    uint32_t bit = 0;
    bool on = false;
    switch (static_cast<const PowerEvent*>(message)->type) {
        case PowerEventBatteryLowStart:
            bit = kBatteryLow, on = true;
            break;
        case PowerEventBatteryLowStop:
            bit = kBatteryLow;
            break;
        case PowerEventBatteryCriticalStart:
            bit = kBatteryCritical, on = true;
            break;
        case PowerEventBatteryCriticalStop:
            bit = kBatteryCritical;
            break;
        case PowerEventBatteryNotPresent:
            bit = kBatteryNotPresent, on = true;
            break;
        case PowerEventBatteryPresent:
            bit = kBatteryNotPresent;
            break;
        default:
            return;
    }
    // The state bit is written before the changed bit, so a loop that sees the change also reads
    // this state. For example, LowStart then LowStop before the loop wakes leave the state bit
    // clear and the changed bit set, and the loop runs only battery_low_stop.
    if (on) {
        supervisor->battery_state.fetch_or(bit);
    } else {
        supervisor->battery_state.fetch_and(~bit);
    }
    supervisor->battery_changed.fetch_or(bit);
    // Only the loop thread touches the warnings and timers; this thread just raises the custom
    // event and returns.
    vesk_event_loop_set_custom_event(supervisor->event_loop, kEventBatteryChanged);
}

// In "IntercomRxSrv": the error with a copy of its text.
void on_intercom_event(const void* message, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    const auto* event = static_cast<const IntercomEvent*>(message);
    if (event->type != IntercomEventTypeError) return;
    // The text is copied into a new string owned by the event. A null text becomes empty, and
    // supervisor_post frees the string if the queue is full.
    supervisor_post(supervisor, {SupervisorEventTypeIntercomError,
                                 vesk_string_alloc_set_str(event->message ? event->message : "")});
}

void battery_critical_start(Supervisor* supervisor) {
    vesk_log_info(kSupervisorTag, "Battery critical warning received");
    // Resetting the count gives each new critical period the full 30 seconds. The warning is set
    // before the periodic 1-second timer starts, so its first showing reads 30.
    supervisor->battery_critical_counter = 0;
    supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryCritical, true);
    vesk_event_loop_timer_start(supervisor->battery_critical_timer, kBatteryCriticalTickMs);
}

void battery_critical_stop(Supervisor* supervisor) {
    vesk_log_info(kSupervisorTag, "Clearing battery critical warning");
    vesk_event_loop_timer_stop(supervisor->battery_critical_timer);
    supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryCritical, false);
}

void battery_low_start(Supervisor* supervisor) {
    vesk_log_info(kSupervisorTag, "Battery low warning received");
    supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryLow, true);
    // This timer fires once. After 5 s, battery_low_expired clears the warning while the
    // battery_state bit stays set, so only a later LowStart event shows it again.
    vesk_event_loop_timer_start(supervisor->battery_low_timer, kBatteryLowShowMs);
}

void battery_low_stop(Supervisor* supervisor) {
    vesk_log_info(kSupervisorTag, "Clearing battery low warning");
    vesk_event_loop_timer_stop(supervisor->battery_low_timer);
    supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryLow, false);
}

void battery_presence(Supervisor* supervisor, bool present) {
    vesk_log_info(kSupervisorTag, present ? "Battery present event received"
                                          : "Battery not present warning received");
    supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryNotReady, !present);
}

void on_battery_changed(uint32_t events, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    if (!(events & kEventBatteryChanged)) return;
    // The changed bits are taken with exchange before the state is read. A power event arriving in
    // between sets its changed bit again and raises a new custom event, so it is handled on a
    // later pass.
    const uint32_t changed = supervisor->battery_changed.exchange(0);
    const uint32_t state = supervisor->battery_state.load();
    // Each bit is handled on its own. Every call redraws only the topmost warning, so the final
    // screen depends on which bits are set, not on this order.
    if (changed & kBatteryNotPresent) battery_presence(supervisor, !(state & kBatteryNotPresent));
    if (changed & kBatteryCritical) {
        if (state & kBatteryCritical) {
            battery_critical_start(supervisor);
        } else {
            battery_critical_stop(supervisor);
        }
    }
    if (changed & kBatteryLow) {
        if (state & kBatteryLow) {
            battery_low_start(supervisor);
        } else {
            battery_low_stop(supervisor);
        }
    }
}

// Each second of a critical battery: the countdown runs only while its warning is on top.
void tick_to_die(void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    // While the missing-battery warning (value 0) sits above it, the counter stays put, so the
    // countdown pauses and resumes where it was.
    if (supervisor_top_warning(supervisor) != SupervisorWarningTypeBatteryCritical) return;
    // The first tick makes the counter 1 and the screen reads 29 sec. The thirtieth tick makes it
    // 30, shows 0 and calls power_off.
    supervisor->battery_critical_counter++;
    gui_lock(supervisor->gui.gui);
    if (supervisor->gui.stage == SupervisorStageWarning) supervisor_show_top_locked(supervisor);
    gui_unlock(supervisor->gui.gui);
    if (supervisor->battery_critical_counter >= kSupervisorCriticalSeconds) {
        vesk_log_info(kSupervisorTag, "Battery critical timeout reached");
        // The periodic timer keeps running, so a refused power-off is tried again each second with
        // the counter above 30.
        if (!power_off(supervisor->power)) vesk_log_error(kSupervisorTag, "Power off failed");
    }
}

void battery_low_expired(void* context) {
    battery_low_stop(static_cast<Supervisor*>(context));
}

void confirm_expired(void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    // A cancel or another warning may already have left the confirmation; the timeout then does
    // nothing.
    if (supervisor->gui.stage == SupervisorStageConfirming) {
        set_stage(supervisor, SupervisorStageWarning);
    }
}

void intercom_error(Supervisor* supervisor, VeskString* message) {
    vesk_log_error(kSupervisorTag, "Intercom error received: %s", vesk_string_get_cstr(message));
    // The new text replaces the previous one, whose string is freed. This string now belongs to
    // the supervisor, not the event.
    if (supervisor->intercom_message) vesk_string_free(supervisor->intercom_message);
    supervisor->intercom_message = message;
    // Setting a bit that is already set still redraws, so a new text appears at once when the
    // intercom warning is on top.
    supervisor_update_warning(supervisor, SupervisorWarningTypeIntercomError, true);
}

// The repair asks first: "Hold OK to erase" until a long Ok of a new press, another key or 10 s.
void ok_pressed(Supervisor* supervisor) {
    vesk_log_info(kSupervisorTag, "OK pressed event received");
    gui_lock(supervisor->gui.gui);
    // Only a warning with a repair (the storage rows) offers a confirmation, and only from the
    // Warning stage. The Ok behind this event was pressed before Confirming began, so its own long
    // hold cannot start the repair.
    const bool offered =
        supervisor->gui.ok_callback != nullptr && supervisor->gui.stage == SupervisorStageWarning;
    if (offered) {
        supervisor->gui.stage = SupervisorStageConfirming;
        supervisor->gui.confirm_press_seen = false;
        supervisor_show_texts_locked(supervisor, "Hold OK to erase", "Hold OK to erase");
    }
    gui_unlock(supervisor->gui.gui);
    // After 10 s without a confirmation, confirm_expired returns the screen to the warning.
    if (offered) vesk_event_loop_timer_start(supervisor->confirm_timer, kConfirmMs);
}

void ok_confirmed(Supervisor* supervisor) {
    gui_lock(supervisor->gui.gui);
    // The stage is read and set to Repairing under one lock. A repeated long Ok then finds
    // Repairing and does nothing, and on_input swallows keys while the repair runs.
    const SupervisorOkCallback action =
        supervisor->gui.stage == SupervisorStageConfirming ? supervisor->gui.ok_callback : nullptr;
    if (action) supervisor->gui.stage = SupervisorStageRepairing;
    gui_unlock(supervisor->gui.gui);
    if (!action) return;
    vesk_event_loop_timer_stop(supervisor->confirm_timer);
    // The repair runs without the GUI lock, which it takes only to change its texts. On success
    // the device reboots. On failure the Failed stage keeps the repair's failure texts until a key
    // press.
    if (action(supervisor)) {
        reboot(supervisor);
        return;
    }
    set_stage(supervisor, SupervisorStageFailed);
}

void handle(Supervisor* supervisor, SupervisorEvent event) {
    switch (event.type) {
        case SupervisorEventTypeIntercomError:
            intercom_error(supervisor, event.message);
            break;
        case SupervisorEventTypeOKPressed:
            ok_pressed(supervisor);
            break;
        case SupervisorEventTypeOKConfirmed:
            ok_confirmed(supervisor);
            break;
        case SupervisorEventTypeConfirmCancelled:
            // A cancel that arrives after a timeout or a warning change has already left
            // Confirming is ignored.
            if (supervisor->gui.stage == SupervisorStageConfirming) {
                vesk_event_loop_timer_stop(supervisor->confirm_timer);
                set_stage(supervisor, SupervisorStageWarning);
            }
            break;
        case SupervisorEventTypeFailureAcknowledged:
            if (supervisor->gui.stage == SupervisorStageFailed) reboot(supervisor);
            break;
        default:
            // Event types not handled above are dropped here, and any string they carry is freed.
            if (event.message) vesk_string_free(event.message);
            break;
    }
}

void on_message(void* object, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    SupervisorEvent event;
    // A zero timeout drains every queued event on one wake and stops when the queue is empty.
    while (vesk_message_queue_get(static_cast<VeskMessageQueue*>(object), &event, 0) ==
           VeskStatusOk) {
        handle(supervisor, event);
    }
}

void check_storage(Supervisor* supervisor) {
    const bool bkp = storage_sd_status(supervisor->storage, "/bkp") == FSE_OK;
    const bool ext = storage_sd_status(supervisor->storage, "/ext") == FSE_OK;
    // At most one storage warning is set. Both volumes failing gives NoPartitions, whose repair
    // makes a filesystem at "/"; otherwise the one missing volume is formatted.
    if (!bkp && !ext) {
        vesk_log_error(kSupervisorTag, "No partitions found");
        supervisor_update_warning(supervisor, SupervisorWarningTypeStorageNoPartitions, true);
    } else if (!bkp) {
        vesk_log_error(kSupervisorTag, "Backup partition not found");
        supervisor_update_warning(supervisor, SupervisorWarningTypeStorageNoBackup, true);
    } else if (!ext) {
        vesk_log_error(kSupervisorTag, "External partition not found");
        supervisor_update_warning(supervisor, SupervisorWarningTypeStorageNoExternal, true);
    } else {
        vesk_log_info(kSupervisorTag, "All partitions are OK");
    }
}

}  // namespace

int32_t supervisor_start(void* context) {
    (void)context;
    // memmgr_calloc zeroes the struct (null pointers, stage Warning, no warnings) but constructs
    // nothing, so the two atomics are built in place.
    auto* supervisor = static_cast<Supervisor*>(memmgr_calloc(1, sizeof(Supervisor)));
    new (&supervisor->battery_state) std::atomic<uint32_t>(0);
    new (&supervisor->battery_changed) std::atomic<uint32_t>(0);
    supervisor->event_loop = vesk_event_loop_alloc();
    supervisor->message_queue =
        vesk_message_queue_alloc(kMessageQueueSize, sizeof(SupervisorEvent));
    supervisor->battery_low_timer = vesk_event_loop_timer_alloc(
        supervisor->event_loop, battery_low_expired, VeskEventLoopTimerTypeOnce, supervisor);
    supervisor->battery_critical_timer = vesk_event_loop_timer_alloc(
        supervisor->event_loop, tick_to_die, VeskEventLoopTimerTypePeriodic, supervisor);
    supervisor->confirm_timer = vesk_event_loop_timer_alloc(supervisor->event_loop, confirm_expired,
                                                            VeskEventLoopTimerTypeOnce, supervisor);
    // The loop, queue and timers exist before the subscriptions below, because the other threads'
    // callbacks use the event loop and the queue as soon as they are registered.
    vesk_event_loop_subscribe_message_queue(supervisor->event_loop, supervisor->message_queue,
                                            VeskEventLoopEventIn, on_message, supervisor);
    vesk_event_loop_set_custom_event_callback(supervisor->event_loop, on_battery_changed,
                                              supervisor);

    supervisor->power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
    supervisor->gui.gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    supervisor->storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    supervisor->intercom = static_cast<Intercom*>(vesk_record_open(RECORD_INTERCOM));
    vesk_pubsub_subscribe(power_get_pubsub(supervisor->power), on_power_event, supervisor);
    vesk_pubsub_subscribe(intercom_get_pubsub(supervisor->intercom), on_intercom_event, supervisor);

    // supervisor_gui_attach_input must be called with the GUI lock held.
    gui_lock(supervisor->gui.gui);
    supervisor_gui_attach_input(supervisor);
    gui_unlock(supervisor->gui.gui);

    // Power events sent before the subscription are never seen, so a battery missing at start is
    // checked directly.
    if (!power_is_battery_ready(supervisor->power)) {
        vesk_log_info(kSupervisorTag, "Battery not present warning received");
        supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryNotReady, true);
    }
    check_storage(supervisor);

    // vesk_event_loop_run is entered again whenever it returns, so this function never returns.
    for (;;) vesk_event_loop_run(supervisor->event_loop);
}
