// The power-on application ("Power On"): the first application after boot. It shows
// "Starting..." until the desktop asks it to exit, then asks for the back-display test, and on a
// first run (no marker file) shows the first-run animations until a short Start writes the marker
// or a long Back, or a quarter of an hour without Start, powers the device off.
#include <anim_player.h>
#include <back_display.h>
#include <desktop.h>
#include <front_display.h>
#include <gui.h>
#include <power.h>
#include <storage.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/status.h>
#include <vesk/core/thread.h>
#include <vesk/core/timer.h>

#include "power_on.h"

namespace {

constexpr char kTag[] = "PowerON";
constexpr char kMarkerPath[] = "/data/done.txt";
constexpr char kFrontAnimPath[] =
    "/bkp/recovery/resources/power_on/animations/front_power_on_72x16.anim";
constexpr char kBackAnimPath[] =
    "/bkp/recovery/resources/power_on/animations/back_power_on_148x80.anim";
constexpr char kNextApp[] = "back_display_test";
// Each flag is its own bit, so a single wait can ask for several at once and report all that
// arrived together.
constexpr uint32_t kFlagFirstRunConfirmed = 1;
constexpr uint32_t kFlagPowerOff = 2;
constexpr uint32_t kFlagExit = 4;
// If the desktop asks for exit within this time, the "Starting..." labels are never drawn.
constexpr uint32_t kStartingLabelDelayMs = 500;

// labels and anims are indexed by GuiDisplayId and stay null until created, which lets cleanup
// free whatever exists. input_hooked records whether on_input must be removed.
struct PowerOnApp {
    Gui* gui;
    FrontDisplaySrv* front_display;
    BackDisplaySrv* back_display;
    Power* power;
    Storage* storage;
    VeskThreadId thread;
    // A one-shot timer, started at launch, raises kFlagPowerOff when it expires.
    VeskTimer* back_to_transport_timer;
    lv_obj_t* labels[GuiDisplayIdMax];
    AnimPlayer* anims[GuiDisplayIdMax];
    bool input_hooked;
};

// Waits for any of the flags without limit; the flags that came.
uint32_t wait_flags(uint32_t flags) {
    for (;;) {
        const uint32_t got = vesk_thread_flags_wait(flags, VeskFlagWaitAny, VeskWaitForever);
        // A wait that returns an error is retried, so callers only ever see flags that really
        // came.
        if (!(got & VeskFlagError)) return got;
    }
}

bool on_signal(uint32_t signal, void*, void* context) {
    // Only the exit signal is taken. It becomes a thread flag, so the work happens on the
    // application's own thread.
    if (signal != VeskSignalExit) return false;
    vesk_thread_flags_set(static_cast<PowerOnApp*>(context)->thread, kFlagExit);
    return true;
}

void on_idle_timeout(void* context) {
    // The timer only raises a flag. Power-off is done by the main thread in its wait.
    vesk_thread_flags_set(static_cast<PowerOnApp*>(context)->thread, kFlagPowerOff);
}

// In "Gui": every short and long press is taken.
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<PowerOnApp*>(context);
    // Only short and long presses are considered. Every one of them is consumed, including a long
    // Start or a short Back that sets no flag.
    if (event->type != InputTypeShort && event->type != InputTypeLong) return false;
    if (event->type == InputTypeShort && event->key == InputKeyStart) {
        vesk_thread_flags_set(app->thread, kFlagFirstRunConfirmed);
    } else if (event->type == InputTypeLong && event->key == InputKeyBack) {
        vesk_thread_flags_set(app->thread, kFlagPowerOff);
    }
    return true;
}

lv_obj_t* main_root(PowerOnApp* app, GuiDisplayId display) {
    return &gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), display)->base;
}

void show_starting(PowerOnApp* app) {
    gui_lock(app->gui);
    // Each display gets its own centred label, and its pointer is stored for free_labels.
    for (int display = 0; display < GuiDisplayIdMax; ++display) {
        lv_obj_t* label = lv_label_create(main_root(app, static_cast<GuiDisplayId>(display)));
        lv_obj_set_style_text_font(label, lv_theme_get_font_normal(label), 0);
        lv_obj_set_style_text_color(label, lv_color_white(), 0);
        lv_label_set_text(label, "Starting...");
        lv_obj_center(label);
        app->labels[display] = label;
    }
    gui_unlock(app->gui);
}

// With the GUI lock held.
void free_labels(PowerOnApp* app) {
    for (lv_obj_t*& label : app->labels) {
        // The null check and reset let this run twice, once when the first run replaces the labels
        // and again in cleanup, without a double delete.
        if (label != nullptr) lv_obj_delete(label);
        label = nullptr;
    }
}

void show_first_run(PowerOnApp* app) {
    gui_lock(app->gui);
    // Keys are hooked only on a first run, so Start and Back are taken only while the animations
    // show.
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input, app);
    app->input_hooked = true;
    free_labels(app);
    const char* paths[GuiDisplayIdMax] = {kFrontAnimPath, kBackAnimPath};
    for (int display = 0; display < GuiDisplayIdMax; ++display) {
        AnimPlayer* player = anim_player_alloc(main_root(app, static_cast<GuiDisplayId>(display)));
        // A player whose file fails to load is still stored, so cleanup frees it. It just plays
        // nothing.
        if (anim_player_set_source(player, paths[display])) {
            anim_player_set_section(player, AnimFilePlayFlagFinishCurrent | AnimFilePlayFlagLoop,
                                    "loop");
            anim_player_start(player);
        }
        app->anims[display] = player;
    }
    gui_unlock(app->gui);
}

void write_marker(PowerOnApp* app) {
    File* file = storage_file_alloc(app->storage);
    // A failed open is only logged and the handle is still closed and freed. Without the marker
    // file, the next boot shows the first run again.
    if (!storage_file_open(file, kMarkerPath, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        vesk_log_warn(kTag, "Failed to create file");
    }
    storage_file_close(file);
    storage_file_free(file);
}

void ask_for_next_app() {
    auto* desktop = static_cast<Desktop*>(vesk_record_open(RECORD_DESKTOP));
    // Asked for only after the desktop requested exit. The result of the request is not checked.
    desktop_replace_current_app(desktop, kNextApp, nullptr);
    vesk_record_close(RECORD_DESKTOP);
}

}  // namespace

int32_t power_on_app(void* context) {
    (void)context;
    PowerOnApp app = {};
    // The handler first: the desktop may ask it to exit while a record is still being waited for.
    app.thread = vesk_thread_get_current_id();
    vesk_thread_set_signal_callback(vesk_thread_get_current(), on_signal, &app);
    app.gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    app.front_display = static_cast<FrontDisplaySrv*>(vesk_record_open(RECORD_FRONT_DISPLAY));
    app.back_display = static_cast<BackDisplaySrv*>(vesk_record_open(RECORD_BACK_DISPLAY));
    app.power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
    app.storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    app.back_to_transport_timer = vesk_timer_alloc(on_idle_timeout, VeskTimerTypeOnce, &app);
    // Because it starts here, the idle time counts from launch, including the "Starting..." phase.
    vesk_timer_start(app.back_to_transport_timer, vesk_ms_to_ticks(kPowerOnIdlePowerOffMs));

    const uint32_t early =
        vesk_thread_flags_wait(kFlagExit, VeskFlagWaitAny, kStartingLabelDelayMs);
    if ((early & VeskFlagError) || !(early & kFlagExit)) {
        show_starting(&app);
        wait_flags(kFlagExit);
    }
    ask_for_next_app();

    // Only the file's existence is tested, so an empty marker is enough to skip the first run.
    if (storage_common_exists(app.storage, kMarkerPath)) {
        gui_lock(app.gui);
        free_labels(&app);
        gui_unlock(app.gui);
    } else {
        show_first_run(&app);
        // Both flags are checked independently, so a Start arriving together with the timeout both
        // powers off and writes the marker.
        const uint32_t flags = wait_flags(kFlagFirstRunConfirmed | kFlagPowerOff);
        if (flags & kFlagPowerOff) power_off(app.power);
        if (flags & kFlagFirstRunConfirmed) {
            // The timer is stopped so the quarter hour no longer counts once the first run is
            // confirmed.
            vesk_timer_stop(app.back_to_transport_timer);
            write_marker(&app);
        }
    }

    gui_lock(app.gui);
    // All teardown that touches widgets or the input hook runs under one GUI lock.
    for (AnimPlayer*& player : app.anims) {
        if (player != nullptr) anim_player_free(player);
        player = nullptr;
    }
    free_labels(&app);
    if (app.input_hooked) {
        gui_layer_remove_input_callback(gui_get_layer(app.gui, GuiLayerIdMain), on_input);
    }
    gui_unlock(app.gui);
    // The signal callback is cleared before app, a local of this function, goes out of scope.
    vesk_thread_set_signal_callback(vesk_thread_get_current(), nullptr, nullptr);
    vesk_timer_free(app.back_to_transport_timer);
    // Records close in the reverse order of their opening.
    vesk_record_close(RECORD_STORAGE);
    vesk_record_close(RECORD_POWER);
    vesk_record_close(RECORD_BACK_DISPLAY);
    vesk_record_close(RECORD_FRONT_DISPLAY);
    vesk_record_close(RECORD_GUI);
    return 0;
}
