// The animation player: a frame-animation file (".anim") played on a canvas at the file's frame
// rate, one display frame each 1000 / fps ms, by a timer of the GUI library.
//
// A new source plays its section "default" looping; a section of the file can be requested at
// once or after the current one has played to its end (anim_file.h). A file that is missing or
// refused shows the 9 x 9 load-error image instead ("Load error" in the log, tag "AnimFile"),
// and a file never stops the system. The timer and the frame callback run in "Gui" with the GUI
// lock held; every other call is made with the lock held. A null player or a null section name
// stops the system.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <anim_file/anim_file.h>
#include <storage.h>

#include "lvgl.h"
#include "widget.h"

typedef struct AnimPlayer AnimPlayer;

// Called after every display-frame step with what the step did.
typedef void (*AnimPlayerFrameCallback)(AnimPlayer* player, const AnimFileFrameInfo* info,
                                        void* context);

struct AnimPlayer {
    Widget base;
    lv_obj_t* canvas;        // shows the frames (or the load-error image)
    uint8_t* canvas_buf;     // the RGB888 frame, the file's out_buffer_size bytes
    size_t canvas_buf_size;  // bytes in canvas_buf
    lv_timer_t* timer;       // one step a display frame; paused without a file
    char* file_path;         // the path of the last source, or null
    Storage* storage;        // the record "storage", held for the player's life
    AnimFile* file;          // the open file, or null
    AnimPlayerFrameCallback frame_cb;
    void* frame_cb_context;
};

// The image a player shows when its file could not be opened: 9 x 9 pixels, one bit each, set
// pixels white and the others transparent. The Image widget shows it for its own failures too.
extern const lv_image_dsc_t I_load_error_9x9;

// An empty player under `parent` (sized to its canvas): no file, the timer paused.
AnimPlayer* anim_player_alloc(lv_obj_t* parent);
// Deletes the player: its timer, frame buffer, path and file go, and the record "storage" is
// closed.
void anim_player_free(AnimPlayer* player);
Widget* anim_player_get_base(AnimPlayer* player);

// Plays the file at `path` from its section "default", looping. The same path as the file
// playing now changes nothing (true). Otherwise the old file goes first; a null path then ends
// here (false, the canvas keeps its last image), and a file that does not open shows the
// load-error image (false).
bool anim_player_set_source(AnimPlayer* player, const char* path);
// Requests the section with the play flags; false without a file or without such a section.
bool anim_player_set_section(AnimPlayer* player, AnimFilePlayFlag flags, const char* name);
// Runs the timer, the first step at the library's next timer pass; false without a file.
bool anim_player_start(AnimPlayer* player);
// Stops the timer (the image stays); false without a file.
bool anim_player_pause(AnimPlayer* player);
// Sets the frame callback, or removes it with null (a null callback with a context stops the
// system).
void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback,
                                    void* context);

// True when the path names a frame-animation file (it ends in ".anim").
bool anim_player_is_animation_path(const char* path);

// The class's callbacks, for its row in gui_classes.cpp.
void anim_player_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void anim_player_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
