// The release directory's matching rule as one table of directories, then the file reader's
// limits on the RAM card (a 300 KiB directory is refused unread).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vesk_hal_version.h>

#include "storage_test_support.h"
#include "update_parser.h"

using namespace vesk_test;
using namespace storage_test;

namespace {

// The file entries' "f7" targets match this number, passed to parse_update_json directly.
constexpr uint8_t kTarget = 7;

// A null sha leaves out the "sha256" member entirely, which makes the entry unusable.
std::string file_entry(const std::string& target, const std::string& type, const std::string& url,
                       const char* sha) {
    std::string out =
        R"({"target":")" + target + R"(","type":")" + type + R"(","url":")" + url + "\"";
    if (sha) out += R"(,"sha256":")" + std::string(sha) + "\"";
    return out + "}";
}

// Every matching file carries "ab12", which the table checks on each match.
std::string good_file(const std::string& url) {
    return file_entry("f7", "update_tgz", url, "ab12");
}

// The changelog is "log " plus the version, so the test can tell which version's text was copied.
std::string version_entry(const std::string& version, const std::string& files) {
    return R"({"version":")" + version + R"(","changelog":"log )" + version + R"(","files":[)" +
           files + "]}";
}

std::string channel(const std::string& id, const std::string& versions) {
    return R"({"id":")" + id + R"(","versions":[)" + versions + "]}";
}

std::string directory(const std::string& channels) {
    return R"({"channels":[)" + channels + "]}";
}

// 32-character buffers are enough for every value in these tables. snprintf would cut anything
// longer.
struct Found {
    bool ok = false;
    // The buffers stay uninitialised until parse fills all five of them.
    char id[32], version[32], url[32], sha256[32], changelog[32];
};

// Parses one text for one channel with fresh strings. All five fields are copied out even on
// failure, so a failed match can be checked for an empty version.
Found parse(const std::string& text, const char* channel_id) {
    static Found found;
    static std::string doc;
    static const char* wanted;
    doc = text;
    wanted = channel_id;
    run_firmware([] {
        UpdateMetadata m = {vesk_string_alloc(), vesk_string_alloc(), vesk_string_alloc(),
                            vesk_string_alloc(), vesk_string_alloc()};
        // A parse may fail partway through the document and must still leave the version empty.
        found.ok = parse_update_json(doc.data(), doc.size(), wanted, kTarget, &m);
        snprintf(found.url, sizeof found.url, "%s", vesk_string_get_cstr(m.url));
        snprintf(found.id, sizeof found.id, "%s", vesk_string_get_cstr(m.id));
        snprintf(found.version, sizeof found.version, "%s", vesk_string_get_cstr(m.version));
        snprintf(found.sha256, sizeof found.sha256, "%s", vesk_string_get_cstr(m.sha256));
        snprintf(found.changelog, sizeof found.changelog, "%s", vesk_string_get_cstr(m.changelog));
        // Each of the five strings is freed once, after its text is copied.
        for (VeskString* s : {m.url, m.id, m.version, m.sha256, m.changelog}) vesk_string_free(s);
    });
    return found;
}

}  // namespace

// The rules shown: the last matching version of the first channel with the wanted id wins. A
// version counts only through a file with target "f7", type "update_tgz", a string url and a
// sha256. A wrongly typed member makes its entry match nothing.
TEST(UpdateParser, MatchingTable) {
    struct Case {
        const char* name;
        std::string text;
        const char* expected_version;  // null: no match
    };
    const std::vector<Case> cases = {
        {"three matching versions give the third",
         directory(channel("release", version_entry("1.0", good_file("u1")) + "," +
                                          version_entry("1.1", good_file("u2")) + "," +
                                          version_entry("1.2", good_file("u3")))),
         "1.2"},
        {"a version without sha256 is skipped",
         directory(channel(
             "release", version_entry("1.0", good_file("u1")) + "," +
                            version_entry("1.1", file_entry("f7", "update_tgz", "u2", nullptr)))),
         "1.0"},
        {"only the first channel of the id is searched",
         directory(channel("release", version_entry("1.0", good_file("u1"))) + "," +
                   channel("release", version_entry("9.9", good_file("u9")))),
         "1.0"},
        {"a first channel without a match ends the search",
         directory(
             channel("release", version_entry("1.0", file_entry("f8", "update_tgz", "u", "ab"))) +
             "," + channel("release", version_entry("9.9", good_file("u9")))),
         nullptr},
        {"another type never matches",
         directory(
             channel("release", version_entry("1.0", file_entry("f7", "full_tgz", "u", "ab")))),
         nullptr},
        {"another target never matches",
         directory(
             channel("release", version_entry("1.0", file_entry("f70", "update_tgz", "u", "ab")))),
         nullptr},
        {"the first good file of a version counts",
         directory(channel("release",
                           version_entry("1.0", file_entry("f1", "update_tgz", "x", "00") + "," +
                                                    good_file("u1") + "," + good_file("u2")))),
         "1.0"},
        {"wrong member types match nothing",
         directory(channel("release",
                           R"({"version":1,"changelog":"c","files":[)" + good_file("u") + "]}," +
                               R"({"version":"2","changelog":"c","files":{}},)" +
                               R"({"version":"3","changelog":"c","files":[7,"s",)" +
                               R"({"target":"f7","type":"update_tgz","url":5,"sha256":"a"}]})")),
         nullptr},
        {"another channel", directory(channel("beta", version_entry("1.0", good_file("u1")))),
         nullptr},
        {"versions not an array", directory(R"({"id":"release","versions":{}})"), nullptr},
        {"channels not an array", R"({"channels":{"id":"release"}})", nullptr},
        {"a root array",
         "[" + directory(channel("release", version_entry("1", good_file("u")))) + "]", nullptr},
        {"not JSON", R"({"channels":[)", nullptr},
    };
    // Every row is searched for the channel "release".
    for (const Case& c : cases) {
        const Found f = parse(c.text, "release");
        EXPECT_EQ(f.ok, c.expected_version != nullptr) << c.name;
        if (c.expected_version) {
            EXPECT_STREQ(f.version, c.expected_version) << c.name;
            EXPECT_STREQ(f.id, "release") << c.name;
            EXPECT_EQ(std::string(f.changelog), std::string("log ") + c.expected_version) << c.name;
            EXPECT_STREQ(f.sha256, "ab12") << c.name;
        } else {
            // On no match the version stays empty rather than keeping a partial value.
            EXPECT_STREQ(f.version, "") << c.name;
        }
    }
    // Case 0 is parsed again to check that the url comes from the same version as "1.2", namely
    // "u3".
    const Found third = parse(cases[0].text, "release");
    EXPECT_STREQ(third.url, "u3");
}

// update_parser_metadata_parse takes no target, so the directory is built for the device's own
// target, "f" plus its number.
TEST(UpdateParser, FileLimits) {
    static bool small_ok, large_refused, missing_refused, empty_refused, null_fields_ok;
    static char version[16];
    static uint8_t target;
    // The target is read in one firmware run and used in the next.
    run_firmware([] { target = vesk_hal_version_get_hw_target(); });
    static std::string good, large;
    // The directory holds a single matching version, "2.0".
    good = directory(channel(
        "release",
        version_entry("2.0", file_entry("f" + std::to_string(target), "update_tgz", "u", "ab"))));
    // The same directory padded with white space to 300 KiB.
    large = good + std::string(300 * 1024 - good.size(), ' ');
    // large is 300 * 1024 = 307200 bytes, the valid directory followed by blanks, so only its size
    // can make it fail.
    run_firmware([] {
        Card card;
        Storage* storage = start_storage(&card);
        storage_simply_mkdir(storage, "/ext/update");
        storage_simply_write_entire_file(storage, "/ext/update/directory.json", good.data(),
                                         good.size());
        // Only version is allocated. A null field must be skipped, and so must a metadata with
        // every field null.
        UpdateMetadata m = {nullptr, nullptr, vesk_string_alloc(), nullptr, nullptr};
        small_ok = update_parser_metadata_parse("/ext/update/directory.json", "release", &m);
        snprintf(version, sizeof version, "%s", vesk_string_get_cstr(m.version));
        UpdateMetadata none = {nullptr, nullptr, nullptr, nullptr, nullptr};
        null_fields_ok =
            update_parser_metadata_parse("/ext/update/directory.json", "release", &none);

        storage_simply_write_entire_file(storage, "/ext/update/large.json", large.data(),
                                         large.size());
        // The same directory, padded, is refused, so the limit is on the file's size and not on
        // its JSON.
        large_refused = !update_parser_metadata_parse("/ext/update/large.json", "release", &m);
        missing_refused = !update_parser_metadata_parse("/ext/update/none.json", "release", &m);
        File* file = storage_file_alloc(storage);
        // Creates a zero-byte file, which must be refused as well.
        storage_file_open(file, "/ext/update/empty.json", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        storage_file_close(file);
        storage_file_free(file);
        empty_refused = !update_parser_metadata_parse("/ext/update/empty.json", "release", &m);
        // Only the one string allocated for m is freed. none allocated nothing.
        vesk_string_free(m.version);
    });
    EXPECT_TRUE(small_ok);
    EXPECT_STREQ(version, "2.0");
    EXPECT_TRUE(null_fields_ok);
    EXPECT_TRUE(large_refused);
    EXPECT_TRUE(missing_refused);
    EXPECT_TRUE(empty_refused);
}
