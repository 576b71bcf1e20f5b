/*
 * Runs each application double on its caller's thread. run_double traces the start, puts a cover
 * widget on the front display's Main layer, installs a signal handler, then waits on thread flags.
 * The handler traces AboutToExit without waking anything, and on Exit raises kExitFlag to wake the
 * wait. The loop ends on kEndFlag, or on kExitFlag unless the double holds. Teardown clears the
 * handler before freeing the cover and closing the GUI record.
 */
#include "desktop_test_apps.h"

#include <gui.h>
#include <vesk/core/record.h>
#include <vesk/core/status.h>
#include <vesk/core/thread.h>
#include <widget.h>

using desktop_test::g_trace;

namespace {

// Bit 1, distinct from kEndFlag's bit 2, so one wait can tell the two apart.
constexpr uint32_t kExitFlag = 1;

struct Double {
    const char* appid;
    VeskThreadId thread;
    bool holds;  // the exit signal alone does not end it
};

bool on_signal(uint32_t signal, void*, void* context) {
    auto* app = static_cast<Double*>(context);
    if (signal == VeskSignalAboutToExit) {
        g_trace.addf("about %s", app->appid);
        return true;
    }
    if (signal != VeskSignalExit) return false;
    g_trace.addf("exit %s", app->appid);
    vesk_thread_flags_set(app->thread, kExitFlag);
    return true;
}

int32_t run_double(const char* appid, void* context, bool holds) {
    // The Double lives on this thread's stack and the handler points at it, so the callback is
    // cleared before the function returns.
    Double app = {appid, vesk_thread_get_current_id(), holds};
    desktop_test::g_app_thread = app.thread;
    g_trace.addf("start %s %s", appid, context ? static_cast<const char*>(context) : "-");
    auto* gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    gui_lock(gui);
    Widget* cover = widget_alloc(
        &gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront)->base);
    widget_set_background_color(
        cover, desktop_test::g_cover ? Color{255, 255, 255, 255} : Color{0, 0, 0, 0});
    gui_unlock(gui);
    // The delay comes before the handler is installed, so a signal sent meanwhile finds no
    // handler.
    if (desktop_test::g_handler_delay_ms != 0) vesk_delay_ms(desktop_test::g_handler_delay_ms);
    vesk_thread_set_signal_callback(vesk_thread_get_current(), on_signal, &app);
    for (;;) {
        const uint32_t flags = vesk_thread_flags_wait(kExitFlag | desktop_test::kEndFlag,
                                                      VeskFlagWaitAny, VeskWaitForever);
        // A wait that reports an error is retried rather than read as flags.
        if (flags & VeskFlagError) continue;
        // A holding double ignores kExitFlag and leaves only on kEndFlag. Any other double leaves
        // on either flag.
        if ((flags & desktop_test::kEndFlag) || !app.holds) break;
    }
    vesk_thread_set_signal_callback(vesk_thread_get_current(), nullptr, nullptr);
    gui_lock(gui);
    widget_free(cover);
    gui_unlock(gui);
    vesk_record_close(RECORD_GUI);
    g_trace.addf("end %s", appid);
    return 0;
}

}  // namespace

int32_t power_on_double(void* context) {
    return run_double("power_on", context, desktop_test::g_hold_power_on);
}
int32_t soft_off_double(void* context) {
    return run_double("soft_off", context, false);
}
int32_t apps_menu_double(void* context) {
    return run_double("apps_menu", context, false);
}
int32_t settings_menu_double(void* context) {
    return run_double("settings_menu", context, false);
}
int32_t vorn_double(void* context) {
    return run_double("vorn", context, false);
}
int32_t back_display_test_double(void* context) {
    return run_double("back_display_test", context, false);
}
