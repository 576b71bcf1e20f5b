// The power test's application thread; see power_test.h.
#include <stdlib.h>

#include <canvas.h>
#include <debug_app_events.h>
#include <front_display.h>
#include <gui.h>
#include <label.h>
#include <power.h>
#include <power_battery.h>
#include <submenu.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "power_test.h"
#include "power_test_texts.h"

namespace {

// Runs a power diagnostic with three scenes on the front and back displays: a menu, a live info
// page and a full-white front canvas. The input and menu callbacks run in the GUI thread and only
// post PowerTestEvent values to the app's queue. handle() then acts on them in the app thread,
// which owns the scene field and calls the enter/leave pairs that build and free widgets under
// gui_lock. The info scene installs a 500 ms tick that re-reads the power service. The canvas
// scene sits on top of the info scene and keeps its labels and tick, so teardown may have to leave
// two scenes.
constexpr char kTag[] = "PowerTest";
// Room for a key and the refresh tick together.
constexpr uint32_t kQueueLength = 8;
// Period of the tick set by info_enter; refresh runs on each tick while the info or canvas scene
// is up.
constexpr uint32_t kRefreshMs = 500;
constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;
// Brightness forced while the white canvas shows; canvas_leave puts kBrightnessAuto back.
constexpr uint8_t kCanvasBrightness = 100;
constexpr uint8_t kBrightnessAuto = 255;

// on_menu_item casts the submenu index straight back to this type, so kMenuItems registers each
// item with its event value as the index.
typedef enum : uint32_t {
    PowerTestEventBack = 0,
    PowerTestEventOk = 1,
    PowerTestEventInfo = 2,
    PowerTestEventOff = 3,
    PowerTestEventReboot = 4,
    PowerTestEventTick = 5,
} PowerTestEvent;

// Tells which widgets exist: Menu has both submenus, Info both labels, and Canvas the labels plus
// the front canvas.
typedef enum : uint8_t {
    PowerTestSceneMenu = 0,
    PowerTestSceneInfo = 1,
    PowerTestSceneCanvas = 2,
} PowerTestScene;

// Allocated zeroed by power_test_app; each widget pointer is null whenever its scene is not built.
struct PowerTest {
    DebugAppLoop loop;
    Gui* gui;
    GuiLayer* layer;
    Power* power;
    FrontDisplaySrv* front_display;
    Submenu* submenu_front;
    Submenu* submenu_back;
    Canvas* canvas_front;
    Label* label_front;
    Label* label_back;
    PowerTestScene scene;
};

// One submenu entry; event doubles as the index given to submenu_add_item.
struct MenuItem {
    const char* label;
    PowerTestEvent event;
};

// The same items go on both displays, but only the front submenu gets a callback, so choices are
// made on the front one.
constexpr MenuItem kMenuItems[] = {
    {"Off", PowerTestEventOff},
    {"Reboot", PowerTestEventReboot},
    {"Info", PowerTestEventInfo},
};

// Queues the event so that handle() processes it on the app thread rather than in the caller's
// thread.
void post(PowerTest* test, PowerTestEvent event) {
    debug_app_post_event(test->loop.event_queue, &event, kTag);
}

// Root widget of the main layer on the given display; every widget here is parented to it.
lv_obj_t* root_of(PowerTest* test, GuiDisplayId display) {
    return &gui_layer_get_root_widget(test->layer, display)->base;
}

// In "Gui".
bool on_input(const InputEvent* event, void* context) {
    auto* test = static_cast<PowerTest*>(context);
    // Only short presses of Back and Ok are posted and reported as handled; everything else
    // returns false.
    if (event->type != InputTypeShort) return false;
    if (event->key == InputKeyBack) {
        post(test, PowerTestEventBack);
        return true;
    }
    if (event->key == InputKeyOk) {
        post(test, PowerTestEventOk);
        return true;
    }
    return false;
}

// In "Gui": the front menu's choice.
void on_menu_item(uint32_t index, void* context) {
    // The index is the item's event value from kMenuItems, e.g. choosing "Reboot" posts 4,
    // PowerTestEventReboot.
    post(static_cast<PowerTest*>(context), static_cast<PowerTestEvent>(index));
}

void on_tick(void* context) {
    post(static_cast<PowerTest*>(context), PowerTestEventTick);
}

// Builds both submenus under the GUI lock and then sets the scene; scene is read only by handle()
// and power_test_app, both on the app thread.
void menu_enter(PowerTest* test) {
    gui_lock(test->gui);
    test->submenu_front = submenu_alloc(root_of(test, GuiDisplayIdFront));
    test->submenu_back = submenu_alloc(root_of(test, GuiDisplayIdBack));
    for (const MenuItem& item : kMenuItems) {
        submenu_add_item(test->submenu_front, item.label, item.event, on_menu_item, test);
        submenu_add_item(test->submenu_back, item.label, item.event, nullptr, nullptr);
    }
    gui_unlock(test->gui);
    test->scene = PowerTestSceneMenu;
}

// Frees both submenus and nulls the pointers; the caller sets the next scene.
void menu_leave(PowerTest* test) {
    gui_lock(test->gui);
    submenu_free(test->submenu_front);
    submenu_free(test->submenu_back);
    gui_unlock(test->gui);
    test->submenu_front = nullptr;
    test->submenu_back = nullptr;
}

// Takes one PowerInfo snapshot and writes it to both labels: the front gets a short two-line form,
// the back adds currents. Values in thousandths are divided by 1000, e.g. a voltage_battery of
// 3812 shows as B3.81V.
void refresh(PowerTest* test) {
    PowerInfo info;
    power_get_info(test->power, &info);
    const char* state = power_test_state_text(&info);
    const char* suffix = power_test_thermistor_suffix(&info);
    // Up to four flag letters plus the terminator, the size power_test_charger_flags writes.
    char flags[5];
    power_test_charger_flags(&info, flags);
    // Each set flag letter is logged on its own line on every refresh.
    for (const char* flag = flags; *flag != '\0'; ++flag) vesk_log_info(kTag, "%c", *flag);
    const double battery_v = static_cast<double>(info.voltage_battery) / 1000;
    const double usb_v = static_cast<double>(info.voltage_usb) / 1000;
    const double battery_c =
        static_cast<double>(power_get_temperature_battery_celsius(info.temperature_battery));
    // Only the widget updates sit under the GUI lock; the power service is read before it is
    // taken.
    gui_lock(test->gui);
    label_set_text_fmt(test->label_front, "%s %u%% %s%s\nB%.2fV U%.2fV %.2fC", state,
                       static_cast<unsigned>(info.charge), suffix, "", battery_v, usb_v, battery_c);
    label_set_text_fmt(test->label_back,
                       "%s %u%% %s%s\n\nBAT: %.2fV %.2fA %.2fC\n\nUSB: %.2fV %.2fA", state,
                       static_cast<unsigned>(info.charge), suffix, "", battery_v,
                       static_cast<double>(info.current_battery) / 1000, battery_c, usb_v,
                       static_cast<double>(info.current_usb) / 1000);
    gui_unlock(test->gui);
}

// Labels are built first and refresh runs at once, so the page has values before the first tick
// 500 ms later.
void info_enter(PowerTest* test) {
    gui_lock(test->gui);
    test->label_front = label_alloc(root_of(test, GuiDisplayIdFront));
    widget_set_align(label_get_base(test->label_front), AlignLeftMid);
    test->label_back = label_alloc(root_of(test, GuiDisplayIdBack));
    gui_unlock(test->gui);
    test->scene = PowerTestSceneInfo;
    refresh(test);
    vesk_event_loop_tick_set(test->loop.event_loop, kRefreshMs, on_tick, test);
}

// The tick is cleared before the labels are freed; a tick already queued is ignored by handle once
// menu_enter has set the scene back to Menu.
void info_leave(PowerTest* test) {
    vesk_event_loop_tick_set(test->loop.event_loop, 0, nullptr, nullptr);
    gui_lock(test->gui);
    label_free(test->label_front);
    label_free(test->label_back);
    gui_unlock(test->gui);
    test->label_front = nullptr;
    test->label_back = nullptr;
}

// Allocates a 72x16 canvas on the front display, paints all of it white and raises the front
// brightness.
void canvas_enter(PowerTest* test) {
    gui_lock(test->gui);
    test->canvas_front = canvas_alloc(root_of(test, GuiDisplayIdFront), kFrontWidth, kFrontHeight);
    canvas_set_fill_color(test->canvas_front, Color{0xFF, 0xFF, 0xFF, 0xFF});
    canvas_draw_begin(test->canvas_front);
    canvas_fill(test->canvas_front);
    canvas_draw_end(test->canvas_front);
    gui_unlock(test->gui);
    front_display_set_brightness(test->front_display, kCanvasBrightness);
    test->scene = PowerTestSceneCanvas;
}

// Leaves scene unchanged; the caller decides what comes next, and the labels underneath are
// untouched.
void canvas_leave(PowerTest* test) {
    gui_lock(test->gui);
    canvas_free(test->canvas_front);
    gui_unlock(test->gui);
    test->canvas_front = nullptr;
    front_display_set_brightness(test->front_display, kBrightnessAuto);
}

// Back steps down one scene, Ok steps from Info to Canvas, and Info leaves the menu. Off and
// Reboot act in any scene, though only the front menu posts them. Ticks refresh in Info and
// Canvas. Any other value crashes.
void handle(PowerTest* test, PowerTestEvent event) {
    switch (event) {
        case PowerTestEventBack:
            if (test->scene == PowerTestSceneMenu) {
                // Back in the menu ends the run; power_test_app then tears down.
                vesk_event_loop_stop(test->loop.event_loop);
            } else if (test->scene == PowerTestSceneInfo) {
                info_leave(test);
                menu_enter(test);
            } else {
                // The labels and tick stayed up under the canvas, so only the scene needs setting.
                canvas_leave(test);
                test->scene = PowerTestSceneInfo;
            }
            break;
        case PowerTestEventOk:
            if (test->scene == PowerTestSceneInfo) canvas_enter(test);
            break;
        case PowerTestEventInfo:
            if (test->scene == PowerTestSceneMenu) {
                menu_leave(test);
                info_enter(test);
            }
            break;
        case PowerTestEventOff:
            // power_off may refuse; the app then just logs and stays in the menu.
            if (!power_off(test->power)) vesk_log_warn(kTag, "Power off refused");
            break;
        case PowerTestEventReboot:
            power_reboot(test->power, PowerRebootNormal);
            break;
        case PowerTestEventTick:
            if (test->scene != PowerTestSceneMenu) refresh(test);
            break;
        default:
            vesk_crash("PowerTest: unknown event");
    }
}

// Queue messages are exactly one PowerTestEvent, the element size given to debug_app_loop_init.
void on_event(const void* message, void* context) {
    auto* test = static_cast<PowerTest*>(context);
    const PowerTestEvent event = *static_cast<const PowerTestEvent*>(message);
    handle(test, event);
}

}  // namespace

// Sets up the loop and records, shows the menu and blocks in the loop until Back is pressed in the
// menu, then undoes everything in reverse order.
int32_t power_test_app(void* context) {
    (void)context;
    auto* test = static_cast<PowerTest*>(calloc(1, sizeof(PowerTest)));
    vesk_check(test != nullptr);
    debug_app_loop_init(&test->loop, kQueueLength, sizeof(PowerTestEvent), on_event, 0, nullptr,
                        test);
    test->power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
    test->front_display = static_cast<FrontDisplaySrv*>(vesk_record_open(RECORD_FRONT_DISPLAY));
    test->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    test->layer = gui_get_layer(test->gui, GuiLayerIdMain);
    gui_lock(test->gui);
    // The input callback is added after the loop exists, so any event it posts has a queue.
    gui_layer_add_input_callback(test->layer, on_input, test);
    gui_unlock(test->gui);
    menu_enter(test);

    // Returns after vesk_event_loop_stop from handle.
    debug_app_loop_run(&test->loop);

    gui_lock(test->gui);
    // Removed before the scenes are freed, so no new events arrive during teardown.
    gui_layer_remove_input_callback(test->layer, on_input);
    gui_unlock(test->gui);
    // canvas_leave keeps scene at Canvas, so the else branch below then frees the info labels
    // under it.
    if (test->scene == PowerTestSceneCanvas) canvas_leave(test);
    if (test->scene == PowerTestSceneMenu) {
        menu_leave(test);
    } else {
        info_leave(test);
    }
    // Records close in the reverse order of opening, and the loop goes last.
    vesk_record_close(RECORD_GUI);
    vesk_record_close(RECORD_FRONT_DISPLAY);
    vesk_record_close(RECORD_POWER);
    debug_app_loop_deinit(&test->loop);
    free(test);
    return 0;
}
