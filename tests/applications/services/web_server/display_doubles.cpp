// Recording doubles of the display services' brightness calls (display_test_support.h).
#include <back_display.h>
#include <desktop.h>
#include <front_display.h>
#include <loader.h>
#include <vesk_hal_rtc.h>

#include "display_test_support.h"

void front_display_set_brightness(FrontDisplaySrv*, uint8_t brightness) {
    display_test::g_displays.front = brightness;
    ++display_test::g_displays.front_sets;
}

uint8_t front_display_get_brightness_setting(FrontDisplaySrv*) {
    return display_test::g_displays.front;
}

void back_display_set_brightness(BackDisplaySrv*, uint8_t brightness) {
    display_test::g_displays.back = brightness;
    ++display_test::g_displays.back_sets;
}

// Never reached: these tests create no desktop and no loader record.
bool desktop_replace_current_app(Desktop*, const char*, const char*) {
    return false;
}

bool loader_get_application_name(Loader*, VeskString*) {
    return false;
}

// The calendar of these tests: a fixed moment, in place of the clock module's.
uint32_t vesk_hal_rtc_get_timestamp(void) {
    return display_test::kNow;
}
