// Creating a folder with its missing parents on the RAM card: what is created, in which order and
// with which log lines; existing folders and the volume roots; failures of a parent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <toolbox/storage/path_create_dir.h>
#include <vesk/core/log.h>

#include "log_capture_support.h"
#include "storage_test_support.h"

using namespace vesk_test;
using namespace storage_test;
using ::testing::ElementsAreArray;

namespace {

// One row: setup prepares the card before the call, and afterwards the result, the listed folders,
// the mkdir count and the captured log lines are checked.
struct CreateCase {
    const char* name;
    void (*setup)(Card*);
    const char* path;
    FS_Error expected;
    std::vector<const char*> folders;  // inside /ext, existing afterwards
    uint32_t mkdir_calls;              // on both volumes
    std::vector<std::string> log;      // messages under the tag "Path", in order
};

// Setup for rows that start from an empty card.
void nothing(Card*) {}

TEST(PathRecursiveCreateDir, Cases) {
    // Worked rows: with "a" already present, only a/b is made, in one call. A file at /ext/f makes
    // the first mkdir fail with FSE_EXIST, and g is never tried. The requested folder itself is
    // never logged when it fails, but each parent level is. /bkp is refused with no mkdir reaching
    // either volume. The /data row makes five calls but logs only its two levels under /data.
    static const CreateCase kCases[] = {
        {"three missing levels, top down",
         nothing,
         "/ext/a/b/c",
         FSE_OK,
         {"a", "a/b", "a/b/c"},
         3,
         {"Created directory: /ext/a", "Created directory: /ext/a/b",
          "Created directory: /ext/a/b/c"}},
        {"only the missing ones",
         [](Card* c) { c->ext.put_dir("a"); },
         "/ext/a/b",
         FSE_OK,
         {"a", "a/b"},
         1,
         {"Created directory: /ext/a/b"}},
        {"an existing folder",
         [](Card* c) { c->ext.put_dir("a"); },
         "/ext/a",
         FSE_OK,
         {"a"},
         0,
         {}},
        {"the root of /ext", nothing, "/ext", FSE_OK, {}, 0, {}},
        {"the root of /bkp", nothing, "/bkp/", FSE_OK, {}, 0, {}},
        {"trailing slash and whitespace",
         nothing,
         " /ext/a/b/ ",
         FSE_OK,
         {"a", "a/b"},
         2,
         {"Created directory: /ext/a", "Created directory: /ext/a/b"}},
        {"a parent that is a file",
         [](Card* c) { c->ext.put_file("f", "data"); },
         "/ext/f/g",
         FSE_EXIST,
         {},
         1,
         {"Failed to create directory: /ext/f"}},
        {"the read-only backup volume",
         nothing,
         "/bkp/x/y",
         FSE_DENIED,
         {},
         0,
         {"Failed to create directory: /bkp/x"}},
        {"a failing card, reported by every level above",
         [](Card* c) {
             // Makes mkdir on /ext fail. The first attempt, at /ext/a, already fails, so one call
             // is counted.
             c->ext.failing_slot = RamSlotMkdir;
             c->ext.failing_times = -1;
         },
         "/ext/a/b/c",
         FSE_INTERNAL,
         {},
         1,
         {"Failed to create directory: /ext/a", "Failed to create directory: /ext/a/b"}},
        {"the last level failing",
         [](Card* c) { c->ext.put_file("a", ""); },
         "/ext/a",
         FSE_EXIST,
         {},
         1,
         {}},
        {"the application's data folder, made by the service on the way",
         nothing,
         "/data/cfg/sub",
         FSE_OK,
         {"apps_data/test", "apps_data/test/cfg", "apps_data/test/cfg/sub"},
         5,
         {"Created directory: /data/cfg", "Created directory: /data/cfg/sub"}},
        {"a path without a volume", nothing, "name", FSE_INVALID_NAME, {}, 0, {}},
        {"an empty path", nothing, "", FSE_INVALID_NAME, {}, 0, {}},
    };
    // The lambda passed to run_firmware captures nothing, so the row comes in and the results go
    // out through these function-local statics.
    for (const CreateCase& c : kCases) {
        static const CreateCase* current;
        static LogCapture log;
        static FS_Error result;
        static bool folders_exist;
        static uint32_t mkdir_calls;
        current = &c;
        // Clears messages from earlier rows before capturing this row's lines.
        log.size = 0;
        run_firmware(
            [] {
                vesk_log_set_level(VeskLogLevelDebug);
                Card card;
                Storage* storage = start_storage(&card);
                // Setup may make folders itself, so the mkdir counters are zeroed after it and
                // count only the call under test.
                current->setup(&card);
                card.ext.calls[RamSlotMkdir] = 0;
                card.bkp.calls[RamSlotMkdir] = 0;
                // The handler is attached only around the call, so lines from starting storage and
                // from setup are not captured.
                vesk_log_add_handler({LogCapture::handler, &log});
                result = path_recursive_create_dir(storage, current->path);
                vesk_log_remove_handler({LogCapture::handler, &log});
                // Cleared after the call, so nothing that runs afterwards on the card is made to
                // fail.
                card.ext.failing_times = 0;
                folders_exist = true;
                // Rows that expect failure list no folders, so folders_exist stays true for them.
                for (const char* folder : current->folders) {
                    folders_exist = folders_exist && card.ext.is_dir(folder);
                }
                mkdir_calls = card.ext.calls[RamSlotMkdir] + card.bkp.calls[RamSlotMkdir];
            },
            virtual_time());
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_TRUE(folders_exist) << c.name;
        EXPECT_EQ(mkdir_calls, c.mkdir_calls) << c.name;
        std::vector<std::string> path_lines;
        // Only the create and fail lines are kept, so other storage messages do not matter. The
        // kept lines must match in order.
        for (const std::string& line : log.messages()) {
            if (line.find("Created directory") != std::string::npos ||
                line.find("Failed to create directory") != std::string::npos) {
                path_lines.push_back(line);
            }
        }
        EXPECT_THAT(path_lines, ElementsAreArray(c.log)) << c.name;
    }
}

}  // namespace
