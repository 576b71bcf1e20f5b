// The open registry: which opens of one path coexist, which wait for another thread's handle
// and which are refused; spellings of one path are one path; the calling thread's own handles
// never make it wait for itself; close events reach subscribers before the closer wakes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vesk/core/check.h>
#include <vesk/core/pubsub.h>

#include "storage_test_support.h"

using namespace vesk_test;
using namespace storage_test;
using ::testing::ElementsAre;

namespace {

typedef enum : uint8_t {
    OpRead,
    OpWrite,
    OpReadWrite,
    OpDir,
    OpRemove,
} Op;

typedef enum : uint8_t {
    Granted,  // at once
    Waits,    // until the holder closes, then granted
    Refused,  // FSE_ALREADY_OPEN at once
} Outcome;

struct ConflictCase {
    Op held;
    Op second;
    bool same_thread;
    Outcome expected;
};

const char* op_name(Op op) {
    static const char* const kNames[] = {"read", "write", "read-write", "dir", "remove"};
    return kNames[op];
}

// Opens `path` as `op` with `file`; for a removal, removes it. FSE_OK when granted.
FS_Error apply(Storage* storage, File* file, Op op, const char* path) {
    bool ok = false;
    switch (op) {
        case OpRead:
            ok = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
            break;
        case OpWrite:
            ok = storage_file_open(file, path, FSAM_WRITE, FSOM_OPEN_EXISTING);
            break;
        case OpReadWrite:
            ok = storage_file_open(file, path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
            break;
        case OpDir:
            ok = storage_dir_open(file, path);
            break;
        case OpRemove:
            return storage_common_remove(storage, path);
    }
    return ok ? FSE_OK : storage_file_get_error(file);
}

// The conflict matrix: two read-only opens coexist, every other pair conflicts; a conflict with
// another thread's handle waits for its close, one with the caller's own handle is refused at
// once, and a removal is refused while anything holds the path. The path is a folder when a
// directory holds it and a file otherwise; what the back end then makes of a granted open (a
// file open of a folder is denied) is not the registry's concern, only that it is not
// FSE_ALREADY_OPEN.
TEST(StorageRegistry, ConflictMatrix) {
    static const ConflictCase kCases[] = {
        {OpRead, OpRead, false, Granted},    {OpRead, OpWrite, false, Waits},
        {OpWrite, OpRead, false, Waits},     {OpWrite, OpWrite, false, Waits},
        {OpRead, OpReadWrite, false, Waits}, {OpReadWrite, OpRead, false, Waits},
        {OpDir, OpDir, false, Waits},        {OpRead, OpDir, false, Waits},
        {OpDir, OpRead, false, Waits},       {OpRead, OpRemove, false, Refused},
        {OpWrite, OpRemove, false, Refused}, {OpDir, OpRemove, false, Refused},
        {OpRead, OpRead, true, Granted},     {OpRead, OpWrite, true, Refused},
        {OpWrite, OpRead, true, Refused},    {OpWrite, OpWrite, true, Refused},
        {OpDir, OpDir, true, Refused},       {OpRead, OpDir, true, Refused},
        {OpRead, OpRemove, true, Refused},
    };
    constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
    static Outcome got[kCount];
    static FS_Error final_error[kCount];
    run_firmware(
        [] {
            Card card;
            Storage* storage = start_storage(&card);
            for (size_t i = 0; i < kCount; ++i) {
                const ConflictCase& c = kCases[i];
                const bool dirs = c.held == OpDir;
                char path[32];
                snprintf(path, sizeof path, "/ext/p%zu", i);
                if (dirs) {
                    card.ext.put_dir(path + 5);
                } else {
                    card.ext.put_file(path + 5, "x");
                }
                FS_Error result = FSE_INTERNAL;
                if (c.same_thread) {
                    // In a thread of its own, so that a wait for itself shows as a time-out.
                    auto self = [&] {
                        File* held = storage_file_alloc(storage);
                        apply(storage, held, c.held, path);
                        File* second = storage_file_alloc(storage);
                        result = apply(storage, second, c.second, path);
                        storage_file_free(second);
                        storage_file_free(held);
                    };
                    if (!join_within(start_thread("Self", "self", &self), 200)) {
                        got[i] = Waits;
                    } else {
                        got[i] = result == FSE_ALREADY_OPEN ? Refused : Granted;
                    }
                } else {
                    File* held = storage_file_alloc(storage);
                    apply(storage, held, c.held, path);
                    File* second = storage_file_alloc(storage);
                    bool done = false;
                    auto other = [&] {
                        result = apply(storage, second, c.second, path);
                        done = true;
                    };
                    VeskThread* thread = start_thread("Second", "other", &other);
                    const bool blocked = still_blocked_after(thread, 100);
                    storage_file_free(held);
                    const bool ended = join_within(thread, 100);
                    vesk_check(ended && done);
                    got[i] = blocked ? Waits : (result == FSE_ALREADY_OPEN ? Refused : Granted);
                    storage_file_free(second);
                }
                final_error[i] = result;
            }
        },
        virtual_time());
    for (size_t i = 0; i < kCount; ++i) {
        const ConflictCase& c = kCases[i];
        EXPECT_EQ(got[i], c.expected) << op_name(c.held) << " then " << op_name(c.second)
                                      << (c.same_thread ? " (same thread)" : "");
        EXPECT_EQ(final_error[i] == FSE_ALREADY_OPEN, c.expected == Refused) << "case " << i;
    }
}

// Every spelling of a held path is that path: letter case as the volume folds it, doubled and
// trailing "/". A different name is a different path.
TEST(StorageRegistry, SpellingsOfOnePathConflict) {
    static const struct {
        const char* second;
        bool conflicts;
    } kCases[] = {
        {"/ext/Dir/File.txt", true},  {"/ext/dir/FILE.TXT", true},  {"/ext//dir/file.txt", true},
        {"/ext/dir//file.txt", true}, {"/ext/dir/file.txt/", true}, {"/ext/dir/file.txt2", false},
    };
    constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
    static FS_Error got[kCount];
    static FS_Error removal;
    run_firmware(
        [] {
            Card card;
            card.ext.put_dir("dir");
            card.ext.put_file("dir/file.txt", "x");
            card.ext.put_file("dir/file.txt2", "x");
            Storage* storage = start_storage(&card);
            File* held = storage_file_alloc(storage);
            storage_file_open(held, "/ext/dir/file.txt", FSAM_WRITE, FSOM_OPEN_EXISTING);
            for (size_t i = 0; i < kCount; ++i) {
                File* second = storage_file_alloc(storage);
                got[i] = storage_file_open(second, kCases[i].second, FSAM_WRITE, FSOM_OPEN_EXISTING)
                             ? FSE_OK
                             : storage_file_get_error(second);
                storage_file_free(second);
            }
            removal = storage_common_remove(storage, "/ext/DIR/file.TXT");
            storage_file_free(held);
        },
        virtual_time());
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(got[i], kCases[i].conflicts ? FSE_ALREADY_OPEN : FSE_OK) << kCases[i].second;
    }
    EXPECT_EQ(removal, FSE_ALREADY_OPEN);
}

// A writer blocks while a reader of another thread holds the file, and gets it when the reader
// closes; what it writes is there.
TEST(StorageRegistry, AWriterWaitsUntilTheReaderCloses) {
    static Trace trace;
    trace = {};
    static char content[16];
    run_firmware(
        [] {
            Card card;
            card.ext.put_file("shared.txt", "old");
            Storage* storage = start_storage(&card);
            File* reader = storage_file_alloc(storage);
            storage_file_open(reader, "/ext/shared.txt", FSAM_READ, FSOM_OPEN_EXISTING);
            auto writer = [storage] {
                File* file = storage_file_alloc(storage);
                const bool opened =
                    storage_file_open(file, "/ext/shared.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS);
                trace.addf("writer opened %d", opened);
                storage_file_write(file, "new", 3);
                storage_file_free(file);
            };
            VeskThread* thread = start_thread("Writer", "writer", &writer);
            trace.addf("writer blocked %d", still_blocked_after(thread, 500));
            char buffer[8] = {};
            trace.addf("read %zu", storage_file_read(reader, buffer, sizeof buffer));
            trace.add("reader closes");
            storage_file_free(reader);
            trace.addf("writer ended %d", join_within(thread, 100));
            snprintf(content, sizeof content, "%s", card.ext.content("shared.txt").c_str());
        },
        virtual_time());
    EXPECT_THAT(trace.list(), ElementsAre("writer blocked 1", "read 3", "reader closes",
                                          "writer opened 1", "writer ended 1"));
    EXPECT_STREQ(content, "new");
}

// An open of a missing file fails, but its handle holds the path until it is closed or freed:
// a writer of another thread waits for that.
TEST(StorageRegistry, AFailedOpenKeepsThePathHeldUntilFreed) {
    static Trace trace;
    trace = {};
    run_firmware(
        [] {
            Card card;
            Storage* storage = start_storage(&card);
            File* probe = storage_file_alloc(storage);
            const bool opened =
                storage_file_open(probe, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING);
            trace.addf("open %d %s", opened, storage_file_get_error_desc(probe));
            trace.addf("still open %d", storage_file_is_open(probe));
            auto writer = [storage] {
                File* file = storage_file_alloc(storage);
                trace.addf("writer opened %d", storage_file_open(file, "/ext/missing.txt",
                                                                 FSAM_WRITE, FSOM_OPEN_ALWAYS));
                storage_file_free(file);
            };
            VeskThread* thread = start_thread("Writer", "writer", &writer);
            trace.addf("writer blocked %d", still_blocked_after(thread, 500));
            storage_file_free(probe);
            trace.addf("writer ended %d", join_within(thread, 100));
            trace.addf("handles %d", card.ext.open_handles);
        },
        virtual_time());
    EXPECT_THAT(trace.list(),
                ElementsAre("open 0 file/dir not exist", "still open 1", "writer blocked 1",
                            "writer opened 1", "writer ended 1", "handles 0"));
}

// Several waiters on one path are answered in the order they came, one holder at a time.
TEST(StorageRegistry, WaitersGetThePathInTurn) {
    static Trace trace;
    trace = {};
    run_firmware(
        [] {
            Card card;
            card.ext.put_file("log.txt", "");
            Storage* storage = start_storage(&card);
            File* holder = storage_file_alloc(storage);
            storage_file_open(holder, "/ext/log.txt", FSAM_WRITE, FSOM_OPEN_EXISTING);
            struct Waiter {
                Storage* storage;
                char name;
                void operator()() const {
                    File* file = storage_file_alloc(storage);
                    storage_file_open(file, "/ext/log.txt", FSAM_WRITE, FSOM_OPEN_APPEND);
                    trace.addf("%c has it", name);
                    vesk_delay_ms(10);
                    storage_file_write(file, &name, 1);
                    storage_file_free(file);
                }
            };
            Waiter waiters[3] = {{storage, 'a'}, {storage, 'b'}, {storage, 'c'}};
            VeskThread* threads[3];
            for (size_t i = 0; i < 3; ++i) {
                threads[i] = start_thread("Waiter", "waiter", &waiters[i]);
                vesk_delay_ms(1);
            }
            storage_file_free(holder);
            for (VeskThread* thread : threads) join_within(thread, 1000);
            trace.addf("content %s", card.ext.content("log.txt").c_str());
        },
        virtual_time());
    EXPECT_THAT(trace.list(), ElementsAre("a has it", "b has it", "c has it", "content abc"));
}

// The calling thread's own handles never make it wait: reading and then writing one path, a
// directory over its own open file and a second handle on its own written file fail at once;
// re-opening a handle (open or after a failed open) closes it first. Each runs in a thread that
// must end within a bound.
TEST(StorageRegistry, SelfConflictsFailFastAndNeverHang) {
    static Trace trace;
    trace = {};
    static bool ended;
    run_firmware(
        [] {
            Card card;
            card.ext.put_dir("d");
            card.ext.put_file("d/a.txt", "abc");
            Storage* storage = start_storage(&card);
            auto body = [storage, &card] {
                File* reader = storage_file_alloc(storage);
                File* writer = storage_file_alloc(storage);
                storage_file_open(reader, "/ext/d/a.txt", FSAM_READ, FSOM_OPEN_EXISTING);
                const bool write =
                    storage_file_open(writer, "/ext/d/a.txt", FSAM_WRITE, FSOM_OPEN_EXISTING);
                trace.addf("write over own read %d %d", write, storage_file_get_error(writer));
                const bool dir = storage_dir_open(writer, "/ext/d/a.txt");
                trace.addf("dir over own read %d %d", dir, storage_file_get_error(writer));
                storage_file_free(reader);

                // Re-open of an open handle: it is closed first, so it never meets itself.
                File* file = storage_file_alloc(storage);
                storage_file_open(file, "/ext/d/a.txt", FSAM_WRITE, FSOM_OPEN_EXISTING);
                trace.addf("reopen %d", storage_file_open(file, "/ext/d/a.txt", FSAM_READ_WRITE,
                                                          FSOM_OPEN_EXISTING));
                const bool second =
                    storage_file_open(writer, "/ext/d/a.txt", FSAM_WRITE, FSOM_OPEN_EXISTING);
                trace.addf("second writer %d %d", second, storage_file_get_error(writer));
                storage_file_free(file);

                // Re-open after a failed open that left the handle registered.
                File* again = storage_file_alloc(storage);
                storage_file_open(again, "/ext/d/none.txt", FSAM_READ, FSOM_OPEN_EXISTING);
                trace.addf("after failed open %d", storage_file_open(again, "/ext/d/none.txt",
                                                                     FSAM_WRITE, FSOM_CREATE_NEW));
                storage_file_free(again);
                storage_file_free(writer);
                trace.addf("handles %d", card.ext.open_handles);
            };
            ended = join_within(start_thread("Self", "self", &body), 1000);
        },
        virtual_time());
    EXPECT_TRUE(ended);
    EXPECT_THAT(trace.list(),
                ElementsAre("write over own read 0 9", "dir over own read 0 9", "reopen 1",
                            "second writer 0 9", "after failed open 1", "handles 0"));
}

// Close events reach subscribers in the thread "StorageSrv" before the closer's call returns;
// only closes are published.
TEST(StorageRegistry, CloseEventsArePublishedBeforeTheCallerWakes) {
    static Trace trace;
    trace = {};
    run_firmware(
        [] {
            Card card;
            card.ext.put_dir("d");
            card.ext.put_file("d/a", "x");
            Storage* storage = start_storage(&card);
            VeskPubSubSubscription* subscription = vesk_pubsub_subscribe(
                storage_get_pubsub(storage),
                [](const void* message, void*) {
                    trace.addf("event %d in %s", static_cast<const StorageEvent*>(message)->type,
                               vesk_thread_get_name(vesk_thread_get_current_id()));
                },
                nullptr);
            File* file = storage_file_alloc(storage);
            storage_file_open(file, "/ext/d/a", FSAM_READ, FSOM_OPEN_EXISTING);
            trace.add("opened");
            storage_file_close(file);
            trace.add("file closed");
            storage_dir_open(file, "/ext/d");
            storage_dir_close(file);
            trace.add("dir closed");
            const bool again = storage_file_close(file);
            trace.addf("close again %d %d", again, storage_file_get_error(file));
            storage_file_free(file);
            vesk_pubsub_unsubscribe(storage_get_pubsub(storage), subscription);
        },
        virtual_time());
    EXPECT_THAT(trace.list(),
                ElementsAre("opened", "event 3 in StorageSrv", "file closed",
                            "event 4 in StorageSrv", "dir closed", "close again 0 4"));
}

}  // namespace
