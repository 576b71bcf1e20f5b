// The front LED matrix's driver as the front display service uses it: the row scan (the scan
// timer, the grey-scale clock and the row drivers' table, moved by a circular DMA) and the chip
// chain's stream (the chips' configuration, the warm-up, and the frames, each entering the chips
// at the start of a scan cycle). One matrix, one driver: the calls keep no handle.
//
// The service starts the matrix as: front_display_scan_init, front_display_driver_init with the
// brightness to apply, front_display_driver_set_callback, front_display_scan_start,
// front_display_driver_start; it stops it with front_display_scan_release, then
// front_display_driver_release. All calls come from the service's thread.
#pragma once

#include <stdint.h>

// Called in interrupt context when a frame has reached the chips.
typedef void (*FrontDisplayCallback)(void* context);

// The row scan set up with every row off; nothing runs until front_display_scan_start.
void front_display_scan_init(void);
// The scan timer started: one scan line every period, the row table shifted out line by line.
void front_display_scan_start(void);
// The scan stopped and its timers, DMA channel and pins released (rows off).
void front_display_scan_release(void);

// The driver's state cleared, its pixel order and its gamma table for `brightness` (percent;
// above 100 counts as 100) built.
void front_display_driver_init(uint8_t brightness);
// The frame-done callback (posts to the service without waiting).
void front_display_driver_set_callback(FrontDisplayCallback callback, void* context);
// The stream and its DMA set up, the chips configured, then the warm-up frames sent; returns once
// the warm-up has finished, so the first frame the service sends finds the stream free. The row
// output is switched on with the frame after the warm-up.
void front_display_driver_start(void);
// The stream stopped, its DMA channel and pins released.
void front_display_driver_release(void);
// The gamma table rebuilt for `brightness` (percent; above 100 counts as 100); the next frame
// sent uses it.
void front_display_driver_set_brightness(uint8_t brightness);
// Encodes `frame` (72 × 16 pixels of 3 bytes) and sends it at the start of the next scan cycle;
// the frame-done callback follows once it is on the chips. One frame at a time: the next is sent
// only after that callback.
void front_display_driver_send(const uint8_t* frame);
