// The styles of objects: the style list of each object, the cascade, and the refreshes that
// follow a change.
#include <string.h>

#include "lv_internal.h"

namespace {

// Refreshes run unless disabled (nests: each disable is matched by an enable).
constinit int32_t refresh_disabled = 0;

lv_part_t part_of(const lv_obj_style_t& s) {
    return lv_obj_style_get_selector_part(s.selector);
}
lv_state_t state_of(const lv_obj_style_t& s) {
    return lv_obj_style_get_selector_state(s.selector);
}

// Grows the array by one entry with lv_realloc, which also serves the null array of an object with
// no styles. It then shifts the entries from index onward up one slot; index may equal style_cnt
// to append.
void insert_style(lv_obj_t* obj, uint32_t index, const lv_obj_style_t& entry) {
    auto* grown = static_cast<lv_obj_style_t*>(
        lv_realloc(obj->styles, (obj->style_cnt + 1) * sizeof(lv_obj_style_t)));
    LV_ASSERT_MALLOC(grown);
    obj->styles = grown;
    memmove(&obj->styles[index + 1], &obj->styles[index],
            (obj->style_cnt - index) * sizeof(lv_obj_style_t));
    obj->styles[index] = entry;
    obj->style_cnt++;
}

// Local styles belong to the object, so they are reset and freed here, while shared styles are
// only unlinked. The last removal frees the array and nulls it, so the next insert_style starts
// from an empty array again.
void remove_style_at(lv_obj_t* obj, uint32_t index) {
    if (obj->styles[index].is_local) {
        auto* local = const_cast<lv_style_t*>(obj->styles[index].style);
        lv_style_reset(local);
        lv_free(local);
    }
    memmove(&obj->styles[index], &obj->styles[index + 1],
            (obj->style_cnt - index - 1) * sizeof(lv_obj_style_t));
    if (--obj->style_cnt == 0) {
        lv_free(obj->styles);
        obj->styles = nullptr;
    }
}

// Matches the selector exactly, part and state together, so a local style for a pressed state is
// kept apart from the default-state one.
lv_style_t* find_local_style(const lv_obj_t* obj, lv_style_selector_t selector) {
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        if (obj->styles[i].is_local && obj->styles[i].selector == selector) {
            return const_cast<lv_style_t*>(obj->styles[i].style);
        }
    }
    return nullptr;
}

// Step 1 of the cascade on one object and part.
bool find_in_styles(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop,
                    lv_style_value_t* value) {
    const lv_state_t state = obj->state;
    // Starting at -1 lets default-state styles, whose state is 0, count as found.
    int32_t best_state = -1;
    // A style applies when its part matches and every one of its state bits is set on the object.
    // Among the styles that hold the property, the numerically higher state wins, and on a tie the
    // earlier entry wins. For example, with state bits A and B set on the object and B the higher
    // bit, a B style beats an A style, and a style needing bit C is skipped.
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_t& s = obj->styles[i];
        const lv_state_t style_state = state_of(s);
        if (part_of(s) != part || (style_state & ~state) != 0) continue;
        if (static_cast<int32_t>(style_state) <= best_state) continue;
        lv_style_value_t v;
        // A style without the property leaves best_state alone, so lower-state styles further on
        // can still supply it.
        if (lv_style_get_prop(s.style, prop, &v) != LV_STYLE_RES_FOUND) continue;
        *value = v;
        // An exact match is the highest value any subset of the object's state bits can have, so
        // no later entry can beat it.
        if (style_state == state) return true;
        best_state = style_state;
    }
    return best_state >= 0;
}

// Walks from the class up through its bases and takes the first nonzero default. Any prop other
// than width reads the height default.
int32_t class_default_size(const lv_obj_class_t* c, lv_style_prop_t prop) {
    for (; c != nullptr; c = c->base_class) {
        const int32_t size = prop == LV_STYLE_WIDTH ? c->width_def : c->height_def;
        if (size != 0) return size;
    }
    return 0;
}

// Walks depth first; obj itself gets no event, only its descendants.
void refresh_children(lv_obj_t* obj) {
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        lv_obj_send_event(child, LV_EVENT_STYLE_CHANGED, nullptr);
        refresh_children(child);
    }
}

// Refreshes each object at most once, for the part of its first matching entry. A null style
// matches any entry, so every object with styles is refreshed. Children are visited whether or not
// the parent matched.
void report_style_change(const lv_style_t* style, lv_obj_t* obj) {
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        if (style == nullptr || obj->styles[i].style == style) {
            lv_obj_refresh_style(obj, part_of(obj->styles[i]), LV_STYLE_PROP_ANY);
            break;
        }
    }
    for (uint32_t i = 0; i < obj->child_cnt; i++) report_style_change(style, obj->children[i]);
}

bool has_layout_property(const lv_style_t* style) {
    for (uint8_t i = 0; i < style->prop_cnt; i++) {
        if (lv_style_prop_has_flag(style->props[i].prop, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The counter nests, so two disables need two enables before refreshes run again.
bool lv_obj_style_refresh_enabled(void) {
    return refresh_disabled == 0;
}

void lv_obj_enable_style_refresh(bool en) {
    refresh_disabled += en ? -1 : 1;
}

void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    // Any earlier copy of the same style and selector is removed with refreshes off. This prevents
    // a second refresh and a duplicate entry; the single refresh follows the insert.
    lv_obj_enable_style_refresh(false);
    lv_obj_remove_style(obj, style, selector);
    lv_obj_enable_style_refresh(true);
    // Added styles go after the local ones but ahead of earlier added styles. For the same state
    // the newest added style therefore wins, while a local style still outranks it.
    uint32_t index = 0;
    while (index < obj->style_cnt && obj->styles[index].is_local) index++;
    insert_style(obj, index, {style, selector, 0});
    lv_obj_refresh_style(obj, selector, LV_STYLE_PROP_ANY);
}

void lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    const lv_state_t state = lv_obj_style_get_selector_state(selector);
    const lv_part_t part = lv_obj_style_get_selector_part(selector);
    bool removed = false;
    // After a removal the next entry slides into slot i, so i only advances when nothing was
    // removed.
    for (uint32_t i = 0; i < obj->style_cnt;) {
        const lv_obj_style_t& s = obj->styles[i];
        // LV_STATE_ANY and LV_PART_ANY act as wildcards, and a null style matches any entry.
        if ((state == LV_STATE_ANY || state_of(s) == state) &&
            (part == LV_PART_ANY || part_of(s) == part) && (style == nullptr || s.style == style)) {
            remove_style_at(obj, i);
            removed = true;
        } else {
            i++;
        }
    }
    if (removed) lv_obj_refresh_style(obj, part, LV_STYLE_PROP_ANY);
}

void lv_obj_remove_style_all(lv_obj_t* obj) {
    // Wildcards match every entry, including local styles, which are freed.
    lv_obj_remove_style(obj, nullptr, LV_PART_ANY | LV_STATE_ANY);
}

void lv_obj_report_style_change(lv_style_t* style) {
    for (lv_display_t* d = lv_display_get_next(nullptr); d != nullptr; d = lv_display_get_next(d)) {
        for (uint32_t i = 0; i < d->screen_cnt; i++) report_style_change(style, d->screens[i]);
    }
}

void lv_obj_refresh_style(lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop) {
    // While refreshes are disabled the refresh is dropped, not deferred.
    if (!lv_obj_style_refresh_enabled()) return;
    // Invalidates first, so the area the object covered before the change is redrawn.
    lv_obj_invalidate(obj);
    const lv_part_t part = lv_obj_style_get_selector_part(selector);
    const bool main_part = part == LV_PART_ANY || part == LV_PART_MAIN;
    const bool layout = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE);
    if (layout) {
        // Another part's sizes matter to the object only when its size follows its content.
        if (main_part || lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT ||
            lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT) {
            lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr);
            lv_obj_mark_layout_as_dirty(obj);
        }
        // Only the main part's sizes move the object within its parent's layout.
        if (main_part && obj->parent != nullptr) lv_obj_mark_layout_as_dirty(obj->parent);
    }
    // Inheritable main-part values reach descendants through the cascade, so each descendant gets
    // LV_EVENT_STYLE_CHANGED.
    if (main_part && lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE)) {
        refresh_children(obj);
    }
}

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    lv_style_value_t value{};
    const bool inheritable = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    // For an inheritable property the search runs through the requested part, then the object's
    // main part, then the main part of each parent up to the root. A non-inheritable property
    // checks only the requested part of obj.
    for (const lv_obj_t* o = obj; o != nullptr;) {
        if (find_in_styles(o, part, prop, &value)) return value;
        if (!inheritable) break;
        if (part != LV_PART_MAIN) {
            part = LV_PART_MAIN;  // the object's own main part, before the parent
            continue;
        }
        o = o->parent;
    }
    // Width and height fall back to the class default only for the main part. Other parts keep the
    // zero from the initializer.
    if (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT) {
        if (part == LV_PART_MAIN) value.num = class_default_size(obj->class_p, prop);
        return value;
    }
    return lv_style_prop_get_default(prop);
}

void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    // Each exact selector has one local style, created on first use and inserted at the front so
    // it is searched before added styles. The object owns it.
    lv_style_t* local = find_local_style(obj, selector);
    if (local == nullptr) {
        local = static_cast<lv_style_t*>(lv_malloc(sizeof(lv_style_t)));
        LV_ASSERT_MALLOC(local);
        lv_style_init(local);
        insert_style(obj, 0, {local, selector, 1});
    }
    lv_style_set_prop(local, prop, value);
    // Passing the prop that was set lets lv_obj_refresh_style skip layout and child work for props
    // without those flags.
    lv_obj_refresh_style(obj, selector, prop);
}

lv_style_res_t lv_obj_get_local_style_prop(const lv_obj_t* obj, lv_style_prop_t prop,
                                           lv_style_value_t* value, lv_style_selector_t selector) {
    // Reads only this selector's local style, with no cascade and no defaults.
    const lv_style_t* local = find_local_style(obj, selector);
    return local != nullptr ? lv_style_get_prop(local, prop, value) : LV_STYLE_RES_NOT_FOUND;
}

bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop,
                                    lv_style_selector_t selector) {
    lv_style_t* local = find_local_style(obj, selector);
    // Returns false when the selector has no local style or that style lacked the prop.
    if (local == nullptr || !lv_style_remove_prop(local, prop)) return false;
    // An emptied local style is unlinked and freed, so later lookups for this selector find
    // nothing.
    if (lv_style_is_empty(local)) {
        for (uint32_t i = 0; i < obj->style_cnt; i++) {
            if (obj->styles[i].style == local) {
                remove_style_at(obj, i);
                break;
            }
        }
    }
    lv_obj_refresh_style(obj, selector, prop);
    return true;
}

lv_style_state_cmp_t lv_obj_style_state_compare(const lv_obj_t* obj, lv_state_t state1,
                                                lv_state_t state2) {
    // An entry that applies in both states or in neither cannot change the look. The first entry
    // that applies in only one state and has a layout property decides the result at once; any
    // other difference means redraw only. The entry's part is not checked.
    lv_style_state_cmp_t result = LV_STYLE_STATE_CMP_SAME;
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_state_t style_state = state_of(obj->styles[i]);
        const bool in_state1 = (style_state & ~state1) == 0;
        const bool in_state2 = (style_state & ~state2) == 0;
        if (in_state1 == in_state2) continue;
        if (has_layout_property(obj->styles[i].style)) return LV_STYLE_STATE_CMP_DIFF_LAYOUT;
        result = LV_STYLE_STATE_CMP_DIFF_REDRAW;
    }
    return result;
}
