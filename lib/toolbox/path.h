// Path text: cleaning, joining and taking paths apart. Pure text operations on storage paths
// ("/ext/apps_data/vorn/config.json"); nothing here touches a volume. A null argument is a
// broken invariant.
#pragma once

#include <vesk/core/vesk_string.h>

// Trims spaces, LF, CR and TAB at both ends, then removes every trailing "/" ("/" becomes "").
void path_cleanup(VeskString* path);

// Cleans `path`, trims `suffix` of the same whitespace and of "/" at both ends, then appends
// "/" and the suffix: "/ext/a/ " and " /b/" give "/ext/a/b".
void path_append(VeskString* path, const char* suffix);

// out_path = path, then path_append(out_path, suffix).
void path_concat(const char* path, const char* suffix, VeskString* out_path);

// The cleaned path cut before its last "/": "/ext/a" gives "/ext", "/ext" gives "", and a path
// without "/" stays as it is (cleaned).
void path_extract_dirname(const char* path, VeskString* dirname);

// The part after the last "/", or the whole path when there is none; when the only "/" is the
// first character `name` is left as it was. With `trim_ext` the text from the last "." on is
// removed, unless that "." is the name's first character (".config" stays whole).
void path_extract_filename(const char* path, VeskString* name, bool trim_ext);

// The text after the last "/" up to the last "." after it, or to the end without such a ".":
// "/ext/update/fw.tar.gz" gives "fw.tar".
void path_extract_filename_no_ext(const char* path, VeskString* filename);
