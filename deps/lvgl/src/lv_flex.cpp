// The flex layout: the children in tracks, each track laid out on its own, the tracks placed
// across the container.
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
    int32_t margins_main(const lv_obj_t* o) const {
        return margin_main_start(o) + margin_main_end(o);
    }
    int32_t outer_main(const lv_obj_t* o) const { return main_size(o) + margins_main(o); }
    int32_t outer_cross(const lv_obj_t* o) const {
        return cross_size(o) + margin_cross_start(o) + margin_cross_end(o);
    }
};

// The container and what its styles say about the flow.
struct Flex {
    lv_obj_t* cont;
    Axis axis;
    bool reverse;
    bool wrap;
    int32_t item_gap;   // between the children of a track
    int32_t track_gap;  // between the tracks
    int32_t main_max;   // the content size along the main axis
    int32_t ref;        // what the children's main-axis percentages refer to

    // The child at position n of the flow (the child order, or its reverse).
    lv_obj_t* at(uint32_t n) const { return cont->children[reverse ? cont->child_cnt - 1 - n : n]; }
};

// Consecutive positions [first, end) of the flow, with `count` children the layout places.
struct Track {
    uint32_t first;
    uint32_t end;
    uint32_t count;
    int32_t cross;  // the largest outer cross size of its children
};

bool is_item(const lv_obj_t* child) {
    return lv_obj_is_layout_positioned(child);
}

int32_t resolve(int32_t v, int32_t ref) {
    return LV_COORD_IS_PCT(v) ? LV_COORD_GET_PCT(v) * ref / 100 : v;
}

int32_t min_main(const Flex& f, const lv_obj_t* c) {
    return resolve(f.axis.row ? lv_obj_get_style_min_width(c, LV_PART_MAIN)
                              : lv_obj_get_style_min_height(c, LV_PART_MAIN),
                   f.ref);
}

int32_t max_main(const Flex& f, const lv_obj_t* c) {
    return resolve(f.axis.row ? lv_obj_get_style_max_width(c, LV_PART_MAIN)
                              : lv_obj_get_style_max_height(c, LV_PART_MAIN),
                   f.ref);
}

uint8_t grow_of(const lv_obj_t* c) {
    return lv_obj_get_style_flex_grow(c, LV_PART_MAIN);
}

// The room a child takes in its track before growing: a growing child its minimum.
int32_t fixed_main(const Flex& f, const lv_obj_t* c) {
    return grow_of(c) > 0 ? f.axis.margins_main(c) + min_main(f, c) : f.axis.outer_main(c);
}

// The track that starts at position `first`: children up to the one that would not fit any more
// (with wrapping; the first child always stays) or that asks for a new track.
Track next_track(const Flex& f, uint32_t first) {
    Track t{first, first, 0, 0};
    int32_t used = 0;
    for (; t.end < f.cont->child_cnt; t.end++) {
        const lv_obj_t* c = f.at(t.end);
        if (t.end != first && lv_obj_has_flag(c, LV_OBJ_FLAG_FLEX_IN_NEW_TRACK)) break;
        if (!is_item(c)) continue;
        const int32_t need = fixed_main(f, c) + (t.count > 0 ? f.item_gap : 0);
        if (f.wrap && t.count > 0 && used + need > f.main_max) break;
        used += need;
        t.count++;
        if (f.axis.outer_cross(c) > t.cross) t.cross = f.axis.outer_cross(c);
    }
    return t;
}

// The free space of a track before its children grow.
int32_t free_main(const Flex& f, const Track& t) {
    int32_t used = f.item_gap * static_cast<int32_t>(t.count - 1);
    for (uint32_t n = t.first; n < t.end; n++) {
        const lv_obj_t* c = f.at(n);
        if (!is_item(c)) continue;
        used += grow_of(c) > 0 ? f.axis.margins_main(c) : f.axis.outer_main(c);
    }
    return f.main_max - used;
}

// Gives the track's growing children their share of `free`, each within its min and max: a
// child held at a limit leaves the rest to the others.
void grow_items(const Flex& f, const Track& t, int32_t free) {
    const uint32_t count = t.end - t.first;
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
            const lv_obj_t* c = f.at(t.first + i);
            if (!is_item(c) || grow_of(c) == 0) continue;
            if (is_fixed(i)) {
                left -= f.axis.main_size(c);
            } else {
                total += grow_of(c);
            }
        }
        if (total == 0) break;
        if (left < 0) left = 0;
        bool clamped = false;
        uint32_t acc = 0;
        int32_t given = 0;
        for (uint32_t i = 0; i < count && !clamped; i++) {
            lv_obj_t* c = f.at(t.first + i);
            const uint8_t g = is_item(c) ? grow_of(c) : 0;
            if (g == 0 || is_fixed(i)) continue;
            acc += g;
            // Cumulative shares, so the parts add up to the whole.
            const auto upto = static_cast<int32_t>(static_cast<int64_t>(left) * acc / total);
            const int32_t size = upto - given;
            given = upto;
            int32_t limited = size > max_main(f, c) ? max_main(f, c) : size;
            if (limited < min_main(f, c)) limited = min_main(f, c);
            if (f.axis.row) {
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

// The offset of the first of `count` things and the extra space after each one, for the free
// space `free`. A lone one is centred by SPACE_EVENLY and SPACE_AROUND and stays at the start
// with SPACE_BETWEEN.
void place(lv_flex_align_t place, int32_t free, uint32_t count, int32_t* start, int32_t* extra) {
    *start = 0;
    *extra = 0;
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
            if (n <= 1) {
                *start = free / 2;
            } else {
                *extra = free / n;
                *start = *extra / 2;
            }
            break;
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            if (n > 1) *extra = free / (n - 1);
            break;
        default:
            break;
    }
}

// Places the track's children, the track starting at `cross_start` across the container: along
// the main axis by the main place, across by the cross place within the track; true when one
// moved.
bool place_track(const Flex& f, const Track& t, bool main_content, int32_t cross_start) {
    int32_t used = f.item_gap * static_cast<int32_t>(t.count - 1);
    for (uint32_t n = t.first; n < t.end; n++) {
        if (is_item(f.at(n))) used += f.axis.outer_main(f.at(n));
    }
    int32_t main_pos = 0;
    int32_t extra = 0;
    // A container that follows its content is exactly as large as it: no free space.
    place(lv_obj_get_style_flex_main_place(f.cont, LV_PART_MAIN),
          main_content ? 0 : f.main_max - used, t.count, &main_pos, &extra);
    const lv_flex_align_t cross_place = lv_obj_get_style_flex_cross_place(f.cont, LV_PART_MAIN);
    const int32_t origin_x =
        f.cont->coords.x1 + lv_obj_get_style_space_left(f.cont, LV_PART_MAIN) - f.cont->scroll.x;
    const int32_t origin_y =
        f.cont->coords.y1 + lv_obj_get_style_space_top(f.cont, LV_PART_MAIN) - f.cont->scroll.y;
    const Axis& axis = f.axis;
    bool moved = false;
    for (uint32_t n = t.first; n < t.end; n++) {
        lv_obj_t* c = f.at(n);
        if (!is_item(c)) continue;
        main_pos += axis.margin_main_start(c);
        int32_t cross_pos = cross_start;
        switch (cross_place) {
            case LV_FLEX_ALIGN_CENTER:
                // The track rounded up to even, so a child's position does not jump by one
                // pixel when its size changes by one; the margins shift it by half their
                // difference.
                cross_pos += (((t.cross + 1) & ~1) - axis.cross_size(c)) / 2 +
                             (axis.margin_cross_start(c) - axis.margin_cross_end(c)) / 2;
                break;
            case LV_FLEX_ALIGN_END:
                cross_pos += t.cross - axis.cross_size(c) - axis.margin_cross_end(c);
                break;
            default:
                cross_pos += axis.margin_cross_start(c);
                break;
        }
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
        main_pos += axis.main_size(c) + axis.margin_main_end(c) + f.item_gap + extra;
    }
    return moved;
}

}  // namespace

void lv_flex_apply(lv_obj_t* cont) {
    const lv_flex_flow_t flow = lv_obj_get_style_flex_flow(cont, LV_PART_MAIN);
    const Axis axis{(flow & LV_FLEX_COLUMN) == 0};
    const bool main_content =
        lv_obj_is_content_sized(cont, axis.row) && !lv_obj_size_from_layout(cont, axis.row);
    const bool cross_content =
        lv_obj_is_content_sized(cont, !axis.row) && !lv_obj_size_from_layout(cont, !axis.row);
    const int32_t main_max =
        axis.row ? lv_obj_get_content_width(cont) : lv_obj_get_content_height(cont);
    const int32_t cross_max =
        axis.row ? lv_obj_get_content_height(cont) : lv_obj_get_content_width(cont);
    const Flex f{
        .cont = cont,
        .axis = axis,
        .reverse = (flow & LV_FLEX_REVERSE) != 0,
        // A container that follows its content along the flow has no edge to wrap at.
        .wrap = (flow & LV_FLEX_WRAP) != 0 && !main_content,
        .item_gap = axis.row ? lv_obj_get_style_pad_column(cont, LV_PART_MAIN)
                             : lv_obj_get_style_pad_row(cont, LV_PART_MAIN),
        .track_gap = axis.row ? lv_obj_get_style_pad_row(cont, LV_PART_MAIN)
                              : lv_obj_get_style_pad_column(cont, LV_PART_MAIN),
        .main_max = main_max,
        .ref = main_max,
    };

    // The tracks' sizes first, for their place across.
    uint32_t tracks = 0;
    int32_t tracks_cross = 0;
    for (uint32_t n = 0; n < cont->child_cnt;) {
        const Track t = next_track(f, n);
        n = t.end;
        if (t.count == 0) continue;
        tracks_cross += (tracks > 0 ? f.track_gap : 0) + t.cross;
        tracks++;
    }
    if (tracks == 0) return;
    int32_t cross_pos = 0;
    int32_t track_extra = 0;
    // Across a container that follows its content the tracks just follow each other.
    place(
        cross_content ? LV_FLEX_ALIGN_START : lv_obj_get_style_flex_track_place(cont, LV_PART_MAIN),
        cross_max - tracks_cross, tracks, &cross_pos, &track_extra);

    bool moved = false;
    for (uint32_t n = 0; n < cont->child_cnt;) {
        const Track t = next_track(f, n);
        n = t.end;
        if (t.count == 0) continue;
        grow_items(f, t, main_content ? 0 : free_main(f, t));
        moved |= place_track(f, t, main_content, cross_pos);
        cross_pos += t.cross + f.track_gap + track_extra;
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
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, LV_PART_MAIN);
}

void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, LV_PART_MAIN);
    if (obj->parent != nullptr) lv_obj_mark_layout_as_dirty(obj->parent);
}
