// A RAM back end for the storage service, for tests: two volumes of folders and files held in
// memory behind the FS_Api table, with the results a FAT back end gives (case-insensitive names,
// "N:/" prefixes, doubled separators skipped, "." and ".." refused, the root refused by stat, a
// full volume giving a short write without an error, folder reads that go on past entries removed
// meanwhile, renames in place), counters of the calls it gets, and faults a test can inject: slow
// reads, fail writes after N bytes, fill up at X bytes, fail one kind of call, remove the power
// after N write calls. Files larger than the system heap can hold are a pattern repeated to their
// size (read-only). A volume's content can be kept across firmware runs (RamVolumeImage), as a card
// keeps it across a power cycle.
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
    RamSlotRename,
    RamSlotMount,
    RamSlotUnmount,
    RamSlotFormat,
    RamSlotInfo,
    RamSlotSettle,
    RamSlotCount,
} RamSlot;

struct RamVolumeImage;

struct RamVolume {
    static constexpr size_t kCountedRequests = 64;
    static std::vector<uint32_t> reserved(size_t count) {
        std::vector<uint32_t> sizes;
        sizes.reserve(count);
        return sizes;
    }

    struct Node {
        std::string name;  // as created
        bool dir = false;
        std::vector<uint8_t> data;
        uint64_t repeated_size = 0;  // not 0: the file is `data` repeated to this many bytes

        uint64_t size() const { return repeated_size ? repeated_size : data.size(); }
    };

    explicit RamVolume(const char* prefix) : prefix(prefix) {}

    // Test set-up and inspection, by path inside the volume ("a/b.txt"; case-insensitive).
    void put_dir(const char* path);
    void put_file(const char* path, const std::string& content);
    // A file of `size` bytes that repeats `pattern` (not empty); opens for writing are refused
    // and content() gives the pattern.
    void put_repeated_file(const char* path, const std::string& pattern, uint64_t size);
    bool exists(const char* path) const;
    bool is_dir(const char* path) const;
    std::string content(const char* path) const;
    size_t entry_count() const { return nodes.size(); }
    // The folders and files into `image`, replacing what it held; false (and `image` empty) when
    // they do not fit it or a file is a repeated one.
    bool save_image(RamVolumeImage* image) const;
    // The folders and files of `image` in place of the volume's.
    void load_image(const RamVolumeImage& image);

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
    int failing_times = 0;                   // ... this many times (-1: always) ...
    int failing_skip = 0;                    // ... once this many such calls have succeeded
    // A slow card: each file read takes this long on the kernel's clock (the storage thread
    // waits it out before the read is served).
    uint32_t read_latency_ms = 0;
    // Power removal: once this many write calls have been made, every later one fails with
    // FSE_NOT_READY and changes nothing, as when the card loses its power. Write calls are the
    // calls that change the volume: opens for writing, writes, truncations, syncs, seeks that
    // extend a file, closes of files open for writing, removals, folder creations, renames and
    // formats. A test then starts a new firmware run on the content (RamVolumeImage).
    uint32_t power_cut_after_writes = UINT32_MAX;
    // Bytes of the file write that meets the power removal that still land (a torn write).
    uint32_t power_cut_torn_bytes = 0;

    // Counters.
    uint32_t calls[RamSlotCount] = {};
    uint32_t syncs_before_settle = 0;  // the file syncs counted when the volume last settled
    uint32_t write_calls = 0;          // write calls made (see power_cut_after_writes)
    bool powered_off = false;          // a write call met the power removal
    // Sizes asked, in order. Room for the first ones is taken at once, so that counting moves no
    // block of the system heap while a test measures the heap's figures.
    std::vector<uint32_t> read_requests = reserved(kCountedRequests);
    std::vector<uint32_t> write_requests = reserved(kCountedRequests);
    uint64_t bytes_written = 0;
    std::string last_path;  // the last path a call got, in the back end's form
    int open_handles = 0;
};

// A volume's content kept outside the system heap, so that it outlasts a firmware run (the next
// run's heap starts afresh): fixed storage for at most kEntries entries of at most kDataSize bytes.
struct RamVolumeImage {
    static constexpr size_t kEntries = 32;
    static constexpr size_t kNameSize = 128;
    static constexpr size_t kDataSize = 8192;
    struct Entry {
        char key[kNameSize];
        char name[kNameSize];
        bool dir;
        size_t size;
        uint8_t data[kDataSize];
    };
    Entry entries[kEntries];
    size_t count = 0;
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
