// The POSIX file layer on the FAT back end, on image files: descriptor numbering, failed opens,
// seeks, fstat, the mapping of the C library's open flags, and the stdio streams of the host
// adapter as a file loader uses them (open, seek to the end for the size, rewind, read).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include <storage.h>
#include <storage_internal.h>
#include <storage_posix.h>
#include <storage_posix_stdio.h>

#include "fat_card.h"
#include "fat_test_support.h"
#include "log_capture_support.h"

using namespace fat_test;
using namespace storage_test;

namespace {

const std::vector<PartitionFormat> kLayout = {{32768, "-F 16 -s 1"}, {65536, "-F 16 -s 1"}};

bool registry_empty(Storage* storage) {
    return storage->storage[ST_BKP].files.empty() && storage->storage[ST_EXT].files.empty();
}

// The content of a storage file as text ("<missing>" when it cannot be read).
void read_text(Storage* storage, const char* path, char* out, size_t size) {
    const size_t n = storage_simply_read_entire_file(storage, path, out, size - 1);
    out[n] = '\0';
    if (!storage_file_exists(storage, path)) snprintf(out, size, "<missing>");
}

// Descriptors are the lowest numbers free; a failed open takes none and leaves nothing
// registered; a descriptor that is not open is refused.
TEST(StoragePosix, DescriptorsAreTheLowestFree) {
    TempDir dir;
    TestDisk disk(dir, kLayout);
    static int first, second, missing, third, reused, close_closed, close_reused;
    static ssize_t read_closed, write_closed;
    static off_t seek_closed;
    static bool nothing_left, stat_closed;
    with_fat_storage([](Storage* storage) {
        storage_simply_write_entire_file(storage, "/ext/a.txt", "a", 1);
        storage_simply_write_entire_file(storage, "/ext/b.txt", "b", 1);
        first = storage_posix_open("/ext/a.txt", O_RDONLY);
        second = storage_posix_open("/ext/b.txt", O_RDONLY);
        missing = storage_posix_open("/ext/missing.txt", O_RDONLY);
        third = storage_posix_open("/ext/a.txt", O_RDONLY);
        storage_posix_close(first);
        reused = storage_posix_open("/ext/b.txt", O_RDONLY);
        close_reused = storage_posix_close(reused);
        close_closed = storage_posix_close(reused);
        char byte;
        read_closed = storage_posix_read(reused, &byte, 1);
        write_closed = storage_posix_write(-1, &byte, 1);
        seek_closed = storage_posix_lseek(40000, 0, SEEK_SET);
        struct stat st;
        stat_closed = storage_posix_fstat(reused, &st) == -1;
        storage_posix_close(second);
        storage_posix_close(third);
        nothing_left = registry_empty(storage);
    });
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(missing, -1);
    EXPECT_EQ(third, 2);
    EXPECT_EQ(reused, 0);
    EXPECT_EQ(close_reused, 0);
    EXPECT_EQ(close_closed, -1);
    EXPECT_EQ(read_closed, -1);
    EXPECT_EQ(write_closed, -1);
    EXPECT_EQ(seek_closed, -1);
    EXPECT_TRUE(stat_closed);
    EXPECT_TRUE(nothing_left);
}

// Seeks from the end, the start and the position, reads after them, and fstat: a regular file
// of the file's size with everything else cleared.
TEST(StoragePosix, SeeksAndFstat) {
    TempDir dir;
    TestDisk disk(dir, kLayout);
    static std::array<off_t, 6> positions;
    static std::array<uint8_t, 4> bytes;
    static int stat_result;
    static struct stat st;
    with_fat_storage([](Storage* storage) {
        std::vector<uint8_t> data = pattern(1234, 7);
        storage_simply_write_entire_file(storage, "/ext/file.bin", data.data(), data.size());
        const int fd = storage_posix_open("/ext/file.bin", O_RDONLY);
        positions[0] = storage_posix_lseek(fd, 0, SEEK_END);
        positions[1] = storage_posix_lseek(fd, 0, SEEK_SET);
        positions[2] = storage_posix_lseek(fd, 1000, SEEK_CUR);
        storage_posix_read(fd, bytes.data(), bytes.size());
        positions[3] = storage_posix_lseek(fd, -4, SEEK_END);
        positions[4] = storage_posix_lseek(fd, -2000, SEEK_CUR);
        positions[5] = storage_posix_lseek(fd, 0, 77);
        memset(&st, 0xFF, sizeof st);
        stat_result = storage_posix_fstat(fd, &st);
        storage_posix_close(fd);
    });
    EXPECT_EQ(positions[0], 1234);
    EXPECT_EQ(positions[1], 0);
    EXPECT_EQ(positions[2], 1000);
    const std::vector<uint8_t> data = pattern(1234, 7);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin() + 1000));
    EXPECT_EQ(positions[3], 1230);
    EXPECT_EQ(positions[4], -1);  // before the start
    EXPECT_EQ(positions[5], -1);  // no such whence
    EXPECT_EQ(stat_result, 0);
    EXPECT_EQ(st.st_mode, 0x8000u);
    EXPECT_EQ(st.st_size, 1234);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(st.st_mtime, 0);
}

// An open with the C library's flags, then "XY" written, on a file that holds "abcdef" or is
// missing: what the open gives and what the file holds afterwards.
struct FlagCase {
    const char* name;
    int flags;
    bool exists;
    bool opens;
    const char* after;
};

const FlagCase kFlagCases[] = {
    {"CreateExclusiveRefusesAnExistingFile", O_WRONLY | O_CREAT | O_EXCL, true, false, "abcdef"},
    {"CreateExclusiveMakesANewFile", O_WRONLY | O_CREAT | O_EXCL, false, true, "XY"},
    {"CreateTruncateEmptiesAnExistingFile", O_WRONLY | O_CREAT | O_TRUNC, true, true, "XY"},
    {"CreateTruncateMakesANewFile", O_RDWR | O_CREAT | O_TRUNC, false, true, "XY"},
    {"CreateAppendKeepsAndAppends", O_WRONLY | O_CREAT | O_APPEND, true, true, "abcdefXY"},
    {"CreateAppendMakesANewFile", O_WRONLY | O_CREAT | O_APPEND, false, true, "XY"},
    {"CreateKeepsAndWritesFromTheStart", O_WRONLY | O_CREAT, true, true, "XYcdef"},
    {"CreateMakesANewFile", O_WRONLY | O_CREAT, false, true, "XY"},
    {"TruncateAloneEmptiesAnExistingFile", O_WRONLY | O_TRUNC, true, true, "XY"},
    {"TruncateAloneNeedsTheFile", O_WRONLY | O_TRUNC, false, false, "<missing>"},
    {"AppendAloneAppends", O_RDWR | O_APPEND, true, true, "abcdefXY"},
    {"AppendAloneNeedsTheFile", O_WRONLY | O_APPEND, false, false, "<missing>"},
    {"WriteAloneOverwritesTheStart", O_WRONLY, true, true, "XYcdef"},
    {"ReadOnlyNeedsTheFile", O_RDONLY, false, false, "<missing>"},
    // Reading never changes a file: truncation needs write access.
    {"ReadOnlyIgnoresTruncate", O_RDONLY | O_TRUNC, true, true, "abcdef"},
};

class OpenFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(OpenFlags, MapToTheStorageOpen) {
    TempDir dir;
    TestDisk disk(dir, kLayout);
    static int fd;
    static char after[32];
    static bool nothing_left;
    with_fat_storage([](Storage* storage) {
        const FlagCase& c = GetParam();
        if (c.exists) storage_simply_write_entire_file(storage, "/ext/f.txt", "abcdef", 6);
        fd = storage_posix_open("/ext/f.txt", c.flags);
        if (fd >= 0) {
            if ((c.flags & O_ACCMODE) != O_RDONLY) storage_posix_write(fd, "XY", 2);
            storage_posix_close(fd);
        }
        nothing_left = registry_empty(storage);
        read_text(storage, "/ext/f.txt", after, sizeof after);
    });
    EXPECT_EQ(fd >= 0, GetParam().opens);
    EXPECT_STREQ(after, GetParam().after);
    EXPECT_TRUE(nothing_left);
}

INSTANTIATE_TEST_SUITE_P(Table, OpenFlags, ::testing::ValuesIn(kFlagCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The host's stdio streams over the layer: a file loader opens for reading, seeks to the end to
// learn the size, rewinds and reads the file whole; writes, appends and refusals behave as
// fopen's.
TEST(StoragePosixStdio, StreamsReadAndWriteStorageFiles) {
    TempDir dir;
    TestDisk disk(dir, kLayout);
    constexpr size_t kSize = 70000;  // more than one storage request
    static long size_seen;
    static bool whole, no_missing, no_mode, create_exclusive_refused;
    static int missing_errno, mode_errno;
    static char written[64];
    with_fat_storage([](Storage* storage) {
        std::vector<uint8_t> data = pattern(kSize, 9);
        storage_simply_write_entire_file(storage, "/ext/anim.json", data.data(), data.size());

        FILE* in = storage_posix_fopen("/ext/anim.json", "rb");
        fseek(in, 0, SEEK_END);
        size_seen = ftell(in);
        rewind(in);
        std::vector<uint8_t> back(kSize + 1);
        whole = fread(back.data(), 1, back.size(), in) == kSize && feof(in) &&
                memcmp(back.data(), data.data(), kSize) == 0;
        fclose(in);

        no_missing = storage_posix_fopen("/ext/missing.json", "r") == nullptr;
        missing_errno = errno;
        no_mode = storage_posix_fopen("/ext/anim.json", "q") == nullptr;
        mode_errno = errno;

        FILE* out = storage_posix_fopen("/ext/out.txt", "w");
        fputs("first line\n", out);
        fclose(out);
        out = storage_posix_fopen("/ext/out.txt", "a");
        fputs("second line\n", out);
        fclose(out);
        create_exclusive_refused = storage_posix_fopen("/ext/out.txt", "wx") == nullptr;
        read_text(storage, "/ext/out.txt", written, sizeof written);
    });
    EXPECT_EQ(size_seen, static_cast<long>(kSize));
    EXPECT_TRUE(whole);
    EXPECT_TRUE(no_missing);
    EXPECT_EQ(missing_errno, ENOENT);
    EXPECT_TRUE(no_mode);
    EXPECT_EQ(mode_errno, EINVAL);
    EXPECT_TRUE(create_exclusive_refused);
    EXPECT_STREQ(written, "first line\nsecond line\n");
}

// A large fread reaches the layer in reads of 32 KiB (the C library reads such a stream a buffer
// at a time, 8 KiB by default): 200,000 bytes in seven reads, each a single storage request.
TEST(StoragePosixStdio, LargeReadsReachTheLayerInLargeReads) {
    TempDir dir;
    TestDisk disk(dir, kLayout);
    constexpr size_t kSize = 200000;
    static vesk_test::LogCapture log;
    static bool whole;
    log.size = 0;
    with_fat_storage([](Storage* storage) {
        std::vector<uint8_t> data = pattern(kSize, 5);
        storage_simply_write_entire_file(storage, "/ext/big.bin", data.data(), data.size());
        FILE* in = storage_posix_fopen("/ext/big.bin", "r");
        std::vector<uint8_t> back(kSize);
        vesk_log_set_level(VeskLogLevelTrace);
        vesk_log_add_handler({vesk_test::LogCapture::handler, &log});
        whole = fread(back.data(), 1, back.size(), in) == kSize && back == data;
        vesk_log_remove_handler({vesk_test::LogCapture::handler, &log});
        fclose(in);
    });
    EXPECT_TRUE(whole);
    std::vector<std::string> reads;
    for (const std::string& m : log.messages()) {
        if (m.rfind("read ", 0) == 0) reads.push_back(m.substr(m.find("count ")));
    }
    EXPECT_THAT(reads, ::testing::Each("count 32768"));
    EXPECT_EQ(reads.size(), 7u);
}

}  // namespace

namespace {

// A failing call of the layer and the errno a C library gives for it (the disk holds the file
// /ext/f.txt, the folder /ext/dir, the read-only file /ext/ro.txt and the file /bkp/b.txt; /bkp
// is read-only).
struct ErrnoCase {
    const char* name;
    long (*call)();
    int expected;
};

long open_call(const char* path, int flags) {
    const int fd = storage_posix_open(path, flags);
    if (fd >= 0) storage_posix_close(fd);
    return fd;
}

// Runs `body` on a descriptor of /ext/f.txt opened with `flags`; its result.
template <typename Body>
long on_descriptor(int flags, Body body) {
    const int fd = storage_posix_open("/ext/f.txt", flags);
    const long result = body(fd);
    const int saved = errno;
    storage_posix_close(fd);
    errno = saved;
    return result;
}

const ErrnoCase kErrnoCases[] = {
    {"missing file", [] { return open_call("/ext/missing.txt", O_RDONLY); }, ENOENT},
    {"missing folder on the way", [] { return open_call("/ext/none/f.txt", O_RDONLY); }, ENOENT},
    {"no such volume", [] { return open_call("/elsewhere/f.txt", O_RDONLY); }, ENOENT},
    {"a file on the way", [] { return open_call("/ext/f.txt/x", O_RDONLY); }, ENOTDIR},
    {"a folder for reading", [] { return open_call("/ext/dir", O_RDONLY); }, EISDIR},
    {"a folder for writing", [] { return open_call("/ext/dir", O_WRONLY | O_CREAT); }, EISDIR},
    {"exclusive create of a file",
     [] { return open_call("/ext/f.txt", O_WRONLY | O_CREAT | O_EXCL); }, EEXIST},
    {"write on the read-only volume", [] { return open_call("/bkp/b.txt", O_WRONLY); }, EROFS},
    {"create on the read-only volume", [] { return open_call("/bkp/new.txt", O_RDONLY | O_CREAT); },
     EROFS},
    {"write to a read-only file", [] { return open_call("/ext/ro.txt", O_WRONLY); }, EACCES},
    {"a name the volume cannot hold", [] { return open_call("/ext/a*b.txt", O_WRONLY | O_CREAT); },
     EINVAL},
    {"a path this thread holds",
     [] {
         return on_descriptor(O_WRONLY,
                              [](int) -> long { return open_call("/ext/f.txt", O_RDWR); });
     },
     EBUSY},
    {"read from a write-only descriptor",
     [] {
         return on_descriptor(O_WRONLY, [](int fd) -> long {
             char c;
             return storage_posix_read(fd, &c, 1);
         });
     },
     EBADF},
    {"write to a read-only descriptor",
     [] {
         return on_descriptor(O_RDONLY,
                              [](int fd) -> long { return storage_posix_write(fd, "x", 1); });
     },
     EBADF},
    {"unknown whence",
     [] {
         return on_descriptor(O_RDONLY,
                              [](int fd) -> long { return storage_posix_lseek(fd, 0, 77); });
     },
     EINVAL},
    {"seek before the start",
     [] {
         return on_descriptor(O_RDONLY,
                              [](int fd) -> long { return storage_posix_lseek(fd, -1, SEEK_SET); });
     },
     EINVAL},
    {"close of a closed descriptor", [] { return static_cast<long>(storage_posix_close(7)); },
     EBADF},
    {"read of a closed descriptor",
     [] {
         char c;
         return static_cast<long>(storage_posix_read(7, &c, 1));
     },
     EBADF},
    {"seek of a closed descriptor",
     [] { return static_cast<long>(storage_posix_lseek(-1, 0, SEEK_SET)); }, EBADF},
    {"fstat of a closed descriptor",
     [] {
         struct stat st;
         return static_cast<long>(storage_posix_fstat(7, &st));
     },
     EBADF},
    {"a descriptor is no terminal",
     [] {
         return on_descriptor(
             O_RDONLY, [](int fd) -> long { return storage_posix_isatty(fd) == 0 ? -1 : 0; });
     },
     ENOTTY},
};

// Every failure sets the errno a C library would; the layer leaves nothing open.
TEST(StoragePosix, FailuresSetErrno) {
    TempDir dir;
    TestDisk disk(dir, kLayout);
    write_host_file(dir.file("ro.txt"), pattern(10, 1));
    auto r = run("mcopy " + disk.mtools(2) + " " + quote(dir.file("ro.txt")) +
                 " ::/ro.txt && mattrib +r " + disk.mtools(2) + " ::/ro.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    constexpr size_t kCount = sizeof kErrnoCases / sizeof kErrnoCases[0];
    static long results[kCount];
    static int errnos[kCount];
    static bool nothing_left;
    with_fat_storage(
        [](Storage* storage) {
            storage_backup_set_readonly(storage, false);
            storage_simply_write_entire_file(storage, "/bkp/b.txt", "b", 1);
            storage_backup_set_readonly(storage, true);
            storage_simply_write_entire_file(storage, "/ext/f.txt", "abcdef", 6);
            storage_common_mkdir(storage, "/ext/dir");
            for (size_t i = 0; i < kCount; ++i) {
                errno = 0;
                results[i] = kErrnoCases[i].call();
                errnos[i] = errno;
            }
            nothing_left = registry_empty(storage);
        },
        false);
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(results[i], -1) << kErrnoCases[i].name;
        EXPECT_EQ(errnos[i], kErrnoCases[i].expected)
            << kErrnoCases[i].name << ": " << strerror(errnos[i]);
    }
    EXPECT_TRUE(nothing_left);
    // Nothing was created on the read-only volume.
    EXPECT_NE(run("mdir " + disk.mtools(1) + " ::/new.txt").status, 0);
}

// A full volume: the write that moves nothing fails with ENOSPC, and so does the stream's; a
// card that stops answering fails reads with EIO.
TEST(StoragePosix, FullVolumeAndCardErrorsSetErrno) {
    TempDir dir;
    TestDisk disk(dir, {{32768, "-F 16 -s 1"}, {8192, "-F 12 -s 4"}});
    static ssize_t last_write, failed_read;
    static int write_errno, stream_errno, read_errno;
    static bool stream_failed;
    with_fat_storage([](Storage* storage) {
        storage_simply_write_entire_file(storage, "/ext/small.txt", "abc", 3);
        std::vector<uint8_t> chunk(4096, 0x5A);
        const int fd = storage_posix_open("/ext/fill.bin", O_WRONLY | O_CREAT | O_TRUNC);
        do {
            errno = 0;
            last_write = storage_posix_write(fd, chunk.data(), chunk.size());
        } while (last_write > 0);
        write_errno = errno;
        storage_posix_close(fd);
        FILE* stream = storage_posix_fopen("/ext/more.txt", "w");
        errno = 0;
        // The stream writes its buffer out at the close.
        stream_failed = stream == nullptr || fputs("more text", stream) < 0 || fclose(stream) != 0;
        stream_errno = errno;

        const int in = storage_posix_open("/ext/small.txt", O_RDONLY);
        fatfs_image_disk_fail_after(0, UINT64_MAX, 0);
        char c;
        errno = 0;
        failed_read = storage_posix_read(in, &c, 1);
        read_errno = errno;
        fatfs_image_disk_fail_after(0, UINT64_MAX, UINT64_MAX);
        storage_posix_close(in);
    });
    EXPECT_EQ(last_write, -1);
    EXPECT_EQ(write_errno, ENOSPC) << strerror(write_errno);
    EXPECT_TRUE(stream_failed);
    EXPECT_EQ(stream_errno, ENOSPC) << strerror(stream_errno);
    EXPECT_EQ(failed_read, -1);
    EXPECT_EQ(read_errno, EIO) << strerror(read_errno);
}

}  // namespace
