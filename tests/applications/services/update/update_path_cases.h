// The cases of the update's two path rules, shared by the host suite and the Cortex-M33 cases.
#pragma once

namespace update_path_cases {

struct PathCase {
    const char* path;
    bool expected;
};

// update_manifest_path_is_safe: a manifest's paths stay inside the bundle's folder.
inline constexpr PathCase kManifest[] = {
    {"", true},       {"stage.bin", true}, {"fw/a.dfu", true}, {"..x/a", true},
    {"a..", true},    {".hidden", true},   {"/abs", false},    {"..", false},
    {"../a", false},  {"a/../b", false},   {"a/..", false},    {"./a", false},
    {"a/./b", false}, {"a\\..\\b", false},
};

// fetch_file_save_path_allowed: a download writes a file below /ext or /bkp only.
inline constexpr PathCase kDownload[] = {
    {"/ext/f.bin", true},      {"/bkp/recovery/b.tar", true},
    {"/ext/a/b/c.bin", true},  {"/ext/..x", true},
    {"/ext", false},           {"/ext/", false},
    {"/extra/f.bin", false},   {"/data/f.bin", false},
    {"ext/f.bin", false},      {"/ext/../data/f", false},
    {"/ext/a/../../f", false}, {"/ext/./f", false},
    {"/ext//f", false},        {"/ext/a/", false},
    {"/ext/a\\..\\f", false},  {"/bkp/..", false},
};

}  // namespace update_path_cases
