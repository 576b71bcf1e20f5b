// Helpers for the archive suites: tar records built byte by byte from the format (independently
// of the tar library), source trees on the host, and copies between host folders and the RAM
// card (in through the test's view of the volume, out through the storage API as a host tool
// would copy files off the device).
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <storage.h>

#include "host_test_support.h"
#include "log_capture_support.h"
#include "storage_test_support.h"

namespace tar_test {

using Bytes = std::vector<uint8_t>;

// One 512-byte header record and its data, padded.
struct TarEntry {
    std::string name;
    char type = '0';
    Bytes data;
    std::string linkname;
    std::string prefix;  // with the POSIX magic only
    bool posix_magic = false;
    bool bad_checksum = false;
};

inline void put_field(Bytes& record, size_t offset, size_t size, const std::string& text) {
    memcpy(record.data() + offset, text.data(), std::min(size, text.size()));
}

inline void put_octal(Bytes& record, size_t offset, size_t size, uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "%0*llo", static_cast<int>(size - 1),
             static_cast<unsigned long long>(value));
    memcpy(record.data() + offset, text, size - 1);
}

inline Bytes tar_bytes(const std::vector<TarEntry>& entries, bool end_records = true) {
    Bytes out;
    for (const TarEntry& e : entries) {
        Bytes h(512, 0);
        put_field(h, 0, 100, e.name);
        put_octal(h, 100, 8, e.type == '5' ? 0755 : 0644);
        put_octal(h, 108, 8, 1000);
        put_octal(h, 116, 8, 1000);
        put_octal(h, 124, 12, e.data.size());
        put_octal(h, 136, 12, 1700000000);
        h[156] = static_cast<uint8_t>(e.type);
        put_field(h, 157, 100, e.linkname);
        if (e.posix_magic) {
            memcpy(h.data() + 257,
                   "ustar\0"
                   "00",
                   8);
            put_field(h, 345, 155, e.prefix);
        }
        memset(h.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (uint8_t b : h) sum += b;
        if (e.bad_checksum) sum += 1;
        snprintf(reinterpret_cast<char*>(h.data() + 148), 8, "%06o", sum);
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), e.data.begin(), e.data.end());
        out.resize((out.size() + 511) / 512 * 512, 0);
    }
    if (end_records) out.resize(out.size() + 1024, 0);
    return out;
}

inline Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A file or folder of a source tree; folders end with "/".
struct TreeItem {
    std::string path;
    size_t size = 0;
};

// Writes the tree under `root` on the host; file contents are a function of path and size.
inline void make_host_tree(const std::string& root, const std::vector<TreeItem>& items) {
    mkdir(root.c_str(), 0755);
    for (const TreeItem& item : items) {
        const std::string path = root + "/" + item.path;
        if (item.path.back() == '/') {
            mkdir(path.c_str(), 0755);
            continue;
        }
        Bytes data(item.size);
        uint32_t x = static_cast<uint32_t>(std::hash<std::string>{}(item.path));
        for (size_t i = 0; i < data.size(); ++i) {
            // Runs of text and of pseudo-random bytes, so that the compressors have work.
            x = x * 1103515245u + 12345u;
            data[i] = (i / 1024) % 2 ? static_cast<uint8_t>(x >> 16)
                                     : static_cast<uint8_t>("status bar timer "[i % 17]);
        }
        vesk_test::write_whole_file(path, data);
    }
}

// Puts the host tree's items into the volume under `folder` ("src"), in order.
inline void import_tree(storage_test::RamVolume* volume, const std::string& folder,
                        const std::string& host_root, const std::vector<TreeItem>& items) {
    volume->put_dir(folder.c_str());
    for (const TreeItem& item : items) {
        std::string path = folder + "/" + item.path;
        if (item.path.back() == '/') {
            path.pop_back();
            volume->put_dir(path.c_str());
        } else {
            volume->put_file(path.c_str(),
                             text_of(vesk_test::read_whole_file(host_root + "/" + item.path)));
        }
    }
}

// Copies the storage file `path` to the host file `host` through the storage API; false on any
// failure. Runs in a firmware thread; uses only system calls on the host side.
inline bool export_file(Storage* storage, const std::string& path, const std::string& host) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING);
    const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ok = ok && fd >= 0;
    char buffer[4096];
    size_t n;
    while (ok && (n = storage_file_read(file, buffer, sizeof buffer)) > 0) {
        ok = write(fd, buffer, n) == static_cast<ssize_t>(n);
    }
    ok = ok && storage_file_get_error(file) == FSE_OK;
    if (fd >= 0) close(fd);
    storage_file_free(file);
    return ok;
}

// Copies the storage folder `path` to the host folder `host` (created), as export_file does.
inline bool export_tree(Storage* storage, const std::string& path, const std::string& host) {
    if (mkdir(host.c_str(), 0755) != 0) return false;
    File* dir = storage_file_alloc(storage);
    bool ok = storage_dir_open(dir, path.c_str());
    char name[256];
    FileInfo info;
    while (ok && storage_dir_read(dir, &info, name, sizeof name)) {
        const std::string from = path + "/" + name;
        const std::string to = host + "/" + name;
        if (file_info_is_dir(&info)) {
            ok = export_tree(storage, from, to);
            continue;
        }
        ok = export_file(storage, from, to);
    }
    storage_file_free(dir);
    return ok;
}

// What a run left on the card, kept outside the system heap: one line per entry of the volume
// in path order, "dir/" for folders and "path=content" for files (contents of more than 40
// bytes as "<N bytes>").
struct Listing {
    char text[32768];
    size_t size = 0;

    void take(const storage_test::RamVolume& volume) {
        size = 0;
        for (const auto& [key, node] : volume.nodes) {
            // The key is the upper-case path; the names as created come from each level's node.
            std::string path;
            for (size_t at = 0; at != std::string::npos;) {
                const size_t slash = key.find('/', at);
                const std::string prefix = key.substr(0, slash);
                if (!path.empty()) path += '/';
                path += volume.nodes.at(prefix).name;
                at = slash == std::string::npos ? slash : slash + 1;
            }
            std::string line = path;
            if (node.dir) {
                line += "/";
            } else if (node.data.size() <= 40) {
                line += "=" + std::string(node.data.begin(), node.data.end());
            } else {
                line += "=<" + std::to_string(node.data.size()) + " bytes>";
            }
            line += "\n";
            const size_t n = std::min(line.size(), sizeof text - size);
            memcpy(text + size, line.data(), n);
            size += n;
        }
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::string all(text, size);
        for (size_t at = 0; at < all.size();) {
            const size_t end = all.find('\n', at);
            out.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
};

// A firmware run with the storage service on a fresh card: `setup` fills the card, `body` runs
// in the test's thread with the storage open; the log is captured at debug level. Afterwards
// `listing` holds the /ext volume and `handles` the handles left open.
struct CardRun {
    vesk_test::LogCapture log;
    Listing listing;
    int handles = -1;

    template <typename Setup, typename Body>
    void run(Setup&& setup, Body&& body, size_t heap_size = 16u << 20) {
        log.size = 0;
        vesk_test::FirmwareConfig config = vesk_test::virtual_time();
        config.heap_size = heap_size;
        vesk_test::run_firmware(
            [&] {
                vesk_log_add_handler({vesk_test::LogCapture::handler, &log});
                vesk_log_set_level(VeskLogLevelDebug);
                storage_test::Card card;
                setup(card);
                Storage* storage = storage_test::start_storage(&card);
                body(storage, card);
                handles = card.ext.open_handles;
                listing.take(card.ext);
            },
            config);
    }
    std::vector<std::string> messages() const { return log.messages(); }
};

}  // namespace tar_test
