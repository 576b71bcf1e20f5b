// Scrolling: the offsets, scrolls at once and animated, scrolling into view and the scroll bars.
#include "lv_internal.h"

namespace {

// Durations of an animated scroll, and its speed as a share of the display's size per second.
constexpr uint32_t scroll_anim_time_min = 200;
constexpr uint32_t scroll_anim_time_max = 400;
// The shortest scroll bar.
constexpr int32_t scrollbar_min_size = (LV_DPI_DEF * 10 + 80) / 160;

// Moves the content by dx, dy and sends SCROLL.
lv_result_t scroll_by_raw(lv_obj_t* obj, int32_t dx, int32_t dy) {
    // A positive dx moves the content right and lowers scroll.x: with scroll.x 50, dx = 20 leaves
    // 30 and moves the children by +20. No bounds are checked here.
    if (dx == 0 && dy == 0) return LV_RESULT_OK;
    obj->scroll.x -= dx;
    obj->scroll.y -= dy;
    lv_obj_invalidate(obj);  // the content and the scroll bars
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        // Floating children stay where they are in the view.
        if (!lv_obj_has_flag(child, LV_OBJ_FLAG_FLOATING)) lv_obj_move_by(child, dx, dy);
    }
    // Callers stop when the result is not OK, taking it to mean a SCROLL callback deleted the
    // object.
    return lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
}

// The animations run from minus the offset at the start to minus the offset at the end.
void scroll_x_anim(void* var, int32_t v) {
    // v + scroll.x is the step that brings scroll.x to -v. With scroll.x 50 and v = -30 the step
    // is 20, leaving scroll.x at 30.
    auto* obj = static_cast<lv_obj_t*>(var);
    scroll_by_raw(obj, v + obj->scroll.x, 0);
}

void scroll_y_anim(void* var, int32_t v) {
    auto* obj = static_cast<lv_obj_t*>(var);
    scroll_by_raw(obj, 0, v + obj->scroll.y);
}

// SCROLL_END is sent when the animation is removed, so a scroll cut short by lv_anim_delete also
// ends with SCROLL_END.
void scroll_anim_deleted(lv_anim_t* a) {
    lv_obj_send_event(static_cast<lv_obj_t*>(a->var), LV_EVENT_SCROLL_END, nullptr);
}

// Speed is half the resolution in pixels per second. At 480 that is 240 px/s, so 60 px take 250
// ms, 10 px are raised to 200 ms and 480 px are capped at 400 ms.
uint32_t anim_time(int32_t distance, int32_t resolution) {
    const int32_t speed = resolution / 2 > 0 ? resolution / 2 : 1;  // pixels per second
    uint32_t t = static_cast<uint32_t>(distance < 0 ? -distance : distance) * 1000u /
                 static_cast<uint32_t>(speed);
    if (t < scroll_anim_time_min) t = scroll_anim_time_min;
    if (t > scroll_anim_time_max) t = scroll_anim_time_max;
    return t;
}

// One axis of an animated scroll. Returns the distance left to the animation (0 when the
// SCROLL_BEGIN callbacks made it immediate or the object went).
int32_t scroll_animated(lv_obj_t* obj, int32_t d, bool hor) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_deleted_cb(&a, scroll_anim_deleted);
    lv_display_t* disp = lv_obj_get_display(obj);
    lv_anim_set_duration(&a, anim_time(d, hor ? lv_display_get_horizontal_resolution(disp)
                                              : lv_display_get_vertical_resolution(disp)));
    const int32_t s = hor ? obj->scroll.x : obj->scroll.y;
    // From minus the current offset to minus the target: scroll.x 50 and d = 20 run from -50 to
    // -30, ending at scroll.x 30 as scroll_by_raw would.
    lv_anim_set_values(&a, -s, -s + d);
    lv_anim_set_exec_cb(&a, hor ? scroll_x_anim : scroll_y_anim);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    // SCROLL_BEGIN receives the animation, so its callbacks may change the duration or delay. A
    // result other than OK means the object is gone.
    if (lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a) != LV_RESULT_OK) return 0;
    // When callbacks reduce it to no time at all, a running animation of this axis is dropped and
    // the content jumps.
    if (a.duration == 0 && lv_anim_get_delay(&a) == 0) {
        lv_anim_delete(obj, a.exec_cb);
        if (scroll_by_raw(obj, hor ? d : 0, hor ? 0 : d) != LV_RESULT_OK) return 0;
        lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
        return 0;
    }
    lv_anim_start(&a);
    return d;
}

// Scrolls and returns what animations still have to move.
lv_point_t scroll_by_core(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    lv_point_t pending = {0, 0};
    if (dx == 0 && dy == 0) return pending;
    // Each axis gets its own animation and its own SCROLL_BEGIN. Their distances are returned as
    // still pending.
    if (anim_en == LV_ANIM_ON) {
        if (dx != 0) pending.x = scroll_animated(obj, dx, true);
        if (dy != 0) pending.y = scroll_animated(obj, dy, false);
        return pending;
    }
    // Running animations are cancelled first so they do not keep moving the content after the
    // jump. An immediate scroll leaves nothing pending.
    lv_anim_delete(obj, scroll_x_anim);
    lv_anim_delete(obj, scroll_y_anim);
    if (lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr) != LV_RESULT_OK) return pending;
    if (scroll_by_raw(obj, dx, dy) != LV_RESULT_OK) return pending;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
    return pending;
}

// Example: scroll.x 30 (current -30), d = -100, range 80. The sum -130 is cut to -80, so -50 is
// returned. A negative range counts as 0.
int32_t clamp_to_range(int32_t current, int32_t d, int32_t range) {
    // current and the result are minus the offsets: 0 at the start, -range at the end.
    int32_t bounded = current + d;
    if (range < 0) range = 0;
    if (bounded > 0) bounded = 0;
    if (bounded < -range) bounded = -range;
    return bounded - current;
}

// Scrolls child's parent so that area (of child, or inside it) is in view. scrolled holds what
// the scrolls of the levels below still have to move, by animation, and grows by this level's.
void scroll_area_into_view(const lv_area_t* area, lv_obj_t* child, lv_point_t* scrolled,
                           lv_anim_enable_t anim_en) {
    lv_obj_t* parent = child->parent;
    // A non-scrollable parent is not scrolled, and scrolled stays as it is for the levels above.
    if (!lv_obj_has_flag(parent, LV_OBJ_FLAG_SCROLLABLE)) return;
    const lv_dir_t dir = lv_obj_get_scroll_dir(parent);

    auto axis = [&](bool hor) {
        const lv_scroll_snap_t snap =
            hor ? lv_obj_get_scroll_snap_x(parent) : lv_obj_get_scroll_snap_y(parent);
        // With snapping, the whole child is aligned instead of the requested area.
        const lv_area_t* target = snap != LV_SCROLL_SNAP_NONE ? &child->coords : area;
        const int32_t before = hor ? lv_obj_get_style_space_left(parent, LV_PART_MAIN)
                                   : lv_obj_get_style_space_top(parent, LV_PART_MAIN);
        const int32_t after = hor ? lv_obj_get_style_space_right(parent, LV_PART_MAIN)
                                  : lv_obj_get_style_space_bottom(parent, LV_PART_MAIN);
        const int32_t p1 = hor ? parent->coords.x1 : parent->coords.y1;
        const int32_t p2 = hor ? parent->coords.x2 : parent->coords.y2;
        // The pending scrolls of lower levels are added, so the area is judged where it will be
        // once their animations end.
        const int32_t a1 = (hor ? target->x1 : target->y1) + (hor ? scrolled->x : scrolled->y);
        const int32_t a2 = (hor ? target->x2 : target->y2) + (hor ? scrolled->x : scrolled->y);
        const int32_t start_diff = p1 + before - a1;  // > 0: the area starts before the view
        const int32_t end_diff = a2 - (p2 - after);   // > 0: it ends after the view
        int32_t d = 0;
        // Only an area out on exactly one side is scrolled. One that fits, or one larger than the
        // view, stays put unless snapping moves it.
        if (start_diff > 0 && end_diff <= 0) {
            d = start_diff;
            const int32_t s = hor ? lv_obj_get_scroll_left(parent) : lv_obj_get_scroll_top(parent);
            // The scroll may not go past the start of the content. A start_diff of 40 with 25
            // scrolled gives 25.
            if (d > s) d = s > 0 ? s : 0;  // not beyond the start of the content
        } else if (end_diff > 0 && start_diff <= 0) {
            d = -end_diff;
            const int32_t s =
                hor ? lv_obj_get_scroll_right(parent) : lv_obj_get_scroll_bottom(parent);
            if (-d > s) d = s > 0 ? -s : 0;
        }
        const int32_t view = p2 - p1 + 1 - before - after;
        switch (snap) {
            case LV_SCROLL_SNAP_START:
                // The +d and -d cancel. Snapping replaces the bounded step and puts the area's
                // start at the view's start.
                d = p1 + before - (a1 + d) + d;
                break;
            case LV_SCROLL_SNAP_END:
                d = p2 - after - (a2 + d) + d;
                break;
            case LV_SCROLL_SNAP_CENTER:
                // Centres the area in the view. Example: p1 = 0, before 0, view 200, area 250 to
                // 299 gives 100 - 275 = -175.
                d = p1 + before + view / 2 - ((a2 - a1 + 1) / 2 + a1 + d) + d;
                break;
            default:
                break;
        }
        const lv_dir_t towards_start = hor ? LV_DIR_LEFT : LV_DIR_TOP;
        const lv_dir_t towards_end = hor ? LV_DIR_RIGHT : LV_DIR_BOTTOM;
        // A step towards a direction the parent does not allow is dropped.
        if (d > 0 && (dir & towards_start) == 0) d = 0;
        if (d < 0 && (dir & towards_end) == 0) d = 0;
        return d;
    };
    const int32_t dx = axis(true);
    const int32_t dy = axis(false);

    // A scroll still running ends here; this one starts from where it stands.
    lv_anim_delete(parent, scroll_y_anim);
    lv_anim_delete(parent, scroll_x_anim);
    // This level's pending distances are added for the levels above.
    const lv_point_t pending = scroll_by_core(parent, dx, dy, anim_en);
    scrolled->x += pending.x;
    scrolled->y += pending.y;
}

}  // namespace

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    obj->scrollbar_mode = mode;
}

lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    return static_cast<lv_scrollbar_mode_t>(obj->scrollbar_mode);
}

void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir) {
    obj->scroll_dir = dir;
}

lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj) {
    return static_cast<lv_dir_t>(obj->scroll_dir);
}

void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align) {
    obj->scroll_snap_x = align;
}

void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align) {
    obj->scroll_snap_y = align;
}

lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj) {
    return static_cast<lv_scroll_snap_t>(obj->scroll_snap_x);
}

lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) {
    return static_cast<lv_scroll_snap_t>(obj->scroll_snap_y);
}

int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) {
    return obj->scroll.x;
}

int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) {
    return obj->scroll.y;
}

// How far the content has been scrolled from its top. It is the same value as scroll.y.
int32_t lv_obj_get_scroll_top(const lv_obj_t* obj) {
    return obj->scroll.y;
}

int32_t lv_obj_get_scroll_left(const lv_obj_t* obj) {
    return obj->scroll.x;
}

// How much content lies below the view. Hidden and floating children are ignored, and
// layout-positioned ones add their bottom margin.
int32_t lv_obj_get_scroll_bottom(const lv_obj_t* obj) {
    int32_t child_end = LV_COORD_MIN;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        const lv_obj_t* c = obj->children[i];
        if (lv_obj_has_flag_any(c, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        int32_t end = c->coords.y2;
        if (lv_obj_is_layout_positioned(c)) end += lv_obj_get_style_margin_bottom(c, LV_PART_MAIN);
        if (end > child_end) child_end = end;
    }
    const int32_t top = lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    const int32_t bottom = lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
    // The class's own content beyond the content box, minus what has already been scrolled.
    const int32_t self =
        lv_obj_get_self_height(obj) - (lv_obj_get_height(obj) - top - bottom) - obj->scroll.y;
    // With no counted children only the class's own content matters.
    if (child_end == LV_COORD_MIN) return self;
    // The distance from the bottom of the content area to the lowest child end: y2 = 199, bottom
    // space 10 and a child end of 250 give 61. The larger of the two values is returned, and it
    // may be negative.
    child_end -= obj->coords.y2 - bottom;
    return child_end > self ? child_end : self;
}

// The horizontal counterpart, with right margins and right spaces.
int32_t lv_obj_get_scroll_right(const lv_obj_t* obj) {
    int32_t child_end = LV_COORD_MIN;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        const lv_obj_t* c = obj->children[i];
        if (lv_obj_has_flag_any(c, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        int32_t end = c->coords.x2;
        if (lv_obj_is_layout_positioned(c)) end += lv_obj_get_style_margin_right(c, LV_PART_MAIN);
        if (end > child_end) child_end = end;
    }
    const int32_t left = lv_obj_get_style_space_left(obj, LV_PART_MAIN);
    const int32_t right = lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    const int32_t self =
        lv_obj_get_self_width(obj) - (lv_obj_get_width(obj) - left - right) - obj->scroll.x;
    if (child_end == LV_COORD_MIN) return self;
    child_end -= obj->coords.x2 - right;
    return child_end > self ? child_end : self;
}

// Unbounded: the content may be scrolled past either end.
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    scroll_by_core(obj, dx, dy, anim_en);
}

void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if (dx == 0 && dy == 0) return;
    lv_obj_update_layout(obj);  // the bounds need the final sizes
    // current is minus the offset, and the range is the whole scrollable width: what has been
    // scrolled plus what is left.
    dx = clamp_to_range(-obj->scroll.x, dx,
                        lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj));
    dy = clamp_to_range(-obj->scroll.y, dy,
                        lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj));
    scroll_by_core(obj, dx, dy, anim_en);
}

void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}

void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en) {
    // The running animation is cancelled first so scroll.x is where the content stands. The step
    // is scroll.x - x: 30 and a target of 100 give -70, ending at 100.
    lv_anim_delete(obj, scroll_x_anim);
    lv_obj_scroll_by_bounded(obj, obj->scroll.x - x, 0, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en) {
    lv_anim_delete(obj, scroll_y_anim);
    lv_obj_scroll_by_bounded(obj, 0, obj->scroll.y - y, anim_en);
}

void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    // Only the direct parent is scrolled, and a screen is left alone.
    if (obj->parent == nullptr) return;
    lv_obj_update_layout(obj);
    lv_point_t scrolled = {0, 0};
    scroll_area_into_view(&obj->coords, obj, &scrolled, anim_en);
}

void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_point_t scrolled = {0, 0};
    // Every ancestor level scrolls obj's own area, with the pending distances of the lower levels
    // added. For a screen the loop does not run.
    for (lv_obj_t* child = obj; child->parent != nullptr; child = child->parent) {
        scroll_area_into_view(&obj->coords, child, &scrolled, anim_en);
    }
}

// Only animated scrolls count. An immediate scroll never shows here.
bool lv_obj_is_scrolling(const lv_obj_t* obj) {
    auto* var = const_cast<lv_obj_t*>(obj);
    return lv_anim_get(var, scroll_x_anim) != nullptr || lv_anim_get(var, scroll_y_anim) != nullptr;
}

// Areas with x2 below x1 mean no bar, and lv_obj_draw_post skips them.
void lv_obj_get_scrollbar_area(const lv_obj_t* obj, lv_area_t* hor_area, lv_area_t* ver_area) {
    *hor_area = {0, 0, -1, -1};
    *ver_area = {0, 0, -1, -1};
    const auto mode = lv_obj_get_scrollbar_mode(obj);
    if (mode == LV_SCROLLBAR_MODE_OFF) return;
    const lv_dir_t dir = lv_obj_get_scroll_dir(obj);
    const int32_t st = lv_obj_get_scroll_top(obj);
    const int32_t sb = lv_obj_get_scroll_bottom(obj);
    const int32_t sl = lv_obj_get_scroll_left(obj);
    const int32_t sr = lv_obj_get_scroll_right(obj);
    const bool scrolling = lv_obj_is_scrolling(obj);
    // ON always shows the bar, AUTO shows it when the content overflows, and ACTIVE shows it only
    // while an animated scroll runs.
    auto shown = [&](bool overflow) {
        return mode == LV_SCROLLBAR_MODE_ON || (mode == LV_SCROLLBAR_MODE_AUTO && overflow) ||
               (mode == LV_SCROLLBAR_MODE_ACTIVE && scrolling && overflow);
    };
    const int32_t width = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    // The scrollbar part's width style is the bar's thickness. Zero or less means no bars at all.
    if (width <= 0) return;
    const int32_t pad_top = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    const int32_t pad_bottom = lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    const int32_t pad_left = lv_obj_get_style_pad_left(obj, LV_PART_SCROLLBAR);
    const int32_t pad_right = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);

    // The bar's start and length along a track of `track` pixels for a view of `view` pixels.
    auto bar = [](int32_t track, int32_t view, int32_t before, int32_t after, int32_t* start,
                  int32_t* length) {
        if (before < 0) before = 0;
        if (after < 0) after = 0;
        const int32_t content = view + before + after;
        if (content <= 0 || track <= 0) {
            *start = 0;
            *length = 0;
            return;
        }
        // The length is proportional to the view's share of the content, computed in 64 bits.
        // Track 180, view 200, 100 before and 300 after give length 60 and start 120 * 100 / 400 =
        // 30.
        int32_t len = static_cast<int32_t>(static_cast<int64_t>(track) * view / content);
        // The length is kept to at least the minimum size, then capped at the track.
        if (len < scrollbar_min_size) len = scrollbar_min_size;
        if (len > track) len = track;
        *length = len;
        *start = before + after > 0 ? static_cast<int32_t>(static_cast<int64_t>(track - len) *
                                                           before / (before + after))
                                    : 0;
    };
    if ((dir & LV_DIR_VER) != 0 && shown(st > 0 || sb > 0)) {
        int32_t start = 0;
        int32_t len = 0;
        // The view is the object's full height, not its content height.
        bar(lv_obj_get_height(obj) - pad_top - pad_bottom, lv_obj_get_height(obj), st, sb, &start,
            &len);
        // Placed at the right edge, inset by the scrollbar part's right padding.
        ver_area->x2 = obj->coords.x2 - pad_right;
        ver_area->x1 = ver_area->x2 - width + 1;
        ver_area->y1 = obj->coords.y1 + pad_top + start;
        ver_area->y2 = ver_area->y1 + len - 1;
    }
    if ((dir & LV_DIR_HOR) != 0 && shown(sl > 0 || sr > 0)) {
        int32_t start = 0;
        int32_t len = 0;
        bar(lv_obj_get_width(obj) - pad_left - pad_right, lv_obj_get_width(obj), sl, sr, &start,
            &len);
        // Placed at the bottom edge, inset by the scrollbar part's bottom padding.
        hor_area->y2 = obj->coords.y2 - pad_bottom;
        hor_area->y1 = hor_area->y2 - width + 1;
        hor_area->x1 = obj->coords.x1 + pad_left + start;
        hor_area->x2 = hor_area->x1 + len - 1;
    }
}

// Clips area in place to the object and to each ancestor. A hidden object anywhere on the way
// makes the result false.
bool lv_obj_area_is_visible(const lv_obj_t* obj, lv_area_t* area) {
    for (const lv_obj_t* o = obj; o != nullptr; o = o->parent) {
        if (lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN)) return false;
        // An ancestor with OVERFLOW_VISIBLE does not clip, but the object itself always does.
        if (o != obj && lv_obj_has_flag(o, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) continue;
        if (area->x1 < o->coords.x1) area->x1 = o->coords.x1;
        if (area->y1 < o->coords.y1) area->y1 = o->coords.y1;
        if (area->x2 > o->coords.x2) area->x2 = o->coords.x2;
        if (area->y2 > o->coords.y2) area->y2 = o->coords.y2;
        // An empty clip gives false, and area is left partly clipped.
        if (area->x1 > area->x2 || area->y1 > area->y2) return false;
    }
    return true;
}

bool lv_obj_is_visible(const lv_obj_t* obj) {
    // The whole outer area is tested, on a copy so the object's coordinates stay unchanged.
    lv_area_t area = obj->coords;
    return lv_obj_area_is_visible(obj, &area);
}
