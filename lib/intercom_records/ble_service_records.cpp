/*
 * Writes and reads the characteristic pack carried by service Init and Update frames: a count
 * byte, then per entry an index byte, a length byte and the value. The writer copies values into a
 * caller's buffer. The reader checks each length against the bytes received and fills entries that
 * point back into the received data, so they are usable only while that data lives.
 */
#include "ble_service_records.h"

#include <string.h>

// Byte 0 is set only after every entry has fit; a failure returns 0 with some entry bytes already
// written. For value sizes 3 and 0, `at` goes 1, 6, 8 and 8 is returned.
size_t ble_char_pack_write(std::span<const BleCharPackEntry> entries, std::span<uint8_t> out) {
    // Byte 0 cannot count more than 255 entries, and an empty `out` has no room for it.
    if (entries.size() > UINT8_MAX || out.empty()) return 0;
    size_t at = 1;
    for (const BleCharPackEntry& entry : entries) {
        if (at + ble_char_pack_entry_size(entry.size) > out.size()) return 0;
        out[at] = entry.index;
        out[at + 1] = entry.size;
        if (entry.size > 0) memcpy(out.data() + at + 2, entry.data, entry.size);
        at += ble_char_pack_entry_size(entry.size);
    }
    out[0] = static_cast<uint8_t>(entries.size());
    return at;
}

BleCharPackReadStatus ble_char_pack_read(
    std::span<const uint8_t> data, std::span<BleCharPackEntry, kBleCharPackEntriesMax> entries,
    size_t* count) {
    if (data.empty()) return BleCharPackReadEmpty;
    const size_t n = data[0];
    if (n > entries.size()) return BleCharPackReadTooManyEntries;
    size_t at = 1;
    for (size_t i = 0; i < n; ++i) {
        // Checked before data[at + 1] is read, so a pack cut inside an entry's two leading bytes
        // never reads past `data`.
        if (at + 2 > data.size()) return BleCharPackReadTruncated;
        const uint8_t size = data[at + 1];
        if (at + ble_char_pack_entry_size(size) > data.size()) return BleCharPackReadTruncated;
        entries[i] = BleCharPackEntry{data[at], size, data.data() + at + 2};
        at += ble_char_pack_entry_size(size);
    }
    // Example: {1, 4, 2, 0xAA, 0xBB} gives one entry of index 4 and size 2 ending at 5, the full
    // length; `count` is written only on Ok.
    if (at != data.size()) return BleCharPackReadTrailingBytes;
    *count = n;
    return BleCharPackReadOk;
}

const char* ble_char_pack_read_status_text(BleCharPackReadStatus status) {
    switch (status) {
        case BleCharPackReadOk:
            return "Ok";
        case BleCharPackReadEmpty:
            return "Empty pack";
        case BleCharPackReadTooManyEntries:
            return "Too many entries";
        case BleCharPackReadTruncated:
            return "Entry past the frame";
        case BleCharPackReadTrailingBytes:
            return "Bytes after the entries";
    }
    return "Unknown";
}
