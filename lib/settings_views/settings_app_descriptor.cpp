// The settings application's descriptor.
#include "settings_app_descriptor.h"

#include <stdlib.h>

#include <vesk/core/check.h>

// calloc zero-fills the struct before the five strings are made, so display_in_menu is the only
// field given a non-zero value by hand. The descriptor owns each string.
SettingsAppDescriptor* settings_app_descriptor_alloc(void) {
    auto* descriptor =
        static_cast<SettingsAppDescriptor*>(calloc(1, sizeof(SettingsAppDescriptor)));
    vesk_check(descriptor);
    descriptor->front_title = vesk_string_alloc();
    descriptor->back_title = vesk_string_alloc();
    descriptor->menu_extra = vesk_string_alloc();
    descriptor->front_icon = vesk_string_alloc();
    descriptor->back_icon = vesk_string_alloc();
    descriptor->display_in_menu = true;
    return descriptor;
}

// The existing string objects are reset in place rather than replaced, and display_in_menu goes
// back to its alloc value.
void settings_app_descriptor_reset(SettingsAppDescriptor* descriptor) {
    vesk_check(descriptor);
    vesk_string_reset(descriptor->front_title);
    vesk_string_reset(descriptor->back_title);
    vesk_string_reset(descriptor->menu_extra);
    vesk_string_reset(descriptor->front_icon);
    vesk_string_reset(descriptor->back_icon);
    descriptor->display_in_menu = true;
}

// The strings are freed before the struct that holds their pointers, and the descriptor is
// unusable afterwards.
void settings_app_descriptor_free(SettingsAppDescriptor* descriptor) {
    vesk_check(descriptor);
    vesk_string_free(descriptor->front_title);
    vesk_string_free(descriptor->back_title);
    vesk_string_free(descriptor->menu_extra);
    vesk_string_free(descriptor->front_icon);
    vesk_string_free(descriptor->back_icon);
    free(descriptor);
}
