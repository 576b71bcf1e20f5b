// The class-D audio amplifier on the board (NS4168), as the simulator and the tests see it.
//
// What it models. The amplifier's single control pin (PH3), read from the GPIO model's timestamped
// edges, both enables it and selects its high-pass filter by a count of pulses:
//   - a low of at least kNs4168ModelTrainLowNs starts a pulse train; its rising edge is pulse 1;
//   - each further low shorter than that, followed by a rising edge, counts one pulse more;
//   - once the pin has stayed high for kNs4168ModelLatchNs the count is latched: a count the chip
//     knows (1, 3-12) sets its filter and turns the amplifier on; another count (2, or more than
//     12) leaves it off;
//   - a low of kNs4168ModelOffNs or more turns it off. While the pin is low for a new train or for
//     good, the amplifier is silent; a low shorter than kNs4168ModelTrainLowNs while it is on is
//     a glitch it ignores.
// The amplifier passes the SAI's block A to the speaker only while it is on: it is the SAI model's
// output gate (sai_model_set_output_gate), asked for the board time of each frame, so that the
// speaker's WAV file is silent while the amplifier is off.
//
// The thresholds sit far from what the firmware sends (a 120 µs start, 5 µs lows and highs, 10 ms
// before the sound) so that the host's scheduling delays, which stretch a low or a high now and
// then, rarely change what is decoded.
//
// The trains it has seen are kept with their timings (the first low, the shortest and longest
// lows and highs between pulses), so that tests can check the pulse train against the chip's
// thresholds. Traced: "mode" when a count is latched, "off".
//
// Left out: the audio path itself (gain, the filter's effect on the sound, the power stage), the
// pin's analog levels.
#pragma once

#include <stdint.h>

#include "gpio_model.h"
#include "sim_model.h"

extern const SimModel ns4168_model;

constexpr uint64_t kNs4168ModelTrainLowNs = 100000;
constexpr uint64_t kNs4168ModelLatchNs = 1000000;
constexpr uint64_t kNs4168ModelOffNs = 1000000;

// The filter's corner frequency in hertz selected by a count of pulses; 0 for a count the chip
// does not know.
uint32_t ns4168_model_filter_hz(uint32_t pulses);

struct Ns4168ModelState {
    bool on;             // passing sound to the speaker now
    uint32_t pulses;     // the count last latched (0: none since power-on)
    uint32_t filter_hz;  // its filter (0: not a count the chip knows)
    uint32_t trains;     // counts latched since power-on
    // The last train the pin showed (while it is still counting too).
    uint32_t train_pulses;
    uint64_t start_low_ns;  // the low before its first rising edge
    uint64_t min_low_ns;    // the lows between its pulses (0 with a single pulse)
    uint64_t max_low_ns;
    uint64_t min_high_ns;  // the highs between its pulses
    uint64_t max_high_ns;
    uint64_t first_rise_ns;  // board times of its first and last rising edges
    uint64_t last_rise_ns;
};
// As of now, or of board time `t_ns` (not before the last edge).
Ns4168ModelState ns4168_model_state(void);
Ns4168ModelState ns4168_model_state_at(uint64_t t_ns);

// The decoder's entry, which the pin's subscription calls at each edge of PH3; tests of the
// decoder alone feed it edges with board times of their own (later than any edge before).
void ns4168_model_edge(const GpioModelEdge* edge);
