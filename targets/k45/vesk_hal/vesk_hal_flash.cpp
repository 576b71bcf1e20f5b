/*
 * Programs and reads the one-time-programmable area in 16-byte quad words, and at start-up clears
 * the PA15 pull-up option bit through the option-byte sequence. Flash operations unlock the
 * control register with its two keys, wait on status flags under a one-second cycle-counter timer
 * that crashes on expiry, and lock again; the option bytes need the control register unlocked
 * first. OTP programming first checks the target quad words are blank, then writes each as four
 * words, padding the last with 0xFF.
 */
#include "vesk_hal_flash.h"

#include <string.h>

#include <mcu/flash.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>

#include "vesk_hal_cortex.h"

namespace {

// One second per operation: 160,000,000 cycles at 160 MHz, within the timer's limit.
constexpr uint32_t kTimeoutUs = 1000000;
constexpr size_t kQuadWord = 16;
constexpr size_t kWordsPerQuadWord = kQuadWord / 4;
// One past the last OTP byte; OTP addresses are those in [kMcuOtpAddress, kOtpEnd).
constexpr uint32_t kOtpEnd = kMcuOtpAddress + kMcuOtpSize;

static_assert(kMcuOtpSize == VESK_HAL_OTP_BLOCK_COUNT * VESK_HAL_OTP_BLOCK_SIZE);
static_assert(VESK_HAL_OTP_BLOCK_SIZE % kQuadWord == 0);

// Spins while any of `flags` is set; crashes with `text` once `timer` has expired.
void wait_while(uint32_t flags, VeskHalCortexTimer timer, const char* text) {
    while (mcu_flash_get_status() & flags) {
        if (vesk_hal_cortex_timer_is_expired(timer)) vesk_crash(text);
    }
}

const volatile uint8_t* otp_at(uint32_t address) {
    return mcu_flash_otp_base() + (address - kMcuOtpAddress);
}

uint32_t read_le32(const volatile uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Every word of the quad words that `length` bytes at `address` take is blank. The last quad word
// is programmed whole (its padding too), so its words past `length` count as well.
bool quad_words_blank(uint32_t address, size_t length) {
    // Rounds up to whole quad words: 20 bytes give 32, 16 give 16, and 0 gives 0, so an empty
    // write counts as blank.
    const size_t padded = (length + kQuadWord - 1) / kQuadWord * kQuadWord;
    for (size_t offset = 0; offset < padded; offset += 4) {
        if (read_le32(otp_at(address + static_cast<uint32_t>(offset))) != 0xFFFFFFFFu) return false;
    }
    return true;
}

}  // namespace

void vesk_hal_flash_unlock(void) {
    // The flash must start locked; the second check confirms the two keys opened it.
    vesk_check(mcu_flash_is_locked());
    mcu_flash_write_key(kFlashKey1);
    mcu_flash_write_key(kFlashKey2);
    vesk_check(!mcu_flash_is_locked());
}

void vesk_hal_flash_lock(void) {
    mcu_flash_lock();
}

void vesk_hal_flash_ob_unlock(void) {
    // The option bytes open only once the control register is unlocked, so vesk_hal_flash_unlock
    // must come first.
    vesk_check(!mcu_flash_is_locked());
    vesk_check(mcu_flash_is_option_locked());
    mcu_flash_write_option_key(kFlashOptionKey1);
    mcu_flash_write_option_key(kFlashOptionKey2);
    vesk_check(!mcu_flash_is_option_locked());
}

void vesk_hal_flash_init(void) {
    // Nothing to do when the PA15 pull-up bit is already clear, so later boots return here at
    // once.
    if (!(mcu_flash_get_option_register() & kFlashOptrPa15Pupen)) return;
    const VeskHalCortexTimer timer = vesk_hal_cortex_timer_get(kTimeoutUs);
    {
        VeskCriticalSection critical;
        wait_while(kFlashSrBsy, timer, "BSY timeout");
        vesk_hal_flash_unlock();
        vesk_hal_flash_ob_unlock();
        mcu_flash_set_option_register(mcu_flash_get_option_register() & ~kFlashOptrPa15Pupen);
        mcu_flash_start_option_programming();
        wait_while(kFlashSrBsy, timer, "BSY timeout: programming option bytes");
        if (mcu_flash_get_status() & (kFlashSrOptwerr | kFlashSrPgserr))
            vesk_crash("error: programming option bytes");
        // The load resets the device: what follows runs only if it did not.
        mcu_flash_launch_option_load();
        vesk_hal_flash_lock();
    }
    // A device that went on without resetting must at least read the bit cleared.
    if (mcu_flash_get_option_register() & kFlashOptrPa15Pupen)
        vesk_crash("PA15 pull-up option still set");
}

uint32_t vesk_hal_flash_otp_get_block_address(VeskHalFlashOtpBlock block) {
    vesk_check(block >= VeskHalOtpBlockOtp1 && block <= VeskHalOtpBlockOtp4);
    return kMcuOtpAddress + vesk_hal_otp_block_offset(block);
}

bool vesk_hal_flash_otp_program(VeskHalFlashOtpBlock block, const uint8_t* data, size_t length) {
    return vesk_hal_flash_program_otp_block(vesk_hal_flash_otp_get_block_address(block), data,
                                            length);
}

void vesk_hal_flash_otp_read(VeskHalFlashOtpBlock block, uint8_t* data) {
    vesk_check(block >= VeskHalOtpBlockOtp1 && block <= VeskHalOtpBlockOtp4);
    const volatile uint8_t* source = mcu_flash_otp_base() + vesk_hal_otp_block_offset(block);
    // Copies the whole block byte by byte through the volatile pointer; data must hold
    // VESK_HAL_OTP_BLOCK_SIZE bytes.
    for (size_t i = 0; i < VESK_HAL_OTP_BLOCK_SIZE; ++i) data[i] = source[i];
}

bool vesk_hal_flash_program_otp_block(uint32_t address, const uint8_t* data, size_t length) {
    vesk_check(address >= kMcuOtpAddress);
    // The length test is written as a subtraction so it cannot overflow.
    vesk_check(address < kOtpEnd && length <= kOtpEnd - address);
    vesk_check(address % kQuadWord == 0);
    vesk_check(data != nullptr);
    // Returns false without unlocking when any target word is already programmed.
    if (!quad_words_blank(address, length)) return false;
    VeskCriticalSection critical;
    vesk_hal_flash_unlock();
    mcu_flash_set_burst(false);
    size_t done = 0;
    // done starts at 0, so every quad word from address on is written.
    const bool ok = vesk_hal_flash_program_quad_word_remainder(address, &done, data, length);
    if (ok) {
        mcu_flash_set_programming(false);
        mcu_flash_set_burst(false);
    }
    vesk_hal_flash_lock();
    return ok;
}

bool vesk_hal_flash_program_quad_word_remainder(uint32_t address, size_t* done, const uint8_t* data,
                                                size_t length) {
    while (*done < length) {
        uint8_t bytes[kQuadWord];
        memset(bytes, 0xFF, sizeof bytes);
        // At most 16 bytes per round; with 21 bytes the second round takes 5 and leaves bytes 5-15
        // at 0xFF.
        const size_t take = length - *done < kQuadWord ? length - *done : kQuadWord;
        memcpy(bytes, data + *done, take);
        uint32_t words[kWordsPerQuadWord];
        memcpy(words, bytes, sizeof words);

        const VeskHalCortexTimer timer = vesk_hal_cortex_timer_get(kTimeoutUs);
        wait_while(kFlashSrBsy, timer, "BSY timeout: QW pre-write");
        // A write-data wait pending from earlier is drained, its end and error flags cleared,
        // before new words go in.
        if (mcu_flash_get_status() & kFlashSrWdw) {
            mcu_flash_clear_status(kFlashSrEop | kFlashSrErrors);
            wait_while(kFlashSrWdw, timer, "WDW timeout: QW pre-write");
        }
        mcu_flash_clear_status(kFlashSrErrors);
        mcu_flash_set_programming(true);
        const uint32_t target = address + static_cast<uint32_t>(*done);
        for (size_t i = 0; i < kWordsPerQuadWord; ++i)
            mcu_flash_program_word(target + static_cast<uint32_t>(4 * i), words[i]);
        wait_while(kFlashSrWdw, timer, "WDW timeout: QW write");
        wait_while(kFlashSrBsy, timer, "BSY clear timeout: QW write");
        mcu_flash_clear_status(kFlashSrEop);
        // An error flag after the write crashes rather than returning false.
        if (mcu_flash_get_status() & kFlashSrErrors) vesk_crash("error: QW write");
        mcu_flash_set_programming(false);
        *done += kQuadWord;
    }
    return true;
}
