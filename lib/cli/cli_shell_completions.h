// The completions of a shell session: the command names that begin with the word being typed,
// in a grid of three columns below the input line, one of them selected in reverse video. Tab
// opens the list (a single match is taken at once), the arrows move the selection, Enter takes
// it, Esc closes the list; any other key closes it and goes on to the line editor. Only the
// command word is completed, never the arguments.
#pragma once

#include <stddef.h>

#include <cli/cli_registry.h>
#include <cli/cli_shell_key_combos.h>
#include <cli/cli_shell_line.h>
#include <vesk/core/vesk_string.h>

typedef struct CliShell CliShell;

constexpr size_t CLI_SHELL_COMPLETIONS_COLUMNS = 3;
constexpr size_t CLI_SHELL_COMPLETIONS_CELL_WIDTH = 30;

typedef enum : uint8_t {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
} CliShellCompletionSegmentType;

// The part of the input line that is completed.
typedef struct {
    CliShellCompletionSegmentType type;
    size_t start;
    size_t length;
} CliShellCompletionSegment;

typedef enum : uint8_t {
    CliShellCompletionsActionOpen = 0,
    CliShellCompletionsActionClose = 1,
    CliShellCompletionsActionUp = 2,
    CliShellCompletionsActionDown = 3,
    CliShellCompletionsActionLeft = 4,
    CliShellCompletionsActionRight = 5,
    CliShellCompletionsActionSelect = 6,
    CliShellCompletionsActionSelectNoClose = 7,
    CliShellCompletionsActionFullRerender = 8,
} CliShellCompletionsAction;

typedef struct {
    CliRegistry* const* registries;  // the shell's two: its own, then the built-ins
    CliShell* shell;
    CliShellLine* line;
    VeskString** variants;  // command names, in the registries' order
    size_t variant_count;
    size_t variant_capacity;
    size_t selected;  // index into variants
    bool is_displaying;
} CliShellCompletions;

CliShellCompletions* cli_shell_completions_alloc(CliRegistry* const* registries, CliShell* shell,
                                                 CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);
// Redraws the list when it is shown.
void cli_shell_completions_full_rerender(CliShellCompletions* completions);

// The command word before the cursor, or an Arguments segment once a blank follows it. The word
// begins after the line's leading blanks.
CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions);
// Fills the variants from both registries (each under its lock).
void cli_shell_completions_fill_variants(CliShellCompletions* completions);
void cli_shell_completions_render(CliShellCompletions* completions,
                                  CliShellCompletionsAction action);
// Rows the grid has in that column.
size_t cli_shell_completions_rows_at_column(CliShellCompletions* completions, size_t column);

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;
