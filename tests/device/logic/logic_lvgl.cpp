// The GUI library's pure logic on the device: the style cascade with a theme, and the animation
// paths and phase timing on a manual tick. The binding is this file's: memory from a static
// arena (emptied after each case's lv_deinit, which frees everything), a mutex for one context.
#include <string.h>

#include "logic_test.h"
#include "lvgl.h"

namespace {

alignas(8) unsigned char arena[64 * 1024];
size_t arena_used = 0;

// Each block is preceded by its size, so a reallocation knows what to copy.
struct BlockHeader {
    size_t size;
    size_t pad;
};

uint32_t tick_now = 0;
uint32_t tick() {
    return tick_now;
}

void start() {
    arena_used = 0;
    tick_now = 0;
    lv_init();
    lv_tick_set_cb(tick);
}

}  // namespace

void* lv_malloc_core(size_t size) {
    const size_t total = sizeof(BlockHeader) + ((size + 7) & ~size_t{7});
    if (arena_used + total > sizeof arena) return nullptr;
    auto* header = reinterpret_cast<BlockHeader*>(arena + arena_used);
    header->size = size;
    arena_used += total;
    return header + 1;
}

void* lv_realloc_core(void* data, size_t new_size) {
    void* moved = lv_malloc_core(new_size);
    if (moved != nullptr && data != nullptr) {
        const size_t old_size = (static_cast<BlockHeader*>(data) - 1)->size;
        memcpy(moved, data, old_size < new_size ? old_size : new_size);
    }
    return moved;
}

void lv_free_core(void*) {}

lv_result_t lv_mutex_init(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_lock(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_unlock(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_delete(lv_mutex_t*) {
    return LV_RESULT_OK;
}

LOGIC_CASE(LvglStyle, CascadeWithATheme) {
    start();
    static lv_style_t normal, focused, disabled, label;
    for (lv_style_t* s : {&normal, &focused, &disabled, &label}) lv_style_init(s);
    lv_style_set_text_color(&normal, lv_color_hex(0xAAAAAA));
    lv_style_set_pad_left(&normal, 2);
    lv_style_set_text_color(&focused, lv_color_white());
    lv_style_set_text_color(&disabled, lv_color_hex(0x444444));
    lv_style_set_margin_right(&label, -3);

    static const lv_obj_class_t label_class = {
        .base_class = &lv_obj_class,
        .constructor_cb = nullptr,
        .destructor_cb = nullptr,
        .event_cb = nullptr,
        .user_data = nullptr,
        .name = "label",
        .width_def = LV_SIZE_CONTENT,
        .height_def = LV_SIZE_CONTENT,
        .editable = 0,
        .group_def = 0,
        .instance_size = 0,
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
    };
    static lv_theme_t theme = {};
    theme.apply_cb = [](lv_theme_t*, lv_obj_t* obj) {
        if (lv_obj_check_type(obj, &lv_obj_class) && lv_obj_get_parent(obj) != nullptr) {
            lv_obj_add_style(obj, &normal, 0);
            lv_obj_add_style(obj, &focused, LV_STATE_FOCUSED);
            lv_obj_add_style(obj, &disabled, LV_STATE_DISABLED);
        } else if (lv_obj_check_type(obj, &label_class)) {
            lv_obj_add_style(obj, &label, 0);
        }
    };
    lv_display_t* disp = lv_display_create(160, 80);
    lv_display_set_theme(disp, &theme);

    lv_obj_t* parent = lv_obj_create(lv_display_get_screen_active(disp));
    lv_obj_t* text = lv_obj_class_create_obj(&label_class, parent);
    lv_obj_class_init_obj(text);
    lv_obj_t* inner = lv_obj_create(text);
    lv_obj_remove_style_all(inner);

    // The label got the plain object's row first (it is theme-inheritable), then its own.
    LOGIC_EXPECT_EQ(lv_obj_get_style_pad_left(text, LV_PART_MAIN), 2);
    LOGIC_EXPECT_EQ(lv_obj_get_style_margin_right(text, LV_PART_MAIN), -3);
    LOGIC_EXPECT_EQ(lv_obj_get_style_width(text, LV_PART_MAIN), LV_SIZE_CONTENT);
    LOGIC_EXPECT_EQ(lv_obj_get_style_text_color(text, LV_PART_MAIN).red, 0xAA);
    lv_obj_add_state(text, LV_STATE_FOCUSED);
    LOGIC_EXPECT_EQ(lv_obj_get_style_text_color(text, LV_PART_MAIN).red, 0xFF);
    lv_obj_add_state(text, LV_STATE_DISABLED);  // the greater state wins
    LOGIC_EXPECT_EQ(lv_obj_get_style_text_color(text, LV_PART_MAIN).red, 0x44);
    // Text properties come down from the parent; others keep their defaults.
    LOGIC_EXPECT_EQ(lv_obj_get_style_text_color(inner, LV_PART_MAIN).red, 0x44);
    LOGIC_EXPECT_EQ(lv_obj_get_style_pad_left(inner, LV_PART_MAIN), 0);
    LOGIC_EXPECT_EQ(lv_obj_get_style_max_width(inner, LV_PART_MAIN), LV_COORD_MAX);
    LOGIC_EXPECT_EQ(lv_obj_get_style_width(inner, LV_PART_MAIN), LV_DPI_DEF);
    LOGIC_EXPECT_EQ(LV_COORD_GET_PCT(LV_PCT(-20)), -20);

    lv_deinit();
    for (lv_style_t* s : {&normal, &focused, &disabled, &label}) lv_style_reset(s);
}

LOGIC_CASE(LvglAnim, BezierPaths) {
    const struct {
        int16_t x1, y1, x2, y2;
        int32_t t, value;
    } rows[] = {
        {430, 0, 593, 1024, 512, 513},   // ease in-out
        {512, 0, 512, 2560, 512, 1088},  // overshoot
        {512, 0, 512, 2560, 739, 1515}, {614, 0, 307, 3072, 648, 1728},
        {204, 0, 716, 1024, 256, 225},  {716, 0, 204, 1024, 768, 977},
        {307, 0, 307, 1024, 128, 70},   {102, 512, 358, 1024, 256, 647},
    };
    for (const auto& r : rows) {
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_values(&a, 0, 1024);
        lv_anim_set_duration(&a, 1024);
        lv_anim_set_bezier3_param(&a, r.x1, r.y1, r.x2, r.y2);
        a.act_time = r.t;
        const int32_t value = lv_anim_path_custom_bezier3(&a);
        LOGIC_EXPECT(value >= r.value - 1 && value <= r.value + 1);
    }
}

LOGIC_CASE(LvglAnim, BlinkPhases) {
    start();
    static int32_t value;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &value);
    lv_anim_set_exec_cb(&a, [](void* var, int32_t v) { *static_cast<int32_t*>(var) = v; });
    lv_anim_set_values(&a, 255, 0);
    lv_anim_set_duration(&a, 666);
    lv_anim_set_delay(&a, 416);
    lv_anim_set_playback_duration(&a, 666);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_in_out);
    lv_anim_start(&a);
    const struct {
        uint32_t t;
        int32_t value;
    } rows[] = {{415, 255}, {749, 127}, {1082, 0}, {1415, 127}, {1748, 255}, {10073, 127}};
    for (const auto& r : rows) {
        tick_now = r.t;
        lv_timer_handler();
        LOGIC_EXPECT_EQ(value, r.value);
    }
    lv_deinit();
}
