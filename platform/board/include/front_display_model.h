// The front display's board as the simulator and the tests see it: the three-chip LED chain
// (led_chain_model.h) on OCTOSPI1's lines, the 595 row drivers on SPI2 latched by TIM5's second
// channel, the chain's supply on PB12, and the panel view in the state directory.
//
// Wiring. OCTOSPI1's transfers reach the chain as streams (D0 its data, D1 its latch enable).
// The row drivers take each byte SPI2 shifts and show it at the next latch (one line's latency):
// bit 5 turns every row off; bits 0, 1, 6 select lines 0-7, 8-15 or 16-23; bits 2-4 are the line
// within the group, wired in reverse (bit 4 is the line's bit 0). The chain and the row drivers
// are powered while PB12 is high; a low supply loses all they hold (the row drivers come up with
// every row off).
//
// Panel view. "front_display.png" in the state directory (72×16 RGB, led_chain_model_panel) is
// written whenever the panel changes: after a stream, a change of the supply. The control
// channel's "front-display image" gives the same pixels as data, with a count of the changes.
//
// Checks kept for the tests: frame streams (13,824 bytes and more: a Vsync may lead), whether
// each began after a TIM5 compare interrupt of its own and in which line of the scan cycle (24
// lines) that compare was, the row drivers' latches that lit a line and when the first did, the
// end times of the first frame streams, and the line each slot of the cycle showed at its last
// latch.
#pragma once

#include <stdint.h>

#include <array>
#include <string>

#include "led_chain_model.h"
#include "sim_model.h"

extern const SimModel front_display_model;

constexpr uint32_t kFrontDisplayModelFrameStream = 13824;
constexpr uint32_t kFrontDisplayModelTrackedFrames = 32;

struct FrontDisplayModelState {
    LedChainModel chain;
    bool supply;
    uint32_t supply_cuts;  // falls of the supply since power-on
    uint32_t streams;
    uint32_t frame_streams;
    // Frame streams begun after a TIM5 compare interrupt (each its own), of them those whose
    // compare was in the first line of a scan cycle, and the latest line of the cycle seen.
    uint32_t frames_after_compare;
    uint32_t frames_after_first_line_compare;
    uint32_t latest_compare_line;
    // Of the frames begun after a compare: those whose compare came after the driver's last
    // clear of its flag (none began on a stale one); those whose flag the driver cleared within
    // a scan cycle's first line, before that line's compare (the host served the cycle's end in
    // time), with one compare interrupt since the frame before (the host served the compare
    // before the next line's), and of them those begun after that very compare. Judged on board
    // time: a host that serves an interrupt late moves the arm, and with it the frame, to a later
    // line.
    uint32_t frames_after_fresh_compare;
    uint32_t frames_armed_in_first_line;
    uint32_t frames_armed_in_first_line_begun_there;
    // Since the supply last rose: the row drivers' latches that lit a line, the board time of
    // the first of them (0: none), and the board time frame stream k ended.
    uint64_t row_latches;
    uint64_t lit_latches;
    uint64_t first_lit_ns;
    std::array<uint64_t, kFrontDisplayModelTrackedFrames> frame_end_ns;
    // The line slot s of the scan cycle showed at its last latch (-1: rows off).
    std::array<int8_t, 24> shown;
    uint32_t png_writes;
};
FrontDisplayModelState front_display_model_state(void);

// The panel view's file (default: "front_display.png" in the state directory; empty: none).
void front_display_model_set_png_path(const std::string& path);
