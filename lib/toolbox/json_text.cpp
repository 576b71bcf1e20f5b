#include "json_text.h"

#include <vesk/core/memmgr.h>

namespace {

// Whether the arrays and objects of `text` nest at most kJsonTextMaxDepth deep. Brackets inside
// strings do not count; the text need not be valid JSON (the parser judges that).
bool nesting_within_limit(const char* text, size_t size) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kJsonTextMaxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

bool is_json_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

void json_text_use_system_heap(void) {
    cJSON_Hooks hooks = {memmgr_malloc, memmgr_free};
    cJSON_InitHooks(&hooks);
}

cJSON* json_text_parse(const char* text, size_t size) {
    if (text == nullptr || size == 0 || !nesting_within_limit(text, size)) return nullptr;
    json_text_use_system_heap();
    const char* end = nullptr;
    cJSON* root = cJSON_ParseWithLengthOpts(text, size, &end, false);
    if (root == nullptr) return nullptr;
    const char* const limit = text + size;
    while (end < limit && is_json_white_space(*end)) ++end;
    if (end != limit) {
        cJSON_Delete(root);
        return nullptr;
    }
    return root;
}
