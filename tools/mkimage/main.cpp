// mkimage: builds the eMMC image the simulator boots with, or one for tests, and copies files
// onto and off its volumes.
//
//   mkimage [--size SIZE] [--label TEXT] [--bkp DIR] [--ext DIR] OUTPUT
//   mkimage put IMAGE HOST_FILE N:/PATH
//   mkimage get IMAGE N:/PATH HOST_FILE
//
// The image is a sparse file holding an MBR with two partitions, made as the device makes them
// (f_fdisk, then f_mkfs with FM_ANY on each volume): partition 1 is the backup volume "0:/" of
// exactly 0x80000 sectors (256 MiB), partition 2 the main volume "1:/" with the rest (FAT16 or
// FAT32, exFAT from 32 GiB on). --bkp and
// --ext copy a host folder's content onto the backup or main volume; --label sets the label of
// both volumes. SIZE is in bytes, or with a suffix: s (sectors), K, M, G (powers of 1024). The
// default is the size of a typical 8 GB eMMC part, 15,269,888 sectors.
//
// put copies a host file onto volume "0:" or "1:" of an existing image (replacing a file of that
// name), get copies a file of a volume to the host. The volumes are found as the firmware finds
// them: "0:" on partition 1, "1:" on partition 2 of the image's MBR.
//
// mkimage runs once over an image it mostly writes for the first time, so the image goes through
// pread/pwrite (large transfers, as the library joins clusters) rather than a memory mapping,
// whose first touch of each page costs a fault.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fatfs_host_copy.h"
#include "fatfs_image_disk.h"
#include "ff.h"

namespace {

constexpr uint64_t kSectorSize = 512;
constexpr uint64_t kBackupSectors = 0x80000;
constexpr uint64_t kDefaultSectors = 15269888;
// Room for the MBR track, the backup volume and a main volume of at least 64 MiB.
constexpr uint64_t kMinSectors = 63 + kBackupSectors + 0x20000;
constexpr uint64_t kMaxSectors = 0xFFFFFFFF;

struct Options {
    uint64_t sectors = kDefaultSectors;
    std::string label;
    std::string bkp;
    std::string ext;
    std::string output;
};

constexpr FatfsImageDiskAccess kAccess = FatfsImageDiskAccessSyscalls;

void usage(FILE* to) {
    std::fputs(
        "usage: mkimage [--size SIZE] [--label TEXT] [--bkp DIR] [--ext DIR] OUTPUT\n"
        "       mkimage put IMAGE HOST_FILE N:/PATH\n"
        "       mkimage get IMAGE N:/PATH HOST_FILE\n"
        "  --size SIZE   image size in bytes, or with s (sectors), K, M or G; default 15269888s\n"
        "  --label TEXT  volume label of both volumes\n"
        "  --bkp DIR     copy DIR's content onto the backup volume (partition 1, \"0:/\")\n"
        "  --ext DIR     copy DIR's content onto the main volume (partition 2, \"1:/\")\n"
        "  put           copy a host file onto a volume of an existing image\n"
        "  get           copy a file of a volume of an image to the host\n",
        to);
}

std::optional<uint64_t> parse_size(const std::string& text) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0) return std::nullopt;
    const std::string suffix(end);
    uint64_t unit;
    if (suffix.empty()) {
        unit = 1;
    } else if (suffix == "s") {
        unit = kSectorSize;
    } else if (suffix == "K" || suffix == "k") {
        unit = 1ull << 10;
    } else if (suffix == "M" || suffix == "m") {
        unit = 1ull << 20;
    } else if (suffix == "G" || suffix == "g") {
        unit = 1ull << 30;
    } else {
        return std::nullopt;
    }
    if (n > UINT64_MAX / unit) return std::nullopt;
    return n * unit;
}

// Parses the command line; returns false (after a message) for a wrong one.
bool parse_args(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        } else if (a == "--size" || a == "--label" || a == "--bkp" || a == "--ext") {
            const char* v = value();
            if (v == nullptr) {
                std::fprintf(stderr, "mkimage: %s needs a value\n", a.c_str());
                return false;
            }
            if (a == "--size") {
                const auto bytes = parse_size(v);
                if (!bytes || *bytes % kSectorSize != 0) {
                    std::fprintf(
                        stderr,
                        "mkimage: invalid size \"%s\" (a whole number of 512-byte sectors)\n", v);
                    return false;
                }
                o->sectors = *bytes / kSectorSize;
            } else if (a == "--label") {
                o->label = v;
            } else if (a == "--bkp") {
                o->bkp = v;
            } else {
                o->ext = v;
            }
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "mkimage: unknown option %s\n", a.c_str());
            return false;
        } else if (o->output.empty()) {
            o->output = a;
        } else {
            std::fprintf(stderr, "mkimage: more than one output file\n");
            return false;
        }
    }
    if (o->output.empty()) {
        std::fprintf(stderr, "mkimage: no output file\n");
        return false;
    }
    if (o->sectors < kMinSectors || o->sectors > kMaxSectors) {
        std::fprintf(stderr, "mkimage: the size must be between %llu and %llu sectors\n",
                     static_cast<unsigned long long>(kMinSectors),
                     static_cast<unsigned long long>(kMaxSectors));
        return false;
    }
    return true;
}

bool check(FRESULT r, const std::string& what) {
    if (r == FR_OK) return true;
    std::fprintf(stderr, "mkimage: %s: %s\n", what.c_str(), fatfs_result_name(r));
    return false;
}

// A copy's outcome: true, or false after its message.
bool reported(bool ok, const std::string& error) {
    if (!ok) std::fprintf(stderr, "mkimage: %s\n", error.c_str());
    return ok;
}

// Copies the content of host folder `from` into volume folder `to`, naming what it skips.
bool copy_tree(const std::string& from, const std::string& to) {
    std::string error, skipped;
    const bool ok = fatfs_copy_tree_in(from.c_str(), to.c_str(), &error, &skipped);
    for (size_t at = 0, end; (end = skipped.find('\n', at)) != std::string::npos; at = end + 1)
        std::fprintf(stderr, "mkimage: skipping %s (not a file or folder)\n",
                     skipped.substr(at, end - at).c_str());
    return reported(ok, error);
}

const char* type_name(BYTE t) {
    switch (t) {
        case FS_FAT12:
            return "FAT12";
        case FS_FAT16:
            return "FAT16";
        case FS_FAT32:
            return "FAT32";
        case FS_EXFAT:
            return "EXFAT";
        default:
            return "unknown";
    }
}

bool build(const Options& o) {
    if (!fatfs_image_disk_create(o.output.c_str(), o.sectors * kSectorSize)) {
        std::fprintf(stderr, "mkimage: cannot create %s: %s\n", o.output.c_str(),
                     std::strerror(errno));
        return false;
    }
    if (!fatfs_image_disk_attach(0, o.output.c_str(), false, kAccess)) {
        std::fprintf(stderr, "mkimage: cannot open %s: %s\n", o.output.c_str(),
                     std::strerror(errno));
        return false;
    }
    // A work area of many sectors lets f_mkfs write the FATs in large transfers.
    std::vector<BYTE> work(64 << 10);
    const LBA_t plist[] = {static_cast<LBA_t>(kBackupSectors),
                           static_cast<LBA_t>(o.sectors - kBackupSectors), 0};
    bool ok = check(f_fdisk(0, plist, work.data()), "partitioning");
    const std::array<std::pair<const char*, std::string>, 2> volumes = {
        {{"0:", o.bkp}, {"1:", o.ext}}};
    std::array<FATFS, 2> fs{};
    for (size_t v = 0; ok && v < volumes.size(); v++) {
        const std::string vol = volumes[v].first;
        ok = check(f_mkfs(vol.c_str(), nullptr, work.data(), static_cast<UINT>(work.size())),
                   "formatting " + vol) &&
             check(f_mount(&fs[v], vol.c_str(), 1), "mounting " + vol);
        if (ok && !o.label.empty())
            ok = check(f_setlabel((vol + o.label).c_str()), "setting the label of " + vol);
        if (ok && !volumes[v].second.empty()) ok = copy_tree(volumes[v].second, vol);
        DWORD nfree = 0;
        FATFS* pfs = nullptr;
        if (ok)
            ok = check(f_getfree(vol.c_str(), &nfree, &pfs), "reading the free space of " + vol);
        if (ok) {
            std::printf("%s/ %s, %lu clusters of %lu bytes, %lu free\n", vol.c_str(),
                        type_name(pfs->fs_type), static_cast<unsigned long>(pfs->n_fatent - 2),
                        static_cast<unsigned long>(pfs->csize * kSectorSize),
                        static_cast<unsigned long>(nfree));
        }
        f_mount(nullptr, vol.c_str(), 0);
    }
    fatfs_image_disk_detach(0);
    return ok;
}

// put and get: one file onto or off a volume of an existing image. `volume_path` names the
// volume ("N:/...").
bool transfer(const std::string& image, bool put, const std::string& host,
              const std::string& volume_path) {
    if (!fatfs_image_disk_attach(0, image.c_str(), !put, kAccess)) {
        std::fprintf(stderr, "mkimage: cannot open %s: %s\n", image.c_str(), std::strerror(errno));
        return false;
    }
    const std::string vol = volume_path.substr(0, volume_path.find(':') + 1);
    FATFS fs{};
    bool ok = check(f_mount(&fs, vol.c_str(), 1), "mounting " + (vol.empty() ? "0:" : vol));
    std::string error;
    if (ok)
        ok = reported(
            put ? fatfs_copy_file_in(host.c_str(), volume_path.c_str(), FA_CREATE_ALWAYS, &error)
                : fatfs_copy_file_out(volume_path.c_str(), host.c_str(), &error),
            error);
    f_mount(nullptr, vol.c_str(), 0);
    fatfs_image_disk_detach(0);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "put") == 0 || std::strcmp(argv[1], "get") == 0)) {
        if (argc != 5) {
            usage(stderr);
            return 2;
        }
        const bool put = argv[1][0] == 'p';
        return transfer(argv[2], put, put ? argv[3] : argv[4], put ? argv[4] : argv[3]) ? 0 : 1;
    }
    Options o;
    if (!parse_args(argc, argv, &o)) {
        usage(stderr);
        return 2;
    }
    if (!build(o)) return 1;
    std::printf("%s: %llu sectors\n", o.output.c_str(), static_cast<unsigned long long>(o.sectors));
    return 0;
}
