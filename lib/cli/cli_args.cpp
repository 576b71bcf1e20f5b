/*
 * Takes words off the front of a command's argument text. Each reader finds the first word with
 * args_get_first_word_length and copies or parses it. Only on success does it remove the word with
 * take_front, so a failed read leaves the text untouched.
 */
#include "cli_args.h"

#include <toolbox/strint.h>
#include <vesk/core/check.h>

namespace {

constexpr char kTrimmed[] = " \r\n\t";

// Drops the first `count` bytes and trims what is left.
void take_front(VeskString* args, size_t count) {
    vesk_string_right(args, count);
    vesk_string_trim(args, kTrimmed);
}

}  // namespace

size_t args_get_first_word_length(const VeskString* args) {
    vesk_check(args != nullptr);
    // Only the space character ends a word; a tab inside the text stays part of it.
    const size_t blank = vesk_string_search_char(args, ' ', 0);
    return blank == VESK_STRING_FAILURE ? vesk_string_size(args) : blank;
}

bool args_read_string_and_trim(VeskString* args, VeskString* word) {
    vesk_check(args != nullptr && word != nullptr);
    const size_t length = args_get_first_word_length(args);
    if (length == 0) return false;
    vesk_string_set_n(word, args, 0, length);
    take_front(args, length);
    return true;
}

bool args_read_int_and_trim(VeskString* args, int32_t* value) {
    vesk_check(args != nullptr && value != nullptr);
    const size_t length = args_get_first_word_length(args);
    if (length == 0) return false;
    int32_t number;
    // Parses from the start of the whole text, not the word alone; e.g. "-5 next" yields -5 and
    // leaves "next".
    if (strint_to_int32(vesk_string_get_cstr(args), nullptr, &number, 10) != StrintParseNoError) {
        return false;
    }
    *value = number;
    take_front(args, length);
    return true;
}

bool args_read_probably_quoted_string_and_trim(VeskString* args, VeskString* word) {
    vesk_check(args != nullptr && word != nullptr);
    if (vesk_string_size(args) < 2 || vesk_string_get_char(args, 0) != '"') {
        return args_read_string_and_trim(args, word);
    }
    const size_t closing = vesk_string_search_char(args, '"', 1);
    if (closing == VESK_STRING_FAILURE) return false;
    // The word excludes both quotes. For "ab" c, closing is 3 and the word is the 2 bytes from
    // index 1. Then 4 bytes are taken, leaving c.
    vesk_string_set_n(word, args, 1, closing - 1);
    take_front(args, closing + 1);
    return true;
}
