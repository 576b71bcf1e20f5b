// Scrolling: a list of 12 rows of 10 px in a 40 px container driven by focus (the offsets after
// each Up and Down), the bounded scrolls and scrolls into view, the content clipped by the
// container, centre snapping on a 16 px front list, the animation SCROLL_BEGIN passes (made
// immediate or late by its callbacks), and where the scroll bars go by mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lvgl_test_support.h"

namespace {

struct Rect {
    int32_t x, y, w, h;
    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "{" << r.x << ", " << r.y << ", " << r.w << " x " << r.h << "}";
}

Rect rect_of(const lv_area_t& a) {
    return {a.x1, a.y1, lv_area_get_width(&a), lv_area_get_height(&a)};
}

std::vector<std::string> scroll_events;

void record_scroll(lv_event_t* e) {
    switch (lv_event_get_code(e)) {
        case LV_EVENT_SCROLL_BEGIN:
            scroll_events.push_back("begin");
            break;
        case LV_EVENT_SCROLL_END:
            scroll_events.push_back("end");
            break;
        default:
            break;
    }
}

// What the lists do: every scroll animation of theirs takes no time.
void immediate_scrolls(lv_event_t* e) {
    lv_anim_t* a = lv_event_get_scroll_anim(e);
    if (a != nullptr) lv_anim_set_duration(a, 0);
}

class LvglScroll : public LvglTest {
  public:
    // A flex column `height` px high of `count` rows `row_h` px high (`gap` between them), each
    // in a focus group that does not wrap and scrolling into view when focused.
    void make_list(int32_t height, int count, int32_t row_h, int32_t gap) {
        // On a display of the back's size, which holds the whole container.
        if (back == nullptr) back = lv_display_create(160, 80);
        list = lv_obj_create(lv_display_get_screen_active(back));
        lv_obj_remove_style_all(list);
        lv_obj_set_size(list, 72, height);
        lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_style_pad_row(list, gap, 0);
        lv_obj_add_event_cb(list, record_scroll, LV_EVENT_ALL, nullptr);
        group = lv_group_create();
        lv_group_set_wrap(group, false);
        for (int i = 0; i < count; i++) {
            lv_obj_t* row = lv_obj_create(list);
            lv_obj_remove_style_all(row);
            lv_obj_set_size(row, LV_PCT(100), row_h);
            lv_obj_add_flag(row, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
            lv_group_add_obj(group, row);
            rows.push_back(row);
        }
        lv_obj_update_layout(list);
        scroll_events.clear();
    }

    int focused_index() const {
        lv_obj_t* f = lv_group_get_focused(group);
        for (size_t i = 0; i < rows.size(); i++) {
            if (rows[i] == f) return static_cast<int>(i);
        }
        return -1;
    }

    lv_display_t* back = nullptr;
    lv_obj_t* list = nullptr;
    lv_group_t* group = nullptr;
    std::vector<lv_obj_t*> rows;
};

// Up focuses the next row, Down the previous one (as the lists' keys do); the list scrolls by
// the least distance that shows the focused row.
TEST_F(LvglScroll, FocusScrollsTheFocusedRowIntoView) {
    make_list(40, 12, 10, 0);
    lv_obj_add_event_cb(list, immediate_scrolls, LV_EVENT_SCROLL_BEGIN, nullptr);
    EXPECT_EQ(lv_obj_get_scroll_bottom(list), 80);
    struct Step {
        char key;  // 'U'p or 'D'own
        int times;
        int focused;
        int32_t scroll_y;
    };
    const Step steps[] = {
        {'U', 3, 3, 0},  {'U', 1, 4, 10}, {'U', 1, 5, 20}, {'U', 6, 11, 80}, {'U', 1, 11, 80},
        {'D', 3, 8, 80}, {'D', 1, 7, 70}, {'D', 4, 3, 30}, {'D', 3, 0, 0},   {'D', 1, 0, 0},
    };
    for (const Step& s : steps) {
        for (int i = 0; i < s.times; i++) {
            if (s.key == 'U') {
                lv_group_focus_next(group);
            } else {
                lv_group_focus_prev(group);
            }
        }
        EXPECT_EQ(focused_index(), s.focused) << s.key << s.times;
        EXPECT_EQ(lv_obj_get_scroll_y(list), s.scroll_y) << s.key << s.times;
    }
    // The rows moved with the content: the focused one is at the top.
    lv_group_focus_obj(rows[11]);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 80);
    EXPECT_EQ(lv_obj_get_y(rows[11]), 110);
    lv_area_t a;
    lv_obj_get_coords(rows[11], &a);
    EXPECT_EQ(rect_of(a), (Rect{0, 30, 72, 10}));
    EXPECT_EQ(lv_obj_get_scroll_top(list), 80);
    EXPECT_EQ(lv_obj_get_scroll_bottom(list), 0);
}

// Rows outside the container are clipped: a row partly in view shows that part only.
TEST_F(LvglScroll, ContentOutsideTheContainerIsClipped) {
    make_list(40, 12, 10, 0);
    EXPECT_TRUE(lv_obj_is_visible(rows[3]));
    EXPECT_FALSE(lv_obj_is_visible(rows[4]));
    lv_obj_scroll_by(list, 0, -5, LV_ANIM_OFF);
    EXPECT_EQ(scroll_events, (std::vector<std::string>{"begin", "end"}));
    EXPECT_TRUE(lv_obj_is_visible(rows[0]));
    lv_area_t a;
    lv_obj_get_coords(rows[4], &a);
    ASSERT_TRUE(lv_obj_area_is_visible(rows[4], &a));
    EXPECT_EQ(rect_of(a), (Rect{0, 35, 72, 5}));
    EXPECT_FALSE(lv_obj_is_visible(rows[5]));
    // A container whose overflow is visible does not clip.
    lv_obj_add_flag(list, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
    EXPECT_TRUE(lv_obj_is_visible(rows[5]));
    lv_obj_add_flag(rows[0], LV_OBJ_FLAG_HIDDEN);
    EXPECT_FALSE(lv_obj_is_visible(rows[0]));
}

// The bounded scrolls keep the content within its range (0 to 80 here); scrolling to a row
// takes the least distance.
TEST_F(LvglScroll, BoundedScrollsAndScrollsIntoView) {
    make_list(40, 12, 10, 0);
    struct Step {
        const char* what;
        void (*scroll)(LvglScroll& t);
        int32_t scroll_y;
    };
    const Step steps[] = {
        {"by -15", [](LvglScroll& t) { lv_obj_scroll_by_bounded(t.list, 0, -15, LV_ANIM_OFF); },
         15},
        {"by +20", [](LvglScroll& t) { lv_obj_scroll_by_bounded(t.list, 0, 20, LV_ANIM_OFF); }, 0},
        {"by -200", [](LvglScroll& t) { lv_obj_scroll_by_bounded(t.list, 0, -200, LV_ANIM_OFF); },
         80},
        {"to 50", [](LvglScroll& t) { lv_obj_scroll_to_y(t.list, 50, LV_ANIM_OFF); }, 50},
        {"to 500", [](LvglScroll& t) { lv_obj_scroll_to_y(t.list, 500, LV_ANIM_OFF); }, 80},
        {"view row 1", [](LvglScroll& t) { lv_obj_scroll_to_view(t.rows[1], LV_ANIM_OFF); }, 10},
        {"view row 2", [](LvglScroll& t) { lv_obj_scroll_to_view(t.rows[2], LV_ANIM_OFF); }, 10},
        {"view row 6", [](LvglScroll& t) { lv_obj_scroll_to_view(t.rows[6], LV_ANIM_OFF); }, 30},
        {"unbounded by +50", [](LvglScroll& t) { lv_obj_scroll_by(t.list, 0, 50, LV_ANIM_OFF); },
         -20},
        {"to 0", [](LvglScroll& t) { lv_obj_scroll_to_y(t.list, 0, LV_ANIM_OFF); }, 0},
    };
    for (const Step& s : steps) {
        s.scroll(*this);
        EXPECT_EQ(lv_obj_get_scroll_y(list), s.scroll_y) << s.what;
        EXPECT_EQ(lv_obj_get_y(rows[0]), 0) << s.what;  // relative to the scrolled content
    }
    // Into view through every scrollable ancestor: the list inside a 20 px high box.
    lv_obj_t* box = lv_obj_create(lv_display_get_screen_active(back));
    lv_obj_remove_style_all(box);
    lv_obj_set_size(box, 72, 20);
    lv_obj_set_pos(box, 0, 50);
    lv_obj_t* inner = lv_obj_create(box);
    lv_obj_remove_style_all(inner);
    lv_obj_set_size(inner, 72, 30);
    lv_obj_set_y(inner, 40);
    lv_obj_t* leaf = lv_obj_create(inner);
    lv_obj_remove_style_all(leaf);
    lv_obj_set_size(leaf, 10, 5);
    lv_obj_set_y(leaf, 20);
    lv_obj_scroll_to_view_recursive(leaf, LV_ANIM_OFF);
    lv_area_t a;
    lv_obj_get_coords(leaf, &a);
    EXPECT_EQ(rect_of(a), (Rect{0, 65, 10, 5}));
    EXPECT_EQ(lv_obj_get_scroll_y(box), 45);
    EXPECT_EQ(lv_obj_get_scroll_y(inner), 0);  // the leaf was inside the inner box already
}

// Centre snapping on a 16 px front list of 7 px rows 1 px apart: the focused row's middle goes to
// the list's middle, beyond the content's ends too.
TEST_F(LvglScroll, SnapCentreOnTheFrontList) {
    make_list(16, 6, 7, 1);
    lv_obj_set_scroll_snap_y(list, LV_SCROLL_SNAP_CENTER);
    EXPECT_EQ(lv_obj_get_scroll_snap_y(list), LV_SCROLL_SNAP_CENTER);
    lv_obj_add_event_cb(list, immediate_scrolls, LV_EVENT_SCROLL_BEGIN, nullptr);
    lv_group_focus_obj(rows[0]);
    const int32_t expected[] = {-5, 3, 11, 19, 27, 35};
    for (int i = 0; i < 6; i++) {
        if (i > 0) lv_group_focus_next(group);
        EXPECT_EQ(lv_obj_get_scroll_y(list), expected[i]) << i;
        lv_area_t a;
        lv_obj_get_coords(rows[i], &a);
        EXPECT_EQ(rect_of(a), (Rect{0, 5, 72, 7})) << i;  // 5 rows above, 4 below the row
    }
    lv_group_focus_prev(group);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 27);
}

// SCROLL_BEGIN passes the animation before it starts: left alone it runs its course; a
// duration of 0 scrolls at once; a delay of 600 ms starts it late.
TEST_F(LvglScroll, ScrollBeginAnimationCanBeChanged) {
    make_list(40, 12, 10, 0);
    // Left alone: 250 ms (10 px at half the display's height per second, at least 200 ms).
    lv_obj_scroll_to_view(rows[4], LV_ANIM_ON);
    EXPECT_EQ(scroll_events, std::vector<std::string>{"begin"});
    EXPECT_TRUE(lv_obj_is_scrolling(list));
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
    advance(100);
    EXPECT_GT(lv_obj_get_scroll_y(list), 0);
    EXPECT_LT(lv_obj_get_scroll_y(list), 10);
    advance(150);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 10);
    EXPECT_FALSE(lv_obj_is_scrolling(list));
    EXPECT_EQ(scroll_events, (std::vector<std::string>{"begin", "end"}));

    // Late: 600 ms of delay.
    static lv_event_cb_t late = [](lv_event_t* e) {
        lv_anim_t* a = lv_event_get_scroll_anim(e);
        if (a != nullptr) lv_anim_set_delay(a, 600);
    };
    lv_obj_add_event_cb(list, late, LV_EVENT_SCROLL_BEGIN, nullptr);
    lv_obj_scroll_to_view(rows[5], LV_ANIM_ON);
    advance(590);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 10);
    advance(10 + 250);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 20);
    lv_obj_remove_event_cb(list, late);

    // Immediate: no time at all, and no animation left behind.
    lv_obj_add_event_cb(list, immediate_scrolls, LV_EVENT_SCROLL_BEGIN, nullptr);
    scroll_events.clear();
    lv_obj_scroll_to_view(rows[6], LV_ANIM_ON);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 30);
    EXPECT_FALSE(lv_obj_is_scrolling(list));
    EXPECT_EQ(scroll_events, (std::vector<std::string>{"begin", "end"}));
    // Without animation SCROLL_BEGIN has no animation to pass.
    lv_obj_add_event_cb(
        list,
        [](lv_event_t* e) {
            if (lv_event_get_scroll_anim(e) != nullptr) scroll_events.push_back("animated");
        },
        LV_EVENT_SCROLL_BEGIN, nullptr);
    scroll_events.clear();
    lv_obj_scroll_to_y(list, 0, LV_ANIM_OFF);
    EXPECT_EQ(scroll_events, (std::vector<std::string>{"begin", "end"}));
    // Deleting the list while it scrolls ends the animation with it.
    lv_obj_remove_event_cb(list, immediate_scrolls);
    lv_obj_scroll_to_view(rows[8], LV_ANIM_ON);
    EXPECT_TRUE(lv_obj_is_scrolling(list));
    lv_obj_delete(list);
    EXPECT_EQ(lv_anim_count_running(), 0u);
    advance(300);
}

// The scroll bars by mode: along the right edge inside the scrollbar part's paddings, as thick
// as its width, as long as the visible share (40 of 120 px) and placed by the offset.
TEST_F(LvglScroll, ScrollbarModes) {
    make_list(40, 12, 10, 0);
    lv_obj_set_style_width(list, 3, LV_PART_SCROLLBAR);
    lv_obj_set_style_pad_right(list, 1, LV_PART_SCROLLBAR);
    EXPECT_EQ(lv_obj_get_scrollbar_mode(list), LV_SCROLLBAR_MODE_AUTO);
    lv_area_t hor, ver;
    lv_obj_get_scrollbar_area(list, &hor, &ver);
    EXPECT_EQ(rect_of(ver), (Rect{68, 0, 3, 13}));
    EXPECT_LT(hor.x2, hor.x1);  // nothing to scroll sideways
    lv_obj_scroll_to_y(list, 80, LV_ANIM_OFF);
    lv_obj_get_scrollbar_area(list, &hor, &ver);
    EXPECT_EQ(rect_of(ver), (Rect{68, 27, 3, 13}));

    lv_obj_set_scrollbar_mode(list, LV_SCROLLBAR_MODE_OFF);
    lv_obj_get_scrollbar_area(list, &hor, &ver);
    EXPECT_LT(ver.x2, ver.x1);

    // Active: only while a scroll animation runs.
    lv_obj_set_scrollbar_mode(list, LV_SCROLLBAR_MODE_ACTIVE);
    lv_obj_get_scrollbar_area(list, &hor, &ver);
    EXPECT_LT(ver.x2, ver.x1);
    lv_obj_scroll_to_y(list, 0, LV_ANIM_ON);
    lv_obj_get_scrollbar_area(list, &hor, &ver);
    EXPECT_GE(ver.x2, ver.x1);
    advance(1000);
    lv_obj_get_scrollbar_area(list, &hor, &ver);
    EXPECT_LT(ver.x2, ver.x1);

    // On: also with content that fits (the whole track).
    for (int i = 4; i < 12; i++) lv_obj_add_flag(rows[i], LV_OBJ_FLAG_HIDDEN);
    lv_obj_update_layout(list);
    lv_obj_set_scrollbar_mode(list, LV_SCROLLBAR_MODE_AUTO);
    lv_obj_get_scrollbar_area(list, &hor, &ver);
    EXPECT_LT(ver.x2, ver.x1);
    lv_obj_set_scrollbar_mode(list, LV_SCROLLBAR_MODE_ON);
    lv_obj_get_scrollbar_area(list, &hor, &ver);
    EXPECT_EQ(rect_of(ver), (Rect{68, 0, 3, 40}));
}

}  // namespace
