// Putting a volume right after a power cut that fell in the middle of a change (the volume was
// found marked in use at its mount, volume_mark.h), before the next call that writes changes it.
//
// The library orders its writes so that a cut leaves only damage of the kinds below, never an
// entry that names a free cluster or a cluster with another object's data (clusters are
// allocated before an entry names them and freed after it no longer does; a new folder cluster
// is cleared before it joins the folder):
//   - the second FAT behind the first, which is written first: the first is copied over it;
//   - clusters in use that no entry names (allocated for data that no entry took yet, or left by
//     an entry removed before its clusters were freed): freed;
//   - a file's chain longer than its size (clusters appended before the new size was written):
//     cut at the size, the rest freed;
//   - long-name entries of no short entry (FAT) and secondary entries of no file entry (exFAT),
//     left by a cut between the sectors of an entry being written or removed: deleted;
//   - two entries naming one chain (a rename cut between writing the new entry and removing the
//     old one): their first cluster is noted in FATFS.shared, so that removing or emptying
//     either entry keeps the clusters the other still names;
//   - the free-cluster count of FAT32's FSInfo sector: counted again.
//
// The repair walks every folder of the volume and notes the clusters it finds in use in a
// bitmap of at most 32 KiB from ff_memalloc, in several passes over the folders for a volume of
// more clusters. When it cannot walk a folder (a broken chain, folders nested deeper than 128
// levels, too little memory), it frees nothing, as it cannot know what that folder holds; the
// rest is still done. An exFAT entry set that fails its checksum is left as it is (lookups pass
// it over), its clusters kept.
#pragma once

#include "ff.h"

namespace fat {

FRESULT volume_repair(FATFS* fs);

// Whether the chain starting at `first` is one that two entries name (FATFS.shared), taking it
// off the list: the caller keeps its clusters, which the other entry still names.
bool shared_chain_release(FATFS* fs, DWORD first);

}  // namespace fat
