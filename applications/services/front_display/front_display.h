// The front display service: the 72×16 RGB LED matrix on the front, in the thread
// "FrontDisplaySrv" (record "front_display").
//
// The GUI hands it finished frames (kFrontDisplayFrameSize bytes: 72 × 16 pixels of 3 bytes in
// the GUI's colour order, rows from the top); the service keeps a copy of the last one and sends
// it to the matrix through the gamma table of the brightness to apply, one frame at a time: a
// frame drawn while one is on its way replaces the waiting one. It owns the brightness setting
// (0..100 percent, or 255: automatic from the light level), kept as "brightness" in
// "/data/config.json" of its folder, fades the matrix to black and back on request, and restarts
// the matrix when its supply line is switched off and on.
//
// Every call may come from any thread; a null record or frame stops the system.
#pragma once

#include <stdint.h>

#include <led_matrix_tables.h>

#define RECORD_FRONT_DISPLAY "front_display"

typedef struct FrontDisplaySrv FrontDisplaySrv;

// The service's entry (the service table's row "FrontDisplaySrv"); never returns.
int32_t front_display_srv(void* context);

// Hands over a frame of kFrontDisplayFrameSize bytes and waits until the service has copied it:
// the caller may reuse its buffer on return.
void front_display_draw(FrontDisplaySrv* display, const uint8_t* frame);
// The setting: 0..100 percent, or 255 for automatic; 101..254 are taken as 100. Applied and
// saved by the service's thread; waits only for room in the queue.
void front_display_set_brightness(FrontDisplaySrv* display, uint8_t brightness);
// A fade to black (true) or back; waits only for room in the queue.
void front_display_set_blanked(FrontDisplaySrv* display, bool is_blanked);
// The stored setting, read without waiting for the service.
uint8_t front_display_get_brightness_setting(FrontDisplaySrv* display);
