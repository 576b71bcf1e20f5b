/*
 * Cleans, joins and splits storage paths as text on VeskString. Cleaning trims white space at both
 * ends and drops trailing slashes; joining cleans the head, trims white space and slashes off the
 * suffix and puts one slash between them; the extractors cut at the last slash and, for names, at
 * the last dot.
 */
#include "path.h"

#include <string.h>

#include <vesk/core/check.h>

namespace {

constexpr const char* path_whitespace = " \n\r\t";
constexpr const char* path_whitespace_and_slash = " \n\r\t/";

}  // namespace

void path_cleanup(VeskString* path) {
    vesk_check(path != nullptr);
    vesk_string_trim(path, path_whitespace);
    size_t size = vesk_string_size(path);
    while (size > 0 && vesk_string_get_char(path, size - 1) == '/') --size;
    vesk_string_left(path, size);
}

void path_append(VeskString* path, const char* suffix) {
    vesk_check(path != nullptr && suffix != nullptr);
    path_cleanup(path);
    // The suffix is const, so it is trimmed in a copy that is freed once appended.
    VeskString* trimmed = vesk_string_alloc_set_str(suffix);
    vesk_string_trim(trimmed, path_whitespace_and_slash);
    vesk_string_push_back(path, '/');
    vesk_string_cat(path, trimmed);
    vesk_string_free(trimmed);
}

void path_concat(const char* path, const char* suffix, VeskString* out_path) {
    vesk_check(path != nullptr && suffix != nullptr && out_path != nullptr);
    vesk_string_set_str(out_path, path);
    path_append(out_path, suffix);
}

void path_extract_dirname(const char* path, VeskString* dirname) {
    vesk_check(path != nullptr && dirname != nullptr);
    vesk_string_set_str(dirname, path);
    path_cleanup(dirname);
    const size_t slash = vesk_string_search_rchar(dirname, '/', 0);
    if (slash != VESK_STRING_FAILURE) vesk_string_left(dirname, slash);
}

void path_extract_filename(const char* path, VeskString* name, bool trim_ext) {
    vesk_check(path != nullptr && name != nullptr);
    const char* slash = strrchr(path, '/');
    if (slash == path) return;
    vesk_string_set_str(name, slash != nullptr ? slash + 1 : path);
    if (!trim_ext) return;
    const size_t dot = vesk_string_search_rchar(name, '.', 0);
    if (dot != VESK_STRING_FAILURE && dot != 0) vesk_string_left(name, dot);
}

void path_extract_filename_no_ext(const char* path, VeskString* filename) {
    vesk_check(path != nullptr && filename != nullptr);
    const char* slash = strrchr(path, '/');
    const char* start = slash != nullptr ? slash + 1 : path;
    // The dot is searched only after the last slash, so "/a.b/c" keeps "c" whole.
    const char* dot = strrchr(start, '.');
    vesk_string_set_str(filename, start);
    if (dot != nullptr) vesk_string_left(filename, static_cast<size_t>(dot - start));
}
