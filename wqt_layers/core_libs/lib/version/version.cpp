/*
 * Holds the build's one version record as a constant and answers field queries on any record. Each
 * getter reads the record it is given, or falls back to the build's own record when handed null.
 */
#include "version.h"

#include <version_stamp.h>

namespace {

// The fields follow the Version struct's order; in this record the firmware origin is the literal
// "Official" and every other field comes from the build's stamp or the version constants.
constexpr Version kBuildVersion = {
    VERSION_MAGIC,        VERSION_MAJOR,           VERSION_MINOR,
    kVersionStampGitHash, kVersionStampGitBranch,  kVersionStampBuildDate,
    kVersionStampRelease, VESK_VERSION_TARGET,     kVersionStampDirty,
    "Official",           VESK_VERSION_GIT_ORIGIN,
};

}  // namespace

const Version* version_get(void) {
    return &kBuildVersion;
}

const char* version_get_githash(const Version* version) {
    return version ? version->git_hash : kBuildVersion.git_hash;
}

const char* version_get_gitbranch(const Version* version) {
    return version ? version->git_branch : kBuildVersion.git_branch;
}

const char* version_get_builddate(const Version* version) {
    return version ? version->build_date : kBuildVersion.build_date;
}

const char* version_get_version(const Version* version) {
    return version ? version->version : kBuildVersion.version;
}

uint8_t version_get_target(const Version* version) {
    return version ? version->target : kBuildVersion.target;
}

bool version_get_dirty_flag(const Version* version) {
    // Unlike the other getters, a null record gives false here rather than the build's own dirty
    // flag.
    return version ? version->build_is_dirty : false;
}

const char* version_get_firmware_origin(const Version* version) {
    return version ? version->firmware_origin : kBuildVersion.firmware_origin;
}

const char* version_get_git_origin(const Version* version) {
    return version ? version->git_origin : kBuildVersion.git_origin;
}

const char* version_get_gitbranchnum(const Version* version) {
    (void)version;
    // The argument is ignored, so the answer is "0" for every record.
    return "0";
}
