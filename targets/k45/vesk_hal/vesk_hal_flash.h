// The flash interface: its lock, the option-byte fix-up at start, and the programming of the OTP
// area's identity records (vesk_hal_otp_records.h) by quad words.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vesk_hal_otp_records.h"

// The flash must be locked (else a check failure); writes the two unlock keys, after which it
// must read unlocked (else a check failure).
void vesk_hal_flash_unlock(void);
void vesk_hal_flash_lock(void);
// The flash must be unlocked and the option bytes locked (else check failures); writes the two
// option-byte keys, after which the option bytes must read unlocked.
void vesk_hal_flash_ob_unlock(void);

// The option-byte fix-up, in the thread "Init": when the option byte that turns PA15's pull-up on
// at reset is set (PA15 is the USB-C CC1 line), clears it, programs the option bytes and reloads
// them, which resets the device. Crashes with "BSY timeout" or "BSY timeout: programming option
// bytes" when the flash stays busy for 1 s, on an option-write or programming-sequence error, and
// when the bit still reads set afterwards. With the bit clear it does nothing.
void vesk_hal_flash_init(void);

// The address of an OTP block (1 to 4: 0x0BFA0000 + 128 × (block − 1)); another block is a check
// failure.
uint32_t vesk_hal_flash_otp_get_block_address(VeskHalFlashOtpBlock block);
// vesk_hal_flash_program_otp_block at the block's address.
bool vesk_hal_flash_otp_program(VeskHalFlashOtpBlock block, const uint8_t* data, size_t length);
// Copies the block's VESK_HAL_OTP_BLOCK_SIZE bytes as the flash holds them into `data` (another
// block is a check failure).
void vesk_hal_flash_otp_read(VeskHalFlashOtpBlock block, uint8_t* data);
// Programs `length` bytes at `address` of the OTP area, by quad words, the last one padded with
// 0xFF. An address outside the area, a range past its end, an address not aligned to 16 bytes or
// a null `data` is a check failure. False, with nothing programmed, when any word of the quad
// words to program is not blank (0xFFFFFFFF). Runs in the critical section.
bool vesk_hal_flash_program_otp_block(uint32_t address, const uint8_t* data, size_t length);
// The quad-word loop of a programming, with the flash unlocked: from offset `*done` in steps of
// 16 while `*done` < `length`, each quad word 0xFF-filled and covered with up to 16 bytes of
// `data`, stored at `address` + `*done`. A flash that stays busy or waiting for data for 1 s, or
// an error flag after a quad word, crashes with its text ("BSY timeout: QW pre-write", "WDW
// timeout: QW pre-write", "WDW timeout: QW write", "BSY clear timeout: QW write", "error: QW
// write"). Returns true.
bool vesk_hal_flash_program_quad_word_remainder(uint32_t address, size_t* done, const uint8_t* data,
                                                size_t length);
