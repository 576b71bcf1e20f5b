// The download sink: its folder rule as a table, then on the RAM card the refusal of a path
// outside /ext and /bkp without touching storage, the parents created, an older file replaced,
// and removal.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <vesk/core/log.h>

#include "fetch_file_save.h"
#include "log_capture_support.h"
#include "storage_test_support.h"
#include "update_path_cases.h"

using namespace vesk_test;
using namespace storage_test;

// Each row of the shared table goes straight to fetch_file_save_path_allowed with no storage
// started, and the path is streamed on a mismatch so the failing row is named.
TEST(FetchFileSave, FolderRule) {
    for (const auto& c : update_path_cases::kDownload) {
        EXPECT_EQ(fetch_file_save_path_allowed(c.path), c.expected) << c.path;
    }
}

TEST(FetchFileSave, CreatesReplacesAndRemoves) {
    // Static because the lambda given to run_firmware captures nothing: results cross from the
    // firmware run back to the test through these, and are checked only after run_firmware
    // returns.
    static LogCapture log;
    static bool refused, data_untouched, written, short_refused_kept, replaced, removed, kept;
    // Reset so only text logged during this run is searched.
    log.size = 0;
    run_firmware([] {
        vesk_log_add_handler({LogCapture::handler, &log});
        Card card;
        Storage* storage = start_storage(&card);
        refused = fetch_file_save_alloc("/data/f.bin") == nullptr;
        // A refused allocation must not create /data as a side effect.
        data_untouched = !storage_common_exists(storage, "/data");

        storage_simply_mkdir(storage, "/ext/dl");
        // 21 bytes, more than the 3 written later, so reading back exactly 3 shows the old file
        // was replaced rather than overwritten in place.
        storage_simply_write_entire_file(storage, "/ext/dl/old.bin", "an older, longer body", 21);
        FetchFileSave* sink = fetch_file_save_alloc("/ext/dl/old.bin");
        written = sink && fetch_file_save_write(sink, reinterpret_cast<const uint8_t*>("new"), 3);
        if (sink) fetch_file_save_free(sink);
        char buffer[32] = {};
        replaced = storage_simply_read_entire_file(storage, "/ext/dl/old.bin", buffer,
                                                   sizeof buffer) == 3 &&
                   memcmp(buffer, "new", 3) == 0;

        // Three missing parent folders under /ext; the file must already exist right after
        // allocation, before any write.
        sink = fetch_file_save_alloc("/ext/a/b/c/part.bin");
        short_refused_kept = sink && storage_file_exists(storage, "/ext/a/b/c/part.bin");
        if (sink) {
            fetch_file_save_write(sink, reinterpret_cast<const uint8_t*>("xy"), 2);
            fetch_file_save_remove(sink);
            // After removal a further write must fail, and that failure logs "File is not open for
            // writing", which is checked below.
            short_refused_kept =
                short_refused_kept &&
                !fetch_file_save_write(sink, reinterpret_cast<const uint8_t*>("z"), 1);
            fetch_file_save_free(sink);
        }
        removed = !storage_common_exists(storage, "/ext/a/b/c/part.bin");
        // Removal deletes only the file; the folders created for it stay.
        kept = storage_dir_exists(storage, "/ext/a/b/c");
        vesk_log_remove_handler({LogCapture::handler, &log});
    });
    const std::string text = log.text();
    EXPECT_TRUE(refused);
    EXPECT_NE(text.find("File path must be within /ext or /bkp: /data/f.bin"), std::string::npos)
        << text;
    EXPECT_TRUE(data_untouched);
    EXPECT_TRUE(written);
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(short_refused_kept);
    EXPECT_NE(text.find("File is not open for writing"), std::string::npos) << text;
    EXPECT_TRUE(removed);
    EXPECT_TRUE(kept);
}
