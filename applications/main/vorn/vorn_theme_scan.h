// The themes a theme picker offers: the default theme, then every folder of
// "/ext/apps_assets/vorn/themes" that reads as a theme (vorn_theme_read), in directory order.
// Folder names of up to 64 bytes are offered; longer ones, and names the theme reader refuses,
// are skipped. Nothing on the card is written.
#pragma once

#include "theme_picker_model.h"

void vorn_theme_scan(ThemePickerModel* model);
