/*
 * Offers command-name completion for the word being typed and draws the choices as a grid under
 * the input line with ANSI escapes. The key actions all go through cli_shell_completions_render.
 * On Open it fills the variants from the registries; later actions move the selection cell by
 * cell, write the chosen name into the line's editing string and, on Close, erase the grid. The
 * variants array and is_displaying are the state kept between calls: Close and the moves assume a
 * grid already drawn by a full rerender. Every screen position is worked out from the line's
 * prompt length and cursor column.
 */
#include "cli_shell_completions.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cli/cli_shell.h>
#include <vesk/core/check.h>

namespace {

// Only the first two entries of registries are read, and a null entry is skipped.
constexpr size_t kRegistryCount = 2;

CliShellCompletions* as_completions(void* component) {
    return static_cast<CliShellCompletions*>(component);
}

// Frees the strings but keeps the array and its capacity for the next fill; the selection goes
// back to the first cell.
void clear_variants(CliShellCompletions* completions) {
    for (size_t i = 0; i < completions->variant_count; ++i)
        vesk_string_free(completions->variants[i]);
    completions->variant_count = 0;
    completions->selected = 0;
}

// Capacity doubles from 8 (8, 16, 32 and so on), and a failed allocation is a crash. The name is
// copied, so the variants stay valid after the registry lock is released.
void add_variant(CliShellCompletions* completions, const VeskString* name) {
    if (completions->variant_count == completions->variant_capacity) {
        const size_t capacity =
            completions->variant_capacity ? completions->variant_capacity * 2 : 8;
        auto* grown = static_cast<VeskString**>(
            realloc(completions->variants, capacity * sizeof(VeskString*)));
        vesk_check(grown != nullptr);
        completions->variants = grown;
        completions->variant_capacity = capacity;
    }
    completions->variants[completions->variant_count++] = vesk_string_alloc_set(name);
}

// Rows the grid takes on the terminal: one at least, for the "no completions" line.
size_t grid_rows(const CliShellCompletions* completions) {
    const size_t count = completions->variant_count;
    // Rounds up: 7 variants take 3 rows, 6 take 2.
    return count == 0 ? 1
                      : (count + CLI_SHELL_COMPLETIONS_COLUMNS - 1) / CLI_SHELL_COMPLETIONS_COLUMNS;
}

// The selected cell is drawn in reverse video, and every name is padded to 30 columns, the cell
// width.
void print_cell(CliShellCompletions* completions, size_t index) {
    const char* name = vesk_string_get_cstr(completions->variants[index]);
    if (index == completions->selected) {
        printf("\033[7m%-30s\033[0m", name);
    } else {
        printf("%-30s", name);
    }
}

// Redraws one cell of the grid and puts the cursor back on the input line.
void redraw_cell(CliShellCompletions* completions, size_t index) {
    // Index 4 lies in row 1, column 1. The cursor goes down one line to the grid's first row and
    // one more for the row, then to column 31; after the cell is printed it climbs 2 lines and
    // returns to the cursor column.
    const size_t row = index / CLI_SHELL_COMPLETIONS_COLUMNS;
    const size_t column = index % CLI_SHELL_COMPLETIONS_COLUMNS;
    printf("\n\r");
    if (row > 0) printf("\033[%zuB", row);
    printf("\033[%zuG", column * CLI_SHELL_COMPLETIONS_CELL_WIDTH + 1);
    print_cell(completions, index);
    printf("\033[%zuA\033[%zuG", row + 1, cli_shell_line_cursor_column(completions->line));
}

// The new selection for a move in the grid (index = row * 3 + column).
size_t moved_selection(CliShellCompletions* completions, CliShellCompletionsAction action) {
    const long count = static_cast<long>(completions->variant_count);
    const long columns = CLI_SHELL_COMPLETIONS_COLUMNS;
    const long index = static_cast<long>(completions->selected);
    const long row = index / columns;
    const long column = index % columns;
    long target = index;
    switch (action) {
        // Left and Right step through the cells in index order and wrap at either end through the
        // checks below.
        case CliShellCompletionsActionLeft:
            target = index - 1;
            break;
        case CliShellCompletionsActionRight:
            target = index + 1;
            break;
        case CliShellCompletionsActionUp:
            if (row > 0) {
                target = index - columns;
            } else {
                // From the top row, Up goes to the bottom cell of the column to the left, with
                // column 0 wrapping to column 2. With 7 variants, Up from index 0 lands on 5 and
                // Up from index 1 lands on 6.
                const long previous = column == 0 ? columns - 1 : column - 1;
                const long rows = static_cast<long>(cli_shell_completions_rows_at_column(
                    completions, static_cast<size_t>(previous)));
                target = (rows - 1) * columns + previous;
            }
            break;
        case CliShellCompletionsActionDown:
            if (row + 1 < static_cast<long>(cli_shell_completions_rows_at_column(
                              completions, static_cast<size_t>(column)))) {
                target = index + columns;
            } else {
                // Down past a column's last cell goes to the top of the next column: with 7
                // variants, Down from 6 gives 1.
                target = (column + 1) % columns;
            }
            break;
        default:
            vesk_crash(nullptr);
    }
    // These checks wrap the ends and also catch an empty neighbouring column. With 2 variants, Up
    // from 0 finds 0 rows in column 2, which gives a target of -1, and that becomes 1.
    if (target >= count) target = 0;
    if (target < 0) target = count - 1;
    return static_cast<size_t>(target);
}

// Replaces the typed part of the command word with the selected name and redraws the line. Nothing
// happens when there are no variants or the cursor is in the arguments, and text after the cursor
// stays where it is. For "  he" with the cursor at 4 and "help" selected, the segment is {2, 2},
// the line becomes "  help" and the cursor moves to 6.
void select_no_close(CliShellCompletions* completions) {
    if (completions->variant_count == 0) return;
    const CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
    if (segment.type != CliShellCompletionSegmentTypeCommand) return;
    CliShellLine* line = completions->line;
    VeskString* text = cli_shell_line_get_editing(line);
    const VeskString* variant = completions->variants[completions->selected];
    if (vesk_string_size(text) - segment.length + vesk_string_size(variant) >
        CLI_SHELL_LINE_MAX_LENGTH) {
        printf("%c", CliKeyBell);  // the line is full
        return;
    }
    vesk_string_replace_at(text, segment.start, segment.length, vesk_string_get_cstr(variant));
    cli_shell_line_set_line_position(
        line, cli_shell_line_get_line_position(line) + vesk_string_size(variant) - segment.length);
    // Rewrites everything after the prompt and clears whatever the old text left behind, then puts
    // the cursor back.
    printf("\033[%zuG%s\033[0K", cli_shell_line_prompt_length(line) + 1,
           vesk_string_get_cstr(text));
    printf("\033[%zuG", cli_shell_line_cursor_column(line));
}

// The list actions return false while the list is closed, so the key goes on to the line editor.
bool key_combo_cr(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if (!completions->is_displaying) return false;
    cli_shell_completions_render(completions, CliShellCompletionsActionSelect);
    return true;
}

bool key_combo_up_down(CliKeyCombo combo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if (!completions->is_displaying) return false;
    cli_shell_completions_render(completions, combo.key == CliKeyUp
                                                  ? CliShellCompletionsActionUp
                                                  : CliShellCompletionsActionDown);
    return true;
}

bool key_combo_left_right(CliKeyCombo combo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if (!completions->is_displaying) return false;
    cli_shell_completions_render(completions, combo.key == CliKeyLeft
                                                  ? CliShellCompletionsActionLeft
                                                  : CliShellCompletionsActionRight);
    return true;
}

// Tab is always taken: it opens the list, or moves right while the list is shown.
bool key_combo_tab(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    cli_shell_completions_render(completions, completions->is_displaying
                                                  ? CliShellCompletionsActionRight
                                                  : CliShellCompletionsActionOpen);
    return true;
}

bool key_combo_esc(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if (!completions->is_displaying) return false;
    cli_shell_completions_render(completions, CliShellCompletionsActionClose);
    return true;
}

// Any other key: the list closes and the key goes on to the line editor.
bool hide_if_open_and_continue_handling(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if (completions->is_displaying)
        cli_shell_completions_render(completions, CliShellCompletionsActionClose);
    return false;
}

// Only unmodified keys are listed, so a Ctrl combo falls to the fallback and closes the list.
constexpr CliShellKeyComboRecord kCompletionsRecords[] = {
    {{CliModKeyNo, CliKeyCR}, key_combo_cr},
    {{CliModKeyNo, CliKeyUp}, key_combo_up_down},
    {{CliModKeyNo, CliKeyDown}, key_combo_up_down},
    {{CliModKeyNo, CliKeyLeft}, key_combo_left_right},
    {{CliModKeyNo, CliKeyRight}, key_combo_left_right},
    {{CliModKeyNo, CliKeyTab}, key_combo_tab},
    {{CliModKeyNo, CliKeyEsc}, key_combo_esc},
};

}  // namespace

const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    hide_if_open_and_continue_handling,
    sizeof kCompletionsRecords / sizeof kCompletionsRecords[0],
    kCompletionsRecords,
};

// The registries array is kept by pointer, not copied, and must hold at least two entries; calloc
// leaves the list closed and empty.
CliShellCompletions* cli_shell_completions_alloc(CliRegistry* const* registries, CliShell* shell,
                                                 CliShellLine* line) {
    vesk_check(registries != nullptr && line != nullptr);
    auto* completions = static_cast<CliShellCompletions*>(calloc(1, sizeof(CliShellCompletions)));
    vesk_check(completions != nullptr);
    completions->registries = registries;
    completions->shell = shell;
    completions->line = line;
    return completions;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    vesk_check(completions != nullptr);
    clear_variants(completions);
    free(completions->variants);
    free(completions);
}

void cli_shell_completions_full_rerender(CliShellCompletions* completions) {
    vesk_check(completions != nullptr);
    if (completions->is_displaying)
        cli_shell_completions_render(completions, CliShellCompletionsActionFullRerender);
}

// The cursor is clamped to the text, and only the editing string is read. Leading blanks before
// the cursor are skipped, then the first blank from there on is sought. "  ls -a" with the cursor
// at 7 gives Arguments {4, 3}, while "  ls" with the cursor at 3 gives Command {2, 1}.
CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions) {
    vesk_check(completions != nullptr);
    const VeskString* text = cli_shell_line_get_editing(completions->line);
    size_t cursor = cli_shell_line_get_line_position(completions->line);
    if (cursor > vesk_string_size(text)) cursor = vesk_string_size(text);
    size_t start = 0;
    while (start < cursor && vesk_string_get_char(text, start) == ' ') ++start;
    const size_t blank = vesk_string_search_char(text, ' ', start);
    if (blank != VESK_STRING_FAILURE && blank < cursor)
        return {CliShellCompletionSegmentTypeArguments, blank, cursor - blank};
    return {CliShellCompletionSegmentTypeCommand, start, cursor - start};
}

void cli_shell_completions_fill_variants(CliShellCompletions* completions) {
    vesk_check(completions != nullptr);
    // The old variants are cleared first, so with the cursor in the arguments the list ends up
    // empty.
    clear_variants(completions);
    const CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
    if (segment.type != CliShellCompletionSegmentTypeCommand) return;
    VeskString* word = vesk_string_alloc();
    vesk_string_set_n(word, cli_shell_line_get_editing(completions->line), segment.start,
                      segment.length);
    for (size_t r = 0; r < kRegistryCount; ++r) {
        CliRegistry* registry = completions->registries[r];
        if (registry == nullptr) continue;
        // Each registry is locked only while its own commands are walked.
        cli_registry_lock(registry);
        cli_registry_get_commands(registry)->for_each([completions, word](CliRegistryEntry* entry) {
            if (vesk_string_start_with(entry->name, word)) add_variant(completions, entry->name);
        });
        cli_registry_unlock(registry);
    }
    vesk_string_free(word);
}

size_t cli_shell_completions_rows_at_column(CliShellCompletions* completions, size_t column) {
    vesk_check(completions != nullptr);
    // Full rows, plus one for each column the last, partial row reaches: with 7 variants, column 0
    // has 3 rows and columns 1 and 2 have 2.
    const size_t count = completions->variant_count;
    return count / CLI_SHELL_COMPLETIONS_COLUMNS +
           (column < count % CLI_SHELL_COMPLETIONS_COLUMNS ? 1 : 0);
}

void cli_shell_completions_render(CliShellCompletions* completions,
                                  CliShellCompletionsAction action) {
    vesk_check(completions != nullptr);
    CliShellLine* line = completions->line;
    switch (action) {
        case CliShellCompletionsActionOpen:
            vesk_check(!completions->is_displaying);
            // Completing edits the line: a line taken from the history becomes the one edited.
            cli_shell_line_ensure_not_overwriting_history(line);
            cli_shell_completions_fill_variants(completions);
            // A single match is written into the line at once and the list stays closed. No match,
            // or several, draws the grid; with no match it shows the "no completions" line.
            if (completions->variant_count == 1) {
                select_no_close(completions);
            } else {
                cli_shell_completions_render(completions, CliShellCompletionsActionFullRerender);
            }
            break;
        case CliShellCompletionsActionClose:
            vesk_check(completions->is_displaying);
            // Erases from just after the shown text to the end of the screen, which removes the
            // grid below, then returns to the cursor.
            printf("\033[%zuG\033[0J\033[%zuG",
                   cli_shell_line_prompt_length(line) +
                       vesk_string_size(cli_shell_line_get_selected(line)) + 1,
                   cli_shell_line_cursor_column(line));
            completions->is_displaying = false;
            break;
        case CliShellCompletionsActionUp:
        case CliShellCompletionsActionDown:
        case CliShellCompletionsActionLeft:
        case CliShellCompletionsActionRight: {
            // With no variants only the "no completions" line is on screen, so there is nothing to
            // move. After a move, only the two changed cells are redrawn.
            if (completions->variant_count == 0) break;
            const size_t previous = completions->selected;
            completions->selected = moved_selection(completions, action);
            if (completions->selected != previous) {
                redraw_cell(completions, previous);
                redraw_cell(completions, completions->selected);
            }
            break;
        }
        case CliShellCompletionsActionSelect:
            cli_shell_completions_render(completions, CliShellCompletionsActionSelectNoClose);
            cli_shell_completions_render(completions, CliShellCompletionsActionClose);
            break;
        case CliShellCompletionsActionSelectNoClose:
            select_no_close(completions);
            break;
        case CliShellCompletionsActionFullRerender: {
            // The grid starts on the line below the input. A line break follows every third cell
            // except the last, so the cursor ends on the grid's last row and climbs grid_rows
            // lines back: 7 variants make 3 rows, so it goes up 3. The erase clears rows left by a
            // larger earlier grid.
            printf("\n\r");
            const size_t count = completions->variant_count;
            for (size_t i = 0; i < count; ++i) {
                print_cell(completions, i);
                if ((i + 1) % CLI_SHELL_COMPLETIONS_COLUMNS == 0 && i + 1 < count) printf("\r\n");
            }
            if (count == 0) printf("\033[31mno completions\033[0m");
            printf("\033[0J\033[%zuA\033[%zuG", grid_rows(completions),
                   cli_shell_line_cursor_column(line));
            completions->is_displaying = true;
            break;
        }
    }
    // Every action flushes stdout so the escapes reach the terminal at once.
    fflush(stdout);
}
