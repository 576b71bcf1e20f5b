/*
 * Maps menu positions to table rows: reset empties the list, add appends listed rows in order and
 * notes the selected position, and row_at looks a position back up, refusing any position at or
 * past count.
 */
#include "settings_menu_rows.h"

void settings_menu_rows_reset(SettingsMenuRows* rows) {
    rows->count = 0;
    rows->selected = 0;
}

bool settings_menu_rows_add(SettingsMenuRows* rows, size_t table_row, bool shown, bool has_title,
                            bool selected) {
    if (!shown || !has_title || rows->count >= SETTINGS_MENU_ROWS_MAX) return false;
    if (selected) rows->selected = static_cast<uint32_t>(rows->count);
    rows->row[rows->count++] = table_row;
    return true;
}

bool settings_menu_rows_row_at(const SettingsMenuRows* rows, uint32_t position, size_t* table_row) {
    if (position >= rows->count) return false;
    *table_row = rows->row[position];
    return true;
}
