// exFAT up-case tables: the library's own (its case folding, compressed), which f_mkfs writes,
// and a volume's, through which names are mapped for the hash their entry sets hold. A volume
// whose table is the library's own maps names by the case folding at once; another volume's
// table is read from its clusters for each name.
#pragma once

#include "text.h"

namespace fat {

// Identity mappings shorter than this are stored as they are; longer runs as 0xFFFF and their
// length.
constexpr DWORD kMinCompressedRun = 3;

// Gives each unit of the library's compressed up-case table to `emit`, in one pass over the
// plane: identity mappings are held back until the run they form ends.
template <class Emit>
void upcase_table_units(Emit&& emit) {
    UpperCaseWalk walk;
    DWORD identities = 0;  // held back: the units just before c map to themselves
    const auto flush = [&](DWORD end) {
        if (identities >= kMinCompressedRun) {
            emit(0xFFFF);
            emit(static_cast<WCHAR>(identities));
        } else {
            for (DWORD u = end - identities; u < end; u++) emit(static_cast<WCHAR>(u));
        }
        identities = 0;
    };
    for (DWORD c = 0; c <= 0xFFFF; c++) {
        const WCHAR u = walk.next();
        if (u != c) {
            flush(c);
            emit(u);
        } else {
            if (identities == 0xFFFF) flush(c);
            identities++;
        }
    }
    flush(0x10000);
}

// Size in bytes and checksum of the library's up-case table.
void upcase_table_sum(DWORD* bytes, DWORD* checksum);

// The up-case units of a name of `length` units into `out`, through the volume's up-case table.
FRESULT upcase_map_name(FATFS* fs, const WCHAR* name, UINT length, WCHAR* out);

}  // namespace fat
