/*
 * Parses JSON texts of a known length with cJSON: a bracket scan first bounds the nesting so the
 * recursive parser never meets deeper input, the library allocates from the system heap, and only
 * white space may follow the value.
 */
#include "json_text.h"

#include <vesk/core/memmgr.h>

namespace {

bool is_json_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool json_text_nesting_within(const char* text, size_t size, size_t max_depth) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Steps over the escaped character, so an escaped quote does not end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

void json_text_use_system_heap(void) {
    cJSON_Hooks hooks = {memmgr_malloc, memmgr_free};
    cJSON_InitHooks(&hooks);
}

cJSON* json_text_parse(const char* text, size_t size) {
    if (text == nullptr || size == 0 || !json_text_nesting_within(text, size, kJsonTextMaxDepth))
        return nullptr;
    json_text_use_system_heap();
    const char* end = nullptr;
    cJSON* root = cJSON_ParseWithLengthOpts(text, size, &end, false);
    if (root == nullptr) return nullptr;
    const char* const limit = text + size;
    while (end < limit && is_json_white_space(*end)) ++end;
    // "{} x" parses as {} with end at the space; the loop skips it and stops at x, short of the
    // limit, so the text is refused.
    if (end != limit) {
        cJSON_Delete(root);
        return nullptr;
    }
    return root;
}
