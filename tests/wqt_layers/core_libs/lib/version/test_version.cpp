// The build's version record and its getters.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <version/version.h>

// Reads the record of the running build. The hash, date and release string change from build to
// build, so only their shape is checked. Target and git origin must equal the build's own macros,
// and the firmware origin must be exactly "Official".
TEST(Version, BuildRecord) {
    const Version* v = version_get();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    // std::regex_match must match the whole string, so a hash longer than eight characters or one
    // in uppercase fails. The streamed value appears in the failure message.
    EXPECT_TRUE(std::regex_match(v->git_hash, std::regex("[0-9a-f]{8}"))) << v->git_hash;
    EXPECT_TRUE(std::regex_match(v->build_date, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}")))
        << v->build_date;
    EXPECT_TRUE(std::regex_match(v->version, std::regex("r[0-9]+"))) << v->version;
    EXPECT_STRNE(v->git_branch, "");
    EXPECT_STREQ(v->firmware_origin, "Official");
    EXPECT_EQ(v->target, VESK_VERSION_TARGET);
    EXPECT_STREQ(v->git_origin, VESK_VERSION_GIT_ORIGIN);
}

// Each getter reads the record it is given; with none it gives the build's own value, except the
// dirty flag, which is then false.
TEST(Version, GettersOfARecordAndOfNone) {
    // In brace order: magic, major, minor, hash, branch, date, release string, target, dirty flag,
    // firmware origin and git origin. The getter checks below pair up with these fields.
    const Version other = {VERSION_MAGIC, 1, 1,    "12345678", "elsewhere", "2001-02-03",
                           "r7",          9, true, "Lab",      "there"};
    EXPECT_STREQ(version_get_githash(&other), "12345678");
    EXPECT_STREQ(version_get_gitbranch(&other), "elsewhere");
    EXPECT_STREQ(version_get_builddate(&other), "2001-02-03");
    EXPECT_STREQ(version_get_version(&other), "r7");
    EXPECT_EQ(version_get_target(&other), 9);
    EXPECT_TRUE(version_get_dirty_flag(&other));
    EXPECT_STREQ(version_get_firmware_origin(&other), "Lab");
    EXPECT_STREQ(version_get_git_origin(&other), "there");

    // With a null record, the getters are compared against the fields of the build's own record.
    // The dirty flag and the firmware origin are the two that are checked against fixed values
    // instead.
    const Version* own = version_get();
    EXPECT_STREQ(version_get_githash(nullptr), own->git_hash);
    EXPECT_STREQ(version_get_gitbranch(nullptr), own->git_branch);
    EXPECT_STREQ(version_get_builddate(nullptr), own->build_date);
    EXPECT_STREQ(version_get_version(nullptr), own->version);
    EXPECT_EQ(version_get_target(nullptr), own->target);
    // With a null record the flag reads false whatever this build's record holds.
    EXPECT_FALSE(version_get_dirty_flag(nullptr));
    EXPECT_STREQ(version_get_firmware_origin(nullptr), "Official");
    EXPECT_STREQ(version_get_git_origin(nullptr), own->git_origin);
}

// The branch-number getter gives "0" for a null record, for the build's record and for a foreign
// one, so its result never depends on its argument.
TEST(Version, BranchNumberIsAlwaysZero) {
    const Version other = {VERSION_MAGIC, 1, 1,    "12345678", "elsewhere", "2001-02-03",
                           "r7",          9, true, "Lab",      "there"};
    EXPECT_STREQ(version_get_gitbranchnum(nullptr), "0");
    EXPECT_STREQ(version_get_gitbranchnum(version_get()), "0");
    EXPECT_STREQ(version_get_gitbranchnum(&other), "0");
}
