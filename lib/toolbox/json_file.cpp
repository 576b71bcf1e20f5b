/*
 * Reads a JSON file from storage into a cJSON tree, and writes a tree back through
 * file_replace_write, with cJSON allocating through memmgr. A read first calls
 * file_replace_recover on the path, checks the file's size, reads it whole into a buffer, rejects
 * nesting deeper than kJsonFileMaxDepth before parsing, and accepts only text holding a single
 * JSON value. Each failure has its own JsonFileReadResult, and *root stays null unless the result
 * is Ok.
 */
#include "json_file.h"

#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>

namespace {

// Whether the arrays and objects of `text` nest at most kJsonFileMaxDepth deep. Brackets inside
// strings do not count; the text need not be valid JSON (the parser judges that).
bool nesting_within_limit(const char* text, size_t size) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // A backslash skips the next character, so an escaped quote does not end the
                // string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kJsonFileMaxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// One JSON value and nothing after it but white space: no trailing text, no zero byte.
cJSON* parse_whole(const char* text, size_t size) {
    if (!nesting_within_limit(text, size)) return nullptr;
    const char* end = nullptr;
    // Passing size + 1 includes the terminator written by the caller, and require_null_terminated
    // makes cJSON refuse anything but white space after the value. A zero byte inside the file
    // stops the parse early, which the end check then refuses.
    cJSON* root = cJSON_ParseWithLengthOpts(text, size + 1, &end, true);
    if (root != nullptr && end != text + size) {
        cJSON_Delete(root);
        root = nullptr;
    }
    return root;
}

}  // namespace

void json_file_use_system_heap(void) {
    // cJSON's hooks are global, so they are set on every read and write to keep trees and printed
    // text on memmgr.
    cJSON_Hooks hooks = {memmgr_malloc, memmgr_free};
    cJSON_InitHooks(&hooks);
}

JsonFileReadResult json_file_read(Storage* storage, const char* path, cJSON** root) {
    vesk_check(storage != nullptr && path != nullptr && root != nullptr);
    json_file_use_system_heap();
    *root = nullptr;
    file_replace_recover(storage, path);
    File* file = storage_file_alloc(storage);
    JsonFileReadResult result = JsonFileReadOk;
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        // Only a file that does not exist counts as Missing; every other open error is OpenFailed.
        result = storage_file_get_error(file) == FSE_NOT_EXIST ? JsonFileReadMissing
                                                               : JsonFileReadOpenFailed;
    } else {
        const uint64_t size = storage_file_size(file);
        if (storage_file_get_error(file) != FSE_OK) {
            result = JsonFileReadFailed;
        } else if (size == 0) {
            result = JsonFileReadEmpty;
        } else if (size > kJsonFileMaxSize) {
            result = JsonFileReadTooLarge;
        } else {
            // One byte more than the file holds leaves room for the terminator the parser needs.
            auto* text = static_cast<char*>(memmgr_malloc(size + 1));
            const size_t read = storage_file_read(file, text, size);
            // A short read counts as a failure even when no error is reported.
            if (read != size || storage_file_get_error(file) != FSE_OK) {
                result = JsonFileReadFailed;
            } else {
                text[size] = '\0';
                *root = parse_whole(text, size);
                if (*root == nullptr) result = JsonFileReadNotJson;
            }
            // The buffer is freed on both paths; the parsed tree holds its own copies of strings.
            memmgr_free(text);
        }
    }
    storage_file_free(file);
    return result;
}

FileReplaceResult json_file_write(Storage* storage, const char* path, const cJSON* root) {
    vesk_check(storage != nullptr && path != nullptr && root != nullptr);
    json_file_use_system_heap();
    char* text = cJSON_Print(root);
    if (text == nullptr) return FileReplaceWriteFailed;
    // The printed text goes to file_replace_write without its terminator, and it is freed with
    // cJSON_free to match the hooks set above.
    const FileReplaceResult result = file_replace_write(storage, path, text, strlen(text));
    cJSON_free(text);
    return result;
}
