// Names: a path segment as a long name and its 8.3 form, numbered short names, and the names a
// listing reports.
#pragma once

#include "fat_format.h"

namespace fat {

// Name status flags, kept in DIR.fn[kNameFlags] next to the 8.3 name being looked up.
constexpr UINT kNameFlags = 11;
constexpr BYTE kNameLossy = 0x01;      // The 8.3 form lost characters: it needs a numbered tail.
constexpr BYTE kNameNeedsLong = 0x02;  // Long-name entries are needed.
constexpr BYTE kNameLastSegment = 0x04;
// The body / the extension is all lower case: the entry's case flags, at their place.
constexpr BYTE kNameLowerBody = kCaseLowerBody;
constexpr BYTE kNameLowerExtension = kCaseLowerExtension;
constexpr BYTE kNameIsRoot = 0x80;  // The path names the root folder.

// DIR.blk_ofs of an entry without a long name.
constexpr DWORD kNoLongName = 0xFFFFFFFF;

// Reads one path segment into the volume's long-name buffer (UTF-16) and its 8.3 form and
// flags into dp->fn, and moves *path past the segment and the separators after it.
FRESULT name_from_segment(DIR* dp, const TCHAR** path);

// The 8.3 name `src` with the numbered tail "~N" for try `seq` (1 and up), into dst.
void numbered_short_name(BYTE* dst, const BYTE* src, const WCHAR* long_name, UINT seq);

// Appends the UTF-8 form of `cp` to out at *di when it fits in `size` bytes (terminator
// included); false when it does not.
bool append_utf8(DWORD cp, TCHAR* out, UINT* di, UINT size);

// Fills fno from the entry at dp just read (its long name in the volume's long-name buffer when
// dp->blk_ofs says it has one).
void file_info_fill(const DIR* dp, FILINFO* fno);

}  // namespace fat
