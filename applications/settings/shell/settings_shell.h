// What every settings application (and the settings menu, the apps menu and the clock) is built
// on: the application thread's event loop with an input queue and an event queue, the scene
// manager over the application's scenes, the records "desktop" and "gui" (and the displays'
// records), a front window and, on the back display, a column of the navigation bar and the back
// window; the scenes build their content inside the two windows.
//
// An application gives its differences as options and adds only its scenes. Custom event 0 is
// kSettingsShellEventAboutToExit (the desktop is about to replace the application); the scenes'
// events follow the application's own.
//
// The GUI's input hook copies a short Back into the input queue without waiting (a full queue
// drops it with a log line: the GUI thread never waits on the application), and the queue's
// callback hands it to the scene manager. Custom events from other threads are put with a
// bounded wait and dropped with a log line when the queue stays full.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <desktop.h>
#include <flex_layout.h>
#include <gui.h>
#include <nav_bar.h>
#include <scene_manager/scene_manager.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/message_queue.h>
#include <widget.h>

#define SETTINGS_MENU_APP_ID "settings_menu"
#define SETTINGS_HEADER_IMAGE "/ext/apps_assets/settings/images/settings_back_7x7.bin"

constexpr uint32_t kSettingsShellEventAboutToExit = 0;

typedef struct {
    const char* tag;            // log tag
    const char* app_id;         // the settings menu selects it when the application leaves
    uint32_t input_queue_size;  // messages
    uint32_t event_queue_size;  // messages
    SceneArray scenes;
    uint32_t scene_count;
    const char* header;          // the navigation bar's header text, or null
    const char* first_location;  // pushed on the navigation bar at start, or null
    uint8_t nav_bar_height;
    uint8_t nav_bar_padding;  // left and right
    bool own_signal_handler;  // false: the event loop's own (Exit only)
    bool display_records;     // open "front_display" and "back_display"
} SettingsShellOptions;

typedef struct {
    const SettingsShellOptions* options;
    VeskEventLoop* event_loop;
    VeskMessageQueue* input_queue;
    VeskMessageQueue* event_queue;
    SceneManager* scene_manager;
    Desktop* desktop;
    Gui* gui;
    void* front_display;
    void* back_display;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;
    void* app;  // the application's own state, the scenes' context
} SettingsShell;

// Builds everything but the first scene; the scenes get `app` as their context.
SettingsShell* settings_shell_alloc(const SettingsShellOptions* options, void* app);
// Runs the event loop in the calling thread with the options' signal handler until Exit.
void settings_shell_run(SettingsShell* shell);
// Frees the scene manager first (the current scene's exit runs), then everything else.
void settings_shell_free(SettingsShell* shell);

// Puts a custom event; from the application thread or another one, never waiting long: a full
// queue drops the event with a log line.
void settings_shell_send_custom_event(SettingsShell* shell, uint32_t event);
// The same from the GUI thread (input hooks, widget callbacks): never waits.
void settings_shell_send_custom_event_from_gui(SettingsShell* shell, uint32_t event);
// Asks the desktop for the settings menu with this application selected.
void settings_shell_return_to_menu(SettingsShell* shell);
// Under the GUI lock.
void settings_shell_push_location(SettingsShell* shell, const char* name);
void settings_shell_pop_location(SettingsShell* shell);
