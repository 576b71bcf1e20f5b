// A module of its own for a test build of the simulator: the updater's entry writes the Lottie
// fixture bar_41x16.json (a red bar whose position is the slot "hor_offset", and a blue dot that
// moves across over two seconds) to "/ext/lottie_probe.json" and plays it with a LottieAnimation
// on the front display's Main layer, the bar moved to x 20 by a slot override. Each short Ok
// moves the bar 10 pixels further (wrapping at 40) and logs "bar at N".
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <gui.h>
#include <gui_widgets/lottie_animation.h>
#include <storage.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "lottie_probe_fixture.h"

namespace {

constexpr char kTag[] = "LottieProbe";
constexpr char kPath[] = "/ext/lottie_probe.json";

struct Probe {
    LottieAnimation* animation;
    int32_t bar;
};

Probe g_probe;

// With the GUI lock held.
void move_bar(int32_t x) {
    char slot[64];
    snprintf(slot, sizeof slot, "{\"hor_offset\":{\"p\":{\"k\":[%ld,0]}}}", static_cast<long>(x));
    if (lottie_animation_override_slot(g_probe.animation, slot)) {
        g_probe.bar = x;
        vesk_log_info(kTag, "bar at %ld", static_cast<long>(x));
    } else {
        vesk_log_error(kTag, "slot refused");
    }
}

// In "Gui" with the lock held.
bool on_key(const InputEvent* event, void*) {
    if (event->key != InputKeyOk || event->type != InputTypeShort) return false;
    move_bar((g_probe.bar + 10) % 40);
    return true;
}

}  // namespace

int32_t updater_srv(void* context) {
    (void)context;
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    if (!storage_simply_write_entire_file(storage, kPath, kLottieProbeFixture,
                                          strlen(kLottieProbeFixture))) {
        vesk_log_error(kTag, "cannot write %s", kPath);
    }
    Gui* gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    gui_lock(gui);
    GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
    g_probe.animation =
        lottie_animation_alloc(&gui_layer_get_root_widget(main, GuiDisplayIdFront)->base);
    if (lottie_animation_set_source(g_probe.animation, kPath)) {
        vesk_log_info(kTag, "playing");
        move_bar(20);
    } else {
        vesk_log_error(kTag, "source refused");
    }
    gui_layer_add_input_callback(main, on_key, nullptr);
    gui_unlock(gui);
    for (;;) vesk_delay_ms(60000);
}
