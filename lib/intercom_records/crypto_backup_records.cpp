/*
 * Converts crypto backup events to and from their 524-byte wire form, each 32-bit field
 * little-endian at a fixed offset. The writer always fills all 524 bytes, zeroing the data past
 * the copied part. The reader accepts only a full-size payload with a known command and a
 * data_size within 512.
 */
#include "crypto_backup_records.h"

#include <string.h>

namespace {

constexpr size_t kCmdOffset = 0;
constexpr size_t kAddressOffset = 4;
constexpr size_t kDataSizeOffset = 8;
constexpr size_t kDataOffset = 12;
static_assert(kDataOffset + kCryptoBackupDataMax == kCryptoBackupEventSize);

void put_u32(uint8_t* out, uint32_t value) {
    // Lowest byte first: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

void crypto_backup_event_write(const CryptoBackupEvent& event,
                               std::span<uint8_t, kCryptoBackupEventSize> out) {
    // At most 512 bytes are copied, whatever data_size says.
    const uint32_t size =
        event.data_size < kCryptoBackupDataMax ? event.data_size : kCryptoBackupDataMax;
    put_u32(&out[kCmdOffset], event.cmd);
    put_u32(&out[kAddressOffset], event.address);
    put_u32(&out[kDataSizeOffset], event.data_size);
    // Zeroed first so request bytes past data_size travel as 0.
    memset(&out[kDataOffset], 0, kCryptoBackupDataMax);
    memcpy(&out[kDataOffset], event.data, size);
}

bool crypto_backup_event_read(std::span<const uint8_t> payload, CryptoBackupEvent* event) {
    if (payload.size() != kCryptoBackupEventSize) return false;
    const uint32_t cmd = get_u32(&payload[kCmdOffset]);
    const uint32_t size = get_u32(&payload[kDataSizeOffset]);
    // The unsigned compare also refuses CryptoBackupCmdError, 0xFFFFFFFF, along with every value
    // from 7 up.
    if (cmd >= CryptoBackupCmdMax || size > kCryptoBackupDataMax) return false;
    event->cmd = static_cast<CryptoBackupCmd>(cmd);
    event->address = get_u32(&payload[kAddressOffset]);
    event->data_size = size;
    // All 512 data bytes are copied whatever data_size is.
    memcpy(event->data, &payload[kDataOffset], kCryptoBackupDataMax);
    return true;
}
