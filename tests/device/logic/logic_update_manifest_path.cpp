// The update's path rules on the device's instruction set: which paths of a bundle's manifest
// stay inside its folder, and where a download may write (the host suite's cases); and a
// download's progress arithmetic.
#include <fetch_file_save_path.h>
#include <fetch_progress.h>
#include <fetch_progress_cases.h>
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

LOGIC_CASE(FetchProgress, SpeedAndPercentInSixtyFourBits) {
    for (const auto& c : fetch_progress_cases::kSpeed) {
        LOGIC_EXPECT_EQ(fetch_progress_speed(c.bytes, c.ticks, c.frequency), c.expected);
    }
    for (const auto& c : fetch_progress_cases::kPercent) {
        LOGIC_EXPECT_EQ(fetch_progress_percent(c.received, c.total), c.expected);
    }
}
