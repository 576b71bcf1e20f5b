// The GUI service: its start-up in the thread "Gui", the two displays and their flushes, the
// layers and their roots, and the key events from the input service routed through the layers.
#include <stdint.h>

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>

#include <back_display.h>
#include <front_display.h>
#include <gui_widgets/widget.h>
#include <input.h>
#include <lvgl_addons/display_themes.h>
#include <power.h>

#include "gui_i.h"
#include "lv_storage_fs.h"

namespace {

constexpr char kTag[] = "Gui";
constexpr uint32_t kInputQueueSize = 16;
constexpr uint32_t kTickMs = 8;
// How long the input service's thread waits for room in the input queue before the event is
// dropped: "Gui" may be busy, and the input service serves every other subscriber too.
constexpr uint32_t kInputPutTimeoutMs = 100;

static_assert(kGuiFrontFrameSize == kFrontDisplayFrameSize);
static_assert(kGuiBackFrameSize == kBackDisplayFrameSize);

GuiDisplay* display_of(lv_display_t* disp) {
    return static_cast<GuiDisplay*>(lv_display_get_user_data(disp));
}

// The whole frame goes to the display service, whatever area changed; the front's draw returns
// once the service has copied it.
void front_flush(lv_display_t* disp, const lv_area_t*, uint8_t* px_map) {
    GuiDisplay* display = display_of(disp);
    vesk_check(px_map == display->draw_buffer);
    front_display_draw(static_cast<FrontDisplaySrv*>(display->driver), display->draw_buffer);
    lv_display_flush_ready(disp);
}

void back_flush(lv_display_t* disp, const lv_area_t*, uint8_t* px_map) {
    GuiDisplay* display = display_of(disp);
    vesk_check(px_map == display->draw_buffer);
    back_display_draw(static_cast<BackDisplaySrv*>(display->driver), display->draw_buffer);
    lv_display_flush_ready(disp);
}

void display_init(GuiDisplay* display, int32_t width, int32_t height, lv_color_format_t format,
                  uint32_t frame_size, const char* driver_record, lv_display_flush_cb_t flush,
                  lv_theme_t* (*theme_alloc)(lv_display_t*)) {
    display->draw_buffer = static_cast<uint8_t*>(memmgr_calloc(1, frame_size));
    display->lv_display = lv_display_create(width, height);
    display->driver = vesk_record_open(driver_record);
    lv_display_set_user_data(display->lv_display, display);
    lv_display_set_flush_cb(display->lv_display, flush);
    lv_display_set_color_format(display->lv_display, format);
    lv_display_set_buffers(display->lv_display, display->draw_buffer, nullptr, frame_size,
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_theme(display->lv_display, theme_alloc(display->lv_display));
}

lv_obj_t* layer_root(Gui* gui, GuiLayerId layer, GuiDisplayId display_id) {
    lv_display_t* disp = gui->displays[display_id].lv_display;
    switch (layer) {
        case GuiLayerIdSystem:
            return lv_display_get_layer_sys(disp);
        case GuiLayerIdTop:
            return lv_display_get_layer_top(disp);
        case GuiLayerIdMain: {
            lv_obj_t* screen = lv_display_get_screen_active(disp);
            if (display_id == GuiDisplayIdFront) return screen;
            // The right-most columns of the back are the status bar's, on the System layer.
            lv_obj_t* main = lv_obj_create(screen);
            lv_obj_set_pos(main, 0, 0);
            lv_obj_set_size(main,
                            lv_display_get_horizontal_resolution(disp) - kGuiBackStatusBarWidth,
                            lv_display_get_vertical_resolution(disp));
            return main;
        }
        default:
            return lv_display_get_layer_bottom(disp);
    }
}

// The widgets directly on the layer's roots, the front's then the back's, in child order: every
// one gets the event, also after one consumed it. Plain objects on a root are not asked.
bool route_to_widgets(const GuiLayer& layer, const InputEvent* event) {
    bool consumed = false;
    for (lv_obj_t* root : layer.root_objs) {
        // The count is read again each time: a widget's handler may delete objects.
        for (uint32_t i = 0; i < lv_obj_get_child_count(root); ++i) {
            lv_obj_t* child = lv_obj_get_child(root, static_cast<int32_t>(i));
            if (!lv_obj_has_class(child, &widget_lvgl_class)) continue;
            if (widget_input(reinterpret_cast<Widget*>(child), event)) consumed = true;
        }
    }
    return consumed;
}

// Through the layers from the top; the first layer whose widgets or callbacks consume the event
// ends it. A layer's callbacks are asked only when none of its widgets consumed the event; then
// every one gets it, newest first, also after one consumed it.
void route_event(Gui* gui, const InputEvent* event) {
    for (GuiLayer& layer : gui->layers) {
        if (route_to_widgets(layer, event)) return;
        bool consumed = false;
        layer.input_list.for_each([&](GuiInputItem* item) {
            if (item->callback(event, item->context)) consumed = true;
        });
        if (consumed) return;
    }
}

// In the input service's thread: the event into the queue, waiting a bounded time for room.
void gui_input_pubsub_callback(const void* message, void* context) {
    vesk_check(message != nullptr && context != nullptr);
    auto* gui = static_cast<Gui*>(context);
    const VeskStatus status = vesk_message_queue_put(gui->input_queue, message, kInputPutTimeoutMs);
    if (status == VeskStatusErrorTimeout) {
        vesk_log_warn(kTag, "Input queue full, event dropped");
        return;
    }
    vesk_check(status == VeskStatusOk);
}

void gui_input_queue_callback(void* object, void* context) {
    auto* gui = static_cast<Gui*>(context);
    vesk_check(object == gui->input_queue);
    gui_lock(gui);
    InputEvent event;
    while (vesk_message_queue_get(gui->input_queue, &event, 0) == VeskStatusOk) {
        route_event(gui, &event);
    }
    gui_unlock(gui);
}

void gui_tick_callback(void*) {
    lv_timer_periodic_handler();
}

Gui* gui_alloc() {
    auto* gui = static_cast<Gui*>(memmgr_calloc(1, sizeof(Gui)));
    gui->power = vesk_record_open(RECORD_POWER);

    gui->event_loop = vesk_event_loop_alloc();
    gui->input_queue = vesk_message_queue_alloc(kInputQueueSize, sizeof(InputEvent));
    vesk_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, VeskEventLoopEventIn,
                                            gui_input_queue_callback, gui);
    vesk_event_loop_tick_set(gui->event_loop, kTickMs, gui_tick_callback, gui);

    lv_init();
    lv_storage_driver_init();
    lv_tick_set_cb(vesk_get_tick);
    lv_delay_set_cb(vesk_delay_ms);
    lv_log_register_print_cb(gui_log_callback);

    // The front first: it is the library's default display.
    display_init(&gui->displays[GuiDisplayIdFront], kFrontDisplayWidth, kFrontDisplayHeight,
                 LV_COLOR_FORMAT_RGB888, kGuiFrontFrameSize, RECORD_FRONT_DISPLAY, front_flush,
                 lv_theme_front_alloc);
    auto* back = static_cast<BackDisplaySrv*>(vesk_record_open(RECORD_BACK_DISPLAY));
    const auto back_width = static_cast<int32_t>(back_display_get_width(back));
    const auto back_height = static_cast<int32_t>(back_display_get_height(back));
    vesk_record_close(RECORD_BACK_DISPLAY);
    vesk_check(static_cast<uint32_t>(back_width * back_height) == kGuiBackFrameSize);
    display_init(&gui->displays[GuiDisplayIdBack], back_width, back_height, LV_COLOR_FORMAT_L8,
                 kGuiBackFrameSize, RECORD_BACK_DISPLAY, back_flush, lv_theme_back_alloc);

    for (uint8_t layer = 0; layer < GuiLayerIdMax; ++layer) {
        for (uint8_t display = 0; display < GuiDisplayIdMax; ++display) {
            lv_obj_t*& root = gui->layers[layer].root_objs[display];
            vesk_check(root == nullptr);
            root =
                layer_root(gui, static_cast<GuiLayerId>(layer), static_cast<GuiDisplayId>(display));
            lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
        }
    }

    auto* input_events = static_cast<VeskPubSub*>(vesk_record_open(RECORD_INPUT_EVENTS));
    vesk_pubsub_subscribe(input_events, gui_input_pubsub_callback, gui);
    return gui;
}

}  // namespace

int32_t gui_srv(void*) {
    Gui* gui = gui_alloc();
    vesk_record_create(RECORD_GUI, gui);
    for (;;) vesk_event_loop_run(gui->event_loop);
}

void gui_lock(Gui* gui) {
    vesk_check(gui != nullptr);
    lv_lock();
}

void gui_unlock(Gui* gui) {
    vesk_check(gui != nullptr);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id) {
    vesk_check(gui != nullptr && layer_id < GuiLayerIdMax);
    return &gui->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    vesk_check(layer != nullptr && display_id < GuiDisplayIdMax);
    return reinterpret_cast<Widget*>(layer->root_objs[display_id]);
}

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    vesk_check(layer != nullptr && callback != nullptr);
    if (layer->input_list.find_if(
            [callback](GuiInputItem* item) { return item->callback == callback; }) != nullptr) {
        vesk_crash("Gui: Callback already registered");
    }
    auto* item = static_cast<GuiInputItem*>(memmgr_calloc(1, sizeof(GuiInputItem)));
    item->callback = callback;
    item->context = context;
    layer->input_list.push_front(item);
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    vesk_check(layer != nullptr && callback != nullptr);
    GuiInputItem* item = layer->input_list.find_if(
        [callback](GuiInputItem* entry) { return entry->callback == callback; });
    if (item == nullptr) return;
    layer->input_list.remove(item);
    memmgr_free(item);
}

const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id) {
    vesk_check(gui != nullptr && display_id < GuiDisplayIdMax);
    return gui->displays[display_id].draw_buffer;
}
