// The folder walk on the RAM card: the order of entries (each entry before the contents of the
// folder it names, the walk coming back to the right place in the parent), filters, the walk of
// one level, and reads that fail mid-walk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <toolbox/storage/dir_walk.h>

#include "storage_test_support.h"

using namespace vesk_test;
using namespace storage_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Each result as "<path> D" for a folder or "<path> F<size>" for a file, then how the walk ended
// ("Last", "Error"), or "Runaway" after 50 results (a walk that lost its place in a parent may
// go round for ever).
void walk_to_end(DirWalk* walk, Trace* trace) {
    VeskString* path = vesk_string_alloc();
    for (int results = 0;; ++results) {
        if (results == 50) {
            trace->add("Runaway");
            break;
        }
        FileInfo info = {};
        const DirWalkResult result = dir_walk_read(walk, path, &info);
        if (result == DirWalkLast) {
            trace->add("Last");
            break;
        }
        if (result == DirWalkError) {
            trace->add("Error");
            break;
        }
        if (file_info_is_dir(&info)) {
            trace->addf("%s D", vesk_string_get_cstr(path));
        } else {
            trace->addf("%s F%u", vesk_string_get_cstr(path), static_cast<unsigned>(info.size));
        }
    }
    vesk_string_free(path);
}

// The folder "t" listing folder a (holding file x) before file b.
void small_tree(RamVolume* ext) {
    ext->put_dir("t");
    ext->put_dir("t/a");
    ext->put_file("t/a/x", "xx");
    ext->put_file("t/b", "b");
}

// Three levels, with folders between files, so that coming back up must skip exactly the
// entries read before: t lists a.txt, m, z.txt; m lists k, l.txt; k lists deep.bin, more (empty).
void three_level_tree(RamVolume* ext) {
    ext->put_dir("t");
    ext->put_file("t/a.txt", "a");
    ext->put_dir("t/m");
    ext->put_dir("t/m/k");
    ext->put_file("t/m/k/deep.bin", "deep");
    ext->put_dir("t/m/k/more");
    ext->put_file("t/m/l.txt", "ll");
    ext->put_file("t/z.txt", "zzz");
}

bool files_only(const char*, FileInfo* info, void*) {
    return !file_info_is_dir(info);
}

// Refuses the entry whose name is the context.
bool all_but(const char* name, FileInfo*, void* context) {
    return strcmp(name, static_cast<const char*>(context)) != 0;
}

struct OrderCase {
    const char* name;
    void (*tree)(RamVolume*);
    bool recursive;
    DirWalkFilterCb filter;
    const char* filter_context;
    std::vector<std::string> expected;
};

TEST(DirWalk, OrderOfEntries) {
    static const OrderCase kCases[] = {
        {"folder a before file b",
         small_tree,
         true,
         nullptr,
         nullptr,
         {"/ext/t/a D", "/ext/t/a/x F2", "/ext/t/b F1", "Last"}},
        {"three levels",
         three_level_tree,
         true,
         nullptr,
         nullptr,
         {"/ext/t/a.txt F1", "/ext/t/m D", "/ext/t/m/k D", "/ext/t/m/k/deep.bin F4",
          "/ext/t/m/k/more D", "/ext/t/m/l.txt F2", "/ext/t/z.txt F3", "Last"}},
        {"files only: refused folders are still walked",
         three_level_tree,
         true,
         files_only,
         nullptr,
         {"/ext/t/a.txt F1", "/ext/t/m/k/deep.bin F4", "/ext/t/m/l.txt F2", "/ext/t/z.txt F3",
          "Last"}},
        {"one folder refused by name, its contents kept",
         three_level_tree,
         true,
         all_but,
         "k",
         {"/ext/t/a.txt F1", "/ext/t/m D", "/ext/t/m/k/deep.bin F4", "/ext/t/m/k/more D",
          "/ext/t/m/l.txt F2", "/ext/t/z.txt F3", "Last"}},
        {"one level",
         three_level_tree,
         false,
         nullptr,
         nullptr,
         {"/ext/t/a.txt F1", "/ext/t/m D", "/ext/t/z.txt F3", "Last"}},
        {"one level, files only",
         three_level_tree,
         false,
         files_only,
         nullptr,
         {"/ext/t/a.txt F1", "/ext/t/z.txt F3", "Last"}},
        {"an empty folder",
         [](RamVolume* ext) { ext->put_dir("t"); },
         true,
         nullptr,
         nullptr,
         {"Last"}},
    };
    for (const OrderCase& c : kCases) {
        static const OrderCase* current;
        static Trace trace;
        static bool opened;
        static int handles_after;
        current = &c;
        trace.count = 0;
        run_firmware(
            [] {
                Card card;
                current->tree(&card.ext);
                Storage* storage = start_storage(&card);
                DirWalk* walk = dir_walk_alloc(storage);
                dir_walk_set_recursive(walk, current->recursive);
                if (current->filter) {
                    dir_walk_set_filter_cb(walk, current->filter,
                                           const_cast<char*>(current->filter_context));
                }
                opened = dir_walk_open(walk, "/ext/t");
                walk_to_end(walk, &trace);
                dir_walk_free(walk);
                handles_after = card.ext.open_handles;
            },
            virtual_time());
        EXPECT_TRUE(opened) << c.name;
        EXPECT_THAT(trace.list(), ElementsAreArray(c.expected)) << c.name;
        EXPECT_EQ(handles_after, 0) << c.name;
    }
}

// The walk holds one handle at any depth; a closed walk opens again from the start, and results
// need neither a path nor an information record.
TEST(DirWalk, OneHandleAndReopening) {
    static int most_handles;
    static Trace first, second;
    static DirWalkResult without_outputs[3];
    run_firmware(
        [] {
            Card card;
            three_level_tree(&card.ext);
            Storage* storage = start_storage(&card);
            DirWalk* walk = dir_walk_alloc(storage);
            dir_walk_open(walk, "/ext/t");
            VeskString* path = vesk_string_alloc();
            most_handles = 0;
            while (first.count < 50 && dir_walk_read(walk, path, nullptr) == DirWalkOK) {
                first.add(vesk_string_get_cstr(path));
                if (card.ext.open_handles > most_handles) most_handles = card.ext.open_handles;
            }
            dir_walk_close(walk);
            dir_walk_open(walk, "/ext/t/m");
            while (second.count < 50 && dir_walk_read(walk, path, nullptr) == DirWalkOK) {
                second.add(vesk_string_get_cstr(path));
            }
            dir_walk_close(walk);
            dir_walk_open(walk, "/ext/t/m/k");
            for (DirWalkResult& result : without_outputs) {
                result = dir_walk_read(walk, nullptr, nullptr);
            }
            vesk_string_free(path);
            dir_walk_free(walk);
        },
        virtual_time());
    EXPECT_EQ(first.count, 7u);
    EXPECT_EQ(most_handles, 1);
    EXPECT_THAT(second.list(), ElementsAre("/ext/t/m/k", "/ext/t/m/k/deep.bin", "/ext/t/m/k/more",
                                           "/ext/t/m/l.txt"));
    EXPECT_THAT(without_outputs, ElementsAre(DirWalkOK, DirWalkOK, DirWalkLast));
}

// A name of 255 bytes comes back whole.
TEST(DirWalk, LongestNameWhole) {
    static char returned[512];
    static const std::string kName(255, 'n');
    run_firmware(
        [] {
            Card card;
            card.ext.put_dir("t");
            card.ext.put_file(("t/" + kName).c_str(), "");
            Storage* storage = start_storage(&card);
            DirWalk* walk = dir_walk_alloc(storage);
            dir_walk_open(walk, "/ext/t");
            VeskString* path = vesk_string_alloc();
            if (dir_walk_read(walk, path, nullptr) == DirWalkOK) {
                snprintf(returned, sizeof returned, "%s", vesk_string_get_cstr(path));
            }
            vesk_string_free(path);
            dir_walk_free(walk);
        },
        virtual_time());
    EXPECT_EQ(std::string(returned), "/ext/t/" + kName);
}

// Failures: a folder that cannot be opened, a read failing mid-walk, and a parent that lost
// entries while the walk was below it, so that reading back to the saved place fails.
TEST(DirWalk, Failures) {
    static bool opened_missing;
    static FS_Error missing_error, read_error, shrunk_error;
    static Trace mid_walk, shrunk;
    run_firmware(
        [] {
            Card card;
            three_level_tree(&card.ext);
            Storage* storage = start_storage(&card);
            DirWalk* walk = dir_walk_alloc(storage);
            opened_missing = dir_walk_open(walk, "/ext/nothing");
            missing_error = dir_walk_get_error(walk);
            dir_walk_close(walk);

            // The read in the empty folder more, just entered, fails.
            dir_walk_open(walk, "/ext/t");
            VeskString* path = vesk_string_alloc();
            while (mid_walk.count < 50 && dir_walk_read(walk, path, nullptr) == DirWalkOK) {
                mid_walk.add(vesk_string_get_cstr(path));
                if (vesk_string_equal_str(path, "/ext/t/m/k/more")) {
                    card.ext.failing_slot = RamSlotDirRead;
                    card.ext.failing_times = 1;
                }
            }
            read_error = dir_walk_get_error(walk);
            dir_walk_close(walk);

            // Below m, t loses a.txt and z.txt: back in t, the second entry to skip is missing.
            dir_walk_open(walk, "/ext/t");
            while (shrunk.count < 50 && dir_walk_read(walk, path, nullptr) == DirWalkOK) {
                shrunk.add(vesk_string_get_cstr(path));
                if (vesk_string_equal_str(path, "/ext/t/m/l.txt")) {
                    storage_common_remove(storage, "/ext/t/a.txt");
                    storage_common_remove(storage, "/ext/t/z.txt");
                }
            }
            shrunk_error = dir_walk_get_error(walk);
            vesk_string_free(path);
            dir_walk_free(walk);
        },
        virtual_time());
    EXPECT_FALSE(opened_missing);
    EXPECT_EQ(missing_error, FSE_NOT_EXIST);
    EXPECT_THAT(mid_walk.list(), ElementsAre("/ext/t/a.txt", "/ext/t/m", "/ext/t/m/k",
                                             "/ext/t/m/k/deep.bin", "/ext/t/m/k/more"));
    EXPECT_EQ(read_error, FSE_INTERNAL);
    EXPECT_THAT(shrunk.list(),
                ElementsAre("/ext/t/a.txt", "/ext/t/m", "/ext/t/m/k", "/ext/t/m/k/deep.bin",
                            "/ext/t/m/k/more", "/ext/t/m/l.txt"));
    EXPECT_EQ(shrunk_error, FSE_NOT_EXIST);
}

}  // namespace
