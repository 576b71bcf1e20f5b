// Whole files and trees: copies (onto existing files, onto themselves, between volumes, on a
// full volume), recursive copies of folder trees, renames (in place within a volume, by copy
// between volumes, refused into their own subtree or while held) and recursive removal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "storage_test_support.h"

using namespace vesk_test;
using namespace storage_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The path of an entry with its names as they were created ("d/sub/y.txt"), from its key.
std::string display_path(const RamVolume& volume, const std::string& key) {
    // Builds the path one level at a time: each '/' in the key ends a prefix that is itself a key,
    // and that node's name is appended. For "D/SUB/Y.TXT" the lookups are "D", "D/SUB" and then
    // the whole key (end is npos, so substr takes all of it), giving "d/sub/y.txt" for entries
    // made in lower case. A prefix with no node shows as "?".
    std::string path;
    for (size_t end = key.find('/');; end = key.find('/', end + 1)) {
        const auto it = volume.nodes.find(key.substr(0, end));
        if (!path.empty()) path += '/';
        path += it == volume.nodes.end() ? "?" : it->second.name;
        // The loop has no condition and ends only here, after the last segment, so find is never
        // called again once end is npos.
        if (end == std::string::npos) return path;
    }
}

// One line for an entry: its path, then "/" for a folder or "=" and the content of a file.
void add_entry(const RamVolume& volume, const std::string& key, size_t skip, const char* prefix,
               Trace* trace) {
    // at() throws on a missing key; every caller passes keys taken from the volume's own map.
    const RamVolume::Node& node = volume.nodes.at(key);
    // skip drops the folder prefix by its length in the key, which matches the display path
    // because only letter case differs between them: key "DST/L1/B.TXT" with skip 4 prints
    // "l1/b.txt=one".
    trace->addf("%s%s%s%s", prefix, display_path(volume, key).substr(skip).c_str(),
                node.dir ? "/" : "=", std::string(node.data.begin(), node.data.end()).c_str());
}

// The entries inside `folder` of a volume, in key order, with their paths inside the folder.
void list_tree(const RamVolume& volume, const char* folder, Trace* trace) {
    // Keys hold paths in upper case, so the folder is upper-cased to match. The trailing '/' keeps
    // the folder itself out of the listing, and siblings such as "DST2" too.
    std::string prefix = folder;
    for (char& c : prefix) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    prefix += "/";
    // Lines follow the map's key order, which is why expected listings such as kTreeListing put
    // "l1/" right after "a.txt" and "z.txt" last.
    for (const auto& [key, node] : volume.nodes) {
        if (key.compare(0, prefix.size(), prefix) == 0) {
            add_entry(volume, key, prefix.size(), "", trace);
        }
    }
}

// Three levels of folders below "src", an empty one among them.
void put_tree(RamVolume* volume) {
    // The five files hold 3 + 3 + 3 + 5 + 4 = 18 bytes, the figure the capacity in
    // RecursiveCopyStopsAtTheFirstError is built on.
    volume->put_dir("src");
    volume->put_file("src/a.txt", "top");
    volume->put_dir("src/l1");
    volume->put_file("src/l1/b.txt", "one");
    volume->put_dir("src/l1/empty");
    volume->put_dir("src/l1/l2");
    volume->put_file("src/l1/l2/c.txt", "two");
    volume->put_dir("src/l1/l2/l3");
    volume->put_file("src/l1/l2/l3/d.txt", "three");
    volume->put_file("src/z.txt", "last");
}

// The lines list_tree gives for a faithful copy of put_tree's "src": key order, names in the case
// they were created in.
const char* const kTreeListing[] = {
    "a.txt=top",       "l1/",       "l1/b.txt=one",         "l1/empty/",  "l1/l2/",
    "l1/l2/c.txt=two", "l1/l2/l3/", "l1/l2/l3/d.txt=three", "z.txt=last",
};

// One file copy: the paths given to storage_common_copy, the error expected, and an /ext entry
// whose content is read afterwards.
struct CopyCase {
    const char* name;
    const char* old_path;
    const char* new_path;
    FS_Error error;
    const char* destination;  // inside its volume; null: none to check
    const char* content;      // what the destination holds afterwards
};

// A file copy makes a new file: an existing destination (also the source itself, in any letter
// case) is FSE_EXIST and stays as it was, and nothing waits for its own handles.
TEST(StorageCopy, FileCopies) {
    // Cases run one after another on the same card, so each sees what earlier cases left. Only "a
    // file" and "an empty file" add entries, and none is meant to touch a.txt or b.txt. In "onto
    // itself spelt otherwise", the doubled and trailing slashes must reduce to the same entry as
    // "/ext/a.txt".
    static const CopyCase kCases[] = {
        {"a file", "/ext/a.txt", "/ext/c.txt", FSE_OK, "c.txt", "alpha"},
        {"onto an existing file", "/ext/a.txt", "/ext/b.txt", FSE_EXIST, "b.txt", "beta"},
        {"onto itself", "/ext/a.txt", "/ext/a.txt", FSE_EXIST, "a.txt", "alpha"},
        {"onto itself in another case", "/ext/a.txt", "/ext/A.TXT", FSE_EXIST, "a.txt", "alpha"},
        {"onto itself spelt otherwise", "/ext//a.txt", "/ext/a.txt/", FSE_EXIST, "a.txt", "alpha"},
        {"a missing file", "/ext/none.txt", "/ext/x.txt", FSE_NOT_EXIST, nullptr, nullptr},
        {"into a missing folder", "/ext/a.txt", "/ext/none/a.txt", FSE_NOT_EXIST, nullptr, nullptr},
        {"an empty file", "/ext/empty.txt", "/ext/empty2.txt", FSE_OK, "empty2.txt", ""},
        {"to the other volume", "/ext/a.txt", "/bkp/a.txt", FSE_OK, nullptr, nullptr},
    };
    // Results go into statics because a lambda without captures reaches only objects of static
    // storage duration. They are checked after run_firmware returns.
    constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
    static FS_Error error[kCount];
    static char content[kCount][16];
    static bool source_kept[kCount], ended;
    static char bkp_copy[16];
    static int handles;
    run_firmware(
        [] {
            Card card;
            card.ext.put_file("a.txt", "alpha");
            card.ext.put_file("b.txt", "beta");
            card.ext.put_file("empty.txt", "");
            Storage* storage = start_storage(&card);
            // /bkp starts read-only (HeldOrReadOnlyEntriesStay is refused there), so it is made
            // writable for the cross-volume case.
            storage_backup_set_readonly(storage, false);
            // The copies run on their own thread so that join_within can bound them. A copy that
            // waited on handles it holds itself would block, and ended would come back false
            // instead of the test hanging.
            auto body = [storage, &card] {
                for (size_t i = 0; i < kCount; ++i) {
                    error[i] = storage_common_copy(storage, kCases[i].old_path, kCases[i].new_path);
                    if (kCases[i].destination) {
                        snprintf(content[i], sizeof content[i], "%s",
                                 card.ext.content(kCases[i].destination).c_str());
                    }
                    // Checked after every case, so a case that changed or removed the source fails
                    // under its own name.
                    source_kept[i] = card.ext.content("a.txt") == "alpha";
                }
                // The cross-volume case has no /ext destination; its copy on /bkp is read once,
                // after the loop.
                snprintf(bkp_copy, sizeof bkp_copy, "%s", card.bkp.content("a.txt").c_str());
                // Summed over both volumes after all cases, so a handle left open by any copy,
                // failed or not, is caught.
                handles = card.ext.open_handles + card.bkp.open_handles;
            };
            ended = join_within(start_thread("Copier", "copier", &body), 1000);
        },
        virtual_time());
    // If the thread did not end, the result arrays may be incomplete, so nothing further is
    // checked.
    ASSERT_TRUE(ended);
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(error[i], kCases[i].error) << kCases[i].name;
        if (kCases[i].destination) {
            EXPECT_STREQ(content[i], kCases[i].content) << kCases[i].name;
        }
        EXPECT_TRUE(source_kept[i]) << kCases[i].name;
    }
    EXPECT_STREQ(bkp_copy, "alpha");
    EXPECT_EQ(handles, 0);
}

// How to break the card before a copy or rename, and the destination path to use.
struct FaultCase {
    const char* name;
    void (*fault)(Card* card);
    const char* new_path;
};

// A copy that cannot complete (the volume fills up, which the back end reports as a short
// write without an error, or the disk fails) is an error, and leaves no partial destination.
TEST(StorageCopy, ACopyThatCannotCompleteFailsAndLeavesNoPartialFile) {
    // Each fault is set after start_storage. /ext starts with big.bin's 3000 bytes, so a capacity
    // of 3000 + 1000 leaves room for only a third of the copy, and 3000 + 2999 for all but its
    // last byte. The disk case fails after 1500 bytes, and /bkp gets 100 bytes in all.
    static const FaultCase kCases[] = {
        {"a full volume", [](Card* c) { c->ext.capacity = 3000 + 1000; }, "/ext/copy.bin"},
        {"a full volume at the last chunk", [](Card* c) { c->ext.capacity = 3000 + 2999; },
         "/ext/copy.bin"},
        {"a failing disk", [](Card* c) { c->ext.fail_after_bytes = 1500; }, "/ext/copy.bin"},
        {"a full destination volume", [](Card* c) { c->bkp.capacity = 100; }, "/bkp/copy.bin"},
    };
    constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
    static FS_Error error[kCount];
    static bool copy_left[kCount], source_kept[kCount];
    // The case index is static too, so the lambda can read it. Each case runs in a new firmware
    // with a new Card, so no fault carries over.
    static size_t i;
    for (i = 0; i < kCount; ++i) {
        run_firmware(
            [] {
                Card card;
                card.ext.put_file("big.bin", std::string(3000, 'b'));
                Storage* storage = start_storage(&card);
                storage_backup_set_readonly(storage, false);
                kCases[i].fault(&card);
                error[i] = storage_common_copy(storage, "/ext/big.bin", kCases[i].new_path);
                // Both volumes are checked, since the last case copies to /bkp.
                copy_left[i] = card.ext.exists("copy.bin") || card.bkp.exists("copy.bin");
                source_kept[i] = card.ext.content("big.bin") == std::string(3000, 'b');
            },
            virtual_time());
    }
    for (i = 0; i < kCount; ++i) {
        EXPECT_EQ(error[i], FSE_INTERNAL) << kCases[i].name;
        EXPECT_FALSE(copy_left[i]) << kCases[i].name;
        EXPECT_TRUE(source_kept[i]) << kCases[i].name;
    }
}

// A recursive copy of three levels of folders gives the same tree, on the same volume and on
// the other; an existing destination is FSE_EXIST, a destination inside the source is refused
// before anything is made.
TEST(StorageCopy, RecursiveCopyOfATree) {
    static Trace same, other;
    static FS_Error same_error, other_error, existing_error, inside_error, inside_case_error,
        itself_error;
    static bool inside_made;
    // Traces are cleared first, since statics keep their contents from any earlier run of the test
    // in the same process.
    same = {};
    other = {};
    run_firmware(
        [] {
            Card card;
            put_tree(&card.ext);
            Storage* storage = start_storage(&card);
            storage_backup_set_readonly(storage, false);
            same_error = storage_copy_recursive(storage, "/ext/src", "/ext/dst");
            list_tree(card.ext, "dst", &same);
            // storage_common_copy is given a folder here and must copy it whole, as
            // storage_copy_recursive does, for the listing on /bkp to match.
            other_error = storage_common_copy(storage, "/ext/src", "/bkp/dst");
            list_tree(card.bkp, "dst", &other);
            // /ext/dst exists from the first copy.
            existing_error = storage_copy_recursive(storage, "/ext/src", "/ext/dst");
            inside_error = storage_common_copy(storage, "/ext/src", "/ext/src/l1/inner");
            // The trailing slash on the source and the upper-case destination must not hide that
            // SRC/L1 lies inside src.
            inside_case_error = storage_copy_recursive(storage, "/ext/src/", "/ext/SRC/L1/x");
            // Differs from the source only in case, so it names the source itself.
            itself_error = storage_copy_recursive(storage, "/ext/src", "/ext/Src");
            // Both refused destinations inside the tree are checked on /ext, where either would
            // have been made.
            inside_made = card.ext.exists("src/l1/inner") || card.ext.exists("src/l1/x");
        },
        virtual_time());
    EXPECT_EQ(same_error, FSE_OK);
    EXPECT_THAT(same.list(), ElementsAreArray(kTreeListing));
    EXPECT_EQ(other_error, FSE_OK);
    EXPECT_THAT(other.list(), ElementsAreArray(kTreeListing));
    EXPECT_EQ(existing_error, FSE_EXIST);
    EXPECT_EQ(inside_error, FSE_INVALID_NAME);
    EXPECT_EQ(inside_case_error, FSE_INVALID_NAME);
    EXPECT_EQ(itself_error, FSE_INVALID_NAME);
    EXPECT_FALSE(inside_made);
}

// The first error ends a recursive copy and is returned.
TEST(StorageCopy, RecursiveCopyStopsAtTheFirstError) {
    static FS_Error full_error, walk_error;
    static bool last_copied;
    run_firmware(
        [] {
            Card card;
            put_tree(&card.ext);
            Storage* storage = start_storage(&card);
            card.ext.capacity = 18 + 8;  // the tree's 18 bytes and copies of two of its files
            full_error = storage_copy_recursive(storage, "/ext/src", "/ext/dst");
            // z.txt is last in key order. Finding it missing shows the copy ended at the failure
            // instead of going on to later files.
            last_copied = card.ext.exists("dst/z.txt");
            // Capacity is restored so that, in the second copy, only directory reads can fail.
            card.ext.capacity = UINT64_MAX;
            card.ext.failing_slot = RamSlotDirRead;
            card.ext.failing_times = -1;
            walk_error = storage_copy_recursive(storage, "/ext/src", "/ext/dst2");
        },
        virtual_time());
    EXPECT_EQ(full_error, FSE_INTERNAL);
    EXPECT_FALSE(last_copied);
    EXPECT_EQ(walk_error, FSE_INTERNAL);
}

// One rename. in_place cases must write no file data. without_rename_slot makes the back end's
// rename report FSE_NOT_IMPLEMENTED, so storage has to move the entry another way.
struct RenameCase {
    const char* name;
    const char* old_path;
    const char* new_path;
    FS_Error error;
    const char* const* listing;  // "ext:..." and "bkp:..." lines of both volumes afterwards
    size_t listing_size;
    bool in_place;  // by the back end's rename, nothing written
    bool without_rename_slot;
};

// Both volumes: a.txt, b.txt, folders d (x.txt, sub/y.txt) and e (empty); /bkp holds k.txt.
void put_rename_tree(Card* card) {
    // Clearing both volumes lets one Card serve every case, each starting from the same tree.
    card->ext.nodes.clear();
    card->bkp.nodes.clear();
    card->ext.put_file("a.txt", "alpha");
    card->ext.put_file("b.txt", "beta");
    card->ext.put_dir("d");
    card->ext.put_file("d/x.txt", "x");
    card->ext.put_dir("d/sub");
    card->ext.put_file("d/sub/y.txt", "y");
    card->ext.put_dir("e");
    card->bkp.put_file("k.txt", "kappa");
}

// Every entry of both volumes, "ext:" or "bkp:" and its line.
void list_volumes(Card* card, Trace* trace) {
    // /ext lines come before /bkp lines, each volume in key order.
    for (const auto& [key, node] : card->ext.nodes) add_entry(card->ext, key, 0, "ext:", trace);
    for (const auto& [key, node] : card->bkp.nodes) add_entry(card->bkp, key, 0, "bkp:", trace);
}

// Key order puts "d/sub/" and its file before "d/x.txt", since "SUB" sorts before "X.TXT".
const char* const kUnchanged[] = {"ext:a.txt=alpha", "ext:b.txt=beta",    "ext:d/",
                                  "ext:d/sub/",      "ext:d/sub/y.txt=y", "ext:d/x.txt=x",
                                  "ext:e/",          "bkp:k.txt=kappa"};

// Renames by their kinds: within a volume in place (a file replaces an existing file; a folder
// moves whole), between volumes by a copy and a removal, and the refusals that leave both
// volumes as they were.
TEST(StorageRename, Renames) {
    // Listings after each successful rename; their sizes are repeated by hand in kCases.
    static const char* const kFileOntoFile[] = {"ext:b.txt=alpha",   "ext:d/",        "ext:d/sub/",
                                                "ext:d/sub/y.txt=y", "ext:d/x.txt=x", "ext:e/",
                                                "bkp:k.txt=kappa"};
    static const char* const kFolderMoved[] = {
        "ext:a.txt=alpha",   "ext:b.txt=beta", "ext:e/",
        "ext:moved/",        "ext:moved/sub/", "ext:moved/sub/y.txt=y",
        "ext:moved/x.txt=x", "bkp:k.txt=kappa"};
    static const char* const kFileAcross[] = {"ext:b.txt=beta",    "ext:d/",         "ext:d/sub/",
                                              "ext:d/sub/y.txt=y", "ext:d/x.txt=x",  "ext:e/",
                                              "bkp:a.txt=alpha",   "bkp:k.txt=kappa"};
    static const char* const kFileOntoFileAcross[] = {
        "ext:b.txt=beta", "ext:d/", "ext:d/sub/",     "ext:d/sub/y.txt=y",
        "ext:d/x.txt=x",  "ext:e/", "bkp:k.txt=alpha"};
    static const char* const kFolderAcross[] = {
        "ext:a.txt=alpha", "ext:b.txt=beta",    "ext:e/",        "bkp:d/",
        "bkp:d/sub/",      "bkp:d/sub/y.txt=y", "bkp:d/x.txt=x", "bkp:k.txt=kappa"};
    // kAll counts kUnchanged's eight lines, used by the refusals and by the rename that changes
    // only case.
    constexpr size_t kAll = sizeof kUnchanged / sizeof kUnchanged[0];
    // The two cases without a rename slot expect the same results as their in-place twins
    // (kFolderMoved, kFileOntoFile), but they are not held to writing nothing.
    static const RenameCase kCases[] = {
        {"a file onto an existing file", "/ext/a.txt", "/ext/b.txt", FSE_OK, kFileOntoFile, 7, true,
         false},
        {"a file onto its name in another case", "/ext/a.txt", "/ext/A.TXT", FSE_OK, kUnchanged,
         kAll, true, false},
        {"a folder onto an existing folder", "/ext/d", "/ext/e", FSE_EXIST, kUnchanged, kAll, true,
         false},
        {"a folder onto a file", "/ext/d", "/ext/a.txt", FSE_INVALID_NAME, kUnchanged, kAll, true,
         false},
        {"a folder onto itself", "/ext/d", "/ext/D/", FSE_INVALID_NAME, kUnchanged, kAll, true,
         false},
        {"a folder into its own subtree", "/ext/d", "/ext/d/sub/inner", FSE_INVALID_NAME,
         kUnchanged, kAll, true, false},
        {"a folder into its own subtree in another case", "/ext/d/", "/ext/D//Sub/inner",
         FSE_INVALID_NAME, kUnchanged, kAll, true, false},
        {"a missing source", "/ext/none", "/ext/other", FSE_INVALID_NAME, kUnchanged, kAll, true,
         false},
        {"into a missing folder", "/ext/a.txt", "/ext/none/a.txt", FSE_NOT_EXIST, kUnchanged, kAll,
         true, false},
        {"a folder within the volume", "/ext/d", "/ext/moved", FSE_OK, kFolderMoved, 8, true,
         false},
        {"a file to the other volume", "/ext/a.txt", "/bkp/a.txt", FSE_OK, kFileAcross, 8, false,
         false},
        {"a file onto a file of the other volume", "/ext/a.txt", "/bkp/k.txt", FSE_OK,
         kFileOntoFileAcross, 7, false, false},
        {"a folder to the other volume", "/ext/d", "/bkp/d", FSE_OK, kFolderAcross, 8, false,
         false},
        {"a folder, by a back end that cannot rename", "/ext/d", "/ext/moved", FSE_OK, kFolderMoved,
         8, false, true},
        {"a file onto a file, by a back end that cannot rename", "/ext/a.txt", "/ext/b.txt", FSE_OK,
         kFileOntoFile, 7, false, true},
    };
    constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
    static FS_Error error[kCount];
    static Trace listing[kCount];
    static bool wrote[kCount];
    static uint32_t renames[kCount];
    run_firmware(
        [] {
            Card card;
            Storage* storage = start_storage(&card);
            storage_backup_set_readonly(storage, false);
            // Storage is started once; the card is reset before each case instead.
            for (size_t i = 0; i < kCount; ++i) {
                put_rename_tree(&card);
                // Only the cases without a rename slot pick RamSlotRename; the rest pick
                // RamSlotCount. failing_error and failing_times are set the same for every case.
                card.ext.failing_slot =
                    kCases[i].without_rename_slot ? RamSlotRename : RamSlotCount;
                card.ext.failing_error = FSE_NOT_IMPLEMENTED;
                card.ext.failing_times = -1;
                // Counters are zeroed per case, so wrote and renames describe only this rename.
                card.ext.calls[RamSlotRename] = 0;
                card.ext.calls[RamSlotFileWrite] = 0;
                card.bkp.calls[RamSlotFileWrite] = 0;
                error[i] = storage_common_rename(storage, kCases[i].old_path, kCases[i].new_path);
                listing[i] = {};
                list_volumes(&card, &listing[i]);
                // File writes on either volume count, so a cross-volume copy shows up even though
                // its data lands on /bkp.
                wrote[i] = card.ext.calls[RamSlotFileWrite] + card.bkp.calls[RamSlotFileWrite] > 0;
                renames[i] = card.ext.calls[RamSlotRename];
            }
        },
        virtual_time());
    for (size_t i = 0; i < kCount; ++i) {
        const RenameCase& c = kCases[i];
        EXPECT_EQ(error[i], c.error) << c.name;
        EXPECT_THAT(listing[i].list(), ElementsAreArray(c.listing, c.listing_size)) << c.name;
        // Renames in place, and every refusal, must leave file data unwritten.
        if (c.in_place) {
            EXPECT_FALSE(wrote[i]) << c.name;
        }
        // Case 1 is left out: renaming a.txt to A.TXT succeeds without any back-end rename, which
        // the check after the loop asserts.
        if (c.in_place && c.error == FSE_OK && i != 1) {
            EXPECT_GT(renames[i], 0u) << c.name;
        }
    }
    EXPECT_EQ(renames[1], 0u);  // the case variant changes nothing
}

// A rename within a volume is refused while a handle holds the source, anything inside a source
// folder, or the destination, and on a read-only volume; nothing changes.
TEST(StorageRename, HeldOrReadOnlyEntriesStay) {
    static Trace trace;
    trace = {};
    run_firmware(
        [] {
            Card card;
            put_rename_tree(&card);
            Storage* storage = start_storage(&card);
            // One File object serves every handle in turn, the files and the folder alike.
            File* file = storage_file_alloc(storage);
            storage_file_open(file, "/ext/a.txt", FSAM_READ, FSOM_OPEN_EXISTING);
            // Error codes go into the trace as plain numbers.
            trace.addf("held file %d", storage_common_rename(storage, "/ext/a.txt", "/ext/c.txt"));
            storage_file_close(file);
            // Opened under a path in another case, the file inside d must still count as inside d.
            storage_file_open(file, "/ext/D/SUB/y.txt", FSAM_READ, FSOM_OPEN_EXISTING);
            trace.addf("held inside %d", storage_common_rename(storage, "/ext/d", "/ext/m"));
            storage_file_close(file);
            // The folder itself is held, through the same File object opened as a directory.
            storage_dir_open(file, "/ext/d");
            trace.addf("held folder %d", storage_common_rename(storage, "/ext/d", "/ext/m"));
            storage_dir_close(file);
            // b.txt stays open until the File is freed, so the destination is held while a.txt
            // would replace it.
            storage_file_open(file, "/ext/b.txt", FSAM_READ, FSOM_OPEN_EXISTING);
            trace.addf("held destination %d",
                       storage_common_rename(storage, "/ext/a.txt", "/ext/b.txt"));
            storage_file_free(file);
            // storage_backup_set_readonly is not called in this test, so /bkp is still read-only
            // and this rename is refused.
            trace.addf("read-only %d", storage_common_rename(storage, "/bkp/k.txt", "/bkp/m.txt"));
            // Each check reads 1 when its entry survived all five refused renames.
            trace.addf("kept %d %d %d %d", card.ext.exists("a.txt"), card.ext.exists("d/sub/y.txt"),
                       card.ext.content("b.txt") == "beta", card.bkp.exists("k.txt"));
        },
        virtual_time());
    EXPECT_THAT(trace.list(), ElementsAre("held file 9", "held inside 9", "held folder 9",
                                          "held destination 9", "read-only 5", "kept 1 1 1 1"));
}

// On a nearly full volume a rename that copies fails and keeps its source whole.
TEST(StorageRename, ANearlyFullVolumeKeepsTheSource) {
    // /bkp holds k.txt's 5 bytes, so 5 + 1000 leaves 1000 spare: short of big.bin's 3000 bytes and
    // of folder d's 3008 (1 + 3000 + 7). In the third case /ext holds 3000 + 3008 = 6008 bytes
    // with 1000 spare. Its rename reports FSE_NOT_IMPLEMENTED, so the rename must copy, and the
    // copy runs out of room.
    static const FaultCase kCases[] = {
        {"a file to a full volume", [](Card* c) { c->bkp.capacity = 5 + 1000; }, "/bkp/big.bin"},
        {"a folder to a full volume", [](Card* c) { c->bkp.capacity = 5 + 1000; }, "/bkp/d"},
        {"a file within a full volume that cannot rename",
         [](Card* c) {
             c->ext.capacity = 6008 + 1000;
             c->ext.failing_slot = RamSlotRename;
             c->ext.failing_error = FSE_NOT_IMPLEMENTED;
             c->ext.failing_times = -1;
         },
         "/ext/big2.bin"},
    };
    constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
    static FS_Error error[kCount];
    static bool source_kept[kCount], copy_left[kCount];
    static size_t i;
    for (i = 0; i < kCount; ++i) {
        run_firmware(
            [] {
                Card card;
                card.ext.put_file("big.bin", std::string(3000, 'b'));
                card.ext.put_dir("d");
                card.ext.put_file("d/x.txt", "x");
                card.ext.put_file("d/big.bin", std::string(3000, 'd'));
                card.ext.put_file("d/y.txt", "yyyyyyy");
                card.bkp.put_file("k.txt", "kappa");
                Storage* storage = start_storage(&card);
                storage_backup_set_readonly(storage, false);
                kCases[i].fault(&card);
                // Only the folder case moves d; the others move big.bin.
                const bool folder = strcmp(kCases[i].new_path, "/bkp/d") == 0;
                error[i] = storage_common_rename(storage, folder ? "/ext/d" : "/ext/big.bin",
                                                 kCases[i].new_path);
                // Every source file is checked in every case, so a partly moved folder counts as a
                // failure.
                source_kept[i] = card.ext.content("big.bin") == std::string(3000, 'b') &&
                                 card.ext.content("d/big.bin") == std::string(3000, 'd') &&
                                 card.ext.content("d/x.txt") == "x" &&
                                 card.ext.content("d/y.txt") == "yyyyyyy";
                // A copy left under any of the three destinations, on either volume, counts.
                copy_left[i] = card.bkp.exists("big.bin") || card.ext.exists("big2.bin") ||
                               card.bkp.exists("d/big.bin");
            },
            virtual_time());
    }
    for (i = 0; i < kCount; ++i) {
        EXPECT_EQ(error[i], FSE_INTERNAL) << kCases[i].name;
        EXPECT_TRUE(source_kept[i]) << kCases[i].name;
        EXPECT_FALSE(copy_left[i]) << kCases[i].name;
    }
}

// Recursive removal: a missing path and a file are simply removed; a tree goes whole; with one
// file held open it stops there, false, and the files after it in that folder stay.
TEST(StorageRemove, RecursiveRemoval) {
    static Trace trace;
    trace = {};
    run_firmware(
        [] {
            Card card;
            put_tree(&card.ext);
            card.ext.put_file("file.txt", "f");
            card.ext.put_dir("t");
            card.ext.put_file("t/a.txt", "a");
            card.ext.put_file("t/b.txt", "b");
            card.ext.put_file("t/c.txt", "c");
            card.ext.put_dir("t/sub");
            card.ext.put_file("t/sub/s.txt", "s");
            Storage* storage = start_storage(&card);
            // A missing path counts as removed and gives true.
            trace.addf("missing %d", storage_simply_remove_recursive(storage, "/ext/none"));
            bool removed = storage_simply_remove_recursive(storage, "/ext/file.txt");
            trace.addf("file %d %d", removed, card.ext.exists("file.txt"));
            // src is put_tree's three-level tree, empty folder included.
            removed = storage_simply_remove_recursive(storage, "/ext/src");
            trace.addf("tree %d %d", removed, card.ext.exists("src"));
            File* held = storage_file_alloc(storage);
            // b.txt is held, so removing t must stop at it.
            storage_file_open(held, "/ext/t/b.txt", FSAM_READ, FSOM_OPEN_EXISTING);
            // The trailing slash must name the same folder as "/ext/t".
            trace.addf("held %d", storage_simply_remove_recursive(storage, "/ext/t/"));
            // a.txt was removed before the walk reached b.txt; c.txt and sub, which come after it,
            // stay.
            trace.addf("left a %d b %d c %d sub %d", card.ext.exists("t/a.txt"),
                       card.ext.exists("t/b.txt"), card.ext.exists("t/c.txt"),
                       card.ext.exists("t/sub"));
            // Freeing the File releases the hold, so the second removal goes through.
            storage_file_free(held);
            removed = storage_simply_remove_recursive(storage, "/ext/t");
            trace.addf("after close %d %d", removed, card.ext.exists("t"));
            // Every entry (src, file.txt and t) has gone, and no handle is left open on /ext.
            trace.addf("entries %u handles %d", static_cast<unsigned>(card.ext.entry_count()),
                       card.ext.open_handles);
        },
        virtual_time());
    EXPECT_THAT(trace.list(),
                ElementsAre("missing 1", "file 1 0", "tree 1 0", "held 0", "left a 0 b 1 c 1 sub 1",
                            "after close 1 0", "entries 0 handles 0"));
}

}  // namespace
