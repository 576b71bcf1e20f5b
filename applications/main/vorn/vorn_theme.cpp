// The timer's themes: the default theme, copies, and the read-only reading of a theme folder.
#include <string.h>

#include <cjson/cJSON.h>
#include <storage.h>
#include <toolbox/json_field.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/vesk_string.h>

#include "vorn_theme.h"

// The name and background path are strings the theme allocates in vorn_theme_alloc and releases in
// vorn_theme_free.
struct VornTheme {
    VeskString* name;
    VeskString* bg_path;
    VornThemeFileType bg_type;
};

namespace {

constexpr char kTag[] = "VornTheme";
constexpr char kDefaultBgPath[] = "/ext/apps_assets/vorn/animations/indicator_vorn_72x16.anim";
// A theme.json names one path; a longer file is not a theme's.
constexpr size_t kThemeFileMaxSize = 1024;
// The capacity of the background path buffer, terminator included; json_field_read_string is given
// the same limit.
constexpr size_t kBgPathMaxSize = 256;

struct VornThemeBgEnding {
    const char* ending;
    VornThemeFileType type;
};

// No ending maps to the Lottie type: a theme read from its folder is never of that type.
constexpr VornThemeBgEnding vorn_theme_bg_endings[] = {
    {".bin", VornThemeFileTypeImage},
    {".png", VornThemeFileTypeImage},
    {".anim", VornThemeFileTypeAnim},
};

// The length test comes before the pointer arithmetic, so a text shorter than its ending is never
// indexed before its start.
bool ends_with(const char* text, const char* ending) {
    const size_t text_length = strlen(text);
    const size_t ending_length = strlen(ending);
    return text_length >= ending_length && strcmp(text + text_length - ending_length, ending) == 0;
}

// The first matching ending wins. Matching is by strcmp, so case counts: ".PNG" is not recognised
// and the theme is refused.
bool type_of_path(const char* path, VornThemeFileType* type) {
    for (const VornThemeBgEnding& known : vorn_theme_bg_endings) {
        if (ends_with(path, known.ending)) {
            *type = known.type;
            return true;
        }
    }
    return false;
}

// The background path that `json_path` names, read without writing anything.
bool read_bg_path(Storage* storage, const char* json_path, char* bg_path) {
    char* text = static_cast<char*>(memmgr_malloc(kThemeFileMaxSize));
    const size_t length =
        storage_simply_read_entire_file(storage, json_path, text, kThemeFileMaxSize);
    // The explicit length means the buffer needs no terminator. A read of 1022 bytes or more is
    // treated as too long and not parsed; so is an empty or failed read.
    cJSON* root = length > 0 && length < kThemeFileMaxSize - 1 ? cJSON_ParseWithLength(text, length)
                                                               : nullptr;
    // cJSON keeps its own copies of the parsed strings, so the text can be freed before the tree
    // is used.
    memmgr_free(text);
    // cJSON_IsObject is false for a null root and cJSON_Delete ignores null, so a failed parse and
    // a non-object root both take this path.
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        vesk_log_debug(kTag, "Failed to open config file: %s", json_path);
        return false;
    }
    // A missing, non-string or otherwise unread "bg_path" key gives any status other than Ok and
    // fails the read.
    const bool read =
        json_field_read_string(root, "bg_path", bg_path, kBgPathMaxSize) == JsonFieldStatusOk;
    cJSON_Delete(root);
    if (!read) vesk_log_debug(kTag, "Failed to read %s key", "bg_path");
    return read;
}

}  // namespace

// Until it is set, the theme has empty strings and the image type.
VornTheme* vorn_theme_alloc(void) {
    auto* theme = static_cast<VornTheme*>(memmgr_malloc(sizeof(VornTheme)));
    theme->name = vesk_string_alloc();
    theme->bg_path = vesk_string_alloc();
    theme->bg_type = VornThemeFileTypeImage;
    return theme;
}

void vorn_theme_free(VornTheme* theme) {
    vesk_check(theme);
    vesk_string_free(theme->name);
    vesk_string_free(theme->bg_path);
    memmgr_free(theme);
}

void vorn_theme_set(VornTheme* theme, const VornTheme* source) {
    vesk_check(theme && source);
    vesk_string_set(theme->name, source->name);
    vesk_string_set(theme->bg_path, source->bg_path);
    theme->bg_type = source->bg_type;
}

VornTheme* vorn_theme_alloc_set(const VornTheme* source) {
    VornTheme* theme = vorn_theme_alloc();
    vorn_theme_set(theme, source);
    return theme;
}

// The info's pointers point into the theme's own strings, so they follow whatever later changes or
// frees the theme.
void vorn_theme_get_info(const VornTheme* theme, VornThemeInfo* info) {
    vesk_check(theme && info);
    info->name = vesk_string_get_cstr(theme->name);
    info->bg_path = vesk_string_get_cstr(theme->bg_path);
    info->bg_type = theme->bg_type;
}

void vorn_theme_set_default(VornTheme* theme) {
    vesk_check(theme);
    vesk_string_set_str(theme->name, kVornThemeDefaultName);
    vesk_string_set_str(theme->bg_path, kDefaultBgPath);
    theme->bg_type = VornThemeFileTypeAnim;
}

VornTheme* vorn_theme_alloc_default(void) {
    VornTheme* theme = vorn_theme_alloc();
    vorn_theme_set_default(theme);
    return theme;
}

bool vorn_theme_read(VornTheme* theme, const char* name) {
    vesk_check(theme && name);
    // The default name is answered without touching storage, so "vorn" reads even when the card
    // holds no themes.
    if (strcmp(name, kVornThemeDefaultName) == 0) {
        vorn_theme_set_default(theme);
        return true;
    }
    // The name is refused here, before any path is built, so a name such as "../x" never reaches
    // storage.
    if (!vorn_theme_name_is_safe(name)) {
        vesk_log_debug(kTag, "Refusing theme name");
        return false;
    }
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    VeskString* folder = vesk_string_alloc_printf("%s/%s", kVornThemesFolder, name);
    VeskString* json_path = vesk_string_alloc_printf("%s/theme.json", vesk_string_get_cstr(folder));
    char* bg_path = static_cast<char*>(memmgr_malloc(kBgPathMaxSize));
    // Max stands for "no type yet"; only type_of_path replaces it.
    VornThemeFileType type = VornThemeFileTypeMax;
    bool read = false;
    // Each check runs only if the ones before it passed, and only the final branch writes the
    // theme, so any failure leaves it as it was. The empty branch exists because read_bg_path logs
    // its own failure. The background path is used exactly as the JSON gives it, not joined to the
    // theme folder.
    if (!storage_dir_exists(storage, vesk_string_get_cstr(folder))) {
        vesk_log_debug(kTag, "Failed to find folder %s", vesk_string_get_cstr(folder));
    } else if (!read_bg_path(storage, vesk_string_get_cstr(json_path), bg_path)) {
    } else if (!type_of_path(bg_path, &type)) {
        vesk_log_debug(kTag, "Failed to parse file type from path %s", bg_path);
    } else if (!storage_file_exists(storage, bg_path)) {
        vesk_log_debug(kTag, "Failed to find file %s", bg_path);
    } else {
        vesk_string_set_str(theme->name, name);
        vesk_string_set_str(theme->bg_path, bg_path);
        theme->bg_type = type;
        read = true;
    }
    // Freed on every outcome, after the chain has finished.
    memmgr_free(bg_path);
    vesk_string_free(json_path);
    vesk_string_free(folder);
    vesk_record_close(RECORD_STORAGE);
    return read;
}

const char* vorn_theme_get_name(const VornTheme* theme) {
    vesk_check(theme);
    return vesk_string_get_cstr(theme->name);
}

// Default by name alone, whatever its path or type.
bool vorn_theme_is_default(const VornTheme* theme) {
    return strcmp(vorn_theme_get_name(theme), kVornThemeDefaultName) == 0;
}

// Equal by name only: two themes with the same name but different backgrounds compare equal.
bool vorn_theme_is_equal(const VornTheme* theme, const VornTheme* other) {
    return strcmp(vorn_theme_get_name(theme), vorn_theme_get_name(other)) == 0;
}
