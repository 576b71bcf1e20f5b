// The on-disk layout of exFAT volumes: the boot region, the FAT and cluster limits, and the
// folder entries (entry sets of files and folders, the allocation bitmap, the up-case table and
// the volume label), with the checksums that guard them.
#pragma once

#include "fat_format.h"

namespace fat {

// Boot sector fields (the jump, the signature at 510 and the boot code as on FAT).
constexpr UINT kExfatFsName = 3;  // "EXFAT   "
constexpr UINT kExfatPartitionOffset = 64;
constexpr UINT kExfatVolumeLength = 72;
constexpr UINT kExfatFatOffset = 80;
constexpr UINT kExfatFatLength = 84;
constexpr UINT kExfatHeapOffset = 88;
constexpr UINT kExfatClusterCount = 92;
constexpr UINT kExfatRootCluster = 96;
constexpr UINT kExfatSerialNumber = 100;
constexpr UINT kExfatRevision = 104;
constexpr UINT kExfatVolumeFlags = 106;
constexpr UINT kExfatBytesPerSectorShift = 108;
constexpr UINT kExfatSectorsPerClusterShift = 109;
constexpr UINT kExfatFatCount = 110;
constexpr UINT kExfatDriveSelect = 111;
constexpr UINT kExfatPercentInUse = 112;
constexpr UINT kExfatBootCode = 120;
// The boot region: the boot sector, 8 extended boot sectors, 2 OEM parameter sectors and the
// checksum sector; the backup region follows it.
constexpr UINT kExfatBootRegionSectors = 12;
constexpr UINT kExfatChecksumSector = 11;
// The FAT starts after both boot regions at the earliest.
constexpr UINT kExfatMinFatOffset = 2 * kExfatBootRegionSectors;
// Cluster numbers end below 0xFFFFFFF7 (bad cluster); the library keeps them below 2^31 so
// that its special results stay apart from cluster numbers.
constexpr DWORD kMaxClustersExfat = 0x7FFFFFFD;
constexpr DWORD kExfatEndOfChain = 0xFFFFFFFF;
// The largest folder: 256 MiB of entries.
constexpr DWORD kExfatMaxFolderBytes = 0x10000000;

// Entry types: bit 7 in use, bit 6 secondary, bit 5 benign; a 0 ends the folder.
constexpr BYTE kTypeInUse = 0x80;
constexpr BYTE kTypeSecondary = 0x40;
constexpr BYTE kTypeBitmap = 0x81;
constexpr BYTE kTypeUpcase = 0x82;
constexpr BYTE kTypeLabel = 0x83;
constexpr BYTE kTypeFile = 0x85;
constexpr BYTE kTypeStream = 0xC0;
constexpr BYTE kTypeName = 0xC1;

// Allocation bitmap and up-case table entries.
constexpr UINT kBitmapFlags = 1;  // bit 0: the bitmap of the second FAT (TexFAT)
constexpr UINT kUpcaseChecksum = 4;
constexpr UINT kCriticalFirstCluster = 20;
constexpr UINT kCriticalDataLength = 24;

// Volume label entry: up to 11 UTF-16 units.
constexpr UINT kLabelCount = 1;
constexpr UINT kLabelUnits = 2;
constexpr UINT kMaxLabelUnits = 11;

// File entry: the first of a set.
constexpr UINT kFileSecondaryCount = 1;
constexpr UINT kFileSetChecksum = 2;
constexpr UINT kFileAttributes = 4;
constexpr UINT kFileCreateTime = 8;
constexpr UINT kFileModifyTime = 12;
constexpr UINT kFileAccessTime = 16;
constexpr UINT kFileCreate10ms = 20;
constexpr UINT kFileModify10ms = 21;
constexpr UINT kFileCreateUtcOffset = 22;
constexpr UINT kFileModifyUtcOffset = 23;
constexpr UINT kFileAccessUtcOffset = 24;
// Stream extension entry: the second.
constexpr UINT kStreamFlags = 1;
constexpr UINT kStreamNameLength = 3;
constexpr UINT kStreamNameHash = 4;
constexpr UINT kStreamValidLength = 8;
constexpr UINT kStreamFirstCluster = 20;
constexpr UINT kStreamDataLength = 24;
constexpr BYTE kStreamAllocationPossible = 0x01;
constexpr BYTE kStreamNoFatChain = 0x02;
// File name entries: the rest, 15 UTF-16 units each.
constexpr UINT kNameUnits = 2;
constexpr UINT kUnitsPerNameEntry = 15;

// The attributes a file entry holds.
constexpr WORD kExfatAttrMask = AM_RDO | AM_HID | AM_SYS | AM_DIR | AM_ARC;

inline QWORD load_le64(const BYTE* p) {
    return static_cast<QWORD>(load_le32(p)) | static_cast<QWORD>(load_le32(p + 4)) << 32;
}
inline void store_le64(BYTE* p, QWORD v) {
    store_le32(p, static_cast<DWORD>(v));
    store_le32(p + 4, static_cast<DWORD>(v >> 32));
}

// The rotating sums of exFAT: one step adds byte `b` to a 16-bit (entry sets, name hashes) or
// 32-bit (boot region, up-case table) sum rotated right by one.
inline WORD sum16_step(WORD sum, BYTE b) {
    return static_cast<WORD>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
}
inline DWORD sum32_step(DWORD sum, BYTE b) {
    return ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + b;
}

}  // namespace fat
