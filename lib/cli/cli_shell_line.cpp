/*
 * Edits a shell session's input line and keeps a history of entered lines. history[0] is the
 * string being edited, and history_position picks which string is shown, so Up and Down only
 * change what is drawn. The first edit after a recall copies the recalled entry into slot 0
 * through cli_shell_line_ensure_not_overwriting_history. The key actions change the string,
 * line_position and the terminal together, placing the cursor at prompt length plus position.
 * Enter stores the line in the history and hands a copy to cli_shell_execute_command.
 */
#include "cli_shell_line.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cli/cli_shell.h>
#include <vesk/core/check.h>

namespace {

// Stripped from both ends of an entered line before it is run or stored.
constexpr char kTrimmed[] = " \r\n\t";
// The prompt, suffix included, is cut to 63 bytes. Printing and measuring both use this size, so
// cursor columns match what was printed.
constexpr size_t kPromptMax = 64;

// The classes a word jump runs over.
enum class CharClass { Word, Blank, Other };

CharClass char_class(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
        return CharClass::Word;
    if (c == ' ') return CharClass::Blank;
    return CharClass::Other;
}

CliShellLine* as_line(void* component) {
    return static_cast<CliShellLine*>(component);
}

// The string on screen, which is either the editing string or a recalled history entry.
const char* shown(CliShellLine* line) {
    return vesk_string_get_cstr(cli_shell_line_get_selected(line));
}

size_t shown_size(CliShellLine* line) {
    return vesk_string_size(cli_shell_line_get_selected(line));
}

void print_prompt_text(CliShellLine* line) {
    char prompt[kPromptMax];
    cli_shell_line_format_prompt(line, prompt, sizeof prompt);
    printf("%s", prompt);
}

void move_to_cursor(CliShellLine* line) {
    printf("\033[%zuG", cli_shell_line_cursor_column(line));
}

// Where a word jump from the cursor ends: over one run of one class, looking at the byte before
// the cursor leftwards and at the cursor rightwards; the ends of the line stay put.
size_t word_jump_target(CliShellLine* line, bool left) {
    const VeskString* text = cli_shell_line_get_selected(line);
    const size_t size = vesk_string_size(text);
    size_t position = line->line_position;
    if (left) {
        if (position == 0) return 0;
        // Each class forms its own run, blanks included: in "ls  --all", jumps left from 9 stop at
        // 6, 4, 2 and 0.
        const CharClass run = char_class(vesk_string_get_char(text, position - 1));
        while (position > 0 && char_class(vesk_string_get_char(text, position - 1)) == run)
            --position;
    } else {
        if (position >= size) return size;
        const CharClass run = char_class(vesk_string_get_char(text, position));
        while (position < size && char_class(vesk_string_get_char(text, position)) == run)
            ++position;
    }
    return position;
}

bool input_normal(CliKeyCombo combo, void* component) {
    // Only unmodified printable ASCII is typed; anything else is left unhandled, so the shell can
    // pass it on.
    if (combo.modifiers != CliModKeyNo || combo.key < CliKeySpace || combo.key >= CliKeyDEL)
        return false;
    CliShellLine* line = as_line(component);
    cli_shell_line_ensure_not_overwriting_history(line);
    VeskString* text = cli_shell_line_get_editing(line);
    // A full line rings the bell, but the key still counts as handled.
    if (vesk_string_size(text) >= CLI_SHELL_LINE_MAX_LENGTH) {
        printf("%c", CliKeyBell);
        fflush(stdout);
        return true;
    }
    const char c = static_cast<char>(combo.key);
    if (line->line_position == vesk_string_size(text)) {
        vesk_string_push_back(text, c);
        printf("%c", c);
    } else {
        const char piece[2] = {c, '\0'};
        vesk_string_replace_at(text, line->line_position, 0, piece);
        // Insert mode makes the terminal shift the rest of the line right instead of overwriting
        // it.
        printf("\033[4h%c\033[4l", c);
    }
    ++line->line_position;
    fflush(stdout);
    return true;
}

// Clears the editing string and returns to it, leaving a recalled entry unchanged, then starts a
// fresh prompt on the next line.
bool input_ctrl_c(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    vesk_string_reset(cli_shell_line_get_editing(line));
    line->line_position = 0;
    line->history_position = 0;
    printf("^C");
    cli_shell_line_prompt(line);
    fflush(stdout);
    return true;
}

// Ctrl+D ends the session only on an empty line, as the end of input does on any terminal; on a
// line with text it is ignored, so that a stray Ctrl+D never throws away what was typed.
bool input_eot(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    if (shown_size(line) != 0) return true;
    cli_shell_line_set_about_to_exit(line);
    printf("^D");
    fflush(stdout);
    VeskString* exit_line = vesk_string_alloc_set_str("exit");
    cli_shell_execute_command(line->shell, exit_line);
    vesk_string_free(exit_line);
    fflush(stdout);
    return true;
}

// Takes the entered line into the history: an earlier copy of it (or the history line it was
// taken from) moves to the front, the oldest string goes when all 10 are in use, and a new empty
// string 0 is added, so the entered line becomes history 1.
void remember(CliShellLine* line) {
    // On the editing line, an older entry with equal text counts as its earlier copy. With ["ls",
    // "help", "ls", "info"], the copy at 2 is found: "ls" from slot 2 replaces slot 0 and "info"
    // moves up, giving ["ls", "help", "info"], and then ["", "ls", "help", "info"].
    size_t selected = line->history_position;
    if (selected == 0) {
        for (size_t i = 1; i < line->history_entries; ++i) {
            if (vesk_string_equal(line->history[i], line->history[0])) {
                selected = i;
                break;
            }
        }
    }
    // On a recalled line, the text in slot 0 is dropped and the recalled entry is moved, not
    // copied.
    if (selected > 0) {
        vesk_string_free(line->history[0]);
        line->history[0] = line->history[selected];
        for (size_t i = selected; i + 1 < line->history_entries; ++i)
            line->history[i] = line->history[i + 1];
        --line->history_entries;
    }
    // Makes room for the new empty string 0.
    if (line->history_entries == CLI_SHELL_LINE_HISTORY_SIZE) {
        vesk_string_free(line->history[CLI_SHELL_LINE_HISTORY_SIZE - 1]);
        --line->history_entries;
    }
    for (size_t i = line->history_entries; i > 0; --i) line->history[i] = line->history[i - 1];
    line->history[0] = vesk_string_alloc();
    ++line->history_entries;
}

bool input_cr(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    VeskString* text = cli_shell_line_get_selected(line);
    // Trims the shown string itself, so a recalled entry is stored trimmed.
    vesk_string_trim(text, kTrimmed);
    // An empty line is neither stored nor run; a new prompt follows.
    if (vesk_string_empty(text)) {
        line->line_position = 0;
        cli_shell_line_prompt(line);
        fflush(stdout);
        return true;
    }
    // The command gets its own string, so whatever it does to it leaves the history entry as
    // stored.
    VeskString* command = vesk_string_alloc_set(text);
    remember(line);
    line->line_position = 0;
    line->history_position = 0;
    printf("\r\n");
    fflush(stdout);
    cli_shell_execute_command(line->shell, command);
    vesk_string_free(command);
    // No prompt follows when the command has marked the line as exiting.
    if (!line->about_to_exit) cli_shell_line_prompt(line);
    fflush(stdout);
    return true;
}

bool input_up_down(CliKeyCombo combo, void* component) {
    CliShellLine* line = as_line(component);
    size_t position = line->history_position;
    // Up goes to older entries, stopping at the oldest stored one, and Down goes back toward
    // string 0. The cursor lands at the end of the recalled text, and the erase removes whatever a
    // longer previous line left.
    if (combo.key == CliKeyUp && position + 1 < line->history_entries) ++position;
    if (combo.key == CliKeyDown && position > 0) --position;
    if (position != line->history_position) {
        line->history_position = position;
        line->line_position = shown_size(line);
        printf("\033[1G");
        print_prompt_text(line);
        printf("%s\033[0K", shown(line));
    }
    fflush(stdout);
    return true;
}

bool input_left_right(CliKeyCombo combo, void* component) {
    CliShellLine* line = as_line(component);
    // At either end of the line the key does nothing, and no bell rings.
    if (combo.key == CliKeyLeft && line->line_position > 0) {
        --line->line_position;
        printf("\033[1D");
    } else if (combo.key == CliKeyRight && line->line_position < shown_size(line)) {
        ++line->line_position;
        printf("\033[1C");
    }
    fflush(stdout);
    return true;
}

bool input_home(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    line->line_position = 0;
    move_to_cursor(line);
    fflush(stdout);
    return true;
}

bool input_end(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    line->line_position = shown_size(line);
    move_to_cursor(line);
    fflush(stdout);
    return true;
}

bool input_bksp(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    // DEL shares this action, so it too deletes the byte before the cursor; at the start of the
    // line the bell rings instead.
    if (line->line_position == 0) {
        printf("%c", CliKeyBell);
        fflush(stdout);
        return true;
    }
    cli_shell_line_ensure_not_overwriting_history(line);
    VeskString* text = cli_shell_line_get_editing(line);
    vesk_string_replace_at(text, --line->line_position, 1, "");
    const char* rest = vesk_string_get_cstr(text) + line->line_position;
    // For "abcd" with the cursor at 2, "acd" remains and the cursor is at 1. "cd" is reprinted
    // over the old tail, the leftover "d" is cleared, and the cursor moves back 2.
    printf("\033[1D%s\033[0K", rest);
    const size_t after = strlen(rest);
    if (after > 0) printf("\033[%zuD", after);
    fflush(stdout);
    return true;
}

bool input_ctrl_l(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    // Clears the screen and the scrollback, then redraws the prompt and line at the top left.
    printf("\033[2J\033[3J\033[1;1H");
    print_prompt_text(line);
    printf("%s", shown(line));
    move_to_cursor(line);
    fflush(stdout);
    return true;
}

bool input_ctrl_left_right(CliKeyCombo combo, void* component) {
    if (combo.key != CliKeyLeft && combo.key != CliKeyRight) return false;
    CliShellLine* line = as_line(component);
    const size_t target = word_jump_target(line, combo.key == CliKeyLeft);
    if (target != line->line_position) {
        line->line_position = target;
        move_to_cursor(line);
    }
    fflush(stdout);
    return true;
}

bool input_ctrl_bksp(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    // This is Ctrl+W. The start is found on the shown string, and ensure_not_overwriting_history
    // copies that same text into slot 0, so the start still holds for the editing string. "ls
    // --all" with the cursor at 8 loses "all".
    const size_t start = word_jump_target(line, true);
    if (start == line->line_position) return true;
    cli_shell_line_ensure_not_overwriting_history(line);
    VeskString* text = cli_shell_line_get_editing(line);
    vesk_string_replace_at(text, start, line->line_position - start, "");
    line->line_position = start;
    const size_t column = cli_shell_line_cursor_column(line);
    // Redraws from the run's start, clears the old tail and returns the cursor there.
    printf("\033[%zuG%s\033[0K\033[%zuG", column, vesk_string_get_cstr(text) + start, column);
    fflush(stdout);
    return true;
}

constexpr CliKeyCombo plain(CliKey key) {
    return {CliModKeyNo, key};
}

constexpr CliShellKeyComboRecord kLineRecords[] = {
    {plain(CliKeyETX), input_ctrl_c},
    {plain(CliKeyEOT), input_eot},
    {plain(CliKeyCR), input_cr},
    {plain(CliKeyUp), input_up_down},
    {plain(CliKeyDown), input_up_down},
    {plain(CliKeyLeft), input_left_right},
    {plain(CliKeyRight), input_left_right},
    {plain(CliKeyHome), input_home},
    {plain(CliKeyEnd), input_end},
    {plain(CliKeyBackspace), input_bksp},
    {plain(CliKeyDEL), input_bksp},
    {plain(CliKeyFF), input_ctrl_l},
    {{CliModKeyCtrl, CliKeyLeft}, input_ctrl_left_right},
    {{CliModKeyCtrl, CliKeyRight}, input_ctrl_left_right},
    {plain(CliKeyETB), input_ctrl_bksp},
};

}  // namespace

const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    input_normal,
    sizeof kLineRecords / sizeof kLineRecords[0],
    kLineRecords,
};

bool cli_shell_key_combo_set_offer(const CliShellKeyComboSet* set, CliKeyCombo combo,
                                   void* component) {
    vesk_check(set != nullptr);
    for (size_t i = 0; i < set->count; ++i) {
        const CliShellKeyComboRecord& record = set->records[i];
        if (record.combo.modifiers == combo.modifiers && record.combo.key == combo.key &&
            record.action(combo, component))
            return true;
    }
    return set->fallback != nullptr && set->fallback(combo, component);
}

// The history starts with one empty editing string, and calloc leaves both positions at 0.
CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    auto* line = static_cast<CliShellLine*>(calloc(1, sizeof(CliShellLine)));
    vesk_check(line != nullptr);
    line->shell = shell;
    line->history[0] = vesk_string_alloc();
    line->history_entries = 1;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    vesk_check(line != nullptr);
    for (size_t i = 0; i < line->history_entries; ++i) vesk_string_free(line->history[i]);
    free(line);
}

VeskString* cli_shell_line_get_selected(CliShellLine* line) {
    vesk_check(line != nullptr);
    return line->history[line->history_position];
}

VeskString* cli_shell_line_get_editing(CliShellLine* line) {
    vesk_check(line != nullptr);
    return line->history[0];
}

// Called before any edit: a recalled entry is copied into slot 0 and becomes the one edited, so
// editing leaves the stored entries as they are. The cursor is then clamped to the new text.
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line) {
    vesk_check(line != nullptr);
    if (line->history_position > 0) {
        vesk_string_set(line->history[0], line->history[line->history_position]);
        line->history_position = 0;
    }
    const size_t size = vesk_string_size(line->history[0]);
    if (line->line_position > size) line->line_position = size;
}

// A null prompt gives ">: ", and "dev" gives "dev>: ", which is 6 bytes long.
void cli_shell_line_format_prompt(CliShellLine* line, char* buffer, size_t length) {
    vesk_check(line != nullptr && buffer != nullptr && length > 0);
    const char* prompt = cli_shell_get_prompt(line->shell);
    snprintf(buffer, length, "%s>: ", prompt ? prompt : "");
}

// Formats into a buffer of the same size as printing does, so the length equals what was printed.
size_t cli_shell_line_prompt_length(CliShellLine* line) {
    char prompt[kPromptMax];
    cli_shell_line_format_prompt(line, prompt, sizeof prompt);
    return strlen(prompt);
}

// Starts on a new line but prints no line text.
void cli_shell_line_prompt(CliShellLine* line) {
    printf("\r\n");
    print_prompt_text(line);
    fflush(stdout);
}

void cli_shell_line_full_rerender(CliShellLine* line) {
    printf("\033[1G");
    print_prompt_text(line);
    printf("%s\033[0K", shown(line));
    move_to_cursor(line);
    fflush(stdout);
}

void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    vesk_check(line != nullptr);
    line->about_to_exit = true;
}

size_t cli_shell_line_get_line_position(CliShellLine* line) {
    vesk_check(line != nullptr);
    return line->line_position;
}

void cli_shell_line_set_line_position(CliShellLine* line, size_t position) {
    vesk_check(line != nullptr);
    line->line_position = position;
}

// Columns count from 1: with "dev>: " and position 2, the cursor is at column 9.
size_t cli_shell_line_cursor_column(CliShellLine* line) {
    return cli_shell_line_prompt_length(line) + line->line_position + 1;
}
