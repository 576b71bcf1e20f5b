// The on-disk layout of FAT volumes, shared by every part of the library: sizes and limits, the
// fields of the boot sector, the FSInfo sector, the partition table and folder entries, and
// little-endian loads and stores.
#pragma once

#include <cstring>

#include "ff.h"

namespace fat {

constexpr UINT kSectorSize = FF_MAX_SS;
constexpr UINT kEntrySize = 32;
constexpr UINT kEntriesPerSector = kSectorSize / kEntrySize;

// Cluster count limits as FatFs draws them (one more than the Microsoft limits for FAT12 and
// FAT16, as DOS and Windows behave).
constexpr DWORD kMaxClustersFat12 = 0xFF5;
constexpr DWORD kMaxClustersFat16 = 0xFFF5;
constexpr DWORD kMaxClustersFat32 = 0x0FFFFFF5;

// Boot sector: the fields every FAT volume has, then those of FAT12/16 and those of FAT32.
constexpr UINT kBootJump = 0;
constexpr UINT kBootBytesPerSector = 11;
constexpr UINT kBootSectorsPerCluster = 13;
constexpr UINT kBootReservedSectors = 14;
constexpr UINT kBootFatCount = 16;
constexpr UINT kBootRootEntries = 17;
constexpr UINT kBootTotalSectors16 = 19;
constexpr UINT kBootMedia = 21;
constexpr UINT kBootFatSectors16 = 22;
constexpr UINT kBootSectorsPerTrack = 24;
constexpr UINT kBootHeads = 26;
constexpr UINT kBootHiddenSectors = 28;
constexpr UINT kBootTotalSectors32 = 32;
constexpr UINT kBootDriveNumber = 36;
constexpr UINT kBootSignature = 38;
constexpr UINT kBootVolumeId = 39;
constexpr UINT kBootVolumeLabel = 43;
constexpr UINT kBootFatSectors32 = 36;
constexpr UINT kBootFsVersion32 = 42;
constexpr UINT kBootRootCluster32 = 44;
constexpr UINT kBootFsInfoSector32 = 48;
constexpr UINT kBootBackupSector32 = 50;
constexpr UINT kBootDriveNumber32 = 64;
constexpr UINT kBootSignature32 = 66;
constexpr UINT kBootVolumeId32 = 67;
constexpr UINT kBootVolumeLabel32 = 71;
constexpr UINT kBootFsType32 = 82;
// Boot sectors and the MBR end with 0x55 0xAA.
constexpr UINT kSectorEndMark = 510;
constexpr WORD kSectorEndMarkValue = 0xAA55;
// The extended boot signature: the volume id, label and type fields are present.
constexpr BYTE kExtendedBootSignature = 0x29;

// FSInfo sector of FAT32 volumes.
constexpr UINT kFsInfoLeadSignature = 0;
constexpr UINT kFsInfoStructSignature = 484;
constexpr UINT kFsInfoFreeCount = 488;
constexpr UINT kFsInfoNextFree = 492;
constexpr UINT kFsInfoTrailSignature = 508;
constexpr DWORD kFsInfoLeadValue = 0x41615252;
constexpr DWORD kFsInfoStructValue = 0x61417272;
constexpr DWORD kFsInfoTrailValue = 0xAA550000;

// MBR partition table: four entries.
constexpr UINT kMbrPartitionTable = 446;
constexpr UINT kPartitionEntrySize = 16;
constexpr UINT kPartitionFirstChs = 1;
constexpr UINT kPartitionType = 4;
constexpr UINT kPartitionLastChs = 5;
constexpr UINT kPartitionFirstSector = 8;
constexpr UINT kPartitionSectorCount = 12;

// Folder entry of a file or folder.
constexpr UINT kEntryName = 0;  // 8.3 name, 11 bytes
constexpr UINT kEntryAttributes = 11;
constexpr UINT kEntryCaseFlags = 12;
constexpr UINT kEntryCreateTime = 14;  // time, then date
constexpr UINT kEntryAccessDate = 18;
constexpr UINT kEntryClusterHigh = 20;
constexpr UINT kEntryModifyTime = 22;
constexpr UINT kEntryModifyDate = 24;
constexpr UINT kEntryClusterLow = 26;
constexpr UINT kEntryFileSize = 28;
// Long-name entry.
constexpr UINT kLongOrder = 0;
constexpr UINT kLongAttributes = 11;
constexpr UINT kLongType = 12;
constexpr UINT kLongChecksum = 13;
constexpr UINT kLongClusterLow = 26;

constexpr BYTE kAttrVolume = 0x08;
constexpr BYTE kAttrLongName = 0x0F;
constexpr BYTE kAttrMask = 0x3F;
// First name byte of a deleted entry; a name that really starts with 0xE5 is stored with 0x05.
constexpr BYTE kEntryDeleted = 0xE5;
constexpr BYTE kEntryDeletedEscape = 0x05;
// Order byte flag of the long-name entry holding the end of the name (stored first).
constexpr BYTE kLongLastFlag = 0x40;
// Case flags: body / extension of the short name stored upper case but shown lower case.
constexpr BYTE kCaseLowerBody = 0x08;
constexpr BYTE kCaseLowerExtension = 0x10;

inline WORD load_le16(const BYTE* p) {
    return static_cast<WORD>(p[0] | p[1] << 8);
}
inline DWORD load_le32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
           static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24;
}
inline void store_le16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void store_le32(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<BYTE>(v >> (8 * i));
}

}  // namespace fat
