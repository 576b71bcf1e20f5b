// Whole-file replaces on the storage service over the RAM card: the recovery of every state a cut
// replace can leave, and replaces whose steps fail, which keep the old content. (Power removal
// between the steps of a settings save is in the settings provider's suite.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <toolbox/storage/file_replace.h>

#include "storage_test_support.h"

using namespace vesk_test;
using namespace storage_test;

namespace {

// The service path; on the RAM card's volume the same file is the bare name "state.json", and
// appending ".tmp" and ".old" to it gives the other two names that put_files and files_seen use.
constexpr char kPath[] = "/ext/state.json";

// The three files of the path on the RAM card; null: absent.
struct Files {
    const char* file;
    // The file named with ".tmp" appended; null leaves that name absent.
    const char* temporary;
    // The file named with ".old" appended, holding the content that a replace set aside.
    const char* kept;
};

// Fixed storage for a file's content beyond the run.
struct Seen {
    bool exists;
    // A copy taken inside run_firmware stays readable after the card is gone; content longer than
    // 63 characters is cut short by snprintf.
    char text[64];
};

struct FilesSeen {
    Seen file, temporary, kept;
};

void put(RamVolume* volume, const char* name, const char* content) {
    // A null content puts nothing, which is how a null member of Files means "absent".
    if (content) volume->put_file(name, content);
}

void put_files(RamVolume* volume, const Files& files) {
    put(volume, "state.json", files.file);
    put(volume, "state.json.tmp", files.temporary);
    put(volume, "state.json.old", files.kept);
}

// Takes existence from the volume itself rather than from the text, so an empty file and a missing
// one stay distinct.
Seen seen(const RamVolume& volume, const char* name) {
    Seen out = {};
    out.exists = volume.exists(name);
    snprintf(out.text, sizeof out.text, "%s", volume.content(name).c_str());
    return out;
}

FilesSeen files_seen(const RamVolume& volume) {
    return {seen(volume, "state.json"), seen(volume, "state.json.tmp"),
            seen(volume, "state.json.old")};
}

// With a null content the file must be absent; in every case the ".tmp" and ".old" names must be
// gone. The name labels each failure with its case.
void expect_only_file(const FilesSeen& got, const char* content, const char* name) {
    EXPECT_EQ(got.file.exists, content != nullptr) << name;
    if (content) {
        EXPECT_STREQ(got.file.text, content) << name;
    }
    EXPECT_FALSE(got.temporary.exists) << name;
    EXPECT_FALSE(got.kept.exists) << name;
}

struct RecoverCase {
    const char* name;
    Files before;
    const char* after;  // the file's content afterwards; null: no file
};

// Every combination of the three files: the file when it exists, else the kept old content;
// leftovers go.
TEST(FileReplace, RecoveryLeavesOneCompleteFile) {
    // The file wins whenever it exists, even a complete temporary file never does. For example,
    // "cut between the renames" {null, "new", "old"} expects "old": the file is absent, so the
    // kept content returns under the name and the whole temporary is dropped. A lone cut temporary
    // ends with no file at all.
    static const RecoverCase kCases[] = {
        {"nothing", {nullptr, nullptr, nullptr}, nullptr},
        {"the file alone", {"old", nullptr, nullptr}, "old"},
        {"cut while writing the temporary file", {"old", "ne", nullptr}, "old"},
        {"cut before the first rename", {"old", "new", nullptr}, "old"},
        {"cut between the renames", {nullptr, "new", "old"}, "old"},
        {"cut before the kept file was removed", {"new", nullptr, "old"}, "new"},
        {"all three", {"new", "newer", "old"}, "new"},
        {"a first write cut short", {nullptr, "ne", nullptr}, nullptr},
        {"the kept file alone", {nullptr, nullptr, "old"}, "old"},
    };
    constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
    // The lambda given to run_firmware captures nothing, so the case index and the results must be
    // statics it can reach; they are checked after each run has returned.
    static bool result[kCount];
    static FilesSeen got[kCount];
    static size_t i;
    for (i = 0; i < kCount; ++i) {
        run_firmware(
            [] {
                // A fresh card for each case, so no case sees another's files.
                Card card;
                put_files(&card.ext, kCases[i].before);
                // The storage starts only after the files are in place, so the service finds them
                // on the volume.
                Storage* storage = start_storage(&card);
                // Recovery reports success for every case here, including the one with nothing to
                // recover.
                result[i] = file_replace_recover(storage, kPath);
                got[i] = files_seen(card.ext);
            },
            virtual_time());
    }
    // The checks run outside run_firmware, on the copies the runs left in got.
    for (i = 0; i < kCount; ++i) {
        EXPECT_TRUE(result[i]) << kCases[i].name;
        expect_only_file(got[i], kCases[i].after, kCases[i].name);
    }
}

// A state that cannot be checked is left alone.
TEST(FileReplace, RecoveryTouchesNothingItCannotCheck) {
    static bool result;
    static FilesSeen got;
    static uint32_t write_calls;
    run_firmware(
        [] {
            Card card;
            put_files(&card.ext, {"new", "newer", "old"});
            Storage* storage = start_storage(&card);
            // The fault is set after start_storage, so only the recovery meets it; a count of -1
            // is used so that every stat call fails, not just one.
            card.ext.failing_slot = RamSlotStat;
            card.ext.failing_times = -1;
            result = file_replace_recover(storage, kPath);
            // No write call reached the volume, so nothing was rewritten while the state was
            // unknown.
            write_calls = card.ext.write_calls;
            got = files_seen(card.ext);
        },
        virtual_time());
    EXPECT_FALSE(result);
    EXPECT_EQ(write_calls, 0u);
    // All three files are still there, the same state that the first test resolves to "new".
    EXPECT_TRUE(got.file.exists && got.temporary.exists && got.kept.exists);
}

struct WriteCase {
    const char* name;
    Files before;
    void (*setup)(RamVolume* volume);
    FileReplaceResult result;
    const char* after;       // the file afterwards; null: no file
    // Cases with eight initializers leave this false; only the case whose remove fails sets it.
    bool kept_left = false;  // "<path>.old" stays (removed by the next recovery)
};

// Makes one call of the slot fail after letting `skip` calls through. For renames, skip 0 fails
// the first one (setting the old file aside) and skip 1 lets it pass and fails the second (the new
// file taking the name).
void fail(RamVolume* volume, RamSlot slot, int skip) {
    volume->failing_slot = slot;
    volume->failing_skip = skip;
    volume->failing_times = 1;
}

// A replace is whole or changes nothing: every failing step leaves the old content under the
// name and no temporary file.
TEST(FileReplace, WriteIsWholeOrKeepsTheOldContent) {
    // "fresh content" is 13 bytes, so a capacity of 10 cannot hold it and a failure after 4 bytes
    // cuts it mid-write. The open and stat faults fail before any change; both rename faults end
    // with "old" under the name. A failing remove still reports Ok: the new content already holds
    // the name and only ".old" is left behind.
    static const WriteCase kCases[] = {
        {"new file", {nullptr, nullptr, nullptr}, nullptr, FileReplaceOk, "fresh content"},
        {"over an old file", {"old", nullptr, nullptr}, nullptr, FileReplaceOk, "fresh content"},
        {"over leftovers", {nullptr, "ne", "old"}, nullptr, FileReplaceOk, "fresh content"},
        {"the temporary file cannot be created",
         {"old", nullptr, nullptr},
         [](RamVolume* v) { fail(v, RamSlotFileOpen, 0); },
         FileReplaceOpenFailed,
         "old"},
        {"a full volume",
         {"old", nullptr, nullptr},
         [](RamVolume* v) { v->capacity = 10; },
         FileReplaceWriteFailed,
         "old"},
        {"a disk error",
         {"old", nullptr, nullptr},
         [](RamVolume* v) { v->fail_after_bytes = 4; },
         FileReplaceWriteFailed,
         "old"},
        {"the close fails",
         {"old", nullptr, nullptr},
         [](RamVolume* v) { fail(v, RamSlotFileClose, 0); },
         FileReplaceWriteFailed,
         "old"},
        {"the old file cannot be set aside",
         {"old", nullptr, nullptr},
         [](RamVolume* v) { fail(v, RamSlotRename, 0); },
         FileReplaceSwapFailed,
         "old"},
        {"the new file cannot take the name",
         {"old", nullptr, nullptr},
         [](RamVolume* v) { fail(v, RamSlotRename, 1); },
         FileReplaceSwapFailed,
         "old"},
        {"the kept file cannot be removed",
         {"old", nullptr, nullptr},
         [](RamVolume* v) { fail(v, RamSlotRemove, 0); },
         FileReplaceOk,
         "fresh content",
         true},
        {"the state cannot be checked",
         {"old", nullptr, nullptr},
         [](RamVolume* v) { fail(v, RamSlotStat, 0); },
         FileReplaceOpenFailed,
         "old"},
    };
    constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
    static FileReplaceResult result[kCount];
    static FilesSeen got[kCount];
    static size_t i;
    for (i = 0; i < kCount; ++i) {
        run_firmware(
            [] {
                Card card;
                put_files(&card.ext, kCases[i].before);
                Storage* storage = start_storage(&card);
                // Faults are set after start_storage, so only the replace meets them.
                if (kCases[i].setup) kCases[i].setup(&card.ext);
                // 13 is the length of "fresh content".
                result[i] = file_replace_write(storage, kPath, "fresh content", 13);
                got[i] = files_seen(card.ext);
            },
            virtual_time());
    }
    for (i = 0; i < kCount; ++i) {
        EXPECT_EQ(result[i], kCases[i].result) << kCases[i].name;
        // The one case where ".old" may sit next to the new file; elsewhere only the file may
        // remain.
        if (kCases[i].kept_left) {
            EXPECT_STREQ(got[i].file.text, kCases[i].after) << kCases[i].name;
            EXPECT_FALSE(got[i].temporary.exists) << kCases[i].name;
            EXPECT_STREQ(got[i].kept.text, "old") << kCases[i].name;
        } else {
            expect_only_file(got[i], kCases[i].after, kCases[i].name);
        }
    }
}

// A folder of the name is never renamed aside.
TEST(FileReplace, FolderOfTheNameIsRefused) {
    static FileReplaceResult result;
    static bool folder;
    run_firmware(
        [] {
            Card card;
            // A directory holds the name the replace would set aside.
            card.ext.put_dir("state.json");
            Storage* storage = start_storage(&card);
            result = file_replace_write(storage, kPath, "x", 1);
            // The directory must be unmoved, and neither a ".old" nor a ".tmp" entry may have been
            // made.
            folder = card.ext.is_dir("state.json") && !card.ext.exists("state.json.old") &&
                     !card.ext.exists("state.json.tmp");
        },
        virtual_time());
    // The refusal comes as an open failure, before anything is written.
    EXPECT_EQ(result, FileReplaceOpenFailed);
    EXPECT_TRUE(folder);
}

}  // namespace
