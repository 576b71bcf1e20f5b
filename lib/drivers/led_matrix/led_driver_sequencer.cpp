/*
 * Tracks one frame at a time through the chip stream. The order is arm (frame in flight, waiting
 * for a scan cycle), cycle_end (compare armed), compare (released to the chips), then frame_done,
 * which retires the frame and says what comes next. A call made out of that order returns false or
 * an empty result and changes nothing. refresh_count steps through the warm-up, and vsync_count
 * limits vsync to the first compares.
 */
#include "led_driver_sequencer.h"

#include <vesk/core/check.h>

void led_sequencer_reset(LedDriverSequencer* s) {
    vesk_check(s != nullptr);
    *s = LedDriverSequencer{};
}

bool led_sequencer_arm(LedDriverSequencer* s) {
    vesk_check(s != nullptr);
    if (s->in_flight) return false;
    s->in_flight = true;
    s->waiting_for_cycle = true;
    return true;
}

bool led_sequencer_cycle_end(LedDriverSequencer* s) {
    vesk_check(s != nullptr);
    if (!s->waiting_for_cycle || s->compare_armed) return false;
    s->compare_armed = true;
    return true;
}

LedSequencerCompare led_sequencer_compare(LedDriverSequencer* s) {
    vesk_check(s != nullptr);
    if (!s->compare_armed) return {false, false};
    s->compare_armed = false;
    s->waiting_for_cycle = false;
    // True only for the first kLedDriverVsyncFrames compares; after that, vsync_count stops
    // counting.
    const bool vsync = s->vsync_count < kLedDriverVsyncFrames;
    if (vsync) s->vsync_count++;
    return {vsync, true};
}

LedSequencerDone led_sequencer_frame_done(LedDriverSequencer* s) {
    vesk_check(s != nullptr);
    // A completion without a frame in flight is the hardware's fault or a stale interrupt.
    if (!s->in_flight || s->waiting_for_cycle) return {};
    s->in_flight = false;
    LedSequencerDone done{};
    // refresh_count stops one past the warm-up count. With a warm-up of 3 and a start from 0,
    // completions 1 and 2 ask for more warm-up and 3 finishes it. Completion 4 switches the rows
    // on, and every completion from 4 onwards reports frame_done.
    if (s->refresh_count <= kLedDriverWarmUpFrames) s->refresh_count++;
    if (s->refresh_count < kLedDriverWarmUpFrames) {
        done.send_warm_up = true;
    } else if (s->refresh_count == kLedDriverWarmUpFrames) {
        done.warm_up_finished = true;
    } else {
        if (!s->rows_on) {
            s->rows_on = true;
            done.rows_on = true;
        }
        done.frame_done = true;
    }
    return done;
}

void led_sequencer_give_up_warm_up(LedDriverSequencer* s) {
    vesk_check(s != nullptr);
    s->in_flight = false;
    s->waiting_for_cycle = false;
    s->compare_armed = false;
    // Jumping the count makes led_sequencer_warm_up_finished true. The next frame that completes
    // counts as a real frame and switches the rows on.
    if (s->refresh_count < kLedDriverWarmUpFrames) s->refresh_count = kLedDriverWarmUpFrames;
}

bool led_sequencer_warm_up_finished(const LedDriverSequencer* s) {
    vesk_check(s != nullptr);
    return s->refresh_count >= kLedDriverWarmUpFrames;
}
