/*
 * Keeps settings in a JSON file shaped as {"version": n, "values": {...}} and moves them between
 * that document and caller structures described by trees of SettingProviderSetting. A provider is
 * allocated, opened, used for any number of loads, saves and resets, closed and freed, in that
 * order. Open reads the file, checks its shape and migrates an older version one step at a time;
 * any file it cannot use becomes a fresh, empty document. Each access dispatches on the setting's
 * type through a table of actions, and each action works on a field at an offset in the caller's
 * structure. Close writes the document back only when some change marked a write pending and the
 * file was not an existing one that could not be read.
 */
#include "setting_provider.h"

#include <stdio.h>
#include <string.h>

#include <array>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>

#include <storage.h>

#include "json_file.h"

struct SettingProvider {
    char* file_path;
    // Only the pointer to the migrations is stored, so the array must outlive the provider.
    const SettingProviderMigration* migrations;
    size_t migrations_count;
    // The version the caller's settings expect, at least 1 (checked in alloc). Documents are
    // migrated up to it.
    int settings_version;
    cJSON* json_root;     // the document
    // json_version and json_values point inside json_root and are cleared whenever the root is
    // dropped.
    cJSON* json_version;  // its "version" member
    cJSON* json_values;   // its "values" object
    // Set by every change to the document and cleared by open and close. Close writes only while
    // it is set.
    bool is_write_pending;
    // The file exists but could not be read: the defaults are used and the file is kept.
    bool is_write_refused;
};

namespace {

constexpr char kTag[] = "SettingProvider";
// Stands in for a secret setting's value in every log line.
constexpr char kSecretText[] = "***";

// ---- How values appear in the log: a secret's never do.

const char* shown(const SettingProviderSetting* setting, const char* text) {
    return setting->secret ? kSecretText : text;
}

// Returned by value, so each formatted text lives in the caller's expression and no buffer is
// shared between calls. 64 bytes hold any %d result and any float printed with %f, even -FLT_MAX,
// which takes 47 characters.
struct NumberText {
    char text[64];
};

NumberText shown_int(const SettingProviderSetting* setting, int value) {
    NumberText out;
    if (setting->secret) {
        snprintf(out.text, sizeof out.text, "%s", kSecretText);
    } else {
        snprintf(out.text, sizeof out.text, "%d", value);
    }
    return out;
}

NumberText shown_float(const SettingProviderSetting* setting, float value) {
    NumberText out;
    if (setting->secret) {
        snprintf(out.text, sizeof out.text, "%s", kSecretText);
    } else {
        snprintf(out.text, sizeof out.text, "%f", static_cast<double>(value));
    }
    return out;
}

// ---- Members of the document. A read takes a member only when it has exactly the JSON type
// asked for; a write of a number, string or boolean updates a member of the same type in place
// and otherwise replaces it by a new member at the end; an object is always replaced.

cJSON* member(cJSON* parent, const char* name, cJSON_bool (*is_type)(const cJSON*)) {
    // A missing member is null, and the cJSON type tests give false for null. A missing member and
    // one of another type therefore both come back as null.
    cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, name);
    return is_type(item) ? item : nullptr;
}

void replace_member(cJSON* parent, const char* name, cJSON* item) {
    // Deleting first keeps the name unique, since adding alone would leave two members with that
    // name. When no member exists the delete does nothing. The new member always lands at the end
    // of the object.
    cJSON_DeleteItemFromObjectCaseSensitive(parent, name);
    cJSON_AddItemToObject(parent, name, item);
}

void write_number(cJSON* parent, const char* name, double value) {
    if (cJSON* item = member(parent, name, cJSON_IsNumber)) {
        // An update in place keeps the member where it was in the file.
        cJSON_SetNumberValue(item, value);
    } else {
        replace_member(parent, name, cJSON_CreateNumber(value));
    }
}

void write_string(cJSON* parent, const char* name, const char* value) {
    cJSON* item = member(parent, name, cJSON_IsString);
    // When the member is missing, of another type, or cannot take the new text in place, it is
    // replaced by a new string member at the end.
    if (item == nullptr || cJSON_SetValuestring(item, value) == nullptr) {
        replace_member(parent, name, cJSON_CreateString(value));
    }
}

void write_bool(cJSON* parent, const char* name, bool value) {
    if (cJSON* item = member(parent, name, cJSON_IsBool)) {
        // cJSON has no setter for booleans. Only the true/false bits of the type are exchanged, so
        // any other flag bits of the item are kept.
        item->type =
            (item->type & ~(cJSON_True | cJSON_False)) | (value ? cJSON_True : cJSON_False);
    } else {
        replace_member(parent, name, cJSON_CreateBool(value));
    }
}

// ---- Dispatch by type.

void setting_reset(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                   void* base);
// Declared ahead because the structure actions below recurse through them before the action table
// is defined.
void setting_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                  void* base);
bool setting_save(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                  const void* base);

// The cast relies on setting->type matching the kind of interface, because dispatch goes by type
// through the action table.
template <typename Interface>
const Interface* interface_of(const SettingProviderSetting* setting) {
    return static_cast<const Interface*>(setting->interface);
}

void mark_pending(SettingProvider* provider) {
    provider->is_write_pending = true;
}

// -- Bool

void bool_reset(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                void* value) {
    // Writes the default into the document and marks a write even when the member already held
    // that value. A null value, as from a reset without a caller structure, only updates the
    // document.
    const bool fallback = interface_of<SettingProviderSettingBoolInterface>(setting)->default_value;
    vesk_log_debug(kTag, "Loading default for \"%s\": %s", setting->name,
                   shown(setting, fallback ? "true" : "false"));
    write_bool(parent, setting->name, fallback);
    mark_pending(provider);
    if (value) *static_cast<bool*>(value) = fallback;
}

void bool_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
               void* value) {
    // Only a JSON true or false is taken. A number such as 1 or the string "true" falls through to
    // the default.
    if (const cJSON* item = member(parent, setting->name, cJSON_IsBool)) {
        *static_cast<bool*>(value) = cJSON_IsTrue(item);
        return;
    }
    vesk_log_warn(kTag, "Failed to load \"%s\" as bool...", setting->name);
    // The wrong or missing member is overwritten with the default, so the next close repairs the
    // file.
    bool_reset(provider, parent, setting, value);
}

bool bool_save(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
               const void* value) {
    write_bool(parent, setting->name, *static_cast<const bool*>(value));
    mark_pending(provider);
    return true;
}

// -- Int

void int_reset(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
               void* value) {
    const int fallback = interface_of<SettingProviderSettingIntInterface>(setting)->default_value;
    vesk_log_debug(kTag, "Loading default for \"%s\": %s", setting->name,
                   shown_int(setting, fallback).text);
    write_number(parent, setting->name, fallback);
    mark_pending(provider);
    if (value) *static_cast<int*>(value) = fallback;
}

void int_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
              void* value) {
    const auto* interface = interface_of<SettingProviderSettingIntInterface>(setting);
    // valueint is cJSON's int view of the number: saturated to the int range and truncated, so
    // 3e10 gives INT_MAX and 2.7 gives 2. The validator sees that view.
    const cJSON* item = member(parent, setting->name, cJSON_IsNumber);
    if (item == nullptr) {
        vesk_log_warn(kTag, "Failed to load \"%s\" as int...", setting->name);
    } else if (interface->is_valid_callback &&
               !interface->is_valid_callback(setting, item->valueint)) {
        vesk_log_warn(kTag, "Invalid \"%s\" value: %s...", setting->name,
                      shown_int(setting, item->valueint).text);
    } else {
        *static_cast<int*>(value) = item->valueint;
        return;
    }
    // Reached for a missing member and for a refused one alike. Either way the default goes to the
    // caller and into the document.
    int_reset(provider, parent, setting, value);
}

bool int_save(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
              const void* value) {
    const auto* interface = interface_of<SettingProviderSettingIntInterface>(setting);
    const int number = *static_cast<const int*>(value);
    // A refused value changes neither the document nor the pending flag, and the caller gets
    // false.
    if (interface->is_valid_callback && !interface->is_valid_callback(setting, number)) {
        vesk_log_warn(kTag, "Invalid \"%s\" save attempt with value: %s", setting->name,
                      shown_int(setting, number).text);
        return false;
    }
    write_number(parent, setting->name, number);
    mark_pending(provider);
    return true;
}

// -- Float

void float_reset(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                 void* value) {
    const float fallback =
        interface_of<SettingProviderSettingFloatInterface>(setting)->default_value;
    vesk_log_debug(kTag, "Loading default for \"%s\": %s", setting->name,
                   shown_float(setting, fallback).text);
    write_number(parent, setting->name, fallback);
    mark_pending(provider);
    if (value) *static_cast<float*>(value) = fallback;
}

void float_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                void* value) {
    const auto* interface = interface_of<SettingProviderSettingFloatInterface>(setting);
    const cJSON* item = member(parent, setting->name, cJSON_IsNumber);
    if (item == nullptr) {
        vesk_log_warn(kTag, "Failed to load \"%s\" as float...", setting->name);
    } else {
        // The document holds doubles, and this cast rounds to the nearest float. The validator
        // judges the rounded value.
        const auto number = static_cast<float>(item->valuedouble);
        if (interface->is_valid_callback == nullptr ||
            interface->is_valid_callback(setting, number)) {
            *static_cast<float*>(value) = number;
            return;
        }
        vesk_log_warn(kTag, "Invalid \"%s\" value: %s...", setting->name,
                      shown_float(setting, number).text);
    }
    float_reset(provider, parent, setting, value);
}

bool float_save(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                const void* value) {
    const auto* interface = interface_of<SettingProviderSettingFloatInterface>(setting);
    const float number = *static_cast<const float*>(value);
    if (interface->is_valid_callback && !interface->is_valid_callback(setting, number)) {
        vesk_log_warn(kTag, "Invalid \"%s\" save attempt with value: %s", setting->name,
                      shown_float(setting, number).text);
        return false;
    }
    // The float widens to double exactly, so 0.1f is stored as 0.10000000149011612 and not as 0.1.
    write_number(parent, setting->name, number);
    mark_pending(provider);
    return true;
}

// -- String: a character array of max_length bytes.

// Copies at most max_length - 1 characters and the terminator.
void copy_text(char* array, const char* text, size_t max_length) {
    // max_length counts the terminator and must be at least 1. For example, with max_length 8 at
    // most 7 characters are copied, and array[7] is the last byte written.
    const size_t length = strnlen(text, max_length - 1);
    memcpy(array, text, length);
    array[length] = '\0';
}

void string_reset(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                  void* value) {
    const auto* interface = interface_of<SettingProviderSettingStringInterface>(setting);
    // A default that would not fit the array is a misconfigured setting. It is stopped here
    // instead of being cut short by copy_text.
    vesk_check(interface->default_value != nullptr &&
               strlen(interface->default_value) < interface->max_length);
    vesk_log_debug(kTag, "Loading default for \"%s\": \"%s\"", setting->name,
                   shown(setting, interface->default_value));
    write_string(parent, setting->name, interface->default_value);
    mark_pending(provider);
    if (value)
        copy_text(static_cast<char*>(value), interface->default_value, interface->max_length);
}

void string_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                 void* value) {
    const auto* interface = interface_of<SettingProviderSettingStringInterface>(setting);
    const cJSON* item = member(parent, setting->name, cJSON_IsString);
    if (item == nullptr) {
        vesk_log_warn(kTag, "Failed to load \"%s\" as string...", setting->name);
    } else {
        const char* text = item->valuestring;
        // A stored text that would not fit, e.g. 8 characters for max_length 8, counts as invalid.
        // It is replaced by the default and never truncated.
        if (strlen(text) < interface->max_length && (interface->is_valid_callback == nullptr ||
                                                     interface->is_valid_callback(setting, text))) {
            copy_text(static_cast<char*>(value), text, interface->max_length);
            return;
        }
        vesk_log_warn(kTag, "Invalid \"%s\" value: %s...", setting->name, shown(setting, text));
    }
    string_reset(provider, parent, setting, value);
}

bool string_save(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                 const void* value) {
    const auto* interface = interface_of<SettingProviderSettingStringInterface>(setting);
    const auto* text = static_cast<const char*>(value);
    // An array without a terminator inside its size is as refused as an over-long value.
    const bool fits = strnlen(text, interface->max_length) < interface->max_length;
    if (!fits || (interface->is_valid_callback && !interface->is_valid_callback(setting, text))) {
        // "***" is 3 characters long. A non-secret value is printed up to max_length bytes, which
        // also stops at the array's end when it has no terminator.
        const int shown_length = setting->secret ? 3 : static_cast<int>(interface->max_length);
        vesk_log_warn(kTag, "Invalid \"%s\" save attempt with value: %.*s", setting->name,
                      shown_length, shown(setting, text));
        return false;
    }
    write_string(parent, setting->name, text);
    mark_pending(provider);
    return true;
}

// -- VeskString: the structure holds a pointer to an existing string.

VeskString* string_of(void* value) {
    // The field holds a pointer to a VeskString the caller has already allocated. Values are set
    // into that string, and a null pointer is a broken invariant.
    VeskString* string = *static_cast<VeskString**>(value);
    vesk_check(string != nullptr);
    return string;
}

void vesk_string_reset_action(SettingProvider* provider, cJSON* parent,
                              const SettingProviderSetting* setting, void* value) {
    const auto* interface = interface_of<SettingProviderSettingVeskStringInterface>(setting);
    vesk_check(interface->default_value != nullptr);
    vesk_log_debug(kTag, "Loading default for \"%s\": \"%s\"", setting->name,
                   shown(setting, interface->default_value));
    write_string(parent, setting->name, interface->default_value);
    mark_pending(provider);
    if (value) vesk_string_set_str(string_of(value), interface->default_value);
}

void vesk_string_load_action(SettingProvider* provider, cJSON* parent,
                             const SettingProviderSetting* setting, void* value) {
    const auto* interface = interface_of<SettingProviderSettingVeskStringInterface>(setting);
    const cJSON* item = member(parent, setting->name, cJSON_IsString);
    if (item == nullptr) {
        vesk_log_warn(kTag, "Failed to load \"%s\" as string...", setting->name);
    } else {
        // The validator works on a copy, so the caller's string changes only when the stored text
        // passes.
        VeskString* text = vesk_string_alloc_set_str(item->valuestring);
        const bool valid =
            interface->is_valid_callback == nullptr || interface->is_valid_callback(setting, text);
        if (valid) vesk_string_set(string_of(value), text);
        vesk_string_free(text);
        if (valid) return;
        vesk_log_warn(kTag, "Invalid \"%s\" value: %s...", setting->name,
                      shown(setting, item->valuestring));
    }
    vesk_string_reset_action(provider, parent, setting, value);
}

bool vesk_string_save_action(SettingProvider* provider, cJSON* parent,
                             const SettingProviderSetting* setting, const void* value) {
    const auto* interface = interface_of<SettingProviderSettingVeskStringInterface>(setting);
    const VeskString* text = string_of(const_cast<void*>(value));
    if (interface->is_valid_callback && !interface->is_valid_callback(setting, text)) {
        vesk_log_warn(kTag, "Invalid \"%s\" save attempt with value: %s", setting->name,
                      shown(setting, vesk_string_get_cstr(text)));
        return false;
    }
    write_string(parent, setting->name, vesk_string_get_cstr(text));
    mark_pending(provider);
    return true;
}

// -- Custom: any value, kept as the text its callbacks make.

void custom_reset(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                  void* value) {
    // Holds a custom value as the string its serializer makes. The default is kept as raw bytes of
    // the field's own type.
    const auto* interface = interface_of<SettingProviderSettingCustomInterface>(setting);
    vesk_check(interface->default_value != nullptr && interface->serialize_callback != nullptr &&
               interface->default_value_size != 0);
    VeskString* text = vesk_string_alloc();
    // A default its own serializer refuses is a misconfigured tree.
    vesk_check(interface->serialize_callback(setting, text, interface->default_value));
    vesk_log_debug(kTag, "Loading default for \"%s\": %s", setting->name,
                   shown(setting, vesk_string_get_cstr(text)));
    write_string(parent, setting->name, vesk_string_get_cstr(text));
    vesk_string_free(text);
    mark_pending(provider);
    // default_value_size bytes are copied raw, so the default must have the field's exact layout
    // and size.
    if (value) memcpy(value, interface->default_value, interface->default_value_size);
}

void custom_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                 void* value) {
    const auto* interface = interface_of<SettingProviderSettingCustomInterface>(setting);
    const cJSON* item = member(parent, setting->name, cJSON_IsString);
    if (item == nullptr) {
        vesk_log_warn(kTag, "Failed to load \"%s\" as custom...", setting->name);
    } else {
        // The deserializer may write into the field before it refuses. The reset that follows then
        // overwrites the field with the default.
        vesk_check(interface->deserialize_callback != nullptr);
        VeskString* text = vesk_string_alloc_set_str(item->valuestring);
        const bool valid = interface->deserialize_callback(setting, value, text);
        vesk_string_free(text);
        if (valid) return;
        vesk_log_warn(kTag, "Invalid \"%s\" value...", setting->name);
    }
    custom_reset(provider, parent, setting, value);
}

bool custom_save(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                 const void* value) {
    const auto* interface = interface_of<SettingProviderSettingCustomInterface>(setting);
    vesk_check(interface->serialize_callback != nullptr);
    VeskString* text = vesk_string_alloc();
    // The serializer both makes the text and decides validity. When it refuses, neither the
    // document nor the pending flag changes.
    const bool valid = interface->serialize_callback(setting, text, value);
    if (valid) {
        write_string(parent, setting->name, vesk_string_get_cstr(text));
        mark_pending(provider);
    } else {
        vesk_log_warn(kTag, "Invalid \"%s\" save attempt", setting->name);
    }
    vesk_string_free(text);
    return valid;
}

// -- Structure: named (a nested object) or anonymous (its members in the enclosing object).

const SettingProviderSettingStructureInterface* structure_interface(
    const SettingProviderSetting* setting) {
    const auto* interface = interface_of<SettingProviderSettingStructureInterface>(setting);
    // A structure without inner settings is a misconfigured tree.
    vesk_check(interface->inner_settings != nullptr && interface->inner_settings_count > 0);
    return interface;
}

const char* structure_name(const SettingProviderSetting* setting) {
    // Only a structure may lack a name, which actions_of checks.
    return setting->name ? setting->name : "anonymous";
}

void structure_reset(SettingProvider* provider, cJSON* parent,
                     const SettingProviderSetting* setting, void* value) {
    const auto* interface = structure_interface(setting);
    vesk_log_debug(kTag, "Loading default for \"%s\"", structure_name(setting));
    // An anonymous structure resets its members directly in the enclosing object. A named one
    // keeps an existing nested object, so members outside the tree survive. Only a missing or
    // wrongly typed member is replaced by an empty object.
    cJSON* object = parent;
    if (setting->name) {
        object = member(parent, setting->name, cJSON_IsObject);
        if (object == nullptr) {
            object = cJSON_CreateObject();
            replace_member(parent, setting->name, object);
            mark_pending(provider);
        }
    }
    for (size_t i = 0; i < interface->inner_settings_count; ++i) {
        // value is the structure's own field, and each inner setting's offset is relative to it.
        // Nested structures therefore chain offsets from the caller's one base.
        setting_reset(provider, object, &interface->inner_settings[i], value);
    }
}

void structure_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                    void* value) {
    const auto* interface = structure_interface(setting);
    cJSON* object = setting->name ? member(parent, setting->name, cJSON_IsObject) : parent;
    if (object == nullptr) {
        vesk_log_warn(kTag, "Failed to load \"%s\" as structure...", structure_name(setting));
        // When the nested object is missing, every member of the structure takes its default.
        structure_reset(provider, parent, setting, value);
        return;
    }
    for (size_t i = 0; i < interface->inner_settings_count; ++i) {
        setting_load(provider, object, &interface->inner_settings[i], value);
    }
    // The validator sees the fully loaded structure. When it refuses, all members are reset,
    // including those that loaded fine.
    if (interface->is_valid_callback && !interface->is_valid_callback(setting, value)) {
        vesk_log_warn(kTag, "Invalid \"%s\" value...", structure_name(setting));
        structure_reset(provider, parent, setting, value);
    }
}

bool structure_save(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                    const void* value) {
    const auto* interface = structure_interface(setting);
    // A refused save leaves the document, and whether it is to be written, as they were.
    const bool was_pending = provider->is_write_pending;
    // Inner saves mark a write as they go, which is why the flag was saved above and is restored
    // by hand on refusal.
    bool valid =
        interface->is_valid_callback == nullptr || interface->is_valid_callback(setting, value);
    // Inner settings write into a fresh object, so a refusal partway through leaves the document
    // untouched. The first refused member ends the loop.
    cJSON* object = valid ? cJSON_CreateObject() : nullptr;
    for (size_t i = 0; valid && i < interface->inner_settings_count; ++i) {
        valid = setting_save(provider, object, &interface->inner_settings[i], value);
    }
    if (!valid) {
        cJSON_Delete(object);
        provider->is_write_pending = was_pending;
        vesk_log_warn(kTag, "Invalid \"%s\" save attempt", structure_name(setting));
        return false;
    }
    if (setting->name) {
        // The nested object is replaced whole, so members that are not in the tree are dropped.
        replace_member(parent, setting->name, object);
    } else {
        // Every member of the enclosing object gives way to the new object's members.
        while (parent->child) cJSON_Delete(cJSON_DetachItemViaPointer(parent, parent->child));
        parent->child = object->child;
        object->child = nullptr;
        cJSON_Delete(object);
    }
    mark_pending(provider);
    return true;
}

// The three actions of one setting type. Reset writes the default; load takes the stored value or
// falls back to reset; save validates and writes, returning false on refusal.
struct SettingTypeActions {
    void (*reset)(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                  void* value);
    void (*load)(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                 void* value);
    bool (*save)(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                 const void* value);
};

// By type, in the order of SettingProviderSettingType.
constexpr std::array<SettingTypeActions, SettingProviderSettingTypesCount> setting_type_actions = {{
    {bool_reset, bool_load, bool_save},
    {int_reset, int_load, int_save},
    {float_reset, float_load, float_save},
    {string_reset, string_load, string_save},
    {vesk_string_reset_action, vesk_string_load_action, vesk_string_save_action},
    {custom_reset, custom_load, custom_save},
    {structure_reset, structure_load, structure_save},
}};

const SettingTypeActions& actions_of(const SettingProviderSetting* setting) {
    // An out-of-range type or a missing interface stops here, before the table is indexed.
    vesk_check(setting != nullptr && setting->interface != nullptr &&
               setting->type < SettingProviderSettingTypesCount);
    vesk_check(setting->name != nullptr || setting->type == SettingProviderSettingTypeStructure);
    return setting_type_actions[setting->type];
}

void* field(void* base, const SettingProviderSetting* setting) {
    // A null base stays null, so a reset without a caller structure reaches the actions as a null
    // value.
    return base ? static_cast<uint8_t*>(base) + setting->field_offset : nullptr;
}

void setting_reset(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                   void* base) {
    actions_of(setting).reset(provider, parent, setting, field(base, setting));
}

void setting_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                  void* base) {
    actions_of(setting).load(provider, parent, setting, field(base, setting));
}

bool setting_save(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting,
                  const void* base) {
    // const is dropped only to share field(). The save action takes the value as const again.
    return actions_of(setting).save(provider, parent, setting,
                                    field(const_cast<void*>(base), setting));
}

// ---- The document.

void drop_document(SettingProvider* provider) {
    // The member pointers point inside the root, so they are cleared together with it.
    cJSON_Delete(provider->json_root);
    provider->json_root = nullptr;
    provider->json_version = nullptr;
    provider->json_values = nullptr;
}

// A document of version settings_version with no values, to be written.
void json_structure_reset(SettingProvider* provider) {
    vesk_log_info(kTag, "Resetting settings JSON, file: %s", provider->file_path);
    drop_document(provider);
    provider->json_root = cJSON_CreateObject();
    // The version is created at settings_version, so a fresh document never needs a migration.
    provider->json_version =
        cJSON_AddNumberToObject(provider->json_root, "version", provider->settings_version);
    provider->json_values = cJSON_AddObjectToObject(provider->json_root, "values");
    // Pending, so close writes the fresh document and creates or overwrites the file.
    mark_pending(provider);
}

// Whether the parsed document has the provider's shape; takes `root` in either case.
bool json_structure_setup(SettingProvider* provider, cJSON* root) {
    // The root is stored even when it is unusable. The reset that follows a false result then
    // deletes it through drop_document.
    drop_document(provider);
    provider->json_root = root;
    if (!cJSON_IsObject(root)) {
        vesk_log_warn(kTag, "Missing or invalid JSON root object, file: %s", provider->file_path);
        return false;
    }
    provider->json_version = member(root, "version", cJSON_IsNumber);
    if (provider->json_version == nullptr) {
        vesk_log_warn(kTag, "Missing or invalid \"version\" field, file: %s", provider->file_path);
        return false;
    }
    provider->json_values = member(root, "values", cJSON_IsObject);
    if (provider->json_values == nullptr) {
        vesk_log_warn(kTag, "Missing or invalid \"values\" field, file: %s", provider->file_path);
        return false;
    }
    return true;
}

// Linear search. When several migrations share a target, the first one wins.
const SettingProviderMigration* find_migration(const SettingProvider* provider, int target) {
    for (size_t i = 0; i < provider->migrations_count; ++i) {
        if (provider->migrations[i].target_version == target) return &provider->migrations[i];
    }
    return nullptr;
}

// Brings a document of an older version to settings_version, one step at a time; false when it
// cannot be used (newer, a step missing or failing).
bool settings_migrations_apply(SettingProvider* provider) {
    // valueint saturates and truncates: a stored 1e10 reads as INT_MAX and counts as newer, while
    // 2.5 reads as 2.
    const int stored = provider->json_version->valueint;
    const int current = provider->settings_version;
    if (stored == current) {
        vesk_log_debug(kTag, "Version is up to date: v%d, file: %s", current, provider->file_path);
        return true;
    }
    // A newer file is not downgraded. Open replaces it with an empty document, which close then
    // writes over the file.
    if (stored > current) {
        vesk_log_warn(kTag, "Stored version: v%d is newer than supported: v%d, file: %s", stored,
                      current, provider->file_path);
        return false;
    }
    // Example, stored 1 and current 3: the targets 2 and then 3 are looked up and run in that
    // order. If target 2 is missing, nothing runs.
    for (int from = stored; from < current; ++from) {
        const SettingProviderMigration* migration = find_migration(provider, from + 1);
        if (migration == nullptr) {
            vesk_log_error(kTag, "Missing migration from: v%d to: v%d", from, from + 1);
            return false;
        }
        vesk_log_debug(kTag, "Migrating from: v%d to: v%d...", from, from + 1);
        // The callback changes the provider's document in place. After a failure open replaces the
        // whole document with an empty one, so partial changes are not kept.
        if (!migration->callback(provider)) {
            vesk_log_error(kTag, "Migration from: v%d to: v%d failed, file: %s", from, from + 1,
                           provider->file_path);
            return false;
        }
    }
    // The version is raised only after every step has succeeded, and the raise marks a write.
    cJSON_SetNumberValue(provider->json_version, current);
    mark_pending(provider);
    return true;
}

void check_opened(const SettingProvider* provider) {
    // Open always leaves a root, even for an unusable file, so this fails only before the first
    // open.
    vesk_check(provider != nullptr && provider->json_root != nullptr);
}

}  // namespace

SettingProvider* setting_provider_alloc(const char* file_path, int settings_version,
                                        const SettingProviderMigration* migrations,
                                        size_t migrations_count) {
    vesk_check(file_path != nullptr && settings_version >= 1);
    vesk_check(migrations != nullptr || migrations_count == 0);
    // calloc leaves json_root null, so any access before open fails check_opened.
    auto* provider = static_cast<SettingProvider*>(memmgr_calloc(1, sizeof(SettingProvider)));
    provider->file_path = memmgr_strdup(file_path);
    provider->settings_version = settings_version;
    provider->migrations = migrations;
    provider->migrations_count = migrations_count;
    return provider;
}

void setting_provider_open(SettingProvider* provider) {
    vesk_check(provider != nullptr);
    json_file_use_system_heap();
    // Cleared so the provider can be opened again. The previous document is dropped by setup or
    // reset below, together with any change that was never written.
    provider->is_write_pending = false;
    provider->is_write_refused = false;
    // The storage record is held only for the read, not while the provider stays open.
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    cJSON* root = nullptr;
    const JsonFileReadResult read = json_file_read(storage, provider->file_path, &root);
    vesk_record_close(RECORD_STORAGE);
    bool usable = false;
    switch (read) {
        case JsonFileReadOk:
            usable = json_structure_setup(provider, root) && settings_migrations_apply(provider);
            break;
        // An empty, missing or too-large file starts fresh, and close writes the fresh document
        // over it.
        case JsonFileReadEmpty:
            break;
        case JsonFileReadMissing:
            vesk_log_warn(kTag, "Failed to open file for read: %s", provider->file_path);
            break;
        case JsonFileReadOpenFailed:
            vesk_log_warn(kTag, "Failed to open file for read: %s", provider->file_path);
            // The file exists but could not be opened. Its defaults are still used, but close will
            // refuse to replace it.
            provider->is_write_refused = true;
            break;
        case JsonFileReadFailed:
            vesk_log_warn(kTag, "Failed to read file: %s", provider->file_path);
            provider->is_write_refused = true;
            break;
        case JsonFileReadTooLarge:
            vesk_log_warn(kTag, "File too large: %s", provider->file_path);
            break;
        case JsonFileReadNotJson:
            // Setup with null only logs the invalid root. The reset below builds the fresh
            // document.
            json_structure_setup(provider, nullptr);
            break;
    }
    if (!usable) json_structure_reset(provider);
}

void setting_provider_load(SettingProvider* provider, const SettingProviderSetting* setting,
                           void* value) {
    check_opened(provider);
    // Load always writes a value into the caller's structure, either the stored value or the
    // default.
    vesk_check(value != nullptr);
    json_file_use_system_heap();
    // A missing or invalid value writes its default into the document and marks a write, so the
    // following close fills the file in.
    setting_load(provider, provider->json_values, setting, value);
}

bool setting_provider_save(SettingProvider* provider, const SettingProviderSetting* setting,
                           const void* value) {
    check_opened(provider);
    vesk_check(value != nullptr);
    json_file_use_system_heap();
    return setting_save(provider, provider->json_values, setting, value);
}

void setting_provider_reset(SettingProvider* provider, const SettingProviderSetting* setting,
                            void* value) {
    check_opened(provider);
    json_file_use_system_heap();
    // value may be null here. Then only the document takes the defaults.
    setting_reset(provider, provider->json_values, setting, value);
}

bool setting_provider_close(SettingProvider* provider) {
    check_opened(provider);
    // Nothing has changed since open, so nothing is written and the result is true.
    if (!provider->is_write_pending) return true;
    // Cleared before the write, so a second close does not retry a failed or refused write.
    provider->is_write_pending = false;
    if (provider->is_write_refused) {
        vesk_log_warn(kTag, "Not overwriting a file that could not be read: %s",
                      provider->file_path);
        // false tells the caller that the changes stay unwritten and the file keeps its contents.
        return false;
    }
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    const FileReplaceResult result =
        json_file_write(storage, provider->file_path, provider->json_root);
    vesk_record_close(RECORD_STORAGE);
    switch (result) {
        case FileReplaceOk:
            return true;
        case FileReplaceOpenFailed:
            vesk_log_error(kTag, "Failed to open file for write: %s", provider->file_path);
            return false;
        case FileReplaceWriteFailed:
        case FileReplaceSwapFailed:
            break;
    }
    // A failed write or swap leaves the file as file_replace left it.
    vesk_log_error(kTag, "Failed to write file: %s", provider->file_path);
    return false;
}

void setting_provider_free(SettingProvider* provider) {
    vesk_check(provider != nullptr);
    json_file_use_system_heap();
    // Free writes nothing, so changes that close did not write are lost.
    drop_document(provider);
    memmgr_free(provider->file_path);
    memmgr_free(provider);
}

bool setting_provider_load_file(const char* file_path, int settings_version,
                                const SettingProviderSetting* setting, void* value) {
    // Without migrations, a file of any other version cannot be used. It is replaced by a fresh
    // document holding only this setting, which close writes.
    SettingProvider* provider = setting_provider_alloc(file_path, settings_version, nullptr, 0);
    setting_provider_open(provider);
    setting_provider_load(provider, setting, value);
    // True also when nothing needed writing. The value receives either the stored value or the
    // default in every case.
    const bool written = setting_provider_close(provider);
    setting_provider_free(provider);
    return written;
}

bool setting_provider_save_file(const char* file_path, int settings_version,
                                const SettingProviderSetting* setting, const void* value) {
    SettingProvider* provider = setting_provider_alloc(file_path, settings_version, nullptr, 0);
    setting_provider_open(provider);
    const bool valid = setting_provider_save(provider, setting, value);
    const bool written = setting_provider_close(provider);
    setting_provider_free(provider);
    // A refused save can still come with a write, because open may have marked a fresh document
    // pending. Only both results together give true.
    return valid && written;
}

cJSON* setting_provider_get_json_values(SettingProvider* provider) {
    check_opened(provider);
    // The object lives inside the document: free deletes it and a reopen replaces it. Changes made
    // through this pointer do not mark a write.
    return provider->json_values;
}
