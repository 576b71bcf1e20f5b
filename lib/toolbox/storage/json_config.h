// Configuration files: a flat JSON object in a file ("/data/config.json" and the like), read and
// written key by key, with no version and no validation. A read that finds no usable value can
// write a default back, so the file fills itself in on first use.
//
// The file is one JSON object whose members are numbers, strings or booleans. It is read whole by
// the open and written whole, formatted, by the free when something changed, through a
// temporary file and renames that a power cut cannot break (file_replace.h; a leftover temporary
// file is removed by the next open).
//
//     JsonConfig* config = json_config_alloc();
//     json_config_open(config, "/data/config.json");
//     int brightness = 0;
//     const int fallback = 50;
//     json_config_read_int(config, "brightness", &brightness, &fallback);
//     json_config_free(config);  // writes "brightness": 50 when it was missing
//
// A missing, empty or non-JSON file, or one whose root is not an object, opens as an empty object
// (the free writes it). A file that cannot be opened or read is reported as JsonConfigStatusError
// and left untouched: reads after such an open give their defaults and write nothing, writes are
// refused. Reading or writing a never-opened object, or with a null key or result, is a broken
// invariant.
#pragma once

#include <stdint.h>

#include <vesk/core/vesk_string.h>

typedef struct JsonConfig JsonConfig;

typedef enum : uint8_t {
    JsonConfigStatusOk = 0,
    // No usable value for the key, or the file was missing, empty or not a JSON object.
    JsonConfigStatusMissing = 1,
    // The file could not be opened, read or written.
    JsonConfigStatusError = 2,
} JsonConfigStatus;

// An object with nothing opened yet.
JsonConfig* json_config_alloc(void);

// Reads the file `file_path` (Ok, Missing or Error as above). Opening an object twice, or a null
// path, is a broken invariant.
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path);

// A member `key` of the right JSON type (a number; for an int read its integer value, saturated
// to the int range; a string) goes to `val`: JsonConfigStatusOk. Otherwise JsonConfigStatusMissing:
// the default (unless null) is written under the key, replacing what was there, and copied to
// `val`; without a default `val` is left alone. After a failed open: JsonConfigStatusError, the
// default (unless null) copied to `val`, nothing written.
JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int* val,
                                      const int* val_default);
JsonConfigStatus json_config_read_number(JsonConfig* inst, const char* key, float* val,
                                         const float* val_default);
JsonConfigStatus json_config_read_str(JsonConfig* inst, const char* key, VeskString* val,
                                      const char* val_default);

// Replaces any member `key` by the value, added at the end of the object, and marks the file to
// be written (also when the value is the one stored): JsonConfigStatusOk. After a failed open
// nothing changes: JsonConfigStatusError.
JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int val);
JsonConfigStatus json_config_write_number(JsonConfig* inst, const char* key, float val);
JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val);
JsonConfigStatus json_config_write_str(JsonConfig* inst, const char* key, const char* val);

// Writes the file when a write is pending (JsonConfigStatusError when that fails), then frees
// everything. JsonConfigStatusOk otherwise.
JsonConfigStatus json_config_free(JsonConfig* inst);

// One access each: alloc, open, the access, free. A read whose open failed gives the default
// (unless null) and JsonConfigStatusError; otherwise the read's status, and the free writes any
// default back. A write gives JsonConfigStatusError when the open failed, otherwise the status of
// the free.
JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int* val,
                                             const int* val_default);
JsonConfigStatus json_config_read_single_number(const char* file_path, const char* key, float* val,
                                                const float* val_default);
JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int val);
JsonConfigStatus json_config_write_single_number(const char* file_path, const char* key, float val);
JsonConfigStatus json_config_write_single_str(const char* file_path, const char* key,
                                              const char* val);
