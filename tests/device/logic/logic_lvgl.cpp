// The GUI library's pure logic on the device: the style cascade with a theme, the animation
// paths and phase timing on a manual tick, flex layouts with their tracks and the size events,
// focus driving the scroll, and the software renderer's pixels and invalid areas, on the
// harness's binding of the library (lvgl_logic_binding.h).
#include <string.h>

#include "logic_test.h"
#include "lvgl.h"
#include "lvgl_logic_binding.h"
#include "lvgl_private.h"

LOGIC_CASE(LvglStyle, CascadeWithATheme) {
    lvgl_logic_start();
    // The styles are static because objects keep pointers to them until lv_deinit, and because the
    // captureless theme callback can only name variables that are not locals.
    static lv_style_t normal, focused, disabled, label;
    for (lv_style_t* s : {&normal, &focused, &disabled, &label}) lv_style_init(s);
    lv_style_set_text_color(&normal, lv_color_hex(0xAAAAAA));
    lv_style_set_pad_left(&normal, 2);
    lv_style_set_text_color(&focused, lv_color_white());
    lv_style_set_text_color(&disabled, lv_color_hex(0x444444));
    lv_style_set_margin_right(&label, -3);

    // The class derives from the plain object, sizes to its content by default and is
    // THEME_INHERITABLE_TRUE, so a new instance gets the theme once as the base class and then
    // once as itself.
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
    // The first branch takes plain objects below a screen; screens have no parent and are left
    // out. The label meets it in its base-class pass and gets the margin through the else branch
    // in its own pass.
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
    // The theme is set before any child is created, because it is applied when each object is
    // initialised.
    lv_display_set_theme(disp, &theme);

    lv_obj_t* parent = lv_obj_create(lv_display_get_screen_active(disp));
    // lv_obj_class_create_obj only allocates the object. lv_obj_class_init_obj runs the
    // constructors and applies the theme, so no style is present between the two calls.
    lv_obj_t* text = lv_obj_class_create_obj(&label_class, parent);
    lv_obj_class_init_obj(text);
    lv_obj_t* inner = lv_obj_create(text);
    // Removing every style, the theme's included, leaves inner with only inherited and default
    // values.
    lv_obj_remove_style_all(inner);

    // The label got the plain object's row first (it is theme-inheritable), then its own.
    LOGIC_EXPECT_EQ(lv_obj_get_style_pad_left(text, LV_PART_MAIN), 2);
    LOGIC_EXPECT_EQ(lv_obj_get_style_margin_right(text, LV_PART_MAIN), -3);
    // No style sets a width, so the value falls back to the class's width_def: content size here,
    // and LV_DPI_DEF for the plain inner object below.
    LOGIC_EXPECT_EQ(lv_obj_get_style_width(text, LV_PART_MAIN), LV_SIZE_CONTENT);
    LOGIC_EXPECT_EQ(lv_obj_get_style_text_color(text, LV_PART_MAIN).red, 0xAA);
    lv_obj_add_state(text, LV_STATE_FOCUSED);
    // The focused style's selector matches the new state and outranks the state-0 grey, so red
    // becomes 0xFF.
    LOGIC_EXPECT_EQ(lv_obj_get_style_text_color(text, LV_PART_MAIN).red, 0xFF);
    lv_obj_add_state(text, LV_STATE_DISABLED);  // the greater state wins
    LOGIC_EXPECT_EQ(lv_obj_get_style_text_color(text, LV_PART_MAIN).red, 0x44);
    // Text properties come down from the parent; others keep their defaults.
    LOGIC_EXPECT_EQ(lv_obj_get_style_text_color(inner, LV_PART_MAIN).red, 0x44);
    // Padding is not inherited and inner has no style of its own, so it reads the default 0 rather
    // than the parent's 2.
    LOGIC_EXPECT_EQ(lv_obj_get_style_pad_left(inner, LV_PART_MAIN), 0);
    LOGIC_EXPECT_EQ(lv_obj_get_style_max_width(inner, LV_PART_MAIN), LV_COORD_MAX);
    LOGIC_EXPECT_EQ(lv_obj_get_style_width(inner, LV_PART_MAIN), LV_DPI_DEF);
    LOGIC_EXPECT_EQ(LV_COORD_GET_PCT(LV_PCT(-20)), -20);

    // lv_deinit deletes the display and its objects before the styles they point to are reset.
    lv_deinit();
    for (lv_style_t* s : {&normal, &focused, &disabled, &label}) lv_style_reset(s);
}

// Each row gives cubic Bezier control points on a 0..1024 scale, a time and the expected value.
// With values 0..1024 and a 1024 ms duration, act_time and the output both read directly on that
// scale.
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
    // The overshoot rows use a y2 of 2560, above 1024, so the curve leaves the range: at time 512
    // it gives 1088, past the end value 1024.
    for (const auto& r : rows) {
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_values(&a, 0, 1024);
        lv_anim_set_duration(&a, 1024);
        lv_anim_set_bezier3_param(&a, r.x1, r.y1, r.x2, r.y2);
        // act_time is set directly without starting the animation, so no timer runs and the path
        // callback computes the value from the time alone.
        a.act_time = r.t;
        const int32_t value = lv_anim_path_custom_bezier3(&a);
        LOGIC_EXPECT(value >= r.value - 1 && value <= r.value + 1);
    }
}

LOGIC_CASE(LvglAnim, BlinkPhases) {
    lvgl_logic_start();
    static int32_t value;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &value);
    // A captureless lambda converts to the plain function pointer the exec callback needs; it
    // writes each step into value.
    lv_anim_set_exec_cb(&a, [](void* var, int32_t v) { *static_cast<int32_t*>(var) = v; });
    lv_anim_set_values(&a, 255, 0);
    lv_anim_set_duration(&a, 666);
    // With a delay of 416 and 666 each way, one cycle lasts 1332 after the first 416.
    lv_anim_set_delay(&a, 416);
    lv_anim_set_playback_duration(&a, 666);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_in_out);
    lv_anim_start(&a);
    const struct {
        uint32_t t;
        int32_t value;
    } rows[] = {{415, 255}, {749, 127}, {1082, 0}, {1415, 127}, {1748, 255}, {10073, 127}};
    // At 415, still in the delay, the value already shows the start value 255. 749 is 416 + 333,
    // the eased middle. 1082 ends the fall at 0 and 1748 ends the playback at 255. 10073 is 416 +
    // 7 × 1332 + 333, a middle again.
    for (const auto& r : rows) {
        // The harness's tick is set by hand, and lv_timer_handler advances the animation to that
        // time.
        lvgl_logic_tick_now = r.t;
        lv_timer_handler();
        LOGIC_EXPECT_EQ(value, r.value);
    }
    lv_deinit();
}

namespace {

// Creates a child with every style removed, so theme paddings and borders do not shift the
// geometry under test. w and h may also be LV_PCT or LV_SIZE_CONTENT.
lv_obj_t* plain(lv_obj_t* parent, int32_t w, int32_t h) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_remove_style_all(o);
    lv_obj_set_size(o, w, h);
    return o;
}

// Checks absolute coordinates. lv_area_get_width counts both inclusive edges, so x1 148 and x2 159
// give 12.
bool rect_is(const lv_obj_t* o, int32_t x, int32_t y, int32_t w, int32_t h) {
    lv_area_t a;
    lv_obj_get_coords(o, &a);
    return a.x1 == x && a.y1 == y && lv_area_get_width(&a) == w && lv_area_get_height(&a) == h;
}

}  // namespace

LOGIC_CASE(LvglLayout, StatusBarColumnAndDialogRow) {
    lvgl_logic_start();
    // The status bar: a column 12 px wide at the right middle of the back display's system
    // layer, paddings 0, 0, 2 (top), 1 (bottom), gap 3, the battery outside the flow.
    lv_display_t* back = lv_display_create(160, 80);
    // 100% of the 80 px layer gives the height, and right-middle alignment puts x at 160 - 12 =
    // 148.
    lv_obj_t* bar = plain(lv_display_get_layer_sys(back), 12, LV_PCT(100));
    lv_obj_set_flex_flow(bar, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_align(bar, LV_ALIGN_RIGHT_MID);
    lv_obj_set_style_pad_top(bar, 2, 0);
    lv_obj_set_style_pad_bottom(bar, 1, 0);
    lv_obj_set_style_pad_row(bar, 3, 0);
    // ble starts below the top padding at y 2 and fills the 12 px content width; usb follows at 2
    // + 7 + 3 = 12.
    lv_obj_t* ble = plain(bar, LV_PCT(100), 7);
    lv_obj_t* usb = plain(bar, LV_PCT(100), 5);
    lv_obj_t* battery = plain(bar, 8, 14);
    // Ignoring the layout lets the alignment place the battery: x is 148 + (12 - 8) / 2 = 150, and
    // y is 80 - 1 - 14 = 65, the bottom edge of the content area.
    lv_obj_add_flag(battery, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_set_align(battery, LV_ALIGN_BOTTOM_MID);
    // Layout is otherwise deferred to a refresh; updating it here makes the coordinates readable
    // at once.
    lv_obj_update_layout(bar);
    LOGIC_EXPECT(rect_is(bar, 148, 0, 12, 80));
    LOGIC_EXPECT(rect_is(ble, 148, 2, 12, 7));
    LOGIC_EXPECT(rect_is(usb, 148, 12, 12, 5));
    LOGIC_EXPECT(rect_is(battery, 150, 65, 8, 14));

    // The front dialog: space-between with more content than room puts the options at the right.
    lv_display_t* front = lv_display_create(72, 16);
    lv_obj_t* dialog = plain(lv_display_get_screen_active(front), LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_flow(dialog, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(dialog, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER,
                          LV_FLEX_ALIGN_CENTER);
    lv_obj_t* text = plain(dialog, LV_PCT(100), LV_PCT(100));
    // The options take the widest child's 18 px and the sum 7 + 7 = 14 of the heights, since their
    // own row gap is 0 after the styles were removed.
    lv_obj_t* options = plain(dialog, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(options, LV_FLEX_FLOW_COLUMN);
    plain(options, 18, 7);
    plain(options, 16, 7);
    lv_obj_update_layout(dialog);
    LOGIC_EXPECT(rect_is(text, 0, 0, 72, 16));
    // The items need 72 + 18 = 90 px of the 72 available, so the single gap is -18 and the options
    // start at 72 - 18 = 54. Centring 14 px in 16 gives y 1.
    LOGIC_EXPECT(rect_is(options, 54, 1, 18, 14));
    lv_deinit();
}

// Tracks as thick as their thickest child, placed by the track place; wrapping into a second
// track; the size changes reported children first with the parent's CHILD_CHANGED.
LOGIC_CASE(LvglLayout, TracksWrapAndSizeEvents) {
    lvgl_logic_start();
    lv_display_t* back = lv_display_create(160, 80);
    // The row sits 10 px down, so every y below is 10 more than its place inside the row.
    lv_obj_t* row = plain(lv_display_get_layer_sys(back), 200, 100);
    lv_obj_set_pos(row, 0, 10);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    lv_obj_t* low = plain(row, 20, 10);
    plain(row, 20, 30);
    lv_obj_update_layout(row);
    // The track is 30 px thick from the taller child. low, 10 px high, is centred in it at 10,
    // plus the row's offset of 10.
    LOGIC_EXPECT(rect_is(low, 0, 20, 20, 10));
    // With track CENTER the 30 px track is centred in 100 px at 35, and cross END puts low at the
    // bottom of the track.
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_CENTER);
    lv_obj_update_layout(row);
    LOGIC_EXPECT(rect_is(low, 0, 65, 20, 10));  // the track at 35 + 20

    lv_obj_t* wrap = plain(lv_display_get_screen_active(back), 40, 30);
    lv_obj_set_flex_flow(wrap, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_flex_align(wrap, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START,
                          LV_FLEX_ALIGN_SPACE_BETWEEN);
    lv_obj_t* first = plain(wrap, 30, 6);
    // 30 + 30 exceeds 40, so second wraps into its own track.
    lv_obj_t* second = plain(wrap, 30, 5);
    lv_obj_update_layout(wrap);
    LOGIC_EXPECT(rect_is(first, 0, 0, 30, 6));
    // With SPACE_BETWEEN, tracks of 6 and 5 in 30 px leave 19 px between them, putting the second
    // track at 6 + 19 = 25.
    LOGIC_EXPECT(rect_is(second, 0, 25, 30, 5));

    // Static storage lets the captureless callback reach these, and keeps order zero-filled so it
    // stays a terminated string.
    static char order[8];
    static uint32_t heard = 0;
    const auto note = [](lv_event_t* e) {
        const bool size = lv_event_get_code(e) == LV_EVENT_SIZE_CHANGED;
        const bool child = lv_event_get_code(e) == LV_EVENT_CHILD_CHANGED;
        // Stopping one short of the array's end keeps the last byte as the terminator, however
        // many events arrive.
        if ((size || child) && heard < sizeof order - 1) {
            // The user data is 0 for wrap and 1 for second, giving 'a' or 'b': upper case for
            // SIZE_CHANGED, lower case for CHILD_CHANGED.
            order[heard++] = static_cast<char>(
                reinterpret_cast<uintptr_t>(lv_event_get_user_data(e)) + (size ? 'A' : 'a'));
        }
    };
    // LV_EVENT_ALL delivers every event, and the callback itself keeps only the two codes it
    // records.
    lv_obj_add_event_cb(wrap, note, LV_EVENT_ALL, reinterpret_cast<void*>(0));
    lv_obj_add_event_cb(second, note, LV_EVENT_ALL, reinterpret_cast<void*>(1));
    // At 8 px wide, 30 + 8 = 38 fits in 40, so second rejoins the first track.
    lv_obj_set_width(second, 8);
    lv_obj_update_layout(wrap);
    // b's SIZE_CHANGED, then its parent's CHILD_CHANGED; the two now share the first track.
    LOGIC_EXPECT(strcmp(order, "Ba") == 0);
    LOGIC_EXPECT(rect_is(second, 30, 0, 8, 5));
    lv_deinit();
}

LOGIC_CASE(LvglScroll, FocusScrollsAndSnaps) {
    lvgl_logic_start();
    lv_display_t* back = lv_display_create(160, 80);
    static lv_obj_t* rows[12];
    // A 40 px column of twelve 10 px rows holds 120 px of content, so the scroll runs from 0 to
    // 80.
    lv_obj_t* list = plain(lv_display_get_screen_active(back), 72, 40);
    lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
    lv_obj_add_event_cb(
        list,
        [](lv_event_t* e) {
            // A zero duration makes each focus scroll finish at once, without advancing the tick.
            lv_anim_t* a = lv_event_get_scroll_anim(e);
            if (a != nullptr) lv_anim_set_duration(a, 0);
        },
        LV_EVENT_SCROLL_BEGIN, nullptr);
    lv_group_t* group = lv_group_create();
    // Without wrapping, focus stops at the first and last rows instead of going round, and the
    // step counts rely on that.
    lv_group_set_wrap(group, false);
    for (lv_obj_t*& row : rows) {
        row = plain(list, LV_PCT(100), 10);
        lv_obj_add_flag(row, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
        // The first object added to an empty group takes the focus, so focus starts at rows[0].
        lv_group_add_obj(group, row);
    }
    const struct {
        bool up;
        int times;
        int32_t scroll_y;
    } steps[] = {{true, 4, 10}, {true, 9, 80}, {false, 4, 70}, {false, 9, 0}};
    // From rows[0], four steps reach rows[4] at 40..49, which comes just into view at 50 - 40 =
    // 10. Nine more stop at rows[11], giving 120 - 40 = 80. Four back reach rows[7], whose top is
    // 70. Nine back stop at rows[0] and 0.
    for (const auto& s : steps) {
        for (int i = 0; i < s.times; i++) {
            if (s.up) {
                lv_group_focus_next(group);
            } else {
                lv_group_focus_prev(group);
            }
        }
        LOGIC_EXPECT_EQ(lv_obj_get_scroll_y(list), s.scroll_y);
    }
    LOGIC_EXPECT(lv_group_get_focused(group) == rows[0]);
    // Centre snapping on a 16 px list: the focused row's middle at the list's middle.
    lv_obj_set_height(list, 16);
    lv_obj_set_scroll_snap_y(list, LV_SCROLL_SNAP_CENTER);
    lv_group_focus_next(group);
    // rows[1] spans 10..19 with its middle at 15, and the list's middle is at 8. The scroll is 15
    // - 8 = 7, and the row shows at y 10 - 7 = 3.
    LOGIC_EXPECT_EQ(lv_obj_get_scroll_y(list), 7);
    LOGIC_EXPECT(rect_is(rows[1], 0, 3, 72, 10));
    lv_deinit();
}

namespace {

// One shared buffer of 8 × 8 pixels at 3 bytes each, the RGB888 size; the L8 display uses only its
// first 64 bytes.
uint8_t panel_buf[8 * 8 * 3];
uint32_t flushes = 0;

lv_display_t* panel(lv_color_format_t cf) {
    lv_display_t* disp = lv_display_create(8, 8);
    lv_display_set_color_format(disp, cf);
    // The flush only counts and reports ready at once, since the pixels are read straight from
    // panel_buf. A flush never reported ready would hold up the next refresh.
    lv_display_set_flush_cb(disp, [](lv_display_t* d, const lv_area_t*, uint8_t*) {
        flushes++;
        lv_display_flush_ready(d);
    });
    // DIRECT mode with a full-screen buffer fixes each pixel's place: row y starts at pixel y × 8.
    lv_display_set_buffers(disp, panel_buf, nullptr, sizeof panel_buf,
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    flushes = 0;
    return disp;
}

uint32_t rgb_at(int32_t x, int32_t y) {
    // RGB888 stores each pixel as blue, green, red, so the bytes are reassembled into 0xRRGGBB.
    // Pixel (3, 5) starts at byte (5 × 8 + 3) × 3 = 129.
    const uint8_t* p = &panel_buf[(y * 8 + x) * 3];
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

lv_obj_t* filled(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_remove_style_all(obj);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    lv_obj_set_style_bg_color(obj, lv_color_hex(color), 0);
    // Full cover is set because the background is transparent once the styles are removed.
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    return obj;
}

}  // namespace

// The renderer's arithmetic on the device: rounded corners, borders, gradients, a faded group,
// the blend modes and the grey rule give the host's values.
LOGIC_CASE(LvglDraw, FeaturesGiveTheHostsPixels) {
    lvgl_logic_start();
    lv_display_t* disp = panel(LV_COLOR_FORMAT_RGB888);
    lv_obj_t* s = lv_display_get_screen_active(disp);
    lv_obj_t* card = filled(s, 0, 0, 8, 8, 0xFF0000);
    lv_obj_set_style_radius(card, 4, 0);
    lv_obj_set_style_bg_grad_color(card, lv_color_hex(0x0000FF), 0);
    lv_obj_set_style_bg_grad_dir(card, LV_GRAD_DIR_HOR, 0);
    lv_refr_now(disp);
    // The corner pixel lies outside the radius-4 arc and stays 0.
    LOGIC_EXPECT_EQ(rgb_at(0, 0), 0u);
    // Column 3 of the horizontal red-to-blue gradient gives red 0x92 and blue 0x6D, which add up
    // to 0xFF.
    LOGIC_EXPECT_EQ(rgb_at(3, 5), 0x92006Du);
    LOGIC_EXPECT_EQ(rgb_at(0, 3), 0xF70000u);  // 31/32 of the first column's red

    lv_obj_set_style_radius(card, 0, 0);
    lv_obj_set_style_bg_grad_dir(card, LV_GRAD_DIR_NONE, 0);
    lv_obj_set_style_bg_color(card, lv_color_hex(0x804020), 0);
    lv_obj_t* over = filled(card, 0, 0, 8, 8, 0x408080);
    const struct {
        lv_blend_mode_t mode;
        uint32_t expected;
    } modes[] = {{LV_BLEND_MODE_ADDITIVE, 0xC0C0A0},
                 {LV_BLEND_MODE_SUBTRACTIVE, 0x400000},
                 {LV_BLEND_MODE_MULTIPLY, 0x202010},
                 {LV_BLEND_MODE_DIFFERENCE, 0x404060}};
    // Here 0x408080 covers 0x804020, channel by channel. Additive gives 80+40, 40+80 and 20+80 =
    // C0C0A0. Subtractive takes the top from the bottom with 0 as floor, giving 400000. Multiply
    // scales by 1/256, so 0x80 × 0x40 gives 0x20. Difference takes the absolute gap, giving
    // 404060.
    for (const auto& m : modes) {
        lv_obj_set_style_blend_mode(over, m.mode, 0);
        lv_refr_now(disp);
        LOGIC_EXPECT_EQ(rgb_at(4, 4), m.expected);
    }
    lv_obj_set_style_blend_mode(over, LV_BLEND_MODE_NORMAL, 0);
    lv_obj_set_style_bg_color(over, lv_color_hex(0xFF0000), 0);
    lv_obj_set_style_bg_color(card, lv_color_hex(0xFFFFFF), 0);
    lv_obj_set_size(over, 4, 4);
    // Half opacity, 128 of 255, of red over white leaves green and blue at 0x7F while red stays
    // full, as checked at (3, 3) inside the 4 × 4 square.
    lv_obj_set_style_opa(over, 128, 0);
    lv_obj_set_style_border_width(card, 1, 0);
    lv_refr_now(disp);
    LOGIC_EXPECT_EQ(rgb_at(3, 3), 0xFF7F7Fu);
    LOGIC_EXPECT_EQ(rgb_at(7, 7), 0u);  // the black border

    // The display is deleted before panel_buf is given to a new display in another format.
    lv_display_delete(disp);
    disp = panel(LV_COLOR_FORMAT_L8);
    filled(lv_display_get_screen_active(disp), 0, 0, 4, 8, 0x3366CC);
    lv_refr_now(disp);
    LOGIC_EXPECT_EQ(panel_buf[0], 98);
    // In L8 each pixel is one byte, so panel_buf[7] is pixel (7, 0), outside the 4 px wide fill.
    LOGIC_EXPECT_EQ(panel_buf[7], 0);
    lv_deinit();
}

// Only what changed is drawn; an unchanged screen flushes nothing.
LOGIC_CASE(LvglDraw, RedrawsOnlyInvalidAreas) {
    lvgl_logic_start();
    lv_display_t* disp = panel(LV_COLOR_FORMAT_RGB888);
    lv_obj_t* a = filled(lv_display_get_screen_active(disp), 0, 0, 2, 2, 0x00FF00);
    lvgl_logic_tick_now = 16;
    lv_timer_handler();
    // The first handler call renders the whole 8 × 8 screen, 64 pixels, in one flush.
    LOGIC_EXPECT_EQ(flushes, 1u);
    LOGIC_EXPECT_EQ(disp->rendered_px, 64u);
    for (int i = 0; i < 5; i++) {
        lvgl_logic_tick_now += 16;
        lv_timer_handler();
    }
    LOGIC_EXPECT_EQ(flushes, 1u);
    lv_obj_set_style_bg_color(a, lv_color_hex(0x0000FF), 0);
    lvgl_logic_tick_now += 16;
    lv_timer_handler();
    LOGIC_EXPECT_EQ(flushes, 2u);
    // 68 is the earlier 64 plus the 4 pixels of a's 2 × 2 area.
    LOGIC_EXPECT_EQ(disp->rendered_px, 68u);
    LOGIC_EXPECT_EQ(rgb_at(1, 1), 0x0000FFu);
    lv_deinit();
}
