// The update's path rules on the device's instruction set: which paths of a bundle's manifest
// stay inside its folder, and where a download may write.
#include <fetch_file_save_path.h>
#include <update_manifest.h>

#include "logic_test.h"

LOGIC_CASE(UpdateManifest, PathsStayInTheBundle) {
    static const struct {
        const char* path;
        bool safe;
    } kCases[] = {
        {"", true},        {"stage.bin", true},  {"fw/main.dfu", true}, {"a..b/c", true},
        {".hidden", true}, {"x/..y", true},      {"/ext/a", false},     {"..", false},
        {"../a", false},   {"a/../../b", false}, {"a/..", false},       {"./a", false},
        {"a/./b", false},  {"a\\b", false},
    };
    for (const auto& c : kCases) LOGIC_EXPECT_EQ(update_manifest_path_is_safe(c.path), c.safe);
}

LOGIC_CASE(FetchFileSave, OnlyBelowExtAndBkp) {
    static const struct {
        const char* path;
        bool allowed;
    } kCases[] = {
        {"/ext/f.bin", true},    {"/bkp/r/b.tar", true}, {"/ext", false},
        {"/extra/f.bin", false}, {"/data/f.bin", false}, {"/ext/../data/f", false},
        {"/ext/./f", false},     {"/ext//f", false},
    };
    for (const auto& c : kCases) LOGIC_EXPECT_EQ(fetch_file_save_path_allowed(c.path), c.allowed);
}
