// The screen routes' frames; see screen_frame.h.
#include "screen_frame.h"

#include <string.h>

// Each output byte takes the second pixel's high nibble as its high nibble and the first pixel's
// high nibble as its low nibble. A trailing odd byte is ignored. For example, grey 0x3A then 0xC7
// gives 0xC3.
void screen_frame_back_l8_to_l4(const uint8_t* l8, size_t l8_len, uint8_t* l4) {
    for (size_t i = 0; i < l8_len / 2; ++i) {
        l4[i] = static_cast<uint8_t>((l8[2 * i + 1] & 0xF0) | (l8[2 * i] >> 4));
    }
}

// The frame is read between gui_lock and gui_unlock. Any display other than the front one takes
// the back path and returns half of kGuiBackFrameSize.
size_t screen_frame_copy(Gui* gui, GuiDisplayId display, uint8_t* dest) {
    gui_lock(gui);
    const uint8_t* frame = gui_display_get_frame_buffer(gui, display);
    size_t len;
    if (display == GuiDisplayIdFront) {
        memcpy(dest, frame, kScreenFrontFrameSize);
        len = kScreenFrontFrameSize;
    } else {
        screen_frame_back_l8_to_l4(frame, kGuiBackFrameSize, dest);
        len = kScreenBackFrameSize;
    }
    gui_unlock(gui);
    return len;
}
