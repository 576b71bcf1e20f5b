// The tar library against GNU tar: archives GNU tar makes read back entry by entry, archives
// we write list and extract with GNU tar, and malformed archives are refused with their codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "host_test_support.h"
#include "microtar_test_support.h"

using namespace microtar_test;
using namespace vesk_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::vector<uint8_t> noise(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(size);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

std::string long_path() {
    return "deep/" + std::string(60, 'a') + "/" + std::string(60, 'b') + ".bin";  // 127 bytes
}

// A source tree with the sizes around the record size, nested folders, a UTF-8 name, a
// symbolic link and, when asked, a path longer than the 100-byte name field.
struct SourceTree {
    HostTempDir dir{"tartest"};
    std::string src = dir.file("src");
    std::map<std::string, std::vector<uint8_t>> files;

    explicit SourceTree(bool with_long_path) {
        run_command("mkdir -p " + shell_quote(src + "/dir/sub") + " " +
                    shell_quote(src + "/deep/" + std::string(60, 'a')));
        files["empty.txt"] = {};
        files["one"] = {'x'};
        files["r511"] = noise(511, 1);
        files["r512"] = noise(512, 2);
        files["dir/r513"] = noise(513, 3);
        files
            ["dir/sub/\xc3\xbcnic\xc3\xb6"
             "de name.bin"] = noise(200000, 4);
        if (with_long_path) files[long_path()] = noise(1000, 5);
        for (const auto& [name, data] : files) write_whole_file(src + "/" + name, data);
        run_command("ln -s one " + shell_quote(src + "/link"));
    }

    std::string tar(const std::string& format) {
        const std::string archive = dir.file(format + ".tar");
        auto r = run_command("tar --format=" + format + " -C " + shell_quote(src) + " -cf " +
                             shell_quote(archive) + " empty.txt one r511 r512 dir link" +
                             (files.count(long_path()) ? " deep" : ""));
        EXPECT_EQ(r.status, 0) << r.output;
        return archive;
    }
};

// GNU tar's own listing: one "<type> <size> <name>" per record (type letter from the mode).
std::vector<std::string> gnu_listing(const std::string& archive) {
    auto r = run_command("tar --quoting-style=literal -tvf " + shell_quote(archive));
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time;
        fields >> mode >> owner >> size >> date >> time;
        std::string name;
        std::getline(fields, name);
        name = name.substr(1);
        const size_t arrow = name.find(" -> ");
        if (mode[0] == 'l' && arrow != std::string::npos) name = name.substr(0, arrow);
        lines.push_back(std::string(1, mode[0]) + " " + size + " " + name);
    }
    return lines;
}

std::vector<std::string> our_listing(const Listing& l) {
    std::vector<std::string> lines;
    for (const Entry& e : l.entries) {
        const char t = e.type == MTAR_TDIR ? 'd' : e.type == MTAR_TSYM ? 'l' : '-';
        lines.push_back(std::string(1, t) + " " + std::to_string(e.size) + " " + e.name);
    }
    return lines;
}

MemoryStream load(const std::string& path) {
    MemoryStream s;
    s.data = read_whole_file(path);
    return s;
}

class GnuTarFormat : public ::testing::TestWithParam<const char*> {};

// Every record GNU tar wrote comes back with its name, type, size and data, read forward only.
TEST_P(GnuTarFormat, ReadsBackWhatGnuTarWrote) {
    const std::string format = GetParam();
    SourceTree tree(format == "ustar");
    const std::string archive = tree.tar(format);
    MemoryStream stream = load(archive);
    const Listing l = read_all(&stream);
    EXPECT_EQ(l.end, MTAR_ENULLRECORD) << mtar_strerror(l.end);
    EXPECT_EQ(our_listing(l), gnu_listing(archive));
    size_t compared = 0;
    for (const Entry& e : l.entries) {
        SCOPED_TRACE(e.name);
        if (e.type == MTAR_TREG) {
            ASSERT_TRUE(tree.files.count(e.name));
            EXPECT_TRUE(e.data == tree.files[e.name]);
            EXPECT_EQ(e.mode & 0777, 0644u);
            ++compared;
        } else if (e.type == MTAR_TSYM) {
            EXPECT_EQ(e.name, "link");
            EXPECT_EQ(e.linkname, "one");
            EXPECT_TRUE(e.data.empty());
        } else {
            EXPECT_EQ(e.type, unsigned{MTAR_TDIR});
        }
    }
    EXPECT_EQ(compared, tree.files.size());
    EXPECT_EQ(stream.backward_seeks, 0u);
    EXPECT_EQ(stream.rewinds, 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, GnuTarFormat, ::testing::Values("ustar", "gnu", "v7"),
                         [](const auto& info) { return std::string(info.param); });

// Names longer than the name field: ustar splits them into prefix and name (joined on
// reading); GNU tar and pax put them into records of their own, reported with their types.
TEST(Microtar, LongNamesByFormat) {
    SourceTree tree(true);
    MemoryStream ustar = load(tree.tar("ustar"));
    Listing l = read_all(&ustar);
    bool found = false;
    for (const Entry& e : l.entries) found |= e.name == long_path() && e.type == MTAR_TREG;
    EXPECT_TRUE(found) << "the prefix field joined with the name";

    for (const auto& [format, type] : {std::pair{"gnu", unsigned{MTAR_TGNU_LONGNAME}},
                                       std::pair{"pax", unsigned{MTAR_TPAX_HEADER}}}) {
        SCOPED_TRACE(format);
        MemoryStream s = load(tree.tar(format));
        l = read_all(&s);
        EXPECT_EQ(l.end, MTAR_ENULLRECORD);
        // One of the records of that type carries the long name as its data.
        auto it = std::find_if(l.entries.begin(), l.entries.end(), [type](const Entry& e) {
            return e.type == type &&
                   std::string(e.data.begin(), e.data.end()).find(long_path()) != std::string::npos;
        });
        EXPECT_NE(it, l.entries.end());
    }
}

// Our archives: GNU tar lists them with our types, sizes and modes and extracts the data.
TEST(Microtar, GnuTarListsAndExtractsWhatWeWrite) {
    HostTempDir dir;
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"top/empty", {}},
        {"top/a.bin", noise(511, 7)},
        {"top/sub/b.bin", noise(512, 8)},
        {"top/sub/c d.bin", noise(70001, 9)},
        {"top/" + std::string(95, 'n'), noise(3, 10)},  // 99 bytes
    };
    MemoryStream stream;
    mtar_t tar;
    mtar_init(&tar, &kMemoryOps, &stream);
    ASSERT_EQ(mtar_write_dir_header(&tar, "top"), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_write_dir_header(&tar, "top/sub"), MTAR_ESUCCESS);
    for (const auto& [name, data] : files) {
        ASSERT_EQ(mtar_write_file_header(&tar, name.c_str(), static_cast<unsigned>(data.size())),
                  MTAR_ESUCCESS);
        for (size_t at = 0; at < data.size(); at += 16384) {
            const size_t n = std::min<size_t>(16384, data.size() - at);
            ASSERT_EQ(mtar_write_data(&tar, data.data() + at, static_cast<unsigned>(n)),
                      MTAR_ESUCCESS);
        }
        ASSERT_EQ(mtar_end_data(&tar), MTAR_ESUCCESS);
    }
    ASSERT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_close(&tar), 0);
    EXPECT_TRUE(stream.closed);
    EXPECT_EQ(stream.data.size() % 512, 0u);
    EXPECT_EQ(tar.pos, stream.data.size());

    const std::string archive = dir.file("ours.tar");
    write_whole_file(archive, stream.data);
    auto r = run_command("tar -tvf " + shell_quote(archive));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("drwxrwxr-x 0/0               0 1970-01-01 00:00 top"));
    EXPECT_THAT(r.output,
                HasSubstr("-rw-rw-r-- 0/0           70001 1970-01-01 00:00 top/sub/c d.bin"));
    EXPECT_THAT(r.output, ::testing::Not(HasSubstr("tar:"))) << "no warnings";
    std::vector<std::string> expected = {"d 0 top", "d 0 top/sub"};
    for (const auto& [name, data] : files)
        expected.push_back("- " + std::to_string(data.size()) + " " + name);
    std::vector<std::string> listed = gnu_listing(archive);
    for (auto& line : listed) {
        if (line.back() == '/') line.pop_back();
    }
    EXPECT_EQ(listed, expected);

    r = run_command("mkdir " + shell_quote(dir.file("out")) + " && tar -C " +
                    shell_quote(dir.file("out")) + " -xf " + shell_quote(archive));
    ASSERT_EQ(r.status, 0) << r.output;
    for (const auto& [name, data] : files) {
        EXPECT_TRUE(read_whole_file(dir.file("out/" + name)) == data) << name;
    }

    // And our reader reads our archive, in pieces of every awkward size.
    for (unsigned piece : {1u, 7u, 512u, 16384u}) {
        MemoryStream again = load(archive);
        const Listing l = read_all(&again, piece);
        ASSERT_EQ(l.entries.size(), files.size() + 2);
        EXPECT_EQ(l.end, MTAR_ENULLRECORD);
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_TRUE(l.entries[i + 2].data == files[i].second) << piece << " " << files[i].first;
        }
    }
}

// A small archive of ours: "a" with 600 bytes, "b" with 10 bytes.
std::vector<uint8_t> two_files() {
    MemoryStream s;
    mtar_t tar;
    mtar_init(&tar, &kMemoryOps, &s);
    const auto a = noise(600, 11), b = noise(10, 12);
    mtar_write_file_header(&tar, "a", 600);
    mtar_write_data(&tar, a.data(), 600);
    mtar_write_file_header(&tar, "b", 10);  // pads "a" by itself
    mtar_write_data(&tar, b.data(), 10);
    mtar_finalize(&tar);
    return s.data;
}

// Rewrites a header field and its checksum, as a writer of that content would have.
void patch_header(std::vector<uint8_t>& archive, size_t header, size_t offset,
                  const std::string& bytes) {
    uint8_t* h = archive.data() + header;
    memcpy(h + offset, bytes.data(), bytes.size());
    memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += h[i];
    snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
    h[155] = ' ';
}

struct Broken {
    const char* name;
    std::vector<uint8_t> archive;
    std::vector<std::string> entries;  // "name size" of the records read whole
    int end;
};

TEST(Microtar, MalformedArchives) {
    const std::vector<uint8_t> good = two_files();
    ASSERT_EQ(good.size(), 512u + 1024 + 512 + 512 + 1024);

    auto with = [&good](auto change) {
        std::vector<uint8_t> a = good;
        change(a);
        return a;
    };
    const Broken cases[] = {
        {"intact", good, {"a 600", "b 10"}, MTAR_ENULLRECORD},
        {"a name byte changed", with([](auto& a) { a[0] ^= 1; }), {}, MTAR_EBADCHKSUM},
        {"second checksum changed",
         with([](auto& a) { a[1536 + 150] ^= 1; }),
         {"a 600"},
         MTAR_EBADCHKSUM},
        {"cut inside the second header",
         with([](auto& a) { a.resize(1536 + 300); }),
         {"a 600"},
         MTAR_EREADFAIL},
        // A piece is read whole or not at all.
        {"cut inside the data",
         with([](auto& a) { a.resize(512 + 300); }),
         {"a 0"},
         MTAR_EREADFAIL},
        {"cut inside the padding",
         with([](auto& a) { a.resize(512 + 700); }),
         {"a 600"},
         MTAR_EREADFAIL},
        {"no end record", with([](auto& a) { a.resize(2560); }), {"a 600", "b 10"}, MTAR_EREADFAIL},
        {"size not octal",
         with([](auto& a) { patch_header(a, 0, 124, "00000001x00"); }),
         {},
         MTAR_EBADHEADER},
        {"size past 32 bits (base-256)",
         with([](auto& a) {
             patch_header(a, 0, 124, std::string("\x80\0\0\0\0\0\0\1\0\0\0\0", 12));
         }),
         {},
         MTAR_EBADHEADER},
        {"record passing 4 GiB",
         with([](auto& a) { patch_header(a, 0, 124, "37777777400"); }),
         {},
         MTAR_EBADHEADER},
        {"empty archive", {}, {}, MTAR_EREADFAIL},
        {"only the end record", std::vector<uint8_t>(1024), {}, MTAR_ENULLRECORD},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream s;
        s.data = c.archive;
        const Listing l = read_all(&s);
        std::vector<std::string> got;
        for (const Entry& e : l.entries)
            got.push_back(e.name + " " + std::to_string(e.data.size()));
        EXPECT_EQ(got, c.entries);
        EXPECT_EQ(l.end, c.end) << mtar_strerror(l.end);
        EXPECT_EQ(s.backward_seeks, 0u);
    }
}

// Header variants other writers produce: type '\0' is a regular file, a signed checksum is
// accepted, the ustar prefix is joined only under the POSIX magic, and a read error stays.
TEST(Microtar, HeaderVariants) {
    std::vector<uint8_t> a = two_files();
    patch_header(a, 0, 156, std::string(1, '\0'));
    MemoryStream s;
    s.data = a;
    Listing l = read_all(&s);
    ASSERT_EQ(l.entries.size(), 2u) << mtar_strerror(l.end);
    EXPECT_EQ(l.entries[0].type, unsigned{MTAR_TREG});

    // A name byte above 127 with the checksum of signed bytes.
    a = two_files();
    a[0] = 0xE9;
    memset(a.data() + 148, ' ', 8);
    int sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += static_cast<int8_t>(a[i]);
    snprintf(reinterpret_cast<char*>(a.data() + 148), 8, "%06o", sum);
    s = MemoryStream{};
    s.data = a;
    l = read_all(&s);
    ASSERT_EQ(l.entries.size(), 2u);
    EXPECT_EQ(l.entries[0].name, "\xe9");

    // The prefix area under the POSIX magic is joined; under the GNU magic it is not read.
    for (const auto& [magic, name] : {std::pair{std::string("ustar\0"
                                                            "00",
                                                            8),
                                                std::string("pre/fix/a")},
                                      std::pair{std::string("ustar  \0", 8), std::string("a")}}) {
        a = two_files();
        patch_header(a, 0, 257, magic);
        patch_header(a, 0, 345, "pre/fix");
        s = MemoryStream{};
        s.data = a;
        l = read_all(&s);
        ASSERT_EQ(l.entries.size(), 2u);
        EXPECT_EQ(l.entries[0].name, name);
    }

    // A full 100-byte name field without its zero, and a full prefix: both bounded.
    a = two_files();
    patch_header(a, 0, 0, std::string(100, 'n'));
    patch_header(a, 0, 257,
                 std::string("ustar\0"
                             "00",
                             8));
    patch_header(a, 0, 345, std::string(155, 'p'));
    s = MemoryStream{};
    s.data = a;
    l = read_all(&s);
    ASSERT_EQ(l.entries.size(), 2u);
    EXPECT_EQ(l.entries[0].name, std::string(155, 'p') + "/" + std::string(100, 'n'));

    // After an error every call reports it, until a rewind starts over.
    a = two_files();
    a[1536] ^= 1;
    s = MemoryStream{};
    s.data = a;
    mtar_t tar;
    mtar_init(&tar, &kMemoryOps, &s);
    mtar_header_t h;
    ASSERT_EQ(mtar_read_header(&tar, &h), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_next(&tar), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_EBADCHKSUM);
    EXPECT_EQ(mtar_next(&tar), MTAR_EBADCHKSUM);
    EXPECT_EQ(mtar_read_data(&tar, &h, 1), MTAR_EBADCHKSUM);
    EXPECT_EQ(mtar_rewind(&tar), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_read_header(&tar, &h), MTAR_ESUCCESS);
    EXPECT_STREQ(h.name, "a");
    EXPECT_EQ(s.rewinds, 1u);
    EXPECT_EQ(s.backward_seeks, 0u);
}

// Skipping a record without reading its data, or after reading part of it, seeks forward only.
TEST(Microtar, NextSkipsForward) {
    MemoryStream s;
    s.data = two_files();
    mtar_t tar;
    mtar_init(&tar, &kMemoryOps, &s);
    mtar_header_t h;
    ASSERT_EQ(mtar_next(&tar), MTAR_ESUCCESS);  // reads "a"'s header and skips it
    ASSERT_EQ(mtar_read_header(&tar, &h), MTAR_ESUCCESS);
    EXPECT_STREQ(h.name, "b");
    uint8_t two[2];
    EXPECT_EQ(mtar_read_data(&tar, two, 2), 2);
    ASSERT_EQ(mtar_next(&tar), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_ENULLRECORD);
    EXPECT_EQ(mtar_next(&tar), MTAR_ENULLRECORD);
    EXPECT_EQ(s.backward_seeks, 0u);
}

TEST(Microtar, WritingRefusals) {
    MemoryStream s;
    mtar_t tar;
    mtar_init(&tar, &kMemoryOps, &s);
    EXPECT_EQ(mtar_write_file_header(&tar, std::string(100, 'x').c_str(), 1), MTAR_ENAMETOOLONG);
    EXPECT_EQ(mtar_write_dir_header(&tar, std::string(100, 'x').c_str()), MTAR_ENAMETOOLONG);
    EXPECT_TRUE(s.data.empty()) << "nothing written for a refused name";
    EXPECT_EQ(mtar_write_file_header(&tar, std::string(99, 'x').c_str(), 4), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_write_data(&tar, "abcde", 5), MTAR_EDATASIZE);
    EXPECT_EQ(mtar_write_data(&tar, "abc", 3), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_end_data(&tar), MTAR_EDATASIZE);
    EXPECT_EQ(mtar_write_file_header(&tar, "next", 0), MTAR_EDATASIZE);
    EXPECT_EQ(mtar_finalize(&tar), MTAR_EDATASIZE);
    EXPECT_EQ(mtar_write_data(&tar, "d", 1), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    EXPECT_EQ(s.data.size(), 512u + 512 + 1024);

    // A failing write is reported.
    MemoryStream full;
    full.write_limit = 700;
    mtar_init(&tar, &kMemoryOps, &full);
    EXPECT_EQ(mtar_write_file_header(&tar, "f", 300), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_write_data(&tar, noise(300, 1).data(), 300), MTAR_EWRITEFAIL);
}

}  // namespace
