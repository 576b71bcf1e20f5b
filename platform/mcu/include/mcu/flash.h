// Port of the flash interface: access latency and prefetch; the programming controller of the
// non-secure side (its keys, control bits and status flags) and the user option bytes; the OTP
// area, which reads as memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ACR.LATENCY: wait states of a flash read; reading back reports the latency in effect.
void mcu_flash_set_latency(uint32_t wait_states);
uint32_t mcu_flash_get_latency(void);
// ACR.PRFTEN.
void mcu_flash_set_prefetch(bool enabled);
bool mcu_flash_get_prefetch(void);

// ECC detection (ECCDR): ECCD is set when a read met a double error that the ECC cannot correct,
// which raises the non-maskable interrupt; the address of the failed read (from ADDR_ECC and the
// bank, system-flash and OTP flags); writing ECCD clears it.
bool mcu_flash_ecc_double_error(void);
uint32_t mcu_flash_ecc_error_address(void);
void mcu_flash_clear_ecc_double_error(void);
// The key sequences, each written in this order: NSKEYR unlocks the control register, OPTKEYR
// (with the control register unlocked) the option bytes. A wrong key or order locks the register
// until the next reset.
constexpr uint32_t kFlashKey1 = 0x45670123u;
constexpr uint32_t kFlashKey2 = 0xCDEF89ABu;
constexpr uint32_t kFlashOptionKey1 = 0x08192A3Bu;
constexpr uint32_t kFlashOptionKey2 = 0x4C5D6E7Fu;
void mcu_flash_write_key(uint32_t key);
void mcu_flash_write_option_key(uint32_t key);

// NSCR.LOCK: the control register is locked (set at reset); setting it locks again.
bool mcu_flash_is_locked(void);
void mcu_flash_lock(void);
// NSCR.OPTLOCK: the option bytes are locked (set at reset).
bool mcu_flash_is_option_locked(void);
// NSCR.PG: programming; words stored into the flash address space are programmed, four to a
// 16-byte quad word. NSCR.BWR: burst programming (eight quad words at a time).
void mcu_flash_set_programming(bool enabled);
void mcu_flash_set_burst(bool enabled);
// NSCR.OPTSTRT: programs the option register's value into the option bytes.
void mcu_flash_start_option_programming(void);
// NSCR.OBL_LAUNCH: loads the option bytes, which resets the device.
void mcu_flash_launch_option_load(void);

// NSSR flags.
constexpr uint32_t kFlashSrEop = 1u << 0;       // end of operation
constexpr uint32_t kFlashSrOperr = 1u << 1;     // operation error
constexpr uint32_t kFlashSrProgerr = 1u << 3;   // programming a quad word that is not blank
constexpr uint32_t kFlashSrWrperr = 1u << 4;    // write protection
constexpr uint32_t kFlashSrPgaerr = 1u << 5;    // alignment: words of several quad words
constexpr uint32_t kFlashSrSizerr = 1u << 6;    // size: not a whole word
constexpr uint32_t kFlashSrPgserr = 1u << 7;    // programming sequence
constexpr uint32_t kFlashSrOptwerr = 1u << 13;  // option write
constexpr uint32_t kFlashSrBsy = 1u << 16;      // an operation is in progress
constexpr uint32_t kFlashSrWdw = 1u << 17;      // a quad word waits for the rest of its words
constexpr uint32_t kFlashSrErrors = kFlashSrOperr | kFlashSrProgerr | kFlashSrWrperr |
                                    kFlashSrPgaerr | kFlashSrSizerr | kFlashSrPgserr |
                                    kFlashSrOptwerr;
uint32_t mcu_flash_get_status(void);
// Clears the given end-of-operation and error flags (written as ones).
void mcu_flash_clear_status(uint32_t flags);

// A 32-bit store into the flash address space (the OTP area here), as programming takes it.
void mcu_flash_program_word(uint32_t address, uint32_t value);

// OPTR: the user option bytes as loaded at reset; with the option bytes unlocked, a write sets
// the value that option programming stores. PA15_PUPEN: PA15's pull-up is on from reset.
constexpr uint32_t kFlashOptrPa15Pupen = 1u << 28;
uint32_t mcu_flash_get_option_register(void);
void mcu_flash_set_option_register(uint32_t value);

// The OTP area: 512 one-time-programmable bytes; unwritten bytes read 0xFF.
constexpr uint32_t kMcuOtpAddress = 0x0BFA0000u;
constexpr size_t kMcuOtpSize = 512;
// Its first byte, read as memory (device address kMcuOtpAddress).
const volatile uint8_t* mcu_flash_otp_base(void);
