// Path text: cleaning, joining and taking apart, as tables, each row run on the firmware heap.
#include <gtest/gtest.h>

#include <stdio.h>

#include <array>

#include <toolbox/path.h>
#include <vesk/core/memmgr.h>

#include "firmware_test_support.h"

using namespace vesk_test;

namespace {

// One value for each helper call or flag setting, and apply() maps each to its call.
enum class PathOp { Cleanup, Append, Concat, Dirname, Filename, FilenameTrimExt, FilenameNoExt };

struct PathCase {
    PathOp op;
    const char* path;
    const char* suffix;  // Append and Concat
    const char* expected;
};

// `path_extract_filename` leaves its output as it was when the only "/" is the first
// character: each row starts from the output text "(before)".
constexpr std::array kPathCases = {
    PathCase{PathOp::Cleanup, " \t/ext/a/\r\n", nullptr, "/ext/a"},
    PathCase{PathOp::Cleanup, "/ext///", nullptr, "/ext"},
    PathCase{PathOp::Cleanup, "/", nullptr, ""},
    PathCase{PathOp::Cleanup, "", nullptr, ""},
    PathCase{PathOp::Cleanup, "/a /", nullptr, "/a "},  // whitespace first, then the "/"s
    PathCase{PathOp::Append, "/ext/a/ ", " /b/", "/ext/a/b"},
    PathCase{PathOp::Append, "/ext", "b/c", "/ext/b/c"},
    PathCase{PathOp::Append, "/ext", "//", "/ext/"},
    PathCase{PathOp::Append, "", "x", "/x"},
    PathCase{PathOp::Concat, "/ext/dest", "/dir/file.txt", "/ext/dest/dir/file.txt"},
    PathCase{PathOp::Concat, "/ext/dest/", "file", "/ext/dest/file"},
    PathCase{PathOp::Dirname, "/ext", nullptr, ""},
    PathCase{PathOp::Dirname, "name", nullptr, "name"},
    PathCase{PathOp::Dirname, "/ext/a/b.txt", nullptr, "/ext/a"},
    PathCase{PathOp::Dirname, "/ext/a/ ", nullptr, "/ext"},
    PathCase{PathOp::Filename, "/ext/a/b.txt", nullptr, "b.txt"},
    PathCase{PathOp::Filename, "b.txt", nullptr, "b.txt"},
    PathCase{PathOp::Filename, "/b.txt", nullptr, "(before)"},
    PathCase{PathOp::Filename, "/ext/a/", nullptr, ""},
    PathCase{PathOp::FilenameTrimExt, "/ext/a/fw.tar.gz", nullptr, "fw.tar"},
    PathCase{PathOp::FilenameTrimExt, "/ext/a/.config", nullptr, ".config"},
    PathCase{PathOp::FilenameTrimExt, "/ext/a/README", nullptr, "README"},
    PathCase{PathOp::FilenameTrimExt, "https://host/r/update.tar", nullptr, "update"},
    PathCase{PathOp::FilenameNoExt, "/ext/update/fw.tar.gz", nullptr, "fw.tar"},
    PathCase{PathOp::FilenameNoExt, "/ext/a.d/file", nullptr, "file"},
    PathCase{PathOp::FilenameNoExt, "plain", nullptr, "plain"},
    PathCase{PathOp::FilenameNoExt, "/ext/.hidden", nullptr, ""},
};

// Cleanup and Append change out in place, so they first load the path into it. The other
// operations write into out from c.path, so "(before)" survives only when the helper writes
// nothing.
void apply(const PathCase& c, VeskString* out) {
    switch (c.op) {
        case PathOp::Cleanup:
            vesk_string_set_str(out, c.path);
            path_cleanup(out);
            break;
        case PathOp::Append:
            vesk_string_set_str(out, c.path);
            path_append(out, c.suffix);
            break;
        case PathOp::Concat:
            path_concat(c.path, c.suffix, out);
            break;
        // "/ext" gives "" and "name", which has no "/", gives itself. "/ext/a/ " gives "/ext", the
        // same as "/ext/a".
        case PathOp::Dirname:
            path_extract_dirname(c.path, out);
            break;
        case PathOp::Filename:
            path_extract_filename(c.path, out, false);
            break;
        // Only the last extension is removed: "fw.tar.gz" becomes "fw.tar". A name that starts
        // with a dot, such as ".config", is kept whole.
        case PathOp::FilenameTrimExt:
            path_extract_filename(c.path, out, true);
            break;
        // Unlike TrimExt, a name made only of a leading dot and extension comes out empty
        // ("/ext/.hidden" gives ""). A dot in a folder name, as in "a.d", does not count.
        case PathOp::FilenameNoExt:
            path_extract_filename_no_ext(c.path, out);
            break;
    }
}

TEST(Path, EdgeCases) {
    // Results are copied out inside the firmware run so they can be checked afterwards. 64 bytes
    // hold the longest expected text, which has 22 characters.
    std::array<std::array<char, 64>, kPathCases.size()> results{};
    size_t heap_before = 0;
    size_t heap_after = 0;
    // Free heap is measured before the first allocation and after the last free. The two values
    // match only if every row frees its string and whatever the helpers allocate.
    run_firmware([&] {
        heap_before = memmgr_get_free_heap();
        for (size_t i = 0; i < kPathCases.size(); ++i) {
            // Each row gets a fresh string that starts as "(before)".
            VeskString* out = vesk_string_alloc_set_str("(before)");
            apply(kPathCases[i], out);
            snprintf(results[i].data(), results[i].size(), "%s", vesk_string_get_cstr(out));
            vesk_string_free(out);
        }
        heap_after = memmgr_get_free_heap();
    });
    for (size_t i = 0; i < kPathCases.size(); ++i) {
        const PathCase& c = kPathCases[i];
        // On failure the message shows the row index and its inputs, adding the suffix only when
        // the row has one.
        EXPECT_STREQ(results[i].data(), c.expected)
            << "row " << i << ": \"" << c.path << "\"" << (c.suffix ? " + \"" : "")
            << (c.suffix ? c.suffix : "") << (c.suffix ? "\"" : "");
    }
    EXPECT_EQ(heap_after, heap_before) << "the helpers give back what they allocate";
}

// The output may be the text the path came from: path_concat into its own source.
TEST(Path, ConcatOntoItsOwnText) {
    char result[64] = {};
    run_firmware([&] {
        VeskString* s = vesk_string_alloc_set_str("/ext/dir/");
        // The path argument points into s's own buffer while s is also the output. "/ext/dir/"
        // plus "/name" must join with a single "/".
        path_concat(vesk_string_get_cstr(s), "/name", s);
        snprintf(result, sizeof result, "%s", vesk_string_get_cstr(s));
        vesk_string_free(s);
    });
    EXPECT_STREQ(result, "/ext/dir/name");
}

}  // namespace
