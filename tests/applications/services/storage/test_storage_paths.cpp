// Paths: which volume a path selects, the back end's form of a path, the aliases of the calling
// application (with the data folder created on open and nothing on stat), refused spellings and
// the equivalence of two paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <storage_internal.h>

#include "storage_test_support.h"

using namespace vesk_test;
using namespace storage_test;

namespace {

struct StatusCase {
    const char* path;
    FS_Error expected;
};

// Volume selection: "/ext" and "/bkp" alone or followed by "/"; every other spelling selects no
// volume; "." and ".." segments are refused before any volume is asked.
TEST(StoragePaths, VolumeSelection) {
    static const StatusCase kCases[] = {
        {"/ext", FSE_OK},
        {"/bkp", FSE_OK},
        {"/ext/", FSE_OK},
        {"/ext/some/file", FSE_OK},
        {"/bkp/x", FSE_OK},
        {"/extra", FSE_INVALID_NAME},
        {"/bkpx", FSE_INVALID_NAME},
        {"/ex", FSE_INVALID_NAME},
        {"", FSE_INVALID_NAME},
        {"ext", FSE_INVALID_NAME},
        {"/EXT", FSE_INVALID_NAME},
        {"/usr/ext", FSE_INVALID_NAME},
        {"/ext/../bkp", FSE_INVALID_NAME},
        {"/ext/a/./b", FSE_INVALID_NAME},
        {"/ext/..", FSE_INVALID_NAME},
        {"/ext/a/..b", FSE_OK},
    };
    static FS_Error got[sizeof kCases / sizeof kCases[0]];
    run_firmware(
        [] {
            Card card;
            Storage* storage = start_storage(&card);
            for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
                got[i] = storage_sd_status(storage, kCases[i].path);
            }
        },
        virtual_time());
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        EXPECT_EQ(got[i], kCases[i].expected) << kCases[i].path;
    }
}

// A volume that did not mount answers FSE_NOT_READY to every path request; a path of no volume
// is still FSE_INVALID_NAME.
TEST(StoragePaths, AnUnmountedVolumeIsNotReady) {
    static FS_Error status_ext, stat_ext, mkdir_ext, status_bkp, status_bad;
    run_firmware(
        [] {
            Card card;
            card.ext.mount_result = FSE_INTERNAL;
            Storage* storage = start_storage(&card);
            status_ext = storage_sd_status(storage, "/ext");
            stat_ext = storage_common_stat(storage, "/ext/a", nullptr);
            mkdir_ext = storage_common_mkdir(storage, "/ext/a");
            status_bkp = storage_sd_status(storage, "/bkp");
            status_bad = storage_sd_status(storage, "/extra");
        },
        virtual_time());
    EXPECT_EQ(status_ext, FSE_NOT_READY);
    EXPECT_EQ(stat_ext, FSE_NOT_READY);
    EXPECT_EQ(mkdir_ext, FSE_NOT_READY);
    EXPECT_EQ(status_bkp, FSE_OK);
    EXPECT_EQ(status_bad, FSE_INVALID_NAME);
}

struct MappingCase {
    const char* path;
    const char* backend_path;
};

// The back end gets its volume prefix followed by the path after the volume name, in the
// canonical spelling (doubled and trailing "/" dropped).
TEST(StoragePaths, BackEndPathMapping) {
    static const MappingCase kCases[] = {
        {"/ext/apps_data/x", "1://apps_data/x"},
        {"/ext", "1:/"},
        {"/ext/", "1:/"},
        {"/bkp/recovery/update.json", "0://recovery/update.json"},
        {"/ext//a///b/", "1://a/b"},
    };
    static char got[sizeof kCases / sizeof kCases[0]][64];
    run_firmware(
        [] {
            Card card;
            Storage* storage = start_storage(&card);
            for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
                storage_common_stat(storage, kCases[i].path, nullptr);
                RamVolume& volume = kCases[i].path[1] == 'e' ? card.ext : card.bkp;
                snprintf(got[i], sizeof got[i], "%s", volume.last_path.c_str());
            }
        },
        virtual_time());
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        EXPECT_STREQ(got[i], kCases[i].backend_path) << kCases[i].path;
    }
}

// "/data/settings.json" from the application "vorn_timer" is its own data folder's file, and
// opening it creates /ext/apps_data and /ext/apps_data/vorn_timer; a stat of "/data/..." from
// another application creates nothing; "/assets" is never created.
TEST(StoragePaths, DataAliasFollowsTheCallersApplication) {
    static bool opened, folders, stat_created_folder, assets_created, written;
    static FS_Error stat_error, assets_error;
    static char content[32];
    static char assets_path[64], prefix_path[64];
    run_firmware(
        [] {
            Card card;
            Storage* storage = start_storage(&card);
            auto timer = [storage] {
                File* file = storage_file_alloc(storage);
                opened =
                    storage_file_open(file, "/data/settings.json", FSAM_WRITE, FSOM_OPEN_ALWAYS);
                written = storage_file_write(file, "{}", 2) == 2;
                storage_file_free(file);
            };
            join_within(start_thread("Timer", "vorn_timer", &timer), 1000);
            folders = card.ext.is_dir("apps_data") && card.ext.is_dir("apps_data/vorn_timer");
            auto other = [storage, &card] {
                stat_error = storage_common_stat(storage, "/data/settings.json", nullptr);
                stat_created_folder = card.ext.exists("apps_data/other");
                assets_error = storage_common_stat(storage, "/assets/theme.json", nullptr);
                snprintf(assets_path, sizeof assets_path, "%s", card.ext.last_path.c_str());
                assets_created = card.ext.exists("apps_assets");
                storage_common_stat(storage, "/datafile", nullptr);
                snprintf(prefix_path, sizeof prefix_path, "%s", card.ext.last_path.c_str());
            };
            join_within(start_thread("Other", "other", &other), 1000);
            snprintf(content, sizeof content, "%s",
                     card.ext.content("apps_data/vorn_timer/settings.json").c_str());
        },
        virtual_time());
    EXPECT_TRUE(opened);
    EXPECT_TRUE(folders);
    EXPECT_TRUE(written);
    EXPECT_STREQ(content, "{}");
    EXPECT_EQ(stat_error, FSE_NOT_EXIST);
    EXPECT_FALSE(stat_created_folder);
    EXPECT_EQ(assets_error, FSE_NOT_EXIST);
    EXPECT_STREQ(assets_path, "1://apps_assets/other/theme.json");
    EXPECT_FALSE(assets_created);
    // The alias test is a plain prefix test.
    EXPECT_STREQ(prefix_path, "1://apps_data/otherfile");
}

// Resolving a path in place applies the alias (and creates the data folder) and nothing else.
TEST(StoragePaths, ResolvePathRewritesTheCallersString) {
    static char resolved[64];
    static bool folder;
    run_firmware(
        [] {
            Card card;
            Storage* storage = start_storage(&card);
            VeskString* path = vesk_string_alloc_set_str("/data/a.txt");
            vesk_service_call(storage->message_queue,
                              StorageRequestCommonResolvePath{path, vesk_thread_get_current_id()});
            snprintf(resolved, sizeof resolved, "%s", vesk_string_get_cstr(path));
            folder = card.ext.is_dir("apps_data/test");
            vesk_string_free(path);
        },
        virtual_time());
    EXPECT_STREQ(resolved, "/ext/apps_data/test/a.txt");
    EXPECT_TRUE(folder);
}

struct EquivalenceCase {
    const char* path1;
    const char* path2;
    bool expected;
};

TEST(StoragePaths, EquivalentPaths) {
    static const EquivalenceCase kCases[] = {
        {"/ext/a", "/ext/a", true},
        {"/ext/A", "/ext/a/", true},
        {"/ext//dir/File.TXT", "/ext/dir/file.txt", true},
        {"/data/x", "/ext/apps_data/test/x", true},
        {"/ext/a", "/ext/b", false},
        {"/ext/a", "/bkp/a", false},
        {"/ext/a", "/extra/a", false},
        {"/ext/a/../b", "/ext/b", false},
    };
    static bool got[sizeof kCases / sizeof kCases[0]];
    run_firmware(
        [] {
            Card card;
            Storage* storage = start_storage(&card);
            for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
                got[i] = storage_common_equivalent_path(storage, kCases[i].path1, kCases[i].path2);
            }
        },
        virtual_time());
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        EXPECT_EQ(got[i], kCases[i].expected) << kCases[i].path1 << " " << kCases[i].path2;
    }
}

// With the subdirectory test, the question is whether the second path lies in the first.
TEST(StoragePaths, EquivalentPathsInsideAFolder) {
    static const EquivalenceCase kCases[] = {
        {"/ext/a", "/ext/a/b", true}, {"/ext/A/", "/ext/a/b/c", true}, {"/ext/a", "/ext/a", true},
        {"/ext/a", "/ext/ab", false}, {"/ext/a/b", "/ext/a", false},
    };
    static bool got[sizeof kCases / sizeof kCases[0]];
    run_firmware(
        [] {
            Card card;
            Storage* storage = start_storage(&card);
            for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
                got[i] = storage_request_path_within(storage, kCases[i].path1, kCases[i].path2);
            }
        },
        virtual_time());
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        EXPECT_EQ(got[i], kCases[i].expected) << kCases[i].path1 << " " << kCases[i].path2;
    }
}

}  // namespace
