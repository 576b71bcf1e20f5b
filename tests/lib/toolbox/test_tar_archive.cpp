// Tar archives on the RAM card with archives built record by record: opening and format
// detection, entry names (stripped prefixes, parent segments, the ustar prefix), record types,
// damaged and truncated archives, the filter and the name converter, writes that fall short,
// open retries, and writing archives (name limits, sizes, an archive inside its own source).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <toolbox/storage/compress.h>
#include <toolbox/storage/tar_archive.h>
#include <vesk/core/kernel.h>

#include "tar_test_support.h"

using namespace tar_test;
using namespace storage_test;
using namespace vesk_test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The card file "archive" that unpack() and the open tests place on the ext volume shows up under
// this path.
constexpr const char* kArchive = "/ext/archive";
// A 99-byte name is accepted by tar_archive_file_add_header, and the 100-byte one below is
// refused; RefusedWrites checks both.
const std::string kName99(99, 'n');
const std::string kName100(100, 'n');

// A folder entry of type '5', with no data.
TarEntry dir(const std::string& name) {
    return {name, '5'};
}

// Makes a file entry of type '0' by default. Other one-char types, such as '\0', 'L', 'K', 'x' or
// 'g', pass `content` as the entry's data.
TarEntry file(const std::string& name, const std::string& content, char type = '0') {
    return {name, type, bytes_of(content)};
}

// `unpacked` can be true only if `opened` is true, because unpack() tries the unpack only after a
// successful open.
struct Unpacked {
    bool opened;
    bool unpacked;
};

// Puts `archive` on the card with an empty folder "out" and unpacks it there.
Unpacked unpack(CardRun* run, const Bytes& archive, TarOpenMode mode = TarOpenModeRead,
                TarArchiveNameConverter converter = nullptr, tar_unpack_file_cb filter = nullptr,
                void* filter_context = nullptr) {
    // The result is static, so it is shared by every call and is reset to all false before each
    // run.
    static Unpacked result;
    result = {};
    run->run(
        [&](Card& card) {
            // The archive bytes become the card file "archive", which the storage service sees as
            // kArchive. The folder "out" is the empty destination of the unpack.
            card.ext.put_file("archive", text_of(archive));
            card.ext.put_dir("out");
        },
        [&](Storage* storage, Card&) {
            TarArchive* tar = tar_archive_alloc(storage);
            // A null filter is passed through as is, which is the default for tests that do not
            // filter.
            tar_archive_set_file_callback(tar, filter, filter_context);
            result.opened = tar_archive_open(tar, kArchive, mode);
            result.unpacked = result.opened && tar_archive_unpack_to(tar, "/ext/out", converter);
            tar_archive_free(tar);
        });
    return result;
}

// Lines of the listing under "out/", without the archive itself.
std::vector<std::string> out_lines(const CardRun& run) {
    // The listing gives files as "path=content" and folders as "path/", as the expected lines
    // show. Only the line for the archive file itself is dropped.
    std::vector<std::string> out;
    for (const std::string& line : run.listing.lines()) {
        if (line.rfind("archive=", 0) != 0) out.push_back(line);
    }
    return out;
}

// Builds the ten warnings a failing open logs, with the count of retries left running from 9 down
// to 0. The wording matches the logged text character for character.
std::vector<std::string> retry_warnings(const std::string& path) {
    std::vector<std::string> out;
    for (int left = 9; left >= 0; --left) {
        out.push_back("Failed to open '" + path + "', reties: " + std::to_string(left));
    }
    return out;
}

// Keeps, in order, only the log messages that begin with "Failed to open", which are the retry
// warnings.
std::vector<std::string> warnings_of(const CardRun& run) {
    std::vector<std::string> out;
    for (const std::string& m : run.messages()) {
        if (m.rfind("Failed to open", 0) == 0) out.push_back(m);
    }
    return out;
}

// The format comes from the first bytes: the heatshrink magic before gzip's, both before the
// POSIX ustar magic at 257; anything else is read as tar with a warning. Heatshrink opens check
// the header.
TEST(TarArchiveOpen, FormatDetectionAndHeaderChecks) {
    // Overwrites only the first `size` bytes of a valid one-entry tar, so everything after the
    // magic is still tar data.
    auto with_magic = [](const char* magic, size_t size) {
        Bytes b = tar_bytes({file("x", "x")});
        memcpy(b.data(), magic, size);
        return b;
    };
    // Built with the ustar flag set, so it carries the POSIX magic at offset 257, which the
    // entries made by file() lack.
    Bytes posix = tar_bytes({TarEntry{"x", '0', bytes_of("x"), "", "", true}});
    Bytes gnu = tar_bytes({file("x", "x")});
    // Writes "ustar  " plus its NUL, 8 bytes in all, at offset 257. The expected message shows
    // this is not taken as the POSIX magic.
    memcpy(gnu.data() + 257, "ustar  ", 8);
    Bytes both = posix;
    // The heatshrink magic goes over the first 7 bytes while the ustar magic at 257 stays. The
    // expected "Heatshrink detected" shows that the first bytes are checked first.
    memcpy(both.data(), "HSDS\x01\x08\x04", 7);
    struct Case {
        const char* name;
        Bytes content;  // empty: no file
        TarOpenMode mode;
        bool opens;
        const char* message;
    };
    // The last two heatshrink header bytes are the window and lookahead that the expected messages
    // name: window 16 and window 3 fail, as does a lookahead equal to the window. A three-byte
    // file is too short for any magic and falls back to tar.
    const Case kCases[] = {
        {"gzip magic", with_magic("\x1f\x8b\x08\x00", 4), TarOpenModeReadAuto, true,
         "Gzip detected"},
        {"heatshrink magic over a ustar magic", both, TarOpenModeReadAuto, true,
         "Heatshrink detected"},
        {"posix ustar", posix, TarOpenModeReadAuto, true, "Tarball detected"},
        {"gnu tar", gnu, TarOpenModeReadAuto, true,
         "File format cannot be recognized, assuming TAR"},
        {"v7 tar", tar_bytes({file("x", "x")}), TarOpenModeReadAuto, true,
         "File format cannot be recognized, assuming TAR"},
        {"three bytes", bytes_of("\x1f\x8b\x08"), TarOpenModeReadAuto, true,
         "File format cannot be recognized, assuming TAR"},
        {"no file", {}, TarOpenModeReadAuto, false, "Cannot open file: /ext/archive"},
        {"wrong magic in mode h", with_magic("HSDX\x01\x08\x04", 7), TarOpenModeReadHeatshrink,
         false, "Not a heatshrink archive: /ext/archive"},
        {"short header in mode h", bytes_of("HSDS\x01\x08"), TarOpenModeReadHeatshrink, false,
         "Not a heatshrink archive: /ext/archive"},
        {"window too large", with_magic("HSDS\x01\x10\x04", 7), TarOpenModeReadAuto, false,
         "Heatshrink decoder with window 16 and lookahead 4 not possible"},
        {"window too small", with_magic("HSDS\x01\x03\x02", 7), TarOpenModeReadHeatshrink, false,
         "Heatshrink decoder with window 3 and lookahead 2 not possible"},
        {"lookahead as large as the window", with_magic("HSDS\x01\x08\x08", 7),
         TarOpenModeReadHeatshrink, false,
         "Heatshrink decoder with window 8 and lookahead 8 not possible"},
        {"no file in mode r", {}, TarOpenModeRead, false, nullptr},
        {"unknown mode", posix, static_cast<TarOpenMode>('x'), false, nullptr},
    };
    for (const Case& c : kCases) {
        static CardRun run;
        static bool opened;
        run.run(
            [&](Card& card) {
                // Rows with empty content leave the card without an archive, so the open has
                // nothing to find.
                if (!c.content.empty()) card.ext.put_file("archive", text_of(c.content));
            },
            [&](Storage* storage, Card&) {
                TarArchive* tar = tar_archive_alloc(storage);
                opened = tar_archive_open(tar, kArchive, c.mode);
                tar_archive_free(tar);
            });
        EXPECT_EQ(opened, c.opens) << c.name;
        if (c.message != nullptr) {
            EXPECT_THAT(run.messages(), Contains(c.message)) << c.name;
        }
        // Each case must leave no file handle open, whether its open succeeded or failed.
        EXPECT_EQ(run.handles, 0) << c.name;
    }
}

// `listing` is the whole content of "out" after the unpack, in the order the listing produces.
struct NameCase {
    const char* name;
    std::vector<TarEntry> entries;
    bool unpacks;
    std::vector<std::string> listing;
    const char* message;  // a log message the unpack gives, or null
};

// Names are made relative to the destination; a name that could lead out of it stops the unpack
// before anything is opened for it.
TEST(TarArchiveUnpack, EntryNames) {
    // A substring of the log line that reports a refused name.
    const char* kRefused = "its name leads outside the destination";
    // In "a parent segment inside", "d/" is created first, then "d/../../evil.txt" stops the
    // unpack, so "after.txt" is never written. "d/.. /evil.txt" is refused as well, and "./"
    // strips down to an empty name.
    const NameCase kCases[] = {
        {"leading slashes and dot-slashes are stripped",
         {dir("./"), dir("/"), dir("./d/"), file("./d/x.txt", "x"), file("/abs.txt", "abs"),
          file("//twice.txt", "2"), file("././again.txt", "3")},
         true,
         {"out/", "out/abs.txt=abs", "out/again.txt=3", "out/d/", "out/d/x.txt=x",
          "out/twice.txt=2"},
         nullptr},
        {"the ustar prefix and the name are joined",
         {dir("p/"), dir("p/q/"), TarEntry{"r.txt", '0', bytes_of("r"), "", "p/q", true}},
         true,
         {"out/", "out/p/", "out/p/q/", "out/p/q/r.txt=r"},
         nullptr},
        {"a parent segment first", {file("../evil.txt", "e")}, false, {"out/"}, kRefused},
        {"a parent segment inside",
         {dir("d/"), file("d/../../evil.txt", "e"), file("after.txt", "a")},
         false,
         {"out/", "out/d/"},
         kRefused},
        {"after dot-slash", {file("./../evil.txt", "e")}, false, {"out/"}, kRefused},
        {"after a slash", {file("/../evil.txt", "e")}, false, {"out/"}, kRefused},
        {"with backslashes", {file("..\\evil.txt", "e")}, false, {"out/"}, kRefused},
        {"with blanks",
         {dir("d/"), file("d/.. /evil.txt", "e")},
         false,
         {"out/", "out/d/"},
         kRefused},
        {"a folder", {dir("../evil/")}, false, {"out/"}, kRefused},
        {"a file without a name", {file("./", "x")}, false, {"out/"}, "without a name"},
        {"dots in names are fine",
         {file("..hidden", "h"), file("a..b", "ab"), file(".x", "x")},
         true,
         {"out/", "out/..hidden=h", "out/.x=x", "out/a..b=ab"},
         nullptr},
    };
    for (const NameCase& c : kCases) {
        static CardRun run;
        const Unpacked result = unpack(&run, tar_bytes(c.entries));
        EXPECT_TRUE(result.opened) << c.name;
        EXPECT_EQ(result.unpacked, c.unpacks) << c.name;
        EXPECT_THAT(out_lines(run), ElementsAreArray(c.listing)) << c.name;
        if (c.message != nullptr) {
            EXPECT_THAT(run.messages(), Contains(HasSubstr(c.message))) << c.name;
        }
        // Refused names never reach the volume: no open was tried for them.
        EXPECT_THAT(run.messages(), Not(Contains(HasSubstr("Failed to open")))) << c.name;
        // Every case, refused or not, must close each handle it opened.
        EXPECT_EQ(run.handles, 0) << c.name;
    }
}

// Regular files are '0' or '\0'; links and devices are skipped with a warning; GNU long names
// and pax headers stop the unpack, so no entry is written under a cut name; a file listed
// before its folder fails after the open's retries.
TEST(TarArchiveUnpack, RecordTypes) {
    // 124 bytes, longer than the 100-byte name field, which is why these archives need the
    // long-name records.
    const std::string long_name = std::string(120, 'n') + ".txt";
    // In "gnu long name", the cut 99-byte name follows the 'L' record, but the unpack stops at the
    // 'L' record, so no file with the cut name appears.
    const NameCase kCases[] = {
        {"type NUL is a regular file",
         {file("old.txt", "old", '\0')},
         true,
         {"out/", "out/old.txt=old"},
         nullptr},
        {"symlink skipped",
         {file("a.txt", "a"), TarEntry{"link", '2', {}, "a.txt"}, file("b.txt", "b")},
         true,
         {"out/", "out/a.txt=a", "out/b.txt=b"},
         "not extracting unsupported type \"link\""},
        {"hard link skipped",
         {file("a.txt", "a"), TarEntry{"hard", '1', {}, "a.txt"}},
         true,
         {"out/", "out/a.txt=a"},
         "not extracting unsupported type \"hard\""},
        {"fifo skipped",
         {TarEntry{"fifo", '6'}},
         true,
         {"out/"},
         "not extracting unsupported type \"fifo\""},
        {"gnu long name",
         {file("././@LongLink", long_name + '\0', 'L'), file(long_name.substr(0, 99), "data")},
         false,
         {"out/"},
         "Long names and extended headers are not supported: \"././@LongLink\" (type 'L')"},
        {"gnu long link",
         {file("././@LongLink", long_name + '\0', 'K'), TarEntry{"l", '2', {}, "x"}},
         false,
         {"out/"},
         "Long names and extended headers are not supported: \"././@LongLink\" (type 'K')"},
        {"pax header",
         {file("a.txt", "a"), file("PaxHeaders/b", "30 path=" + long_name + "\n", 'x'),
          file("b", "b")},
         false,
         {"out/", "out/a.txt=a"},
         "Long names and extended headers are not supported: \"PaxHeaders/b\" (type 'x')"},
        {"pax global header",
         {file("pax_global_header", "52 comment=0123\n", 'g'), file("b", "b")},
         false,
         {"out/"},
         "Long names and extended headers are not supported: \"pax_global_header\" (type 'g')"},
        {"a file before its folder", {file("d/x.txt", "x")}, false, {"out/"}, nullptr},
        {"a folder that exists",
         {dir("d/"), dir("d"), file("d/x.txt", "x")},
         true,
         {"out/", "out/d/", "out/d/x.txt=x"},
         nullptr},
    };
    for (const NameCase& c : kCases) {
        static CardRun run;
        const Unpacked result = unpack(&run, tar_bytes(c.entries));
        EXPECT_EQ(result.unpacked, c.unpacks) << c.name;
        EXPECT_THAT(out_lines(run), ElementsAreArray(c.listing)) << c.name;
        if (c.message != nullptr) {
            EXPECT_THAT(run.messages(), Contains(c.message)) << c.name;
        }
        // Only this case runs out of retries: "out/d" does not exist, so each of the ten opens of
        // "/ext/out/d/x.txt" fails.
        if (std::string(c.name) == "a file before its folder") {
            EXPECT_THAT(warnings_of(run), ElementsAreArray(retry_warnings("/ext/out/d/x.txt")));
        }
        EXPECT_EQ(run.handles, 0) << c.name;
    }
}

// Damaged and truncated archives fail; what was extracted before stays.
TEST(TarArchiveUnpack, DamagedAndTruncatedArchivesFail) {
    // Each file takes a 512-byte header and whole 512-byte data records. "big.bin" takes one
    // header and six data records, because 3000 bytes round up to 3072.
    const Bytes good = tar_bytes({file("a.txt", "a"), file("big.bin", std::string(3000, 'b'))});
    const size_t second_header = 1024;  // after the first file's header and data records
    const size_t second_data = second_header + 512;
    // A copy of the first `size` bytes of `good`.
    auto cut = [&](size_t size) { return Bytes(good.begin(), good.begin() + size); };
    struct Case {
        const char* name;
        Bytes archive;
        std::vector<std::string> listing;
        const char* message;
    };
    // When a cut falls inside or right after big.bin's header, "big.bin" is still listed, empty,
    // and reported as unreadable. A cut inside the header leaves only "a.txt". Both "no end
    // records" and a zero-byte archive open, then fail on the next header read.
    const Case kCases[] = {
        {"a bad checksum",
         tar_bytes(
             {file("a.txt", "a"), TarEntry{"b.txt", '0', bytes_of("b"), "", "", false, true}}),
         {"out/", "out/a.txt=a"},
         "Cannot read the archive: bad checksum"},
        {"cut inside the data",
         cut(second_data + 1000),
         {"out/", "out/a.txt=a", "out/big.bin="},
         "Cannot read the data of '/ext/out/big.bin': could not read"},
        {"cut after a header",
         cut(second_data),
         {"out/", "out/a.txt=a", "out/big.bin="},
         "Cannot read the data of '/ext/out/big.bin': could not read"},
        {"cut inside a header",
         cut(second_header + 100),
         {"out/", "out/a.txt=a"},
         "Cannot read the archive: could not read"},
        {"no end records",
         tar_bytes({file("a.txt", "a")}, false),
         {"out/", "out/a.txt=a"},
         "Cannot read the archive: could not read"},
        {"empty", {}, {"out/"}, "Cannot read the archive: could not read"},
    };
    for (const Case& c : kCases) {
        static CardRun run;
        const Unpacked result = unpack(&run, c.archive);
        EXPECT_FALSE(result.unpacked) << c.name;
        EXPECT_THAT(out_lines(run), ElementsAreArray(c.listing)) << c.name;
        EXPECT_THAT(run.messages(), Contains(c.message)) << c.name;
        EXPECT_EQ(run.handles, 0) << c.name;
    }
}

// Records up to 16 filter calls. snprintf cuts each one to 63 characters plus the NUL.
struct FilterCalls {
    char calls[16][64];
    int count;
};

// Logs "D" for a folder or "F" for a file, followed by the name. It refuses any name that contains
// "skip".
bool skip_some(const char* name, bool is_directory, void* context) {
    auto* calls = static_cast<FilterCalls*>(context);
    if (calls->count < 16) {
        snprintf(calls->calls[calls->count++], 64, "%s %s", is_directory ? "D" : "F", name);
    }
    return strstr(name, "skip") == nullptr;
}

// Replaces every ".txt" in the name with ".text", so "keep/a.txt" becomes "keep/a.text".
void rename_text_files(VeskString* name) {
    vesk_string_replace_all_str(name, ".txt", ".text");
}

// Turns every name into one that leads outside the destination, to show that converted names are
// checked too.
void escape_name(VeskString* name) {
    vesk_string_set_str(name, "../escaped.txt");
}

// The filter sees every entry with its kind and skips what it refuses; the converter renames
// files (folders keep their names), and a converted name is held to the same rules.
TEST(TarArchiveUnpack, FilterAndNameConverter) {
    // "skipdir/" is refused, yet its child "skipdir/x" is still offered to the filter, as the
    // recorded calls show, and is refused in turn.
    const Bytes archive =
        tar_bytes({dir("keep/"), file("keep/a.txt", "a"), dir("skipdir/"), file("skipdir/x", "x"),
                   file("skip.txt", "s"), file("b.txt", "b")});
    static CardRun run;
    static FilterCalls calls;
    // `calls` is static and shared by the runs below, so it is cleared before each one.
    calls = {};
    Unpacked result = unpack(&run, archive, TarOpenModeRead, nullptr, skip_some, &calls);
    EXPECT_TRUE(result.unpacked);
    EXPECT_THAT(out_lines(run),
                ElementsAre("out/", "out/b.txt=b", "out/keep/", "out/keep/a.txt=a"));
    EXPECT_THAT(std::vector<std::string>(&calls.calls[0], &calls.calls[calls.count]),
                ElementsAre("D keep/", "F keep/a.txt", "D skipdir/", "F skipdir/x", "F skip.txt",
                            "F b.txt"));
    EXPECT_THAT(run.messages(), Contains("filter: skipping entry \"skipdir/x\""));

    calls = {};
    // Folders keep their names under the converter: "keep/" stays, while "b.txt" and "keep/a.txt"
    // gain ".text".
    result = unpack(&run, archive, TarOpenModeRead, rename_text_files, skip_some, &calls);
    EXPECT_TRUE(result.unpacked);
    EXPECT_THAT(out_lines(run),
                ElementsAre("out/", "out/b.text=b", "out/keep/", "out/keep/a.text=a"));
    // The filter sees the names in the archive.
    EXPECT_THAT(std::vector<std::string>(&calls.calls[0], &calls.calls[calls.count]),
                Contains("F keep/a.txt"));

    // No filter is set here. The only entry converts to "../escaped.txt", so the unpack fails and
    // "out" stays empty.
    result = unpack(&run, tar_bytes({file("a.txt", "a")}), TarOpenModeRead, escape_name);
    EXPECT_FALSE(result.unpacked);
    EXPECT_THAT(out_lines(run), ElementsAre("out/"));
}

// A write that falls short (a full volume, a failing card) fails the file and the unpack.
TEST(TarArchiveUnpack, ShortWritesFailTheUnpack) {
    // "small.txt" fits in either case; the 15000-byte "big.bin" runs into the limit, and
    // "after.txt" is never reached.
    const Bytes archive =
        tar_bytes({file("small.txt", "small"), file("big.bin", std::string(15000, 'x')),
                   file("after.txt", "after")});
    struct Case {
        const char* name;
        uint64_t capacity;
        uint64_t fail_after_bytes;
    };
    // The first case leaves 10000 bytes free beyond the archive, which is less than big.bin needs.
    // The second lets writes fail once 10005 bytes have been written.
    const Case kCases[] = {
        {"volume full", archive.size() + 10000, UINT64_MAX},
        {"writes failing", UINT64_MAX, 10005},
    };
    for (const Case& c : kCases) {
        static CardRun run;
        static bool unpacked;
        run.run(
            [&](Card& card) {
                card.ext.put_file("archive", text_of(archive));
                card.ext.put_dir("out");
                card.ext.capacity = c.capacity;
                card.ext.fail_after_bytes = c.fail_after_bytes;
            },
            [&](Storage* storage, Card&) {
                TarArchive* tar = tar_archive_alloc(storage);
                tar_archive_open(tar, kArchive, TarOpenModeRead);
                unpacked = tar_archive_unpack_to(tar, "/ext/out", nullptr);
                tar_archive_free(tar);
            });
        EXPECT_FALSE(unpacked) << c.name;
        EXPECT_THAT(run.messages(), Contains(HasSubstr("Cannot write '/ext/out/big.bin'")))
            << c.name;
        // The unpack stops at big.bin, so the entry after it is not written.
        EXPECT_THAT(out_lines(run), Not(Contains(HasSubstr("after.txt")))) << c.name;
    }
}

// A failing open is tried 10 times, 25 ms apart, for extraction and for adding a file.
TEST(TarArchiveUnpack, OpensAreRetried) {
    const Bytes archive = tar_bytes({file("a.txt", "a")});
    // 3 makes the first three opens fail, so the fourth succeeds. -1 makes every open fail, as the
    // ten expected warnings show.
    for (const int failures : {3, -1}) {
        static CardRun run;
        static bool unpacked, added;
        static uint32_t unpack_ms, add_ms;
        run.run(
            [&](Card& card) {
                card.ext.put_file("archive", text_of(archive));
                card.ext.put_dir("out");
                card.ext.put_file("src.txt", "src");
            },
            [&](Storage* storage, Card& card) {
                TarArchive* tar = tar_archive_alloc(storage);
                tar_archive_open(tar, kArchive, TarOpenModeRead);
                // Opens start failing only after the archive itself is open, so only the extracted
                // file's opens are affected.
                card.ext.failing_slot = RamSlotFileOpen;
                card.ext.failing_times = failures;
                uint32_t start = vesk_get_tick();
                unpacked = tar_archive_unpack_to(tar, "/ext/out", nullptr);
                unpack_ms = vesk_get_tick() - start;
                tar_archive_free(tar);
                // Stops the failures, so the open of "new.tar" below gives no warnings of its own.
                card.ext.failing_slot = RamSlotCount;

                tar = tar_archive_alloc(storage);
                tar_archive_open(tar, "/ext/new.tar", TarOpenModeWrite);
                card.ext.failing_slot = RamSlotFileOpen;
                card.ext.failing_times = failures;
                start = vesk_get_tick();
                // The announced size of 3 matches the file's content "src".
                added = tar_archive_add_file(tar, "/ext/src.txt", "src.txt", 3);
                add_ms = vesk_get_tick() - start;
                tar_archive_free(tar);
            });
        const auto all = retry_warnings("/ext/out/a.txt");
        const auto all_add = retry_warnings("/ext/src.txt");
        if (failures > 0) {
            EXPECT_TRUE(unpacked && added);
            std::vector<std::string> expected(all.begin(), all.begin() + failures);
            expected.insert(expected.end(), all_add.begin(), all_add.begin() + failures);
            EXPECT_THAT(warnings_of(run), ElementsAreArray(expected));
            // With three failed tries 25 ms apart, at least 75 ms pass. All ten tries take at
            // least 250 ms. Only lower bounds are checked.
            EXPECT_GE(unpack_ms, 75u);
            EXPECT_THAT(out_lines(run), Contains("out/a.txt=a"));
        } else {
            EXPECT_FALSE(unpacked || added);
            std::vector<std::string> expected = all;
            expected.insert(expected.end(), all_add.begin(), all_add.end());
            EXPECT_THAT(warnings_of(run), ElementsAreArray(expected));
            EXPECT_GE(unpack_ms, 250u);
            EXPECT_GE(add_ms, 250u);
        }
        EXPECT_EQ(run.handles, 0);
    }
}

// The writing calls refuse names of 100 bytes or more, data that differs from the announced
// size, a write that falls short, and an archive that is part of the tree it archives (failing
// after the retries instead of waiting for itself).
TEST(TarArchiveWrite, RefusedWrites) {
    static CardRun run;
    static Trace trace;
    trace = {};
    run.run(
        [](Card& card) {
            card.ext.put_dir("src");
            card.ext.put_file("src/a.txt", "abc");
        },
        [](Storage* storage, Card& card) {
            // Each check on an archive of its own: a refused call leaves the archive unusable.
            auto check = [storage](const char* what, auto&& call) {
                TarArchive* tar = tar_archive_alloc(storage);
                tar_archive_open(tar, "/ext/out.tar", TarOpenModeWrite);
                trace.addf("%s %d", what, call(tar));
                tar_archive_free(tar);
            };
            check("header 99",
                  [](TarArchive* t) { return tar_archive_file_add_header(t, kName99.c_str(), 0); });
            check("header 100", [](TarArchive* t) {
                return tar_archive_file_add_header(t, kName100.c_str(), 0);
            });
            check("dir 100",
                  [](TarArchive* t) { return tar_archive_dir_add_element(t, kName100.c_str()); });
            check("file 100", [](TarArchive* t) {
                return tar_archive_add_file(t, "/ext/src/a.txt", kName100.c_str(), 3);
            });
            // "size short" announces 4 bytes for a 3-byte file, and "size long" announces 2. Both
            // are refused.
            check("size short",
                  [](TarArchive* t) { return tar_archive_add_file(t, "/ext/src/a.txt", "a", 4); });
            check("size long",
                  [](TarArchive* t) { return tar_archive_add_file(t, "/ext/src/a.txt", "a", 2); });
            // The header announces 2 bytes, but the block carries 3, so the call chain returns
            // false.
            check("block", [](TarArchive* t) {
                return tar_archive_file_add_header(t, "b", 2) &&
                       tar_archive_file_add_data_block(t, reinterpret_cast<const uint8_t*>("xyz"),
                                                       3);
            });

            TarArchive* tar = tar_archive_alloc(storage);
            // The archive is written inside "/ext/src", which is the tree it archives. When the
            // walk reaches self.tar, its open fails all ten retries instead of waiting.
            tar_archive_open(tar, "/ext/src/self.tar", TarOpenModeWrite);
            const uint32_t start = vesk_get_tick();
            trace.addf("self %d", tar_archive_add_dir(tar, "/ext/src", ""));
            // Ten retries at 25 ms take about 250 ms, well under the 1000 ms allowed here.
            trace.addf("self in time %d", vesk_get_tick() - start < 1000);
            tar_archive_free(tar);

            uint64_t used = 0;
            for (const auto& [key, node] : card.ext.nodes) {
                // Node keys are stored in upper case, as "OUT.TAR" shows. That file is left out
                // because each check recreates it.
                if (key != "OUT.TAR") used += node.data.size();  // out.tar is written anew
            }
            // This leaves 600 bytes free. Adding "a.txt" needs a 512-byte header plus a 512-byte
            // data record, 1024 bytes in all, so the write falls short.
            card.ext.capacity = used + 600;
            check("full",
                  [](TarArchive* t) { return tar_archive_add_file(t, "/ext/src/a.txt", "a", 3); });
        });
    EXPECT_THAT(trace.list(), ElementsAre("header 99 1", "header 100 0", "dir 100 0", "file 100 0",
                                          "size short 0", "size long 0", "block 0", "self 0",
                                          "self in time 1", "full 0"));
    EXPECT_THAT(run.messages(),
                Contains("Cannot add '" + std::string(100, 'n') + "': name too long"));
    EXPECT_THAT(run.messages(), Contains("Failed to open '/ext/src/self.tar', reties: 0"));
    EXPECT_EQ(run.handles, 0);
}

// Reading calls on an archive open for writing, and writing calls on one open for reading or
// not open, fail without harm.
TEST(TarArchiveWrite, CallsOutOfModeFail) {
    static CardRun run;
    static Trace trace;
    trace = {};
    run.run([](Card& card) { card.ext.put_file("archive", text_of(tar_bytes({file("a", "a")}))); },
            [](Storage* storage, Card&) {
                TarArchive* tar = tar_archive_alloc(storage);
                // An archive that was allocated but never opened refuses the unpack, the header
                // and the finalize alike.
                trace.addf("unopened unpack %d", tar_archive_unpack_to(tar, "/ext", nullptr));
                trace.addf("unopened header %d", tar_archive_file_add_header(tar, "a", 0));
                trace.addf("unopened finalize %d", tar_archive_finalize(tar));
                tar_archive_free(tar);
                tar = tar_archive_alloc(storage);
                tar_archive_open(tar, kArchive, TarOpenModeRead);
                // An archive open for reading refuses headers.
                trace.addf("read-only header %d", tar_archive_file_add_header(tar, "a", 0));
                tar_archive_free(tar);
                tar = tar_archive_alloc(storage);
                tar_archive_open(tar, "/ext/w.tar", TarOpenModeWrite);
                // An archive open for writing refuses to unpack.
                trace.addf("write-only unpack %d", tar_archive_unpack_to(tar, "/ext", nullptr));
                tar_archive_free(tar);
            });
    EXPECT_THAT(trace.list(),
                ElementsAre("unopened unpack 0", "unopened header 0", "unopened finalize 0",
                            "read-only header 0", "write-only unpack 0"));
    // Handles must also be released by the calls that failed for being out of mode.
    EXPECT_EQ(run.handles, 0);
}

}  // namespace
