// JSON texts in memory on cJSON: the library's memory in the system heap, and a strict, bounded
// parse of a text that need not be NUL-terminated. Shared by the JSON files on storage
// (json_file.h) and by the documents that arrive from outside (HTTP, MQTT, BLE).
#pragma once

#include <stddef.h>

#include <cjson/cJSON.h>

// Arrays and objects nested deeper than this are refused before the parser sees them: its
// recursion would need more stack than a thread has.
constexpr size_t kJsonTextMaxDepth = 16;

// Whether the arrays and objects of the `size` bytes at `text` nest at most `max_depth` deep.
// Brackets inside strings do not count; the text need not be valid JSON (a parser judges that).
// For parsers that recurse, before they see the text.
bool json_text_nesting_within(const char* text, size_t size, size_t max_depth);

// Routes cJSON's allocations to the system heap, so that its figures are the device's. Called
// before every use of the library (repeating it changes nothing).
void json_text_use_system_heap(void);

// Parses the `size` bytes at `text` as one JSON value with nothing after it but white space (no
// trailing text, no zero byte), nested at most kJsonTextMaxDepth deep. The document, which the
// caller deletes with cJSON_Delete, or null when the text is refused.
cJSON* json_text_parse(const char* text, size_t size);
