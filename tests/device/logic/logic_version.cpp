// The build's version record in the device build: its layout and the getters.
#include <string.h>

#include <version/version.h>

#include "logic_test.h"

namespace {

// True only for a non-empty text made up entirely of the given characters. strspn counts the
// leading run of allowed characters, and that run must be the whole string.
bool all_of(const char* text, const char* characters) {
    return text[0] != '\0' && strspn(text, characters) == strlen(text);
}

}  // namespace

LOGIC_CASE(Version, BuildRecord) {
    const Version* v = version_get();
    LOGIC_EXPECT_EQ(v->magic, 0xBE40);
    LOGIC_EXPECT_EQ(v->major, 1);
    LOGIC_EXPECT_EQ(v->minor, 1);
    // The git hash is eight lowercase hex digits.
    LOGIC_EXPECT_EQ(strlen(v->git_hash), 8u);
    LOGIC_EXPECT(all_of(v->git_hash, "0123456789abcdef"));
    // The date is ten characters with dashes at indexes 4 and 7.
    LOGIC_EXPECT_EQ(strlen(v->build_date), 10u);
    LOGIC_EXPECT(v->build_date[4] == '-' && v->build_date[7] == '-');
    // The version is an "r" followed by at least one digit.
    LOGIC_EXPECT(v->version[0] == 'r' && all_of(v->version + 1, "0123456789"));
    LOGIC_EXPECT(v->git_branch[0] != '\0');
    LOGIC_EXPECT_STREQ(v->firmware_origin, "Official");
    LOGIC_EXPECT_EQ(v->target, 45);
}

LOGIC_CASE(Version, GettersOfARecordAndOfNone) {
    const Version other = {VERSION_MAGIC, 1, 1,    "12345678", "elsewhere", "2001-02-03",
                           "r7",          9, true, "Lab",      "there"};
    LOGIC_EXPECT_STREQ(version_get_githash(&other), "12345678");
    LOGIC_EXPECT_STREQ(version_get_gitbranch(&other), "elsewhere");
    LOGIC_EXPECT_STREQ(version_get_builddate(&other), "2001-02-03");
    LOGIC_EXPECT_STREQ(version_get_version(&other), "r7");
    LOGIC_EXPECT_EQ(version_get_target(&other), 9);
    LOGIC_EXPECT(version_get_dirty_flag(&other));
    LOGIC_EXPECT_STREQ(version_get_firmware_origin(&other), "Lab");
    LOGIC_EXPECT_STREQ(version_get_git_origin(&other), "there");
    // For this record the branch number getter gives "0".
    LOGIC_EXPECT_STREQ(version_get_gitbranchnum(&other), "0");

    const Version* own = version_get();
    // A null record makes each getter fall back to the build's own record.
    LOGIC_EXPECT_STREQ(version_get_githash(nullptr), own->git_hash);
    LOGIC_EXPECT_STREQ(version_get_version(nullptr), own->version);
    LOGIC_EXPECT_EQ(version_get_target(nullptr), own->target);
    // For a null record the dirty flag is false.
    LOGIC_EXPECT(!version_get_dirty_flag(nullptr));
}
