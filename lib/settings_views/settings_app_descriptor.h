// How a settings application presents itself in the settings menu: its titles on both displays,
// the menu's extra text, its icons on both displays, and whether the menu lists it at all.
#pragma once

#include <vesk/core/vesk_string.h>

typedef struct {
    VeskString* front_title;
    VeskString* back_title;
    VeskString* menu_extra;
    VeskString* front_icon;
    VeskString* back_icon;
    bool display_in_menu;
} SettingsAppDescriptor;

// Five empty strings, listed in the menu.
SettingsAppDescriptor* settings_app_descriptor_alloc(void);
// Empties the strings and lists the application again.
void settings_app_descriptor_reset(SettingsAppDescriptor* descriptor);
void settings_app_descriptor_free(SettingsAppDescriptor* descriptor);
