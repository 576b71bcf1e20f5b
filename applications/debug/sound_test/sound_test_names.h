// The sound test's names of one button's sounds: the files of its folder whose names contain
// ".snd" (sub-folders are left out, the folder is not walked into), each without its extension,
// or the single name "No data" when there is none or the folder cannot be opened.
#pragma once

#include <stddef.h>

#include <storage.h>

inline constexpr char kSoundTestNoData[] = "No data";

typedef struct {
    char** names;  // owned copies
    size_t count;
} SoundTestNames;

// Fills `names` (empty before) from the folder at `path`.
void sound_test_names_load(SoundTestNames* names, Storage* storage, const char* path);
void sound_test_names_clear(SoundTestNames* names);
// Whether a selected name stands for a file: every name but "No data" itself (compared whole,
// so files called "N" or "No" still play).
bool sound_test_names_is_file(const char* name);
