// Lottie Player's application thread; see lottie_player.h.
#include <stdlib.h>

#include <debug_app_events.h>
#include <gui.h>
#include <label.h>
#include <lottie_animation.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "lottie_player.h"
#include "lottie_player_slot.h"

namespace {

constexpr char kTag[] = "LottiePlayer";
constexpr char kDefaultPath[] = "/ext/apps_assets/lottie_player/wave.json";
constexpr uint32_t kQueueLength = 16;
// Vertical offset added or removed per Short Up or Down press.
constexpr float kOffsetStep = 0.2f;
constexpr int32_t kBackLineSpacing = 4;

// The queued event is this one-byte enum itself.
typedef enum : uint8_t {
    LottiePlayerEventExit = 0,
    LottiePlayerEventIncOffset = 1,
    LottiePlayerEventDecOffset = 2,
} LottiePlayerEvent;

struct LottiePlayer {
    DebugAppLoop loop;
    VeskString* text_store;
    Gui* gui;
    GuiLayer* layer;
    LottieAnimation* lottie;
    Label* back_label;
    float offset;
};

// In "Gui".
bool on_input(const InputEvent* event, void* context) {
    auto* player = static_cast<LottiePlayer*>(context);
    // Only Short Back, Up and Down are taken; every other event returns false.
    if (event->type != InputTypeShort) return false;
    LottiePlayerEvent posted;
    switch (event->key) {
        case InputKeyBack:
            posted = LottiePlayerEventExit;
            break;
        case InputKeyUp:
            posted = LottiePlayerEventIncOffset;
            break;
        case InputKeyDown:
            posted = LottiePlayerEventDecOffset;
            break;
        default:
            return false;
    }
    debug_app_post_event(player->loop.event_queue, &posted, kTag);
    return true;
}

void apply_offset(LottiePlayer* player) {
    // Rewrites `text_store` with the whole override JSON for the current offset, replacing the
    // previous text.
    lottie_player_slot_text(player->text_store, player->offset);
    gui_lock(player->gui);
    // The override is applied under the Gui lock because the animation is a Gui-owned widget.
    const bool applied =
        lottie_animation_override_slot(player->lottie, vesk_string_get_cstr(player->text_store));
    gui_unlock(player->gui);
    // A failed override is only logged. The offset stays changed, so the next press builds on it.
    if (!applied) vesk_log_error(kTag, "Failed to override slot");
}

void on_event(const void* message, void* context) {
    auto* player = static_cast<LottiePlayer*>(context);
    const LottiePlayerEvent event = *static_cast<const LottiePlayerEvent*>(message);
    switch (event) {
        case LottiePlayerEventExit:
            vesk_event_loop_stop(player->loop.event_loop);
            return;
        case LottiePlayerEventIncOffset:
            // The offset accumulates in float; five Up presses from 0 give about 1.0, with float
            // rounding.
            player->offset += kOffsetStep;
            break;
        case LottiePlayerEventDecOffset:
            player->offset -= kOffsetStep;
            break;
    }
    apply_offset(player);
}

}  // namespace

int32_t lottie_player_app(void* context) {
    const char* args = static_cast<const char*>(context);
    // A null or empty argument selects the player's own wave file.
    const char* path = args != nullptr && args[0] != '\0' ? args : kDefaultPath;

    // `calloc` starts the offset at 0.
    auto* player = static_cast<LottiePlayer*>(calloc(1, sizeof(LottiePlayer)));
    vesk_check(player != nullptr);
    debug_app_loop_init(&player->loop, kQueueLength, sizeof(LottiePlayerEvent), on_event, 0,
                        nullptr, player);
    player->text_store = vesk_string_alloc();
    player->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    player->layer = gui_get_layer(player->gui, GuiLayerIdMain);

    gui_lock(player->gui);
    player->lottie =
        lottie_animation_alloc(&gui_layer_get_root_widget(player->layer, GuiDisplayIdFront)->base);
    // A failed load leaves the application running. Only the back label changes to the failure
    // text, and Up and Down still try to override the slot.
    const bool loaded = lottie_animation_set_source(player->lottie, path);
    player->back_label =
        label_alloc(&gui_layer_get_root_widget(player->layer, GuiDisplayIdBack)->base);
    widget_set_align(label_get_base(player->back_label), AlignCenter);
    label_set_text_align(player->back_label, TextAlignCenter);
    label_set_line_spacing(player->back_label, kBackLineSpacing);
    label_set_text_fmt(player->back_label,
                       loaded ? "Playing animation:\n%s" : "Failed to load:\n%s", path);
    gui_layer_add_input_callback(player->layer, on_input, player);
    gui_unlock(player->gui);
    // The error is logged after the Gui lock is released.
    if (!loaded) vesk_log_error(kTag, "Failed to load %s", path);

    // Blocks until an Exit event stops the loop.
    debug_app_loop_run(&player->loop);

    gui_lock(player->gui);
    // The callback is removed before the player's memory is freed, so `on_input` cannot post into
    // the freed queue.
    gui_layer_remove_input_callback(player->layer, on_input);
    lottie_animation_free(player->lottie);
    label_free(player->back_label);
    gui_unlock(player->gui);
    vesk_record_close(RECORD_GUI);
    vesk_string_free(player->text_store);
    debug_app_loop_deinit(&player->loop);
    free(player);
    return 0;
}
