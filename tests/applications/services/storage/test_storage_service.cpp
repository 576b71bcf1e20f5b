// The storage service: the read-only backup volume and its unlock, the change timestamps, reads
// and writes in requests of at most 65,535 bytes, writes that cannot complete, directories,
// volume commands, shutdown and the start-up with its backup-size check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include <vesk/core/log.h>

#include "log_capture_support.h"
#include "storage_test_support.h"

using namespace vesk_test;
using namespace storage_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// One writing request on /bkp, with the name printed when it fails. Each attempt runs twice, once
// with the volume locked and once unlocked, and returns the error of that request.
struct BackupCase {
    const char* name;
    FS_Error (*attempt)(Storage* storage);
};

// The error is taken from the handle only when the open failed, so success reads as FSE_OK. The
// handle is freed before returning, so the unlocked pass opens the same path without meeting a
// handle left over from the locked pass.
FS_Error open_for_writing(Storage* storage) {
    File* file = storage_file_alloc(storage);
    const bool ok = storage_file_open(file, "/bkp/new.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
    const FS_Error error = ok ? FSE_OK : storage_file_get_error(file);
    storage_file_free(file);
    return error;
}

// Every writing request on /bkp is denied while it is read-only, reading still works, and after
// the unlock the same requests succeed.
TEST(StorageService, BackupVolumeIsReadOnlyUntilUnlocked) {
    // "make partitions" takes "/" and needs both volumes writable. So it can only succeed after
    // the unlock, which makes it a writing request on /bkp as well.
    static const BackupCase kCases[] = {
        {"open for writing", open_for_writing},
        {"mkdir", [](Storage* s) { return storage_common_mkdir(s, "/bkp/dir"); }},
        {"remove", [](Storage* s) { return storage_common_remove(s, "/bkp/old.bin"); }},
        {"format", [](Storage* s) { return storage_sd_format(s, "/bkp"); }},
        {"make partitions", [](Storage* s) { return storage_sd_make_filesystem(s, "/"); }},
    };
    // The element count is a compile-time constant, so the result arrays below match the table's
    // length.
    constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
    // These are static because the firmware lambda captures nothing, and the results must outlive
    // it to be checked afterwards.
    static FS_Error locked[kCount], unlocked[kCount];
    static bool read_only_before, read_only_after, readable;
    static FS_Error write_on_relocked;
    run_firmware(
        [] {
            Card card;
            Storage* storage = start_storage(&card);
            for (size_t i = 0; i < kCount; ++i) {
                // old.bin is put back before every attempt. In the unlocked pass "remove",
                // "format" and "make partitions" change the volume, and each later case must still
                // start from the same content.
                card.bkp.put_file("old.bin", "keep");
                locked[i] = kCases[i].attempt(storage);
            }
            char buffer[8];
            // "keep" is 4 bytes and the buffer holds 8, so a full read returns exactly 4. That
            // shows reading is not refused while writes are.
            readable = storage_simply_read_entire_file(storage, "/bkp/old.bin", buffer,
                                                       sizeof buffer) == 4;
            // Only the read-only flag is asked for; the null total and free pointers leave those
            // values out.
            storage_common_fs_info(storage, "/bkp", nullptr, nullptr, &read_only_before);
            // From here on /bkp accepts writes; the second pass of attempts must now all return
            // FSE_OK.
            storage_backup_set_readonly(storage, false);
            storage_common_fs_info(storage, "/bkp", nullptr, nullptr, &read_only_after);
            for (size_t i = 0; i < kCount; ++i) {
                card.bkp.put_file("old.bin", "keep");
                unlocked[i] = kCases[i].attempt(storage);
            }
            // A handle opened while unlocked cannot write once the volume is locked again.
            File* file = storage_file_alloc(storage);
            // The open happens while /bkp is writable, so it succeeds.
            storage_file_open(file, "/bkp/late.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
            storage_backup_set_readonly(storage, true);
            // Locking again after the open means this write meets the read-only rule at the write
            // request itself. The expected error is FSE_DENIED, even though the handle was granted
            // for writing.
            storage_file_write(file, "x", 1);
            write_on_relocked = storage_file_get_error(file);
            storage_file_free(file);
        },
        virtual_time());
    // Each case is checked on both passes, with its name in the message.
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(locked[i], FSE_DENIED) << kCases[i].name;
        EXPECT_EQ(unlocked[i], FSE_OK) << kCases[i].name;
    }
    EXPECT_TRUE(readable);
    EXPECT_TRUE(read_only_before);
    EXPECT_FALSE(read_only_after);
    EXPECT_EQ(write_on_relocked, FSE_DENIED);
}

// One request, and whether it is expected to move the /ext and /bkp change timestamps.
struct TimestampCase {
    const char* name;
    void (*request)(Storage* storage, File* file);
    bool bumps_ext;
    bool bumps_bkp;
};

// Each writing request sets its volume's change timestamp to the clock's seconds; reading
// requests leave it. Repartitioning touches both volumes.
TEST(StorageService, TimestampsFollowWritingRequests) {
    // The file cases all act on one shared handle in table order. "open for reading" opens it,
    // "open for writing" re-opens it, the transfers use it, and "close" ends it. Moving a row
    // changes what state the handle is in for the rows after it.
    static const TimestampCase kCases[] = {
        {"open for reading",
         [](Storage*, File* f) { storage_file_open(f, "/ext/t", FSAM_READ, FSOM_OPEN_EXISTING); },
         false, false},
        {"open for writing",
         [](Storage*, File* f) { storage_file_open(f, "/ext/t", FSAM_WRITE, FSOM_OPEN_EXISTING); },
         true, false},
        {"read",
         [](Storage*, File* f) {
             char b[4];
             storage_file_read(f, b, sizeof b);
         },
         false, false},
        {"write", [](Storage*, File* f) { storage_file_write(f, "ab", 2); }, true, false},
        {"seek", [](Storage*, File* f) { storage_file_seek(f, 0, true); }, false, false},
        {"truncate", [](Storage*, File* f) { storage_file_truncate(f); }, true, false},
        {"sync", [](Storage*, File* f) { storage_file_sync(f); }, true, false},
        {"size", [](Storage*, File* f) { storage_file_size(f); }, false, false},
        {"close", [](Storage*, File* f) { storage_file_close(f); }, false, false},
        {"stat", [](Storage* s, File*) { storage_common_stat(s, "/ext/t", nullptr); }, false,
         false},
        {"mkdir", [](Storage* s, File*) { storage_common_mkdir(s, "/ext/d"); }, true, false},
        {"remove", [](Storage* s, File*) { storage_common_remove(s, "/ext/d"); }, true, false},
        {"rename", [](Storage* s, File*) { storage_common_rename(s, "/ext/t", "/ext/t2"); }, true,
         false},
        {"fs info",
         [](Storage* s, File*) { storage_common_fs_info(s, "/ext", nullptr, nullptr, nullptr); },
         false, false},
        {"card info",
         [](Storage* s, File*) {
             // The card information is filled in but not checked; only the timestamp effect of the
             // request matters here.
             SDInfo info;
             storage_sd_info(s, "/ext", &info);
         },
         true, false},
        {"format", [](Storage* s, File*) { storage_sd_format(s, "/ext"); }, true, false},
        {"make partitions", [](Storage* s, File*) { storage_sd_make_filesystem(s, "/"); }, true,
         true},
    };
    constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
    static uint32_t ext_stamp[kCount], bkp_stamp[kCount], clock[kCount];
    run_firmware(
        [] {
            Card card;
            card.ext.put_file("t", "content");
            Storage* storage = start_storage(&card);
            // This unlock is needed for "make partitions", which is denied while /bkp is read-only
            // and would then touch neither timestamp.
            storage_backup_set_readonly(storage, false);
            File* file = storage_file_alloc(storage);
            for (size_t i = 0; i < kCount; ++i) {
                // Each request runs at its own clock value, 2000 plus its index. For example,
                // "write" is index 3 and runs at 2003, so a stamp of 2003 proves that this request
                // set it and not an earlier one.
                card.card.rtc_seconds = 2000 + static_cast<uint32_t>(i);
                clock[i] = card.card.rtc_seconds;
                kCases[i].request(storage, file);
                // The path only selects the volume. After "rename" /ext/t no longer exists, yet
                // the /ext stamp is still read through it.
                storage_common_timestamp(storage, "/ext/t", &ext_stamp[i]);
                storage_common_timestamp(storage, "/bkp", &bkp_stamp[i]);
            }
            storage_file_free(file);
        },
        virtual_time());
    // The expected stamp carries forward from case to case. "open for reading" must still show
    // 1000, "open for writing" 2001, and "read" must keep 2001.
    uint32_t ext_before = 1000, bkp_before = 1000;  // the clock at start-up
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(ext_stamp[i], kCases[i].bumps_ext ? clock[i] : ext_before) << kCases[i].name;
        EXPECT_EQ(bkp_stamp[i], kCases[i].bumps_bkp ? clock[i] : bkp_before) << kCases[i].name;
        ext_before = ext_stamp[i];
        bkp_before = bkp_stamp[i];
    }
}

// 100,000 bytes move in two requests, 65,535 and 34,465; at the end of a file a read returns the
// shorter count without an error.
TEST(StorageService, LargeTransfersMoveInRequestsOf65535Bytes) {
    // These are static for the same reason as above: the lambda captures nothing, and the counts
    // are checked after run_firmware returns.
    static size_t written, read_all, read_short;
    static FS_Error short_error;
    static bool same;
    static uint32_t write_requests[4], read_requests[4], short_requests[4];
    static size_t write_count, read_count, short_count;
    run_firmware(
        [] {
            Card card;
            Storage* storage = start_storage(&card);
            // Both 100,000-byte buffers live on the heap and are deleted at the end of the body.
            auto* data = new uint8_t[100000];
            auto* back = new uint8_t[100000];
            // The byte pattern is i*7 truncated to 8 bits; for example, i = 37 gives 259, stored
            // as 3. Because the data is not uniform, a chunk written or read at the wrong offset
            // makes the memcmp fail.
            for (size_t i = 0; i < 100000; ++i) data[i] = static_cast<uint8_t>(i * 7);
            File* file = storage_file_alloc(storage);
            // Read-write access lets the same handle write the data and then read it back after
            // the seek.
            storage_file_open(file, "/ext/big.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
            written = storage_file_write(file, data, 100000);
            storage_file_seek(file, 0, true);
            // Only the read requests are cleared here. The write requests are gathered at the end,
            // and they hold just the two requests of the single write.
            card.ext.read_requests.clear();
            read_all = storage_file_read(file, back, 100000);
            for (uint32_t n : card.ext.read_requests) read_requests[read_count++] = n;
            same = memcmp(data, back, 100000) == 0;
            storage_file_seek(file, 50000, true);
            card.ext.read_requests.clear();
            // From offset 50,000, a read of 100,000 first asks for 65,535 bytes. The back end
            // returns only the 50,000 that remain, so no second request follows and no error is
            // set.
            read_short = storage_file_read(file, back, 100000);
            short_error = storage_file_get_error(file);
            for (uint32_t n : card.ext.read_requests) short_requests[short_count++] = n;
            for (uint32_t n : card.ext.write_requests) write_requests[write_count++] = n;
            storage_file_free(file);
            delete[] data;
            delete[] back;
        },
        virtual_time());
    EXPECT_EQ(written, 100000u);
    EXPECT_EQ(read_all, 100000u);
    EXPECT_TRUE(same);
    // 100,000 = 65,535 + 34,465: one full request and the rest.
    EXPECT_THAT(std::vector<uint32_t>(write_requests, write_requests + write_count),
                ElementsAre(65535u, 34465u));
    EXPECT_THAT(std::vector<uint32_t>(read_requests, read_requests + read_count),
                ElementsAre(65535u, 34465u));
    EXPECT_EQ(read_short, 50000u);
    EXPECT_EQ(short_error, FSE_OK);
    EXPECT_THAT(std::vector<uint32_t>(short_requests, short_requests + short_count),
                ElementsAre(65535u));
}

// A write that cannot complete is a failure: a failing disk reports its error with the bytes
// written before it; a full volume writes what fits, and the whole-file helper says false.
TEST(StorageService, WritesThatCannotCompleteAreReported) {
    static size_t failing_moved, full_moved;
    static FS_Error failing_error;
    static bool whole_full, whole_ok, whole_empty, empty_created;
    run_firmware(
        [] {
            Card card;
            Storage* storage = start_storage(&card);
            // The disk fails once 70,000 bytes are written. The first 65,535-byte request fits,
            // and the second fails after 4,465 more. The expected result is 70,000 moved with
            // FSE_INTERNAL.
            card.ext.fail_after_bytes = 70000;
            auto* data = new uint8_t[100000]();
            File* file = storage_file_alloc(storage);
            storage_file_open(file, "/ext/a.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
            failing_moved = storage_file_write(file, data, 100000);
            failing_error = storage_file_get_error(file);
            storage_file_free(file);
            // Lifting the failure limit lets the later writes reach the capacity rule alone.
            card.ext.fail_after_bytes = UINT64_MAX;
            // a.bin's 70,000 bytes stay on the volume, so a capacity of 71,000 leaves 1,000 bytes
            // free. A 5,000-byte write therefore moves 1,000.
            card.ext.capacity = 70000 + 1000;
            file = storage_file_alloc(storage);
            storage_file_open(file, "/ext/b.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
            full_moved = storage_file_write(file, data, 5000);
            storage_file_free(file);
            // Removing b.bin frees its 1,000 bytes again, so c.bin meets the same 1,000 free bytes
            // and its 5,000-byte whole-file write is expected to return false.
            storage_common_remove(storage, "/ext/b.bin");
            whole_full = storage_simply_write_entire_file(storage, "/ext/c.bin", data, 5000);
            // With c.bin removed, the 500 bytes of d.bin fit and the helper is expected to return
            // true.
            storage_common_remove(storage, "/ext/c.bin");
            whole_ok = storage_simply_write_entire_file(storage, "/ext/d.bin", data, 500);
            // With zero bytes, the helper is expected to return false while e.bin is still
            // created.
            whole_empty = storage_simply_write_entire_file(storage, "/ext/e.bin", data, 0);
            empty_created = card.ext.exists("e.bin");
            delete[] data;
        },
        virtual_time());
    EXPECT_EQ(failing_moved, 70000u);
    EXPECT_EQ(failing_error, FSE_INTERNAL);
    EXPECT_EQ(full_moved, 1000u);
    EXPECT_FALSE(whole_full);
    EXPECT_TRUE(whole_ok);
    EXPECT_FALSE(whole_empty);
    EXPECT_TRUE(empty_created);
}

// A back-end failure of one call reaches the caller as its error; a handle no registry holds is
// refused with FSE_INVALID_PARAMETER without reaching the back end.
TEST(StorageService, BackEndErrorsAndUnknownHandles) {
    static FS_Error stat_error, stat_after, unknown_error;
    static size_t unknown_read;
    static uint32_t reads_seen;
    run_firmware(
        [] {
            Card card;
            card.ext.put_file("a", "x");
            Storage* storage = start_storage(&card);
            // The stat slot fails exactly once. The first stat reports FSE_INTERNAL and the second
            // succeeds, so the failure does not stick to later calls.
            card.ext.failing_slot = RamSlotStat;
            card.ext.failing_times = 1;
            stat_error = storage_common_stat(storage, "/ext/a", nullptr);
            stat_after = storage_common_stat(storage, "/ext/a", nullptr);
            // This handle is never opened, so no registry holds it when the read arrives.
            File* file = storage_file_alloc(storage);
            char buffer[4];
            unknown_read = storage_file_read(file, buffer, sizeof buffer);
            unknown_error = storage_file_get_error(file);
            // Zero calls in the file-read slot show that the refusal happened before the back end.
            reads_seen = card.ext.calls[RamSlotFileRead];
            storage_file_free(file);
        },
        virtual_time());
    EXPECT_EQ(stat_error, FSE_INTERNAL);
    EXPECT_EQ(stat_after, FSE_OK);
    EXPECT_EQ(unknown_read, 0u);
    EXPECT_EQ(unknown_error, FSE_INVALID_PARAMETER);
    EXPECT_EQ(reads_seen, 0u);
}

// The replies that carry values (stat, timestamp, volume information) reach the caller's
// out-values with FSE_OK, and leave them as they were with an error.
TEST(StorageService, OutValuesAreWrittenOnlyWithSuccess) {
    // This sentinel cannot be a real size or space figure, so any out-value still equal to it was
    // never written.
    constexpr uint64_t kUntouched = 0xA5A5A5A5A5A5A5A5u;
    struct Outcome {
        FS_Error error;
        uint64_t size, total, free_space;
        uint32_t timestamp;
        bool read_only;
    };
    static Outcome found, refused;
    run_firmware(
        [] {
            Card card;
            card.ext.put_file("a", "12345");
            Storage* storage = start_storage(&card);
            // The second round names "/extra" and "/ex", neither of which is a volume. Every
            // request there is expected to fail with FSE_INVALID_NAME, so a name that merely
            // starts like a volume is not taken as one.
            for (auto [outcome, file, volume] :
                 {std::tuple{&found, "/ext/a", "/bkp"}, std::tuple{&refused, "/extra", "/ex"}}) {
                // The size is preset to the sentinel, and only this field is copied out at the
                // end.
                FileInfo info = {0xFF, kUntouched};
                *outcome = {FSE_OK, 0, kUntouched, kUntouched, 0xA5A5A5A5u, false};
                // All three requests run for each round, whatever the earlier ones returned.
                FS_Error errors[3] = {
                    storage_common_stat(storage, file, &info),
                    storage_common_timestamp(storage, file, &outcome->timestamp),
                    storage_common_fs_info(storage, volume, &outcome->total, &outcome->free_space,
                                           &outcome->read_only)};
                outcome->size = info.size;
                for (FS_Error error : errors) {
                    // Any failing request overwrites the round's error, so FSE_OK survives only
                    // when all three succeeded.
                    if (error != FSE_OK) outcome->error = error;
                }
            }
        },
        virtual_time());
    EXPECT_EQ(found.error, FSE_OK);
    EXPECT_EQ(found.size, 5u);
    EXPECT_NE(found.timestamp, 0xA5A5A5A5u);
    EXPECT_NE(found.total, kUntouched);
    EXPECT_NE(found.free_space, kUntouched);
    // /bkp is read-only after start-up until it is unlocked.
    EXPECT_TRUE(found.read_only);  // /bkp
    EXPECT_EQ(refused.error, FSE_INVALID_NAME);
    EXPECT_EQ(refused.size, kUntouched);
    EXPECT_EQ(refused.timestamp, 0xA5A5A5A5u);
    EXPECT_EQ(refused.total, kUntouched);
    EXPECT_EQ(refused.free_space, kUntouched);
    // The preset false must survive the refused volume request.
    EXPECT_FALSE(refused.read_only);
}

// Directory listing, existence tests and the helpers that tolerate what is already there.
TEST(StorageService, DirectoriesAndExistence) {
    static Trace trace;
    // The trace is static, so it is reset before each use.
    trace = {};
    run_firmware(
        [] {
            Card card;
            card.ext.put_dir("d");
            card.ext.put_file("d/one.txt", "1");
            card.ext.put_dir("d/sub");
            Storage* storage = start_storage(&card);
            File* dir = storage_file_alloc(storage);
            storage_dir_open(dir, "/ext/d");
            trace.addf("is dir %d", storage_file_is_dir(dir));
            FileInfo info;
            // Five bytes hold four characters and the terminator. "one.txt" comes back truncated
            // as "one.", which the expected trace shows.
            char name[5];
            // Reading stops when the call returns false. The handle's error then reads "file/dir
            // not exist", which marks the end of the listing rather than a failure.
            while (storage_dir_read(dir, &info, name, sizeof name)) {
                trace.addf("%s %s %u", file_info_is_dir(&info) ? "D" : "F", name,
                           static_cast<unsigned>(info.size));
            }
            trace.addf("end %s", storage_file_get_error_desc(dir));
            storage_file_free(dir);
            // For a file, the generic and file tests report 1 and the directory test reports 0.
            trace.addf("exists %d %d %d", storage_common_exists(storage, "/ext/d/one.txt"),
                       storage_file_exists(storage, "/ext/d/one.txt"),
                       storage_dir_exists(storage, "/ext/d/one.txt"));
            trace.addf("dir exists %d", storage_dir_exists(storage, "/ext/d/sub"));
            // The tolerant helper returns true for a folder that already exists. The plain mkdir
            // returns error 2, which by the order of the error texts is "file/dir already exist".
            trace.addf("mkdir %d %d", storage_simply_mkdir(storage, "/ext/d/sub"),
                       storage_common_mkdir(storage, "/ext/d/sub"));
            // The tolerant remove returns true for a missing path. Removing the non-empty /ext/d
            // returns 5, "access denied".
            trace.addf("remove %d %d", storage_simply_remove(storage, "/ext/d/missing"),
                       storage_common_remove(storage, "/ext/d"));
        },
        virtual_time());
    EXPECT_THAT(trace.list(),
                ElementsAre("is dir 1", "F one. 1", "D sub 0", "end file/dir not exist",
                            "exists 1 1 0", "dir exists 1", "mkdir 1 2", "remove 1 5"));
}

// A free name: with file.txt and file1.txt present the next is file2, or file when the number
// does not fit.
TEST(StorageService, NextFreeFileName) {
    static char wide[16], narrow[16], fresh[16];
    run_firmware(
        [] {
            Card card;
            card.ext.put_dir("n");
            card.ext.put_file("n/file.txt", "");
            card.ext.put_file("n/file1.txt", "");
            Storage* storage = start_storage(&card);
            VeskString* name = vesk_string_alloc();
            // The last argument is the longest name allowed. "file2" is 5 characters and fits when
            // the limit is 5; with 4 the numbered name does not fit, and the plain "file" is
            // expected.
            storage_get_next_filename(storage, "/ext/n", "file", ".txt", name, 5);
            snprintf(wide, sizeof wide, "%s", vesk_string_get_cstr(name));
            storage_get_next_filename(storage, "/ext/n", "file", ".txt", name, 4);
            snprintf(narrow, sizeof narrow, "%s", vesk_string_get_cstr(name));
            // No file named "other" exists, so the plain name is returned without a number.
            storage_get_next_filename(storage, "/ext/n", "other", ".txt", name, 10);
            snprintf(fresh, sizeof fresh, "%s", vesk_string_get_cstr(name));
            vesk_string_free(name);
        },
        virtual_time());
    EXPECT_STREQ(wide, "file2");
    EXPECT_STREQ(narrow, "file");
    EXPECT_STREQ(fresh, "other");
}

// Repartitioning takes exactly "/" and both volumes writable; it goes to the card.
TEST(StorageService, MakePartitions) {
    static FS_Error locked, wrong_path, done;
    static int calls;
    run_firmware(
        [] {
            Card card;
            Storage* storage = start_storage(&card);
            // /bkp is still read-only at this point, so the request is denied.
            locked = storage_sd_make_filesystem(storage, "/");
            storage_backup_set_readonly(storage, false);
            // With the volumes writable, a path other than "/" is refused as an invalid name.
            wrong_path = storage_sd_make_filesystem(storage, "/ext");
            done = storage_sd_make_filesystem(storage, "/");
            // Only the final, valid request is expected to reach the card, so the count is 1.
            calls = card.card.partitions_calls;
        },
        virtual_time());
    EXPECT_EQ(locked, FSE_DENIED);
    EXPECT_EQ(wrong_path, FSE_INVALID_NAME);
    EXPECT_EQ(done, FSE_OK);
    EXPECT_EQ(calls, 1);
}

// Shutdown syncs every file open for writing on a writable volume, then settles the volume (so a
// card taken out after the power-off is clean although those files stay open), logs, and from
// then on every request of any thread blocks; the shutdown itself is answered.
TEST(StorageService, ShutdownSyncsWritersAndBlocksLaterRequests) {
    static LogCapture log;
    // The capture and trace are static and reset before the run.
    log.size = 0;
    static Trace trace;
    trace = {};
    run_firmware(
        [] {
            vesk_log_add_handler({LogCapture::handler, &log});
            Card card;
            card.ext.put_file("r", "x");
            card.bkp.put_file("b", "x");
            Storage* storage = start_storage(&card);
            File* reader = storage_file_alloc(storage);
            // Four handles are open at shutdown. Only "/ext/w" and "/ext/rw" are open for writing,
            // which is why two syncs on /ext are expected. The /bkp reader is on a read-only
            // volume and gets none.
            storage_file_open(reader, "/ext/r", FSAM_READ, FSOM_OPEN_EXISTING);
            File* writer = storage_file_alloc(storage);
            storage_file_open(writer, "/ext/w", FSAM_WRITE, FSOM_CREATE_ALWAYS);
            File* both = storage_file_alloc(storage);
            storage_file_open(both, "/ext/rw", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
            File* backup = storage_file_alloc(storage);
            storage_file_open(backup, "/bkp/b", FSAM_READ, FSOM_OPEN_EXISTING);
            // The shutdown request itself must return, even though the four handles are never
            // closed.
            storage_common_shutdown(storage);
            trace.add("shutdown answered");
            trace.addf("syncs ext %u bkp %u",
                       static_cast<unsigned>(card.ext.calls[RamSlotFileSync]),
                       static_cast<unsigned>(card.bkp.calls[RamSlotFileSync]));
            trace.addf("settled ext %u after %u syncs, bkp %u",
                       static_cast<unsigned>(card.ext.calls[RamSlotSettle]),
                       static_cast<unsigned>(card.ext.syncs_before_settle),
                       static_cast<unsigned>(card.bkp.calls[RamSlotSettle]));
            // This request comes from a new thread after the shutdown. It is expected to block:
            // the join times out, and "later request answered" never appears in the trace.
            auto later = [storage] {
                storage_common_stat(storage, "/ext/r", nullptr);
                trace.add("later request answered");
            };
            VeskThread* thread = start_thread("Later", "later", &later);
            trace.addf("later ended %d", join_within(thread, 1000));
        },
        virtual_time());
    EXPECT_THAT(trace.list(), ElementsAre("shutdown answered", "syncs ext 2 bkp 0",
                                          "settled ext 1 after 2 syncs, bkp 0", "later ended 0"));
    EXPECT_THAT(log.messages(), ::testing::Contains("Storage shutdown done"));
}

// One start-up scenario, with its card setup, the statuses both volumes should report, whether
// /bkp should be read-only, and the error line expected in the log.
struct StartCase {
    const char* name;
    void (*setup)(Card* card);
    FS_Error bkp_status;
    FS_Error ext_status;
    bool bkp_read_only;
    const char* log_line;  // null: none
};

// Start-up: the card, /bkp with its size check (537,919,487 bytes is the largest accepted),
// /bkp read-only, then /ext; each failure is logged and leaves what follows unmounted.
TEST(StorageService, StartUp) {
    // 537,919,488 bytes is exactly 513 MiB (513 × 1,048,576). The largest accepted backup is one
    // byte below that, and the log rounds the refused size to whole MiB; 4ull << 30 logs as
    // 4096MiB. Each failing case expects FSE_NOT_READY from both volumes, whatever error the back
    // end gave. The "1" in the bsp line is FSE_NOT_READY's position in the error texts.
    static const StartCase kCases[] = {
        {"all well", [](Card*) {}, FSE_OK, FSE_OK, true, nullptr},
        {"largest backup", [](Card* c) { c->bkp.reported_total = 537919487; }, FSE_OK, FSE_OK, true,
         nullptr},
        {"backup one byte too big", [](Card* c) { c->bkp.reported_total = 537919488; },
         FSE_NOT_READY, FSE_NOT_READY, false,
         "Backup partition is too big, probably old partition table, size: 513MiB"},
        {"old 4 GiB backup", [](Card* c) { c->bkp.reported_total = 4ull << 30; }, FSE_NOT_READY,
         FSE_NOT_READY, false,
         "Backup partition is too big, probably old partition table, size: 4096MiB"},
        {"no card", [](Card* c) { c->card.bsp_result = FSE_NOT_READY; }, FSE_NOT_READY,
         FSE_NOT_READY, false, "Storage bsp init failed: 1"},
        {"backup does not mount", [](Card* c) { c->bkp.mount_result = FSE_NOT_EXIST; },
         FSE_NOT_READY, FSE_NOT_READY, false, "Backup mount failed: not ready"},
        {"backup check fails",
         [](Card* c) {
             // The fs-info request on /bkp fails, so the size check cannot get the volume's total
             // and start-up reports a failed check.
             c->bkp.failing_slot = RamSlotFsInfo;
             c->bkp.failing_times = -1;
         },
         FSE_NOT_READY, FSE_NOT_READY, false, "Backup check failed: internal error"},
        {"external does not mount", [](Card* c) { c->ext.mount_result = FSE_INTERNAL; }, FSE_OK,
         FSE_NOT_READY, true, "External mount failed: not ready"},
    };
    // Each case starts its own firmware run. The lambda captures nothing, so the case reaches it
    // through the static `current`.
    for (const StartCase& c : kCases) {
        // A static inside the loop body is one object for all iterations, so its size is reset
        // each time.
        static LogCapture log;
        log.size = 0;
        static FS_Error bkp, ext;
        static bool read_only;
        static int started;
        static const StartCase* current;
        current = &c;
        run_firmware(
            [] {
                vesk_log_add_handler({LogCapture::handler, &log});
                Card card;
                current->setup(&card);
                Storage* storage = start_storage(&card);
                bkp = storage_sd_status(storage, "/bkp");
                ext = storage_sd_status(storage, "/ext");
                // The flag is reset each run and read only when /bkp came up. A failed mount
                // therefore leaves it false.
                read_only = false;
                if (bkp == FSE_OK) {
                    storage_common_fs_info(storage, "/bkp", nullptr, nullptr, &read_only);
                }
                started = card.card.started_calls;
            },
            virtual_time());
        EXPECT_EQ(bkp, c.bkp_status) << c.name;
        EXPECT_EQ(ext, c.ext_status) << c.name;
        EXPECT_EQ(read_only, c.bkp_read_only) << c.name;
        // The card is started exactly once in every case, including those where a later step
        // fails.
        EXPECT_EQ(started, 1) << c.name;
        if (c.log_line) {
            EXPECT_THAT(log.messages(), ::testing::Contains(c.log_line)) << c.name;
        } else {
            // With no expected line, no error-level entry tagged Storage may appear at all.
            EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("[E][Storage]"))) << c.name;
        }
    }
}

// Each index is cast to FS_Error, so the codes must run from 0 in this order; index 9 is the
// FSE_ALREADY_OPEN text.
TEST(StorageService, ErrorAndStatusTexts) {
    static const char* const kErrors[] = {
        "OK",
        "filesystem not ready",
        "file/dir already exist",
        "file/dir not exist",
        "invalid parameter",
        "access denied",
        "invalid name/path",
        "internal error",
        "function not implemented",
        "file is already open",
        "unknown error",
    };
    for (size_t i = 0; i < sizeof kErrors / sizeof kErrors[0]; ++i) {
        EXPECT_STREQ(storage_error_get_desc(static_cast<FS_Error>(i)), kErrors[i]);
    }
    // A value far beyond the last code falls back to the same text as the last entry.
    EXPECT_STREQ(storage_error_get_desc(static_cast<FS_Error>(200)), "unknown error");
    // The status texts follow StorageStatus in order from 0, ending with "unknown".
    static const char* const kStatuses[] = {
        "ok", "not ready", "not mounted", "no filesystem", "not accessible", "internal", "unknown",
    };
    for (size_t i = 0; i < sizeof kStatuses / sizeof kStatuses[0]; ++i) {
        EXPECT_STREQ(storage_data_status_text(static_cast<StorageStatus>(i)), kStatuses[i]);
    }
}

}  // namespace
