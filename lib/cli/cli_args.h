// Argument readers for command handlers: each takes the first word (or number, or quoted text)
// off the front of a handler's argument text and leaves the rest trimmed of blanks, CR, LF and
// tabs at both ends. A reader that finds nothing to take returns false and leaves the text as it
// was. Null arguments are a crash.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/vesk_string.h>

// The index of the first blank, or the whole length when there is none.
size_t args_get_first_word_length(const VeskString* args);

// The first word into `word`: false when it is empty (the text is empty or begins with a blank).
bool args_read_string_and_trim(VeskString* args, VeskString* word);

// The decimal number at the front of the first word (leading blanks and one sign allowed, the
// number ends at the first non-digit); the whole first word is taken. False when the first word
// is empty or does not begin with a number.
bool args_read_int_and_trim(VeskString* args, int32_t* value);

// The text between a leading double quote and the next one, both quotes taken with it, when the
// text has at least two characters and begins with a quote (false, and nothing taken, when the
// quote is never closed); otherwise the first word, as args_read_string_and_trim.
bool args_read_probably_quoted_string_and_trim(VeskString* args, VeskString* word);
