// The update manifest's path rule on the device's instruction set: which paths of a bundle's
// manifest stay inside its folder.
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
