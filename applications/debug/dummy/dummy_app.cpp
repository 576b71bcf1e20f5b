// Dummy's application thread; see dummy.h.
#include <audio.h>
#include <gui.h>
#include <label.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/record.h>

#include "dummy.h"

namespace {

constexpr char kDefaultText[] = "Hello There";
constexpr char kTestSound[] = "/ext/audio/test.snd";

// Bit flags, tested separately in on_custom_event, so one call can carry both of them.
typedef enum : uint32_t {
    DummyCustomEventExit = 1,
    DummyCustomEventSound = 2,
} DummyCustomEvent;

struct Dummy {
    VeskEventLoop* event_loop;
    Audio* audio;
    Gui* gui;
    GuiLayer* layer;
    Label* labels[GuiDisplayIdMax];
    // False when an argument was given; Short Back is then swallowed without ending the
    // application.
    bool exit_on_back;
};

// In "Gui".
bool on_input(const InputEvent* event, void* context) {
    auto* dummy = static_cast<Dummy*>(context);
    if (event->type != InputTypeShort) return false;
    if (event->key == InputKeyBack) {
        // Only sets a flag on the loop; whether to exit is decided in the loop's thread.
        vesk_event_loop_set_custom_event(dummy->event_loop, DummyCustomEventExit);
        return true;
    }
    if (event->key == InputKeyStart) {
        vesk_event_loop_set_custom_event(dummy->event_loop, DummyCustomEventSound);
        return true;
    }
    // Every key but Back and Start is left to other callbacks.
    return false;
}

void on_custom_event(uint32_t events, void* context) {
    auto* dummy = static_cast<Dummy*>(context);
    // Both flags are checked on their own, so one call can stop the loop and still play the sound.
    if ((events & DummyCustomEventExit) && dummy->exit_on_back) {
        vesk_event_loop_stop(dummy->event_loop);
    }
    if (events & DummyCustomEventSound) audio_play_file(dummy->audio, kTestSound);
}

}  // namespace

int32_t dummy_app(void* context) {
    const char* args = static_cast<const char*>(context);
    // An empty argument counts as none: the default text shows and Back exits.
    const bool has_args = args != nullptr && args[0] != '\0';

    // Lives on the stack; its address is the callbacks' context, which stays valid because they
    // are removed before this function returns.
    Dummy dummy = {};
    dummy.exit_on_back = !has_args;
    dummy.event_loop = vesk_event_loop_alloc();
    // Set before the input callback exists, so no custom event can be raised without a handler.
    vesk_event_loop_set_custom_event_callback(dummy.event_loop, on_custom_event, &dummy);
    dummy.audio = static_cast<Audio*>(vesk_record_open(RECORD_AUDIO));
    dummy.gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    dummy.layer = gui_get_layer(dummy.gui, GuiLayerIdMain);

    gui_lock(dummy.gui);
    // One centred label per display id, each with the same text.
    for (uint8_t display = 0; display < GuiDisplayIdMax; ++display) {
        Label* label = label_alloc(
            &gui_layer_get_root_widget(dummy.layer, static_cast<GuiDisplayId>(display))->base);
        widget_set_align(label_get_base(label), AlignCenter);
        label_set_text(label, has_args ? args : kDefaultText);
        dummy.labels[display] = label;
    }
    gui_layer_add_input_callback(dummy.layer, on_input, &dummy);
    gui_unlock(dummy.gui);

    vesk_event_loop_run(dummy.event_loop);

    gui_lock(dummy.gui);
    // Removed before the labels are freed and before `dummy` leaves scope.
    gui_layer_remove_input_callback(dummy.layer, on_input);
    for (Label* label : dummy.labels) label_free(label);
    gui_unlock(dummy.gui);
    vesk_record_close(RECORD_GUI);
    vesk_record_close(RECORD_AUDIO);
    // The event loop is freed last, after both records are closed.
    vesk_event_loop_free(dummy.event_loop);
    return 0;
}
