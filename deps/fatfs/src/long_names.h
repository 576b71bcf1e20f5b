// Long-name entries: the parts of a long name in the entries ahead of a short entry, read back
// (compared with a name, or copied out) and written.
#pragma once

#include "fat_format.h"

namespace fat {

// UTF-16 units held by one long-name entry.
constexpr UINT kLongNameUnits = 13;

// Working buffer of a long name: FF_MAX_LFN units and a terminator.
constexpr UINT kLongNameBufferUnits = FF_MAX_LFN + 1;

// Checksum of an 8.3 name, stored in each of its long-name entries.
BYTE short_name_checksum(const BYTE* name);

// Whether the long-name entry's part of a name equals the same part of `name` (`length` units),
// ignoring case.
bool long_entry_matches(const WCHAR* name, UINT length, const BYTE* entry);

// Copies the long-name entry's part of a name into `name` (kLongNameBufferUnits units),
// terminating it when the part holds the name's end; false for an entry that breaks the format.
bool long_entry_copy(WCHAR* name, const BYTE* entry);

// Fills long-name entry number `order` (1-based) of `name` with its part of the name.
void long_entry_fill(const WCHAR* name, BYTE* entry, BYTE order, BYTE checksum);

// The long-name entries met while walking a folder, which belong to the short entry after them
// when they come in order (last part first, down to part 1) with that entry's checksum.
class LongNameRun {
  public:
    // An entry that is no part of a long name ends the run.
    void reset() { next_ = kNoRun; }

    // Adds the long-name entry at folder offset `offset`. While the run holds together, each
    // part is given to `use` (a comparison or a copy), whose false marks the run unusable.
    template <class Use>
    void add(const BYTE* entry, DWORD offset, Use&& use) {
        BYTE order = entry[kLongOrder];
        if (order & kLongLastFlag) {
            checksum_ = entry[kLongChecksum];
            order &= static_cast<BYTE>(~kLongLastFlag);
            next_ = order;
            parts_ok_ = true;
            start_ = offset;
        }
        if (order == next_ && next_ != kNoRun && checksum_ == entry[kLongChecksum]) {
            if (parts_ok_) parts_ok_ = use(entry);
            next_--;
        } else {
            next_ = kNoRun;
        }
    }

    // Whether the run is complete and belongs to the short entry `short_entry`.
    bool belongs_to(const BYTE* short_entry) const {
        return next_ == 0 && checksum_ == short_name_checksum(short_entry);
    }
    // Whether `use` accepted every part.
    bool parts_ok() const { return parts_ok_; }
    // Folder offset of the run's first entry.
    DWORD start() const { return start_; }

  private:
    static constexpr BYTE kNoRun = 0xFF;
    BYTE next_ = kNoRun;  // order of the part expected next
    BYTE checksum_ = 0;
    bool parts_ok_ = false;
    DWORD start_ = 0;
};

}  // namespace fat
