/*
 * Keeps one file's JSON object in memory. json_config_open reads it with json_file_read. Reads
 * fetch members and, when a default is given for a missing or unusable member, write that default
 * into the object. Writes replace members and mark the object as changed. json_config_free saves
 * the object with json_file_write only if something changed, then frees everything. So the call
 * order is alloc, one open, any reads and writes, then free. The single-value helpers wrap that
 * whole sequence around one key, and json_file_use_system_heap is called before each group of
 * cJSON calls that allocate or free.
 */
#include "json_config.h"

#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>

#include <storage.h>

#include <toolbox/json_field.h>
#include "json_file.h"

struct JsonConfig {
    char* file_path;  // set by the open
    cJSON* root;      // the object; null after a failed open
    // Set by every member write and by an open that starts a fresh object, so a missing file is
    // created at free.
    bool write_pending;
};

namespace {

// A read needs an opened object (its root may be missing after a failed open).
void check_read(const JsonConfig* inst, const char* key, const void* val) {
    // A non-null file_path shows that open was called.
    vesk_check(inst != nullptr && inst->file_path != nullptr && key != nullptr && val != nullptr);
}

// Replaces any member `key` by `item`, at the end of the object.
void replace_member(JsonConfig* inst, const char* key, cJSON* item) {
    // Deleting first keeps a single member per key. The match is case-sensitive, so "Mode" and
    // "mode" are separate keys.
    cJSON_DeleteItemFromObjectCaseSensitive(inst->root, key);
    cJSON_AddItemToObject(inst->root, key, item);
    inst->write_pending = true;
}

// Whether a write may change the object: an opened object with a root (a failed open keeps
// nothing).
bool writable(const JsonConfig* inst, const char* key) {
    vesk_check(inst != nullptr && inst->file_path != nullptr && key != nullptr);
    // Called on each write path before cJSON creates items, as open and free also do.
    json_file_use_system_heap();
    return inst->root != nullptr;
}

}  // namespace

JsonConfig* json_config_alloc(void) {
    return static_cast<JsonConfig*>(memmgr_calloc(1, sizeof(JsonConfig)));
}

JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path) {
    // An instance may be opened only once.
    vesk_check(inst != nullptr && file_path != nullptr && inst->file_path == nullptr);
    json_file_use_system_heap();
    inst->file_path = memmgr_strdup(file_path);
    // The storage record is held only for the read.
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    cJSON* root = nullptr;
    const JsonFileReadResult read = json_file_read(storage, file_path, &root);
    vesk_record_close(RECORD_STORAGE);
    // Each read outcome maps to one status. An object gives Ok. A missing, empty, too-large or
    // non-JSON file (or a non-object) gives a fresh empty object and Missing; that object is
    // written at free. So a file holding "[1,2]" is replaced by "{}" plus any defaults. An open or
    // read failure gives Error.
    switch (read) {
        case JsonFileReadOk:
            if (cJSON_IsObject(root)) {
                inst->root = root;
                return JsonConfigStatusOk;
            }
            // Valid JSON that is not an object holds no members: as if it were not JSON.
            cJSON_Delete(root);
            break;
        case JsonFileReadMissing:
        case JsonFileReadEmpty:
        case JsonFileReadTooLarge:
        case JsonFileReadNotJson:
            break;
        case JsonFileReadOpenFailed:
        case JsonFileReadFailed:
            // root stays null, so every write fails and free saves nothing, leaving the file as it
            // was.
            return JsonConfigStatusError;
    }
    inst->root = cJSON_CreateObject();
    inst->write_pending = true;
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int* val,
                                      const int* val_default) {
    check_read(inst, key, val);
    // The default is still copied so the caller has a value, but the status says the object was
    // never read.
    if (inst->root == nullptr) {
        if (val_default) *val = *val_default;
        return JsonConfigStatusError;
    }
    // The number's integer value, saturated to the int range.
    if (json_field_read_number_clamped(inst->root, key, val) == JsonFieldStatusOk) {
        return JsonConfigStatusOk;
    }
    // A missing or unusable member takes the default, which is also written. Reading "volume" with
    // default 5 from an object without it gives 5, adds "volume": 5 to be saved at free, and
    // returns Missing.
    if (val_default) {
        json_config_write_int(inst, key, *val_default);
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_read_number(JsonConfig* inst, const char* key, float* val,
                                         const float* val_default) {
    check_read(inst, key, val);
    if (inst->root == nullptr) {
        if (val_default) *val = *val_default;
        return JsonConfigStatusError;
    }
    double number = 0;
    if (json_field_read_number(inst->root, key, &number) == JsonFieldStatusOk) {
        *val = static_cast<float>(number);
        return JsonConfigStatusOk;
    }
    if (val_default) {
        json_config_write_number(inst, key, *val_default);
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_read_str(JsonConfig* inst, const char* key, VeskString* val,
                                      const char* val_default) {
    check_read(inst, key, val);
    if (inst->root == nullptr) {
        if (val_default) vesk_string_set_str(val, val_default);
        return JsonConfigStatusError;
    }
    const char* text = nullptr;
    if (json_field_read_text(inst->root, key, &text) == JsonFieldStatusOk) {
        // Copied at once, before any later write can replace the member.
        vesk_string_set_str(val, text);
        return JsonConfigStatusOk;
    }
    if (val_default) {
        json_config_write_str(inst, key, val_default);
        vesk_string_set_str(val, val_default);
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int val) {
    if (!writable(inst, key)) return JsonConfigStatusError;
    replace_member(inst, key, cJSON_CreateNumber(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_number(JsonConfig* inst, const char* key, float val) {
    if (!writable(inst, key)) return JsonConfigStatusError;
    replace_member(inst, key, cJSON_CreateNumber(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val) {
    if (!writable(inst, key)) return JsonConfigStatusError;
    replace_member(inst, key, cJSON_CreateBool(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_str(JsonConfig* inst, const char* key, const char* val) {
    // A null value breaks an invariant even on an instance whose open failed.
    vesk_check(val != nullptr);
    if (!writable(inst, key)) return JsonConfigStatusError;
    replace_member(inst, key, cJSON_CreateString(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_free(JsonConfig* inst) {
    vesk_check(inst != nullptr);
    JsonConfigStatus status = JsonConfigStatusOk;
    // Nothing is written when nothing changed or the open failed.
    if (inst->write_pending && inst->root != nullptr) {
        auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
        // Any result other than FileReplaceOk is reported as an error, but the object is freed
        // either way.
        if (json_file_write(storage, inst->file_path, inst->root) != FileReplaceOk) {
            status = JsonConfigStatusError;
        }
        vesk_record_close(RECORD_STORAGE);
    }
    json_file_use_system_heap();
    // cJSON_Delete on a null root does nothing, so a failed open is freed the same way.
    cJSON_Delete(inst->root);
    memmgr_free(inst->file_path);
    memmgr_free(inst);
    return status;
}

JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int* val,
                                             const int* val_default) {
    JsonConfig* inst = json_config_alloc();
    // The open's status is not checked. After a failed open the read returns Error, with the
    // default in val if one was given.
    json_config_open(inst, file_path);
    const JsonConfigStatus status = json_config_read_int(inst, key, val, val_default);
    json_config_free(inst);
    return status;
}

JsonConfigStatus json_config_read_single_number(const char* file_path, const char* key, float* val,
                                                const float* val_default) {
    JsonConfig* inst = json_config_alloc();
    json_config_open(inst, file_path);
    const JsonConfigStatus status = json_config_read_number(inst, key, val, val_default);
    json_config_free(inst);
    return status;
}

namespace {

// Alloc, open, one write, free: the free's status, or Error when the open failed.
template <typename Write>
JsonConfigStatus write_single(const char* file_path, Write write) {
    JsonConfig* inst = json_config_alloc();
    // Missing still counts as opened, so writing to a file that does not exist creates it.
    const bool opened = json_config_open(inst, file_path) != JsonConfigStatusError;
    if (opened) write(inst);
    const JsonConfigStatus status = json_config_free(inst);
    // After a failed open free writes nothing, and Error is reported in place of its Ok.
    return opened ? status : JsonConfigStatusError;
}

}  // namespace

JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int val) {
    return write_single(file_path,
                        [&](JsonConfig* inst) { json_config_write_int(inst, key, val); });
}

JsonConfigStatus json_config_write_single_number(const char* file_path, const char* key,
                                                 float val) {
    return write_single(file_path,
                        [&](JsonConfig* inst) { json_config_write_number(inst, key, val); });
}

JsonConfigStatus json_config_write_single_str(const char* file_path, const char* key,
                                              const char* val) {
    return write_single(file_path,
                        [&](JsonConfig* inst) { json_config_write_str(inst, key, val); });
}
