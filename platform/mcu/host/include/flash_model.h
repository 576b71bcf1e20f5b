// Controls of the flash controller model (programming, option bytes, the OTP area), for the
// simulator and the tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sim_model.h"

extern const SimModel flash_model;

// The option bytes as the chip's maker delivers them (PA15's pull-up on), and as the simulated
// board has them by default: its firmware has started once already and turned the pull-up off.
// The board's configuration key "pa15-pullup-option = on" gives a board with a chip as delivered.
constexpr uint32_t kFlashModelDeliveredOptionBytes = 0x1FEFF8AAu;
constexpr uint32_t kFlashModelBoardOptionBytes = kFlashModelDeliveredOptionBytes & ~(1u << 28);

// A new chip in process memory: the OTP area blank (0xFF), the option bytes `option_bytes`; any
// files are let go.
void flash_model_new_chip(uint32_t option_bytes = kFlashModelBoardOptionBytes);
// Keeps the OTP area and the option bytes in the files otp.bin and option_bytes.bin of `dir` from
// now on, mapped shared: a missing or short otp.bin is created or extended with blank bytes, a
// missing option_bytes.bin is created with `option_bytes`, and the option register is loaded
// from the file. False with the reason when a file cannot be used.
bool flash_model_attach_dir(const std::string& dir, uint32_t option_bytes, std::string* error);

// The option bytes as stored (what the next option-byte load gives).
uint32_t flash_model_stored_option_bytes(void);
// A board whose option bytes are `value`, loaded into the option register as at a reset.
void flash_model_set_stored_option_bytes(uint32_t value);

// Writes into the OTP area as a programmer at the factory would, past the controller (`offset`
// from the area's start); a range beyond the area is cut at its end.
void flash_model_write_otp(size_t offset, const uint8_t* data, size_t size);
// Quad words programmed through the controller since power-on.
uint32_t flash_model_quad_words_programmed(void);

// Fault injection: the controller reads busy for as long as it is on; the next quad word or
// option programming that starts fails with `error_flags` (kFlashSr*) and changes nothing.
void flash_model_set_busy_stuck(bool on);
void flash_model_fail_next_operation(uint32_t error_flags);
