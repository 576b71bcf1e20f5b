// Digests of files on the RAM card against the host's own tools over the same bytes: md5sum,
// sha256sum and Python's zlib.crc32. The progress of the CRC on sizes around 512-byte pieces and
// on a file past 2^32 / 100 bytes, where position × 100 no longer fits 32 bits. Failures leave
// the output alone and the handle closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <toolbox/storage/file_digest.h>
#include <toolbox/hex.h>

#include "storage_test_support.h"

using namespace vesk_test;
using namespace storage_test;
using ::testing::ElementsAreArray;

namespace {

// What a host command prints up to the first blank or line end.
std::string first_word_of(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    int c;
    while ((c = fgetc(pipe)) != EOF && c != ' ' && c != '\n') out.push_back(static_cast<char>(c));
    pclose(pipe);
    return out;
}

// The bytes in a host file, hashed by the host's tools.
struct HostDigests {
    std::string md5, sha256;
    uint32_t crc32 = 0;
};

HostDigests host_digests(const std::vector<uint8_t>& bytes) {
    char name[] = "/tmp/file_digest_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    close(fd);
    HostDigests d;
    d.md5 = first_word_of(std::string("md5sum ") + name);
    d.sha256 = first_word_of(std::string("sha256sum ") + name);
    d.crc32 = static_cast<uint32_t>(std::stoul(first_word_of(
        std::string("python3 -c 'import sys, zlib; print(zlib.crc32(open(sys.argv[1], \"rb\")"
                    ".read()))' ") +
        name)));
    unlink(name);
    return d;
}

// The progress the CRC reports: after each piece ending on a multiple of 512.
std::vector<uint8_t> expected_progress(uint64_t size) {
    std::vector<uint8_t> out;
    for (uint64_t position = 512; position <= size; position += 512) {
        out.push_back(static_cast<uint8_t>(position * 100 / size));
    }
    return out;
}

// Progress values, kept outside the system heap.
struct Progress {
    static constexpr size_t kMax = 100000;
    uint8_t values[kMax];
    size_t count = 0;
    static void record(uint8_t progress, void* context) {
        auto* self = static_cast<Progress*>(context);
        if (self->count < kMax) self->values[self->count++] = progress;
    }
    std::vector<uint8_t> list() const { return {values, values + count}; }
};

constexpr size_t kSizes[] = {0, 1, 511, 512, 513, 1300, 32768, 32769, 100000};
constexpr size_t kCount = sizeof kSizes / sizeof kSizes[0];

// Each size written through the service, then digested on the device: as text, as bytes (which
// must match the text) and the CRC of the open file with its progress.
TEST(FileDigest, EqualsTheHostToolsWithProgress) {
    static std::vector<uint8_t> contents[kCount];
    std::mt19937 rng(31);
    for (size_t i = 0; i < kCount; ++i) {
        contents[i].resize(kSizes[i]);
        for (uint8_t& b : contents[i]) b = static_cast<uint8_t>(rng());
    }
    static char md5_text[kCount][40], sha256_text[kCount][72];
    static bool md5_ok[kCount], sha256_ok[kCount], bytes_match_text[kCount];
    static FS_Error md5_error[kCount];
    static uint32_t crc[kCount], crc_again[kCount];
    static Progress progress[kCount];
    run_firmware(
        [] {
            Card card;
            Storage* storage = start_storage(&card);
            VeskString* text = vesk_string_alloc();
            VeskString* from_bytes = vesk_string_alloc();
            for (size_t i = 0; i < kCount; ++i) {
                char path[32];
                snprintf(path, sizeof path, "/ext/f%zu.bin", kSizes[i]);
                File* file = storage_file_alloc(storage);
                storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
                storage_file_write(file, contents[i].data(), contents[i].size());
                storage_file_close(file);

                md5_ok[i] = md5_string_calc_file(file, path, text, &md5_error[i]);
                snprintf(md5_text[i], sizeof md5_text[i], "%s", vesk_string_get_cstr(text));
                sha256_ok[i] = sha256_string_calc_file(file, path, text, nullptr);
                snprintf(sha256_text[i], sizeof sha256_text[i], "%s", vesk_string_get_cstr(text));

                uint8_t md5[16], sha256[32];
                bytes_match_text[i] = md5_calc_file(file, path, md5, nullptr) &&
                                      sha256_calc_file(file, path, sha256, nullptr);
                hex_bytes_to_string(md5, sizeof md5, from_bytes);
                bytes_match_text[i] =
                    bytes_match_text[i] && vesk_string_cmp_str(from_bytes, md5_text[i]) == 0;
                hex_bytes_to_string(sha256, sizeof sha256, from_bytes);
                bytes_match_text[i] =
                    bytes_match_text[i] && vesk_string_cmp_str(from_bytes, sha256_text[i]) == 0;

                // The CRC starts from the beginning wherever the handle stands.
                storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
                crc[i] = crc32_calc_file(file, Progress::record, &progress[i]);
                crc_again[i] = crc32_calc_file(file, nullptr, nullptr);
                storage_file_free(file);
            }
            vesk_string_free(text);
            vesk_string_free(from_bytes);
        },
        virtual_time());
    for (size_t i = 0; i < kCount; ++i) {
        const HostDigests host = host_digests(contents[i]);
        EXPECT_TRUE(md5_ok[i]) << kSizes[i];
        EXPECT_EQ(md5_error[i], FSE_OK) << kSizes[i];
        EXPECT_TRUE(sha256_ok[i]) << kSizes[i];
        EXPECT_EQ(md5_text[i], host.md5) << kSizes[i];
        EXPECT_EQ(sha256_text[i], host.sha256) << kSizes[i];
        EXPECT_TRUE(bytes_match_text[i]) << kSizes[i];
        EXPECT_EQ(crc[i], host.crc32) << kSizes[i];
        EXPECT_EQ(crc_again[i], host.crc32) << kSizes[i];
        EXPECT_THAT(progress[i].list(), ElementsAreArray(expected_progress(kSizes[i])))
            << kSizes[i];
    }
    // Spot checks of the rule itself: 1300 bytes report after 512 and 1024 bytes only.
    EXPECT_THAT(expected_progress(1300), ::testing::ElementsAre(39, 78));
    EXPECT_THAT(expected_progress(512), ::testing::ElementsAre(100));
}

// 43 MiB and 300 bytes, larger than the system heap: a pattern of a prime length repeated. Its
// SHA-256 as well (MD5 reads the same 512-byte pieces as the CRC, and each piece is a call to
// the service thread: the sizes above cover it).
TEST(FileDigest, LargeFileProgressIn64Bits) {
    static constexpr uint64_t kSize = (43ull << 20) + 300;
    static std::string pattern;
    std::mt19937 rng(32);
    pattern.resize(509);
    for (char& c : pattern) c = static_cast<char>(rng());
    static uint32_t crc;
    static Progress progress;
    static bool sha256_ok;
    static char sha256_text[72];
    run_firmware(
        [] {
            Card card;
            card.ext.put_repeated_file("big.bin", pattern, kSize);
            Storage* storage = start_storage(&card);
            File* file = storage_file_alloc(storage);
            storage_file_open(file, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING);
            crc = crc32_calc_file(file, Progress::record, &progress);
            storage_file_close(file);
            VeskString* text = vesk_string_alloc();
            sha256_ok = sha256_string_calc_file(file, "/ext/big.bin", text, nullptr);
            snprintf(sha256_text, sizeof sha256_text, "%s", vesk_string_get_cstr(text));
            vesk_string_free(text);
            storage_file_free(file);
        },
        virtual_time());
    std::vector<uint8_t> bytes(kSize);
    for (uint64_t i = 0; i < kSize; ++i) bytes[i] = static_cast<uint8_t>(pattern[i % 509]);
    const HostDigests host = host_digests(bytes);
    EXPECT_EQ(crc, host.crc32);
    EXPECT_TRUE(sha256_ok);
    EXPECT_EQ(sha256_text, host.sha256);
    const std::vector<uint8_t> expected = expected_progress(kSize);
    ASSERT_EQ(expected.size(), 88064u);
    EXPECT_EQ(expected.back(), 99);
    EXPECT_THAT(progress.list(), ElementsAreArray(expected));
}

// A missing file, and a read that fails: false, the error, the output as it was, the handle
// closed.
TEST(FileDigest, FailuresLeaveTheOutput) {
    static bool missing_ok, failing_ok, sha_failing_ok, still_open;
    static FS_Error missing_error, failing_error;
    static char after_missing[40], after_failing[40], after_sha_failing[40];
    static int handles_after;
    run_firmware(
        [] {
            Card card;
            card.ext.put_file("f.txt", "content");
            Storage* storage = start_storage(&card);
            File* file = storage_file_alloc(storage);
            VeskString* text = vesk_string_alloc_set_str("kept");
            missing_ok = md5_string_calc_file(file, "/ext/none.txt", text, &missing_error);
            snprintf(after_missing, sizeof after_missing, "%s", vesk_string_get_cstr(text));
            still_open = storage_file_is_open(file);

            card.ext.failing_slot = RamSlotFileRead;
            card.ext.failing_times = 1;
            failing_ok = md5_string_calc_file(file, "/ext/f.txt", text, &failing_error);
            snprintf(after_failing, sizeof after_failing, "%s", vesk_string_get_cstr(text));
            still_open = still_open || storage_file_is_open(file);

            card.ext.failing_times = 1;
            sha_failing_ok = sha256_string_calc_file(file, "/ext/f.txt", text, nullptr);
            snprintf(after_sha_failing, sizeof after_sha_failing, "%s", vesk_string_get_cstr(text));
            still_open = still_open || storage_file_is_open(file);
            handles_after = card.ext.open_handles;
            vesk_string_free(text);
            storage_file_free(file);
        },
        virtual_time());
    EXPECT_FALSE(missing_ok);
    EXPECT_EQ(missing_error, FSE_NOT_EXIST);
    EXPECT_STREQ(after_missing, "kept");
    EXPECT_FALSE(failing_ok);
    EXPECT_EQ(failing_error, FSE_INTERNAL);
    EXPECT_STREQ(after_failing, "kept");
    EXPECT_FALSE(sha_failing_ok);
    EXPECT_STREQ(after_sha_failing, "kept");
    EXPECT_FALSE(still_open);
    EXPECT_EQ(handles_after, 0);
}

}  // namespace
