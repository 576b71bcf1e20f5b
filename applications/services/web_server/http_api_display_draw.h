// The body of POST "/api/display/draw", read into the owner, the priority and the elements for
// the Canvas application. Every body is outside input: anything malformed, out of range or
// beyond the limits below makes the whole request invalid, and nothing is shown.
//
// The body is a JSON object: "app_id" (required; a plain name of letters, digits, "_" and "-"),
// "priority" (1 to 10, the integer part; default 6) and "elements" (required; an array of at
// most kApiDisplayMaxElements element objects). An element has "id" (required), "timeout"
// (seconds; negative counts as 0), "display_until" (a Unix time in a string of decimal digits;
// with a timeout it must be 0 or negative), "x" and "y" (16-bit), "align", "display" ("front" or
// "back") and "type" ("text", "image", "anim" or "countdown"), then the type's own keys.
//
// File paths come from outside: a "path" is a file below the owner's asset folder and is refused
// when it is absolute or holds ".." or "\"; the application folder of "builtin_image" and
// "builtin_anim" is a plain name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <canvas_element.h>

// The longest body read and the most elements a request draws.
inline constexpr size_t kApiDisplayMaxBodySize = 16384;
inline constexpr size_t kApiDisplayMaxElements = 32;
// The longest app id, element id, text, path and section.
inline constexpr size_t kApiDisplayMaxIdLength = 63;
inline constexpr size_t kApiDisplayMaxTextLength = 255;
inline constexpr size_t kApiDisplayMaxPathLength = 127;

typedef struct {
    char app_id[kApiDisplayMaxIdLength + 1];
    int32_t priority;
    CanvasElementList elements;
} ApiDisplayDrawRequest;

// Reads the body into `request` (zeroed first); false when it is invalid. Either way the request
// is freed with api_display_draw_request_clear.
bool api_display_draw_parse(const char* body, size_t length, ApiDisplayDrawRequest* request);
void api_display_draw_request_clear(ApiDisplayDrawRequest* request);

// Whether some element is visible at the Unix time `now`: without a deadline, or with one later.
bool api_display_any_visible(const CanvasElementList* elements, int64_t now);

// A plain name: 1 or more letters, digits, "_" and "-".
bool api_display_is_plain_name(const char* text, size_t length);
