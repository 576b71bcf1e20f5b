/*
 * Keeps the commands as a linked list of heap entries sorted by name, searched linearly by
 * lower_bound under one recursive mutex. Adding inserts at the sorted position or swaps out an
 * entry of the same name; deleting unlinks and frees. A lookup copies the command out, so the
 * caller holds no pointer into the list once the lock is released.
 */
#include "cli_registry.h"

#include <stdlib.h>
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/mutex.h>

struct CliRegistry {
    CliRegistryCommands commands;
    VeskMutex* mutex;  // recursive: a shell may look commands up while it lists them
};

namespace {

constexpr size_t kDefaultStackSize = 4096;

// Frees the entry together with its name and, for an Exclusive command, its run semaphore.
void entry_free(CliRegistryEntry* entry) {
    if (entry->command.run_semaphore) vesk_semaphore_free(entry->command.run_semaphore);
    vesk_string_free(entry->name);
    free(entry);
}

// The entry of that name, or the first entry whose name sorts after it (null: none does).
CliRegistryEntry* lower_bound(const CliRegistryCommands& commands, const char* name) {
    // The scan stops at the first name not below `name`, which is correct only because every
    // insertion keeps the list in order.
    return commands.find_if(
        [name](CliRegistryEntry* entry) { return vesk_string_cmp_str(entry->name, name) >= 0; });
}

CliRegistryEntry* find(const CliRegistryCommands& commands, const char* name) {
    CliRegistryEntry* entry = lower_bound(commands, name);
    return entry && vesk_string_equal_str(entry->name, name) ? entry : nullptr;
}

}  // namespace

CliRegistry* cli_registry_alloc(void) {
    auto* registry = static_cast<CliRegistry*>(calloc(1, sizeof(CliRegistry)));
    registry->mutex = vesk_mutex_alloc(VeskMutexTypeRecursive);
    return registry;
}

void cli_registry_free(CliRegistry* registry) {
    vesk_check(registry != nullptr);
    // Taking the lock waits out a walk still under way; the kernel frees only a free mutex.
    vesk_check(vesk_mutex_acquire(registry->mutex, VeskWaitForever) == VeskStatusOk);
    vesk_check(vesk_mutex_release(registry->mutex) == VeskStatusOk);
    vesk_mutex_free(registry->mutex);
    while (CliRegistryEntry* entry = registry->commands.pop_front()) entry_free(entry);
    free(registry);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context,
                                 size_t stack_size) {
    vesk_check(registry != nullptr && name != nullptr && callback != nullptr);
    // A command run on the shell thread shares the shell's standard streams, so it cannot also
    // keep streams of its own.
    vesk_check(
        !((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));
    // The shell splits a line at its first blank, so a name with a blank could never be found.
    vesk_check(strchr(name, ' ') == nullptr);

    // The entry is built before the lock is taken, keeping the locked part to the list update.
    auto* entry = static_cast<CliRegistryEntry*>(calloc(1, sizeof(CliRegistryEntry)));
    entry->name = vesk_string_alloc_set_str(name);
    entry->command = {
        .context = context,
        .execute_callback = callback,
        .flags = flags,
        .stack_depth = stack_size,
        .run_semaphore = (flags & CliCommandFlagExclusive) ? vesk_semaphore_alloc(1, 1) : nullptr,
    };

    VeskMutexLock lock(registry->mutex);
    CliRegistryEntry* position = lower_bound(registry->commands, name);
    // For the same name, the new entry goes in where the old one stands, and the old one is
    // unlinked and freed. The order holds and each name stays unique; the old command's semaphore
    // goes with it.
    if (position && vesk_string_equal_str(position->name, name)) {
        registry->commands.insert_before(position, entry);
        registry->commands.remove(position);
        entry_free(position);
    } else {
        registry->commands.insert_before(position, entry);
    }
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, kDefaultStackSize);
}

void cli_registry_delete_command(CliRegistry* registry, const char* name) {
    vesk_check(registry != nullptr && name != nullptr);
    VeskString* key = vesk_string_alloc_set_str(name);
    // The name is brought to the form of a registered word, e.g. " my cmd " becomes "my_cmd".
    vesk_string_trim(key, " \r\n\t");
    vesk_string_replace_all_str(key, " ", "_");
    {
        VeskMutexLock lock(registry->mutex);
        if (CliRegistryEntry* entry = find(registry->commands, vesk_string_get_cstr(key))) {
            registry->commands.remove(entry);
            entry_free(entry);
        }
    }
    vesk_string_free(key);
}

bool cli_registry_get_command(CliRegistry* registry, const char* name,
                              CliRegistryCommand* command) {
    vesk_check(registry != nullptr && name != nullptr && command != nullptr);
    VeskMutexLock lock(registry->mutex);
    CliRegistryEntry* entry = find(registry->commands, name);
    // A copy of the command: its context and semaphore pointers are shared with the entry.
    if (entry) *command = entry->command;
    return entry != nullptr;
}

void cli_registry_lock(CliRegistry* registry) {
    vesk_check(registry != nullptr);
    vesk_check(vesk_mutex_acquire(registry->mutex, VeskWaitForever) == VeskStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    vesk_check(registry != nullptr);
    vesk_check(vesk_mutex_release(registry->mutex) == VeskStatusOk);
}

CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry) {
    vesk_check(registry != nullptr);
    return &registry->commands;
}
