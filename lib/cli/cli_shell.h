// The command shell: one interactive session over one pipe side, whose other side belongs to a
// front-end (a TCP connection, the co-processor link). The shell's thread "CliShell" runs an
// event loop that reads keystrokes from the pipe, decodes them, offers them to the completions
// and then to the line editor, and executes entered lines: the command word is looked up in the
// shell's registry, then among the shell's built-ins ("help", "?", "exit"), and the command runs
// in the shell thread or in a thread of its own whose standard streams are the pipe.
//
// The session ends on "exit", on Ctrl+D on an empty line, or when the pipe breaks (after the
// bytes still waiting have been handled). Other threads print notifications above the input line
// with cli_shell_notification_print.
#pragma once

#include <cli/cli_registry.h>
#include <containers/pipe.h>
#include <vesk/core/vesk_string.h>

typedef struct CliShell CliShell;

// Prints the session's greeting, in the shell thread, before the first prompt.
typedef void (*CliShellMotd)(void* context);
// Told in the shell thread, as its last act, that the session has ended (its pipe side already
// freed when the shell was to free it).
typedef void (*CliShellEndedCallback)(void* context);

// Where external commands would be looked for; stored, no shell uses one.
typedef struct {
    const char* search_directory;
    const char* fal_prefix;
    const char* appid;
} CliCommandExternalConfig;

typedef enum : uint8_t {
    CliShellRegistryIdGlobal = 0,
    CliShellRegistryIdBuiltinCommands = 1,
    CliShellRegistryIdCount,
} CliShellRegistryId;

// Null motd, pipe or registry is a crash. Creates the API queue and the thread; nothing runs yet.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config);
// The thread must have ended (cli_shell_join).
void cli_shell_free(CliShell* shell);
void cli_shell_start(CliShell* shell);
void cli_shell_join(CliShell* shell);

// Only while the shell thread is stopped.
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
void cli_shell_free_pipe_on_exit(CliShell* shell);
// Only while the shell thread is stopped; null for none.
void cli_shell_set_ended_callback(CliShell* shell, CliShellEndedCallback callback, void* context);
// The prompt text, or null when there is none.
const char* cli_shell_get_prompt(CliShell* shell);

// From any thread but the shell's own: prints the text above the input line, one tagged line per
// CR LF-separated line, and redraws the input line; returns once it is printed. While a command
// runs, the print waits for it to end. A print still queued when the session ends is dropped
// (its caller goes on); none may be made once the session has ended.
void cli_shell_notification_print(CliShell* shell, const char* text);

// Runs one entered line in the shell thread (the line editor calls it on Enter).
void cli_shell_execute_command(CliShell* shell, VeskString* line);
