// The network layer's file system over the storage service on the RAM card: stat's flags for a
// directory, a file and a missing path; a directory listed; a file read, sought and appended to
// (an open for writing creates a missing file); a directory refused by open with its warning;
// rename, remove and mkdir with their results; and the log lines under "MongooseGlue".
#include <gtest/gtest.h>
#include <mongoose.h>
#include <mongoose_fs.h>

#include <algorithm>
#include <string>
#include <vector>

#include <vesk/core/log.h>

#include "log_capture_support.h"
#include "storage_test_support.h"

namespace {

// Each observed result of the run, kept until the assertions read it after run_firmware returns.
struct FsRun {
    int stat_dir, stat_file, stat_missing;
    size_t file_size;
    std::vector<std::string> listed;
    void* dir_handle;
    void* missing_handle;
    std::string read_back, after_seek, appended;
    size_t seek_ok, seek_too_far;
    bool renamed, rename_missing, removed, remove_missing, made, made_again;
    int stat_renamed, stat_old;
};

// Callback for fs->ls: userdata is the std::vector<std::string> to which each listed name is
// appended.
void collect(const char* name, void* userdata) {
    static_cast<std::vector<std::string>*>(userdata)->push_back(name);
}

// Reads until rd returns 0, then closes the handle. A failed open gives "(none)", so a missing
// file looks different from an empty one.
std::string read_all(struct mg_fs* fs, const char* path) {
    std::string s;
    void* fd = fs->op(path, MG_FS_READ);
    if (fd == nullptr) return "(none)";
    char buf[7];  // small, so that a file takes several reads
    size_t n;
    while ((n = fs->rd(fd, buf, sizeof buf)) > 0) s.append(buf, n);
    fs->cl(fd);
    return s;
}

TEST(MongooseFs, OperationsOverTheStorageService) {
    static FsRun r;
    static vesk_test::LogCapture log;
    // Cleared on entry, so a repeated run of the test starts with no old results or captured text.
    r = FsRun{};
    log.size = 0;
    vesk_test::FirmwareConfig config;
    config.log_to_stderr = false;
    vesk_test::run_firmware(
        [] {
            storage_test::Card card;
            Storage* storage = storage_test::start_storage(&card);
            storage_simply_mkdir(storage, "/ext/www");
            storage_test::put(storage, "/ext/www/index.html", "<p>the desk</p>");
            storage_test::put(storage, "/ext/www/app.js", "run()");
            // Added after the files are put, with the level at trace, so the trace-level fs_write
            // line is captured as well.
            vesk_log_add_handler({vesk_test::LogCapture::handler, &log});
            vesk_log_set_level(VeskLogLevelTrace);

            struct mg_fs* fs = http_fs_get();
            time_t mtime = 0;
            r.stat_dir = fs->st("/ext/www", nullptr, &mtime);
            r.stat_file = fs->st("/ext/www/index.html", &r.file_size, &mtime);
            // Null size and time pointers: a missing path is expected to report 0 without them.
            r.stat_missing = fs->st("/ext/www/missing.html", nullptr, nullptr);
            fs->ls("/ext/www", collect, &r.listed);
            // Sorted, so the comparison does not depend on the order of the listing.
            std::sort(r.listed.begin(), r.listed.end());

            // A directory opened with MG_FS_DIR is expected to give no handle, along with the
            // warning checked below.
            r.dir_handle = fs->op("/ext/www", MG_FS_READ | MG_FS_DIR);
            r.missing_handle = fs->op("/ext/www/missing.html", MG_FS_READ);
            r.read_back = read_all(fs, "/ext/www/index.html");
            void* fd = fs->op("/ext/www/index.html", MG_FS_READ);
            // Skipping 3 bytes passes "<p>". The 32-byte buffer holds all 12 remaining bytes, so
            // one rd returns "the desk</p>".
            r.seek_ok = fs->sk(fd, 3);
            char buf[32] = {};
            r.after_seek.assign(buf, fs->rd(fd, buf, sizeof buf));
            fs->cl(fd);

            // Open for writing creates the file and writes at its end.
            for (const char* piece : {"first,", "second"}) {
                // If the open fails, nothing is written and the mismatch shows in `appended`
                // rather than as a crash.
                void* w = fs->op("/ext/www/new.log", MG_FS_WRITE);
                if (w != nullptr) {
                    fs->wr(w, piece, strlen(piece));
                    fs->cl(w);
                }
            }
            r.appended = read_all(fs, "/ext/www/new.log");

            r.renamed = fs->mv("/ext/www/app.js", "/ext/www/main.js");
            // app.js was already moved by the line above, so this rename's source is missing.
            r.rename_missing = fs->mv("/ext/www/app.js", "/ext/www/other.js");
            r.stat_renamed = fs->st("/ext/www/main.js", nullptr, nullptr);
            // A result of 0 shows that the old name is gone.
            r.stat_old = fs->st("/ext/www/app.js", nullptr, nullptr);
            r.removed = fs->rm("/ext/www/main.js");
            // A second remove of the same path is expected to fail.
            r.remove_missing = fs->rm("/ext/www/main.js");
            r.made = fs->mkd("/ext/www/img");
            // mkdir on a directory that already exists is expected to return false.
            r.made_again = fs->mkd("/ext/www/img");
            // Removed before the run ends, so the static capture stops receiving lines.
            vesk_log_remove_handler({vesk_test::LogCapture::handler, &log});
        },
        config);

    // Both the directory and the file are readable and writable, and only the directory adds
    // MG_FS_DIR.
    EXPECT_EQ(r.stat_dir, MG_FS_READ | MG_FS_WRITE | MG_FS_DIR);
    EXPECT_EQ(r.stat_file, MG_FS_READ | MG_FS_WRITE);
    EXPECT_EQ(r.stat_missing, 0);
    EXPECT_EQ(r.file_size, strlen("<p>the desk</p>"));
    EXPECT_EQ(r.listed, (std::vector<std::string>{"app.js", "index.html"}));
    EXPECT_EQ(r.dir_handle, nullptr);
    EXPECT_EQ(r.missing_handle, nullptr);
    EXPECT_EQ(r.read_back, "<p>the desk</p>");
    EXPECT_EQ(r.seek_ok, 1u);
    EXPECT_EQ(r.after_seek, "the desk</p>");
    EXPECT_EQ(r.appended, "first,second");
    EXPECT_TRUE(r.renamed);
    EXPECT_FALSE(r.rename_missing);
    EXPECT_EQ(r.stat_renamed, MG_FS_READ | MG_FS_WRITE);
    EXPECT_EQ(r.stat_old, 0);
    EXPECT_TRUE(r.removed);
    EXPECT_FALSE(r.remove_missing);
    EXPECT_TRUE(r.made);
    EXPECT_FALSE(r.made_again);

    const std::string text = log.text();
    // "first," and "second" are each six bytes, so either write gives result=6.
    for (const char* line : {
             "[D][MongooseGlue] fs_stat: /ext/www\r\n",
             "[D][MongooseGlue] fs_list: /ext/www\r\n",
             "[W][MongooseGlue] TODO: fs_open MG_FS_DIR\r\n",
             "[D][MongooseGlue] fs_open: /ext/www/index.html (flags: 0x1)\r\n",
             "[D][MongooseGlue] fs_open: /ext/www/new.log (flags: 0x2)\r\n",
             "[T][MongooseGlue] fs_write: result=6\r\n",
             "[D][MongooseGlue] fs_rename: /ext/www/app.js -> /ext/www/main.js\r\n",
             "[D][MongooseGlue] fs_remove: /ext/www/main.js\r\n",
             "[D][MongooseGlue] fs_mkdir: /ext/www/img\r\n",
             "[D][MongooseGlue] fs_mkdir: result=0\r\n",
         }) {
        // "[D][MongooseGlue] " then the colour's reset before the text.
        std::string needle = line;
        // The needle is "[D][MongooseGlue] ". The "] " is found at 16, so the reset goes in at 18,
        // just after the space.
        needle.insert(needle.find("] ", 3) + 2, "\x1b[0m");
        EXPECT_NE(text.find(needle), std::string::npos) << line;
    }
}

}  // namespace
