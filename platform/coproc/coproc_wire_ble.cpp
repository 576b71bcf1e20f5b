/*
 * Packs and unpacks the link's Bluetooth records: a fixed header of little-endian fields followed
 * by a body, the status record, and packs of characteristic values. Readers check sizes and return
 * pointers into the caller's buffer; writers fill a caller's buffer and, where the length varies,
 * return it.
 */
#include "coproc_wire_ble.h"

#include <string.h>

namespace coproc_wire {

bool ble_read(const uint8_t* data, size_t size, BleHeader* header, const uint8_t** body) {
    if (size < kBleHeaderSize) return false;
    header->source = data[0];
    header->type = data[1];
    header->command = static_cast<uint16_t>(data[2] | data[3] << 8);
    header->service_index = static_cast<uint16_t>(data[4] | data[5] << 8);
    header->result = data[6] != 0;
    header->data_size = static_cast<uint32_t>(data[8]) | static_cast<uint32_t>(data[9]) << 8 |
                        static_cast<uint32_t>(data[10]) << 16 |
                        static_cast<uint32_t>(data[11]) << 24;
    // The subtraction cannot wrap because size was checked against the header first; bytes after
    // the declared body are accepted.
    if (header->data_size > kBleDataMax || header->data_size > size - kBleHeaderSize) return false;
    *body = data + kBleHeaderSize;
    return true;
}

// The size field comes from header.data_size, while body_size alone sets the bytes copied and the
// length returned.
size_t ble_write(const BleHeader& header, const uint8_t* body, size_t body_size, uint8_t* out) {
    out[0] = header.source;
    out[1] = header.type;
    out[2] = static_cast<uint8_t>(header.command);
    out[3] = static_cast<uint8_t>(header.command >> 8);
    out[4] = static_cast<uint8_t>(header.service_index);
    out[5] = static_cast<uint8_t>(header.service_index >> 8);
    out[6] = header.result ? 1 : 0;
    out[7] = 0;
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(header.data_size >> (8 * i));
    if (body_size > 0) memcpy(out + kBleHeaderSize, body, body_size);
    return kBleHeaderSize + body_size;
}

void ble_status_write(uint8_t state, uint8_t pairing, const char* address,
                      uint8_t out[kBleStatusSize]) {
    memset(out, 0, kBleStatusSize);
    out[0] = state;
    out[1] = pairing;
    memcpy(out + 2, address, strnlen(address, kBleAddressSize - 1));
}

}  // namespace coproc_wire

namespace coproc_wire {

// A pack is a count byte, then for each entry an index, a length and that many value bytes; for
// example 2, 0, 1, 0xAA, 3, 0 gives index 0 with one byte and index 3 with none, ending exactly at
// size 6.
bool ble_pack_read(const uint8_t* data, size_t size, BlePackEntry* entries, size_t max,
                   size_t* count) {
    if (size == 0 || data[0] > max) return false;
    size_t at = 1;
    for (size_t i = 0; i < data[0]; ++i) {
        if (at + 2 > size || at + 2 + data[at + 1] > size) return false;
        entries[i] = BlePackEntry{data[at], data[at + 1], data + at + 2};
        at += 2 + data[at + 1];
    }
    *count = data[0];
    // Bytes left over after the last entry refuse the pack, although entries and count are already
    // filled.
    return at == size;
}

size_t ble_pack_write_one(uint8_t index, const uint8_t* value, uint8_t size, uint8_t* out) {
    out[0] = 1;
    out[1] = index;
    out[2] = size;
    if (size > 0) memcpy(out + 3, value, size);
    return 3 + size;
}

}  // namespace coproc_wire
