// The packet-error-rate tests' states, keys and custom events; see per_test_control.h.
#include "per_test_control.h"

#include <vesk/core/check.h>
#include <vesk/core/log.h>

namespace {

constexpr const char* kStateNames[] = {"Stop", "Loading", "Running", "Stoping"};

}  // namespace

void per_test_control_set_state(PerTestControl* control, PerTestState state) {
    control->state = state;
    vesk_log_debug(control->tag, "State: %s", kStateNames[state]);
}

bool per_test_control_on_input(PerTestControl* control, const InputEvent* event) {
    const PerTestState state = control->state;
    if (event->type == InputTypeShort && event->key == InputKeyBack) {
        if (state == PerTestStateRunning) {
            vesk_event_loop_set_custom_event(control->event_loop, PerTestEventStop);
        } else {
            control->exit_on_back = true;
            vesk_event_loop_set_custom_event(control->event_loop, PerTestEventExit);
        }
        return true;
    }
    if (event->type == InputTypeLong && event->key == InputKeyStart) {
        if (state == PerTestStateRunning) {
            vesk_event_loop_set_custom_event(control->event_loop, PerTestEventStop);
            return true;
        }
        if (state == PerTestStateStop) {
            per_test_control_set_state(control, PerTestStateLoading);
            vesk_event_loop_set_custom_event(control->event_loop, PerTestEventStart);
            return true;
        }
    }
    return state != PerTestStateStop;
}

bool per_test_control_expect(PerTestControl* control, PerTestEvent event, PerTestState state) {
    const PerTestState now = control->state;
    if (now == state) return true;
    vesk_log_warn(control->tag, "Event %lu ignored in state %s", static_cast<unsigned long>(event),
                  kStateNames[now]);
    return false;
}

const VarItemKeyValue& per_test_control_choice(const PerTestControl* control, VarItem* item,
                                               const VarItemKeyValue* pairs, uint32_t count,
                                               const char* what, bool log_value) {
    const int32_t index = var_item_get_value(item);
    vesk_check(index >= 0 && static_cast<uint32_t>(index) < count);
    const VarItemKeyValue& pair = pairs[index];
    vesk_log_info(control->tag, "%s set: %s", what, pair.key);
    if (log_value)
        vesk_log_info(control->tag, "%s value: %ld", what, static_cast<long>(pair.value));
    return pair;
}

CliCommandSlCli* per_test_control_open_session(PerTestControl* control, PerTestScreen* screen,
                                               const PerCliSessionConfig* config) {
    PerCliSessionStatus status;
    CliCommandSlCli* session = per_cli_session_alloc(config, &status);
    if (session == nullptr) {
        const char* text = per_cli_session_status_text(status);
        vesk_log_error(control->tag, "%s", text);
        per_test_screen_set_title(screen, text);
    }
    return session;
}

void per_test_control_show_running(PerTestControl* control, PerTestScreen* screen) {
    gui_lock(screen->gui);
    per_test_screen_show_status(screen, true);
    gui_unlock(screen->gui);
    per_test_control_set_state(control, PerTestStateRunning);
}

void per_test_control_show_stopped(PerTestControl* control, PerTestScreen* screen) {
    gui_lock(screen->gui);
    per_test_screen_show_status(screen, false);
    gui_unlock(screen->gui);
    per_test_control_set_state(control, PerTestStateStop);
}

void per_test_control_session_lost(PerTestControl* control, PerTestScreen* screen,
                                   CliCommandSlCli** session) {
    if (*session == nullptr) return;
    vesk_log_error(control->tag, "Co-processor's command line lost");
    per_cli_session_free(*session);
    *session = nullptr;
    if (control->state == PerTestStateRunning) per_test_control_show_stopped(control, screen);
}
