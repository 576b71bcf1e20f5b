// The focus timer application: its start and end, its queues and their callbacks, the input
// hook of the main layer and the handlers of the timer service's requests.
//
// Nothing that runs in "Gui" or in the timer's thread waits for the application: the input hook
// puts with a zero timeout (a full queue drops the key), the Timer scene's subscriber sets bits
// of the loop's custom events, and the timer service's requests are posted (vorn_app_requests.h).
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/service_serve.h>

#include "scenes/vorn_scenes.h"
#include "vorn_app_i.h"

namespace {

constexpr uint32_t kInputQueueLength = 8;
constexpr uint32_t kEventQueueLength = 8;
constexpr int32_t kNavBarHeight = 20;
constexpr int32_t kNavBarPadding = 2;
constexpr int32_t kBackSpacing = 2;
constexpr int32_t kTimerCardY = 2;

// Custom-event bits that the application's own thread sets, so that it never waits on its own
// queue; above the timer subscriber's bits.
constexpr uint32_t kEventBitReturnToStart = 1u << 8;
// Set by `vorn_send_custom_event` for these two events only; every other event goes through
// `event_queue`.
constexpr uint32_t kEventBitAppConfigChanged = 1u << 9;

// The config copy was made by `vorn_set_config` and belongs to this handler, so it is freed
// whether or not the look is applied; once the end has begun, the copy is dropped unread.
void on_set_config(VornApp* app, VornAppRequestSetConfig& request) {
    if (!app->is_closing) {
        app->config = *request.config;
        vorn_apply_app_config(app);
    }
    memmgr_free(request.config);
}

void on_show_timer(VornApp* app, VornAppRequestShowTimer&) {
    if (app->is_closing) return;
    // A request that comes while the Timer scene is current changes nothing, and the ShowTimer
    // scene is not entered a second time.
    if (scene_manager_get_current_scene_id(app->scene_manager) == VornAppSceneIdTimer) return;
    // Set before the scene switch so that the ShowTimer scene finds it when it enters.
    app->show_timer_requested = true;
    scene_manager_next_scene(app->scene_manager, VornAppSceneIdShowTimer);
}

void on_request_exit(VornApp* app, VornAppRequestExit&) {
    if (app->is_closing) return;
    // Only a run started by the timer service stops the loop; a run the user started goes back to
    // Start through the ReturnToStart bit.
    if (app->run_mode == VornAppRunModeTimer) {
        vorn_exit(app);
    } else {
        vorn_send_custom_event(app, VornCustomEventReturnToStart);
    }
}

constexpr auto kRequestHandlers =
    vesk_service_handlers<VornAppRequests, on_set_config, on_show_timer, on_request_exit>();

// In "Gui": short Back goes to the application's queue; every other key is left alone.
bool vorn_gui_input_callback(const InputEvent* event, void* context) {
    auto* app = static_cast<VornApp*>(context);
    // Returning false leaves every other key to the layer's other handlers; short Back is consumed
    // even when the put below fails.
    if (event->type != InputTypeShort || event->key != InputKeyBack) return false;
    if (vesk_message_queue_put(app->input_queue, event, 0) != VeskStatusOk) {
        vesk_log_warn(kVornAppTag, "Input queue full: Back dropped");
    }
    return true;
}

// Drains every queued Back in one call; when the scene manager has no scene to go back to, the
// loop is stopped and the application ends.
void on_input_queue(void* object, void* context) {
    auto* app = static_cast<VornApp*>(context);
    InputEvent event;
    while (vesk_message_queue_get(static_cast<VeskMessageQueue*>(object), &event, 0) ==
           VeskStatusOk) {
        if (!scene_manager_handle_back_event(app->scene_manager)) vorn_exit(app);
    }
}

void on_event_queue(void* object, void* context) {
    auto* app = static_cast<VornApp*>(context);
    uint32_t event;
    while (vesk_message_queue_get(static_cast<VeskMessageQueue*>(object), &event, 0) ==
           VeskStatusOk) {
        scene_manager_handle_custom_event(app->scene_manager, event);
    }
}

// The bits in the order a scene should see them: a new mode or state before the time it shows,
// and the end of an interval last.
constexpr struct {
    uint32_t bit;
    uint32_t event;
} kEventBits[] = {
    {VornTimerEventBitModeChanged, VornCustomEventTimerModeChanged},
    {VornTimerEventBitStateChanged, VornCustomEventTimerStateChanged},
    {VornTimerEventBitPaused, VornCustomEventTimerPaused},
    {VornTimerEventBitTick, VornCustomEventTimerTick},
    {VornTimerEventBitIntervalEnded, VornCustomEventTimerIntervalEnded},
    {kEventBitAppConfigChanged, VornCustomEventAppConfigChanged},
    {kEventBitReturnToStart, VornCustomEventReturnToStart},
};

void on_custom_events(uint32_t events, void* context) {
    auto* app = static_cast<VornApp*>(context);
    // The table's order, not the order in which the bits were set, decides the order of the
    // events; a bit set several times before this runs yields one event.
    for (const auto& entry : kEventBits) {
        if (events & entry.bit) scene_manager_handle_custom_event(app->scene_manager, entry.event);
    }
}

// Runs under the GUI lock because the widgets belong to "Gui"; `preset_id` must already be set,
// since it chooses the header image.
void create_widgets(VornApp* app) {
    const VornAppGlobalPreset* preset = vorn_get_global_preset(app);
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), vorn_gui_input_callback,
                                 app);
    app->front_window = widget_alloc(vorn_main_root(app, GuiDisplayIdFront));
    app->transition_overlay = transition_overlay_alloc(vorn_main_root(app, GuiDisplayIdFront));
    transition_overlay_set_pressed_widget(app->transition_overlay, app->front_window);

    lv_obj_t* back_root = vorn_main_root(app, GuiDisplayIdBack);
    app->back_container = flex_layout_alloc(back_root, FlexLayoutTypeColumn);
    flex_layout_set_spacing(app->back_container, kBackSpacing);
    app->nav_bar = nav_bar_alloc(&flex_layout_get_base(app->back_container)->base);
    Widget* nav_bar = nav_bar_get_base(app->nav_bar);
    widget_set_height(nav_bar, kNavBarHeight);
    widget_set_padding(nav_bar, kNavBarPadding, kNavBarPadding, 0, 0);
    // The navigation bar keeps its fixed height (grow 0), and the back window (grow 1) takes the
    // rest of the column.
    flex_layout_set_child_widget_grow(app->back_container, nav_bar, 0);
    nav_bar_set_header_image(app->nav_bar, preset->header_img_path);
    app->back_window = widget_alloc(&flex_layout_get_base(app->back_container)->base);
    flex_layout_set_child_widget_grow(app->back_container, app->back_window, 1);

    // The card sits on the back root outside the column and stays hidden until
    // `vorn_show_timer_card`.
    app->timer_card = mirror_card_alloc(back_root);
    mirror_card_set_header_text(app->timer_card, "ACTIVE");
    mirror_card_set_footer_secondary_text(app->timer_card, "LEFT");
    Widget* card = mirror_card_get_base(app->timer_card);
    widget_set_align(card, AlignTopMid);
    widget_set_pos_y(card, kTimerCardY);
    widget_set_visible(card, false);
    gui_unlock(app->gui);
}

void free_widgets(VornApp* app) {
    gui_lock(app->gui);
    // The hook is removed first, so that "Gui" no longer calls it with an application that is
    // being freed.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                    vorn_gui_input_callback);
    transition_overlay_free(app->transition_overlay);
    widget_free(app->front_window);
    mirror_card_free(app->timer_card);
    flex_layout_free(app->back_container);
    gui_unlock(app->gui);
}

// Requests that came while the application ends are taken and answered as no-ops.
void drain_requests(VornApp* app) {
    // With a zero timeout each pass takes one request if there is one; the loop ends when the
    // queue is empty.
    while (vesk_service_serve_one(app->api_queue, kRequestHandlers, app, 0) == VeskStatusOk) {
    }
}

VornApp* vorn_alloc(const char* arguments) {
    auto* app = static_cast<VornApp*>(memmgr_malloc(sizeof(VornApp)));
    // Zeroing makes every flag false and every pointer null, which the `updater` and `matter`
    // checks and the skip-logged flags rely on.
    memset(static_cast<void*>(app), 0, sizeof(VornApp));
    app->event_loop = vesk_event_loop_alloc();
    app->input_queue = vesk_message_queue_alloc(kInputQueueLength, sizeof(InputEvent));
    app->event_queue = vesk_message_queue_alloc(kEventQueueLength, sizeof(uint32_t));
    app->api_queue = vesk_service_queue_alloc<VornAppRequests>(kVornAppRequestQueueLength);
    app->scene_manager = scene_manager_alloc(vorn_scenes, VornAppSceneIdMax, app);
    app->vorn_timer = static_cast<VornTimer*>(vesk_record_open(RECORD_VORN_TIMER));
    app->status_lights = static_cast<StatusLights*>(vesk_record_open(RECORD_STATUS_LIGHTS));
    app->audio = static_cast<Audio*>(vesk_record_open(RECORD_AUDIO));
    app->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    app->updater = vesk_record_try_open("updater");
    app->matter = vesk_record_try_open("matter");
    app->front_display = static_cast<FrontDisplaySrv*>(vesk_record_open(RECORD_FRONT_DISPLAY));
    app->theme = vorn_theme_alloc();

    // Must come before `create_widgets`, which reads the preset chosen here.
    vorn_process_arguments(arguments, &app->run_mode, &app->preset_id);
    create_widgets(app);

    vesk_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, VeskEventLoopEventIn,
                                            on_input_queue, app);
    vesk_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VeskEventLoopEventIn,
                                            on_event_queue, app);
    vesk_service_serve_on_loop<kRequestHandlers>(app->event_loop, app->api_queue, app);
    vesk_event_loop_set_custom_event_callback(app->event_loop, on_custom_events, app);

    // Only the normal run mode enters Start here; in timer run mode no scene is entered at this
    // point.
    if (app->run_mode == VornAppRunModeNormal) {
        scene_manager_next_scene(app->scene_manager, VornAppSceneIdStart);
    }
    // Published last, after the queues and handlers exist, so the timer service can only find an
    // application that is ready for its requests.
    vesk_record_create(RECORD_VORN_APP, app);
    return app;
}

void vorn_free(VornApp* app) {
    // Set first so that every request handled from now on is a no-op apart from freeing what it
    // owns.
    app->is_closing = true;
    // While other holders keep the record open it cannot be destroyed; in the meantime their
    // requests keep being taken so that the queue does not fill.
    while (!vesk_record_destroy(RECORD_VORN_APP)) {
        drain_requests(app);
        vesk_delay_ms(1);
    }
    // With the record gone, the run is stopped and the lights, smart-home switch and front display
    // are returned to rest.
    vorn_timer_stop(app->vorn_timer);
    vorn_set_status_lights(app, VornStatusLightsTypeOff);
    vorn_set_matter(app, false);
    front_display_set_blanked(app->front_display, false);

    // The scene manager is freed before the widgets that the scenes share.
    scene_manager_free(app->scene_manager);
    free_widgets(app);
    vesk_record_close(RECORD_VORN_TIMER);
    vesk_record_close(RECORD_STATUS_LIGHTS);
    vesk_record_close(RECORD_AUDIO);
    vesk_record_close(RECORD_GUI);
    if (app->updater != nullptr) vesk_record_close("updater");
    if (app->matter != nullptr) vesk_record_close("matter");
    vesk_record_close(RECORD_FRONT_DISPLAY);

    vesk_event_loop_unsubscribe(app->event_loop, app->input_queue);
    vesk_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vesk_event_loop_unsubscribe(app->event_loop, app->api_queue.messages);
    // A last drain takes the requests that came after the final drain in the loop above, so the
    // set-config copies in them are freed before the queue is.
    drain_requests(app);
    vesk_message_queue_free(app->input_queue);
    vesk_message_queue_free(app->event_queue);
    vesk_service_queue_free(app->api_queue);
    vesk_event_loop_free(app->event_loop);
    vorn_theme_free(app->theme);
    memmgr_free(app);
}

}  // namespace

void vorn_send_custom_event(VornApp* app, uint32_t event) {
    // These two are sent from the application's own thread, so they set loop bits and never wait;
    // the same bit set twice before the loop runs reaches the scenes once.
    if (event == VornCustomEventReturnToStart) {
        vesk_event_loop_set_custom_event(app->event_loop, kEventBitReturnToStart);
    } else if (event == VornCustomEventAppConfigChanged) {
        vesk_event_loop_set_custom_event(app->event_loop, kEventBitAppConfigChanged);
    } else if (vesk_message_queue_put(app->event_queue, &event, 0) != VeskStatusOk) {
        // The application's thread is the queue's only reader: waiting here would never end.
        vesk_log_warn(kVornAppTag, "Event queue full: %lu dropped",
                      static_cast<unsigned long>(event));
    }
}

void vorn_post_custom_event_from_gui(VornApp* app, uint32_t event) {
    // Same queue and zero timeout as `vorn_send_custom_event`: "Gui" never waits on the
    // application.
    if (vesk_message_queue_put(app->event_queue, &event, 0) != VeskStatusOk) {
        vesk_log_warn(kVornAppTag, "Event queue full: %lu dropped",
                      static_cast<unsigned long>(event));
    }
}

int32_t vorn_app(void* context) {
    VornApp* app = vorn_alloc(static_cast<const char*>(context));
    // Blocks until `vorn_exit` stops the loop; everything after it runs once the application is
    // ending.
    vesk_event_loop_run(app->event_loop);
    vorn_free(app);
    return 0;
}
