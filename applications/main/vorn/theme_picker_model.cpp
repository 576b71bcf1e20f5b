// The theme picker's model on the core's list.
#include <new>

#include <vesk/core/check.h>
#include <vesk/core/list.h>
#include <vesk/core/memmgr.h>

#include "theme_picker_model.h"

namespace {

struct Item {
    VeskListLink<Item> link;
    VornTheme* theme;
};

}  // namespace

struct ThemePickerModel {
    VeskList<Item, &Item::link> items;
    size_t count;
};

// The value-initialising placement new runs the list's constructor on the raw block and zeroes
// `count`, so a new model is empty with a count of 0.
ThemePickerModel* theme_picker_model_alloc(void) {
    auto* model = static_cast<ThemePickerModel*>(memmgr_malloc(sizeof(ThemePickerModel)));
    new (model) ThemePickerModel();
    return model;
}

void theme_picker_model_free(ThemePickerModel* model) {
    vesk_check(model);
    // Each item is unlinked before its theme copy and its own block are freed, so the list never
    // holds a freed item; the loop ends when `front()` gives null.
    while (Item* item = model->items.front()) {
        model->items.remove(item);
        vorn_theme_free(item->theme);
        memmgr_free(item);
    }
    memmgr_free(model);
}

void theme_picker_model_add_item(ThemePickerModel* model, const VornTheme* theme) {
    vesk_check(model && theme);
    auto* item = static_cast<Item*>(memmgr_malloc(sizeof(Item)));
    // Placement new is needed because `memmgr_malloc` gives raw memory and `link` must be
    // constructed before `push_back` uses it.
    new (item) Item();
    item->theme = vorn_theme_alloc_set(theme);
    model->items.push_back(item);
    ++model->count;
}

const VornTheme* theme_picker_model_get_item(const ThemePickerModel* model, size_t index) {
    // Because `index < count`, the walk below never steps past the last item; for index 2 it takes
    // two `next` steps from the front.
    vesk_check(model && index < model->count);
    const Item* item = model->items.front();
    for (size_t i = 0; i < index; ++i) item = model->items.next(item);
    return item->theme;
}

size_t theme_picker_model_get_item_count(const ThemePickerModel* model) {
    vesk_check(model);
    return model->count;
}

int32_t theme_picker_model_get_item_index(const ThemePickerModel* model, const VornTheme* theme) {
    vesk_check(model && theme);
    int32_t index = 0;
    for (const Item* item = model->items.front(); item != nullptr;
         item = model->items.next(item), ++index) {
        // Returns the position of the first item that `vorn_theme_is_equal` matches, counting from
        // 0 at the front.
        if (vorn_theme_is_equal(item->theme, theme)) return index;
    }
    return -1;
}
