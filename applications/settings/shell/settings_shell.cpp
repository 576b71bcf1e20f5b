/*
 * Builds and runs the frame of a settings application. Alloc creates the event loop, two message
 * queues and the scene manager, opens records, builds the windows and the navigation bar under the
 * GUI lock, and subscribes both queues to the loop. Input from the GUI thread and custom events
 * from any thread reach the application thread only through those queues, whose callbacks drain
 * them into the scene manager. Run blocks in the event loop until it is stopped. Free then tears
 * everything down in roughly the reverse order of alloc.
 */
#include "settings_shell.h"

#include <back_display.h>
#include <front_display.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

namespace {

// How long a custom event from another thread may wait for room.
constexpr uint32_t kEventPutTimeoutTicks = 100;

// In "Gui", with its lock held: a short Back goes to the application thread; nothing waits.
bool settings_shell_gui_input_callback(const InputEvent* event, void* context) {
    vesk_check(event != nullptr && context != nullptr);
    auto* shell = static_cast<SettingsShell*>(context);
    // Everything else returns false and is left unconsumed; a short Back is consumed even when the
    // queue is full and it is dropped.
    if (event->type != InputTypeShort || event->key != InputKeyBack) return false;
    if (vesk_message_queue_put(shell->input_queue, event, 0) != VeskStatusOk) {
        vesk_log_warn(shell->options->tag, "input queue full, Back dropped");
    }
    return true;
}

void settings_shell_input_queue_callback(void* object, void* context) {
    (void)object;
    vesk_check(context != nullptr);
    auto* shell = static_cast<SettingsShell*>(context);
    InputEvent event;
    // Drains every queued event on each wake-up with non-blocking gets, and returns once the queue
    // is empty.
    while (vesk_message_queue_get(shell->input_queue, &event, 0) == VeskStatusOk) {
        if (event.type == InputTypeShort && event.key == InputKeyBack) {
            scene_manager_handle_back_event(shell->scene_manager);
        }
    }
}

void settings_shell_event_queue_callback(void* object, void* context) {
    (void)object;
    vesk_check(context != nullptr);
    auto* shell = static_cast<SettingsShell*>(context);
    uint32_t event;
    // Events reach the scene manager in the order they were put.
    while (vesk_message_queue_get(shell->event_queue, &event, 0) == VeskStatusOk) {
        scene_manager_handle_custom_event(shell->scene_manager, event);
    }
}

bool settings_shell_thread_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    vesk_check(context != nullptr);
    auto* shell = static_cast<SettingsShell*>(context);
    // Stopping the loop makes settings_shell_run return in the thread that is running it.
    if (signal == VeskSignalExit) {
        vesk_event_loop_stop(shell->event_loop);
        return true;
    }
    if (signal == VeskSignalAboutToExit) {
        // Goes through the event queue like any custom event, so the current scene sees event 0 in
        // its event handler; the put may wait up to kEventPutTimeoutTicks.
        settings_shell_send_custom_event(shell, kSettingsShellEventAboutToExit);
        return true;
    }
    return false;
}

}  // namespace

SettingsShell* settings_shell_alloc(const SettingsShellOptions* options, void* app) {
    vesk_check(options != nullptr && app != nullptr);
    auto* shell = static_cast<SettingsShell*>(memmgr_malloc(sizeof(SettingsShell)));
    *shell = {};
    shell->options = options;
    shell->app = app;
    shell->event_loop = vesk_event_loop_alloc();
    shell->input_queue = vesk_message_queue_alloc(options->input_queue_size, sizeof(InputEvent));
    shell->event_queue = vesk_message_queue_alloc(options->event_queue_size, sizeof(uint32_t));
    // The scenes get app as their context, not the shell.
    shell->scene_manager = scene_manager_alloc(options->scenes, options->scene_count, app);

    shell->desktop = static_cast<Desktop*>(vesk_record_open(RECORD_DESKTOP));
    shell->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    if (options->display_records) {
        shell->front_display = vesk_record_open(RECORD_FRONT_DISPLAY);
        shell->back_display = vesk_record_open(RECORD_BACK_DISPLAY);
    }

    GuiLayer* layer = gui_get_layer(shell->gui, GuiLayerIdMain);
    // The hook and the widget tree are added under the GUI lock, so the GUI thread never sees a
    // half-built tree.
    gui_lock(shell->gui);
    gui_layer_add_input_callback(layer, settings_shell_gui_input_callback, shell);
    shell->front_scene_window =
        widget_alloc(&gui_layer_get_root_widget(layer, GuiDisplayIdFront)->base);
    // The back display is a column: the navigation bar on top, then the back window, which grows
    // with weight 1 to fill the remaining height.
    shell->back_container = flex_layout_alloc(
        &gui_layer_get_root_widget(layer, GuiDisplayIdBack)->base, FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(shell->back_container);
    shell->back_nav_bar = nav_bar_alloc(&column->base);
    Widget* bar = nav_bar_get_base(shell->back_nav_bar);
    nav_bar_set_header_image(shell->back_nav_bar, SETTINGS_HEADER_IMAGE);
    if (options->header != nullptr) nav_bar_set_header_text(shell->back_nav_bar, options->header);
    widget_set_width(bar, LV_PCT(100));
    widget_set_height(bar, options->nav_bar_height);
    widget_set_padding(bar, options->nav_bar_padding, options->nav_bar_padding, 0, 0);
    if (options->first_location != nullptr) {
        nav_bar_push_location(shell->back_nav_bar, options->first_location);
    }
    shell->back_scene_window = widget_alloc(&column->base);
    flex_layout_set_child_widget_grow(shell->back_container, shell->back_scene_window, 1);
    gui_unlock(shell->gui);

    // The input hook is already live, so a Back can be queued before run starts; it is handled
    // once the loop runs.
    vesk_event_loop_subscribe_message_queue(shell->event_loop, shell->input_queue,
                                            VeskEventLoopEventIn,
                                            settings_shell_input_queue_callback, shell);
    vesk_event_loop_subscribe_message_queue(shell->event_loop, shell->event_queue,
                                            VeskEventLoopEventIn,
                                            settings_shell_event_queue_callback, shell);
    return shell;
}

void settings_shell_run(SettingsShell* shell) {
    VeskThread* thread = vesk_thread_get_current();
    // Installed only while the loop runs and cleared after it returns, before the caller frees the
    // shell.
    if (shell->options->own_signal_handler) {
        vesk_thread_set_signal_callback(thread, settings_shell_thread_signal_callback, shell);
    }
    vesk_event_loop_run(shell->event_loop);
    if (shell->options->own_signal_handler) {
        vesk_thread_set_signal_callback(thread, nullptr, nullptr);
    }
}

void settings_shell_free(SettingsShell* shell) {
    vesk_check(shell != nullptr);
    // Freed first because the current scene's exit still uses the GUI, the windows and the
    // records, which are released after it.
    scene_manager_free(shell->scene_manager);
    GuiLayer* layer = gui_get_layer(shell->gui, GuiLayerIdMain);
    gui_lock(shell->gui);
    // The hook is removed under the lock before the shell's memory is freed.
    gui_layer_remove_input_callback(layer, settings_shell_gui_input_callback);
    widget_free(shell->front_scene_window);
    widget_free(shell->back_scene_window);
    flex_layout_free(shell->back_container);
    gui_unlock(shell->gui);
    // The records are closed in the reverse order of opening.
    if (shell->options->display_records) {
        vesk_record_close(RECORD_BACK_DISPLAY);
        vesk_record_close(RECORD_FRONT_DISPLAY);
    }
    vesk_record_close(RECORD_GUI);
    vesk_record_close(RECORD_DESKTOP);
    // Unsubscribed before the queues are freed; the loop is freed last.
    vesk_event_loop_unsubscribe(shell->event_loop, shell->input_queue);
    vesk_event_loop_unsubscribe(shell->event_loop, shell->event_queue);
    vesk_message_queue_free(shell->input_queue);
    vesk_message_queue_free(shell->event_queue);
    vesk_event_loop_free(shell->event_loop);
    memmgr_free(shell);
}

void settings_shell_send_custom_event(SettingsShell* shell, uint32_t event) {
    vesk_check(shell != nullptr);
    // The event is copied into the queue, so the caller's value need not outlive the call.
    if (vesk_message_queue_put(shell->event_queue, &event, kEventPutTimeoutTicks) != VeskStatusOk) {
        vesk_log_warn(shell->options->tag, "event queue full, event %lu dropped",
                      static_cast<unsigned long>(event));
    }
}

void settings_shell_send_custom_event_from_gui(SettingsShell* shell, uint32_t event) {
    vesk_check(shell != nullptr);
    if (vesk_message_queue_put(shell->event_queue, &event, 0) != VeskStatusOk) {
        vesk_log_warn(shell->options->tag, "event queue full, event %lu dropped",
                      static_cast<unsigned long>(event));
    }
}

void settings_shell_return_to_menu(SettingsShell* shell) {
    // The settings menu takes this application's place, and app_id tells it which entry to select.
    desktop_replace_current_app(shell->desktop, SETTINGS_MENU_APP_ID, shell->options->app_id);
}

void settings_shell_push_location(SettingsShell* shell, const char* name) {
    nav_bar_push_location(shell->back_nav_bar, name);
}

void settings_shell_pop_location(SettingsShell* shell) {
    nav_bar_pop_location(shell->back_nav_bar);
}
