// The build's version record: the commit, branch, date and release the firmware was built from,
// stamped by the build on every build.
#pragma once

#include <stdint.h>

typedef struct {
    uint16_t magic;  // VERSION_MAGIC
    uint8_t major;   // layout version of this record: 1.1
    uint8_t minor;
    const char* git_hash;         // short commit hash, eight hexadecimal digits
    const char* git_branch;       // branch name
    const char* build_date;       // year-month-day
    const char* version;          // release name: "r" and a number
    uint8_t target;               // hardware target number
    bool build_is_dirty;          // the source tree had uncommitted changes
    const char* firmware_origin;  // "Official"
    const char* git_origin;       // address of the source repository
} Version;

constexpr uint16_t VERSION_MAGIC = 0xBE40;
constexpr uint8_t VERSION_MAJOR = 1;
constexpr uint8_t VERSION_MINOR = 1;

// The build's own record.
const Version* version_get(void);

// Fields of a record; with a null record, the build's own values, except that the dirty flag
// is then false.
const char* version_get_githash(const Version* version);
const char* version_get_gitbranch(const Version* version);
const char* version_get_builddate(const Version* version);
const char* version_get_version(const Version* version);
uint8_t version_get_target(const Version* version);
bool version_get_dirty_flag(const Version* version);
const char* version_get_firmware_origin(const Version* version);
const char* version_get_git_origin(const Version* version);
// Always "0", whatever the argument.
const char* version_get_gitbranchnum(const Version* version);
