// md5 and tree of the "storage" command through a pipe (on the toolbox's file hashes and
// directory walk), and the digest of a 1 MiB random file sent with write_chunk, checked with the
// host's md5sum.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>

#include "storage_cli_test_support.h"

using namespace vesk_test;
using namespace storage_test;

namespace {

// Gives tree files of 5, 300 and 0 bytes, which appear in its output as 5b, 300b and 0b, plus an
// empty folder and a folder whose name has a space.
void put_sample_tree(Card& card) {
    card.ext.put_dir("docs");
    card.ext.put_file("docs/a.txt", "hello");
    card.ext.put_dir("docs/sub");
    card.ext.put_file("docs/sub/deep.bin", std::string(300, 'd'));
    card.ext.put_file("docs/z.txt", "");
    card.ext.put_dir("empty");
    card.ext.put_dir("my dir");
    card.ext.put_file("my dir/n.txt", "1");
}

struct OutputCase {
    const char* args;
    const char* output;
};

class StorageCliToolboxOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(StorageCliToolboxOutput, OnTheSampleTree) {
    const OutputCase c = GetParam();
    run_storage_command(
        c.args, [](Card& card, Storage*) { put_sample_tree(card); }, NoHost{}, [](Card&) {});
    EXPECT_EQ(g_cli_output.text(), c.output) << "storage " << c.args;
}

// Each md5 case expects one digest line, and a missing path prints the storage error instead. tree
// prints each entry with its full path and files with their sizes; an empty folder prints "Empty".
// For "/" the volumes are listed by bare name, and bkp shows "Empty" because the setup puts
// nothing on it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StorageCliToolboxOutput,
    ::testing::Values(
        OutputCase{"md5 /ext/docs/a.txt", "5d41402abc4b2a76b9719d911017c592\r\n"},
        OutputCase{"md5 /ext/docs/z.txt", "d41d8cd98f00b204e9800998ecf8427e\r\n"},
        OutputCase{"md5 \"/ext/my dir/n.txt\"", "c4ca4238a0b923820dcc509a6f75849b\r\n"},
        OutputCase{"md5 /ext/docs/none", "Storage error: file/dir not exist\r\n"},
        OutputCase{"tree /ext/docs",
                   "\t[F] /ext/docs/a.txt 5b\r\n\t[D] /ext/docs/sub\r\n"
                   "\t[F] /ext/docs/sub/deep.bin 300b\r\n\t[F] /ext/docs/z.txt 0b\r\n"},
        OutputCase{"tree /ext/empty", "\tEmpty\r\n"},
        OutputCase{"tree /ext/none", "Storage error: file/dir not exist\r\n"},
        OutputCase{"tree /",
                   "\t[D] bkp\r\n\tEmpty\r\n\t[D] ext\r\n"
                   "\t[D] /ext/docs\r\n\t[F] /ext/docs/a.txt 5b\r\n\t[D] /ext/docs/sub\r\n"
                   "\t[F] /ext/docs/sub/deep.bin 300b\r\n\t[F] /ext/docs/z.txt 0b\r\n"
                   "\t[D] /ext/empty\r\n\t[D] /ext/my dir\r\n\t[F] /ext/my dir/n.txt 1b\r\n"}),
    [](const ::testing::TestParamInfo<OutputCase>& info) {
        // The args hold spaces, slashes and quotes, which test names may not contain, so cases are
        // named by index.
        return "Case" + std::to_string(info.index);
    });

// Writes the bytes to a mkstemp file, runs md5sum on it through popen, and keeps the first 32
// characters of its line, the hex digest before the file name; the temporary file is removed
// before returning.
std::string host_md5sum(const std::string& bytes) {
    char path[] = "/tmp/storage_cli_md5_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    const std::string command = std::string("md5sum ") + path;
    FILE* tool = popen(command.c_str(), "r");
    // Zeroed, so a failed fgets leaves an empty string rather than stack bytes.
    char line[128] = {};
    EXPECT_NE(fgets(line, sizeof line, tool), nullptr);
    pclose(tool);
    unlink(path);
    return std::string(line).substr(0, 32);
}

// A 1 MiB random file sent with write_chunk: the line of "storage md5" is the host's md5sum of
// the bytes sent.
TEST(StorageCliToolbox, Md5OfAnUploadedMebibyte) {
    // 1 << 20 = 1048576, the size given to write_chunk below.
    constexpr size_t kMiB = 1u << 20;
    // Static so the captureless host lambda can send it.
    static std::string data;
    data.resize(kMiB);
    // A fixed seed gives the same bytes on every run, and the cast keeps the low 8 bits of each
    // 32-bit draw.
    std::mt19937 random(7);
    for (char& byte : data) byte = static_cast<char>(random());
    static CliTranscript md5_output;
    FirmwareConfig config = virtual_time();
    config.heap_size = 16 * kMiB;
    CliSession::Options options;
    // 8192 bytes against 1048576, so the upload has to pass through the pipe in many parts.
    options.pipe_capacity = 8192;
    run_storage_command(
        "write_chunk /ext/random.bin 1048576", [](Card&, Storage*) {},
        [](CliSession& session, Card&) {
            // Sends nothing before the command prints Ready.
            session.wait_for("Ready\r\n");
            session.send(data.data(), data.size());
            session.finish();
            // The second session writes into md5_output, which is why g_cli_output holds only the
            // upload's "Ready" line.
            CliSession md5(&md5_output, storage_command, "md5 /ext/random.bin");
        },
        [](Card&) {}, config, options);
    EXPECT_EQ(g_cli_output.text(), "Ready\r\n");
    EXPECT_EQ(md5_output.text(), host_md5sum(data) + "\r\n");
}

}  // namespace
