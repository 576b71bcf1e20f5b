// Sequential write and read of a 64 MiB file through the FAT library on an image file, next to
// dd writing and reading a 64 MiB file in the same folder (so on the same host file system).
// The library runs twice: with the image back end's pread/pwrite access, the same system calls
// dd makes ("syscalls"), and with its default mapped access ("mapped").
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "fatfs_image_disk.h"
#include "ff.h"

namespace {

constexpr UINT kFileBytes = 64u << 20;
constexpr UINT kChunk = 64u << 10;

// A temporary folder with a 1 GiB image partitioned and formatted as the device does it, the
// main volume mounted.
struct Bench {
    Bench() {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fatbench.XXXXXX";
        dir = mkdtemp(tmpl.data()) ? tmpl : "";
        image = dir + "/emmc.img";
        if (!fatfs_image_disk_create(image.c_str(), 1ull << 30) ||
            !fatfs_image_disk_attach(0, image.c_str()))
            abort();
        attached = FatfsImageDiskAccessMapped;
        std::vector<BYTE> work(512);
        const LBA_t plist[] = {0x80000, 0x180000, 0};
        if (f_fdisk(0, plist, work.data()) != FR_OK ||
            f_mkfs("1:", nullptr, work.data(), 512) != FR_OK || f_mount(&fs, "1:", 1) != FR_OK) {
            abort();
        }
    }
    ~Bench() {
        f_mount(nullptr, "1:", 0);
        fatfs_image_disk_detach(0);
        if (system(("rm -rf '" + dir + "'").c_str()) != 0) return;
    }
    // Re-attaches the image with the given access (the volume stays registered; the next call
    // mounts it again).
    void use(FatfsImageDiskAccess access) {
        if (access == attached) return;
        f_mount(nullptr, "1:", 0);
        if (!fatfs_image_disk_attach(0, image.c_str(), false, access) ||
            f_mount(&fs, "1:", 1) != FR_OK)
            abort();
        attached = access;
    }
    std::string dir;
    std::string image;
    FATFS fs;
    FatfsImageDiskAccess attached;
};

Bench& bench() {
    static Bench b;
    return b;
}

void BM_FatWrite64MiB(benchmark::State& state) {
    bench().use(static_cast<FatfsImageDiskAccess>(state.range(0)));
    std::vector<BYTE> buf(kChunk, 0x5A);
    for (auto _ : state) {
        FIL f;
        if (f_open(&f, "1:/big.bin", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK)
            state.SkipWithError("open");
        for (UINT done = 0; done < kFileBytes; done += kChunk) {
            UINT bw = 0;
            if (f_write(&f, buf.data(), kChunk, &bw) != FR_OK || bw != kChunk)
                state.SkipWithError("write");
        }
        if (f_close(&f) != FR_OK) state.SkipWithError("close");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}
BENCHMARK(BM_FatWrite64MiB)
    ->ArgName("syscalls")
    ->Arg(FatfsImageDiskAccessSyscalls)
    ->Arg(FatfsImageDiskAccessMapped)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FatRead64MiB(benchmark::State& state) {
    bench().use(static_cast<FatfsImageDiskAccess>(state.range(0)));
    std::vector<BYTE> buf(kChunk);
    for (auto _ : state) {
        FIL f;
        if (f_open(&f, "1:/big.bin", FA_READ) != FR_OK) state.SkipWithError("open");
        UINT br = 0, total = 0;
        do {
            if (f_read(&f, buf.data(), kChunk, &br) != FR_OK) state.SkipWithError("read");
            total += br;
        } while (br == kChunk);
        if (total != kFileBytes) state.SkipWithError("short read");
        f_close(&f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}
BENCHMARK(BM_FatRead64MiB)
    ->ArgName("syscalls")
    ->Arg(FatfsImageDiskAccessSyscalls)
    ->Arg(FatfsImageDiskAccessMapped)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DdWrite64MiB(benchmark::State& state) {
    const std::string cmd = "dd if=/dev/zero of='" + bench().dir +
                            "/dd.bin' bs=64K count=1024 conv=notrunc status=none";
    for (auto _ : state) {
        if (system(cmd.c_str()) != 0) state.SkipWithError("dd");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}
BENCHMARK(BM_DdWrite64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DdRead64MiB(benchmark::State& state) {
    const std::string cmd = "dd if='" + bench().dir + "/dd.bin' of=/dev/null bs=64K status=none";
    for (auto _ : state) {
        if (system(cmd.c_str()) != 0) state.SkipWithError("dd");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}
BENCHMARK(BM_DdRead64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vesk_bench::run(argc, argv,
                           {{"BM_FatWrite64MiB/syscalls:1/real_time", "BM_DdWrite64MiB/real_time"},
                            {"BM_FatRead64MiB/syscalls:1/real_time", "BM_DdRead64MiB/real_time"},
                            {"BM_FatWrite64MiB/syscalls:0/real_time", "BM_DdWrite64MiB/real_time"},
                            {"BM_FatRead64MiB/syscalls:0/real_time", "BM_DdRead64MiB/real_time"}});
}
