// The supervisor's screen and keys: one label on the System layer of each display, covering it
// (half the display's size as padding around the centred white text, black at alpha 0xE5), and
// the System layer's input callback, which sees every key before the applications.
#include <stdio.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>

#include "supervisor_i.h"

namespace {

// 0xE5 of 0xFF is about 90% opacity, so the screen beneath stays faintly visible.
constexpr lv_opa_t kBackgroundAlpha = 0xE5;
constexpr int32_t kBackLineSpacing = 4;

lv_obj_t* root_of(Gui* gui, GuiDisplayId display) {
    return reinterpret_cast<lv_obj_t*>(
        gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display));
}

lv_obj_t* label_create(Gui* gui, GuiDisplayId display) {
    lv_obj_t* root = root_of(gui, display);
    // The layout is updated first so the root's width and height read below are current.
    lv_obj_update_layout(root);
    lv_obj_t* label = lv_label_create(root);
    // Half the root's size as padding on each side makes the label at least as large as the root
    // plus its text. For example, a 240×240 root gives 120 px on every side, so the centred label
    // covers the whole display.
    lv_obj_set_style_pad_hor(label, lv_obj_get_width(root) / 2, 0);
    lv_obj_set_style_pad_ver(label, lv_obj_get_height(root) / 2, 0);
    lv_obj_set_style_bg_color(label, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(label, kBackgroundAlpha, 0);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    // The layers' roots are not themed: the display theme's normal font.
    lv_obj_set_style_text_font(label, lv_theme_get_font_normal(label), 0);
    // The extra 4 px line spacing applies to the back display only.
    if (display == GuiDisplayIdBack) lv_obj_set_style_text_line_space(label, kBackLineSpacing, 0);
    lv_obj_center(label);
    return label;
}

void labels_free(SupervisorGui* gui) {
    if (gui->front_label) lv_obj_delete(gui->front_label);
    if (gui->back_label) lv_obj_delete(gui->back_label);
    // The pointers are nulled so supervisor_show_texts_locked creates fresh labels the next time a
    // warning appears.
    gui->front_label = nullptr;
    gui->back_label = nullptr;
}

// The countdown's remaining seconds never go below 0: past the power-off, refused while USB power
// is present and retried each second, the texts ask for the charger without a count.
void show_critical_locked(Supervisor* supervisor) {
    const uint32_t counter = supervisor->battery_critical_counter;
    if (counter > kSupervisorCriticalSeconds) {
        supervisor_show_texts_locked(supervisor, "Connect charger",
                                     "Battery critical\nPlease connect charger");
        return;
    }
    char front[64], back[80];
    // A counter of 12 gives 18 sec. left; a counter of 30 gives 0, on the tick that calls
    // power_off.
    const size_t left = kSupervisorCriticalSeconds - counter;
    snprintf(front, sizeof(front), "Connect charger\nPower off in %zu sec.", left);
    snprintf(back, sizeof(back), "Battery critical\nPlease connect charger\nPower off in %zu sec.",
             left);
    supervisor_show_texts_locked(supervisor, front, back);
}

bool on_input(const InputEvent* event, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    SupervisorGui* gui = &supervisor->gui;
    switch (gui->stage) {
        case SupervisorStageConfirming:
            if (event->key == InputKeyOk) {
                // Only a press seen in this stage counts, so the long event of the Ok that opened
                // the prompt is ignored.
                if (event->type == InputTypePress) gui->confirm_press_seen = true;
                if (event->type == InputTypeLong && gui->confirm_press_seen) {
                    // A held Ok can post this more than once; ok_confirmed acts only while the
                    // stage is Confirming.
                    supervisor_post(supervisor, {SupervisorEventTypeOKConfirmed, nullptr});
                }
            } else if (event->type == InputTypePress) {
                // A press of any other key cancels. Every key is consumed while confirming,
                // repairing or failed.
                supervisor_post(supervisor, {SupervisorEventTypeConfirmCancelled, nullptr});
            }
            return true;
        case SupervisorStageRepairing:
            return true;
        case SupervisorStageFailed:
            if (event->type == InputTypePress) {
                supervisor_post(supervisor, {SupervisorEventTypeFailureAcknowledged, nullptr});
            }
            return true;
        case SupervisorStageWarning:
            break;
    }
    // A warning with a repair takes the Ok press for itself; other keys fall through.
    if (gui->ok_callback && event->key == InputKeyOk && event->type == InputTypePress) {
        supervisor_post(supervisor, {SupervisorEventTypeOKPressed, nullptr});
        return true;
    }
    // Otherwise a key is kept from applications only when the topmost warning locks input; the
    // low-battery warning does not.
    return gui->input_locked;
}

}  // namespace

SupervisorWarningType supervisor_top_warning(const Supervisor* supervisor) {
    const uint32_t warnings = supervisor->gui.current_warnings;
    if (warnings == 0) return SupervisorWarningTypeMax;
    // The lowest set bit is the warning with the lowest value, which is shown first. For example,
    // bits 3 and 5 (no backup, low battery) give 3. Zero is tested first because __builtin_ctz of
    // 0 is undefined.
    return static_cast<SupervisorWarningType>(__builtin_ctz(warnings));
}

void supervisor_show_texts_locked(Supervisor* supervisor, const char* front_text,
                                  const char* back_text) {
    SupervisorGui* gui = &supervisor->gui;
    // Labels are created on first use and reused for every later text.
    if (!gui->front_label) gui->front_label = label_create(gui->gui, GuiDisplayIdFront);
    if (!gui->back_label) gui->back_label = label_create(gui->gui, GuiDisplayIdBack);
    lv_label_set_text(gui->front_label, front_text);
    lv_label_set_text(gui->back_label, back_text);
}

void supervisor_show_top_locked(Supervisor* supervisor) {
    SupervisorGui* gui = &supervisor->gui;
    const SupervisorWarningType top = supervisor_top_warning(supervisor);
    if (top == SupervisorWarningTypeMax) {
        // With no warnings left, the labels are deleted, input is released and Ok no longer offers
        // a repair.
        labels_free(gui);
        gui->input_locked = false;
        gui->ok_callback = nullptr;
        return;
    }
    const SupervisorWarning& warning = supervisor_warnings[top];
    gui->input_locked = warning.input_locked;
    gui->ok_callback = warning.ok_callback;
    // The critical battery's texts carry the countdown. For the intercom error, the back text
    // quotes the stored error text and the front keeps the table's.
    if (top == SupervisorWarningTypeBatteryCritical) {
        show_critical_locked(supervisor);
    } else if (top == SupervisorWarningTypeIntercomError && supervisor->intercom_message) {
        VeskString* back =
            vesk_string_alloc_printf("Intercom error\nPlease update firmware\n\"%s\"",
                                     vesk_string_get_cstr(supervisor->intercom_message));
        supervisor_show_texts_locked(supervisor, warning.front_text, vesk_string_get_cstr(back));
        vesk_string_free(back);
    } else {
        supervisor_show_texts_locked(supervisor, warning.front_text, warning.back_text);
    }
}

void supervisor_update_warning(Supervisor* supervisor, SupervisorWarningType type, bool set) {
    // The check keeps the shift below within the 32 bits of current_warnings.
    vesk_check(type < SupervisorWarningTypeMax);
    SupervisorGui* gui = &supervisor->gui;
    gui_lock(gui->gui);
    if (set) {
        gui->current_warnings |= 1u << type;
    } else {
        gui->current_warnings &= ~(1u << type);
    }
    // A confirmation gives way to whatever changed; a running or failed repair keeps its texts.
    if (gui->stage == SupervisorStageConfirming) {
        gui->stage = SupervisorStageWarning;
        vesk_event_loop_timer_stop(supervisor->confirm_timer);
    }
    if (gui->stage == SupervisorStageWarning) supervisor_show_top_locked(supervisor);
    gui_unlock(gui->gui);
}

void supervisor_gui_attach_input(Supervisor* supervisor) {
    gui_layer_add_input_callback(gui_get_layer(supervisor->gui.gui, GuiLayerIdSystem), on_input,
                                 supervisor);
}

bool supervisor_post(Supervisor* supervisor, SupervisorEvent event) {
    // A zero timeout keeps the calling thread from waiting. On failure the event's string is freed
    // here because the queue never took it.
    if (vesk_message_queue_put(supervisor->message_queue, &event, 0) == VeskStatusOk) return true;
    vesk_log_warn(kSupervisorTag, "Event %u dropped: queue full", unsigned(event.type));
    if (event.message) vesk_string_free(event.message);
    return false;
}
