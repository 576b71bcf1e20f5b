// Tar archives against real peers: archives made by GNU tar (ustar, gnu and v7 formats), gzip
// and our heatshrink encoder at several window and look-ahead sizes are unpacked on the RAM card,
// copied off it and compared with the source tree by `diff -r`; archives the device writes are
// listed and extracted by GNU tar and read back by the device; peer archives the device must
// refuse (truncated, pax, GNU long names) fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include <toolbox/storage/tar_archive.h>

#include "tar_test_support.h"

using namespace tar_test;
using namespace storage_test;
using namespace vesk_test;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Folders before their contents, files of sizes around the record size, an empty folder, a
// name with blanks and capitals.
const std::vector<TreeItem> kTree = {
    {"a/"},
    {"a/empty/"},
    {"a/zero.txt", 0},
    {"a/one.txt", 1},
    {"a/block.bin", 512},
    {"a/sub/"},
    {"a/sub/c.bin", 513},
    {"a/sub/big.bin", 70000},
    {"b.txt", 511},
    {"Mixed Case name.txt", 3000},
};

// A path of more than 100 bytes, which ustar splits into prefix and name and gnu stores in a
// long-name record.
const std::string kLongFolder = "a/sub/" + std::string(60, 'd');
const std::string kLongFile = kLongFolder + "/" + std::string(50, 'f') + ".txt";

std::vector<TreeItem> long_tree() {
    std::vector<TreeItem> tree = kTree;
    tree.push_back({kLongFolder + "/"});
    tree.push_back({kLongFile, 777});
    return tree;
}

std::string q(const std::string& s) {
    return shell_quote(s);
}

// The source tree and the archive made from it by `command` (run in the folder, which holds
// "src"); the archive is "archive" there.
struct PeerArchive {
    HostTempDir dir{"tarpeer"};
    Bytes bytes;
    std::string made;  // the command's output when it failed

    PeerArchive(const std::vector<TreeItem>& tree, const std::string& command) {
        make_host_tree(dir.file("src"), tree);
        const CommandResult r = run_command("cd " + q(dir.path()) + " && " + command);
        if (r.status != 0) made = r.output;
        bytes = read_whole_file(dir.file("archive"));
    }
};

const std::string kUstar =
    "tar --format=ustar --sort=name -C src -cf b.tar a b.txt 'Mixed Case name.txt'";

// Flips the bits of the byte at `offset` of "archive" (negative: from the end); the archive
// must then fail `gzip -t` (its CRC-32 or length check).
std::string flip_gzip_byte(long offset) {
    return "python3 -c \"import sys; d = bytearray(open('archive', 'rb').read()); d[" +
           std::to_string(offset) +
           "] ^= 0xFF; open('archive', 'wb').write(d)\" && ! gzip -t archive 2>/dev/null";
}

// The tar in a gzip stream of stored (uncompressed) blocks, so that a byte of file data can be
// changed without breaking the deflate structure.
const std::string kStoredGzip =
    kUstar + " && python3 -c \"import gzip; open('archive', 'wb').write(gzip.compress(" +
    "open('b.tar', 'rb').read(), compresslevel=0))\"";

std::string heatshrink(int window, int lookahead) {
    return kUstar + " && " + VESK_HEATSHRINK_ENCODE + " --header -w " + std::to_string(window) +
           " -l " + std::to_string(lookahead) + " b.tar archive";
}

struct Result {
    bool opened;
    bool unpacked;
    bool exported;
};

// Unpacks the archive on the card into "/ext/out" and copies that folder to `host_out`.
Result unpack_on_card(CardRun* run, const Bytes& archive, TarOpenMode mode,
                      const std::string& host_out) {
    static Result result;
    result = {};
    run->run(
        [&](Card& card) {
            card.ext.put_file("archive", text_of(archive));
            card.ext.put_dir("out");
        },
        [&](Storage* storage, Card&) {
            TarArchive* tar = tar_archive_alloc(storage);
            result.opened = tar_archive_open(tar, "/ext/archive", mode);
            result.unpacked = result.opened && tar_archive_unpack_to(tar, "/ext/out", nullptr);
            tar_archive_free(tar);
            result.exported = export_tree(storage, "/ext/out", host_out);
        });
    return result;
}

struct PeerCase {
    const char* name;
    std::string command;
    bool long_names;
    TarOpenMode mode;
    const char* detected;  // the detection's log message in mode 'a'
};

// Every peer archive unpacks to a copy of its source.
TEST(TarArchivePeers, PeerArchivesUnpackToTheirSource) {
    const char* kAssumed = "File format cannot be recognized, assuming TAR";
    const PeerCase kCases[] = {
        {"ustar", kUstar + " && mv b.tar archive", true, TarOpenModeReadAuto, "Tarball detected"},
        {"ustar in mode r", kUstar + " && mv b.tar archive", true, TarOpenModeRead, nullptr},
        {"gnu", "tar --format=gnu --sort=name -C src -cf archive .", false, TarOpenModeReadAuto,
         kAssumed},
        {"v7", "tar --format=v7 --sort=name -C src -cf archive a b.txt 'Mixed Case name.txt'",
         false, TarOpenModeReadAuto, kAssumed},
        {"gzip -9", kUstar + " && gzip -9 -c b.tar > archive", true, TarOpenModeReadAuto,
         "Gzip detected"},
        {"gzip -1 in mode g", kUstar + " && gzip -1 -c b.tar > archive", true, TarOpenModeReadGzip,
         nullptr},
        {"heatshrink 8/4", heatshrink(8, 4), true, TarOpenModeReadAuto, "Heatshrink detected"},
        {"heatshrink 11/4", heatshrink(11, 4), true, TarOpenModeReadAuto, "Heatshrink detected"},
        {"heatshrink 13/5 in mode h", heatshrink(13, 5), true, TarOpenModeReadHeatshrink, nullptr},
        {"heatshrink 15/14", heatshrink(15, 14), true, TarOpenModeReadAuto, "Heatshrink detected"},
        {"heatshrink 4/3", heatshrink(4, 3), true, TarOpenModeReadAuto, "Heatshrink detected"},
    };
    for (const PeerCase& c : kCases) {
        PeerArchive peer(c.long_names ? long_tree() : kTree, c.command);
        ASSERT_EQ(peer.made, "") << c.name;
        static CardRun run;
        const Result result = unpack_on_card(&run, peer.bytes, c.mode, peer.dir.file("out"));
        EXPECT_TRUE(result.opened && result.unpacked && result.exported) << c.name;
        if (c.detected != nullptr) {
            EXPECT_THAT(run.messages(), Contains(c.detected)) << c.name;
        }
        const CommandResult diff =
            run_command("diff -r " + q(peer.dir.file("src")) + " " + q(peer.dir.file("out")));
        EXPECT_EQ(diff.status, 0) << c.name << ": " << diff.output;
        EXPECT_EQ(run.handles, 0) << c.name;
    }
}

// Peer archives the device refuses: truncated ones of every kind, pax headers and GNU long names
// (which would otherwise give entries under cut names).
TEST(TarArchivePeers, RefusedPeerArchivesFail) {
    const PeerCase kCases[] = {
        {"truncated tar", kUstar + " && head -c 60000 b.tar > archive", false, TarOpenModeReadAuto,
         "Cannot read the data of '/ext/out/a/sub/big.bin': could not read"},
        {"truncated gzip", kUstar + " && gzip -9 -c b.tar | head -c -100 > archive", false,
         TarOpenModeReadAuto, nullptr},
        {"gzip cut in half",
         kUstar + " && gzip -9 -c b.tar > g && head -c $(($(stat -c %s g) / 2)) g > archive", false,
         TarOpenModeReadAuto, "Cannot read the data of '/ext/out/a/sub/big.bin': could not read"},
        // Damage the data structure does not show: the unpack reads to the end record, and only
        // the trailer's CRC-32 or length gives it away.
        {"gzip with a file byte changed", kStoredGzip + " && " + flip_gzip_byte(3000), false,
         TarOpenModeReadAuto, "The archive's compressed stream is damaged or cut short"},
        {"gzip with a wrong CRC-32",
         kUstar + " && gzip -9 -c b.tar > archive && " + flip_gzip_byte(-8), false,
         TarOpenModeReadAuto, "The archive's compressed stream is damaged or cut short"},
        {"gzip with a wrong length",
         kUstar + " && gzip -9 -c b.tar > archive && " + flip_gzip_byte(-1), false,
         TarOpenModeReadAuto, "The archive's compressed stream is damaged or cut short"},
        {"gzip without its trailer", kUstar + " && gzip -9 -c b.tar | head -c -8 > archive", false,
         TarOpenModeReadAuto, "gz_finish: the gzip stream ends without its trailer"},
        {"truncated heatshrink", heatshrink(11, 4) + " && truncate -s -100 archive", false,
         TarOpenModeReadAuto, nullptr},
        {"heatshrink cut in half",
         heatshrink(8, 4) + " && truncate -s $(($(stat -c %s archive) / 2)) archive", false,
         TarOpenModeReadAuto, "Cannot read the data of '/ext/out/a/sub/big.bin': could not read"},
        {"pax", "tar --format=pax --sort=name -C src -cf archive a", false, TarOpenModeReadAuto,
         "Long names and extended headers are not supported: \"./PaxHeaders/a\" (type 'x')"},
        {"gnu long names", "tar --format=gnu --sort=name -C src -cf archive a", true,
         TarOpenModeReadAuto,
         "Long names and extended headers are not supported: \"././@LongLink\" (type 'L')"},
    };
    for (const PeerCase& c : kCases) {
        PeerArchive peer(c.long_names ? long_tree() : kTree, c.command);
        ASSERT_EQ(peer.made, "") << c.name;
        static CardRun run;
        const Result result = unpack_on_card(&run, peer.bytes, c.mode, peer.dir.file("out"));
        EXPECT_TRUE(result.opened) << c.name;
        EXPECT_FALSE(result.unpacked) << c.name;
        if (c.detected != nullptr) {
            EXPECT_THAT(run.messages(), Contains(c.detected)) << c.name;
        } else {
            EXPECT_THAT(run.messages(), Contains(HasSubstr("Cannot read"))) << c.name;
        }
        EXPECT_EQ(run.handles, 0) << c.name;
    }
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// An archive the device writes from a tree (with and without a name prefix) lists with
// `tar -tvf`, extracts with `tar -xf` to a copy of the tree, and reads back on the device.
TEST(TarArchivePeers, DeviceArchivesReadByGnuTar) {
    HostTempDir dir("tardevice");
    make_host_tree(dir.file("src"), kTree);
    static CardRun run;
    static Trace trace;
    trace = {};
    const std::string host = dir.path();
    run.run([&](Card& card) { import_tree(&card.ext, "src", host + "/src", kTree); },
            [&](Storage* storage, Card&) {
                for (const char* prefix : {"", "backup"}) {
                    const std::string path =
                        std::string("/ext/") + (*prefix ? prefix : "plain") + ".tar";
                    TarArchive* tar = tar_archive_alloc(storage);
                    trace.addf("open %d", tar_archive_open(tar, path.c_str(), TarOpenModeWrite));
                    trace.addf("add %d", tar_archive_add_dir(tar, "/ext/src", prefix));
                    trace.addf("finalize %d", tar_archive_finalize(tar));
                    tar_archive_free(tar);
                    trace.addf("export %d", export_file(storage, path, host + path.substr(4)));
                }
                // Read back by the device itself.
                storage_simply_mkdir(storage, "/ext/back");
                TarArchive* tar = tar_archive_alloc(storage);
                trace.addf("open %d", tar_archive_open(tar, "/ext/plain.tar", TarOpenModeReadAuto));
                trace.addf("unpack %d", tar_archive_unpack_to(tar, "/ext/back", nullptr));
                tar_archive_free(tar);
                trace.addf("export %d", export_tree(storage, "/ext/back", host + "/back"));
            });
    EXPECT_THAT(trace.list(),
                testing::ElementsAre("open 1", "add 1", "finalize 1", "export 1", "open 1", "add 1",
                                     "finalize 1", "export 1", "open 1", "unpack 1", "export 1"));
    // The device writes headers without the ustar magic.
    EXPECT_THAT(run.messages(), Contains("File format cannot be recognized, assuming TAR"));
    EXPECT_THAT(run.messages(), Contains("Backing up '/ext/src', 'backup'"));

    const CommandResult listing = run_command("tar -tvf " + q(dir.file("plain.tar")));
    EXPECT_EQ(listing.status, 0) << listing.output;
    // The names of the verbose listing (after mode, owner, size, date and time), folders with
    // a "/".
    std::vector<std::string> expected, listed;
    for (const TreeItem& item : kTree) expected.push_back(item.path);
    for (const std::string& line : lines_of(listing.output)) {
        std::istringstream fields(line);
        std::string field, name;
        for (int i = 0; i < 5; ++i) fields >> field;
        std::getline(fields >> std::ws, name);
        if (line[0] == 'd' && name.back() != '/') name += '/';
        listed.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);

    const CommandResult extract =
        run_command("mkdir " + q(dir.file("x")) + " " + q(dir.file("y")) + " && tar -xf " +
                    q(dir.file("plain.tar")) + " -C " + q(dir.file("x")) + " && tar -xf " +
                    q(dir.file("backup.tar")) + " -C " + q(dir.file("y")));
    EXPECT_EQ(extract.status, 0) << extract.output;
    for (const std::string& copy : {dir.file("x"), dir.file("y/backup"), dir.file("back")}) {
        const CommandResult diff = run_command("diff -r " + q(dir.file("src")) + " " + q(copy));
        EXPECT_EQ(diff.status, 0) << copy << ": " << diff.output;
    }
    EXPECT_EQ(run.handles, 0);
}

}  // namespace
