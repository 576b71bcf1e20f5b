// The back display: an SSD1320 grey-scale OLED controller (160 segments × 160 commons, 4 bits per
// pixel) on the SPI bus model, with the board's 160×80 glass, as the simulator and the tests see
// it.
//
// Wiring. SPI1 (mode 0 or 3, most significant bit first), chip select PA6 (low: selected),
// data/command PC4 (low: command and command arguments, high: display data), the panel supply's
// enable PC0 (VCC; high: on). The glass covers COM40 to COM119 (its top row on COM40) and all 160
// segments, mounted with SEG159 at the viewer's left.
//
// Commands. Bytes with data/command low form commands: the command byte, then its arguments, by
// the command's argument count: 0x20 memory mode (1), 0x21 column window (2), 0x22 row window (2),
// 0x25 portrait mode (1), 0x81 contrast (1), 0xA0 / 0xA1 segment remap off / on, 0xA2 start line
// (1), 0xA4 display follows RAM, 0xA5 entire display on, 0xA6 normal, 0xA7 inverse, 0xA8 multiplex
// ratio (1: rows − 1, 15-159), 0xAD current reference (1), 0xAE / 0xAF display off / on, 0xBC
// pre-charge voltage (1), 0xBE grey-scale table (15), 0xBF linear grey-scale table, 0xC0 / 0xC8
// common scan normal / remapped, 0xD3 display offset (1), 0xD5 clock divider (1), 0xD8 display
// enhancement (3), 0xD9 phase lengths (1), 0xDA segment pins configuration (1), 0xDB common
// deselect level (1), 0xFD command lock (1), 0xE3 no operation. An unknown command takes the rest
// of its chip-select window as arguments. A command still missing arguments when chip select
// rises is dropped.
//
// Display RAM: 80 column addresses (a byte: two pixels, the even segment in its low nibble) × 160
// rows. Data bytes go to the address pointer, which walks the column and row windows: across
// first then down (horizontal mode) or down first (vertical mode), wrapping within the window
// back to its start. Setting a window puts the pointer at its start. Its content at power-on is
// undefined on the chip; the model fills it with a pattern so that rows never written show.
//
// What the glass shows. Common line c (remapped: 159 − c) drives display line
// d = (c + offset) mod 160, which is lit only when d is below the multiplex ratio and shows RAM row
// (d + start line) mod 160; segment s shows RAM pixel s (remapped: 159 − s). Each pixel's level
// is its RAM nibble, 15 for all with the entire display on, 15 − level inverted; everything is
// dark while the display is off or its supply is. Contrast and the grey-scale table are kept but
// do not change the image: it shows the 16 levels evenly (level × 17 in the PNG).
//
// Output. Whenever the visible image changes (at the end of a chip-select window, at a supply
// edge) it is written as a 160×80 8-bit grey PNG, "back_display.png" in the state directory
// (a chip file: gone after a power removal), from the board event queue. The control channel's
// "back-display image" gives the same pixels as data, with a count of the changes.
//
// The frame line. FR (PC5, a push-pull output of the controller) gives a short high pulse at the
// start of every frame the panel shows, so that the firmware can write the RAM while the panel
// is not reading it: the set rate of frames a second of board time while the display is on,
// none while it is off (sleep) or the rate is 0. The line is stopped at power-on
// (kSsd1320ModelDefaultFrameRateHz): a free-running line is a board event every frame, which
// the virtual clock must stop at even while every firmware context waits, so a run asks for it.
// The control channel's "back-display" verb sets the rate (100 is the panel's own) and gives
// single pulses.
//
// Trace: "command" with its bytes in hex ("D5 22"), "data" with the bytes of a chip-select window
// and where they began, "incomplete", "unknown", "format" (frames in a mode the controller does
// not read, dropped), "sck-over-rating" (the clock above the controller's rated 10 MHz: traced
// once per power-on, frames still taken), "supply", "png".
//
// Left out: the frame rate's dependence on the clock divider and phase lengths, the parallel
// interfaces, reading back, scrolling, the grey-scale table's effect on brightness, the command
// lock's effect, the reset pin, the timing of the supply and display on.
#pragma once

#include <stdint.h>

#include <string>

#include "sim_model.h"

extern const SimModel ssd1320_model;

constexpr uint32_t kSsd1320ModelWidth = 160;
constexpr uint32_t kSsd1320ModelHeight = 80;
constexpr uint32_t kSsd1320ModelRamColumns = 80;
constexpr uint32_t kSsd1320ModelRamRows = 160;

struct Ssd1320ModelState {
    bool display_on;
    bool supply_on;
    bool entire_on;
    bool inverse;
    bool segment_remap;
    bool common_remap;
    bool vertical_mode;
    uint8_t contrast;
    uint8_t multiplex;  // rows − 1
    uint8_t offset;
    uint8_t start_line;
    uint8_t column_start, column_end, row_start, row_end;
    uint8_t column, row;  // the address pointer
    uint8_t grey_table[15];
    uint32_t commands;  // complete commands since power-on
};
Ssd1320ModelState ssd1320_model_state(void);

// One byte of the display RAM (a column address: two pixels).
uint8_t ssd1320_model_ram(uint32_t row, uint32_t column);
// The image the glass shows now: kSsd1320ModelHeight rows of kSsd1320ModelWidth grey values
// (0-255).
void ssd1320_model_image(uint8_t (&image)[kSsd1320ModelHeight][kSsd1320ModelWidth]);

// Where the PNG goes (default: "back_display.png" in the state directory; empty: none). PNGs
// written since power-on.
void ssd1320_model_set_png_path(const std::string& path);
uint32_t ssd1320_model_png_writes(void);

// The frame line's rate (0 stops it; at most kSsd1320ModelMaxFrameRateHz; back to the default at
// power-on), one pulse on it now (model context), and the pulses given since power-on.
constexpr uint32_t kSsd1320ModelDefaultFrameRateHz = 0;
constexpr uint32_t kSsd1320ModelPanelFrameRateHz = 100;
constexpr uint32_t kSsd1320ModelMaxFrameRateHz = 1000;
void ssd1320_model_set_frame_rate(uint32_t hz);
void ssd1320_model_frame_signal(void);
uint32_t ssd1320_model_frames(void);
