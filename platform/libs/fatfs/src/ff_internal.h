// Internals shared by the parts of the FAT library: byte order helpers, on-disk offsets, the
// volume table and the text conversions.
#pragma once

#include <cstring>

#include "diskio.h"
#include "ff.h"

namespace ff_internal {

constexpr UINT kSectorSize = FF_MAX_SS;
constexpr UINT kDirEntrySize = 32;

// Cluster count limits as FatFs draws them (one more than the Microsoft limits for FAT12 and
// FAT16, as DOS and Windows behave).
constexpr DWORD kMaxFat12 = 0xFF5;
constexpr DWORD kMaxFat16 = 0xFFF5;
constexpr DWORD kMaxFat32 = 0x0FFFFFF5;

// Boot sector and BPB offsets.
constexpr UINT kBsJmpBoot = 0;
constexpr UINT kBsOemName = 3;
constexpr UINT kBpbBytsPerSec = 11;
constexpr UINT kBpbSecPerClus = 13;
constexpr UINT kBpbRsvdSecCnt = 14;
constexpr UINT kBpbNumFats = 16;
constexpr UINT kBpbRootEntCnt = 17;
constexpr UINT kBpbTotSec16 = 19;
constexpr UINT kBpbMedia = 21;
constexpr UINT kBpbFatSz16 = 22;
constexpr UINT kBpbSecPerTrk = 24;
constexpr UINT kBpbNumHeads = 26;
constexpr UINT kBpbHiddSec = 28;
constexpr UINT kBpbTotSec32 = 32;
constexpr UINT kBsDrvNum = 36;
constexpr UINT kBsBootSig = 38;
constexpr UINT kBsVolId = 39;
constexpr UINT kBsVolLab = 43;
constexpr UINT kBsFilSysType = 54;
constexpr UINT kBpbFatSz32 = 36;
constexpr UINT kBpbExtFlags32 = 40;
constexpr UINT kBpbFsVer32 = 42;
constexpr UINT kBpbRootClus32 = 44;
constexpr UINT kBpbFsInfo32 = 48;
constexpr UINT kBpbBkBootSec32 = 50;
constexpr UINT kBsDrvNum32 = 64;
constexpr UINT kBsBootSig32 = 66;
constexpr UINT kBsVolId32 = 67;
constexpr UINT kBsVolLab32 = 71;
constexpr UINT kBsFilSysType32 = 82;
constexpr UINT kBs55AA = 510;

// FSInfo sector.
constexpr UINT kFsiLeadSig = 0;
constexpr UINT kFsiStrucSig = 484;
constexpr UINT kFsiFreeCount = 488;
constexpr UINT kFsiNxtFree = 492;
constexpr UINT kFsiTrailSig = 508;

// MBR.
constexpr UINT kMbrTable = 446;
constexpr UINT kPteSize = 16;
constexpr UINT kPteBoot = 0;
constexpr UINT kPteStHead = 1;
constexpr UINT kPteStSec = 2;
constexpr UINT kPteStCyl = 3;
constexpr UINT kPteSystem = 4;
constexpr UINT kPteEdHead = 5;
constexpr UINT kPteEdSec = 6;
constexpr UINT kPteEdCyl = 7;
constexpr UINT kPteStLba = 8;
constexpr UINT kPteSizLba = 12;

// Directory entry.
constexpr UINT kDirName = 0;
constexpr UINT kDirAttr = 11;
constexpr UINT kDirNtRes = 12;
constexpr UINT kDirCrtTime10 = 13;
constexpr UINT kDirCrtTime = 14;
constexpr UINT kDirCrtDate = 16;
constexpr UINT kDirLstAccDate = 18;
constexpr UINT kDirFstClusHi = 20;
constexpr UINT kDirModTime = 22;
constexpr UINT kDirFstClusLo = 26;
constexpr UINT kDirFileSize = 28;
constexpr UINT kLdirOrd = 0;
constexpr UINT kLdirAttr = 11;
constexpr UINT kLdirType = 12;
constexpr UINT kLdirChksum = 13;
constexpr UINT kLdirFstClusLo = 26;

constexpr BYTE kAmVol = 0x08;
constexpr BYTE kAmLfn = 0x0F;
constexpr BYTE kAmMask = 0x3F;
constexpr BYTE kDeletedMark = 0xE5;
constexpr BYTE kLastLongEntry = 0x40;
// NT case flags in DIR_NTres: body / extension stored lower case.
constexpr BYTE kNtLowerBody = 0x08;
constexpr BYTE kNtLowerExt = 0x10;

inline WORD ld_word(const BYTE* p) {
    return static_cast<WORD>(p[0] | p[1] << 8);
}
inline DWORD ld_dword(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
           static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24;
}
inline void st_word(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void st_dword(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Volume table: the registered volume object of each logical volume, or null.
extern FATFS* g_volumes[FF_VOLUMES];

// Logical volume number from the "N:" prefix of *path, advancing past it; -1 for an invalid
// drive.
int volume_from_path(const TCHAR** path);

// Forgets every object lock held on `fs` and marks it unmounted, so that its handles are refused
// from now on. Used by unmount, by f_mkfs and by f_fdisk.
void volume_invalidate(FATFS* fs);

// Text conversions (ff_unicode.cpp).
// One code point from UTF-8 at *p, advancing; 0xFFFFFFFF for a malformed sequence.
DWORD utf8_decode(const TCHAR** p);
// UTF-8 form of code point `cp` into out (up to 4 bytes); returns the byte count.
UINT utf8_encode(DWORD cp, TCHAR* out);
// Upper case of a UTF-16 code unit, for the case-insensitive comparison of names.
WCHAR wtoupper(WCHAR c);
// Code page 437 byte to Unicode and back (0 when the character has no code page byte).
WCHAR oem_to_uni(BYTE c);
BYTE uni_to_oem(WCHAR c);

}  // namespace ff_internal
