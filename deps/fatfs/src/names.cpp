// Names (names.h).
#include "names.h"

#include <array>

#include "entry_sets.h"
#include "fat_format.h"
#include "text.h"

namespace fat {

namespace {

// Case seen in a name: lower / upper case letters in the body, and in the extension.
constexpr BYTE kLowerInBody = 0x01;
constexpr BYTE kUpperInBody = 0x02;
constexpr BYTE kLowerInExtension = 0x04;
constexpr BYTE kUpperInExtension = 0x08;

// 8.3 byte for one character of a long name; flags in `flags` what the 8.3 form loses and in
// `cases` the letter case met.
BYTE short_name_char(WCHAR wc, BYTE& flags, BYTE& cases, BYTE lower_bit, BYTE upper_bit) {
    if (wc >= 0x80) {
        flags |= kNameNeedsLong;
        const BYTE oem = is_surrogate(wc) ? 0 : unicode_to_code_page(upper_case(wc));
        if (oem < 0x80) {
            flags |= kNameLossy;
            return '_';
        }
        return oem;
    }
    if (std::strchr("+,;=[]", static_cast<int>(wc)) != nullptr) {
        flags |= kNameLossy | kNameNeedsLong;
        return '_';
    }
    if (wc >= 'A' && wc <= 'Z') cases |= upper_bit;
    if (wc >= 'a' && wc <= 'z') {
        cases |= lower_bit;
        wc = static_cast<WCHAR>(wc - 0x20);
    }
    return static_cast<BYTE>(wc);
}

// Fills one part of an 8.3 name (the body, `size` 8, or the extension, 3) from `count`
// characters of the long name. Spaces and dots are left out, and what does not fit is cut, both
// with a loss that needs a long name.
void short_name_part(const WCHAR* from, UINT count, BYTE* to, UINT size, BYTE& flags, BYTE& cases,
                     BYTE lower_bit, BYTE upper_bit) {
    UINT i = 0;
    for (UINT k = 0; k < count; k++) {
        const WCHAR wc = from[k];
        if (wc == ' ' || wc == '.') {
            flags |= kNameLossy | kNameNeedsLong;
            continue;
        }
        if (i >= size) {
            flags |= kNameLossy | kNameNeedsLong;
            break;
        }
        to[i++] = short_name_char(wc, flags, cases, lower_bit, upper_bit);
    }
}

// The UTF-8 form of a UTF-16 name (terminated) into out (`size` bytes); an empty text when it
// holds a broken surrogate pair or does not fit.
void name_to_utf8(const WCHAR* name, TCHAR* out, UINT size) {
    UINT di = 0;
    bool ok = true;
    for (UINT si = 0; name[si] != 0 && ok; si++) {
        DWORD cp = name[si];
        if (is_surrogate(name[si])) {
            const WCHAR lo = name[si + 1];
            if (name[si] >= 0xDC00 || lo < 0xDC00 || lo > 0xDFFF) {
                ok = false;
                break;
            }
            cp = 0x10000 + ((static_cast<DWORD>(name[si]) - 0xD800) << 10) + (lo - 0xDC00);
            si++;
        }
        ok = append_utf8(cp, out, &di, size);
    }
    out[ok ? di : 0] = 0;
}

// file_info_fill for exFAT: the set in fs->dirbuf holds everything; there are no short names.
void exfat_info_fill(const FATFS* fs, FILINFO* fno) {
    const BYTE* set = fs->dirbuf;
    std::array<WCHAR, FF_MAX_LFN + 1> name;
    const UINT length = set_name_length(set);
    for (UINT i = 0; i < length; i++) name[i] = set_name_unit(set, i);
    name[length] = 0;
    name_to_utf8(name.data(), fno->fname, sizeof(fno->fname));
    if (fno->fname[0] == 0) {
        fno->fname[0] = '?';
        fno->fname[1] = 0;
    }
    fno->fattrib = static_cast<BYTE>(load_le16(set + kFileAttributes) & kExfatAttrMask);
    fno->fsize = load_le64(set + kEntrySize + kStreamDataLength);
    const DWORD tm = load_le32(set + kFileModifyTime);
    fno->ftime = static_cast<WORD>(tm);
    fno->fdate = static_cast<WORD>(tm >> 16);
}

}  // namespace

FRESULT name_from_segment(DIR* dp, const TCHAR** path) {
    WCHAR* long_name = dp->obj.fs->lfnbuf;
    const TCHAR* p = *path;
    UINT di = 0;
    while (*p != 0 && *p != '/' && *p != '\\') {
        const DWORD uc = utf8_decode(&p);
        if (uc == kBadCodePoint || uc < 0x20) return FR_INVALID_NAME;
        if (uc < 0x80 && std::strchr("*:<>|\"?\x7F", static_cast<int>(uc)) != nullptr) {
            return FR_INVALID_NAME;
        }
        if (uc >= 0x10000) {
            if (di + 2 > FF_MAX_LFN) return FR_INVALID_NAME;
            const DWORD v = uc - 0x10000;
            long_name[di++] = static_cast<WCHAR>(0xD800 | v >> 10);
            long_name[di++] = static_cast<WCHAR>(0xDC00 | (v & 0x3FF));
        } else {
            if (di + 1 > FF_MAX_LFN) return FR_INVALID_NAME;
            long_name[di++] = static_cast<WCHAR>(uc);
        }
    }
    while (*p == '/' || *p == '\\') p++;
    *path = p;
    BYTE flags = (*p == 0) ? kNameLastSegment : 0;

    // Trailing spaces and dots are not part of a name; a segment of only those ("." and ".."
    // among them) is no name at all, as there are no relative paths.
    while (di > 0 && (long_name[di - 1] == ' ' || long_name[di - 1] == '.')) di--;
    long_name[di] = 0;
    if (di == 0) return FR_INVALID_NAME;

    BYTE* fn = dp->fn;
    std::memset(fn, ' ', 11);
    UINT si = 0;
    while (long_name[si] == ' ' || long_name[si] == '.') {
        si++;
        flags |= kNameLossy | kNameNeedsLong;
    }
    UINT dot = di;
    for (UINT k = si; k < di; k++) {
        if (long_name[k] == '.') dot = k;
    }
    BYTE cases = 0;
    short_name_part(long_name + si, dot - si, fn, 8, flags, cases, kLowerInBody, kUpperInBody);
    if (dot < di) {
        short_name_part(long_name + dot + 1, di - dot - 1, fn + 8, 3, flags, cases,
                        kLowerInExtension, kUpperInExtension);
    }
    if (fn[0] == kEntryDeleted) fn[0] = kEntryDeletedEscape;
    // Mixed case within the body or the extension needs a long name; one case in each fits the
    // case flags.
    const BYTE body = kLowerInBody | kUpperInBody,
               extension = kLowerInExtension | kUpperInExtension;
    if ((cases & body) == body || (cases & extension) == extension) flags |= kNameNeedsLong;
    if (!(flags & kNameNeedsLong)) {
        if (cases & kLowerInBody) flags |= kNameLowerBody;
        if (cases & kLowerInExtension) flags |= kNameLowerExtension;
    }
    fn[kNameFlags] = flags;
    return FR_OK;
}

// From the sixth try on, N is drawn from a hash of the long name so that many similar names do
// not collide in turn.
void numbered_short_name(BYTE* dst, const BYTE* src, const WCHAR* long_name, UINT seq) {
    std::memcpy(dst, src, 11);
    if (seq > 5) {
        DWORD h = 2166136261u ^ seq;
        for (const WCHAR* p = long_name; *p; p++) h = (h ^ *p) * 16777619u;
        seq = (h ^ h >> 16) & 0xFFFF;
        if (seq < 6) seq += 6;
    }
    std::array<char, 8> tail{};
    UINT i = 7;
    do {
        char c = static_cast<char>('0' + seq % 16);
        if (c > '9') c = static_cast<char>(c + 7);
        tail[i--] = c;
        seq /= 16;
    } while (seq && i);
    tail[i] = '~';
    UINT j = 0;
    while (j < i && dst[j] != ' ') j++;
    do {
        dst[j++] = (i < 8) ? static_cast<BYTE>(tail[i++]) : ' ';
    } while (j < 8);
}

bool append_utf8(DWORD cp, TCHAR* out, UINT* di, UINT size) {
    std::array<TCHAR, 4> tmp;
    const UINT n = utf8_encode(cp, tmp.data());
    if (*di + n + 1 > size) return false;
    std::memcpy(out + *di, tmp.data(), n);
    *di += n;
    return true;
}

void file_info_fill(const DIR* dp, FILINFO* fno) {
    const FATFS* fs = dp->obj.fs;
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    if (dp->sect == 0) return;
    if (fs->fs_type == FS_EXFAT) {
        exfat_info_fill(fs, fno);
        return;
    }

    if (dp->blk_ofs != kNoLongName) name_to_utf8(fs->lfnbuf, fno->fname, sizeof(fno->fname));

    UINT ai = 0;
    for (UINT si = 0; si < 11; si++) {
        BYTE c = dp->dir[si];
        if (c == ' ') continue;
        if (si == 0 && c == kEntryDeletedEscape) c = kEntryDeleted;
        if (si == 8 && !append_utf8('.', fno->altname, &ai, sizeof(fno->altname))) break;
        if (!append_utf8(code_page_to_unicode(c), fno->altname, &ai, sizeof(fno->altname))) {
            ai = 0;
            break;
        }
    }
    fno->altname[ai] = 0;

    if (fno->fname[0] == 0) {
        if (ai == 0) {
            fno->fname[0] = '?';
            fno->fname[1] = 0;
        } else {
            // No long name: the short name is the name, in the case its case flags give.
            BYTE lower = kCaseLowerBody;
            UINT i;
            for (i = 0; fno->altname[i]; i++) {
                TCHAR c = fno->altname[i];
                if (c == '.') lower = kCaseLowerExtension;
                if (c >= 'A' && c <= 'Z' && (dp->dir[kEntryCaseFlags] & lower))
                    c = static_cast<TCHAR>(c + 0x20);
                fno->fname[i] = c;
            }
            fno->fname[i] = 0;
            if (!(dp->dir[kEntryCaseFlags] & (kCaseLowerBody | kCaseLowerExtension)))
                fno->altname[0] = 0;
        }
    }
    fno->fattrib = dp->dir[kEntryAttributes] & kAttrMask;
    fno->fsize = load_le32(dp->dir + kEntryFileSize);
    fno->ftime = load_le16(dp->dir + kEntryModifyTime);
    fno->fdate = load_le16(dp->dir + kEntryModifyDate);
}

}  // namespace fat
