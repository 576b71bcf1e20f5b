// The factory's preparation of the board's eMMC: a new device's card holds its two volumes laid
// out as the device lays them out itself when it repartitions (the storage command's mkfs): an
// MBR with the backup volume of 0x80000 sectors (256 MiB) as partition 1 and the main volume
// with the rest of the card as partition 2, each formatted exFAT, without a label, holding the
// asset pack (the build's tools/mkassets tree: its "bkp" folder on the backup volume, its "ext"
// folder on the main one). The simulator gives a new state directory such a card (emmc.img),
// unless --emmc=blank asks for a blank one.
//
// A shared library of its own, with a private copy of the FAT library over the image-file disk:
// the simulator's firmware links the FAT library over its own disk glue, and one program cannot
// hold both under the same names. It exports the two calls below and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

// The smallest card the layout fits: the partition table's track, the backup volume and a main
// volume of 64 MiB.
extern "C" uint64_t emmc_factory_min_bytes(void);

// Lays out and formats the card image at `path` (an existing file of whole sectors, which holds
// nothing yet) and copies the asset pack from the folder `pack` onto it (none when `pack` is
// null); false with a message in `error` (of `error_size` bytes) on failure.
extern "C" bool emmc_factory_prepare(const char* path, const char* pack, char* error,
                                     size_t error_size);
