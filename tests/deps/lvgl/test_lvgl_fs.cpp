// The file-system driver interface: drive letters, the default drive, paths as the driver sees
// them, reads, writes, seeks and directory listings, and the errors of unknown drives and
// missing callbacks.
#include "lvgl_memory_fs.h"
#include "lvgl_test_support.h"

namespace {

class LvglFs : public LvglTest {};

TEST_F(LvglFs, PathsReachTheDriverOfTheirLetterWithoutIt) {
    MemoryFs c('C');
    MemoryFs s('S');
    c.files["/a.txt"] = {'c'};
    s.files["/a.txt"] = {'s'};
    // Each case reads a single byte, and that byte shows which driver's file was opened: 'c' for
    // drive C, 's' for drive S.
    struct Case {
        const char* path;
        char expected;
    } cases[] = {{"C:/a.txt", 'c'}, {"S:/a.txt", 's'}, {"/a.txt", 'c'}};  // no letter: drive C
    for (const Case& k : cases) {
        lv_fs_file_t f;
        ASSERT_EQ(lv_fs_open(&f, k.path, LV_FS_MODE_RD), LV_FS_RES_OK) << k.path;
        char got = 0;
        uint32_t br = 0;
        EXPECT_EQ(lv_fs_read(&f, &got, 1, &br), LV_FS_RES_OK);
        EXPECT_EQ(br, 1u);
        EXPECT_EQ(got, k.expected) << k.path;
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
    }
    // Drive C is opened twice, once for "C:/a.txt" and once for the path with no letter. Its
    // driver gets the path with "C:" removed, so both opens record "/a.txt".
    EXPECT_EQ(c.opened, (std::vector<std::string>{"/a.txt", "/a.txt"}));
    EXPECT_EQ(s.opened, (std::vector<std::string>{"/a.txt"}));
}

TEST_F(LvglFs, UnknownLettersAndMissingFilesFail) {
    MemoryFs c('C');
    lv_fs_file_t f;
    // A letter is matched as written. Neither Q nor q has a driver, so both give NOT_EX, and no
    // driver is asked.
    EXPECT_EQ(lv_fs_open(&f, "Q:/a.txt", LV_FS_MODE_RD), LV_FS_RES_NOT_EX);
    EXPECT_EQ(lv_fs_open(&f, "q:/a.txt", LV_FS_MODE_RD), LV_FS_RES_NOT_EX);
    // Only the failure is checked here, not which error code comes back for a file the driver
    // lacks.
    EXPECT_NE(lv_fs_open(&f, "C:/missing", LV_FS_MODE_RD), LV_FS_RES_OK);
    EXPECT_FALSE(lv_fs_is_ready('Q'));
    EXPECT_TRUE(lv_fs_is_ready('C'));
    // A file that failed to open refuses every call.
    uint32_t n = 0;
    // f is left over from the failed opens above, so read and close refuse it with INV_PARAM. n
    // serves as both the one-byte buffer and the count.
    EXPECT_EQ(lv_fs_read(&f, &n, 1, &n), LV_FS_RES_INV_PARAM);
    EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_INV_PARAM);
    lv_fs_dir_t d;
    EXPECT_EQ(lv_fs_dir_open(&d, "Q:/"), LV_FS_RES_NOT_EX);
}

TEST_F(LvglFs, WriteSeekTellAndReadBack) {
    MemoryFs c('C');
    lv_fs_file_t f;
    ASSERT_EQ(lv_fs_open(&f, "C:/new.bin", LV_FS_MODE_WR), LV_FS_RES_OK);
    uint32_t bw = 0;
    EXPECT_EQ(lv_fs_write(&f, "hello", 5, &bw), LV_FS_RES_OK);
    EXPECT_EQ(bw, 5u);
    // After the write the position is 5, and seeking to 1 makes the next read start at 'e'.
    ASSERT_EQ(lv_fs_seek(&f, 1, LV_FS_SEEK_SET), LV_FS_RES_OK);
    char buf[8] = {};
    uint32_t br = 0;
    // Eight bytes are asked for and four remain. The read still succeeds and reports the short
    // count in br.
    EXPECT_EQ(lv_fs_read(&f, buf, sizeof buf, &br), LV_FS_RES_OK);
    EXPECT_EQ(br, 4u);  // only what is left
    EXPECT_STREQ(buf, "ello");
    uint32_t pos = 0;
    // SEEK_END with offset 0 moves to the file's size, 5, and tell then reports that value.
    ASSERT_EQ(lv_fs_seek(&f, 0, LV_FS_SEEK_END), LV_FS_RES_OK);
    EXPECT_EQ(lv_fs_tell(&f, &pos), LV_FS_RES_OK);
    EXPECT_EQ(pos, 5u);
    lv_fs_close(&f);
}

TEST_F(LvglFs, DirectoryListingEndsWithAnEmptyName) {
    MemoryFs c('C');
    c.files["/img/a.bin"] = {};
    c.files["/img/b.png"] = {};
    lv_fs_dir_t d;
    ASSERT_EQ(lv_fs_dir_open(&d, "C:/img"), LV_FS_RES_OK);
    std::vector<std::string> names;
    // A 16-byte buffer is enough for both names. The loop ends at the first empty name or at any
    // error result.
    char fn[16];
    while (lv_fs_dir_read(&d, fn, sizeof fn) == LV_FS_RES_OK && fn[0] != '\0') names.push_back(fn);
    EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "b.png"}));
    EXPECT_EQ(lv_fs_dir_close(&d), LV_FS_RES_OK);
}

TEST_F(LvglFs, MissingCallbacksAreNotImplementedAndALaterDriverTakesTheLetter) {
    lv_fs_drv_t bare;
    // After lv_fs_drv_init every callback is unset. With only a letter set, the open has nothing
    // to call and returns NOT_IMP.
    lv_fs_drv_init(&bare);
    bare.letter = 'D';
    lv_fs_drv_register(&bare);
    lv_fs_file_t f;
    EXPECT_EQ(lv_fs_open(&f, "D:/x", LV_FS_MODE_RD), LV_FS_RES_NOT_IMP);
    // A driver registered later for D takes the letter over from bare, so the same path now opens.
    MemoryFs d('D');
    d.files["/x"] = {1};
    EXPECT_EQ(lv_fs_open(&f, "D:/x", LV_FS_MODE_RD), LV_FS_RES_OK);
    lv_fs_close(&f);
}

}  // namespace
