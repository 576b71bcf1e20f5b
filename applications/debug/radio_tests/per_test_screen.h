// The packet-error-rate tests' screen: on the back display a title at (10, 0) on the top layer,
// and on the main layer a value list (y 15, height 65) of the test's settings and a status label
// (y 20, height 50) shown instead of the list while a test runs; on the front display the radio
// lab's image, centred. Every call but alloc and free is made with the GUI lock held.
#pragma once

#include <gui.h>
#include <image.h>
#include <label.h>
#include <var_item_list.h>

typedef struct {
    Gui* gui;
    GuiLayer* layer_top;
    GuiLayer* layer_main;
    Label* label;  // the title
    VarItemList* var_list;
    Label* label_status;
    Image* image_front;
    GuiInputCallback on_input;
} PerTestScreen;

// Opens "gui", builds the screen (the list empty) and adds `on_input` to the main layer.
void per_test_screen_alloc(PerTestScreen* screen, const char* title, GuiInputCallback on_input,
                           void* context);
// Takes the GUI lock itself; closes "gui".
void per_test_screen_free(PerTestScreen* screen);

// The status instead of the list (running), or the list instead of the status.
void per_test_screen_show_status(PerTestScreen* screen, bool running);

// The title's text (the test's name, or why it could not start); takes the GUI lock itself.
void per_test_screen_set_title(PerTestScreen* screen, const char* text);
