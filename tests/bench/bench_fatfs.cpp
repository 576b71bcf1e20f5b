// Sequential write and read of a 64 MiB file through the FAT library on an image file, in this
// process, next to the system calls dd makes for the same bytes at the same block size (64 KiB
// write(2) or read(2) calls on a file in the same folder, so on the same host file system), also
// in this process: like is compared with like, neither pays for starting a process.
//
// The library runs with 4 KiB and 32 KiB clusters, and with the image back end's two accesses:
// pread/pwrite ("syscalls") and the memory mapping ("mapped"). The figures are of a warm image
// (the same file written and read again); whole-process figures on fresh images, against
// mtools, come from tools/bench_fat_throughput.py.
#include <fcntl.h>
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

// A temporary folder with a 1 GiB image partitioned as the device does it; the main volume is
// formatted with the cluster size a benchmark asks for and mounted.
struct Bench {
    Bench() {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fatbench.XXXXXX";
        dir = mkdtemp(tmpl.data()) ? tmpl : "";
        image = dir + "/emmc.img";
        host_file = dir + "/dd.bin";
        std::vector<BYTE> work(512);
        const LBA_t plist[] = {0x80000, 0x180000, 0};
        if (!fatfs_image_disk_create(image.c_str(), 1ull << 30) ||
            !fatfs_image_disk_attach(0, image.c_str()) || f_fdisk(0, plist, work.data()) != FR_OK)
            abort();
    }
    ~Bench() {
        f_mount(nullptr, "1:", 0);
        fatfs_image_disk_detach(0);
        if (system(("rm -rf '" + dir + "'").c_str()) != 0) return;
    }
    // Attaches the image with `access` and formats the volume with `cluster` bytes per cluster
    // unless it is so already.
    void use(FatfsImageDiskAccess access, DWORD cluster) {
        if (access == attached && cluster == formatted) return;
        f_mount(nullptr, "1:", 0);
        if (!fatfs_image_disk_attach(0, image.c_str(), false, access)) abort();
        if (cluster != formatted) {
            std::vector<BYTE> work(64 << 10);
            const MKFS_PARM opt = {FM_ANY, 0, 0, 0, cluster};
            if (f_mkfs("1:", &opt, work.data(), static_cast<UINT>(work.size())) != FR_OK) abort();
        }
        if (f_mount(&fs, "1:", 1) != FR_OK) abort();
        attached = access;
        formatted = cluster;
    }
    std::string dir;
    std::string image;
    std::string host_file;
    FATFS fs;
    FatfsImageDiskAccess attached = FatfsImageDiskAccessMapped;
    DWORD formatted = 0;
};

Bench& bench() {
    static Bench b;
    return b;
}

void use_args(benchmark::State& state) {
    bench().use(static_cast<FatfsImageDiskAccess>(state.range(0)),
                static_cast<DWORD>(state.range(1)));
}

void BM_FatWrite64MiB(benchmark::State& state) {
    use_args(state);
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

void BM_FatRead64MiB(benchmark::State& state) {
    use_args(state);
    std::vector<BYTE> buf(kChunk);
    FIL f;
    if (f_stat("1:/big.bin", nullptr) != FR_OK) {  // written by the write benchmark, else here
        std::vector<BYTE> data(kChunk, 0x5A);
        UINT bw = 0;
        if (f_open(&f, "1:/big.bin", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) abort();
        for (UINT done = 0; done < kFileBytes; done += kChunk)
            f_write(&f, data.data(), kChunk, &bw);
        f_close(&f);
    }
    for (auto _ : state) {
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

// Arguments: access (0 mapped, 1 syscalls) and cluster bytes.
void fat_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"syscalls", "cluster"});
    for (int64_t cluster : {4096, 32768}) {
        for (int64_t access : {FatfsImageDiskAccessSyscalls, FatfsImageDiskAccessMapped})
            b->Args({access, cluster});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_FatWrite64MiB)->Apply(fat_args);
BENCHMARK(BM_FatRead64MiB)->Apply(fat_args);

// What `dd if=/dev/zero of=FILE bs=64K count=1024 conv=notrunc` writes, in this process.
void BM_DdWrite64MiB(benchmark::State& state) {
    std::vector<char> buf(kChunk, 0);
    for (auto _ : state) {
        const int fd = open(bench().host_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) state.SkipWithError("open");
        for (UINT done = 0; done < kFileBytes; done += kChunk) {
            if (write(fd, buf.data(), kChunk) != static_cast<ssize_t>(kChunk))
                state.SkipWithError("write");
        }
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}
BENCHMARK(BM_DdWrite64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// What `dd if=FILE of=/dev/null bs=64K` reads, in this process.
void BM_DdRead64MiB(benchmark::State& state) {
    std::vector<char> buf(kChunk);
    for (auto _ : state) {
        const int fd = open(bench().host_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) state.SkipWithError("open");
        UINT total = 0;
        for (ssize_t n; (n = read(fd, buf.data(), kChunk)) > 0;) total += static_cast<UINT>(n);
        if (total != kFileBytes) state.SkipWithError("short read");
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}
BENCHMARK(BM_DdRead64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* cluster : {"4096", "32768"}) {
        for (const char* access : {"1", "0"}) {
            const std::string args =
                std::string("/syscalls:") + access + "/cluster:" + cluster + "/real_time";
            pairs.push_back({"BM_FatWrite64MiB" + args, "BM_DdWrite64MiB/real_time"});
            pairs.push_back({"BM_FatRead64MiB" + args, "BM_DdRead64MiB/real_time"});
        }
    }
    return vesk_bench::run(argc, argv, pairs);
}
