// Doubles of the display services: the frames are copied as the services copy them.
#include "display_services_double.h"

#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/record.h>

namespace gui_test {

// The single capture that both draw doubles write and the tests read; display_doubles_start zeroes
// it before each run.
DisplayDoubles g_displays;

namespace {

// Distinct objects behind the two records.
int g_front_record;
// Only the addresses of these two ints matter: each is published as a record's object, and each
// draw double checks that it was handed that pointer.
int g_back_record;

}  // namespace

void display_doubles_start() {
    // Cleared before the records are published, so no frame or count from an earlier run is seen.
    memset(&g_displays, 0, sizeof g_displays);
    vesk_record_create(RECORD_FRONT_DISPLAY, &g_front_record);
    vesk_record_create(RECORD_BACK_DISPLAY, &g_back_record);
}

}  // namespace gui_test

using gui_test::g_displays;

// Copies a whole frame of the fixed front size, keeps the source pointer so a test can tell which
// buffer was flushed, and counts the call.
void front_display_draw(FrontDisplaySrv* display, const uint8_t* frame) {
    vesk_check(display == reinterpret_cast<FrontDisplaySrv*>(&gui_test::g_front_record));
    memcpy(g_displays.front, frame, sizeof g_displays.front);
    g_displays.front_source = frame;
    ++g_displays.front_frames;
}

void back_display_draw(BackDisplaySrv* display, const uint8_t* frame) {
    vesk_check(display == reinterpret_cast<BackDisplaySrv*>(&gui_test::g_back_record));
    memcpy(g_displays.back, frame, sizeof g_displays.back);
    g_displays.back_source = frame;
    ++g_displays.back_frames;
}

// Both sizes are constants, whatever handle is passed.
uint32_t back_display_get_width(BackDisplaySrv*) {
    return kBackDisplayWidth;
}

uint32_t back_display_get_height(BackDisplaySrv*) {
    return kBackDisplayHeight;
}
