// The scan of the themes folder for the theme picker.
#include <string.h>

#include <storage.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "vorn_theme_scan.h"

namespace {

constexpr char kTag[] = "VornTheme";
// One byte beyond the longest name and its terminator, so that a longer name reads as too long
// rather than cut to one that fits.
constexpr uint16_t kNameBufferSize = kVornThemeNameMaxLength + 2;

}  // namespace

void vorn_theme_scan(ThemePickerModel* model) {
    vesk_check(model);
    VornTheme* theme = vorn_theme_alloc_default();
    theme_picker_model_add_item(model, theme);

    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    File* dir = storage_file_alloc(storage);
    if (storage_dir_open(dir, kVornThemesFolder)) {
        char name[kNameBufferSize];
        FileInfo info;
        while (storage_dir_read(dir, &info, name, sizeof(name))) {
            if (!file_info_is_dir(&info)) continue;
            if (strlen(name) > kVornThemeNameMaxLength) {
                vesk_log_debug(kTag, "Skipping a theme folder name over %lu bytes",
                               static_cast<unsigned long>(kVornThemeNameMaxLength));
                continue;
            }
            // The default theme's name never names a folder's theme.
            if (strcmp(name, kVornThemeDefaultName) == 0) continue;
            if (vorn_theme_read(theme, name)) theme_picker_model_add_item(model, theme);
        }
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    vesk_record_close(RECORD_STORAGE);
    vorn_theme_free(theme);
}
