// The update's path rules on the device's instruction set: which paths of a bundle's manifest
// stay inside its folder, and where a download may write (the host suite's cases).
#include <fetch_file_save_path.h>
#include <update_manifest.h>
#include <update_path_cases.h>

#include "logic_test.h"

LOGIC_CASE(UpdateManifest, PathsStayInTheBundle) {
    for (const auto& c : update_path_cases::kManifest) {
        LOGIC_EXPECT_EQ(update_manifest_path_is_safe(c.path), c.expected);
    }
}

LOGIC_CASE(FetchFileSave, OnlyBelowExtAndBkp) {
    for (const auto& c : update_path_cases::kDownload) {
        LOGIC_EXPECT_EQ(fetch_file_save_path_allowed(c.path), c.expected);
    }
}
