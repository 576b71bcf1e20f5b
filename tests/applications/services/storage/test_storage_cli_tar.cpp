// extract of the "storage" command through a pipe (on the tar archives), with archives made by
// GNU tar: the entry lines, the result line, and the files unpacked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "storage_cli_test_support.h"

using namespace vesk_test;
using namespace storage_test;

namespace {

// An archive made by GNU tar of a folder "dir" with a.txt and sub/b.txt; `flags` picks plain
// (-c) or gzip (-cz).
std::string gnu_tar(const char* flags) {
    char folder[] = "/tmp/storage_cli_tar_XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    const std::string base = folder;
    const std::string make = "mkdir -p " + base + "/dir/sub && printf hello > " + base +
                             "/dir/a.txt && printf bee > " + base + "/dir/sub/b.txt && tar " +
                             flags + "f " + base + "/x.tar --sort=name -C " + base + " dir";
    EXPECT_EQ(system(make.c_str()), 0);
    std::ifstream in(base + "/x.tar", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(system(("rm -rf " + base).c_str()), 0);
    return bytes.str();
}

const char kEntries[] = "\tD dir/\r\n\tF dir/a.txt\r\n\tD dir/sub/\r\n\tF dir/sub/b.txt\r\n";

struct ExtractResult {
    KeptBytes<64> a, b;
};

ExtractResult g_result;

void run_extract(const char* args, const std::string& archive) {
    static const std::string* s_archive;
    s_archive = &archive;
    run_storage_command(
        args,
        [](Card& card, Storage*) {
            card.ext.put_file("x.tar", *s_archive);
            card.ext.put_dir("out");
        },
        NoHost{},
        [](Card& card) {
            g_result.a.keep(card.ext, "out/dir/a.txt");
            g_result.b.keep(card.ext, "out/dir/sub/b.txt");
        });
}

// Plain and gzip archives, told apart from their bytes: every entry is printed as it is
// unpacked, then the result with the ticks it took.
TEST(StorageCliTar, ExtractPrintsEachEntry) {
    for (const char* flags : {"-c", "-cz"}) {
        run_extract("extract /ext/x.tar /ext/out", gnu_tar(flags));
        EXPECT_THAT(g_cli_output.text(),
                    ::testing::MatchesRegex(std::string("Unpacking to /ext/out\r\n") + kEntries +
                                            "Decompression success in [0-9]+ ticks \r\n"))
            << flags;
        EXPECT_EQ(g_result.a.str(), "hello") << flags;
        EXPECT_EQ(g_result.b.str(), "bee") << flags;
    }
}

// A destination that is not there fails the unpack after the first entry.
TEST(StorageCliTar, ExtractIntoAMissingFolderFails) {
    run_extract("extract /ext/x.tar /ext/none", gnu_tar("-c"));
    EXPECT_THAT(g_cli_output.text(),
                ::testing::MatchesRegex("Unpacking to /ext/none\r\n\tD dir/\r\n"
                                        "Decompression failed in [0-9]+ ticks \r\n"));
}

TEST(StorageCliTar, ExtractErrors) {
    run_extract("extract /ext/missing.tar /ext/out", gnu_tar("-c"));
    EXPECT_EQ(g_cli_output.text(), "Failed to open archive\r\n");
    run_extract("extract /ext/x.tar", gnu_tar("-c"));
    EXPECT_EQ(g_cli_output.view().substr(0, 7), "Usage:\r");
    EXPECT_FALSE(g_result.a.exists);
}

}  // namespace
