/*
 * Reads and writes a whole JSON document on storage. The read first recovers an interrupted
 * replace, then checks the open, the size and the read in turn before parsing. The write prints
 * the tree formatted and hands the text to the file replace. Both route cJSON's allocations to the
 * system heap before touching the library.
 */
#include "json_file.h"

#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>

JsonFileReadResult json_file_read(Storage* storage, const char* path, cJSON** root) {
    vesk_check(storage != nullptr && path != nullptr && root != nullptr);
    json_file_use_system_heap();
    *root = nullptr;
    file_replace_recover(storage, path);
    File* file = storage_file_alloc(storage);
    JsonFileReadResult result = JsonFileReadOk;
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        result = storage_file_get_error(file) == FSE_NOT_EXIST ? JsonFileReadMissing
                                                               : JsonFileReadOpenFailed;
    } else {
        const uint64_t size = storage_file_size(file);
        // A failed size query shows up in the file's error, so the error is checked before the
        // size is trusted.
        if (storage_file_get_error(file) != FSE_OK) {
            result = JsonFileReadFailed;
        } else if (size == 0) {
            result = JsonFileReadEmpty;
        } else if (size > kJsonFileMaxSize) {
            result = JsonFileReadTooLarge;
        } else {
            // One extra byte holds the terminator. The size was capped at kJsonFileMaxSize just
            // above, so this allocation is at most 65537 bytes.
            auto* text = static_cast<char*>(memmgr_malloc(size + 1));
            const size_t read = storage_file_read(file, text, size);
            if (read != size || storage_file_get_error(file) != FSE_OK) {
                result = JsonFileReadFailed;
            } else {
                text[size] = '\0';
                *root = json_text_parse(text, size);
                if (*root == nullptr) result = JsonFileReadNotJson;
            }
            memmgr_free(text);
        }
    }
    storage_file_free(file);
    return result;
}

FileReplaceResult json_file_write(Storage* storage, const char* path, const cJSON* root) {
    vesk_check(storage != nullptr && path != nullptr && root != nullptr);
    json_file_use_system_heap();
    // The text comes from cJSON's own allocator, so it goes back through cJSON_free and not
    // through memmgr_free.
    char* text = cJSON_Print(root);
    if (text == nullptr) return FileReplaceWriteFailed;
    const FileReplaceResult result = file_replace_write(storage, path, text, strlen(text));
    cJSON_free(text);
    return result;
}
