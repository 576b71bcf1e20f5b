// A module of its own for a test build of the simulator: the updater's entry puts the front
// variant of the Wi-Fi screen on the front display's Main layer, then logs "wifi probe drawn".
// The test reads front_display.png for the icon from the asset pack and the two-line text.
#include <stdint.h>

#include <gui.h>
#include <settings_views/wifi_not_connected_view.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

namespace {

constexpr char kTag[] = "WifiProbe";

}  // namespace

int32_t updater_srv(void* context) {
    (void)context;
    Gui* gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    gui_lock(gui);
    lv_obj_t* root =
        &gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront)->base;
    wifi_not_connected_view_front_alloc(root);
    gui_unlock(gui);
    vesk_log_info(kTag, "wifi probe drawn");
    for (;;) vesk_delay_ms(60000);
}
