// Long-name entries (long_names.h).
#include "long_names.h"

#include <algorithm>
#include <array>

#include "text.h"

namespace fat {

namespace {

constexpr std::array<BYTE, kLongNameUnits> kUnitOffsets = {1,  3,  5,  7,  9,  14, 16,
                                                           18, 20, 22, 24, 28, 30};
constexpr WCHAR kPadding = 0xFFFF;

// One long-name entry's part of a name.
struct LongNamePart {
    UINT first;      // index of its first unit in the name
    UINT count;      // units before the terminator (all 13 when it holds none)
    bool ends_name;  // the name ends after these units
    std::array<WCHAR, kLongNameUnits> units;
};

// Reads a long-name entry; false for one that breaks the format (a cluster number, order 0, or
// anything but padding after the terminator).
bool read_part(const BYTE* entry, LongNamePart* part) {
    if (load_le16(entry + kLongClusterLow) != 0) return false;
    const UINT order = entry[kLongOrder] & 0x3F;
    if (order == 0) return false;
    part->first = (order - 1) * kLongNameUnits;
    part->count = 0;
    bool terminated = false;
    for (BYTE off : kUnitOffsets) {
        const WCHAR unit = load_le16(entry + off);
        if (terminated) {
            if (unit != kPadding) return false;
        } else if (unit == 0) {
            terminated = true;
        } else {
            part->units[part->count++] = unit;
        }
    }
    part->ends_name = terminated || (entry[kLongOrder] & kLongLastFlag);
    return true;
}

}  // namespace

BYTE short_name_checksum(const BYTE* name) {
    BYTE sum = 0;
    for (UINT n = 0; n < 11; n++) sum = static_cast<BYTE>((sum >> 1) + (sum << 7) + name[n]);
    return sum;
}

bool long_entry_matches(const WCHAR* name, UINT length, const BYTE* entry) {
    LongNamePart part;
    if (!read_part(entry, &part) || part.first + part.count > length) return false;
    for (UINT i = 0; i < part.count; i++) {
        if (upper_case(part.units[i]) != upper_case(name[part.first + i])) return false;
    }
    return !part.ends_name || part.first + part.count == length;
}

bool long_entry_copy(WCHAR* name, const BYTE* entry) {
    LongNamePart part;
    if (!read_part(entry, &part)) return false;
    const UINT end = part.first + part.count;
    if (end + (part.ends_name ? 1 : 0) > kLongNameBufferUnits) return false;
    std::copy(part.units.begin(), part.units.begin() + part.count, name + part.first);
    if (part.ends_name) name[end] = 0;
    return true;
}

void long_entry_fill(const WCHAR* name, BYTE* entry, BYTE order, BYTE checksum) {
    entry[kLongChecksum] = checksum;
    entry[kLongAttributes] = kAttrLongName;
    entry[kLongType] = 0;
    store_le16(entry + kLongClusterLow, 0);
    UINT i = (order - 1u) * kLongNameUnits;
    WCHAR unit = 0;
    for (BYTE off : kUnitOffsets) {
        if (unit != kPadding) unit = name[i++];
        store_le16(entry + off, unit);
        if (unit == 0) unit = kPadding;
    }
    if (unit == kPadding || !name[i]) order |= kLongLastFlag;
    entry[kLongOrder] = order;
}

}  // namespace fat
