// Helpers for the FAT library suites: temporary folders, shell commands for the real peers
// (sfdisk, mkfs.fat, fsck.fat, mtools, and exfatprogs' mkfs.exfat and fsck.exfat), test disks
// with an MBR, and mounting both volumes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fatfs_image_disk.h"
#include "ff.h"

namespace fat_test {

struct CommandResult {
    int status;
    std::string output;
};

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

// Runs a shell command with the environment mtools needs; output is stdout and stderr.
inline CommandResult run(const std::string& cmd) {
    const std::string full =
        "export MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8 LC_ALL=C.UTF-8; " + cmd + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (p == nullptr) return {-1, "popen failed"};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

class TempDir {
  public:
    TempDir() {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fattest.XXXXXX";
        path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir() {
        if (!path_.empty()) run("rm -rf " + quote(path_));
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

inline void write_host_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::vector<uint8_t> read_host_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return {};
    std::vector<uint8_t> data(static_cast<size_t>(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return data;
}

// Copies sectors [start, start + count) of sparse file `from` to sector `to_start` of `to`
// (made anew with `count` sectors when `fresh`), copying only the ranges that hold data (holes
// are left alone), so that large, mostly empty partitions copy quickly.
inline bool copy_sectors(const std::string& from, uint64_t start, uint64_t count,
                         const std::string& to, uint64_t to_start, bool fresh) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int o = open(to.c_str(), O_RDWR | O_CLOEXEC | (fresh ? O_CREAT | O_TRUNC : 0), 0644);
    bool ok = in >= 0 && o >= 0 && (!fresh || ftruncate(o, static_cast<off_t>(count * 512)) == 0);
    const off_t begin = static_cast<off_t>(start * 512),
                end = static_cast<off_t>((start + count) * 512),
                shift = static_cast<off_t>(to_start * 512) - begin;
    std::vector<char> buf(1 << 20);
    for (off_t pos = begin; ok && pos < end;) {
        off_t data = lseek(in, pos, SEEK_DATA);
        if (data < 0 || data >= end) break;
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > end) hole = end;
        for (off_t at = data; ok && at < hole;) {
            const size_t n =
                static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buf.size())));
            ok = pread(in, buf.data(), n, at) == static_cast<ssize_t>(n) &&
                 pwrite(o, buf.data(), n, at + shift) == static_cast<ssize_t>(n);
            at += static_cast<off_t>(n);
        }
        pos = hole;
    }
    if (in >= 0) close(in);
    if (o >= 0) close(o);
    return ok;
}

// Sectors [start, start + count) of a sparse image as a file of their own.
inline bool extract_partition(const std::string& image, uint64_t start, uint64_t count,
                              const std::string& out) {
    return copy_sectors(image, start, count, out, 0, true);
}

// A checker (by default fsck.fat -n) on a copy of sectors [start, start + count) of an image.
inline CommandResult fsck_range(const std::string& image, uint64_t start, uint64_t count,
                                const std::string& tmp, const std::string& flags = "-n",
                                const std::string& checker = "fsck.fat") {
    if (!extract_partition(image, start, count, tmp)) return {-1, "cannot extract the partition"};
    auto r = run(checker + " " + flags + " " + quote(tmp));
    unlink(tmp.c_str());
    return r;
}

// What fsck.fat's output reports beyond the in-use mark (its "dirty bit"), which the library
// sets while a file is open for writing: the lines left once the version line, the summary and
// the mark's own lines are taken out; empty when fsck found nothing else.
inline std::string fsck_findings_besides_in_use_mark(const std::string& output) {
    std::istringstream in(output);
    std::string rest;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
            line.find("Dirty bit is set") != std::string::npos ||
            line.find("Automatically removing dirty bit") != std::string::npos ||
            line.find("Leaving filesystem unchanged") != std::string::npos ||
            line.find(" files, ") != std::string::npos) {
            continue;
        }
        rest += line + "\n";
    }
    return rest;
}

// The peers of a volume: FAT (mkfs.fat, fsck.fat, mtools) or exFAT (mkfs.exfat, fsck.exfat).
enum class Peers { fat, exfat };

// One partition of a test disk: its size in sectors and the mkfs.fat or mkfs.exfat options
// ("" leaves it blank).
struct PartitionFormat {
    uint32_t sectors;
    std::string mkfs;
    Peers peers = Peers::fat;
};

// A sparse disk image with an MBR written by sfdisk (partitions from sector 2048 on, 1 MiB
// aligned), each partition formatted by mkfs.fat or mkfs.exfat (on a file of its own, copied in
// place). Attached as physical drive 0.
class TestDisk {
  public:
    TestDisk(const TempDir& dir, const std::vector<PartitionFormat>& parts,
             const std::string& name = "disk.img")
        : image_(dir.file(name)), dir_(dir.path()) {
        uint64_t next = 2048;
        std::string script = "label: dos\n";
        for (const auto& p : parts) {
            start_.push_back(static_cast<uint32_t>(next));
            size_.push_back(p.sectors);
            script += "start=" + std::to_string(next) + ", size=" + std::to_string(p.sectors) +
                      (p.peers == Peers::exfat ? ", type=07\n" : ", type=0c\n");
            peers_.push_back(p.peers);
            next += (p.sectors + 2047) / 2048 * 2048;
        }
        EXPECT_TRUE(fatfs_image_disk_create(image_.c_str(), next * 512));
        auto r = run("printf " + quote(script) + " | sfdisk -q " + quote(image_));
        EXPECT_EQ(r.status, 0) << r.output;
        for (size_t i = 0; i < parts.size(); i++) {
            if (parts[i].mkfs.empty()) continue;
            if (parts[i].peers == Peers::exfat) {
                const std::string part = dir.file("mkfs-part.img");
                EXPECT_TRUE(fatfs_image_disk_create(part.c_str(), uint64_t{size_[i]} * 512));
                r = run("mkfs.exfat " + parts[i].mkfs + " " + quote(part));
                EXPECT_TRUE(copy_sectors(part, 0, size_[i], image_, start_[i], false));
                unlink(part.c_str());
            } else {
                r = run("mkfs.fat " + parts[i].mkfs + " --offset=" + std::to_string(start_[i]) +
                        " " + quote(image_) + " " + std::to_string(size_[i] / 2));
            }
            EXPECT_EQ(r.status, 0) << r.output;
        }
        attach();
    }
    ~TestDisk() { fatfs_image_disk_detach(0); }
    TestDisk(const TestDisk&) = delete;
    TestDisk& operator=(const TestDisk&) = delete;

    void attach() { ASSERT_TRUE(fatfs_image_disk_attach(0, image_.c_str())); }
    const std::string& image() const { return image_; }
    uint32_t start(int part) const { return start_[part - 1]; }
    uint32_t size(int part) const { return size_[part - 1]; }

    // "-i image@@offset" for mtools.
    std::string mtools(int part) const {
        return "-i " + quote(image_ + "@@" + std::to_string(uint64_t{start(part)} * 512));
    }

    Peers peers(int part) const { return peers_[part - 1]; }

    // fsck.fat or fsck.exfat (-n) on a copy of the partition; exit status 0 means clean.
    CommandResult fsck(int part, const std::string& flags = "-n") const {
        return fsck_range(image_, start(part), size(part), dir_ + "/fsck-part.img", flags,
                          peers(part) == Peers::exfat ? "fsck.exfat" : "fsck.fat");
    }

  private:
    std::string image_;
    std::string dir_;
    std::vector<Peers> peers_;
    std::vector<uint32_t> start_;
    std::vector<uint32_t> size_;
};

// Both volumes registered (and mounted at once when `now`), unregistered at the end.
class Volumes {
  public:
    explicit Volumes(bool now = true) {
        r0 = f_mount(&fs[0], "0:/", now ? 1 : 0);
        r1 = f_mount(&fs[1], "1:/", now ? 1 : 0);
    }
    ~Volumes() {
        f_mount(nullptr, "0:/", 0);
        f_mount(nullptr, "1:/", 0);
    }
    Volumes(const Volumes&) = delete;
    Volumes& operator=(const Volumes&) = delete;
    FATFS fs[2];
    FRESULT r0, r1;
};

inline FRESULT write_file(const std::string& path, const std::vector<uint8_t>& data,
                          BYTE mode = FA_WRITE | FA_CREATE_ALWAYS) {
    FIL f;
    FRESULT r = f_open(&f, path.c_str(), mode);
    if (r != FR_OK) return r;
    UINT bw = 0;
    r = f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw);
    const FRESULT rc = f_close(&f);
    if (r == FR_OK && bw != data.size()) r = FR_DENIED;
    return r != FR_OK ? r : rc;
}

inline FRESULT read_file(const std::string& path, std::vector<uint8_t>* out) {
    FIL f;
    FRESULT r = f_open(&f, path.c_str(), FA_READ);
    if (r != FR_OK) return r;
    out->assign(static_cast<size_t>(f_size(&f)), 0);
    UINT br = 0;
    r = f_read(&f, out->data(), static_cast<UINT>(out->size()), &br);
    if (r == FR_OK && br != out->size()) r = FR_INT_ERR;
    const FRESULT rc = f_close(&f);
    return r != FR_OK ? r : rc;
}

// Names in a folder as f_readdir returns them.
inline std::vector<FILINFO> list_dir(const std::string& path, FRESULT* res = nullptr) {
    std::vector<FILINFO> v;
    DIR d;
    FRESULT r = f_opendir(&d, path.c_str());
    while (r == FR_OK) {
        FILINFO fi;
        r = f_readdir(&d, &fi);
        if (r != FR_OK || fi.fname[0] == 0) break;
        v.push_back(fi);
    }
    if (r == FR_OK) r = f_closedir(&d);
    if (res) *res = r;
    return v;
}

}  // namespace fat_test
