// Doubles of the front and back display services for the GUI's tests: the records
// "front_display" and "back_display", whose draw calls keep the last frame and count the frames.
#pragma once

#include <stdint.h>

#include <back_display.h>
#include <front_display.h>

namespace gui_test {

struct DisplayDoubles {
    uint8_t front[kFrontDisplayFrameSize];
    uint8_t back[kBackDisplayFrameSize];
    const uint8_t* front_source;  // the buffer the last front frame came from
    const uint8_t* back_source;
    uint32_t front_frames;
    uint32_t back_frames;
};

extern DisplayDoubles g_displays;

// Publishes both records (inside a firmware run), the counts and frames cleared.
void display_doubles_start();

}  // namespace gui_test
