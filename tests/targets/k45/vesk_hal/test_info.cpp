// The device information on a blank board and on a provisioned one, against a golden file each:
// every key in order, "last" on the final one only, the values of blank records. The build
// record's own values stand in the golden files as @NAME@.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include <flash_model.h>
#include <uid_model.h>
#include <version/version.h>
#include <vesk_hal_info.h>
#include <vesk_hal_version.h>

#include "board_test_support.h"
#include "firmware_test_support.h"
#include "otp_records_support.h"

namespace {

constexpr uint8_t kUid[kMcuUidSize] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
                                       0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB};

// What the callback received, one "key = value" line per property, " (last)" where it was set;
// a fixed buffer, as the list is made in a firmware thread.
struct Listing {
    char text[16384];
    size_t size = 0;
    void add(const char* s) {
        const size_t n = strlen(s);
        if (size + n < sizeof text) {
            memcpy(text + size, s, n);
            size += n;
        }
    }
};

Listing g_listing;
bool g_provisioned = false;

void collect(const char* key, const char* value, bool last, void* context) {
    auto* listing = static_cast<Listing*>(context);
    listing->add(key);
    listing->add(" = ");
    listing->add(value);
    listing->add(last ? " (last)\n" : "\n");
}

void put(uint8_t block, const std::vector<uint8_t>& bytes) {
    flash_model_write_otp((block - 1) * otp_test::kBlockSize, bytes.data(), bytes.size());
}

// The information list as vesk_hal_info_get gives it with `separator`, after a start on a new
// chip with the id kUid, provisioned or blank.
std::string listing(bool provisioned, char separator) {
    g_listing.size = 0;
    g_provisioned = provisioned;
    vesk_test::FirmwareConfig config;
    config.log_to_stderr = false;
    config.before_scheduler = [] {
        mcu_host_power_on();
        flash_model_new_chip();
        uid_model_set(kUid);
        if (g_provisioned) {
            put(1, otp_test::otp1({}));
            put(2, otp_test::otp2());
            put(3, otp_test::otp3());
            put(4, otp_test::otp4());
        }
        vesk_hal_version_init();
    };
    static char g_separator;
    g_separator = separator;
    vesk_test::run_firmware([] { vesk_hal_info_get(collect, g_separator, &g_listing); }, config);
    return std::string(g_listing.text, g_listing.size);
}

void replace_all(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at))
        text->replace(at, from.size(), to), at += to.size();
}

// The golden file with the build record's values in place of their names.
std::string golden(const char* name) {
    std::ifstream file(std::string(VESK_TEST_GOLDEN_DIR) + "/" + name);
    std::stringstream ss;
    ss << file.rdbuf();
    std::string text = ss.str();
    const Version* v = version_get();
    replace_all(&text, "@COMMIT@", version_get_githash(v));
    replace_all(&text, "@BRANCH@", version_get_gitbranch(v));
    replace_all(&text, "@DIRTY@", version_get_dirty_flag(v) ? "true" : "false");
    replace_all(&text, "@VERSION@", version_get_version(v));
    replace_all(&text, "@BUILDDATE@", version_get_builddate(v));
    replace_all(&text, "@TARGET@", std::to_string(version_get_target(v)));
    replace_all(&text, "@GIT_ORIGIN@", version_get_git_origin(v));
    return text;
}

}  // namespace

TEST(HalInfo, BlankBoardMatchesItsGoldenFile) {
    const std::string got = listing(false, '_');
    EXPECT_EQ(got, golden("info_blank.txt"));
}

TEST(HalInfo, ProvisionedBoardMatchesItsGoldenFile) {
    const std::string got = listing(true, '_');
    EXPECT_EQ(got, golden("info_provisioned.txt"));
}

// The keys are their words joined by the separator given.
TEST(HalInfo, SeparatorJoinsTheKeysWords) {
    std::string expected = golden("info_blank.txt");
    std::string got = listing(false, '.');
    std::istringstream want(expected), have(got);
    std::string w, h;
    size_t lines = 0;
    while (std::getline(want, w) && std::getline(have, h)) {
        const std::string key = w.substr(0, w.find(" = "));
        std::string dotted = key;
        for (char& c : dotted) c = c == '_' ? '.' : c;
        EXPECT_EQ(h.substr(0, h.find(" = ")), dotted);
        EXPECT_EQ(h.substr(h.find(" = ")), w.substr(w.find(" = ")));
        ++lines;
    }
    EXPECT_EQ(lines, 31u);
}

TEST(HalInfo, ApiVersionIsZero) {
    uint16_t major = 7, minor = 7;
    vesk_hal_info_get_api_version(&major, &minor);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
}
