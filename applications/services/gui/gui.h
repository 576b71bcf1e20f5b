// The GUI service: the two displays as GUI-library displays, rendered in the thread "Gui" and
// handed to the front and back display services, and the key events of the input service routed
// through four layers to whatever the applications show. It publishes the record "gui".
//
// Applications never touch the library's displays or input: they take the GUI lock, ask for the
// root object of a layer on a display, create their objects under it, and register input
// callbacks on a layer. Every call that creates, changes or deletes objects is made between
// gui_lock and gui_unlock, except inside input callbacks and the library's own callbacks, which
// already run in "Gui" with the lock held and must not take it again.
//
// Input callbacks, the library's timer and event callbacks run in "Gui" with the lock held: they
// never wait on anything an application thread may hold up (an application's queue is written
// with a zero timeout, dropping and logging when it is full), since that thread may itself be
// waiting for the GUI lock.
//
// A null record, layer or callback, a layer id above 3 or a display id above 1 stops the system.
#pragma once

#include <stdint.h>

#include "input_types.h"
#include "lv_font.h"

#define RECORD_GUI "gui"

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;
typedef struct Widget Widget;

typedef enum : uint8_t {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

// From the top down; key events reach them in this order.
typedef enum : uint8_t {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

typedef enum : uint8_t {
    GuiFontArkNumeralsCondensed10 = 0,
    GuiFontArkNumeralsRegular10 = 1,
    GuiFontArkNumeralsSmall10 = 2,
    GuiFontArkRegular10 = 3,
    GuiFontArkRegular20 = 4,
    GuiFontGx4x5 = 5,
    GuiFontGx5x7CondensedNumerals = 6,
    GuiFontGx5x7 = 7,
    GuiFontGx7x10 = 8,
    GuiFontCubic12 = 9,
    GuiFontSomybmp7 = 10,
    GuiFontTiny6 = 11,
    GuiFontTiny5_8 = 12,
    GuiFontMax = 13,
} GuiFont;

// A key event for a layer, in "Gui" with the lock held; true when it consumed the event.
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

// The frames' sizes in bytes: the front's RGB888 pixels and the back's grey bytes.
inline constexpr uint32_t kGuiFrontFrameSize = 72 * 16 * 3;
inline constexpr uint32_t kGuiBackFrameSize = 160 * 80;
// The right-most columns of the back display that the Main layer leaves to the status bar.
inline constexpr int32_t kGuiBackStatusBarWidth = 12;

// The service's entry (the service table's row "Gui"); never returns.
int32_t gui_srv(void* context);

// The GUI lock: the library's global lock (one plain mutex: a second take by its holder never
// returns). A wait of more than 2 s is reported in the log, naming the holder, and goes on.
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id);
// The layer's root object on the display: the parent of an application's objects there.
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);

// Registers the callback at the head of the layer's list (it is called before the older ones).
// Both calls change what "Gui" routes: make them with the GUI lock held (or from a callback).
// The same function twice on one layer stops the system with "Gui: Callback already registered",
// whatever the context.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
// Removes the callback's entry; a function that is not registered is ignored.
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

// The display's live frame buffer (front: kGuiFrontFrameSize bytes RGB888; back:
// kGuiBackFrameSize bytes L8): read it with the GUI lock held, so no frame is half drawn.
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id);

// The compiled-in font of the value; only the 13 defined values may be passed.
const lv_font_t* gui_font_to_lvgl(GuiFont font);
