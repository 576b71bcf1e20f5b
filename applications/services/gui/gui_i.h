// The GUI service's record and the callbacks its parts hand to the library and the core.
#pragma once

#include <stdint.h>

#include <vesk/core/event_loop.h>
#include <vesk/core/list.h>
#include <vesk/core/message_queue.h>

#include "gui.h"
#include "lv_log.h"
#include "lvgl.h"

struct GuiInputItem {
    VeskListLink<GuiInputItem> link;
    GuiInputCallback callback;
    void* context;
};

struct GuiLayer {
    VeskList<GuiInputItem, &GuiInputItem::link> input_list;  // newest first
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

struct GuiDisplay {
    lv_display_t* lv_display;
    uint8_t* draw_buffer;  // the one frame the library draws into, and the last one drawn
    void* driver;          // the display service's record
};

struct Gui {
    void* power;
    VeskEventLoop* event_loop;
    VeskMessageQueue* input_queue;
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};

// The library's log lines (text ending in a line break) as log lines of tag "Gui".
void gui_log_callback(lv_log_level_t level, const char* buf);
