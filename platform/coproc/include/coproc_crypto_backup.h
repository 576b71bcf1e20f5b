// The co-processor model's user-data area on the crypto backup channel (6): 20480 bytes kept by
// its network processor, read and written by the device in 524-byte events (cmd, address,
// data_size, 512 data bytes; 32-bit little-endian). NwpInit, NwpDeinit and UserDataWipe are
// answered Ask; a Write is stored and answered Ask; a Read is answered Ask and then with the area
// as 40 Read events of 512 bytes. The area lives in the state directory ("coproc_user_data.bin",
// made with a fixed pattern the first time); without one (a test) in memory only.
//
// Switches for the failure paths: every answer Nack, no answer at all, answers of the wrong size,
// and a delay before every answer (a late answer).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef enum : uint8_t {
    CoprocCryptoBackupAnswerAsk = 0,
    CoprocCryptoBackupAnswerNack = 1,
    CoprocCryptoBackupAnswerSilent = 2,
    CoprocCryptoBackupAnswerWrongSize = 3,
} CoprocCryptoBackupAnswer;

constexpr size_t kCoprocUserDataSize = 20480;
constexpr uint8_t kCoprocCryptoBackupChannel = 6;

// Back to Ask at once, the area reloaded (or the pattern, without a state directory), the
// request count 0.
void coproc_crypto_backup_reset(void);
void coproc_crypto_backup_set_answer(CoprocCryptoBackupAnswer answer, uint32_t delay_ms);
// A frame of the device on channel 6 (from the link's receiver).
void coproc_crypto_backup_receive(const uint8_t* data, size_t size);
// The requests received since the reset, and the area's bytes.
uint32_t coproc_crypto_backup_requests(void);
void coproc_crypto_backup_area(uint8_t out[kCoprocUserDataSize]);
void coproc_crypto_backup_set_area(const uint8_t area[kCoprocUserDataSize]);
