// A RAM back end for the storage service, for tests: two volumes of folders and files held in
// memory behind the FS_Api table, with the results a FAT back end gives (case-insensitive names,
// "N:/" prefixes, doubled separators skipped, "." and ".." refused, the root refused by stat, a
// full volume giving a short write without an error), counters of the calls it gets, and faults
// a test can inject: fail writes after N bytes, fill up at X bytes, fail one kind of call.
//
// RamCard is the card: its two volumes (logical unit 0 is /bkp, 1 is /ext), the results of the
// card's bring-up and repartitioning, and the clock. storage_firmware_backend, defined by this
// fixture, binds the service to it. A test builds the card inside its firmware run (the volumes
// live in the system heap) and leaves it before the run ends.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include <filesystem_api.h>

namespace storage_test {

typedef enum : uint8_t {
    RamSlotFileOpen,
    RamSlotFileClose,
    RamSlotFileRead,
    RamSlotFileWrite,
    RamSlotFileSeek,
    RamSlotFileTell,
    RamSlotFileTruncate,
    RamSlotFileSize,
    RamSlotFileSync,
    RamSlotFileEof,
    RamSlotDirOpen,
    RamSlotDirClose,
    RamSlotDirRead,
    RamSlotDirRewind,
    RamSlotStat,
    RamSlotRemove,
    RamSlotMkdir,
    RamSlotFsInfo,
    RamSlotMount,
    RamSlotUnmount,
    RamSlotFormat,
    RamSlotInfo,
    RamSlotCount,
} RamSlot;

struct RamVolume {
    struct Node {
        std::string name;  // as created
        bool dir = false;
        std::vector<uint8_t> data;
    };

    explicit RamVolume(const char* prefix) : prefix(prefix) {}

    // Test set-up and inspection, by path inside the volume ("a/b.txt"; case-insensitive).
    void put_dir(const char* path);
    void put_file(const char* path, const std::string& content);
    bool exists(const char* path) const;
    bool is_dir(const char* path) const;
    std::string content(const char* path) const;
    size_t entry_count() const { return nodes.size(); }

    const char* prefix;
    std::map<std::string, Node> nodes;  // key: upper-case path inside the volume

    // What fs_info reports; the capacity unless set.
    uint64_t reported_total = 0;
    uint64_t reported_free = 0;
    FS_Error mount_result = FSE_OK;

    // Faults.
    uint64_t capacity = UINT64_MAX;          // bytes of content the volume holds
    uint64_t fail_after_bytes = UINT64_MAX;  // writes fail once this many bytes were written
    RamSlot failing_slot = RamSlotCount;     // this kind of call fails ...
    FS_Error failing_error = FSE_INTERNAL;   // ... with this error ...
    int failing_times = 0;                   // ... this many times (-1: always)

    // Counters.
    uint32_t calls[RamSlotCount] = {};
    std::vector<uint32_t> read_requests;   // sizes asked, in order
    std::vector<uint32_t> write_requests;  // sizes asked, in order
    uint64_t bytes_written = 0;
    std::string last_path;  // the last path a call got, in the back end's form
    int open_handles = 0;
};

struct RamCard {
    RamVolume* volumes[2] = {nullptr, nullptr};
    FS_Error bsp_result = FSE_OK;
    FS_Error partitions_result = FSE_OK;
    int partitions_calls = 0;
    uint32_t rtc_seconds = 1000;
    int started_calls = 0;
};

// The card the binding uses; null until a test sets it.
extern RamCard* g_card;

extern const FS_Api kRamFsApi;

}  // namespace storage_test
