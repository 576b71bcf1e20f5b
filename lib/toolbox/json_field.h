// Typed reads of the members of a JSON object (cJSON): a number within a range, a bool, a string
// within a length, a name from a table, a nested object. THE way firmware reads a JSON document;
// only the settings provider walks cJSON itself.
//
// Each read looks a member up by its exact, case-sensitive name and says what it found:
//
//     uint16_t port = 1883;                                      // kept unless the read is Ok
//     if (json_field_read_number(root, "port", &port, {1, 65535}) != JsonFieldStatusOk) ...
//
// A document that is refused whole when one member is bad reads through a JsonFieldReader: its
// reads run in turn until one fails, and the reader keeps that member's name and status for the
// error (a nested reader fails its outer one too):
//
//     JsonFieldReader body = json_field_reader(root);
//     json_field_string(&body, "host", settings.host);            // char host[65]: at most 64
//     json_field_number(&body, "port", &settings.port, {1, 65535});
//     json_field_enum(&body, "qos", kQosNames, &settings.qos);    // "at_most_once", ...
//     JsonFieldReader tls = json_field_object(&body, "tls");
//     json_field_bool(&tls, "verify", &settings.verify);
//     if (!json_field_reader_ok(&body)) {
//         log("\"%s\" %s", body.failed_name, json_field_status_text(body.status));  // "port" out
//         of range
//     }
//
// Values are stored as they are read, so after a failure the destination may hold the members
// read before it: read into a scratch record. Numbers are converted toward zero to an integer
// field's type. A value past its limit is refused (OutOfRange, TooLong) and left alone, unless the
// read is the _clamped or _cut form, which brings it within (a number to its nearer bound, NaN to
// 0 within the range; a string to its first characters). No read allocates or stops the system
// on what the document holds; a null name or destination is a broken invariant.
#pragma once

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include <limits>
#include <type_traits>

#include <cjson/cJSON.h>

typedef enum : uint8_t {
    JsonFieldStatusOk = 0,
    JsonFieldStatusMissing = 1,      // no member of that name, or no object to look in
    JsonFieldStatusWrongType = 2,    // the member (or what should hold it) is of another JSON type
    JsonFieldStatusOutOfRange = 3,   // a number outside the field's range
    JsonFieldStatusTooLong = 4,      // a string longer than the field's limit
    JsonFieldStatusUnknownName = 5,  // a string that the field's name table does not hold
} JsonFieldStatus;

// "ok", "missing", "wrong type", "out of range", "too long", "unknown name".
const char* json_field_status_text(JsonFieldStatus status);

// The values a number field takes, both ends included.
template <typename Number>
struct JsonFieldRange {
    Number min = std::numeric_limits<Number>::lowest();
    Number max = std::numeric_limits<Number>::max();
};

// ---- One member.

// The member `name` of `object`, which must be a JSON object.
JsonFieldStatus json_field_read_object(const cJSON* object, const char* name, const cJSON** inner);
JsonFieldStatus json_field_read_bool(const cJSON* object, const char* name, bool* value);
// A number, toward zero for an integer `Number`, within `range`; the _clamped form brings a
// number outside it to the nearer bound.
template <typename Number>
JsonFieldStatus json_field_read_number(const cJSON* object, const char* name, Number* value,
                                       JsonFieldRange<Number> range = {});
template <typename Number>
JsonFieldStatus json_field_read_number_clamped(const cJSON* object, const char* name, Number* value,
                                               JsonFieldRange<Number> range = {});
// The conversion of the _clamped reads: a JSON number toward zero to `Number`, within `range`.
template <typename Number>
Number json_field_clamp(double number, JsonFieldRange<Number> range = {});
// A string of at most `max_length` characters, not copied: `text` points into the document.
JsonFieldStatus json_field_read_text(const cJSON* object, const char* name, const char** text,
                                     size_t max_length = SIZE_MAX);
// A string copied into `out` of `size` bytes (its terminator included); the _cut form keeps the
// first size - 1 characters of a longer one.
JsonFieldStatus json_field_read_string(const cJSON* object, const char* name, char* out,
                                       size_t size);
JsonFieldStatus json_field_read_string_cut(const cJSON* object, const char* name, char* out,
                                           size_t size);
// A string that equals one of the `count` names (null entries match nothing): its position.
JsonFieldStatus json_field_read_enum_index(const cJSON* object, const char* name,
                                           const char* const* names, size_t count, size_t* index);
// The same into an enumeration whose value is the name's position in the table.
template <typename Enum, size_t kCount>
JsonFieldStatus json_field_read_enum(const cJSON* object, const char* name,
                                     const char* const (&names)[kCount], Enum* value) {
    static_assert(std::is_enum_v<Enum> || std::is_integral_v<Enum>);
    size_t index = 0;
    const JsonFieldStatus status = json_field_read_enum_index(object, name, names, kCount, &index);
    if (status == JsonFieldStatusOk) *value = static_cast<Enum>(index);
    return status;
}

// ---- A document read in turn.

struct JsonFieldReader {
    const cJSON* object;
    JsonFieldStatus status;   // Ok until a read fails; then that read's status
    const char* failed_name;  // the member whose read failed ("" for the object itself)
    JsonFieldReader* outer;   // the reader of the enclosing object, or null
};

// A reader of `object`: failed at once (name "") when it is null (Missing) or not an object.
JsonFieldReader json_field_reader(const cJSON* object);
// A reader of the object member `name`; when that is missing or no object, both readers fail.
JsonFieldReader json_field_object(JsonFieldReader* outer, const char* name);
inline bool json_field_reader_ok(const JsonFieldReader* reader) {
    return reader->status == JsonFieldStatusOk;
}

namespace json_field_detail {

// Runs one read unless the reader failed already; keeps a failure. True when it read.
bool step(JsonFieldReader* reader, const char* name, JsonFieldStatus status);

template <typename Read>
bool read_in_turn(JsonFieldReader* reader, const char* name, Read read) {
    if (!json_field_reader_ok(reader)) return false;
    return step(reader, name, read(reader->object));
}

// A double toward zero within `Number`'s own range: false when it is past it (or NaN).
template <typename Number>
bool fits(double number, Number* out) {
    if constexpr (std::is_integral_v<Number>) {
        using Limits = std::numeric_limits<Number>;
        // The lowest value is 0 or a power of two; the first value past the highest is one.
        constexpr double kLowest = static_cast<double>(Limits::min());
        constexpr double kPast = 2.0 * static_cast<double>(Limits::max() / 2 + 1);
        const double whole = trunc(number);
        if (!(whole >= kLowest && whole < kPast)) return false;
        *out = static_cast<Number>(whole);
        return true;
    } else {
        if (number != number) return false;
        if (number < static_cast<double>(std::numeric_limits<Number>::lowest()) ||
            number > static_cast<double>(std::numeric_limits<Number>::max())) {
            return false;
        }
        *out = static_cast<Number>(number);
        return true;
    }
}

JsonFieldStatus read_double(const cJSON* object, const char* name, double* number);

}  // namespace json_field_detail

template <typename Number>
JsonFieldStatus json_field_read_number(const cJSON* object, const char* name, Number* value,
                                       JsonFieldRange<Number> range) {
    static_assert(std::is_arithmetic_v<Number> && !std::is_same_v<Number, bool>);
    double number = 0;
    const JsonFieldStatus status = json_field_detail::read_double(object, name, &number);
    if (status != JsonFieldStatusOk) return status;
    Number converted{};
    if (!json_field_detail::fits(number, &converted) || converted < range.min ||
        converted > range.max) {
        return JsonFieldStatusOutOfRange;
    }
    *value = converted;
    return JsonFieldStatusOk;
}

template <typename Number>
Number json_field_clamp(double number, JsonFieldRange<Number> range) {
    static_assert(std::is_arithmetic_v<Number> && !std::is_same_v<Number, bool>);
    Number converted{};
    if (number != number) {
        converted = 0;
    } else if (!json_field_detail::fits(number, &converted)) {
        converted =
            number < 0 ? std::numeric_limits<Number>::lowest() : std::numeric_limits<Number>::max();
    }
    if (converted < range.min) converted = range.min;
    if (converted > range.max) converted = range.max;
    return converted;
}

template <typename Number>
JsonFieldStatus json_field_read_number_clamped(const cJSON* object, const char* name, Number* value,
                                               JsonFieldRange<Number> range) {
    double number = 0;
    const JsonFieldStatus status = json_field_detail::read_double(object, name, &number);
    if (status == JsonFieldStatusOk) *value = json_field_clamp(number, range);
    return status;
}

// The reads of a reader: each is the one-member read above; false once the reader has failed.
inline bool json_field_bool(JsonFieldReader* reader, const char* name, bool* value) {
    return json_field_detail::read_in_turn(
        reader, name, [&](const cJSON* o) { return json_field_read_bool(o, name, value); });
}
template <typename Number>
bool json_field_number(JsonFieldReader* reader, const char* name, Number* value,
                       JsonFieldRange<Number> range = {}) {
    return json_field_detail::read_in_turn(reader, name, [&](const cJSON* o) {
        return json_field_read_number(o, name, value, range);
    });
}
template <typename Number>
bool json_field_number_clamped(JsonFieldReader* reader, const char* name, Number* value,
                               JsonFieldRange<Number> range = {}) {
    return json_field_detail::read_in_turn(reader, name, [&](const cJSON* o) {
        return json_field_read_number_clamped(o, name, value, range);
    });
}
inline bool json_field_text(JsonFieldReader* reader, const char* name, const char** text,
                            size_t max_length = SIZE_MAX) {
    return json_field_detail::read_in_turn(reader, name, [&](const cJSON* o) {
        return json_field_read_text(o, name, text, max_length);
    });
}
template <size_t kSize>
bool json_field_string(JsonFieldReader* reader, const char* name, char (&out)[kSize]) {
    return json_field_detail::read_in_turn(
        reader, name, [&](const cJSON* o) { return json_field_read_string(o, name, out, kSize); });
}
template <size_t kSize>
bool json_field_string_cut(JsonFieldReader* reader, const char* name, char (&out)[kSize]) {
    return json_field_detail::read_in_turn(reader, name, [&](const cJSON* o) {
        return json_field_read_string_cut(o, name, out, kSize);
    });
}
template <typename Enum, size_t kCount>
bool json_field_enum(JsonFieldReader* reader, const char* name, const char* const (&names)[kCount],
                     Enum* value) {
    return json_field_detail::read_in_turn(
        reader, name, [&](const cJSON* o) { return json_field_read_enum(o, name, names, value); });
}
