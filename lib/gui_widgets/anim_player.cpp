// The animation player: a timer steps the file one display frame at a time into the canvas's
// buffer.
#include "anim_player.h"

#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/record.h>

#include "gui_classes.h"
#include "widget_module.h"

namespace {

// A white frame with a cross, on a transparent ground: two palette entries (blue, green, red,
// alpha), then nine rows of two bytes, the first pixel in the most significant bit.
constexpr uint8_t kLoadErrorData[] = {
    0x00, 0x00, 0x00, 0x00,  // 0: transparent
    0xFF, 0xFF, 0xFF, 0xFF,  // 1: white
    0xFF, 0x80,              // #########
    0xC1, 0x80,              // ##.....##
    0xA2, 0x80,              // #.#...#.#
    0x94, 0x80,              // #..#.#..#
    0x88, 0x80,              // #...#...#
    0x94, 0x80,              // #..#.#..#
    0xA2, 0x80,              // #.#...#.#
    0xC1, 0x80,              // ##.....##
    0xFF, 0x80,              // #########
};

// The object pointer and the player share one address, because the player begins with its Widget,
// whose own first member is the GUI object (the one anim_player_free deletes as
// &player->base.base).
AnimPlayer* as_player(lv_obj_t* obj) {
    return reinterpret_cast<AnimPlayer*>(obj);
}

// The display frames come at the file's rate. The reader refuses a rate of 0; the period stays
// above 0 whatever the file says, since a timer of period 0 would run at every pass.
uint32_t frame_period_ms(const AnimFileInfo& info) {
    // Integer division sets the period: 12 fps gives 1000 / 12 = 83 ms, and 30 fps gives 33 ms, so
    // the real rate comes out slightly above the file's.
    return info.fps != 0 ? static_cast<uint32_t>(1000 / info.fps) : 1000;
}

// Each tick steps the file one display frame into canvas_buf, which set_source gave it as its
// output buffer. The canvas is then invalidated so the GUI redraws from that buffer, and the frame
// callback gets the step's result. The timer runs only while a file is open: set_source pauses it
// before freeing a file, and start refuses without one.
void anim_player_timer_callback(lv_timer_t* timer) {
    AnimPlayer* player = static_cast<AnimPlayer*>(lv_timer_get_user_data(timer));
    vesk_check(player->file != nullptr);
    const AnimFileFrameInfo info = anim_file_frame(player->file);
    lv_obj_invalidate(player->canvas);
    if (player->frame_cb != nullptr) player->frame_cb(player, &info, player->frame_cb_context);
}

// The path is kept as a private copy, so a later set_source can compare against it with strcmp
// after the caller's string is gone. Adding 1 to the length brings the terminator along.
char* copy_text(const char* text) {
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(lv_malloc(size));
    memcpy(copy, text, size);
    return copy;
}

// The frame buffer at `size` bytes: its old contents kept, new bytes zero.
void resize_canvas_buf(AnimPlayer* player, size_t size) {
    // A file of the same output size keeps its buffer, so the canvas's pointer to it stays valid.
    if (size == player->canvas_buf_size) return;
    auto* resized = static_cast<uint8_t*>(lv_realloc(player->canvas_buf, size));
    vesk_check(resized != nullptr);
    // Only the new tail is zeroed. Growing from 0 to 3456 bytes (72 x 16 x 3) zeroes all of them.
    // Shrinking keeps the first `size` bytes as they were.
    if (size > player->canvas_buf_size) {
        memset(resized + player->canvas_buf_size, 0, size - player->canvas_buf_size);
    }
    player->canvas_buf = resized;
    player->canvas_buf_size = size;
}

}  // namespace

// Stride 2 because nine one-bit pixels need two bytes per row. The indexed format reads the
// palette first, then the rows.
constinit const lv_image_dsc_t I_load_error_9x9 = {
    .header = {.magic = LV_IMAGE_HEADER_MAGIC,
               .cf = LV_COLOR_FORMAT_I1,
               .flags = 0,
               .w = 9,
               .h = 9,
               .stride = 2,
               .reserved_2 = 0},
    .data_size = sizeof kLoadErrorData,
    .data = kLoadErrorData,
    .reserved = nullptr,
};

// The timer starts paused with a 1000 ms period as a placeholder. set_source gives it the file's
// period and starts it, and a repeat count of -1 keeps it running until it is paused. The storage
// record opened here is closed in the destructor.
void anim_player_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimPlayer* player = as_player(obj);
    player->canvas = lv_canvas_create(obj);
    player->storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    player->timer = lv_timer_create(anim_player_timer_callback, 1000, player);
    lv_timer_set_repeat_count(player->timer, -1);
    lv_timer_pause(player->timer);
}

void anim_player_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimPlayer* player = as_player(obj);
    // The timer goes first so no tick can step a file that is being freed. The file goes before
    // the buffer it writes into.
    lv_timer_delete(player->timer);
    if (player->file != nullptr) anim_file_free(player->file);
    lv_free(player->canvas_buf);
    lv_free(player->file_path);
    vesk_record_close(RECORD_STORAGE);
}

AnimPlayer* anim_player_alloc(lv_obj_t* parent) {
    return widget_module_create<AnimPlayer>(&anim_player_lvgl_class, parent);
}

void anim_player_free(AnimPlayer* player) {
    vesk_check(player);
    lv_obj_delete(&player->base.base);
}

Widget* anim_player_get_base(AnimPlayer* player) {
    vesk_check(player);
    return &player->base;
}

bool anim_player_set_source(AnimPlayer* player, const char* path) {
    vesk_check(player);
    // The shortcut needs an open file. A path that failed to open last time is therefore tried
    // again, even though file_path still holds it.
    if (path != nullptr && player->file != nullptr && strcmp(path, player->file_path) == 0) {
        return true;
    }
    lv_free(player->file_path);
    player->file_path = nullptr;
    // The timer is paused before the old file is freed, so no tick reaches a freed file in
    // between.
    lv_timer_pause(player->timer);
    if (player->file != nullptr) {
        anim_file_free(player->file);
        player->file = nullptr;
    }
    if (path == nullptr) return false;

    player->file_path = copy_text(path);
    player->file = anim_file_alloc(player->storage, path);
    if (player->file == nullptr) {
        lv_image_set_src(player->canvas, &I_load_error_9x9);
        lv_obj_invalidate(player->canvas);
        return false;
    }
    const AnimFileInfo info = anim_file_info(player->file);
    // The buffer is sized before it is handed to both the file and the canvas, because the canvas
    // shows width x height RGB888 pixels from that same memory.
    resize_canvas_buf(player, info.out_buffer_size);
    anim_file_set_out_buf(player->file, player->canvas_buf);
    lv_canvas_set_buffer(player->canvas, player->canvas_buf, static_cast<int32_t>(info.width),
                         static_cast<int32_t>(info.height), LV_COLOR_FORMAT_RGB888);
    anim_file_set_section(player->file, AnimFilePlayFlagLoop, "default");
    // The period is set before start, so the first tick already uses the file's rate.
    lv_timer_set_period(player->timer, frame_period_ms(info));
    return anim_player_start(player);
}

bool anim_player_set_section(AnimPlayer* player, AnimFilePlayFlag flags, const char* name) {
    vesk_check(player && name);
    if (player->file == nullptr) return false;
    return anim_file_set_section(player->file, flags, name);
}

bool anim_player_start(AnimPlayer* player) {
    vesk_check(player);
    if (player->file == nullptr) return false;
    lv_timer_resume(player->timer);
    // lv_timer_ready makes the first step come at the library's next timer pass instead of one
    // full period later.
    lv_timer_ready(player->timer);
    return true;
}

bool anim_player_pause(AnimPlayer* player) {
    vesk_check(player);
    if (player->file == nullptr) return false;
    lv_timer_pause(player->timer);
    return true;
}

void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback,
                                    void* context) {
    vesk_check(player);
    vesk_check(callback != nullptr || context == nullptr);
    player->frame_cb = callback;
    player->frame_cb_context = context;
}

bool anim_player_is_animation_path(const char* path) {
    vesk_check(path);
    constexpr char kSuffix[] = ".anim";
    const size_t length = strlen(path);
    // For "walk.anim" the length is 9 and the suffix length is 6 - 1 = 5, so the comparison starts
    // at offset 4. A path shorter than 5 characters is false and is never read before its start.
    return length >= sizeof kSuffix - 1 &&
           strcmp(path + length - (sizeof kSuffix - 1), kSuffix) == 0;
}
