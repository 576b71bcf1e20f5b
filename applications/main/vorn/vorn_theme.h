// The timer's themes: the look of the Timer scene's indicator, a background file named by a
// theme folder below "/ext/apps_assets/vorn/themes", or the built-in default theme "vorn".
//
// A theme is read without writing anything: its "theme.json" is read whole and parsed, never
// opened as a configuration file that would be created or rewritten. A name that could leave the
// themes folder ("/", "\\", "..", a control character) or is longer than 64 bytes is refused
// before any path is built.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    VornThemeFileTypeImage = 0,
    VornThemeFileTypeAnim = 1,
    VornThemeFileTypeLottieAnim = 2,
    VornThemeFileTypeMax = 3,
} VornThemeFileType;

typedef struct VornTheme VornTheme;

// The same as borrowed strings.
typedef struct {
    const char* name;
    const char* bg_path;
    VornThemeFileType bg_type;
} VornThemeInfo;

inline constexpr char kVornThemeDefaultName[] = "vorn";
inline constexpr char kVornThemesFolder[] = "/ext/apps_assets/vorn/themes";
inline constexpr uint32_t kVornThemeNameMaxLength = 64;

// An empty name and path.
VornTheme* vorn_theme_alloc(void);
void vorn_theme_free(VornTheme* theme);
void vorn_theme_set(VornTheme* theme, const VornTheme* source);
VornTheme* vorn_theme_alloc_set(const VornTheme* source);
void vorn_theme_get_info(const VornTheme* theme, VornThemeInfo* info);
void vorn_theme_set_default(VornTheme* theme);
VornTheme* vorn_theme_alloc_default(void);
// Reads the theme `name` (see above); on failure the theme keeps what it held.
bool vorn_theme_read(VornTheme* theme, const char* name);
const char* vorn_theme_get_name(const VornTheme* theme);
bool vorn_theme_is_default(const VornTheme* theme);
bool vorn_theme_is_equal(const VornTheme* theme, const VornTheme* other);
// Whether `name` may name a theme folder (see above).
bool vorn_theme_name_is_safe(const char* name);
