/*
 * Implements the one-member JSON reads and the chained JsonFieldReader. Every read goes through
 * member(), which turns a null object, a non-object, an absent member or a member of another type
 * into a status before any output is written. The string reads then add a length check and either
 * refuse, cut or copy. A reader keeps its first failure: step() writes it into that reader and
 * into each enclosing reader that has not failed yet, so the outermost reader reports the failing
 * member's name.
 */
#include "json_field.h"

#include <string.h>

#include <vesk/core/check.h>

namespace {

// The member `name` of `object` when it has the JSON type `is_type` tests: Ok, Missing or
// WrongType.
JsonFieldStatus member(const cJSON* object, const char* name, cJSON_bool (*is_type)(const cJSON*),
                       const cJSON** item) {
    vesk_check(name != nullptr);
    // A null object reads as Missing rather than stopping, so the result of a failed nested lookup
    // can be passed straight in.
    if (object == nullptr) return JsonFieldStatusMissing;
    if (!cJSON_IsObject(object)) return JsonFieldStatusWrongType;
    const cJSON* found = cJSON_GetObjectItemCaseSensitive(object, name);
    if (found == nullptr) return JsonFieldStatusMissing;
    if (!is_type(found)) return JsonFieldStatusWrongType;
    *item = found;
    return JsonFieldStatusOk;
}

JsonFieldStatus string_member(const cJSON* object, const char* name, const char** text,
                              size_t* length) {
    const cJSON* item = nullptr;
    const JsonFieldStatus status = member(object, name, cJSON_IsString, &item);
    if (status != JsonFieldStatusOk) return status;
    // A string-typed item whose text pointer is null is reported as WrongType.
    if (item->valuestring == nullptr) return JsonFieldStatusWrongType;
    *text = item->valuestring;
    *length = strlen(item->valuestring);
    return JsonFieldStatusOk;
}

JsonFieldStatus copy_string(const cJSON* object, const char* name, char* out, size_t size,
                            bool cut) {
    vesk_check(out != nullptr && size > 0);
    const char* text = nullptr;
    size_t length = 0;
    const JsonFieldStatus status = string_member(object, name, &text, &length);
    if (status != JsonFieldStatusOk) return status;
    // size - 1 leaves room for the terminator. With size 5 and "abcdef" (length 6), the strict
    // form returns TooLong and the cut form copies "abcd".
    if (length > size - 1) {
        if (!cut) return JsonFieldStatusTooLong;
        length = size - 1;
    }
    memcpy(out, text, length);
    out[length] = '\0';
    return JsonFieldStatusOk;
}

}  // namespace

const char* json_field_status_text(JsonFieldStatus status) {
    switch (status) {
        case JsonFieldStatusOk:
            return "ok";
        case JsonFieldStatusMissing:
            return "missing";
        case JsonFieldStatusWrongType:
            return "wrong type";
        case JsonFieldStatusOutOfRange:
            return "out of range";
        case JsonFieldStatusTooLong:
            return "too long";
        case JsonFieldStatusUnknownName:
            return "unknown name";
    }
    // Each listed status returns above, so only a value outside the enumeration reaches this
    // point.
    vesk_crash("Invalid JsonFieldStatus value");
}

JsonFieldStatus json_field_read_object(const cJSON* object, const char* name, const cJSON** inner) {
    vesk_check(inner != nullptr);
    return member(object, name, cJSON_IsObject, inner);
}

JsonFieldStatus json_field_read_bool(const cJSON* object, const char* name, bool* value) {
    vesk_check(value != nullptr);
    const cJSON* item = nullptr;
    const JsonFieldStatus status = member(object, name, cJSON_IsBool, &item);
    if (status == JsonFieldStatusOk) *value = cJSON_IsTrue(item);
    return status;
}

JsonFieldStatus json_field_read_text(const cJSON* object, const char* name, const char** text,
                                     size_t max_length) {
    vesk_check(text != nullptr);
    const char* found = nullptr;
    size_t length = 0;
    const JsonFieldStatus status = string_member(object, name, &found, &length);
    if (status != JsonFieldStatusOk) return status;
    // The returned pointer refers into the cJSON tree, so it is valid only while the document
    // lives.
    if (length > max_length) return JsonFieldStatusTooLong;
    *text = found;
    return JsonFieldStatusOk;
}

JsonFieldStatus json_field_read_string(const cJSON* object, const char* name, char* out,
                                       size_t size) {
    return copy_string(object, name, out, size, false);
}

JsonFieldStatus json_field_read_string_cut(const cJSON* object, const char* name, char* out,
                                           size_t size) {
    return copy_string(object, name, out, size, true);
}

JsonFieldStatus json_field_read_enum_index(const cJSON* object, const char* name,
                                           const char* const* names, size_t count, size_t* index) {
    vesk_check(names != nullptr && index != nullptr);
    const char* text = nullptr;
    size_t length = 0;
    const JsonFieldStatus status = string_member(object, name, &text, &length);
    if (status != JsonFieldStatusOk) return status;
    for (size_t i = 0; i < count; ++i) {
        // The match is exact and case-sensitive. The first matching entry wins when names repeat,
        // and null entries are skipped.
        if (names[i] != nullptr && strcmp(text, names[i]) == 0) {
            *index = i;
            return JsonFieldStatusOk;
        }
    }
    return JsonFieldStatusUnknownName;
}

JsonFieldReader json_field_reader(const cJSON* object) {
    JsonFieldReader reader = {object, JsonFieldStatusOk, nullptr, nullptr};
    if (object == nullptr) {
        reader.status = JsonFieldStatusMissing;
    } else if (!cJSON_IsObject(object)) {
        reader.status = JsonFieldStatusWrongType;
    }
    // An empty failed_name marks a failure of the object itself rather than of one of its members.
    if (reader.status != JsonFieldStatusOk) reader.failed_name = "";
    return reader;
}

JsonFieldReader json_field_object(JsonFieldReader* outer, const char* name) {
    vesk_check(outer != nullptr);
    JsonFieldReader inner = {nullptr, JsonFieldStatusOk, nullptr, outer};
    // When the outer reader has already failed, the inner one inherits that failure so its reads
    // do nothing, and the outer reader is left untouched.
    if (!json_field_reader_ok(outer)) {
        inner.status = outer->status;
        inner.failed_name = outer->failed_name;
        return inner;
    }
    json_field_detail::step(outer, name,
                            json_field_read_object(outer->object, name, &inner.object));
    // The inner reader copies the outer failure so that reads on it stop. Its outer link, set
    // above, carries its own later failures up the chain.
    if (!json_field_reader_ok(outer)) {
        inner.status = outer->status;
        inner.failed_name = outer->failed_name;
    }
    return inner;
}

namespace json_field_detail {

bool step(JsonFieldReader* reader, const char* name, JsonFieldStatus status) {
    if (status == JsonFieldStatusOk) return true;
    // The climb stops at the first reader that has already failed, so an earlier failure's name
    // and status are never overwritten.
    for (JsonFieldReader* r = reader; r != nullptr; r = r->outer) {
        if (!json_field_reader_ok(r)) break;
        r->status = status;
        r->failed_name = name;
    }
    return false;
}

JsonFieldStatus read_double(const cJSON* object, const char* name, double* number) {
    vesk_check(number != nullptr);
    const cJSON* item = nullptr;
    const JsonFieldStatus status = member(object, name, cJSON_IsNumber, &item);
    // The value is kept as a double here; fits() and the range check in the templates decide the
    // conversion.
    if (status == JsonFieldStatusOk) *number = item->valuedouble;
    return status;
}

}  // namespace json_field_detail
