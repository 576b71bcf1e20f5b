// The flex layout (one track, no wrapping).
#include "lv_internal.h"

namespace {

struct Axis {
    bool row;  // the main axis is horizontal

    int32_t main_size(const lv_obj_t* o) const {
        return row ? lv_obj_get_width(o) : lv_obj_get_height(o);
    }
    int32_t cross_size(const lv_obj_t* o) const {
        return row ? lv_obj_get_height(o) : lv_obj_get_width(o);
    }
    int32_t margin_main_start(const lv_obj_t* o) const {
        return row ? lv_obj_get_style_margin_left(o, LV_PART_MAIN)
                   : lv_obj_get_style_margin_top(o, LV_PART_MAIN);
    }
    int32_t margin_main_end(const lv_obj_t* o) const {
        return row ? lv_obj_get_style_margin_right(o, LV_PART_MAIN)
                   : lv_obj_get_style_margin_bottom(o, LV_PART_MAIN);
    }
    int32_t margin_cross_start(const lv_obj_t* o) const {
        return row ? lv_obj_get_style_margin_top(o, LV_PART_MAIN)
                   : lv_obj_get_style_margin_left(o, LV_PART_MAIN);
    }
    int32_t margin_cross_end(const lv_obj_t* o) const {
        return row ? lv_obj_get_style_margin_bottom(o, LV_PART_MAIN)
                   : lv_obj_get_style_margin_right(o, LV_PART_MAIN);
    }
    int32_t outer_main(const lv_obj_t* o) const {
        return main_size(o) + margin_main_start(o) + margin_main_end(o);
    }
    int32_t outer_cross(const lv_obj_t* o) const {
        return cross_size(o) + margin_cross_start(o) + margin_cross_end(o);
    }
};

// The offset of the first child and the extra space after each one, for free space `free`
// among `count` children.
void place(lv_flex_align_t place, int32_t free, uint32_t count, int32_t* start, int32_t* extra) {
    *start = 0;
    *extra = 0;
    if (count <= 1 &&
        (place == LV_FLEX_ALIGN_SPACE_BETWEEN || place == LV_FLEX_ALIGN_SPACE_AROUND ||
         place == LV_FLEX_ALIGN_SPACE_EVENLY)) {
        place = LV_FLEX_ALIGN_CENTER;
    }
    const auto n = static_cast<int32_t>(count);
    switch (place) {
        case LV_FLEX_ALIGN_END:
            *start = free;
            break;
        case LV_FLEX_ALIGN_CENTER:
            *start = free / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            *extra = free / (n + 1);
            *start = *extra;
            break;
        case LV_FLEX_ALIGN_SPACE_AROUND:
            *extra = free / n;
            *start = *extra / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            *extra = free / (n - 1);
            break;
        default:
            break;
    }
}

bool is_item(const lv_obj_t* child) {
    return lv_obj_is_layout_positioned(child);
}

int32_t resolve(int32_t v, int32_t ref) {
    return LV_COORD_IS_PCT(v) ? LV_COORD_GET_PCT(v) * ref / 100 : v;
}

// Gives the growing children their share of `free`, each within its min and max: a child held
// at a limit leaves the rest to the others.
void grow_items(lv_obj_t* cont, const Axis& axis, int32_t free) {
    const int32_t ref = axis.row ? lv_obj_get_content_width(cont) : lv_obj_get_content_height(cont);
    const uint32_t count = cont->child_cnt;
    // Children fixed at a limit so far: a bit each, in a few words for the usual child counts.
    uint32_t fixed_small[4] = {};
    uint32_t* fixed = fixed_small;
    if (count > 128) {
        fixed = static_cast<uint32_t*>(lv_malloc_zeroed(((count + 31) / 32) * sizeof(uint32_t)));
        LV_ASSERT_MALLOC(fixed);
    }
    auto is_fixed = [&](uint32_t i) { return (fixed[i / 32] >> (i % 32)) & 1; };
    for (;;) {
        uint32_t total = 0;
        int32_t left = free;
        for (uint32_t i = 0; i < count; i++) {
            const lv_obj_t* c = cont->children[i];
            if (!is_item(c)) continue;
            const uint8_t g = lv_obj_get_style_flex_grow(c, LV_PART_MAIN);
            if (g == 0) continue;
            if (is_fixed(i)) {
                left -= axis.main_size(c);
            } else {
                total += g;
            }
        }
        if (total == 0) break;
        if (left < 0) left = 0;
        bool clamped = false;
        uint32_t acc = 0;
        int32_t given = 0;
        for (uint32_t i = 0; i < count && !clamped; i++) {
            lv_obj_t* c = cont->children[i];
            const uint8_t g = is_item(c) ? lv_obj_get_style_flex_grow(c, LV_PART_MAIN) : 0;
            if (g == 0 || is_fixed(i)) continue;
            acc += g;
            // Cumulative shares, so the parts add up to the whole.
            const auto upto = static_cast<int32_t>(static_cast<int64_t>(left) * acc / total);
            int32_t size = upto - given;
            given = upto;
            const int32_t min = resolve(axis.row ? lv_obj_get_style_min_width(c, LV_PART_MAIN)
                                                 : lv_obj_get_style_min_height(c, LV_PART_MAIN),
                                        ref);
            const int32_t max = resolve(axis.row ? lv_obj_get_style_max_width(c, LV_PART_MAIN)
                                                 : lv_obj_get_style_max_height(c, LV_PART_MAIN),
                                        ref);
            int32_t limited = size > max ? max : size;
            if (limited < min) limited = min;
            if (axis.row) {
                lv_obj_resize(c, limited, lv_obj_get_height(c));
            } else {
                lv_obj_resize(c, lv_obj_get_width(c), limited);
            }
            if (limited != size) {
                fixed[i / 32] |= 1u << (i % 32);
                clamped = true;  // share the rest again without it
            }
        }
        if (!clamped) break;
    }
    if (fixed != fixed_small) lv_free(fixed);
}

}  // namespace

void lv_flex_apply(lv_obj_t* cont) {
    const lv_flex_flow_t flow = lv_obj_get_style_flex_flow(cont, LV_PART_MAIN);
    const Axis axis{(flow & LV_FLEX_COLUMN) == 0};
    const bool reverse = (flow & LV_FLEX_REVERSE) != 0;
    const int32_t gap = axis.row ? lv_obj_get_style_pad_column(cont, LV_PART_MAIN)
                                 : lv_obj_get_style_pad_row(cont, LV_PART_MAIN);
    const bool main_content =
        lv_obj_is_content_sized(cont, axis.row) && !lv_obj_size_from_layout(cont, axis.row);
    const bool cross_content =
        lv_obj_is_content_sized(cont, !axis.row) && !lv_obj_size_from_layout(cont, !axis.row);
    const int32_t main_max =
        axis.row ? lv_obj_get_content_width(cont) : lv_obj_get_content_height(cont);
    const int32_t cross_max =
        axis.row ? lv_obj_get_content_height(cont) : lv_obj_get_content_width(cont);

    uint32_t count = 0;
    int32_t fixed_main = 0;
    for (uint32_t i = 0; i < cont->child_cnt; i++) {
        const lv_obj_t* c = cont->children[i];
        if (!is_item(c)) continue;
        count++;
        fixed_main += lv_obj_get_style_flex_grow(c, LV_PART_MAIN) > 0
                          ? axis.margin_main_start(c) + axis.margin_main_end(c)
                          : axis.outer_main(c);
    }
    if (count == 0) return;
    fixed_main += gap * static_cast<int32_t>(count - 1);
    // A container that follows its content is exactly as large as it: no free space.
    grow_items(cont, axis, main_content ? 0 : main_max - fixed_main);

    int32_t used_main = gap * static_cast<int32_t>(count - 1);
    int32_t track_cross = 0;
    for (uint32_t i = 0; i < cont->child_cnt; i++) {
        const lv_obj_t* c = cont->children[i];
        if (!is_item(c)) continue;
        used_main += axis.outer_main(c);
        if (axis.outer_cross(c) > track_cross) track_cross = axis.outer_cross(c);
    }
    if (!cross_content) track_cross = cross_max;

    int32_t main_pos = 0;
    int32_t extra = 0;
    place(lv_obj_get_style_flex_main_place(cont, LV_PART_MAIN),
          main_content ? 0 : main_max - used_main, count, &main_pos, &extra);
    int32_t track_pos = 0;
    int32_t unused = 0;
    place(lv_obj_get_style_flex_track_place(cont, LV_PART_MAIN),
          cross_content ? 0 : cross_max - track_cross, 1, &track_pos, &unused);
    const lv_flex_align_t cross_place = lv_obj_get_style_flex_cross_place(cont, LV_PART_MAIN);

    const int32_t origin_x =
        cont->coords.x1 + lv_obj_get_style_space_left(cont, LV_PART_MAIN) - cont->scroll.x;
    const int32_t origin_y =
        cont->coords.y1 + lv_obj_get_style_space_top(cont, LV_PART_MAIN) - cont->scroll.y;
    bool moved = false;
    for (uint32_t n = 0; n < cont->child_cnt; n++) {
        lv_obj_t* c = cont->children[reverse ? cont->child_cnt - 1 - n : n];
        if (!is_item(c)) continue;
        main_pos += axis.margin_main_start(c);
        int32_t cross_pos = track_pos;
        switch (cross_place) {
            case LV_FLEX_ALIGN_CENTER:
                // The track rounded up to even, so a child's position does not jump by one
                // pixel when its size changes by one.
                cross_pos += (((track_cross + 1) & ~1) - axis.outer_cross(c)) / 2;
                break;
            case LV_FLEX_ALIGN_END:
                cross_pos += track_cross - axis.outer_cross(c);
                break;
            default:
                break;
        }
        cross_pos += axis.margin_cross_start(c);
        const int32_t x =
            origin_x + (axis.row ? main_pos : cross_pos) +
            resolve(lv_obj_get_style_translate_x(c, LV_PART_MAIN), lv_obj_get_width(c));
        const int32_t y =
            origin_y + (axis.row ? cross_pos : main_pos) +
            resolve(lv_obj_get_style_translate_y(c, LV_PART_MAIN), lv_obj_get_height(c));
        if (x != c->coords.x1 || y != c->coords.y1) {
            lv_obj_move_by(c, x - c->coords.x1, y - c->coords.y1);
            moved = true;
        }
        main_pos += axis.main_size(c) + axis.margin_main_end(c) + gap + extra;
    }
    // A container that follows its content measures the new places.
    if (moved && (main_content || cross_content)) lv_obj_mark_layout_as_dirty(cont);
}

void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, LV_PART_MAIN);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, LV_PART_MAIN);
}

void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, LV_PART_MAIN);
    lv_obj_set_style_flex_cross_place(obj, cross_place, LV_PART_MAIN);
    lv_obj_set_style_flex_track_place(obj, track_place, LV_PART_MAIN);
}

void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, LV_PART_MAIN);
    if (obj->parent != nullptr) lv_obj_mark_layout_as_dirty(obj->parent);
}
