// The message application: a label with its argument text on the front display until a short
// Back or the exit signal.
#include <string.h>

#include <gui.h>
#include <widget.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/record.h>

#include "message.h"

namespace {

constexpr char kDefaultText[] = "Hello There";

struct MessageApp {
    VeskEventLoop* event_loop;
    Gui* gui;
    lv_obj_t* label;
};

// In "Gui": a short Back ends the application; everything else passes on.
bool on_input(const InputEvent* event, void* context) {
    if (event->type != InputTypeShort || event->key != InputKeyBack) return false;
    vesk_event_loop_stop(static_cast<MessageApp*>(context)->event_loop);
    return true;
}

}  // namespace

int32_t message_app(void* context) {
    const char* text = context != nullptr ? static_cast<const char*>(context) : kDefaultText;
    // The text may come from outside (a name typed on the network shell): it is only ever shown,
    // as plain text, and cut to what the label holds.
    char shown[kMessageMaxLength + 1];
    size_t length = strnlen(text, kMessageMaxLength + 1);
    if (length > kMessageMaxLength) {
        length = kMessageMaxLength;
        // Never half a UTF-8 character.
        while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80) --length;
    }
    memcpy(shown, text, length);
    shown[length] = '\0';

    MessageApp app = {};
    app.event_loop = vesk_event_loop_alloc();
    app.gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    GuiLayer* layer = gui_get_layer(app.gui, GuiLayerIdMain);
    gui_lock(app.gui);
    gui_layer_add_input_callback(layer, on_input, &app);
    app.label = lv_label_create(&gui_layer_get_root_widget(layer, GuiDisplayIdFront)->base);
    lv_obj_set_style_text_font(app.label, lv_theme_get_font_normal(app.label), 0);
    lv_obj_set_style_text_color(app.label, lv_color_white(), 0);
    lv_label_set_text(app.label, shown);
    gui_unlock(app.gui);

    vesk_event_loop_run(app.event_loop);

    gui_lock(app.gui);
    gui_layer_remove_input_callback(layer, on_input);
    lv_obj_delete(app.label);
    gui_unlock(app.gui);
    vesk_record_close(RECORD_GUI);
    vesk_event_loop_free(app.event_loop);
    return 0;
}
