// The LED matrix driver's sequencing, as pure state: the warm-up after start, the Vsync commands
// of the first frames, the switch of the row output, and the synchronisation of every frame with
// the row scan, so that a frame enters the chips only at the start of a scan cycle.
//
// The interrupt bodies and the driver's start call these and do what they return:
//   - sending a frame: led_sequencer_arm (refused while one is in flight), then arm the row DMA's
//     completion interrupt;
//   - row DMA completion (the end of a scan cycle): led_sequencer_cycle_end, which says whether
//     to arm the scan timer's compare interrupt;
//   - scan timer compare: led_sequencer_compare, which says whether to write the Vsync byte and
//     whether to enable the frame DMA (the compare interrupt is then disarmed);
//   - frame DMA completion: led_sequencer_frame_done, which says what follows.
// After a start the first ten frames are black warm-up frames, each preceded by a Vsync; the
// tenth completion ends the warm-up (the driver's start returns then). The eleventh completion
// switches the row output on; from the eleventh on every completion is reported as done. A
// warm-up that takes too long is given up: its frame in flight is dropped (the driver stops its
// transfer) and the next frame counts as the eleventh.
#pragma once

#include <stdint.h>

constexpr uint32_t kLedDriverWarmUpFrames = 10;
constexpr uint32_t kLedDriverVsyncFrames = 10;

struct LedDriverSequencer {
    uint32_t refresh_count;  // completed transfers since start, counts to 11
    uint32_t vsync_count;    // Vsync commands sent since start, counts to 10
    bool in_flight;          // a frame is armed or on its way
    bool waiting_for_cycle;  // armed, its DMA not yet enabled
    bool compare_armed;
    bool rows_on;
};

void led_sequencer_reset(LedDriverSequencer* s);
// False (and nothing changes) while a frame is in flight.
bool led_sequencer_arm(LedDriverSequencer* s);
// True: arm the scan timer's compare interrupt now.
bool led_sequencer_cycle_end(LedDriverSequencer* s);

struct LedSequencerCompare {
    bool send_vsync;
    bool enable_dma;
};
LedSequencerCompare led_sequencer_compare(LedDriverSequencer* s);

struct LedSequencerDone {
    bool send_warm_up;      // the warm-up goes on: send another black frame (after 5 ms)
    bool warm_up_finished;  // the tenth completion: the driver's start may return
    bool rows_on;           // switch the row table from "all off" to the scan order
    bool frame_done;        // report the frame as on the chips (the frame-done callback)
};
LedSequencerDone led_sequencer_frame_done(LedDriverSequencer* s);
// The warm-up ended without its ten completions: nothing is in flight after it, and the
// interrupts of the frame dropped change nothing; the Vsyncs still due go with the next frames.
void led_sequencer_give_up_warm_up(LedDriverSequencer* s);
bool led_sequencer_warm_up_finished(const LedDriverSequencer* s);
