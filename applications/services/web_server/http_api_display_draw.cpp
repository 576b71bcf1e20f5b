// The draw body's reading; see http_api_display_draw.h.
#include "http_api_display_draw.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>
#include <toolbox/json_field.h>

namespace {

// Roots for owner files and built-in application files, joined by read_file_path.
constexpr char kAssetsFolder[] = "/ext/assets";
constexpr char kAppsAssetsFolder[] = "/ext/apps_assets";
// The smallest magnitude that counts as non-zero for the width and the scroll rate.
constexpr double kEpsilon = 2.2e-16;
// The widest text box and the fastest scroll, in pixels and characters a minute.
constexpr double kMaxWidth = 1024;
// Width must be at least kEpsilon and at most kMaxWidth; the scroll rate may dip to minus kEpsilon
// and reach kMaxScrollRate.
constexpr double kMaxScrollRate = 100000;

// Lookup tables: position = value; an empty first entry rejects unknown names.
const char* const alignments[] = {nullptr,       "top_left",   "top_mid",      "top_right",
                                  "bottom_left", "bottom_mid", "bottom_right", "mid_left",
                                  "mid_right",   "center"};
static_assert(sizeof alignments / sizeof alignments[0] == AlignMax);
const char* const font_names[] = {
    nullptr,  nullptr, nullptr, nullptr, nullptr, "small", "medium_condensed",
    "medium", "big",   nullptr, nullptr, nullptr, nullptr};
static_assert(sizeof font_names / sizeof font_names[0] == GuiFontMax);
const char* const direction_lut[] = {"time_left", "time_since"};
const char* const hours_lut[] = {"always", "when_non_zero"};
const char* const displays[] = {"front", "back"};

// Colour used when a text or countdown gives none.
constexpr Color kWhite = {0xFF, 0xFF, 0xFF, 0xFF};

// Only a present, well-typed member counts; used for required members.
bool is_ok(JsonFieldStatus status) {
    return status == JsonFieldStatusOk;
}

// An optional member: absent is fine, anything else must read.
bool optional(JsonFieldStatus status) {
    return status == JsonFieldStatusOk || status == JsonFieldStatusMissing;
}

// A string of decimal digits (a leading "-" allowed when `negative_ok`) that fits 64 bits.
bool parse_integer_text(const char* text, bool negative_ok, int64_t* value) {
    // The sign is skipped for counting, but strtoll reads the whole text, so "-42" yields -42; a
    // lone "-" leaves no digits and fails.
    const char* digits = text;
    if (negative_ok && *digits == '-') ++digits;
    const size_t count = strlen(digits);
    // Eighteen digits at most keeps every accepted value below 10^18, inside int64_t, so strtoll
    // cannot overflow.
    if (count == 0 || count > 18) return false;
    for (size_t i = 0; i < count; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return false;
    }
    *value = strtoll(text, nullptr, 10);
    return true;
}

// An optional integer text member; true when absent (value untouched) or valid.
bool read_integer_text(const cJSON* object, const char* name, bool negative_ok, bool required,
                       int64_t* value) {
    const char* text = nullptr;
    const JsonFieldStatus status = json_field_read_text(object, name, &text, 20);
    // The required flag only matters for an absent member; present but invalid text always fails.
    if (status == JsonFieldStatusMissing) return !required;
    return is_ok(status) && parse_integer_text(text, negative_ok, value);
}

bool read_color(const cJSON* object, Color* color) {
    *color = kWhite;
    const char* text = nullptr;
    const JsonFieldStatus status = json_field_read_text(object, "color", &text, 9);
    if (status == JsonFieldStatusMissing) return true;
    return is_ok(status) && color_parse_hexa_string(text, color);
}

// A path below the owner's folder: not absolute, no "..", no "\".
bool is_safe_relative_path(const char* path) {
    // Any "..", even inside a name such as "a..b", is refused.
    return path[0] != '\0' && path[0] != '/' && strstr(path, "..") == nullptr &&
           strchr(path, '\\') == nullptr;
}

// The file of an image or an animation: exactly one of "path" (`/ext/assets/<app_id>/<path>`)
// and the built-in form "<application>/.../<name>"
// (`/ext/apps_assets/<application>/<folder>/<name><suffix>`).
bool read_file_path(const cJSON* object, const char* app_id, const char* builtin_key,
                    const char* folder, const char* suffix, VeskString** file_path) {
    const char* path = nullptr;
    const char* builtin = nullptr;
    const JsonFieldStatus path_status =
        json_field_read_text(object, "path", &path, kApiDisplayMaxPathLength);
    const JsonFieldStatus builtin_status =
        json_field_read_text(object, builtin_key, &builtin, kApiDisplayMaxPathLength);
    if (!optional(path_status) || !optional(builtin_status)) return false;
    // Both present or both absent are refused.
    if ((path != nullptr) == (builtin != nullptr)) return false;
    if (path != nullptr) {
        if (!is_safe_relative_path(path)) return false;
        *file_path = vesk_string_alloc_printf("%s/%s/%s", kAssetsFolder, app_id, path);
        return true;
    }
    // The application is the text before the first slash and the name the text after the last one;
    // segments between are dropped, so "clock/icons/bell" as an image gives
    // /ext/apps_assets/clock/images/bell.bin.
    const char* first = strchr(builtin, '/');
    const char* last = strrchr(builtin, '/');
    if (first == nullptr) return false;
    const char* name = last + 1;
    const size_t application_length = static_cast<size_t>(first - builtin);
    // The application must be a plain name, so it holds no dot or slash; "clock/" fails on its
    // empty name.
    if (!api_display_is_plain_name(builtin, application_length) || *name == '\0' ||
        strchr(name, '\\') != nullptr || strcmp(name, "..") == 0) {
        return false;
    }
    *file_path = vesk_string_alloc_printf("%s/%.*s/%s/%s%s", kAppsAssetsFolder,
                                          static_cast<int>(application_length), builtin, folder,
                                          name, suffix);
    return true;
}

bool parse_text(const cJSON* object, const char*, CanvasElement* element) {
    element->type = CanvasElementTypeText;
    const char* text = nullptr;
    if (!is_ok(json_field_read_text(object, "text", &text, kApiDisplayMaxTextLength))) return false;
    // Copied before the remaining checks, so the element owns the text even when a later member
    // fails.
    element->text.text_str = strdup(text);
    if (!is_ok(json_field_read_enum(object, "font", font_names, &element->text.font))) {
        return false;
    }
    if (!read_color(object, &element->text.color)) return false;
    double width = 0;
    JsonFieldStatus status = json_field_read_number(object, "width", &width);
    if (is_ok(status)) {
        if (width < kEpsilon || width > kMaxWidth) return false;
        // Truncated toward zero: a width of 12.7 becomes 12.
        element->text.width = static_cast<size_t>(width);
    } else if (status != JsonFieldStatusMissing) {
        return false;
    }
    double rate = 0;
    status = json_field_read_number(object, "scroll_rate", &rate);
    if (is_ok(status)) {
        if (rate < -kEpsilon || rate > kMaxScrollRate) return false;
        // Negatives within kEpsilon and zero both mean no scrolling; 2.9 becomes 2.
        element->text.scroll_rate_cpm = rate > 0 ? static_cast<size_t>(rate) : 0;
    } else if (status != JsonFieldStatusMissing) {
        return false;
    }
    return true;
}

bool parse_image(const cJSON* object, const char* app_id, CanvasElement* element) {
    element->type = CanvasElementTypeImage;
    return read_file_path(object, app_id, "builtin_image", "images", ".bin",
                          &element->image.file_path);
}

bool parse_anim(const cJSON* object, const char* app_id, CanvasElement* element) {
    element->type = CanvasElementTypeAnimPlayer;
    if (!read_file_path(object, app_id, "builtin_anim", "animations", ".anim",
                        &element->anim_player.file_path)) {
        return false;
    }
    // When "section" is absent the pointer keeps "default", since an optional read leaves it
    // untouched.
    const char* section = "default";
    if (!optional(json_field_read_text(object, "section", &section, kApiDisplayMaxIdLength))) {
        return false;
    }
    element->anim_player.section = vesk_string_alloc_set_str(section);
    bool loop = false;
    bool await_end = false;
    if (!optional(json_field_read_bool(object, "loop", &loop)) ||
        !optional(json_field_read_bool(object, "await_previous_end", &await_end))) {
        return false;
    }
    // Each boolean adds one flag; neither set gives no flags.
    element->anim_player.flags = static_cast<AnimFilePlayFlag>(
        (loop ? AnimFilePlayFlagLoop : 0) | (await_end ? AnimFilePlayFlagFinishCurrent : 0));
    return true;
}

// A name of `table`, or 0 for an unknown one; required.
template <typename Enum, size_t kCount>
bool read_name_or_first(const cJSON* object, const char* name, const char* const (&table)[kCount],
                        Enum* value) {
    const char* text = nullptr;
    if (!is_ok(json_field_read_text(object, name, &text))) return false;
    *value = static_cast<Enum>(0);
    for (size_t i = 0; i < kCount; ++i) {
        if (strcmp(text, table[i]) == 0) *value = static_cast<Enum>(i);
    }
    return true;
}

bool parse_countdown(const cJSON* object, const char*, CanvasElement* element) {
    element->type = CanvasElementTypeCountdown;
    // The timestamp is required and may not be negative; all four reads must succeed, in order.
    return read_color(object, &element->countdown.color) &&
           read_integer_text(object, "timestamp", false, true, &element->countdown.timestamp) &&
           read_name_or_first(object, "direction", direction_lut, &element->countdown.direction) &&
           read_name_or_first(object, "show_hours", hours_lut, &element->countdown.hours);
}

// Reads the members of one element type into an element whose common members are already set.
typedef bool (*ElementParser)(const cJSON* object, const char* app_id, CanvasElement* element);

typedef struct {
    const char* type;
    ElementParser parser;
} ApiDisplayElementTypeAssoc;

// Matched exactly against the element's "type"; an unknown type makes the whole body fail.
const ApiDisplayElementTypeAssoc element_parsers[] = {
    {"text", parse_text},
    {"image", parse_image},
    {"anim", parse_anim},
    {"countdown", parse_countdown},
};

bool parse_element(const cJSON* object, const char* app_id, CanvasElement* element) {
    if (!cJSON_IsObject(object)) return false;
    const char* id = nullptr;
    // The id is required and may not be empty.
    if (!is_ok(json_field_read_text(object, "id", &id, kApiDisplayMaxIdLength)) || *id == '\0') {
        return false;
    }
    element->id = strdup(id);
    if (!optional(json_field_read_number_clamped(object, "timeout", &element->timeout))) {
        return false;
    }
    if (!read_integer_text(object, "display_until", true, false, &element->display_until)) {
        return false;
    }
    // A non-zero timeout and a positive display_until exclude each other; a zero or negative
    // display_until counts as no deadline.
    if (element->timeout != 0 && element->display_until > 0) return false;
    if (!optional(json_field_read_number(object, "x", &element->x)) ||
        !optional(json_field_read_number(object, "y", &element->y)) ||
        !optional(json_field_read_enum(object, "align", alignments, &element->align)) ||
        !optional(json_field_read_enum(object, "display", displays, &element->display))) {
        return false;
    }
    const char* type = nullptr;
    if (!is_ok(json_field_read_text(object, "type", &type))) return false;
    // The type is read after the common members, so the type parser sees them already set.
    for (const ApiDisplayElementTypeAssoc& row : element_parsers) {
        if (strcmp(type, row.type) == 0) return row.parser(object, app_id, element);
    }
    return false;
}

}  // namespace

// Letters, digits, "_" and "-" only, and at least one, so the name cannot hold a path separator or
// a dot.
bool api_display_is_plain_name(const char* text, size_t length) {
    if (length == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!plain) return false;
    }
    return true;
}

bool api_display_draw_parse(const char* body, size_t length, ApiDisplayDrawRequest* request) {
    *request = {};
    // Set after zeroing, so a body without "priority" asks for 6; a given one must lie in 1 to 10.
    request->priority = 6;
    // The zeroed request is left on every failure, so clearing it afterwards is always valid.
    if (body == nullptr || length == 0 || length > kApiDisplayMaxBodySize) return false;
    cJSON* root = cJSON_ParseWithLength(body, length);
    bool valid =
        cJSON_IsObject(root) &&
        is_ok(json_field_read_string(root, "app_id", request->app_id, sizeof request->app_id)) &&
        api_display_is_plain_name(request->app_id, strlen(request->app_id)) &&
        optional(json_field_read_number(root, "priority", &request->priority,
                                        JsonFieldRange<int32_t>{1, 10}));
    const cJSON* elements = valid ? cJSON_GetObjectItemCaseSensitive(root, "elements") : nullptr;
    // The count is checked before any element is read, so an oversized array fails without pushing
    // anything.
    valid = valid && cJSON_IsArray(elements) &&
            static_cast<size_t>(cJSON_GetArraySize(elements)) <= kApiDisplayMaxElements;
    if (valid) {
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, elements) {
            // Pushed before parsing: a failing element stays in the list with whatever it had
            // read, released by api_display_draw_request_clear.
            CanvasElement* element = canvas_element_list_push(&request->elements);
            if (!parse_element(item, request->app_id, element)) {
                valid = false;
                break;
            }
        }
    }
    // Every text kept from the tree was copied, so the tree is freed on both outcomes.
    cJSON_Delete(root);
    return valid;
}

// Releases what the parser allocated into the elements, including those from a failed parse.
void api_display_draw_request_clear(ApiDisplayDrawRequest* request) {
    canvas_element_list_clear(&request->elements);
}

bool api_display_any_visible(const CanvasElementList* elements, int64_t now) {
    for (size_t i = 0; i < elements->count; ++i) {
        const int64_t until = elements->items[i].display_until;
        // True as soon as one element lasts: no deadline (zero or negative) or one still ahead.
        // With now 1000, deadlines 900 and 0 give true; 900 alone gives false, as does an empty
        // list.
        if (until <= 0 || until > now) return true;
    }
    return false;
}
