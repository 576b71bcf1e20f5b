// The version record of the simulator build "B" that the update tests install over the build
// under test: a release of another version, so that its banner tells which build runs.
#pragma once

constexpr char kVersionStampGitHash[] = "b0b0b0b0";
constexpr char kVersionStampGitBranch[] = "release";
constexpr char kVersionStampBuildDate[] = "2026-12-01";
constexpr char kVersionStampRelease[] = "9.8.7";
constexpr bool kVersionStampDirty = false;
