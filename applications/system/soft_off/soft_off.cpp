// The soft-off application: the back display asleep and the turn-off animation played once on
// the front, until the desktop asks it to exit.
#include <anim_player.h>
#include <back_display.h>
#include <gui.h>
#include <vesk/core/record.h>
#include <vesk/core/status.h>
#include <vesk/core/thread.h>

#include "soft_off.h"

namespace {

constexpr char kAnimPath[] = "/ext/apps_assets/soft_off/animations/turn_off_72x16.anim";
constexpr uint32_t kFlagExit = 1;

// Runs for each signal to the thread and takes only VeskSignalExit, which wakes the waiting app by
// setting kFlagExit on the thread id registered below as context.
bool on_signal(uint32_t signal, void*, void* context) {
    if (signal != VeskSignalExit) return false;
    vesk_thread_flags_set(static_cast<VeskThreadId>(context), kFlagExit);
    return true;
}

}  // namespace

int32_t soft_off_app(void* context) {
    (void)context;
    auto* gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    auto* back_display = static_cast<BackDisplaySrv*>(vesk_record_open(RECORD_BACK_DISPLAY));
    back_display_sleep_mode(back_display, true);
    vesk_thread_set_signal_callback(vesk_thread_get_current(), on_signal,
                                    vesk_thread_get_current_id());

    gui_lock(gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront);
    AnimPlayer* player = anim_player_alloc(&root->base);
    // When the animation cannot be loaded, the front stays blank, but the app still waits for
    // exit.
    if (anim_player_set_source(player, kAnimPath)) {
        anim_player_set_section(player, AnimFilePlayFlagNone, "default");
        anim_player_start(player);
    }
    gui_unlock(gui);

    for (;;) {
        // A result with VeskFlagError set is a failed wait, not the exit flag, so the wait is
        // repeated.
        const uint32_t flags = vesk_thread_flags_wait(kFlagExit, VeskFlagWaitAny, VeskWaitForever);
        if (!(flags & VeskFlagError)) break;
    }

    // The callback is removed before teardown so that no later signal sets this thread's flags.
    vesk_thread_set_signal_callback(vesk_thread_get_current(), nullptr, nullptr);
    gui_lock(gui);
    anim_player_free(player);
    gui_unlock(gui);
    back_display_sleep_mode(back_display, false);
    vesk_record_close(RECORD_BACK_DISPLAY);
    vesk_record_close(RECORD_GUI);
    return 0;
}
