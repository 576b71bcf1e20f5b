// The path rules of the routes that turn outside input into storage paths.
#pragma once

#include <mongoose.h>

// True when the path holds a backslash or a "." or ".." segment.
bool http_path_has_bad_segment(struct mg_str path);

// True for one plain folder name: not empty, no "/", and not a bad segment.
bool http_path_is_plain_name(struct mg_str name);

// True when `a` names the same path as `b` or a folder above it, letter case ignored as the
// volume folds it ("/ext/a" is above "/ext/a/b", not above "/ext/ab").
bool http_path_is_same_or_above(const char* a, const char* b);
