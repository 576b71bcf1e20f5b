// copy and rename of the "storage" command through a pipe (on the storage client's copy and
// rename).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "storage_cli_test_support.h"

using namespace vesk_test;
using namespace storage_test;

namespace {

struct CopyCase {
    const char* name;
    const char* args;
    const char* output;
    bool old_left;       // /ext/a.txt still there
    const char* target;  // path inside /ext that must hold "hello" afterwards, or null
};

class StorageCliCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(StorageCliCopy, Results) {
    // The lambdas below capture nothing, so the current case and the kept bytes live in statics
    // they can reach; c is reassigned on each run so it always holds this run's parameter.
    static CopyCase c;
    c = GetParam();
    // Filled by the inspection lambda after the command has run, and read through exists and str()
    // once run_storage_command returns.
    static KeptBytes<64> old_file, target;
    run_storage_command(
        c.args,
        [](Card& card, Storage*) {
            // a.txt is the source of every case, b.txt is the existing file for the collision
            // cases, and d is the folder that new targets go into.
            card.ext.put_file("a.txt", "hello");
            card.ext.put_file("b.txt", "other");
            card.ext.put_dir("d");
        },
        NoHost{},
        [](Card& card) {
            old_file.keep(card.ext, "a.txt");
            // Only cases that expect success name a target; for the failing ones nothing new must
            // appear, so nothing is kept.
            if (c.target) target.keep(card.ext, c.target);
        });
    EXPECT_EQ(g_cli_output.text(), c.output) << "storage " << c.args;
    // False only for the two renames that succeed; a failed rename, like every copy, leaves a.txt
    // in place.
    EXPECT_EQ(old_file.exists, c.old_left);
    if (c.target) {
        EXPECT_EQ(target.str(), "hello") << c.target;
    }
}

// The same collision gives different results: copy onto b.txt fails with "already exist", while
// rename over b.txt succeeds and b.txt then holds "hello". A missing source reports "not exist"
// for copy but "invalid name/path" for rename. A quoted path with a space counts as one argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, StorageCliCopy,
    ::testing::Values(CopyCase{"Copy", "copy /ext/a.txt /ext/d/c.txt", "", true, "d/c.txt"},
                      CopyCase{"CopyToQuotedPath", "copy /ext/a.txt \"/ext/d/new name.txt\"", "",
                               true, "d/new name.txt"},
                      CopyCase{"CopyOntoAnExistingFile", "copy /ext/a.txt /ext/b.txt",
                               "Storage error: file/dir already exist\r\n", true, nullptr},
                      CopyCase{"CopyOfAMissingFile", "copy /ext/none.txt /ext/c.txt",
                               "Storage error: file/dir not exist\r\n", true, nullptr},
                      CopyCase{"CopyToTheLockedBackupVolume", "copy /ext/a.txt /bkp/a.txt",
                               "Storage error: access denied\r\n", true, nullptr},
                      CopyCase{"Rename", "rename /ext/a.txt /ext/d/c.txt", "", false, "d/c.txt"},
                      CopyCase{"RenameReplacesAnExistingFile", "rename /ext/a.txt /ext/b.txt", "",
                               false, "b.txt"},
                      CopyCase{"RenameOfAMissingFile", "rename /ext/none.txt /ext/c.txt",
                               "Storage error: invalid name/path\r\n", true, nullptr}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// Without the new path both print the usage and change nothing.
TEST(StorageCliStreams, NewPathIsRequired) {
    // The third line has an unclosed quote, so its new path is not accepted either.
    for (const char* args : {"copy /ext/a.txt", "rename /ext/a.txt", "copy /ext/a.txt \"open"}) {
        // left is true only if a.txt is still there and is the card's only entry, so nothing was
        // created or moved.
        static bool left;
        run_storage_command(
            args, [](Card& card, Storage*) { card.ext.put_file("a.txt", "hello"); }, NoHost{},
            [](Card& card) { left = card.ext.exists("a.txt") && card.ext.entry_count() == 1; });
        // Only "Usage:" and the CR after it are compared, so the rest of the usage text is not
        // pinned.
        EXPECT_EQ(g_cli_output.view().substr(0, 7), "Usage:\r") << args;
        EXPECT_TRUE(left) << args;
    }
}

}  // namespace
