// Gui Test's application thread; see gui_test.h.
#include <gui.h>
#include <var_item_list.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "gui_test.h"

namespace {

constexpr char kTag[] = "GuiTest";
// The selectors' choice texts. Their count, 3, is passed separately where each selector is added
// and must match these arrays.
constexpr const char* kModes[] = {"Rx", "Tx", "Hopping"};
constexpr const char* kChannels[] = {"2402", "2440", "2480"};
constexpr char kDataRateSuffix[] = "Mbps";
constexpr int32_t kMinutesPerHour = 60;

struct GuiTestApp {
    VeskEventLoop* event_loop;
    Gui* gui;
    GuiLayer* layer;
    VarItemList* var_list;
};

// The item's current value is used directly as the index into its editor's choice texts.
const char* selected_text(VarItem* item) {
    return item->editor->choices.texts[var_item_get_value(item)];
}

void on_mode(VarItem* item, void*) {
    vesk_log_info(kTag, "Mode set: %s", selected_text(item));
}

void on_channel(VarItem* item, void*) {
    vesk_log_info(kTag, "Channel set: %s", selected_text(item));
}

void on_power(VarItem* item, void*) {
    vesk_log_info(kTag, "Power set: %ld", static_cast<long>(var_item_get_value(item)));
}

void on_data_rate(VarItem* item, void*) {
    vesk_log_info(kTag, "Data rate set: %ld %s", static_cast<long>(var_item_get_value(item)),
                  kDataRateSuffix);
}

void on_time(VarItem* item, void*) {
    // The timebox value is in minutes; 125, for example, logs "2:05".
    const int32_t minutes = var_item_get_value(item);
    vesk_log_info(kTag, "Time set: %ld:%02ld", static_cast<long>(minutes / kMinutesPerHour),
                  static_cast<long>(minutes % kMinutesPerHour));
}

void on_value(VarItem* item, void*) {
    vesk_log_info(kTag, "Value set: %ld", static_cast<long>(var_item_get_value(item)));
}

void on_switch(VarItem* item, void*) {
    vesk_log_info(kTag, "Switch set: %s", var_item_get_value(item) != 0 ? "ON" : "OFF");
}

// In "Gui": what the list left over; a Short Back ends the application.
bool on_input(const InputEvent* event, void* context) {
    // Any other event returns false, so the list and other callbacks still get it.
    if (event->type != InputTypeShort || event->key != InputKeyBack) return false;
    vesk_event_loop_stop(static_cast<GuiTestApp*>(context)->event_loop);
    return true;
}

}  // namespace

int32_t gui_test_app(void* context) {
    (void)context;
    // `app` lives on this thread's stack and every callback receives its address, so everything
    // registered below must be removed before the function returns.
    GuiTestApp app = {};
    app.event_loop = vesk_event_loop_alloc();
    app.gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    app.layer = gui_get_layer(app.gui, GuiLayerIdMain);

    // The list and its items are built with the Gui lock held because the Gui thread also works on
    // these widgets.
    gui_lock(app.gui);
    app.var_list =
        var_item_list_alloc(&gui_layer_get_root_widget(app.layer, GuiDisplayIdFront)->base);
    VarItemList* list = app.var_list;
    var_item_list_add_selector(list, "Mode", nullptr, kModes, 3, on_mode, &app);
    var_item_list_add_selector(list, "Channel", nullptr, kChannels, 3, on_channel, &app);
    var_item_list_add_spinbox(list, "Power", nullptr, 0, 6, 2, on_power, &app);
    var_item_list_add_spinbox(list, "Data Rate", kDataRateSuffix, 1, 2, 1, on_data_rate, &app);
    VarItem* time = var_item_list_add_timebox(list, "Time", 0, 180, 5, on_time, &app);
    var_item_set_flags(time, VarItemFlagMinIsInf);
    VarItem* value = var_item_list_add_spinbox(list, "Value", nullptr, 0, 11, 1, on_value, &app);
    var_item_set_flags(value, VarItemFlagMaxIsInf);
    var_item_list_add_switch(list, "Switch", on_switch, &app);
    gui_layer_add_input_callback(app.layer, on_input, &app);
    gui_unlock(app.gui);

    // Blocks until `on_input` stops the loop on a Short Back.
    vesk_event_loop_run(app.event_loop);

    gui_lock(app.gui);
    // The input callback is removed before the list is freed, under the lock, so the Gui thread
    // cannot reach freed items or the stack-held `app`.
    gui_layer_remove_input_callback(app.layer, on_input);
    var_item_list_free(app.var_list);
    gui_unlock(app.gui);
    vesk_record_close(RECORD_GUI);
    vesk_event_loop_free(app.event_loop);
    return 0;
}
