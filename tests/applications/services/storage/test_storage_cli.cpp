// The "storage" command through a pipe, byte for byte: the dispatch and its usage list, listing,
// stat and info, reading, writing from keys, removing, creating folders and timestamps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "storage_cli_test_support.h"

using namespace vesk_test;
using namespace storage_test;

namespace {

const std::string kUsage =
    "Usage:\r\n"
    "storage <cmd> <path> <args>\r\n"
    "The path must start with /bkp or /ext\r\n"
    "Cmd list:\r\n"
    "\twrite_chunk\t - read data from cli and append it to file, <args> should contain how many "
    "bytes you want to write\r\n"
    "\tread_chunks\t - read data from file and print file size and content to cli, <args> should "
    "contain how many bytes you want to read in block\r\n"
    "\tlist\t\t - list files and dirs\r\n"
    "\tmd5\t\t - md5 hash of the file\r\n"
    "\tstat\t\t - info about file or dir\r\n"
    "\tinfo\t\t - get FS info\r\n"
    "\ttree\t\t - list files and dirs, recursive\r\n"
    "\tread\t\t - read text from file and print file size and content to cli\r\n"
    "\twrite\t\t - read text from cli and append it to file, stops by ctrl+c\r\n"
    "\tcopy\t\t - copy file to new file, <args> must contain new path\r\n"
    "\tremove\t\t - delete the file or directory\r\n"
    "\trename\t\t - move file to new file, <args> must contain new path\r\n"
    "\tmkdir\t\t - creates a new directory\r\n"
    "\ttimestamp\t - last modification timestamp\r\n"
    "\textract\t\t - extract tar archive to destination\r\n"
    "\tformat\t\t - format filesystem on specified partition\r\n"
    "\tmkfs\t\t - create filesystem, path must be \"/\"\r\n";

// Without a subcommand and a path, or with a subcommand that is not in the table (matched
// exactly), the command prints its usage list and touches nothing.
TEST(StorageCli, UsageForMissingOrUnknownSubcommands) {
    for (const char* args : {"", "list", "unknown /ext", "LIST /ext", "lis /ext", " list /ext"}) {
        EXPECT_EQ(storage_output(args), kUsage) << "storage " << args;
    }
}

void put_sample_tree(Card& card) {
    card.ext.put_dir("docs");
    card.ext.put_dir("docs/sub");
    card.ext.put_file("docs/a.txt", "hello");
    card.ext.put_file("docs/big.bin", std::string(70000, 'x'));
    card.ext.put_dir("empty");
    card.ext.put_dir("my dir");
    card.ext.put_file("my dir/n.txt", "1");
}

// "/" lists the two volumes without a single storage request.
TEST(StorageCli, ListOfTheRootNeedsNoStorage) {
    static uint32_t before, after;
    run_storage_command(
        "list /", [](Card& card, Storage*) { before = calls_on_card(card); }, NoHost{},
        [](Card& card) { after = calls_on_card(card); });
    EXPECT_EQ(g_cli_output.text(), "\t[D] bkp\r\n\t[D] ext\r\n");
    EXPECT_EQ(after, before);
}

struct OutputCase {
    const char* args;
    const char* output;
};

class StorageCliOutput : public ::testing::TestWithParam<OutputCase> {};

// The texts of list, stat, read and the simple path commands on a sample tree.
TEST_P(StorageCliOutput, OnTheSampleTree) {
    const OutputCase c = GetParam();
    run_storage_command(
        c.args,
        [](Card& card, Storage*) {
            put_sample_tree(card);
            card.ext.reported_total = 8u << 20;
            card.ext.reported_free = 3u << 20;
            card.bkp.reported_free = 100u << 10;
        },
        NoHost{}, [](Card&) {});
    EXPECT_EQ(g_cli_output.text(), c.output) << "storage " << c.args;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StorageCliOutput,
    ::testing::Values(
        OutputCase{"list /ext/docs", "\t[F] a.txt 5b\r\n\t[F] big.bin 70000b\r\n\t[D] sub\r\n"},
        OutputCase{"list /ext/empty", "\tEmpty\r\n"},
        OutputCase{"list \"/ext/my dir\"", "\t[F] n.txt 1b\r\n"},
        OutputCase{"list /ext/missing", "Storage error: file/dir not exist\r\n"},
        OutputCase{"list /nowhere", "Storage error: invalid name/path\r\n"},
        OutputCase{"stat /", "Storage\r\n"},
        OutputCase{"stat /ext", "Storage, 8192KiB total, 3072KiB free\r\n"},
        OutputCase{"stat /bkp", "Storage, read-only, 262144KiB total, 100KiB free\r\n"},
        OutputCase{"stat /ext/docs/a.txt", "File, size: 5b\r\n"},
        OutputCase{"stat /ext/docs", "Directory\r\n"},
        OutputCase{"stat /ext/docs/none", "Storage error: file/dir not exist\r\n"},
        OutputCase{"read /ext/docs/a.txt", "Size: 5\r\nhello\r\n"},
        OutputCase{"read \"/ext/my dir/n.txt\"", "Size: 1\r\n1\r\n"},
        OutputCase{"read /ext/docs/none", "Storage error: file/dir not exist\r\n"},
        OutputCase{"remove /ext/docs/none", "Storage error: file/dir not exist\r\n"},
        OutputCase{"remove /ext/docs", "Storage error: access denied\r\n"},
        OutputCase{"remove /bkp/x", "Storage error: access denied\r\n"},
        OutputCase{"mkdir /ext/docs", "Storage error: file/dir already exist\r\n"},
        OutputCase{"mkdir /ext/none/sub", "Storage error: file/dir not exist\r\n"},
        OutputCase{"timestamp /nowhere", "Invalid arguments\r\n"},
        OutputCase{"info /nowhere", "Storage error: invalid name/path\r\n"}),
    [](const ::testing::TestParamInfo<OutputCase>& info) {
        return "Case" + std::to_string(info.index);
    });

// A file of more than one read piece comes out whole, byte for byte, between its size and an
// empty line.
TEST(StorageCli, ReadPrintsTheWholeContent) {
    static std::string content;
    content.clear();
    for (int i = 0; i < 300; ++i) content.push_back(static_cast<char>(i));
    run_storage_command(
        "read /ext/bytes.bin",
        [](Card& card, Storage*) { card.ext.put_file("bytes.bin", content); }, NoHost{},
        [](Card&) {});
    EXPECT_EQ(g_cli_output.text(), "Size: 300\r\n" + content + "\r\n");
}

// A read that fails half-way ends the content and says why.
TEST(StorageCli, ReadReportsAFailedRead) {
    run_storage_command(
        "read /ext/a.txt",
        [](Card& card, Storage*) {
            card.ext.put_file("a.txt", "hello");
            card.ext.failing_slot = RamSlotFileRead;
            card.ext.failing_times = -1;
        },
        NoHost{}, [](Card&) {});
    EXPECT_EQ(g_cli_output.text(), "Size: 5\r\n\r\nStorage error: internal error\r\n");
}

// remove and mkdir print nothing when they work, and the change is made.
TEST(StorageCli, RemoveAndMkdirWork) {
    static bool removed, created;
    run_storage_command(
        "remove /ext/docs/a.txt", [](Card& card, Storage*) { put_sample_tree(card); }, NoHost{},
        [](Card& card) { removed = !card.ext.exists("docs/a.txt"); });
    EXPECT_EQ(g_cli_output.text(), "");
    EXPECT_TRUE(removed);
    run_storage_command(
        "mkdir \"/ext/new dir\"", [](Card&, Storage*) {}, NoHost{},
        [](Card& card) { created = card.ext.is_dir("new dir"); });
    EXPECT_EQ(g_cli_output.text(), "");
    EXPECT_TRUE(created);
}

// The volume's change timestamp, the clock's seconds at its last change.
TEST(StorageCli, TimestampOfTheLastChange) {
    run_storage_command(
        "timestamp /ext",
        [](Card& card, Storage* storage) {
            card.card.rtc_seconds = 1700000000;
            storage_common_mkdir(storage, "/ext/d");
            card.card.rtc_seconds = 1800000000;
        },
        NoHost{}, [](Card&) {});
    EXPECT_EQ(g_cli_output.text(), "Timestamp 1700000000\r\n");
}

// The card and volume block, with the volume's type as text.
TEST(StorageCli, InfoBlock) {
    EXPECT_EQ(storage_output("info /ext"),
              "Label: RAM 1:/\r\nType: FAT32\r\nTotal: 0KiB\r\nFree: 0KiB\r\nUsed: 0KiB\r\n"
              "ID: 00  v0.0\r\nSN: 0000 00/0\r\n");
}

TEST(StorageCli, FileSystemTypeTexts) {
    EXPECT_STREQ(sd_api_get_fs_type_text(FST_UNKNOWN), "UNKNOWN");
    EXPECT_STREQ(sd_api_get_fs_type_text(FST_FAT12), "FAT12");
    EXPECT_STREQ(sd_api_get_fs_type_text(FST_FAT16), "FAT16");
    EXPECT_STREQ(sd_api_get_fs_type_text(FST_FAT32), "FAT32");
    EXPECT_STREQ(sd_api_get_fs_type_text(FST_EXFAT), "EXFAT");
    EXPECT_STREQ(sd_api_get_fs_type_text(static_cast<SDFsType>(7)), "UNKNOWN");
}

const std::string kWritePrompt =
    "Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n";

struct WriteCase {
    const char* name;
    bool existing;     // the file holds "keep" before
    std::string keys;  // sent after the prompt
    bool hang_up;      // the host goes away after the keys
    std::string echo;
    std::string content;  // of the file afterwards
};

class StorageCliWrite : public ::testing::TestWithParam<WriteCase> {};

// Keys are echoed and appended; Ctrl+C writes what is pending and ends; the end of the pipe
// ends without writing what is pending (at most one 512-byte buffer went out before).
TEST_P(StorageCliWrite, KeysToTheFile) {
    static WriteCase c;
    c = GetParam();
    static KeptBytes<1024> file;
    run_storage_command(
        "write /ext/notes.txt",
        [](Card& card, Storage*) {
            if (c.existing) card.ext.put_file("notes.txt", "keep");
        },
        [](CliSession& session, Card&) {
            session.wait_for("Ctrl+C.\r\n");
            session.send(c.keys.data(), c.keys.size());
            if (c.hang_up) {
                session.wait_for_bytes(kWritePrompt.size() + c.echo.size());
                session.hang_up();
            }
        },
        [](Card& card) { file.keep(card.ext, "notes.txt"); });
    EXPECT_EQ(g_cli_output.text(), kWritePrompt + c.echo);
    EXPECT_TRUE(file.exists);
    EXPECT_EQ(file.str(), c.content);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StorageCliWrite,
    ::testing::Values(WriteCase{"CtrlCFirstCreatesAnEmptyFile", false, "\x03", false, "", ""},
                      WriteCase{"CtrlCFirstLeavesTheFileAsItWas", true, "\x03", false, "", "keep"},
                      WriteCase{"KeysAppendedAtCtrlC", true, "ab\r\nc\x03", false, "ab\r\nc",
                                "keepab\r\nc"},
                      WriteCase{"KeysAfterCtrlCAreLeft", false, "x\x03yz", false, "x", "x"},
                      WriteCase{"PipeEndDropsThePending", true, "abc", true, "abc", "keep"},
                      WriteCase{"PipeEndKeepsFullBuffers", false, std::string(600, 'k'), true,
                                std::string(600, 'k'), std::string(512, 'k')}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// A write the volume refuses is reported and ends the command: a full volume, a failing disk.
TEST(StorageCli, WriteReportsFailedWrites) {
    run_storage_command(
        "write /ext/notes.txt", [](Card& card, Storage*) { card.ext.capacity = 100; },
        [](CliSession& session, Card&) {
            session.wait_for("Ctrl+C.\r\n");
            session.send(std::string(512, 'a').c_str());
        },
        [](Card&) {});
    EXPECT_EQ(g_cli_output.text(),
              kWritePrompt + std::string(512, 'a') + "Storage error: volume is full\r\n");
    run_storage_command(
        "write /ext/notes.txt", [](Card& card, Storage*) { card.ext.fail_after_bytes = 10; },
        [](CliSession& session, Card&) {
            session.wait_for("Ctrl+C.\r\n");
            session.send("0123456789abc\x03");
        },
        [](Card&) {});
    EXPECT_EQ(g_cli_output.text(), kWritePrompt + "0123456789abcStorage error: internal error\r\n");
}

// Opening for writing on the read-only backup volume fails before the prompt.
TEST(StorageCli, WriteOnTheLockedBackupVolume) {
    EXPECT_EQ(storage_output("write /bkp/notes.txt"), "Storage error: access denied\r\n");
}

}  // namespace
