// The path rules of the routes that turn outside input into storage paths.
#pragma once

#include <mongoose.h>

// True when the path holds a backslash or a "." or ".." segment.
bool http_path_has_bad_segment(struct mg_str path);

// True for one plain folder name: not empty, no "/", and not a bad segment.
bool http_path_is_plain_name(struct mg_str name);
