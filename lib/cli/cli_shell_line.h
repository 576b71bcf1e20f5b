// The line editor of a shell session: the input line, a history of earlier lines and the cursor,
// drawn on the terminal with ANSI sequences through the session thread's standard output.
//
// The history holds 10 strings: string 0 is the line being edited, 1 to 9 the earlier lines,
// newest first, each once. Editing a line taken from the history first copies it into string 0.
#pragma once

#include <stddef.h>

#include <cli/cli_shell_key_combos.h>
#include <vesk/core/vesk_string.h>

typedef struct CliShell CliShell;

constexpr size_t CLI_SHELL_LINE_HISTORY_SIZE = 10;
// The longest input line, in bytes: the longest any command needs (two storage paths, or a URL,
// with the command words) with room to spare. A key that would make the line longer rings the
// bell and is dropped, as on a full terminal line, so no input grows the session's memory.
constexpr size_t CLI_SHELL_LINE_MAX_LENGTH = 1024;

typedef struct {
    size_t history_position;  // the string shown; 0 = the line being edited
    size_t line_position;     // cursor, bytes into the shown string
    VeskString* history[CLI_SHELL_LINE_HISTORY_SIZE];
    size_t history_entries;  // strings in use, 1 to 10
    CliShell* shell;
    bool about_to_exit;  // the session ends: no new prompt after the command
} CliShellLine;

// The editor of `shell`, whose prompt it shows and to which it hands entered lines
// (cli_shell_get_prompt, cli_shell_execute_command).
CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);

VeskString* cli_shell_line_get_selected(CliShellLine* line);
VeskString* cli_shell_line_get_editing(CliShellLine* line);
// Makes the shown string the one being edited, copying a history line into string 0; the cursor
// stays within the line.
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line);

// "<prompt>>: " (">: " without a prompt) into at most length - 1 bytes and a terminator.
void cli_shell_line_format_prompt(CliShellLine* line, char* buffer, size_t length);
size_t cli_shell_line_prompt_length(CliShellLine* line);
// CR LF and the prompt.
void cli_shell_line_prompt(CliShellLine* line);
// Redraws the terminal line: the prompt, the shown string, the cursor where it was.
void cli_shell_line_full_rerender(CliShellLine* line);
void cli_shell_line_set_about_to_exit(CliShellLine* line);
size_t cli_shell_line_get_line_position(CliShellLine* line);
void cli_shell_line_set_line_position(CliShellLine* line, size_t position);
// The terminal column of the cursor (1-based): after the prompt and the bytes before it.
size_t cli_shell_line_cursor_column(CliShellLine* line);

extern const CliShellKeyComboSet cli_shell_line_key_combo_set;
