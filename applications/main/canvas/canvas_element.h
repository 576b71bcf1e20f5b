// One drawing element of the Canvas application, as the display routes of the HTTP API fill it:
// an image, a frame animation, a text or a countdown placed on the front or the back display,
// with an optional lifetime. Elements own their id and the strings of their type; a list of them
// is a growable array whose entries are copied and freed with the element's own operations.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <anim_file/anim_file_format.h>
#include <countdown.h>
#include <gui.h>
#include <toolbox/color.h>
#include <vesk/core/vesk_string.h>
#include <widget.h>

typedef enum : uint8_t {
    CanvasElementTypeImage = 0,
    CanvasElementTypeAnimPlayer = 1,
    CanvasElementTypeText = 2,
    CanvasElementTypeCountdown = 3,
} CanvasElementType;

typedef struct {
    char* id;               // owned; an element with the same id replaces the shown one
    uint32_t timeout;       // lifetime in seconds from now; 0: none
    int64_t display_until;  // Unix seconds until which it is shown; 0 or negative: no deadline
    int16_t x;              // display coordinates of the element's alignment point
    int16_t y;
    GuiDisplayId display;
    Align align;
    CanvasElementType type;
    union {
        struct {
            VeskString* file_path;
        } image;
        struct {
            VeskString* file_path;
            VeskString* section;
            AnimFilePlayFlag flags;
        } anim_player;
        struct {
            char* text_str;  // owned
            GuiFont font;
            Color color;
            size_t width;            // 0: fit the text
            size_t scroll_rate_cpm;  // characters a minute; 0: no scrolling
        } text;
        struct {
            int64_t timestamp;  // Unix seconds
            Color color;
            CountdownDirection direction;
            CountdownShowHour hours;
        } countdown;
    };
} CanvasElement;

// A deep copy of `source` into `copy`: the id and the strings of its type are duplicated.
void canvas_element_clone(CanvasElement* copy, const CanvasElement* source);
// Frees what the element owns and zeroes it.
void canvas_element_clear(CanvasElement* element);

typedef struct {
    CanvasElement* items;
    size_t count;
    size_t capacity;
} CanvasElementList;

// A new zeroed element at the end of the list.
CanvasElement* canvas_element_list_push(CanvasElementList* list);
// A list on the heap holding copies of every element of `source`.
CanvasElementList* canvas_element_list_alloc_copy(const CanvasElementList* source);
// Clears every element and frees the array; the list is then empty (and may be reused).
void canvas_element_list_clear(CanvasElementList* list);
// Clears the list and frees the heap block of one from canvas_element_list_alloc_copy.
void canvas_element_list_free(CanvasElementList* list);
