// The version stamp against real git repositories: hash, branch, release, dirty flag and date,
// and a file rewritten only when its content changes.
#include <gtest/gtest.h>

#include "gen_test_support.h"

using namespace gen_test;

namespace {

// Runs the generator with `env` placed before python3 as shell variable assignments, so it applies
// to that one run only. The stamp goes to out/version_stamp.h inside the temporary folder, and the
// header's text is returned even if the run fails, so later checks still report what was written.
std::string stamp(const TempDir& dir, const std::string& source, const std::string& env = "") {
    const Result r = run(env + " python3 " VESK_TOOLS_DIR "/gen_version.py --source-dir " +
                         quote(source) + " --output " + quote(dir.file("out/version_stamp.h")));
    EXPECT_EQ(r.status, 0) << r.output;
    return read_file(dir.file("out/version_stamp.h"));
}

// Trailing newlines are stripped so that output such as that of rev-parse compares equal to text
// built from the header.
std::string git(const std::string& repo, const std::string& args) {
    Result r = run("git -C " + quote(repo) + " " + args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.output;
    while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
    return r.output;
}

// Returns the text between "name = " and the next ';'. For example, "kVersionStampDirty = false;"
// gives "false". Array fields are looked up with their "[]" included. A missing name gives "", and
// with no ';' after it, the rest of the header is returned.
std::string field(const std::string& header, const std::string& name) {
    const std::string key = name + " = ";
    const size_t at = header.find(key);
    if (at == std::string::npos) return "";
    const size_t end = header.find(';', at);
    return header.substr(at + key.size(), end - at - key.size());
}

}  // namespace

TEST(GenVersion, FromARepository) {
    TempDir dir;
    const std::string repo = dir.file("repo");
    run("mkdir -p " + quote(repo));
    // The branch name contains a slash, so the test checks that the branch is reported whole.
    git(repo, "init -q -b topic/stamp");
    // A fresh repository needs an identity before it can commit.
    git(repo, "config user.email dev@example.invalid");
    git(repo, "config user.name Dev");
    write_file(repo + "/a.txt", "one\n");
    git(repo, "add a.txt");
    git(repo, "commit -q -m one");

    // 86400 seconds is one day after the epoch, so the stamped date is 1970-01-02.
    std::string h = stamp(dir, repo, "SOURCE_DATE_EPOCH=86400");
    EXPECT_EQ(field(h, "kVersionStampGitHash[]"),
              "\"" + git(repo, "rev-parse HEAD").substr(0, 8) + "\"");
    EXPECT_EQ(field(h, "kVersionStampGitBranch[]"), "\"topic/stamp\"");
    // The test expects the release to follow the commit count: r1 here and r2 after the second
    // commit.
    EXPECT_EQ(field(h, "kVersionStampRelease[]"), "\"r1\"");
    EXPECT_EQ(field(h, "kVersionStampBuildDate[]"), "\"1970-01-02\"");
    EXPECT_EQ(field(h, "kVersionStampDirty"), "false");

    // Unchanged: the file keeps its time, so nothing that includes it is rebuilt.
    const long long before = mtime_ns(dir.file("out/version_stamp.h"));
    // Same source and same date give the same content, so the file must not be rewritten.
    stamp(dir, repo, "SOURCE_DATE_EPOCH=86400");
    EXPECT_EQ(mtime_ns(dir.file("out/version_stamp.h")), before);

    // Changing a tracked file without committing it must set the dirty flag.
    write_file(repo + "/a.txt", "two\n");
    h = stamp(dir, repo, "SOURCE_DATE_EPOCH=86400");
    EXPECT_EQ(field(h, "kVersionStampDirty"), "true");

    git(repo, "commit -q -am two");
    h = stamp(dir, repo, "SOURCE_DATE_EPOCH=86400");
    EXPECT_EQ(field(h, "kVersionStampRelease[]"), "\"r2\"");
    EXPECT_EQ(field(h, "kVersionStampDirty"), "false");
    EXPECT_EQ(field(h, "kVersionStampGitHash[]"),
              "\"" + git(repo, "rev-parse HEAD").substr(0, 8) + "\"");
}

// With no repository, every git field falls back to a fixed placeholder.
TEST(GenVersion, OutsideARepository) {
    TempDir dir;
    run("mkdir -p " + quote(dir.file("plain")));
    const std::string h = stamp(dir, dir.file("plain"));
    EXPECT_EQ(field(h, "kVersionStampGitHash[]"), "\"00000000\"");
    EXPECT_EQ(field(h, "kVersionStampGitBranch[]"), "\"unknown\"");
    EXPECT_EQ(field(h, "kVersionStampRelease[]"), "\"r0\"");
    EXPECT_EQ(field(h, "kVersionStampDirty"), "false");
}
