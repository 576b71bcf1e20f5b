// A module of its own for a test build of the simulator: the updater's entry puts one object on
// the Main layer of each display through the GUI service (a red bar across the front, a white
// square on the back) and logs "objects drawn", so that a test sees them reach both panels
// through the display services.
#include <stdint.h>

#include <gui.h>
#include <lvgl.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

namespace {

constexpr char kTag[] = "GuiProbe";

lv_obj_t* add_box(Gui* gui, GuiDisplayId display, int32_t x, int32_t y, int32_t w, int32_t h,
                  uint32_t color) {
    auto* root = reinterpret_cast<lv_obj_t*>(
        gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display));
    lv_obj_t* box = lv_obj_create(root);
    lv_obj_set_pos(box, x, y);
    lv_obj_set_size(box, w, h);
    lv_obj_set_style_bg_color(box, lv_color_hex(color), 0);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    return box;
}

}  // namespace

int32_t updater_srv(void* context) {
    (void)context;
    auto* gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    gui_lock(gui);
    add_box(gui, GuiDisplayIdFront, 8, 4, 32, 8, 0xFF0000);
    add_box(gui, GuiDisplayIdBack, 20, 20, 40, 40, 0xFFFFFF);
    gui_unlock(gui);
    vesk_log_info(kTag, "objects drawn");
    for (;;) vesk_delay_ms(60000);
}
