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

// Gives each unit of the library's compressed up-case table to `emit`.
template <class Emit>
void upcase_table_units(Emit&& emit) {
    DWORD c = 0;
    while (c <= 0xFFFF) {
        const WCHAR u = upper_case(static_cast<WCHAR>(c));
        if (u != c) {
            emit(u);
            c++;
            continue;
        }
        DWORD run = 1;
        while (c + run <= 0xFFFF && run < 0xFFFF &&
               upper_case(static_cast<WCHAR>(c + run)) == c + run) {
            run++;
        }
        if (run >= kMinCompressedRun) {
            emit(0xFFFF);
            emit(static_cast<WCHAR>(run));
            c += run;
        } else {
            for (; run > 0; run--, c++) emit(static_cast<WCHAR>(c));
        }
    }
}

// Size in bytes and checksum of the library's up-case table.
void upcase_table_sum(DWORD* bytes, DWORD* checksum);

// The up-case units of a name of `length` units into `out`, through the volume's up-case table.
FRESULT upcase_map_name(FATFS* fs, const WCHAR* name, UINT length, WCHAR* out);

}  // namespace fat
