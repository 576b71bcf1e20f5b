// Which rows of the settings application table the settings menu lists, at which positions, and
// which position it opens on.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The table's rows that fit the map (the table has 11).
#define SETTINGS_MENU_ROWS_MAX 16

typedef struct {
    size_t count;                        // the rows listed
    size_t row[SETTINGS_MENU_ROWS_MAX];  // the table row at each position
    uint32_t selected;                   // the position to open on
} SettingsMenuRows;

void settings_menu_rows_reset(SettingsMenuRows* rows);
// Adds a table row after the rows before it: listed only when `shown` and its title is not
// empty (an application the build does not have yet). When listed and `selected` (its id is
// the one asked for), it becomes the position to open on. Rows past the map's size are left
// out. Returns whether it was listed.
bool settings_menu_rows_add(SettingsMenuRows* rows, size_t table_row, bool shown, bool has_title,
                            bool selected);
// The table row at `position`, or false when no row is listed there.
bool settings_menu_rows_row_at(const SettingsMenuRows* rows, uint32_t position, size_t* table_row);
