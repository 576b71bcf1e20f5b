// VeskString: the system's text object, a heap-allocated growable byte string that always keeps
// a terminating zero.
//
// Positions and lengths are byte indices; the search operations give VESK_STRING_FAILURE when
// nothing is found. The pointer from vesk_string_get_cstr stays valid until the next change of
// the string. Every operation may be given texts that point into the string it changes (its own
// content, a part of it): such arguments are read before the string changes. Indices beyond the
// end are clamped, except for vesk_string_get_char and vesk_string_set_char, where they are a
// broken invariant (a crash). Memory exhaustion is the heap's crash. A string belongs to one
// thread at a time.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

typedef struct VeskString VeskString;

constexpr size_t VESK_STRING_FAILURE = SIZE_MAX;

// Life cycle.
VeskString* vesk_string_alloc(void);
VeskString* vesk_string_alloc_set(const VeskString* source);
VeskString* vesk_string_alloc_set_str(const char* text);
VeskString* vesk_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
VeskString* vesk_string_alloc_vprintf(const char* format, va_list args);
void vesk_string_free(VeskString* string);
// Room for at least `size` bytes of content; the content stays.
void vesk_string_reserve(VeskString* string, size_t size);
// Empties the string and releases its buffer.
void vesk_string_reset(VeskString* string);
// `string` takes over the content of `source`, which is freed and must not be used again.
void vesk_string_move(VeskString* string, VeskString* source);

// Reading.
const char* vesk_string_get_cstr(const VeskString* string);
size_t vesk_string_size(const VeskString* string);
bool vesk_string_empty(const VeskString* string);
char vesk_string_get_char(const VeskString* string, size_t index);  // index below the size
size_t vesk_string_utf8_length(const VeskString* string);           // code points
size_t vesk_string_hash(const VeskString* string);

// Comparison: negative, 0 or positive, as the standard text comparison.
int vesk_string_cmp(const VeskString* string, const VeskString* other);
int vesk_string_cmp_str(const VeskString* string, const char* text);
int vesk_string_cmpi_str(const VeskString* string, const char* text);  // ASCII case ignored
bool vesk_string_equal(const VeskString* string, const VeskString* other);
bool vesk_string_equal_str(const VeskString* string, const char* text);
bool vesk_string_start_with(const VeskString* string, const VeskString* prefix);
bool vesk_string_start_with_str(const VeskString* string, const char* prefix);
bool vesk_string_end_with(const VeskString* string, const VeskString* suffix);
bool vesk_string_end_with_str(const VeskString* string, const char* suffix);

// Search from `start` on; VESK_STRING_FAILURE when absent. search_rchar finds the last
// occurrence at or after `start`.
size_t vesk_string_search_str(const VeskString* string, const char* text, size_t start);
size_t vesk_string_search_char(const VeskString* string, char c, size_t start);
size_t vesk_string_search_rchar(const VeskString* string, char c, size_t start);

// Changing.
void vesk_string_set(VeskString* string, const VeskString* source);
void vesk_string_set_str(VeskString* string, const char* text);
// The piece of `source` from `start`, at most `count` bytes.
void vesk_string_set_n(VeskString* string, const VeskString* source, size_t start, size_t count);
void vesk_string_set_char(VeskString* string, size_t index, char c);  // index below the size
void vesk_string_push_back(VeskString* string, char c);
void vesk_string_cat(VeskString* string, const VeskString* other);
void vesk_string_cat_str(VeskString* string, const char* text);
// Replace the content with formatted text (the system's formatter); the formatted length, or a
// negative value on a format error, which leaves the string unchanged.
int vesk_string_printf(VeskString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int vesk_string_vprintf(VeskString* string, const char* format, va_list args);
// Format and append; the result as above, nothing appended on a format error.
int vesk_string_cat_printf(VeskString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int vesk_string_cat_vprintf(VeskString* string, const char* format, va_list args);
// Keep the first `count` bytes.
void vesk_string_left(VeskString* string, size_t count);
// Drop the first `count` bytes.
void vesk_string_right(VeskString* string, size_t start);
// Keep `count` bytes from `start`.
void vesk_string_mid(VeskString* string, size_t start, size_t count);
// Remove at both ends every byte that appears in `chars`.
void vesk_string_trim(VeskString* string, const char* chars);
// Replace `count` bytes from `start` with `text`.
void vesk_string_replace_at(VeskString* string, size_t start, size_t count, const char* text);
// Replace the first occurrence of `find` at or after `start`; its index, or VESK_STRING_FAILURE.
// An empty `find` replaces nothing.
size_t vesk_string_replace_str(VeskString* string, const char* find, const char* replace,
                               size_t start);
// Replace every occurrence, left to right, without scanning replaced text again. An empty
// `find` replaces nothing.
void vesk_string_replace_all_str(VeskString* string, const char* find, const char* replace);
// ASCII lower-case letters to upper case; other bytes stay.
void vesk_string_to_upper_in_place(VeskString* string);
