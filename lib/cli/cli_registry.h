// The command registry: command words mapped to their handlers, kept in the order of their
// names. The main registry (the record "cli") is created at start-up by the command-line hook;
// a shell may be given a registry of its own. Every access takes the registry's recursive lock;
// a caller that walks the commands holds it for the walk (cli_registry_lock).
#pragma once

#include <stddef.h>

#include <cli/cli_command.h>
#include <vesk/core/list.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/vesk_string.h>

#define RECORD_CLI "cli"

// A registered command, as cli_registry_get_command copies it out.
typedef struct {
    void* context;  // given to the handler
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth;  // bytes of the command thread's stack
    // Exclusive commands: binary, full while no instance runs; null for the others. It belongs
    // to the entry: replacing or deleting an Exclusive command while it runs is misuse.
    VeskSemaphore* run_semaphore;
} CliRegistryCommand;

// One entry of the registry's dictionary.
struct CliRegistryEntry {
    VeskListLink<CliRegistryEntry> link;
    VeskString* name;
    CliRegistryCommand command;
};

// The dictionary: entries in ascending byte order of their names, each name once.
typedef VeskList<CliRegistryEntry, &CliRegistryEntry::link> CliRegistryCommands;

typedef struct CliRegistry CliRegistry;

CliRegistry* cli_registry_alloc(void);
void cli_registry_free(CliRegistry* registry);

// Registers `callback` under `name`, replacing a command of the same name. A null registry, name
// or callback, a name with a blank, or UseShellThread together with DontAttachStdio is a crash.
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context,
                                 size_t stack_size);
// The same with a 4096-byte stack.
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);
// Removes the command of that name, the name trimmed of blanks, CR, LF and tabs and its blanks
// read as "_"; an absent name is ignored.
void cli_registry_delete_command(CliRegistry* registry, const char* name);
// Copies the command of that name into `command`; false when there is none.
bool cli_registry_get_command(CliRegistry* registry, const char* name, CliRegistryCommand* command);

void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);
// The dictionary, for listing and completion; walk it only while holding the lock.
CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry);
