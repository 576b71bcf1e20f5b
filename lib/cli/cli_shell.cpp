/*
 * Runs one interactive session on a thread of its own. shell_thread_body builds the built-in
 * commands, the line editor and completions, an ANSI parser and an event loop, and attaches the
 * pipe as standard streams. It runs the loop until exit or a broken pipe, then tears all of this
 * down and ends the session. Each byte from the pipe goes through the parser, and finished key
 * combos are offered to the components in turn. Other threads reach the running shell only through
 * the API queue, and settings change only while its thread is stopped. A command runs either
 * inside the shell thread or in a thread of its own that takes over the pipe until it returns.
 */
#include "cli_shell.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cli/cli_ansi.h>
#include <cli/cli_shell_completions.h>
#include <cli/cli_shell_line.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/service_serve.h>
#include <vesk/core/thread.h>

#ifndef VESK_CLI_DOCS_URL
#error "VESK_CLI_DOCS_URL: the address of the developer documentation, a build setting"
#endif

namespace {

constexpr char kTag[] = "CliShell";
constexpr size_t kShellStackSize = 4096;
// Room for four waiting notification requests.
constexpr uint32_t kApiQueueLength = 4;
constexpr uint32_t kAnsiTimeoutMs = 10;  // silence after ESC that makes it a lone Esc press
// The loader is held while a command runs, so that it is there for commands that start
// applications.
constexpr char kLoaderRecord[] = "loader";
constexpr char kNotificationTag[] = "notification";

// The index order is the order in which a key combo is offered: completions before the line.
typedef enum : uint8_t {
    CliShellComponentCompletions = 0,
    CliShellComponentLine = 1,
    CliShellComponentCount,
} CliShellComponent;

// The shell's API requests: a notification to print (the text stays the caller's, who waits).
struct CliShellNotificationRequest {
    using Reply = void;
    const char* text;
};
using CliShellApiRequests = VeskServiceRequests<CliShellNotificationRequest>;

// Handed to a command thread. It lives on the shell thread's stack, which stays valid because the
// shell joins the command thread before returning.
typedef struct {
    CliRegistryCommand command;
    PipeSide* pipe;
    VeskString* args;
} CliCommandThreadData;

}  // namespace

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliShellEndedCallback on_ended;
    void* ended_context;
    // Searched in index order by cli_shell_execute_command; the built-in slot is filled only while
    // the session runs.
    CliRegistry* registries[CliShellRegistryIdCount];
    const CliCommandExternalConfig* ext_config;
    VeskThread* thread;
    // A heap copy owned by the shell, or null; it also serves as the notification tag.
    char* prompt;
    VeskServiceQueue<CliShellApiRequests> api_queue;
    VeskEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    VeskEventLoopTimer* ansi_parsing_timer;
    void* components[CliShellComponentCount];
    PipeSide* pipe;
};

namespace {

// Parallel to components: entry i handles the combos for component i.
const CliShellKeyComboSet* const component_key_combo_sets[CliShellComponentCount] = {
    &cli_shell_completions_key_combo_set,
    &cli_shell_line_key_combo_set,
};

CliShellLine* line_of(CliShell* shell) {
    return static_cast<CliShellLine*>(shell->components[CliShellComponentLine]);
}

CliShellCompletions* completions_of(CliShell* shell) {
    return static_cast<CliShellCompletions*>(shell->components[CliShellComponentCompletions]);
}

void process_parser_result(CliShell* shell, CliAnsiParserResult result) {
    // Incomplete sequences and unrecognised keys reach no component; the first component that
    // accepts a combo consumes it.
    if (!result.is_done || result.result.key == CliKeyUnrecognized) return;
    for (size_t i = 0; i < CliShellComponentCount; ++i) {
        if (cli_shell_key_combo_set_offer(component_key_combo_sets[i], result.result,
                                          shell->components[i]))
            return;
    }
}

void data_arrived(PipeSide*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // The timer restarts with every byte, so the timeout fires only after 10 ms of silence, the
    // sign of a lone ESC.
    vesk_event_loop_timer_start(shell->ansi_parsing_timer, vesk_ms_to_ticks(kAnsiTimeoutMs));
    // One byte per callback. getchar reads it from the pipe because install_pipe made the pipe
    // this thread's standard input.
    const int byte = getchar();
    vesk_check(byte >= 0);
    process_parser_result(shell, cli_ansi_parser_feed(shell->ansi_parser, static_cast<char>(byte)));
}

void ansi_timeout(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    process_parser_result(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
}

void pipe_broken(PipeSide* pipe, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // The loop stops only once no unread bytes remain, so keys typed just before the break are
    // still handled.
    if (pipe_bytes_available(pipe) == 0) {
        vesk_event_loop_stop(shell->event_loop);
    } else {
        // The bytes still waiting are handled first; the watch is one-shot, so it is set again.
        pipe_set_broken_callback(pipe, pipe_broken, static_cast<VeskEventLoopEvent>(0));
    }
}

void install_pipe(CliShell* shell) {
    // Makes the pipe this thread's standard streams, then has the shell's event loop call back for
    // arriving bytes and for a broken pipe.
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, data_arrived, static_cast<VeskEventLoopEvent>(0));
    pipe_set_broken_callback(shell->pipe, pipe_broken, static_cast<VeskEventLoopEvent>(0));
}

void detach_pipe(CliShell* shell) {
    // Output still buffered goes to the pipe before the thread's streams are cut off from it.
    fflush(stdout);
    pipe_detach_from_event_loop(shell->pipe);
    vesk_thread_set_stdout_callback(nullptr, nullptr);
    vesk_thread_set_stdin_callback(nullptr, nullptr);
}

void handle_notification(CliShell* shell, CliShellNotificationRequest& request) {
    const char* text = request.text;
    const char* tag = shell->prompt ? shell->prompt : kNotificationTag;
    // Each notification line is printed from column 1, over the line being edited, and cleared to
    // its end. The line and completions are drawn again after it.
    printf("\033[1G");
    // Lines are split at CR LF, so "a\r\nb" prints two tagged lines. A final CR LF adds no empty
    // line, because the loop ends at the terminating zero.
    while (*text != '\0') {
        const char* end = strstr(text, "\r\n");
        const int length = static_cast<int>(end ? end - text : strlen(text));
        printf("\033[96m[%s]\033[0m %.*s\033[0m\033[0K\r\n", tag, length, text);
        if (end == nullptr) break;
        text = end + 2;
    }
    cli_shell_line_full_rerender(line_of(shell));
    cli_shell_completions_full_rerender(completions_of(shell));
    fflush(stdout);
}

constexpr auto kApiHandlers = vesk_service_handlers<CliShellApiRequests, handle_notification>();

void builtin_help(PipeSide*, VeskString*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    printf("Available commands:\r\n\033[32m");
    size_t printed = 0;
    // Walks every registry with its lock held. Names are padded to 30 columns, three to a row, and
    // the count runs on across registries.
    for (CliRegistry* registry : shell->registries) {
        cli_registry_lock(registry);
        cli_registry_get_commands(registry)->for_each([&printed](CliRegistryEntry* entry) {
            printf("%-30s", vesk_string_get_cstr(entry->name));
            if (++printed % 3 == 0) printf("\r\n");
        });
        cli_registry_unlock(registry);
    }
    printf("\033[0m\r\nFind out more: %s", VESK_CLI_DOCS_URL);
    fflush(stdout);
}

void builtin_exit(PipeSide*, VeskString*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    cli_shell_line_set_about_to_exit(line_of(shell));
    vesk_event_loop_stop(shell->event_loop);
}

int32_t command_thread_body(void* context) {
    auto* data = static_cast<CliCommandThreadData*>(context);
    // Unless DontAttachStdio is set, the command's standard streams are the pipe. Output is
    // flushed before the thread ends so none of it is lost.
    if (!(data->command.flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(data->pipe);
    data->command.execute_callback(data->pipe, data->args, data->command.context);
    fflush(stdout);
    return 0;
}

// The command in a thread of its own, named after its word; the shell leaves the pipe to it
// until it ends, so keystrokes go to the command.
void run_in_own_thread(CliShell* shell, const CliRegistryCommand& command, const VeskString* word,
                       VeskString* args) {
    CliCommandThreadData data = {command, shell->pipe, args};
    // The shell's pipe watch and streams are removed first, so bytes typed while the command runs
    // reach the command, not the shell's parser. They are put back after the join.
    detach_pipe(shell);
    VeskThread* thread = vesk_thread_alloc_ex(vesk_string_get_cstr(word), command.stack_depth,
                                              command_thread_body, &data);
    vesk_thread_start(thread);
    vesk_thread_join(thread);
    vesk_thread_free(thread);
    install_pipe(shell);
}

void end_session(CliShell* shell) {
    if (shell->free_pipe_on_exit) {
        // The pipe is freed only when cli_shell_free_pipe_on_exit was called; the ended callback
        // runs after that.
        pipe_free(shell->pipe);
        shell->pipe = nullptr;
    }
    if (shell->on_ended != nullptr) shell->on_ended(shell->ended_context);
}

int32_t shell_thread_body(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // A pipe that is already broken ends the session at once, before anything is built.
    if (pipe_state(shell->pipe) == PipeStateBroken) {
        end_session(shell);
        return 0;
    }

    // The built-in commands form a registry of this session alone, run in the shell thread.
    CliRegistry* builtins = cli_registry_alloc();
    const auto builtin_flags =
        static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread);
    cli_registry_add_command(builtins, "help", builtin_flags, builtin_help, shell);
    cli_registry_add_command(builtins, "?", builtin_flags, builtin_help, shell);
    cli_registry_add_command(builtins, "exit", builtin_flags, builtin_exit, shell);
    shell->registries[CliShellRegistryIdBuiltinCommands] = builtins;

    // The line comes first because the completions are built with it.
    CliShellLine* line = cli_shell_line_alloc(shell);
    shell->components[CliShellComponentLine] = line;
    shell->components[CliShellComponentCompletions] =
        cli_shell_completions_alloc(shell->registries, shell, line);
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = vesk_event_loop_alloc();
    shell->ansi_parsing_timer = vesk_event_loop_timer_alloc(shell->event_loop, ansi_timeout,
                                                            VeskEventLoopTimerTypeOnce, shell);
    // Notifications are served on this loop, in the shell thread, so their printing does not
    // interleave with the line editor's output.
    vesk_service_serve_on_loop<kApiHandlers>(shell->event_loop, shell->api_queue, shell);
    // The pipe is attached last, once the parser, timer and loop that its callbacks use exist.
    install_pipe(shell);

    vesk_log_debug(kTag, "Started");
    shell->motd(shell->callback_context);
    cli_shell_line_prompt(line);

    vesk_event_loop_run(shell->event_loop);

    vesk_log_debug(kTag, "Stopped");
    fflush(stdout);
    // A print that comes too late for the session: its caller is released, the text dropped.
    vesk_service_leave_loop(shell->event_loop, shell->api_queue);
    // Teardown frees the components, pipe link, timer (before its loop), parser and built-ins.
    // Each field is then cleared so the struct holds no freed pointer.
    cli_shell_completions_free(completions_of(shell));
    cli_shell_line_free(line);
    shell->components[CliShellComponentCompletions] = nullptr;
    shell->components[CliShellComponentLine] = nullptr;
    detach_pipe(shell);
    vesk_event_loop_timer_free(shell->ansi_parsing_timer);
    vesk_event_loop_free(shell->event_loop);
    cli_ansi_parser_free(shell->ansi_parser);
    cli_registry_free(builtins);
    shell->ansi_parsing_timer = nullptr;
    shell->event_loop = nullptr;
    shell->ansi_parser = nullptr;
    shell->registries[CliShellRegistryIdBuiltinCommands] = nullptr;
    end_session(shell);
    return 0;
}

void check_stopped(CliShell* shell) {
    // The shell thread reads the settings without a lock, so they may change only while it is not
    // running.
    vesk_check(vesk_thread_get_state(shell->thread) == VeskThreadStateStopped);
}

}  // namespace

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config) {
    vesk_check(motd != nullptr && pipe != nullptr && registry != nullptr);
    auto* shell = static_cast<CliShell*>(calloc(1, sizeof(CliShell)));
    vesk_check(shell != nullptr);
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[CliShellRegistryIdGlobal] = registry;
    shell->ext_config = ext_config;
    shell->api_queue = vesk_service_queue_alloc<CliShellApiRequests>(kApiQueueLength);
    // The thread is created here but started only by cli_shell_start.
    shell->thread = vesk_thread_alloc_ex("CliShell", kShellStackSize, shell_thread_body, shell);
    return shell;
}

void cli_shell_free(CliShell* shell) {
    vesk_check(shell != nullptr);
    check_stopped(shell);
    vesk_service_queue_free(shell->api_queue);
    vesk_thread_free(shell->thread);
    free(shell->prompt);
    free(shell);
}

void cli_shell_start(CliShell* shell) {
    vesk_check(shell != nullptr);
    vesk_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    vesk_check(shell != nullptr);
    vesk_thread_join(shell->thread);
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    vesk_check(shell != nullptr);
    check_stopped(shell);
    // The prompt is copied, so the caller's text need not outlive the call; null clears it.
    free(shell->prompt);
    shell->prompt = nullptr;
    if (prompt != nullptr) {
        const size_t size = strlen(prompt) + 1;
        shell->prompt = static_cast<char*>(malloc(size));
        vesk_check(shell->prompt != nullptr);
        memcpy(shell->prompt, prompt, size);
    }
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    vesk_check(shell != nullptr);
    check_stopped(shell);
    shell->free_pipe_on_exit = true;
}

void cli_shell_set_ended_callback(CliShell* shell, CliShellEndedCallback callback, void* context) {
    vesk_check(shell != nullptr);
    check_stopped(shell);
    shell->on_ended = callback;
    shell->ended_context = context;
}

const char* cli_shell_get_prompt(CliShell* shell) {
    vesk_check(shell != nullptr);
    return shell->prompt;
}

void cli_shell_notification_print(CliShell* shell, const char* text) {
    vesk_check(shell != nullptr && text != nullptr);
    // The call waits for the shell thread to handle the request, so made from that thread it would
    // wait on itself.
    vesk_check(vesk_thread_get_current() != shell->thread);
    vesk_service_call(shell->api_queue, CliShellNotificationRequest{text});
}

void cli_shell_execute_command(CliShell* shell, VeskString* line) {
    vesk_check(shell != nullptr && line != nullptr);
    VeskString* word = vesk_string_alloc_set(line);
    VeskString* args = vesk_string_alloc();
    // The line splits at its first blank, so "led on 5" gives the word "led" and the arguments "on
    // 5". With no blank, the whole line is the word and the arguments are empty.
    const size_t blank = vesk_string_search_char(line, ' ', 0);
    if (blank != VESK_STRING_FAILURE) {
        vesk_string_left(word, blank);
        vesk_string_set_n(args, line, blank + 1, vesk_string_size(line) - blank - 1);
    }

    vesk_record_open(kLoaderRecord);
    CliRegistryCommand command;
    bool found = false;
    for (CliRegistry* registry : shell->registries) {
        // The first registry in index order that has the word wins.
        if (cli_registry_get_command(registry, vesk_string_get_cstr(word), &command)) {
            found = true;
            break;
        }
    }
    if (!found) {
        printf("\033[31mcould not find command `%s`, try `help`\033[0m",
               vesk_string_get_cstr(word));
    } else if (command.run_semaphore &&
               vesk_semaphore_acquire(command.run_semaphore, 0) != VeskStatusOk) {
        // An Exclusive command takes its semaphore without waiting, so a second instance is
        // refused at once; the semaphore is released after the command returns.
        printf(
            "\033[31mcommand `%s` can only be run once, try closing other instances of the CLI "
            "shell\033[0m",
            vesk_string_get_cstr(word));
    } else {
        if (command.flags & CliCommandFlagUseShellThread) {
            command.execute_callback(shell->pipe, args, command.context);
        } else {
            run_in_own_thread(shell, command, word, args);
        }
        if (command.run_semaphore) vesk_semaphore_release(command.run_semaphore);
    }
    fflush(stdout);
    vesk_record_close(kLoaderRecord);
    vesk_string_free(args);
    vesk_string_free(word);
}
