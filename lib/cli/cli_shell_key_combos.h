// How a shell component (the completions, the line editor) takes key combos: a table of records
// tried in order, the first whose modifiers and key both equal the combo's running, and a
// fallback for keys no record takes. An action returns whether it handled the combo; the shell
// offers an unhandled combo to the next component.
#pragma once

#include <stddef.h>

#include <cli/cli_ansi.h>

typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* component);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

typedef struct {
    CliShellKeyComboAction fallback;  // null: none
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

// Offers the combo to one component: true when it was handled.
bool cli_shell_key_combo_set_offer(const CliShellKeyComboSet* set, CliKeyCombo combo,
                                   void* component);
