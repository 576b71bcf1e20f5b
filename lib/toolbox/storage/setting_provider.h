// The settings provider: keeps a program structure in step with a versioned JSON settings file.
//
// A service describes its settings once, as a constant tree of typed descriptors that point into
// its own structure by field offset, each with a default and, where it makes sense, a validator.
// Loading fills the structure from the file and repairs the document where a value is missing or
// invalid; saving validates the structure and writes it into the document; closing writes the
// file when the document changed.
//
// The file is one JSON object with two members:
//   "version": the settings version of the tree that wrote it (an integer);
//   "values":  the settings by name; a named structure is a nested object, an anonymous one puts
//              its members directly into the enclosing object. Bool values are JSON true/false,
//              Int and Float values numbers, String, VeskString and Custom values strings.
// It is written formatted, members in the order they were first added, through a temporary file
// and renames that a power cut cannot break (file_replace.h: the open recovers what a cut save
// left, and removes a leftover temporary file).
//
// Each access follows one pattern: alloc, open, one load, save or reset with the root descriptor,
// close, free. So a load can write the file (defaults filled in), and loading a complete, valid
// file writes nothing.
//
// The file is replaced by a document of defaults when it is missing or empty, does not parse, has
// the wrong shape, has a newer version than the code, or a migration fails. A file that exists but
// cannot be opened or read (an I/O error) is never overwritten: the defaults are used in memory
// and the close writes nothing and returns false.
//
// Log lines are tagged "SettingProvider"; a descriptor marked `secret` has its values shown as
// "***" in them.
//
// Misconfigured trees (missing defaults, empty structures, unnamed settings that are not
// structures, unknown types) and calls without an opened document are broken invariants.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/vesk_string.h>

// The parsed document's type (cjson/cJSON.h), for migrations.
struct cJSON;

typedef struct SettingProvider SettingProvider;

typedef enum : uint8_t {
    SettingProviderSettingTypeBool = 0,
    SettingProviderSettingTypeInt = 1,
    SettingProviderSettingTypeFloat = 2,
    SettingProviderSettingTypeString = 3,
    SettingProviderSettingTypeVeskString = 4,
    SettingProviderSettingTypeCustom = 5,
    SettingProviderSettingTypeStructure = 6,
    SettingProviderSettingTypesCount = 7,
} SettingProviderSettingType;

typedef struct SettingProviderSetting SettingProviderSetting;

// One setting. `interface` points to the interface record of its type (below); `field_offset`
// is the byte offset of the value inside the structure the caller passes (inside a structure:
// relative to that structure).
struct SettingProviderSetting {
    const char* name;  // the JSON key; null only for an anonymous structure
    const void* interface;
    void* context;  // free for the owner (its callbacks get the descriptor)
    size_t field_offset;
    SettingProviderSettingType type;
    bool secret;  // a secret: its values never appear in the log ("***" instead)
};

// Bool: a bool in the structure.
typedef struct {
    bool default_value;
} SettingProviderSettingBoolInterface;

// Int: an int in the structure.
typedef struct {
    int default_value;
    bool (*is_valid_callback)(const SettingProviderSetting* setting, int value);  // or null
} SettingProviderSettingIntInterface;

// Float: a float in the structure.
typedef struct {
    float default_value;
    bool (*is_valid_callback)(const SettingProviderSetting* setting, float value);  // or null
} SettingProviderSettingFloatInterface;

// String: a character array of `max_length` bytes in the structure (terminator included), so a
// value has at most `max_length` - 1 characters.
typedef struct {
    const char* default_value;
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const char* value);  // or null
    size_t max_length;
} SettingProviderSettingStringInterface;

// VeskString: a pointer to an existing VeskString in the structure; no length limit.
typedef struct {
    const char* default_value;
    bool (*is_valid_callback)(const SettingProviderSetting* setting,
                              const VeskString* value);  // or null
} SettingProviderSettingVeskStringInterface;

// Custom: any value of `default_value_size` bytes, stored as a JSON string that the callbacks
// make and read.
typedef struct {
    const void* default_value;
    // The value as text into `out`; false refuses the value.
    bool (*serialize_callback)(const SettingProviderSetting* setting, VeskString* out,
                               const void* value);
    // The text `in` into the value; false refuses the text.
    bool (*deserialize_callback)(const SettingProviderSetting* setting, void* value,
                                 const VeskString* in);
    size_t default_value_size;
} SettingProviderSettingCustomInterface;

// Structure: the settings of a structure, in table order.
typedef struct {
    const SettingProviderSetting* inner_settings;
    size_t inner_settings_count;
    // Asked after the members were loaded and before they are saved; or null.
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* value);
} SettingProviderSettingStructureInterface;

// One step of the migration table: edits the parsed document (setting_provider_get_json_values)
// from `target_version` - 1 to `target_version`; false fails the migration.
typedef struct {
    int target_version;
    bool (*callback)(SettingProvider* provider);
} SettingProviderMigration;

// A provider for the file `file_path` (copied), written by code of version `settings_version`
// (at least 1), with a migration table (`migrations_count` steps, null when there are none). A
// null path, a version below 1, or a null table with steps are broken invariants. Nothing is
// read yet.
SettingProvider* setting_provider_alloc(const char* file_path, int settings_version,
                                        const SettingProviderMigration* migrations,
                                        size_t migrations_count);

// Reads and checks the file, migrates an older version, and replaces what cannot be used by a
// document of defaults (see above); afterwards the document always exists.
void setting_provider_open(SettingProvider* provider);

// Fills the structure at `value` from the document by the descriptor tree `setting`, replacing
// in the structure and in the document every value that is missing, of the wrong JSON type or
// refused by its validator by its default; the rest of the document is kept.
void setting_provider_load(SettingProvider* provider, const SettingProviderSetting* setting,
                           void* value);

// Validates the structure at `value` and writes it into the document. False when a validator
// refused it; nothing of that structure is written then.
bool setting_provider_save(SettingProvider* provider, const SettingProviderSetting* setting,
                           const void* value);

// Writes the defaults into the document and, when `value` is not null, into the structure.
void setting_provider_reset(SettingProvider* provider, const SettingProviderSetting* setting,
                            void* value);

// Writes the file when the document changed. True when nothing had to be written or the write
// succeeded; false when it failed or the file could not be read at the open (it is kept).
bool setting_provider_close(SettingProvider* provider);

// Frees the document and the provider.
void setting_provider_free(SettingProvider* provider);

// One whole read of the file `file_path` (version `settings_version`, no migrations) into the
// structure at `value`: open, load, close, free. The close's result (false when the defaults it
// had to write could not be).
bool setting_provider_load_file(const char* file_path, int settings_version,
                                const SettingProviderSetting* setting, void* value);

// One whole write of the structure at `value` into the file: open, save, close, free. True when
// the structure was valid and the file written (or already held it).
bool setting_provider_save_file(const char* file_path, int settings_version,
                                const SettingProviderSetting* setting, const void* value);

// The "values" object of the opened document, for migrations to edit in place.
cJSON* setting_provider_get_json_values(SettingProvider* provider);
