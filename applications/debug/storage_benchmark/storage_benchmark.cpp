// StorageBenchmark; see storage_benchmark.h.
#include "storage_benchmark.h"

#include <stdlib.h>

#include <storage.h>
#include <toolbox/storage/dir_walk.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk_hal_cortex.h>

#include "storage_benchmark_timing.h"

namespace {

constexpr char kTag[] = "StorageBenchmark";
// The same file serves every size; each write test recreates it.
constexpr char kFilePath[] = "/ext/benchmark.bin";
constexpr size_t kBlockSize = 512;
// The largest count, 256, sizes the shared buffer at 128 KiB.
constexpr size_t kBlockCounts[] = {1, 2, 5, 10, 50, 64, 128, 256};
constexpr uint32_t kRepeats = 10;

// A reading of the cycle counter and of the kernel's tick together.
struct Stamp {
    uint32_t cycles;
    uint32_t tick;
};

Stamp stamp_now(void) {
    // Reads the cycle counter and the tick together, so the tick can later count the counter's
    // wraps.
    return {vesk_hal_cortex_timer_get(0).start, vesk_get_tick()};
}

// Seconds per repeat since `start`.
double seconds_per_repeat(Stamp start) {
    const Stamp end = stamp_now();
    const uint32_t per_us = vesk_hal_cortex_instructions_per_microsecond();
    // The tick difference lets series longer than one 32-bit wrap be measured; cycles_per_ms is
    // per_us * 1000.
    const uint64_t cycles = storage_benchmark_elapsed_cycles(start.cycles, end.cycles,
                                                             end.tick - start.tick, per_us * 1000);
    // For example, at 64 cycles per µs, 64,000,000 cycles are 1 s in total, or 0.1 s per repeat.
    return static_cast<double>(cycles) / per_us / 1e6 / kRepeats;
}

void log_speed(const char* what, size_t size, double seconds) {
    // A zero time logs a speed of 0 instead of dividing by zero; 5120 bytes in 0.01 s gives 500
    // KiB/s.
    const double kib = seconds > 0 ? static_cast<double>(size) / seconds / 1024 : 0;
    vesk_log_info(kTag, "%s %zu bytes took %0.3f ms, speed %0.2f KiB/s (%0.2f MiB/s)", what, size,
                  seconds * 1000, kib, kib / 1024);
}

void count_tree(Storage* storage) {
    vesk_log_info(kTag, "Listing /ext directory");
    DirWalk* walk = dir_walk_alloc(storage);
    VeskString* path = vesk_string_alloc();
    uint32_t files = 0;
    uint32_t dirs = 0;
    if (dir_walk_open(walk, "/ext")) {
        FileInfo info;
        DirWalkResult result;
        // The walk stops at the first result that is not OK; only an error is logged, and a normal
        // end of the listing is silent.
        while ((result = dir_walk_read(walk, path, &info)) == DirWalkOK) {
            if (info.flags & FSF_DIRECTORY) {
                dirs++;
            } else {
                files++;
            }
        }
        if (result == DirWalkError) {
            vesk_log_error(kTag, "Storage error: %s\r\n",
                           storage_error_get_desc(dir_walk_get_error(walk)));
        }
    } else {
        vesk_log_error(kTag, "Storage error: %s\r\n",
                       storage_error_get_desc(dir_walk_get_error(walk)));
    }
    vesk_log_info(kTag, "Total files: %lu", static_cast<unsigned long>(files));
    vesk_log_info(kTag, "Total directories: %lu", static_cast<unsigned long>(dirs));
    vesk_string_free(path);
    dir_walk_free(walk);
}

void write_test(Storage* storage, uint8_t* buffer, size_t blocks) {
    const size_t size = blocks * kBlockSize;
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, kFilePath, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        vesk_log_error(kTag, "Failed to open file");
        storage_file_free(file);
        return;
    }
    // The pattern i % 256 is what read_test checks against.
    for (size_t i = 0; i < size; ++i) buffer[i] = static_cast<uint8_t>(i % 256);
    const Stamp start = stamp_now();
    bool written = true;
    // The ten writes follow one another, so the file grows to ten copies; the loop stops at the
    // first short write.
    for (uint32_t k = 0; k < kRepeats && written; ++k) {
        const size_t done = storage_file_write(file, buffer, size);
        if (done != size) {
            vesk_log_error(kTag, "Tried to write %zu bytes, wrote %zu", size, done);
            vesk_log_error(kTag, "Failed to write %zu blocks", blocks);
            written = false;
        }
    }
    // A speed is logged only when all ten writes were complete.
    if (written) log_speed("Write", size, seconds_per_repeat(start));
    storage_file_close(file);
    storage_file_free(file);
}

void read_test(Storage* storage, uint8_t* buffer, size_t blocks) {
    const size_t size = blocks * kBlockSize;
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, kFilePath, FSAM_READ, FSOM_OPEN_EXISTING)) {
        vesk_log_error(kTag, "Failed to open file");
        storage_file_free(file);
        return;
    }
    const Stamp start = stamp_now();
    bool read = true;
    // Ten reads in a row, one copy each, from the start of the file.
    for (uint32_t k = 0; k < kRepeats && read; ++k) {
        const size_t done = storage_file_read(file, buffer, size);
        if (done != size) {
            vesk_log_error(kTag, "Tried to read %zu bytes, read %zu", size, done);
            vesk_log_error(kTag, "Failed to read %zu blocks", blocks);
            read = false;
        }
    }
    if (read) {
        log_speed("Read", size, seconds_per_repeat(start));
        // Only the buffer from the last read is checked, and only up to the first byte that
        // differs.
        for (size_t i = 0; i < size; ++i) {
            const auto expected = static_cast<uint8_t>(i % 256);
            if (buffer[i] != expected) {
                vesk_log_error(kTag, "Data mismatch at address %zu: %u != %u", i,
                               static_cast<unsigned>(buffer[i]), static_cast<unsigned>(expected));
                break;
            }
        }
    }
    storage_file_close(file);
    storage_file_free(file);
}

}  // namespace

int32_t storage_benchmark(void* context) {
    (void)context;
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    // Without a working card, nothing else runs.
    if (storage_sd_status(storage, "/ext") != FSE_OK) {
        vesk_log_error(kTag, "SD card is dead");
        vesk_record_close(RECORD_STORAGE);
        return 0;
    }
    vesk_log_info(kTag, "SD card is alive");
    count_tree(storage);

    // The buffer is sized for kBlockCounts[7], the largest count (256 blocks).
    auto* buffer = static_cast<uint8_t*>(malloc(kBlockCounts[7] * kBlockSize));
    vesk_check(buffer != nullptr);
    // Each size is written and then read back before the next size.
    for (size_t blocks : kBlockCounts) {
        write_test(storage, buffer, blocks);
        read_test(storage, buffer, blocks);
    }
    free(buffer);
    vesk_record_close(RECORD_STORAGE);
    return 0;
}
