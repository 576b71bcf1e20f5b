// The "tar" command through a pipe on the RAM card: archives it packs read back with GNU tar,
// archives GNU tar made unpacked into a folder made with its parents, and the refusals (paths
// off /ext and /bkp, dot segments, a missing folder, an entry that climbs out), each ending in
// its result line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include <cli_tar_command.h>

#include "storage_cli_test_support.h"

using namespace vesk_test;
using namespace storage_test;

namespace {

std::string read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string host_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    char buffer[256];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
}

// An archive made on the host by `script`, run in a fresh folder that holds "x.tar" at its end.
std::string host_archive(const std::string& script) {
    char folder[] = "/tmp/tar_command_XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    const std::string base = folder;
    EXPECT_EQ(system(("cd " + base + " && " + script).c_str()), 0);
    const std::string bytes = read_host_file(base + "/x.tar");
    EXPECT_EQ(system(("rm -rf " + base).c_str()), 0);
    return bytes;
}

const char kGnuTree[] =
    "mkdir -p dir/sub && printf hello > dir/a.txt && printf bee > dir/sub/b.txt && "
    "tar --format=ustar --sort=name -czf x.tar dir";
const char kClimbingEntry[] =
    "python3 -c \"import tarfile,io; t=tarfile.open('x.tar','w',format=tarfile.USTAR_FORMAT); "
    "i=tarfile.TarInfo('../evil.txt'); i.size=3; t.addfile(i, io.BytesIO(b'bad')); t.close()\"";

struct Kept {
    KeptBytes<16384> archive;
    KeptBytes<64> a, b, evil;
    bool out_exists = false;
};
Kept g_kept;

// "tar <args>" on a card holding the folder /ext/dir (a.txt, sub/b.txt) and, when given, the
// archive /ext/x.tar.
void run_tar(const char* args, const std::string& archive = "") {
    static const std::string* s_archive;
    s_archive = &archive;
    vesk_test::run_firmware(
        [&] {
            Card card;
            Storage* storage = start_storage(&card);
            (void)storage;
            card.ext.put_dir("dir");
            card.ext.put_dir("dir/sub");
            card.ext.put_file("dir/a.txt", "hello");
            card.ext.put_file("dir/sub/b.txt", "bee");
            if (!s_archive->empty()) card.ext.put_file("x.tar", *s_archive);
            {
                CliSession::Options options;
                options.thread_name = "tar";
                CliSession session(&g_cli_output, tar_command, args, options);
                session.finish();
            }
            g_kept.archive.keep(card.ext, "t.tar");
            g_kept.a.keep(card.ext, "deep/er/out/dir/a.txt");
            g_kept.b.keep(card.ext, "deep/er/out/dir/sub/b.txt");
            g_kept.evil.keep(card.ext, "evil.txt");
            g_kept.out_exists = card.ext.is_dir("deep/er/out");
            vesk_record_close(RECORD_STORAGE);
        },
        virtual_time());
}

// Packing: the archive holds the tree as GNU tar lists it, folders before their files.
TEST(TarCommand, PackedArchiveReadsBackWithGnuTar) {
    run_tar("c /ext/t.tar /ext/dir");
    EXPECT_THAT(g_cli_output.text(),
                ::testing::MatchesRegex("Compressing directory /ext/dir to /ext/t.tar\r\n"
                                        "Compression \033\\[32msuccess\033\\[0m in [0-9]+ ms "
                                        "\r\nRET: 0\r\n"));
    ASSERT_TRUE(g_kept.archive.exists);
    const std::string path = "/tmp/tar_command_packed.tar";
    {
        std::ofstream out(path, std::ios::binary);
        out << g_kept.archive.str();
    }
    EXPECT_EQ(host_output("tar tf " + path), "a.txt\nsub\nsub/b.txt\n");
    EXPECT_EQ(host_output("tar tvf " + path + " | cut -c1"), "-\nd\n-\n");
    EXPECT_EQ(host_output("tar xOf " + path + " sub/b.txt"), "bee");
    remove(path.c_str());
}

// Unpacking a gzip ustar archive from GNU tar creates the destination with its parents.
TEST(TarCommand, UnpacksGnuArchiveIntoNewFolders) {
    run_tar("x /ext/x.tar /ext/deep/er/out", host_archive(kGnuTree));
    EXPECT_THAT(g_cli_output.text(),
                ::testing::MatchesRegex("Extracting archive /ext/x.tar to /ext/deep/er/out\r\n"
                                        "Decompression \033\\[32msuccess\033\\[0m in [0-9]+ ms "
                                        "\r\nRET: 0\r\n"));
    EXPECT_EQ(g_kept.a.str(), "hello");
    EXPECT_EQ(g_kept.b.str(), "bee");
}

// Every refusal ends in "RET: 1" with its reason, and writes nothing.
TEST(TarCommand, RefusalsEndInFailure) {
    const std::string climbing = host_archive(kClimbingEntry);
    const struct {
        const char* args;
        const std::string* archive;
        const char* reason;
    } cases[] = {
        {"c /ext/t.tar /ext/none", nullptr, "Error: Directory not found: /ext/none"},
        {"c /data/t.tar /ext/dir", nullptr,
         "Error: Destination path must start with /ext or /bkp: /data/t.tar"},
        {"c /ext/t.tar /ext/../bkp", nullptr,
         "Error: Source path must start with /ext or /bkp: /ext/../bkp"},
        {"c /ext/t.tar /ext", nullptr, "Error: Source path must start with /ext or /bkp: /ext"},
        {"x /ext/x.tar /tmp/out", nullptr,
         "Error: Destination path must start with /ext or /bkp: /tmp/out"},
        {"x /ext/./x.tar /ext/out", nullptr,
         "Error: Source path must start with /ext or /bkp: /ext/./x.tar"},
        {"x /ext/missing.tar /ext/deep/er/out", nullptr,
         "Error: Failed to open archive for reading"},
        {"x /ext/x.tar /ext/deep/er/out", &climbing, "Decompression \033[31mfailed"},
    };
    for (const auto& row : cases) {
        run_tar(row.args, row.archive ? *row.archive : "");
        const std::string text = g_cli_output.text();
        EXPECT_THAT(text, ::testing::HasSubstr(row.reason)) << row.args;
        EXPECT_THAT(text, ::testing::EndsWith("RET: 1\r\n")) << row.args;
        EXPECT_FALSE(g_kept.archive.exists) << row.args;
        EXPECT_FALSE(g_kept.evil.exists) << row.args;
    }
}

// No sub-command, an unknown one, or no archive path: the usage, tab padding as it stands.
TEST(TarCommand, UsageForMissingOrUnknownWords) {
    const char kUsage[] =
        "Usage:\r\ntar <cmd> <path> <args>\r\nThe path must start with /bkp or /ext\r\n"
        "Cmd list:\r\n"
        "\tc\t - Compress directory to tar archive, <path> is the destination path, <args> is "
        "the source directory\r\n"
        "\tx\t - Extract files from tar archive, <path> is the tar file path, <args> is the "
        "destination directory\r\n";
    for (const char* args : {"", "z /ext/t.tar /ext/dir", "c"}) {
        run_tar(args);
        EXPECT_EQ(g_cli_output.text(), kUsage) << args;
    }
}

}  // namespace
