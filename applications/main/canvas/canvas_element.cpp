// Copies and frees of canvas elements and their lists; see canvas_element.h.
#include "canvas_element.h"

#include <stdlib.h>
#include <string.h>

#include <vesk/core/check.h>

namespace {

// A null text stays null in the copy, so an absent id or text remains absent.
char* copy_text(const char* text) {
    return text != nullptr ? strdup(text) : nullptr;
}

VeskString* copy_string(const VeskString* string) {
    return string != nullptr ? vesk_string_alloc_set(string) : nullptr;
}

void free_string(VeskString* string) {
    if (string != nullptr) vesk_string_free(string);
}

}  // namespace

void canvas_element_clone(CanvasElement* copy, const CanvasElement* source) {
    vesk_check(copy != nullptr && source != nullptr);
    *copy = *source;
    copy->id = copy_text(source->id);
    // Only the owned pointers of the element's own type are duplicated. A countdown owns nothing
    // beyond its id.
    switch (source->type) {
        case CanvasElementTypeImage:
            copy->image.file_path = copy_string(source->image.file_path);
            break;
        case CanvasElementTypeAnimPlayer:
            copy->anim_player.file_path = copy_string(source->anim_player.file_path);
            copy->anim_player.section = copy_string(source->anim_player.section);
            break;
        case CanvasElementTypeText:
            copy->text.text_str = copy_text(source->text.text_str);
            break;
        case CanvasElementTypeCountdown:
            break;
    }
}

// Frees exactly the pointers that canvas_element_clone duplicates for each type.
void canvas_element_clear(CanvasElement* element) {
    vesk_check(element != nullptr);
    free(element->id);
    switch (element->type) {
        case CanvasElementTypeImage:
            free_string(element->image.file_path);
            break;
        case CanvasElementTypeAnimPlayer:
            free_string(element->anim_player.file_path);
            free_string(element->anim_player.section);
            break;
        case CanvasElementTypeText:
            free(element->text.text_str);
            break;
        case CanvasElementTypeCountdown:
            break;
    }
    // Zeroing leaves null pointers behind. A second clear therefore frees only nulls, which free
    // and free_string both skip.
    memset(element, 0, sizeof *element);
}

CanvasElement* canvas_element_list_push(CanvasElementList* list) {
    vesk_check(list != nullptr);
    // Capacity grows 0, 4, 8, 16 and so on. For example, pushing a fifth element onto a full list
    // of 4 reallocates the array to 8 entries.
    if (list->count == list->capacity) {
        const size_t capacity = list->capacity == 0 ? 4 : list->capacity * 2;
        auto* items =
            static_cast<CanvasElement*>(realloc(list->items, capacity * sizeof(CanvasElement)));
        vesk_check(items != nullptr);
        list->items = items;
        list->capacity = capacity;
    }
    // Pointers into items stay valid only until a later push reallocates the array.
    CanvasElement* element = &list->items[list->count++];
    memset(element, 0, sizeof *element);
    return element;
}

// The calloc'd list starts with no array and a capacity of 0, so the first push allocates room for
// 4 elements.
CanvasElementList* canvas_element_list_alloc_copy(const CanvasElementList* source) {
    vesk_check(source != nullptr);
    auto* list = static_cast<CanvasElementList*>(calloc(1, sizeof(CanvasElementList)));
    for (size_t i = 0; i < source->count; ++i) {
        canvas_element_clone(canvas_element_list_push(list), &source->items[i]);
    }
    return list;
}

void canvas_element_list_clear(CanvasElementList* list) {
    vesk_check(list != nullptr);
    for (size_t i = 0; i < list->count; ++i) canvas_element_clear(&list->items[i]);
    free(list->items);
    *list = {};
}

// A null list is ignored.
void canvas_element_list_free(CanvasElementList* list) {
    if (list == nullptr) return;
    canvas_element_list_clear(list);
    free(list);
}
