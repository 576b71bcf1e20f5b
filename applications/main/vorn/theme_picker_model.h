// The themes a theme picker offers: an ordered list of owned copies.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vorn_theme.h"

typedef struct ThemePickerModel ThemePickerModel;

ThemePickerModel* theme_picker_model_alloc(void);
// Frees the copies too.
void theme_picker_model_free(ThemePickerModel* model);
// Appends a copy of the theme.
void theme_picker_model_add_item(ThemePickerModel* model, const VornTheme* theme);
// The copy at `index`; an index not below the count stops the system.
const VornTheme* theme_picker_model_get_item(const ThemePickerModel* model, size_t index);
size_t theme_picker_model_get_item_count(const ThemePickerModel* model);
// The index of the first theme with the same name; -1 when there is none.
int32_t theme_picker_model_get_item_index(const ThemePickerModel* model, const VornTheme* theme);
