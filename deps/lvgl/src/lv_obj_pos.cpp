// Geometry: sizes and positions from the styles, and the layout update that computes them.
#include "lv_internal.h"

namespace {

// A layout update in progress (a nested call returns at once).
constinit bool updating = false;

// Passes over a screen before the update gives up on layouts that keep changing each other.
constexpr uint32_t max_layout_passes = 64;

// Alignments whose horizontal offset is counted from the parent's left content edge.
// LV_ALIGN_DEFAULT counts as top-left here, as in refresh_pos. content_size uses this to let such
// children grow the content by their right end.
bool is_left_based(lv_align_t align) {
    return align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT ||
           align == LV_ALIGN_BOTTOM_LEFT || align == LV_ALIGN_LEFT_MID;
}

// The vertical counterpart: alignments whose offset is counted from the parent's top content edge,
// again with LV_ALIGN_DEFAULT as top-left.
bool is_top_based(lv_align_t align) {
    return align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_TOP_MID ||
           align == LV_ALIGN_TOP_RIGHT;
}

// A percentage becomes that share of ref, truncated by integer division (50% of 201 gives 100). A
// plain coordinate passes through unchanged.
int32_t resolve_pct(int32_t v, int32_t ref) {
    return LV_COORD_IS_PCT(v) ? LV_COORD_GET_PCT(v) * ref / 100 : v;
}

// Padding plus the border width, where the border is drawn on that side (see
// lv_obj_get_style_space_left).
int32_t space_before(const lv_obj_t* obj, bool hor) {
    return hor ? lv_obj_get_style_space_left(obj, LV_PART_MAIN)
               : lv_obj_get_style_space_top(obj, LV_PART_MAIN);
}

int32_t space_after(const lv_obj_t* obj, bool hor) {
    return hor ? lv_obj_get_style_space_right(obj, LV_PART_MAIN)
               : lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}

// The extent of the children (and the class's own content) along one axis, with the spaces.
int32_t content_size(const lv_obj_t* obj, bool hor) {
    // before and after are the object's own padding plus border on the two sides of the axis.
    const int32_t before = space_before(obj, hor);
    const int32_t after = space_after(obj, hor);
    // Subtracting the scroll offset from the outer edge keeps each child's extent the same however
    // far the object is scrolled, because scroll_by_raw moves the children by exactly the change
    // of scroll.
    const int32_t origin = hor ? obj->coords.x1 - obj->scroll.x : obj->coords.y1 - obj->scroll.y;
    // The starting value is the class's own content plus both spaces. A childless object with a
    // self width of 30 and spaces of 5 gets 40.
    int32_t result =
        (hor ? lv_obj_get_self_width(obj) : lv_obj_get_self_height(obj)) + before + after;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        const lv_obj_t* child = obj->children[i];
        if (lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        // Counted from the object's outer edge, so the leading space is already inside end.
        // Example: x1 = 100, scroll 0, child x2 = 149 gives end 50.
        const int32_t end = (hor ? child->coords.x2 : child->coords.y2) - origin + 1;
        int32_t need;
        // Children placed by a layout also claim their trailing margin, then the trailing space.
        if (lv_obj_is_layout_positioned(child)) {
            need = end + (hor ? lv_obj_get_style_margin_right(child, LV_PART_MAIN)
                              : lv_obj_get_style_margin_bottom(child, LV_PART_MAIN));
            need += after;
        } else {
            const lv_align_t align = lv_obj_get_style_align(child, LV_PART_MAIN);
            // For a start-based child its offset is part of end, so end plus the trailing space is
            // what it needs. In the example, with after = 10, need is 60.
            if (hor ? is_left_based(align) : is_top_based(align)) {
                need = end + after;
            } else if ((hor ? lv_obj_get_style_x(child, LV_PART_MAIN)
                            : lv_obj_get_style_y(child, LV_PART_MAIN)) == 0) {
                // Aligned to the far side or the middle: only the child's size counts, else the
                // two sizes would follow each other.
                need = before + (hor ? lv_obj_get_width(child) : lv_obj_get_height(child)) + after;
            } else {
                // A far-side or middle child with a nonzero offset adds nothing to the content
                // size.
                continue;
            }
        }
        // The largest need wins. The result never drops below the self size plus the spaces.
        if (need > result) result = need;
    }
    return result;
}

// The size the styles give along one axis.
int32_t style_size(const lv_obj_t* obj, bool hor) {
    // parent is dereferenced without a check. refresh_size calls this only for objects that have a
    // parent.
    const lv_obj_t* parent = obj->parent;
    // The parent's content size is the reference for percentages here and for the min and max
    // values below.
    const int32_t ref = hor ? lv_obj_get_content_width(parent) : lv_obj_get_content_height(parent);
    int32_t v = hor ? lv_obj_get_style_width(obj, LV_PART_MAIN)
                    : lv_obj_get_style_height(obj, LV_PART_MAIN);
    // LV_SIZE_CONTENT is resolved from the children and the class's own content.
    if (v == LV_SIZE_CONTENT) {
        v = content_size(obj, hor);
    } else if (LV_COORD_IS_PCT(v)) {
        // A percentage of a parent that takes its size from its content (and not from a flex grow)
        // would depend on itself. The object then gets just its own spaces, for example 10 for
        // padding 5 on each side.
        if (lv_obj_is_content_sized(parent, hor) && !lv_obj_size_from_layout(parent, hor)) {
            v = space_before(obj, hor) + space_after(obj, hor);
        } else {
            // The share is of the parent's content with the object's margins.
            v = resolve_pct(v, ref) - (hor ? lv_obj_get_style_margin_left(obj, LV_PART_MAIN) +
                                                 lv_obj_get_style_margin_right(obj, LV_PART_MAIN)
                                           : lv_obj_get_style_margin_top(obj, LV_PART_MAIN) +
                                                 lv_obj_get_style_margin_bottom(obj, LV_PART_MAIN));
        }
    }
    // Minimum and maximum may also be percentages of the parent's content size.
    const int32_t min = resolve_pct(hor ? lv_obj_get_style_min_width(obj, LV_PART_MAIN)
                                        : lv_obj_get_style_min_height(obj, LV_PART_MAIN),
                                    ref);
    const int32_t max = resolve_pct(hor ? lv_obj_get_style_max_width(obj, LV_PART_MAIN)
                                        : lv_obj_get_style_max_height(obj, LV_PART_MAIN),
                                    ref);
    // The maximum is applied first and the minimum last, so when min exceeds max the minimum wins
    // (max 50, min 80 gives 80).
    if (v > max) v = max;
    if (v < min) v = min;
    return v;
}

// Along an axis where a flex parent grows the object, the current size is kept because
// lv_flex_apply sets it. Otherwise the styles decide.
void refresh_size(lv_obj_t* obj) {
    if (obj->parent == nullptr) return;  // a screen has the display's size
    const int32_t w =
        lv_obj_size_from_layout(obj, true) ? lv_obj_get_width(obj) : style_size(obj, true);
    const int32_t h =
        lv_obj_size_from_layout(obj, false) ? lv_obj_get_height(obj) : style_size(obj, false);
    // lv_obj_resize does nothing when neither size changed.
    lv_obj_resize(obj, w, h);
}

// Moves the object so that its top-left corner is at x, y of the parent's content area.
void move_to(lv_obj_t* obj, int32_t x, int32_t y) {
    // Only called for objects with a parent. x and y are relative to the parent's content area
    // before scrolling.
    const lv_obj_t* parent = obj->parent;
    // The content origin is the parent's outer corner plus its left padding and border.
    x += parent->coords.x1 + lv_obj_get_style_space_left(parent, LV_PART_MAIN);
    y += parent->coords.y1 + lv_obj_get_style_space_top(parent, LV_PART_MAIN);
    // Floating children ignore the parent's scroll and stay put in its view, while the others move
    // with the content.
    if (!lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING)) {
        x -= parent->scroll.x;
        y -= parent->scroll.y;
    }
    // The move is applied as a delta, so the whole subtree follows through lv_obj_move_by.
    const int32_t dx = x - obj->coords.x1;
    const int32_t dy = y - obj->coords.y1;
    if (dx == 0 && dy == 0) return;
    // Only the first move since the last report saves the old position, so report_size_changes
    // compares against where the object was before all of the moves in between.
    if (!obj->pos_change_pending) {
        obj->pos_change_pending = 1;
        obj->pos_reported = {lv_obj_get_x(obj), lv_obj_get_y(obj)};
    }
    lv_obj_move_by(obj, dx, dy);
    // The parent's content size or layout may depend on this child's position.
    lv_obj_child_geometry_changed(obj->parent);
}

// Objects placed by a layout are left to it. Screens are never moved.
void refresh_pos(lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if (parent == nullptr || lv_obj_is_layout_positioned(obj)) return;
    const int32_t pw = lv_obj_get_content_width(parent);
    const int32_t ph = lv_obj_get_content_height(parent);
    const int32_t w = lv_obj_get_width(obj);
    const int32_t h = lv_obj_get_height(obj);
    // x and y are percentages of the parent's content size. The translations below are percentages
    // of the object's own size: translate_x of -50% with w = 40 gives -20.
    int32_t x = resolve_pct(lv_obj_get_style_x(obj, LV_PART_MAIN), pw);
    int32_t y = resolve_pct(lv_obj_get_style_y(obj, LV_PART_MAIN), ph);
    x += resolve_pct(lv_obj_get_style_translate_x(obj, LV_PART_MAIN), w);
    y += resolve_pct(lv_obj_get_style_translate_y(obj, LV_PART_MAIN), h);
    // Halves are truncated separately. For CENTER with pw = 101 and w = 40, x grows by 50 - 20 =
    // 30.
    switch (lv_obj_get_style_align(obj, LV_PART_MAIN)) {
        case LV_ALIGN_TOP_MID:
            x += pw / 2 - w / 2;
            break;
        case LV_ALIGN_TOP_RIGHT:
            x += pw - w;
            break;
        case LV_ALIGN_BOTTOM_LEFT:
            y += ph - h;
            break;
        case LV_ALIGN_BOTTOM_MID:
            x += pw / 2 - w / 2;
            y += ph - h;
            break;
        case LV_ALIGN_BOTTOM_RIGHT:
            x += pw - w;
            y += ph - h;
            break;
        case LV_ALIGN_LEFT_MID:
            y += ph / 2 - h / 2;
            break;
        case LV_ALIGN_RIGHT_MID:
            x += pw - w;
            y += ph / 2 - h / 2;
            break;
        case LV_ALIGN_CENTER:
            x += pw / 2 - w / 2;
            y += ph / 2 - h / 2;
            break;
        default:
            break;  // the default and top-left; the OUT_* ones are for lv_obj_align_to
    }
    move_to(obj, x, y);
}

// The children first (a content size needs theirs), then the object's own size, position and
// layout. Its paddings may have changed: the children are placed again in the next pass.
void layout_core(lv_obj_t* obj) {
    // Every child is visited, dirty or not, so a dirty descendant under a clean parent is still
    // refreshed. Children always come before their parent.
    for (uint32_t i = 0; i < obj->child_cnt; i++) layout_core(obj->children[i]);
    if (!obj->layout_inv) return;
    // The flag is cleared before the refresh, so a mark made by the refresh itself (lv_obj_resize
    // marks an object that has a layout) is not erased.
    obj->layout_inv = 0;
    refresh_size(obj);
    refresh_pos(obj);
    for (uint32_t i = 0; i < obj->child_cnt; i++) lv_obj_mark_layout_as_dirty(obj->children[i]);
    // Only the flex layout is applied here. Any other layout value leaves the children where
    // refresh_pos put them.
    if (obj->child_cnt > 0 && lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX) {
        lv_flex_apply(obj);
    }
}

// The first object of the tree, children before their parent, with a change to report, or
// null.
lv_obj_t* find_pending(lv_obj_t* obj) {
    // Depth first, in child order, so the deepest pending object of the first branch is found
    // first.
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* found = find_pending(obj->children[i]);
        if (found != nullptr) return found;
    }
    return obj->size_change_pending || obj->pos_change_pending ? obj : nullptr;
}

// Reports the changes of the last passes, children before their parents: SIZE_CHANGED to each
// object whose size changed, then CHILD_CHANGED to its parent, which also hears of a child that
// moved by its own position (not by the parent's layout); true when something was sent. The walk
// starts again after each object, since the callbacks may have changed the tree.
bool report_size_changes(lv_obj_t* screen) {
    bool sent = false;
    for (lv_obj_t* obj = find_pending(screen); obj != nullptr; obj = find_pending(screen)) {
        // The coordinates saved by the first lv_obj_resize since the last report. They go to
        // SIZE_CHANGED as the old area.
        lv_area_t before = obj->size_reported;
        // Only width and height are compared, so an object that merely moved while its size was
        // pending does not count as resized.
        const bool resized =
            obj->size_change_pending && (lv_area_get_width(&before) != lv_obj_get_width(obj) ||
                                         lv_area_get_height(&before) != lv_obj_get_height(obj));
        // A screen never counts as moved.
        const bool moved =
            obj->pos_change_pending && obj->parent != nullptr &&
            (obj->pos_reported.x != lv_obj_get_x(obj) || obj->pos_reported.y != lv_obj_get_y(obj));
        // Both flags are cleared before any event is sent. A callback that changes the object
        // again sets them anew, and a later walk finds it.
        obj->size_change_pending = 0;
        obj->pos_change_pending = 0;
        if (!resized && !moved) continue;  // changed and changed back
        sent = true;
        // A result other than OK is taken to mean the object was deleted, so its parent is not
        // told.
        if (resized && lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &before) != LV_RESULT_OK) {
            continue;  // deleted by a callback
        }
        if (obj->parent != nullptr) lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
    }
    return sent;
}

}  // namespace

namespace {

// Shifts the absolute coordinates of the whole subtree. Scroll offsets stay as they are, so every
// descendant keeps its relative position. Nothing is invalidated or flagged here.
void move_with_children(lv_obj_t* obj, int32_t dx, int32_t dy) {
    obj->coords.x1 += dx;
    obj->coords.x2 += dx;
    obj->coords.y1 += dy;
    obj->coords.y2 += dy;
    for (uint32_t i = 0; i < obj->child_cnt; i++) move_with_children(obj->children[i], dx, dy);
}

}  // namespace

// Where the object was and where it is are drawn again.
void lv_obj_move_by(lv_obj_t* obj, int32_t dx, int32_t dy) {
    // Unlike move_to, this sets no pending position and marks no layout. Callers that need a
    // report or a new layout do that themselves.
    if (dx == 0 && dy == 0) return;
    lv_obj_invalidate(obj);
    move_with_children(obj, dx, dy);
    lv_obj_invalidate(obj);
}

// The top-left corner stays fixed and the far edges follow: x1 = 10 with w = 30 gives x2 = 39.
void lv_obj_resize(lv_obj_t* obj, int32_t w, int32_t h) {
    if (lv_obj_get_width(obj) == w && lv_obj_get_height(obj) == h) return;
    // Only the first resize since the last report saves the old area, so a later report compares
    // against the size from before all of the resizes.
    if (!obj->size_change_pending) {
        obj->size_change_pending = 1;
        obj->size_reported = obj->coords;
    }
    lv_obj_invalidate(obj);
    obj->coords.x2 = obj->coords.x1 + w - 1;
    obj->coords.y2 = obj->coords.y1 + h - 1;
    lv_obj_invalidate(obj);
    // Percentages, alignments and the own layout depend on the size.
    for (uint32_t i = 0; i < obj->child_cnt; i++) lv_obj_mark_layout_as_dirty(obj->children[i]);
    // An object with a layout has to run it again for the new size.
    if (lv_obj_get_style_layout(obj, LV_PART_MAIN) != LV_LAYOUT_NONE) {
        lv_obj_mark_layout_as_dirty(obj);
    }
    // The parent may take its size from its children or lay them out.
    if (obj->parent != nullptr) lv_obj_child_geometry_changed(obj->parent);
}

// True only for a child of a flex parent whose flex grow is above zero, and only along the flow's
// main axis. For a column flow with grow 1 this is true for the vertical axis alone.
bool lv_obj_size_from_layout(const lv_obj_t* obj, bool horizontal) {
    if (!lv_obj_is_layout_positioned(obj)) return false;
    if (lv_obj_get_style_layout(obj->parent, LV_PART_MAIN) != LV_LAYOUT_FLEX) return false;
    const bool row = (lv_obj_get_style_flex_flow(obj->parent, LV_PART_MAIN) & LV_FLEX_COLUMN) == 0;
    return row == horizontal && lv_obj_get_style_flex_grow(obj, LV_PART_MAIN) > 0;
}

// A null object yields false, so a missing parent never counts as content-sized.
bool lv_obj_is_content_sized(const lv_obj_t* obj, bool horizontal) {
    if (obj == nullptr) return false;
    return (horizontal ? lv_obj_get_style_width(obj, LV_PART_MAIN)
                       : lv_obj_get_style_height(obj, LV_PART_MAIN)) == LV_SIZE_CONTENT;
}

// A parent needs a new layout after a child's change only if it has a layout or takes its size
// from its content along either axis.
void lv_obj_child_geometry_changed(lv_obj_t* parent) {
    if (lv_obj_get_style_layout(parent, LV_PART_MAIN) != LV_LAYOUT_NONE ||
        lv_obj_is_content_sized(parent, true) || lv_obj_is_content_sized(parent, false)) {
        lv_obj_mark_layout_as_dirty(parent);
    }
}

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}

// Stored as the x style, which refresh_pos resolves relative to the alignment point (a percentage
// meaning a share of the parent's content width).
void lv_obj_set_x(lv_obj_t* obj, int32_t x) {
    lv_obj_set_style_x(obj, x, LV_PART_MAIN);
}

void lv_obj_set_y(lv_obj_t* obj, int32_t y) {
    lv_obj_set_style_y(obj, y, LV_PART_MAIN);
}

void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

// The width style may be a fixed value, a percentage or LV_SIZE_CONTENT. style_size resolves all
// three.
void lv_obj_set_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_style_width(obj, w, LV_PART_MAIN);
}

void lv_obj_set_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_style_height(obj, h, LV_PART_MAIN);
}

void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) {
    lv_obj_set_style_align(obj, align, LV_PART_MAIN);
}

// The offsets are relative to the chosen alignment point, not to the parent's top-left.
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_style_align(obj, align, LV_PART_MAIN);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

void lv_obj_center(lv_obj_t* obj) {
    lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0);
}

void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs,
                     int32_t y_ofs) {
    // The sizes and positions read below must be current.
    lv_obj_update_layout(obj);
    const lv_obj_t* parent = obj->parent;
    // A screen has no parent to align within and is left unchanged.
    if (parent == nullptr) return;
    if (base == nullptr) base = parent;
    const int32_t w = lv_obj_get_width(obj);
    const int32_t h = lv_obj_get_height(obj);
    const int32_t bw = lv_obj_get_width(base);
    const int32_t bh = lv_obj_get_height(base);
    const int32_t cw = lv_obj_get_content_width(base);
    const int32_t ch = lv_obj_get_content_height(base);
    const int32_t bleft = lv_obj_get_style_space_left(base, LV_PART_MAIN);
    const int32_t btop = lv_obj_get_style_space_top(base, LV_PART_MAIN);
    int32_t x = 0;
    int32_t y = 0;
    // Inside alignments use base's content area, offset by its spaces. OUT_* alignments use base's
    // outer size and place the object just beyond that edge: OUT_BOTTOM_MID with bw = 100, w = 40
    // and bh = 30 gives x = 30, y = 30. Any other value keeps base's outer top-left.
    switch (align) {
        case LV_ALIGN_DEFAULT:
        case LV_ALIGN_TOP_LEFT:
            x = bleft;
            y = btop;
            break;
        case LV_ALIGN_TOP_MID:
            x = bleft + cw / 2 - w / 2;
            y = btop;
            break;
        case LV_ALIGN_TOP_RIGHT:
            x = bleft + cw - w;
            y = btop;
            break;
        case LV_ALIGN_BOTTOM_LEFT:
            x = bleft;
            y = btop + ch - h;
            break;
        case LV_ALIGN_BOTTOM_MID:
            x = bleft + cw / 2 - w / 2;
            y = btop + ch - h;
            break;
        case LV_ALIGN_BOTTOM_RIGHT:
            x = bleft + cw - w;
            y = btop + ch - h;
            break;
        case LV_ALIGN_LEFT_MID:
            x = bleft;
            y = btop + ch / 2 - h / 2;
            break;
        case LV_ALIGN_RIGHT_MID:
            x = bleft + cw - w;
            y = btop + ch / 2 - h / 2;
            break;
        case LV_ALIGN_CENTER:
            x = bleft + cw / 2 - w / 2;
            y = btop + ch / 2 - h / 2;
            break;
        case LV_ALIGN_OUT_TOP_LEFT:
            y = -h;
            break;
        case LV_ALIGN_OUT_TOP_MID:
            x = bw / 2 - w / 2;
            y = -h;
            break;
        case LV_ALIGN_OUT_TOP_RIGHT:
            x = bw - w;
            y = -h;
            break;
        case LV_ALIGN_OUT_BOTTOM_LEFT:
            y = bh;
            break;
        case LV_ALIGN_OUT_BOTTOM_MID:
            x = bw / 2 - w / 2;
            y = bh;
            break;
        case LV_ALIGN_OUT_BOTTOM_RIGHT:
            x = bw - w;
            y = bh;
            break;
        case LV_ALIGN_OUT_LEFT_TOP:
            x = -w;
            break;
        case LV_ALIGN_OUT_LEFT_MID:
            x = -w;
            y = bh / 2 - h / 2;
            break;
        case LV_ALIGN_OUT_LEFT_BOTTOM:
            x = -w;
            y = bh - h;
            break;
        case LV_ALIGN_OUT_RIGHT_TOP:
            x = bw;
            break;
        case LV_ALIGN_OUT_RIGHT_MID:
            x = bw;
            y = bh / 2 - h / 2;
            break;
        case LV_ALIGN_OUT_RIGHT_BOTTOM:
            x = bw;
            y = bh - h;
            break;
    }
    // From base's corner to the parent's content origin.
    x += x_ofs + base->coords.x1 - parent->coords.x1 + parent->scroll.x -
         lv_obj_get_style_space_left(parent, LV_PART_MAIN);
    // The same conversion vertically, undoing the scroll and leading space the way lv_obj_get_y
    // does.
    y += y_ofs + base->coords.y1 - parent->coords.y1 + parent->scroll.y -
         lv_obj_get_style_space_top(parent, LV_PART_MAIN);
    // The result is stored as a plain top-left position computed now. It does not follow base when
    // base moves later.
    lv_obj_set_style_align(obj, LV_ALIGN_TOP_LEFT, LV_PART_MAIN);
    lv_obj_set_pos(obj, x, y);
}

void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) {
    // Narrowed to 16 bits, so a value above 65535 is truncated.
    lv_obj_set_style_layout(obj, static_cast<uint16_t>(layout), LV_PART_MAIN);
}

void lv_obj_update_layout(const lv_obj_t* obj) {
    // A call made while an update runs, such as one from inside layout_core, returns without doing
    // anything.
    if (updating) return;
    lv_obj_t* screen = lv_obj_get_screen(obj);
    do {
        updating = true;
        // Each pass refreshes the dirty objects of the screen. It repeats for as long as a pass
        // leaves the screen dirty again.
        for (uint32_t pass = 0; screen->scr_layout_inv; pass++) {
            // After 64 passes the screen's flag is cleared and the update stops. Objects still
            // flagged stay flagged.
            if (pass == max_layout_passes) {
                LV_LOG_WARN("layouts still changing after %u passes",
                            static_cast<unsigned>(max_layout_passes));
                screen->scr_layout_inv = 0;
                break;
            }
            // Cleared before the pass, so any mark made during the pass asks for another one.
            screen->scr_layout_inv = 0;
            layout_core(screen);
        }
        // The callbacks may update layouts themselves.
        updating = false;
    } while (report_size_changes(screen) && screen->scr_layout_inv);
}

// Returns whether a new layout was requested. Only content-sized objects need one when their own
// content changes.
bool lv_obj_refresh_self_size(lv_obj_t* obj) {
    if (!lv_obj_is_content_sized(obj, true) && !lv_obj_is_content_sized(obj, false)) return false;
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) {
    *coords = obj->coords;
}

// The outer area shrunk by the padding and border on each side.
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area) {
    area->x1 = obj->coords.x1 + lv_obj_get_style_space_left(obj, LV_PART_MAIN);
    area->y1 = obj->coords.y1 + lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    area->x2 = obj->coords.x2 - lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    area->y2 = obj->coords.y2 - lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}

// Relative to the parent's content origin and independent of the parent's scroll. Example: parent
// x1 = 0, left space 10, scroll.x 20, child x1 = -10 gives 0, which is what move_to turns back
// into -10. For a screen the absolute x1 is returned.
int32_t lv_obj_get_x(const lv_obj_t* obj) {
    const lv_obj_t* parent = obj->parent;
    if (parent == nullptr) return obj->coords.x1;
    return obj->coords.x1 - parent->coords.x1 + parent->scroll.x -
           lv_obj_get_style_space_left(parent, LV_PART_MAIN);
}

// One past the right edge: x = 10 with width 30 gives 40.
int32_t lv_obj_get_x2(const lv_obj_t* obj) {
    return lv_obj_get_x(obj) + lv_obj_get_width(obj);
}

int32_t lv_obj_get_y(const lv_obj_t* obj) {
    const lv_obj_t* parent = obj->parent;
    if (parent == nullptr) return obj->coords.y1;
    return obj->coords.y1 - parent->coords.y1 + parent->scroll.y -
           lv_obj_get_style_space_top(parent, LV_PART_MAIN);
}

int32_t lv_obj_get_y2(const lv_obj_t* obj) {
    return lv_obj_get_y(obj) + lv_obj_get_height(obj);
}

int32_t lv_obj_get_width(const lv_obj_t* obj) {
    return lv_area_get_width(&obj->coords);
}

int32_t lv_obj_get_height(const lv_obj_t* obj) {
    return lv_area_get_height(&obj->coords);
}

// May go negative when the spaces exceed the width.
int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    return lv_obj_get_width(obj) - lv_obj_get_style_space_left(obj, LV_PART_MAIN) -
           lv_obj_get_style_space_right(obj, LV_PART_MAIN);
}

int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    return lv_obj_get_height(obj) - lv_obj_get_style_space_top(obj, LV_PART_MAIN) -
           lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}

// The class reports its own content size through GET_SELF_SIZE. It is 0 when no handler sets it.
// lv_obj_get_self_height sends the same event again.
int32_t lv_obj_get_self_width(const lv_obj_t* obj) {
    lv_point_t p = {0, 0};
    lv_obj_send_event(const_cast<lv_obj_t*>(obj), LV_EVENT_GET_SELF_SIZE, &p);
    return p.x;
}

int32_t lv_obj_get_self_height(const lv_obj_t* obj) {
    lv_point_t p = {0, 0};
    lv_obj_send_event(const_cast<lv_obj_t*>(obj), LV_EVENT_GET_SELF_SIZE, &p);
    return p.y;
}

namespace {

// The border counts only on the sides named in the border-side style.
int32_t border_on(const lv_obj_t* obj, lv_part_t part, lv_border_side_t side) {
    if ((lv_obj_get_style_border_side(obj, part) & side) == 0) return 0;
    return lv_obj_get_style_border_width(obj, part);
}

}  // namespace

// Padding plus border on one side. Padding 8 and a left border of 2 give 10.
int32_t lv_obj_get_style_space_left(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_left(obj, part) + border_on(obj, part, LV_BORDER_SIDE_LEFT);
}

int32_t lv_obj_get_style_space_right(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_right(obj, part) + border_on(obj, part, LV_BORDER_SIDE_RIGHT);
}

int32_t lv_obj_get_style_space_top(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_top(obj, part) + border_on(obj, part, LV_BORDER_SIDE_TOP);
}

int32_t lv_obj_get_style_space_bottom(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_bottom(obj, part) + border_on(obj, part, LV_BORDER_SIDE_BOTTOM);
}
