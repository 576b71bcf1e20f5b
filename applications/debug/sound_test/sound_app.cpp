// The sound test's application thread; see sound_test.h.
#include <stdio.h>

#include <audio.h>
#include <gui.h>
#include <label.h>
#include <var_item_list.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/vesk_string.h>

#include "sound_test.h"
#include "sound_test_names.h"

namespace {

constexpr char kTag[] = "Sound";

// Each value indexes kEventPlay, kButtonLabels, path_folder_prefixes, var_list_sound_items and
// button_sounds; SoundButtonNum is their length.
typedef enum : uint8_t {
    SoundButtonStart = 0,
    SoundButtonBack = 1,
    SoundButtonOk = 2,
    SoundButtonNum = 3,
} SoundButtonNames;

// Every event is a distinct bit, so one callback mask can carry an exit and any number of play
// requests.
constexpr uint32_t kEventExit = 1;
constexpr uint32_t kEventPlay[SoundButtonNum] = {8, 16, 32};
constexpr const char* kButtonLabels[SoundButtonNum] = {"START", "BACK", "OK"};
// Used both to find each button's folder when loading and to build the path of the file to play.
constexpr const char* path_folder_prefixes[SoundButtonNum] = {"sound/START", "sound/BACK",
                                                              "sound/OK"};

// Lives on sound_app's stack; the callbacks get its address, which stays valid until the loop
// returns and the input callback is removed.
struct Sound {
    VeskEventLoop* event_loop;
    Audio* audio;
    Gui* gui;
    GuiLayer* layer;
    VarItem* var_list_sound_items[SoundButtonNum];
    VarItemList* var_list;
    Label* footer_label;
    SoundTestNames button_sounds[SoundButtonNum];
};

// In "Gui": every event is taken (the list has had its turn).
bool on_input(const InputEvent* event, void* context) {
    auto* sound = static_cast<Sound*>(context);
    // A long Back exits; every plain press of Start, Back or Ok plays that button's chosen sound.
    if (event->type == InputTypeLong && event->key == InputKeyBack) {
        vesk_event_loop_set_custom_event(sound->event_loop, kEventExit);
    } else if (event->type == InputTypePress) {
        if (event->key == InputKeyStart) {
            vesk_event_loop_set_custom_event(sound->event_loop, kEventPlay[SoundButtonStart]);
        } else if (event->key == InputKeyBack) {
            vesk_event_loop_set_custom_event(sound->event_loop, kEventPlay[SoundButtonBack]);
        } else if (event->key == InputKeyOk) {
            vesk_event_loop_set_custom_event(sound->event_loop, kEventPlay[SoundButtonOk]);
        }
    }
    // Returning true consumes every event, including keys that do nothing here.
    return true;
}

void play(Sound* sound, uint8_t button) {
    gui_lock(sound->gui);
    // The selector belongs to the GUI, so its value is read under the lock.
    const int32_t selected = var_item_get_value(sound->var_list_sound_items[button]);
    gui_unlock(sound->gui);
    const SoundTestNames& names = sound->button_sounds[button];
    // An index outside the loaded names plays nothing.
    if (selected < 0 || static_cast<size_t>(selected) >= names.count) return;
    const char* name = names.names[selected];
    // The "No data" placeholder stands for no file, so nothing is played.
    if (!sound_test_names_is_file(name)) return;
    VeskString* path = vesk_string_alloc();
    // Names are stored without the extension, so it is added back: for OK and "beep" this gives
    // "/ext/sound/OK/beep.snd".
    vesk_string_printf(path, "/ext/%s/%s.snd", path_folder_prefixes[button], name);
    vesk_log_debug(kTag, "Play %s", vesk_string_get_cstr(path));
    audio_play_file(sound->audio, vesk_string_get_cstr(path));
    vesk_string_free(path);
}

void on_custom_event(uint32_t events, void* context) {
    auto* sound = static_cast<Sound*>(context);
    // Exit wins: any play bits in the same mask are dropped.
    if (events & kEventExit) {
        vesk_event_loop_stop(sound->event_loop);
        return;
    }
    // Each set play bit is played in turn, in the order START, BACK, OK.
    for (uint8_t button = 0; button < SoundButtonNum; ++button) {
        if (events & kEventPlay[button]) play(sound, button);
    }
}

}  // namespace

int32_t sound_app(void* context) {
    (void)context;
    // Zero-initialised, so every name list starts empty, as sound_test_names_load requires.
    Sound sound = {};
    sound.event_loop = vesk_event_loop_alloc();
    vesk_event_loop_set_custom_event_callback(sound.event_loop, on_custom_event, &sound);
    sound.audio = static_cast<Audio*>(vesk_record_open(RECORD_AUDIO));
    sound.gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    sound.layer = gui_get_layer(sound.gui, GuiLayerIdMain);
    // Storage is needed only for loading the names and is closed again right after.
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    VeskString* folder = vesk_string_alloc();
    for (uint8_t button = 0; button < SoundButtonNum; ++button) {
        vesk_string_printf(folder, "/ext/%s", path_folder_prefixes[button]);
        // Each button ends up with at least one name, since an empty or unreadable folder yields
        // "No data".
        sound_test_names_load(&sound.button_sounds[button], storage, vesk_string_get_cstr(folder));
    }
    vesk_string_free(folder);
    vesk_record_close(RECORD_STORAGE);

    gui_lock(sound.gui);
    lv_obj_t* back = &gui_layer_get_root_widget(sound.layer, GuiDisplayIdBack)->base;
    sound.var_list = var_item_list_alloc(back);
    for (uint8_t button = 0; button < SoundButtonNum; ++button) {
        const SoundTestNames& names = sound.button_sounds[button];
        // No change callback is given: the selected value is only read when a button is pressed.
        sound.var_list_sound_items[button] =
            var_item_list_add_selector(sound.var_list, kButtonLabels[button], nullptr, names.names,
                                       static_cast<uint32_t>(names.count), nullptr, nullptr);
    }
    sound.footer_label = label_alloc(back);
    label_set_text(sound.footer_label, "Hold 'Back' to exit");
    widget_set_align(label_get_base(sound.footer_label), AlignBottomRight);
    // The input callback is registered last, once every widget it relies on exists.
    gui_layer_add_input_callback(sound.layer, on_input, &sound);
    gui_unlock(sound.gui);

    vesk_event_loop_run(sound.event_loop);

    gui_lock(sound.gui);
    // The callback is removed first, because it posts to the event loop that is freed below.
    gui_layer_remove_input_callback(sound.layer, on_input);
    var_item_list_free(sound.var_list);
    label_free(sound.footer_label);
    gui_unlock(sound.gui);
    // The names are freed only after the list that displayed them has been freed.
    for (SoundTestNames& names : sound.button_sounds) sound_test_names_clear(&names);
    vesk_record_close(RECORD_GUI);
    vesk_record_close(RECORD_AUDIO);
    vesk_event_loop_free(sound.event_loop);
    return 0;
}
