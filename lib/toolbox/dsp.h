// Signal filters for sensor readings.
#pragma once

// One step of a first-order low-pass filter:
// alpha × prev_output + (1 − alpha) × input. Alpha near 1 smooths more.
float dsp_low_pass(float input, float prev_output, float alpha);
