// A module of its own for a test build of the simulator: the updater's entry puts a TitleCard
// (title "Sound", no icon) and, over it, a NavBar with the two locations "Settings" and "Sound"
// on the back display's Main layer, then logs "text probe drawn". The test reads the back
// panel's glass and compares it with the same strings rendered by the GUI library alone
// (text_probe_reference.cpp).
#include <stdint.h>

#include <gui.h>
#include <gui_widgets/nav_bar.h>
#include <gui_widgets/title_card.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

namespace {

constexpr char kTag[] = "TextProbe";

}  // namespace

int32_t updater_srv(void* context) {
    (void)context;
    Gui* gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    gui_lock(gui);
    lv_obj_t* root =
        &gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack)->base;
    TitleCard* card = title_card_alloc(root);
    title_card_set_title(card, "Sound");
    NavBar* bar = nav_bar_alloc(root);
    nav_bar_set_header_text(bar, "Settings");
    nav_bar_push_location(bar, "Settings");
    nav_bar_push_location(bar, "Sound");
    gui_unlock(gui);
    vesk_log_info(kTag, "text probe drawn");
    for (;;) vesk_delay_ms(60000);
}
