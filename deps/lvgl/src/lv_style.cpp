// Styles: a small array of (property, value) pairs per style, and the flags and defaults of
// every property, both from the property table.
#include <string.h>

#include <type_traits>

#include "lv_internal.h"

namespace {

template <typename T>
constexpr lv_style_value_t value_of(T value) {
    // Zero-initialised so that the union members not set below read as zero.
    lv_style_value_t v{};
    // The member is chosen at compile time from the row's type: colours go to color, pointers to
    // ptr, and every other type (enums, booleans, coordinates) is converted to num.
    if constexpr (std::is_same_v<T, lv_color_t>) {
        v.color = value;
    } else if constexpr (std::is_pointer_v<T>) {
        v.ptr = value;
    } else {
        v.num = static_cast<int32_t>(value);
    }
    return v;
}

// One row of the property table, stored at its own id. Slots without a row keep the
// value-initialised zeros of make_property_table, so known is false for them.
struct PropertyInfo {
    bool known;  // a row of the table has this id
    uint8_t flags;
    lv_style_value_t default_value;
};

// The table's rows by id.
struct PropertyTable {
    PropertyInfo by_id[LV_STYLE_NUM_BUILT_IN_PROPS];
};

// Built at compile time. Each row of LV_STYLE_PROPERTIES writes its slot, and every other slot
// stays unknown with flags 0 and a zero default.
constexpr PropertyTable make_property_table() {
    PropertyTable t{};
#define LV_STYLE_PROPERTY_INFO(name, ID, id, type, member, flags, default_value) \
    t.by_id[id] = PropertyInfo{true, static_cast<uint8_t>(flags), value_of<type>(default_value)};
    LV_STYLE_PROPERTIES(LV_STYLE_PROPERTY_INFO)
#undef LV_STYLE_PROPERTY_INFO
    return t;
}

constexpr PropertyTable property_table = make_property_table();

// Each row's id is its own, inside LVGL's range of built-in ids.
constexpr bool ids_unique() {
    bool taken[LV_STYLE_NUM_BUILT_IN_PROPS] = {};
#define LV_STYLE_PROPERTY_TAKEN(name, ID, id, type, member, flags, default_value)                \
    if (id <= LV_STYLE_PROP_INV || id >= LV_STYLE_LAST_BUILT_IN_PROP || taken[id]) return false; \
    taken[id] = true;
    LV_STYLE_PROPERTIES(LV_STYLE_PROPERTY_TAKEN)
#undef LV_STYLE_PROPERTY_TAKEN
    return true;
}
// Checked at compile time, so a row with a repeated or out-of-range id breaks the build instead of
// silently overwriting another row.
static_assert(ids_unique());

// Gives nullptr both for ids past the table and for ids inside it with no row, so callers need
// only one test.
const PropertyInfo* info_of(lv_style_prop_t prop) {
    if (prop >= LV_STYLE_NUM_BUILT_IN_PROPS || !property_table.by_id[prop].known) return nullptr;
    return &property_table.by_id[prop];
}

// A linear search over the style's pairs. Each property appears at most once, because
// lv_style_set_prop replaces an existing pair rather than adding a second.
lv_style_const_prop_t* find(const lv_style_t* style, lv_style_prop_t prop) {
    for (uint8_t i = 0; i < style->prop_cnt; i++) {
        if (style->props[i].prop == prop) return &style->props[i];
    }
    return nullptr;
}

}  // namespace

void lv_style_init(lv_style_t* style) {
    *style = lv_style_t{};
}

void lv_style_reset(lv_style_t* style) {
    lv_free(style->props);
    *style = lv_style_t{};
}

void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    LV_ASSERT(info_of(prop) != nullptr);
    // An existing pair is overwritten in place, keeping its position and the array's size.
    if (lv_style_const_prop_t* existing = find(style, prop)) {
        existing->value = value;
        return;
    }
    // Otherwise the array grows by exactly one pair per new property, and new pairs go at the end.
    auto* grown = static_cast<lv_style_const_prop_t*>(
        lv_realloc(style->props, (style->prop_cnt + 1u) * sizeof(lv_style_const_prop_t)));
    LV_ASSERT_MALLOC(grown);
    style->props = grown;
    style->props[style->prop_cnt++] = {prop, value};
}

lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop,
                                 lv_style_value_t* value) {
    const lv_style_const_prop_t* found = find(style, prop);
    // On a miss, *value is left as it was.
    if (found == nullptr) return LV_STYLE_RES_NOT_FOUND;
    *value = found->value;
    return LV_STYLE_RES_FOUND;
}

bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    lv_style_const_prop_t* found = find(style, prop);
    if (found == nullptr) return false;
    const auto index = static_cast<uint8_t>(found - style->props);
    // Shifts the pairs after the removed one down by one. For example, with 3 pairs and index 0, 3
    // − 0 − 1 = 2 pairs move; removing the last pair moves none.
    memmove(found, found + 1, (style->prop_cnt - index - 1u) * sizeof(lv_style_const_prop_t));
    // Removing the last remaining pair frees the array through lv_style_reset, so an empty style
    // holds no allocation.
    if (--style->prop_cnt == 0) lv_style_reset(style);
    return true;
}

bool lv_style_is_empty(const lv_style_t* style) {
    return style->prop_cnt == 0;
}

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    const PropertyInfo* info = info_of(prop);
    // An unknown id yields an all-zero value.
    return info != nullptr ? info->default_value : lv_style_value_t{};
}

uint8_t lv_style_prop_get_flags(lv_style_prop_t prop) {
    // LV_STYLE_PROP_ANY has no row of its own and stands for every flag.
    if (prop == LV_STYLE_PROP_ANY) return LV_STYLE_PROP_FLAG_ALL;
    const PropertyInfo* info = info_of(prop);
    return info != nullptr ? info->flags : 0;
}
