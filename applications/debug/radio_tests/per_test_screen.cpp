// The packet-error-rate tests' screen; see per_test_screen.h.
#include "per_test_screen.h"

#include <vesk/core/record.h>

namespace {

constexpr char kLabImage[] = "/ext/apps_assets/debug/images/lab_test_front_display_72x16.bin";
constexpr int32_t kTitleX = 10;
constexpr int32_t kListY = 15;
constexpr int32_t kListHeight = 65;
constexpr int32_t kStatusY = 20;
constexpr int32_t kStatusHeight = 50;

}  // namespace

void per_test_screen_alloc(PerTestScreen* screen, const char* title, GuiInputCallback on_input,
                           void* context) {
    screen->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    screen->layer_top = gui_get_layer(screen->gui, GuiLayerIdTop);
    screen->layer_main = gui_get_layer(screen->gui, GuiLayerIdMain);
    screen->on_input = on_input;
    gui_lock(screen->gui);
    lv_obj_t* top = &gui_layer_get_root_widget(screen->layer_top, GuiDisplayIdBack)->base;
    lv_obj_t* back = &gui_layer_get_root_widget(screen->layer_main, GuiDisplayIdBack)->base;
    lv_obj_t* front = &gui_layer_get_root_widget(screen->layer_main, GuiDisplayIdFront)->base;
    screen->label = label_alloc(top);
    label_set_text(screen->label, title);
    widget_set_pos(label_get_base(screen->label), kTitleX, 0);
    screen->var_list = var_item_list_alloc(back);
    Widget* list = var_item_list_get_base(screen->var_list);
    widget_set_pos(list, 0, kListY);
    widget_set_height(list, kListHeight);
    screen->label_status = label_alloc(back);
    Widget* status = label_get_base(screen->label_status);
    widget_set_pos(status, 0, kStatusY);
    widget_set_height(status, kStatusHeight);
    widget_set_visible(status, false);
    screen->image_front = image_alloc(front);
    (void)image_set_source(screen->image_front, kLabImage);
    widget_set_align(image_get_base(screen->image_front), AlignCenter);
    gui_layer_add_input_callback(screen->layer_main, on_input, context);
    gui_unlock(screen->gui);
}

void per_test_screen_free(PerTestScreen* screen) {
    gui_lock(screen->gui);
    gui_layer_remove_input_callback(screen->layer_main, screen->on_input);
    image_free(screen->image_front);
    label_free(screen->label_status);
    var_item_list_free(screen->var_list);
    label_free(screen->label);
    gui_unlock(screen->gui);
    vesk_record_close(RECORD_GUI);
}

void per_test_screen_show_status(PerTestScreen* screen, bool running) {
    widget_set_visible(var_item_list_get_base(screen->var_list), !running);
    widget_set_visible(label_get_base(screen->label_status), running);
}

void per_test_screen_set_title(PerTestScreen* screen, const char* text) {
    gui_lock(screen->gui);
    label_set_text(screen->label, text);
    gui_unlock(screen->gui);
}
