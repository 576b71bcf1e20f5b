// The crypto backup channel (6): the co-processor's 20480-byte user-data area read and written in
// pieces. One event per frame, exactly 524 bytes in both directions, 32-bit fields little-endian:
//
//   offset  size  field
//   0       4     cmd        CryptoBackupCmd
//   4       4     address    byte offset into the area (Write requests); 0 otherwise
//   8       4     data_size  valid bytes of data, at most 512 (Write requests, Read answers)
//   12      512   data       in requests the bytes past data_size are 0
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>

constexpr size_t kCryptoBackupEventSize = 524;
constexpr size_t kCryptoBackupDataMax = 512;
constexpr size_t kCryptoBackupUserDataSize = 20480;

typedef enum : uint32_t {
    CryptoBackupCmdRead = 0,          // the whole area asked for; one piece of it answered
    CryptoBackupCmdWrite = 1,         // data_size bytes at address
    CryptoBackupCmdNwpInit = 2,       // prepare the network processor for user-data access
    CryptoBackupCmdNwpDeinit = 3,     // end user-data access
    CryptoBackupCmdUserDataWipe = 4,  // erase the area
    CryptoBackupCmdAsk = 5,           // request acknowledged
    CryptoBackupCmdNack = 6,          // request refused
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFFu,
} CryptoBackupCmd;

typedef struct {
    CryptoBackupCmd cmd;
    uint32_t address;
    uint32_t data_size;
    uint8_t data[kCryptoBackupDataMax];
} CryptoBackupEvent;

// The event in its wire form; the data bytes past data_size (cut to 512) are written as 0.
void crypto_backup_event_write(const CryptoBackupEvent& event,
                               std::span<uint8_t, kCryptoBackupEventSize> out);
// False for a payload of another size, a command at or above CryptoBackupCmdMax or a data_size
// above 512.
bool crypto_backup_event_read(std::span<const uint8_t> payload, CryptoBackupEvent* event);
