// The clock application: the local date and time on the front display. A start screen with a
// small clock and a Start/Setup menu, the clock face (mirrored on the back display), and a set-up
// list of two switches saved at once. Started with "-s" (or "--skip-menu") it opens on the face;
// Back on the start screen returns to the apps menu.
#include <string.h>

#include <anim_menu.h>
#include <menu.h>
#include <mirror_card.h>
#include <overlap_fader.h>
#include <settings_shell.h>
#include <sntp.h>
#include <var_item_list.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/mutex.h>
#include <vesk/core/record.h>

#include "clock_settings.h"
#include "clock_texts.h"
#include "clock_view.h"

// The application's entry point, defined after the anonymous namespace; its context is the start
// argument text.
int32_t clock_app_entry(void* context);

namespace {

constexpr char kTag[] = "clock";
constexpr char kAppId[] = "clock";
constexpr char kAppsMenuName[] = "apps_menu";
constexpr char kRecordUpdater[] = "updater";
constexpr char kHeaderImage[] = "/ext/apps_assets/shared/images/apps_menu_back_12x12.bin";
constexpr char kStartMenuAnimPath[] = "/ext/apps_assets/shared/animations/start_menu_31x16.anim";
constexpr char kStartIconPath[] = "/ext/apps_assets/shared/images/start_11x11.bin";
constexpr char kSetupIconPath[] = "/ext/apps_assets/shared/images/setup_11x11.bin";
// The number of options in the start menu's animation source; on_start_menu maps index 0 to Start
// and every other index to Setup.
constexpr size_t kStartMenuOptions = 2;
constexpr int32_t kFaderWidth = 10;
// The period of the repeating timer that sends kEventTick to the scene on top.
constexpr uint32_t kTickMs = 100;
// How long a read of the local time may wait for the time service.
constexpr uint32_t kLocalTimeTimeoutMs = 500;

// Indices into clock_app_scenes, so their order must match that array.
enum : uint32_t {
    ThisSceneIdxMain = 0,
    ThisSceneIdxClock = 1,
    ThisSceneIdxSetup = 2,
    kSceneCount = 3,
};
// Custom events: the tick, then the scenes' own.
constexpr uint32_t kEventTick = 0;
// The start scene's own events; they overlap ThisSceneEventChange, which is safe only because each
// scene's event handler reads its own values, while kEventTick (0) reaches whichever scene is on
// top.
enum : uint32_t { ThisSceneEventStart = 1, ThisSceneEventSetup = 2 };
constexpr uint32_t ThisSceneEventChange = 1;

// Lives on the stack of clock_app_entry for the whole run and is the context of every scene
// callback and of the timer.
struct ClockApp {
    SettingsShell* shell;
    Sntp* sntp;
    void* updater;  // null in a build without the update service
    VeskEventLoopTimer* timer;
    bool do_skip_menu;
    LocalTime last_time;  // what the views show when the time service does not answer in time
};

// Scene data blocks are sized by the Scene tables below and held by the scene manager; their
// pointers are valid from enter to exit, and exit zeroes the block.
struct MainScene {
    Widget* container;
    ClockView* view;
    AnimMenu* menu;
    OverlapFader* fader;
    Menu* back_menu;
};

struct ClockScene {
    ClockView* view;
    MirrorCard* card;
};

struct SwitchList {
    VarItemList* list;
    VarItem* show_date;
    VarItem* show_seconds;
};

// The mutex guards `settings` between on_switch_changed in the "Gui" thread and setup_event in the
// application thread; only the front switches report changes, and the back ones just show the
// loaded values.
struct SetupScene {
    VeskMutex* mutex;
    ClockSettings settings;  // the scene's copy, under the mutex
    SwitchList front;
    SwitchList back;
};

// A null context stops the system rather than returning null.
ClockApp* app_of(void* context) {
    vesk_check(context != nullptr);
    return static_cast<ClockApp*>(context);
}

// Returns the scene manager's data block for `scene`; T must be the struct whose size that scene's
// table entry declares.
template <typename T>
T* data_of(ClockApp* app, uint32_t scene) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell->scene_manager, scene));
}

// Waits up to kLocalTimeTimeoutMs for the time service. On success the answer is cached in
// last_time; on a timeout the previous cached value is returned unchanged. The pointer is into the
// app, so it stays valid across calls.
const utz_datetime_t* local_now(ClockApp* app) {
    LocalTime now;
    if (sntp_get_local_time_bounded(app->sntp, &now, kLocalTimeTimeoutMs)) app->last_time = now;
    return &app->last_time.dt;
}

// The word is not terminated, so it is copied into a local buffer: at most 31 characters plus the
// zero, so a 40-character word is logged as its first 31.
void log_unknown_argument(const char* word, size_t length, void*) {
    char text[32];
    const size_t n = length < sizeof text - 1 ? length : sizeof text - 1;
    memcpy(text, word, n);
    text[n] = '\0';
    vesk_log_warn(kTag, "Unknown argument: %s.", text);
}

// Hides or shows the back display's navigation bar; the caller holds the GUI lock.
void show_nav_bar(ClockApp* app, bool shown) {
    widget_set_visible(nav_bar_get_base(app->shell->back_nav_bar), shown);
}

// ---- Start scene: a small clock and the Start/Setup menu.

// In "Gui": the chosen option.
void on_start_menu(uint32_t index, void* context) {
    // Posted from the "Gui" thread and handled by main_event in the application thread.
    settings_shell_send_custom_event_from_gui(
        app_of(context)->shell, index == 0 ? ThisSceneEventStart : ThisSceneEventSetup);
}

void main_enter(void* context) {
    ClockApp* app = app_of(context);
    auto* scene = data_of<MainScene>(app, ThisSceneIdxMain);
    // Read before taking the GUI lock, so a wait of up to half a second on the time service is not
    // spent holding it.
    const utz_datetime_t* now = local_now(app);
    gui_lock(app->shell->gui);
    scene->container = widget_alloc(&app->shell->front_scene_window->base);
    scene->view = clock_view_alloc(&scene->container->base);
    Widget* view = clock_view_get_base(scene->view);
    widget_set_align(view, AlignLeftMid);
    widget_set_pos(view, 1, 0);
    clock_view_set_date_time(scene->view, now);
    scene->menu = anim_menu_alloc(&scene->container->base);
    anim_menu_set_source(scene->menu, kStartMenuAnimPath, kStartMenuOptions);
    anim_menu_set_callback(scene->menu, on_start_menu, app);
    Widget* menu = anim_menu_get_base(scene->menu);
    widget_set_align(menu, AlignRightMid);
    scene->fader = overlap_fader_alloc(&scene->container->base);
    widget_set_width(overlap_fader_get_base(scene->fader), kFaderWidth);
    widget_set_height(overlap_fader_get_base(scene->fader), LV_PCT(100));
    // Computes the menu's final position and size so the fader can be aligned against its left
    // side.
    lv_obj_update_layout(&scene->container->base);
    overlap_fader_align_to(scene->fader, menu, OverlapFaderSideLeft);

    // The back display shows the same two options as a plain menu, without callbacks.
    scene->back_menu = menu_alloc(&app->shell->back_scene_window->base);
    menu_add_item(scene->back_menu, "Start", nullptr, kStartIconPath, 0, nullptr, nullptr);
    menu_add_item(scene->back_menu, "Setup", nullptr, kSetupIconPath, 1, nullptr, nullptr);
    gui_unlock(app->shell->gui);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    ClockApp* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) {
        // Back on the start screen swaps the whole application for the apps menu; false leaves no
        // further handling claimed.
        desktop_replace_current_app(app->shell->desktop, kAppsMenuName, kAppId);
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    auto* scene = data_of<MainScene>(app, ThisSceneIdxMain);
    switch (event->event) {
        case kEventTick: {
            const utz_datetime_t* now = local_now(app);
            gui_lock(app->shell->gui);
            clock_view_set_date_time(scene->view, now);
            gui_unlock(app->shell->gui);
            return true;
        }
        case ThisSceneEventStart:
            gui_lock(app->shell->gui);
            // The face shows no navigation bar; clock_event shows it again on Back.
            show_nav_bar(app, false);
            gui_unlock(app->shell->gui);
            scene_manager_next_scene(app->shell->scene_manager, ThisSceneIdxClock);
            return true;
        case ThisSceneEventSetup:
            gui_lock(app->shell->gui);
            // Pushed here and popped by setup_event on Back, so the location matches the scene on
            // top.
            settings_shell_push_location(app->shell, "SETUP");
            gui_unlock(app->shell->gui);
            scene_manager_next_scene(app->shell->scene_manager, ThisSceneIdxSetup);
            return true;
        default:
            return false;
    }
}

void main_exit(void* context) {
    ClockApp* app = app_of(context);
    auto* scene = data_of<MainScene>(app, ThisSceneIdxMain);
    gui_lock(app->shell->gui);
    // The view, the menu and the fader were created inside the container, so only it and the back
    // menu are freed here.
    widget_free(scene->container);
    menu_free(scene->back_menu);
    gui_unlock(app->shell->gui);
    *scene = {};
}

// ---- Clock scene: the face, mirrored on the back.

void clock_enter(void* context) {
    // The settings are loaded on every entry, so changes saved in the set-up scene apply the next
    // time the face opens.
    ClockApp* app = app_of(context);
    auto* scene = data_of<ClockScene>(app, ThisSceneIdxClock);
    ClockSettings settings;
    clock_settings_load(&settings);
    const utz_datetime_t* now = local_now(app);
    gui_lock(app->shell->gui);
    scene->view = clock_view_alloc(&app->shell->front_scene_window->base);
    widget_set_align(clock_view_get_base(scene->view), AlignCenter);
    clock_view_set_show_date(scene->view, settings.show_date);
    clock_view_set_show_seconds(scene->view, settings.show_seconds);
    clock_view_set_date_time(scene->view, now);
    scene->card = mirror_card_alloc(&app->shell->back_scene_window->base);
    mirror_card_set_header_text(scene->card, "CLOCK");
    mirror_card_set_show_footer(scene->card, false);
    widget_set_align(mirror_card_get_base(scene->card), AlignLeftMid);
    gui_unlock(app->shell->gui);
}

bool clock_event(const SceneManagerEvent* event, void* context) {
    ClockApp* app = app_of(context);
    // Restores the navigation bar hidden on the way in, then returns false so the scene manager
    // handles Back itself.
    if (event->type == SceneManagerEventTypeBack) {
        gui_lock(app->shell->gui);
        show_nav_bar(app, true);
        gui_unlock(app->shell->gui);
        return false;
    }
    // Only the tick is handled here; every other event is left unclaimed.
    if (event->type != SceneManagerEventTypeCustom || event->event != kEventTick) return false;
    auto* scene = data_of<ClockScene>(app, ThisSceneIdxClock);
    const utz_datetime_t* now = local_now(app);
    gui_lock(app->shell->gui);
    clock_view_set_date_time(scene->view, now);
    gui_unlock(app->shell->gui);
    return true;
}

void clock_exit(void* context) {
    ClockApp* app = app_of(context);
    auto* scene = data_of<ClockScene>(app, ThisSceneIdxClock);
    gui_lock(app->shell->gui);
    clock_view_free(scene->view);
    mirror_card_free(scene->card);
    gui_unlock(app->shell->gui);
    *scene = {};
}

// ---- Set-up scene: "Show date" and "Show seconds", saved at once.

// In "Gui", during input routing: the copy changes under the mutex; the application thread saves.
void on_switch_changed(VarItem* item, void* context) {
    // Only the front switches carry this callback, so an item that is not front.show_date is
    // front.show_seconds.
    ClockApp* app = app_of(context);
    auto* scene = data_of<SetupScene>(app, ThisSceneIdxSetup);
    const bool on = var_item_get_value(item) != 0;
    vesk_mutex_acquire(scene->mutex, VeskWaitForever);
    if (item == scene->front.show_date) {
        scene->settings.show_date = on;
    } else {
        scene->settings.show_seconds = on;
    }
    vesk_mutex_release(scene->mutex);
    // The file is written in the application thread by setup_event, not here in the "Gui" thread.
    settings_shell_send_custom_event_from_gui(app->shell, ThisSceneEventChange);
}

// With `reporting` false the switches get a null callback and context, so they never send events.
void build_switches(SwitchList* list, lv_obj_t* parent, ClockApp* app, bool reporting) {
    VarItemChangeCallback callback = reporting ? on_switch_changed : nullptr;
    void* context = reporting ? app : nullptr;
    list->list = var_item_list_alloc(parent);
    list->show_date = var_item_list_add_switch(list->list, "Show date", callback, context);
    list->show_seconds = var_item_list_add_switch(list->list, "Show seconds", callback, context);
}

void setup_enter(void* context) {
    ClockApp* app = app_of(context);
    auto* scene = data_of<SetupScene>(app, ThisSceneIdxSetup);
    // Allocated before the switches exist, so it is ready before any of them can report.
    scene->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    clock_settings_load(&scene->settings);
    gui_lock(app->shell->gui);
    build_switches(&scene->front, &app->shell->front_scene_window->base, app, true);
    build_switches(&scene->back, &app->shell->back_scene_window->base, app, false);
    // Both the front and the back switches start from the values just loaded.
    for (SwitchList* list : {&scene->front, &scene->back}) {
        var_item_set_value(list->show_date, scene->settings.show_date ? 1 : 0);
        var_item_set_value(list->show_seconds, scene->settings.show_seconds ? 1 : 0);
    }
    gui_unlock(app->shell->gui);
}

bool setup_event(const SceneManagerEvent* event, void* context) {
    ClockApp* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) {
        gui_lock(app->shell->gui);
        settings_shell_pop_location(app->shell);
        gui_unlock(app->shell->gui);
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    // Ticks are claimed but ignored; other custom events are left unclaimed.
    if (event->event != ThisSceneEventChange) return event->event == kEventTick;
    auto* scene = data_of<SetupScene>(app, ThisSceneIdxSetup);
    vesk_mutex_acquire(scene->mutex, VeskWaitForever);
    // Copied under the mutex and saved outside it, so writing the file never holds up a switch
    // callback waiting for the mutex.
    const ClockSettings settings = scene->settings;
    vesk_mutex_release(scene->mutex);
    // A failed save is only logged; the scene's copy keeps the change, and the next change writes
    // the whole copy again.
    if (!clock_settings_save(&settings)) vesk_log_error(kTag, "Failed to save settings");
    return true;
}

void setup_exit(void* context) {
    ClockApp* app = app_of(context);
    auto* scene = data_of<SetupScene>(app, ThisSceneIdxSetup);
    gui_lock(app->shell->gui);
    // The lists are freed before the mutex, so no switch callback can reach a freed mutex.
    var_item_list_free(scene->front.list);
    var_item_list_free(scene->back.list);
    gui_unlock(app->shell->gui);
    vesk_mutex_free(scene->mutex);
    *scene = {};
}

// The tick runs in the application's own thread: straight to the scene on top.
void on_tick(void* context) {
    // Runs in the application thread, so it calls the scene manager directly instead of posting
    // through the GUI.
    scene_manager_handle_custom_event(app_of(context)->shell->scene_manager, kEventTick);
}

// Each table gives enter, exit, the event handler and the size of the scene's data block.
const Scene kMainScene = {main_enter, main_exit, main_event, sizeof(MainScene)};
const Scene kClockScene = {clock_enter, clock_exit, clock_event, sizeof(ClockScene)};
const Scene kSetupScene = {setup_enter, setup_exit, setup_event, sizeof(SetupScene)};
const Scene* const clock_app_scenes[kSceneCount] = {&kMainScene, &kClockScene, &kSetupScene};

const SettingsShellOptions kOptions = {
    .tag = kTag,
    .app_id = kAppId,
    .input_queue_size = 8,
    .event_queue_size = 8,
    .scenes = clock_app_scenes,
    .scene_count = kSceneCount,
    .header = nullptr,
    .first_location = "CLOCK",
    .nav_bar_height = 14,
    .nav_bar_padding = 0,
    .own_signal_handler = false,
    .display_records = false,
};

}  // namespace

int32_t clock_app_entry(void* context) {
    ClockApp app = {};
    app.do_skip_menu =
        clock_arguments_skip_menu(static_cast<const char*>(context), log_unknown_argument, nullptr);
    // A valid fallback date for the views until the time service first answers: a zero month or
    // weekday would stop the system in the short-name lookups.
    app.last_time.dt.date.year = 2000;
    app.last_time.dt.date.month = 1;
    app.last_time.dt.date.dayofmonth = 1;
    app.last_time.dt.date.dayofweek = UTZ_SATURDAY;
    app.sntp = static_cast<Sntp*>(vesk_record_open(RECORD_SNTP));
    // Automatic updates would be paused here while the clock runs; a build without the update
    // service has no record to ask.
    app.updater = vesk_record_try_open(kRecordUpdater);
    // The shell receives &app as the context that app_of later reads in every callback.
    app.shell = settings_shell_alloc(&kOptions, &app);
    gui_lock(app.shell->gui);
    nav_bar_set_header_image(app.shell->back_nav_bar, kHeaderImage);
    widget_set_margin(nav_bar_get_base(app.shell->back_nav_bar), 1, 0, 0, 2);
    gui_unlock(app.shell->gui);
    // Periodic, on the shell's event loop; it sends kEventTick to whichever scene is on top.
    app.timer = vesk_event_loop_timer_alloc(app.shell->event_loop, on_tick,
                                            VeskEventLoopTimerTypePeriodic, &app);
    vesk_event_loop_timer_start(app.timer, kTickMs);
    // The start scene is always pushed first, so Back from a face opened with "-s" still leads
    // back to the start screen.
    scene_manager_next_scene(app.shell->scene_manager, ThisSceneIdxMain);
    if (app.do_skip_menu) {
        gui_lock(app.shell->gui);
        show_nav_bar(&app, false);
        gui_unlock(app.shell->gui);
        scene_manager_next_scene(app.shell->scene_manager, ThisSceneIdxClock);
    }
    // Blocks until the shell stops; everything after it is teardown.
    settings_shell_run(app.shell);
    // The timer belongs to the shell's event loop, so it is freed before the shell.
    vesk_event_loop_timer_free(app.timer);
    settings_shell_free(app.shell);
    // The updater record is closed only if it was opened.
    if (app.updater != nullptr) vesk_record_close(kRecordUpdater);
    vesk_record_close(RECORD_SNTP);
    return 0;
}
