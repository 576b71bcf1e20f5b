// The back display service: the 160×80 grey OLED on the back, in the thread "BackDisplaySrv"
// (record "back_display").
//
// The GUI hands it frames of one byte a pixel (back_display_pixels.h); the caller's thread packs
// each into the buffer being filled, and the service writes the latest finished one to the panel
// at the rising edge of the panel's frame line, so that a frame is never written while the panel
// reads it. Several frames between two edges: the panel gets the last. The service owns the
// brightness setting (0..100 percent, or 255: automatic from the light level), turned into the
// controller's contrast and kept as "brightness" in "/data/config.json" of its folder, and puts
// the panel to sleep while anyone asks for it.
//
// Every call may come from any thread and returns without waiting for the service's thread; a
// null record or frame stops the system.
#pragma once

#include <stdint.h>

#include "back_display_pixels.h"

#define RECORD_BACK_DISPLAY "back_display"

typedef struct BackDisplaySrv BackDisplaySrv;

// The service's entry (the service table's row "BackDisplaySrv"); never returns.
int32_t back_display_srv(void* context);

// Takes a frame of kBackDisplayFrameSize bytes (rows from the top); the panel shows it at a later
// frame signal.
void back_display_draw(BackDisplaySrv* display, const uint8_t* frame);

// The setting: 0..100 percent, or 255 for automatic. Not range-checked: a value above 100 gives
// the contrast of 100. Applied and saved by the service's thread.
void back_display_set_brightness(BackDisplaySrv* display, uint8_t brightness);
// The setting's low byte.
uint8_t back_display_get_brightness(BackDisplaySrv* display);

// One sleep request more (true) or one less (false); the panel sleeps while any is held. A
// release without a request is logged and ignored.
void back_display_sleep_mode(BackDisplaySrv* display, bool sleep);

uint32_t back_display_get_width(BackDisplaySrv* display);
uint32_t back_display_get_height(BackDisplaySrv* display);
