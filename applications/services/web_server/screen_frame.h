// One frame of a display as the screen routes send it: the front display's RGB888 buffer as it
// is, the back display's grey buffer packed to 4 bits (the first pixel of a pair in the low
// nibble), copied from the GUI's live buffers under the GUI lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <gui.h>

constexpr size_t kScreenFrontFrameSize = kGuiFrontFrameSize;    // 3456
constexpr size_t kScreenBackFrameSize = kGuiBackFrameSize / 2;  // 6400

// Packs `l8_len` grey bytes (an even number) into l8_len / 2 bytes.
void screen_frame_back_l8_to_l4(const uint8_t* l8, size_t l8_len, uint8_t* l4);

// Copies the display's frame into `dest` (room for kScreenBackFrameSize bytes); its length.
size_t screen_frame_copy(Gui* gui, GuiDisplayId display, uint8_t* dest);
