// A module of its own for a test build of the simulator: the updater's entry fills the front
// display's Main layer with blue and puts a TimerLabel at its right middle showing 1500 s, then
// logs "timer label drawn". At a short Ok it removes the label, lets the blue frame be drawn,
// and shows a PauseOverlay over it, then logs "pause overlay drawn". The test reads the front
// panel's image (front_display.png) and compares it with the same strings rendered by the GUI
// library alone (vorn_widgets_probe_reference.cpp).
#include <stdint.h>

#include <atomic>

#include <gui.h>
#include <pause_overlay.h>
#include <timer_label.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

namespace {

constexpr char kTag[] = "VornWidgetsProbe";
constexpr uint32_t kPollMs = 20;
constexpr uint32_t kDrawnMs = 100;  // several frames of the GUI's 16 ms

std::atomic<bool> g_ok_pressed{false};

// In "Gui" with the lock held.
bool on_key(const InputEvent* event, void*) {
    if (event->key != InputKeyOk || event->type != InputTypeShort) return false;
    g_ok_pressed.store(true);
    return true;
}

}  // namespace

int32_t updater_srv(void* context) {
    (void)context;
    Gui* gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    gui_lock(gui);
    GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
    lv_obj_t* root = &gui_layer_get_root_widget(main, GuiDisplayIdFront)->base;
    lv_obj_t* pattern = lv_obj_create(root);
    lv_obj_set_size(pattern, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_border_width(pattern, 0, 0);
    lv_obj_set_style_radius(pattern, 0, 0);
    lv_obj_set_style_bg_color(pattern, lv_color_make(0, 0, 255), 0);
    lv_obj_set_style_bg_opa(pattern, LV_OPA_COVER, 0);
    TimerLabel* label = timer_label_alloc(root);
    widget_set_align(timer_label_get_base(label), AlignRightMid);
    timer_label_set_time(label, 1500);
    gui_layer_add_input_callback(main, on_key, nullptr);
    gui_unlock(gui);
    vesk_log_info(kTag, "timer label drawn");

    while (!g_ok_pressed.load()) vesk_delay_ms(kPollMs);
    gui_lock(gui);
    timer_label_free(label);
    gui_unlock(gui);
    vesk_delay_ms(kDrawnMs);
    gui_lock(gui);
    PauseOverlay* overlay = pause_overlay_alloc(root);
    pause_overlay_show(overlay, true);
    gui_unlock(gui);
    vesk_log_info(kTag, "pause overlay drawn");
    for (;;) vesk_delay_ms(60000);
}
