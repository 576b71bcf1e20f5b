// exFAT up-case tables (upcase_table.h).
#include "upcase_table.h"

#include <array>

#include "exfat_format.h"
#include "fat_table.h"
#include "text.h"
#include "volume.h"

namespace fat {

namespace {

// The sums, worked out at the first mount or format that needs them (the library is used from one
// thread): a few hundred thousand steps, too many for every mount. Plain data, as a function-local
// static would need the C++ run-time's guarded initialisation, which the device image does
// without.
bool g_sum_known;
DWORD g_sum_bytes;
DWORD g_sum_checksum;

}  // namespace

void upcase_table_sum(DWORD* bytes, DWORD* checksum) {
    if (!g_sum_known) {
        DWORD n = 0, sum = 0;
        upcase_table_units([&](WCHAR u) {
            sum = sum32_step(sum, static_cast<BYTE>(u));
            sum = sum32_step(sum, static_cast<BYTE>(u >> 8));
            n += 2;
        });
        g_sum_bytes = n;
        g_sum_checksum = sum;
        g_sum_known = true;
    }
    *bytes = g_sum_bytes;
    *checksum = g_sum_checksum;
}

FRESULT upcase_map_name(FATFS* fs, const WCHAR* name, UINT length, WCHAR* out) {
    if (fs->ucbase == 0) {
        for (UINT i = 0; i < length; i++) out[i] = upper_case(name[i]);
        return FR_OK;
    }
    // One pass over the table: the name's units in ascending order meet the table's.
    std::array<BYTE, FF_MAX_LFN> order;
    for (UINT i = 0; i < length; i++) {
        out[i] = name[i];
        UINT j = i;
        for (; j > 0 && name[order[j - 1]] > name[i]; j--) order[j] = order[j - 1];
        order[j] = static_cast<BYTE>(i);
    }
    UINT next = 0;  // in `order`
    DWORD c = 0;    // the unit the table maps next
    bool run_length = false;
    DWORD clst = fs->ucbase;
    DWORD left = fs->ucsize / 2;
    while (left > 0 && next < length) {
        const LBA_t first = cluster_to_sector(fs, clst);
        if (first == 0) return FR_INT_ERR;
        for (UINT s = 0; s < fs->csize && left > 0 && next < length; s++) {
            FRESULT res = window_load(fs, first + s);
            if (res != FR_OK) return res;
            for (UINT at = 0; at < kSectorSize && left > 0; at += 2, left--) {
                const WCHAR unit = load_le16(fs->win + at);
                if (run_length) {
                    c += unit;
                    run_length = false;
                } else if (unit == 0xFFFF) {
                    run_length = true;
                } else {
                    while (next < length && name[order[next]] < c) next++;
                    for (; next < length && name[order[next]] == c; next++) out[order[next]] = unit;
                    c++;
                }
            }
        }
        if (left > 0 && next < length) {
            clst = fat_read(fs, clst);
            if (clst == kClusterDiskError) return FR_DISK_ERR;
            if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
        }
    }
    return FR_OK;
}

}  // namespace fat
