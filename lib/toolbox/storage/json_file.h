// Whole JSON documents on storage, shared by the configuration files (json_config.h) and the
// settings provider (setting_provider.h): a bounded read of the whole file after the recovery of
// an interrupted replace, the strict parse of json_text.h (cJSON's memory in the system heap),
// and formatted writes that replace the file whole (file_replace.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cjson/cJSON.h>
#include <storage.h>
#include <toolbox/storage/file_replace.h>
#include <toolbox/json_text.h>

// Files larger than this are not read: configuration and settings files hold a few hundred
// bytes, and the whole file is read into the heap.
constexpr size_t kJsonFileMaxSize = 64 * 1024;

// Routes cJSON's allocations to the system heap (json_text_use_system_heap). Called before every
// use of the library (repeating it changes nothing).
inline void json_file_use_system_heap(void) {
    json_text_use_system_heap();
}

typedef enum : uint8_t {
    JsonFileReadOk,          // the document parsed (any JSON value)
    JsonFileReadMissing,     // no such file
    JsonFileReadEmpty,       // the file holds no bytes
    JsonFileReadOpenFailed,  // the file could not be opened otherwise
    JsonFileReadFailed,      // a read failed or gave less than the file's size
    JsonFileReadTooLarge,    // larger than kJsonFileMaxSize
    JsonFileReadNotJson,     // not one JSON value, or nested too deep (json_text_parse)
} JsonFileReadResult;

// Recovers the file (file_replace_recover), then reads and parses it whole. On
// JsonFileReadOk `*root` is the document, which the caller deletes with cJSON_Delete; otherwise
// `*root` is null.
JsonFileReadResult json_file_read(Storage* storage, const char* path, cJSON** root);

// Prints `root` formatted and replaces the file with the text.
FileReplaceResult json_file_write(Storage* storage, const char* path, const cJSON* root);
