// A 64 KiB write and a 64 KiB read through the storage service, and through a C library stream
// over its POSIX file layer, next to the same calls made on the FAT library directly, all in this
// process, on the same mounted volume of an image file, from the same firmware thread.
//
// The service runs as the firmware runs it (its thread "StorageSrv" on the FAT back end); the
// card is the image, attached through the FAT library's image-disk back end as the back end's
// suites do (fat_card.h). Each case writes or reads a 16 MiB file sequentially, 64 KiB a call,
// and goes back to its start when it reaches its end, so every call moves a whole 64 KiB.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <storage.h>
#include <storage_posix_stdio.h>
#include <vesk/core/memmgr.h>

#include "bench_support.h"
#include "fat_card.h"
#include "fatfs_image_disk.h"
#include "ff.h"

namespace {

constexpr UINT kChunk = 64u << 10;
constexpr UINT kFileBytes = 16u << 20;
constexpr UINT kChunksPerFile = kFileBytes / kChunk;

std::string g_dir;
std::string g_image;

// A 1 GiB image partitioned and formatted as the device does it, in a firmware run of its own
// (the FAT library's object lock is the kernel's).
void make_image() {
    vesk_test::run_firmware(
        [] {
            std::vector<BYTE> work(64 << 10);
            const LBA_t plist[] = {0x80000, 0x180000, 0};
            const MKFS_PARM opt = {FM_ANY, 0, 0, 0, 0};
            if (!fatfs_image_disk_create(g_image.c_str(), 1ull << 30) ||
                !fatfs_image_disk_attach(0, g_image.c_str()) ||
                f_fdisk(0, plist, work.data()) != FR_OK ||
                f_mkfs("0:", &opt, work.data(), static_cast<UINT>(work.size())) != FR_OK ||
                f_mkfs("1:", &opt, work.data(), static_cast<UINT>(work.size())) != FR_OK)
                abort();
        },
        vesk_test::virtual_time());
}

// One firmware run with the service on the image: `body(storage, chunk)` in the thread
// "TestBody", with a 64 KiB buffer from the firmware's heap.
template <typename Body>
void with_storage(benchmark::State& state, Body&& body) {
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.log_to_stderr = true;
    vesk_test::run_firmware(
        [&] {
            Storage* storage = storage_test::start_fat_storage();
            auto* chunk = static_cast<uint8_t*>(memmgr_calloc(1, kChunk));
            body(storage, chunk);
            memmgr_free(chunk);
        },
        config);
    storage_test::release_fat_volumes();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}

// The file's chunks written once, for the read cases.
void fill(FIL* f) {
    std::vector<BYTE> data(kChunk, 0x5A);
    UINT bw = 0;
    for (UINT i = 0; i < kChunksPerFile; ++i) f_write(f, data.data(), kChunk, &bw);
    f_lseek(f, 0);
}

void BM_FatDirectWrite64KiB(benchmark::State& state) {
    with_storage(state, [&](Storage*, uint8_t* chunk) {
        FIL f;
        if (f_open(&f, "1:/direct.bin", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) abort();
        UINT n = 0;
        for (auto _ : state) {
            UINT bw = 0;
            if (f_write(&f, chunk, kChunk, &bw) != FR_OK || bw != kChunk) abort();
            if (++n % kChunksPerFile == 0) f_lseek(&f, 0);
        }
        f_close(&f);
    });
}

void BM_FatDirectRead64KiB(benchmark::State& state) {
    with_storage(state, [&](Storage*, uint8_t* chunk) {
        FIL f;
        if (f_open(&f, "1:/direct.bin", FA_READ | FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) abort();
        fill(&f);
        UINT n = 0;
        for (auto _ : state) {
            UINT br = 0;
            if (f_read(&f, chunk, kChunk, &br) != FR_OK || br != kChunk) abort();
            if (++n % kChunksPerFile == 0) f_lseek(&f, 0);
        }
        f_close(&f);
    });
}

void BM_ServiceWrite64KiB(benchmark::State& state) {
    with_storage(state, [&](Storage* storage, uint8_t* chunk) {
        File* file = storage_file_alloc(storage);
        if (!storage_file_open(file, "/ext/service.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS)) abort();
        UINT n = 0;
        for (auto _ : state) {
            if (storage_file_write(file, chunk, kChunk) != kChunk) abort();
            if (++n % kChunksPerFile == 0) storage_file_seek(file, 0, true);
        }
        storage_file_free(file);
    });
}

void BM_ServiceRead64KiB(benchmark::State& state) {
    with_storage(state, [&](Storage* storage, uint8_t* chunk) {
        FIL f;
        if (f_open(&f, "1:/service.bin", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) abort();
        fill(&f);
        f_close(&f);
        File* file = storage_file_alloc(storage);
        if (!storage_file_open(file, "/ext/service.bin", FSAM_READ, FSOM_OPEN_EXISTING)) abort();
        UINT n = 0;
        for (auto _ : state) {
            if (storage_file_read(file, chunk, kChunk) != kChunk) abort();
            if (++n % kChunksPerFile == 0) storage_file_seek(file, 0, true);
        }
        storage_file_free(file);
    });
}

void BM_StdioWrite64KiB(benchmark::State& state) {
    with_storage(state, [&](Storage*, uint8_t* chunk) {
        FILE* stream = storage_posix_fopen("/ext/stdio.bin", "w");
        if (stream == nullptr) abort();
        UINT n = 0;
        for (auto _ : state) {
            if (fwrite(chunk, 1, kChunk, stream) != kChunk) abort();
            if (++n % kChunksPerFile == 0) fseek(stream, 0, SEEK_SET);
        }
        fclose(stream);
    });
}

void BM_StdioRead64KiB(benchmark::State& state) {
    with_storage(state, [&](Storage*, uint8_t* chunk) {
        FIL f;
        if (f_open(&f, "1:/stdio.bin", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) abort();
        fill(&f);
        f_close(&f);
        FILE* stream = storage_posix_fopen("/ext/stdio.bin", "r");
        if (stream == nullptr) abort();
        UINT n = 0;
        for (auto _ : state) {
            if (fread(chunk, 1, kChunk, stream) != kChunk) abort();
            if (++n % kChunksPerFile == 0) fseek(stream, 0, SEEK_SET);
        }
        fclose(stream);
    });
}

BENCHMARK(BM_FatDirectWrite64KiB)->UseRealTime();
BENCHMARK(BM_FatDirectRead64KiB)->UseRealTime();
BENCHMARK(BM_ServiceWrite64KiB)->UseRealTime();
BENCHMARK(BM_ServiceRead64KiB)->UseRealTime();
BENCHMARK(BM_StdioWrite64KiB)->UseRealTime();
BENCHMARK(BM_StdioRead64KiB)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/storagebench.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    g_dir = tmpl;
    g_image = g_dir + "/emmc.img";
    make_image();
    const int status =
        vesk_bench::run(argc, argv,
                        {{"BM_ServiceWrite64KiB/real_time", "BM_FatDirectWrite64KiB/real_time"},
                         {"BM_ServiceRead64KiB/real_time", "BM_FatDirectRead64KiB/real_time"},
                         {"BM_StdioWrite64KiB/real_time", "BM_FatDirectWrite64KiB/real_time"},
                         {"BM_StdioRead64KiB/real_time", "BM_FatDirectRead64KiB/real_time"}});
    if (system(("rm -rf '" + g_dir + "'").c_str()) != 0) return 1;
    return status;
}
