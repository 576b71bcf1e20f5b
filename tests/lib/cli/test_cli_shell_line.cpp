// The line editor, the key decoder and the completions through a whole shell session: a table of
// keystrokes sent over the pipe, each with the exact bytes the shell answers and what the
// terminal then shows (the prompt row and the cursor column, through a VT100 screen model). Then
// the history rules and the 10 ms rule that tells a lone Esc from the start of a sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <cli/cli_registry.h>
#include <cli/cli_shell.h>
#include <cli/cli_shell_line.h>
#include <vesk/core/record.h>

#include "cli_session_support.h"
#include "cli_shell_terminal.h"
#include "firmware_test_support.h"
#include "vt100_screen_support.h"

using namespace vesk_test;

namespace {

CliTranscript g_transcript;
int g_loader_stand_in;  // the record "loader" the shell holds while a command runs
size_t g_from;          // where the row's own output begins in the transcript

std::string cell(const char* name) {
    std::string text(name);
    text.resize(30, ' ');
    return text;
}

void quiet_command(PipeSide*, VeskString*, void*) {}

CliRegistry* test_registry() {
    CliRegistry* registry = cli_registry_alloc();
    for (const char* name : {"echo", "free", "storage", "tar", "tee", "top"})
        cli_registry_add_command(registry, name, CliCommandFlagDefault, quiet_command, nullptr);
    return registry;
}

// Runs one session: `keys` are sent after the first prompt (each piece settled before the next),
// and the transcript keeps everything; g_from marks where the keys' answers begin.
void run_keys(const std::vector<const char*>& keys) {
    run_firmware(
        [&keys] {
            vesk_record_create("loader", &g_loader_stand_in);
            CliRegistry* registry = test_registry();
            {
                ShellTerminal terminal(&g_transcript, registry);
                terminal.start();
                g_from = terminal.mark();
                for (const char* piece : keys) {
                    terminal.send(piece);
                    terminal.settle();
                }
            }
            cli_registry_free(registry);
        },
        virtual_time());
}

struct KeyCase {
    const char* name;
    std::vector<const char*> keys;
    std::string output;  // every byte after the first prompt
    std::string row;     // the prompt row as the terminal shows it
    size_t column;       // the cursor's column
};

TEST(CliShellLine, KeystrokesTable) {
    const std::string all_commands = "\n\r\033[7m" + cell("echo") + "\033[0m" + cell("free") +
                                     cell("storage") + "\r\n" + cell("tar") + cell("tee") +
                                     cell("top") + "\r\n" + cell("?") + cell("exit") +
                                     cell("help") + "\033[0J\033[3A\033[4G";
    const std::vector<KeyCase> cases = {
        {"typing", {"ab"}, "ab", ">: ab", 6},
        {"a single completion is taken at once",
         {"hel", "\t"},
         "hel\033[4Ghelp\033[0K\033[8G",
         ">: help",
         8},
        {"Tab on an empty line lists every command", {"\t"}, all_commands, ">:", 4},
        {"Esc closes the list", {"\t", "\x1b"}, all_commands + "\033[4G\033[0J\033[4G", ">:", 4},
        {"Enter takes the selection after a move",
         {"t", "\t", "\x1b[C", "\r"},
         "t\n\r\033[7m" + cell("tar") + "\033[0m" + cell("tee") + cell("top") +
             "\033[0J\033[1A\033[5G" + "\n\r\033[1G" + cell("tar") + "\033[1A\033[5G" +
             "\n\r\033[31G\033[7m" + cell("tee") + "\033[0m\033[1A\033[5G" +
             "\033[4Gtee\033[0K\033[7G" + "\033[7G\033[0J\033[7G",
         ">: tee",
         7},
        {"a typed key closes the list and goes on",
         {"t", "\t", "a"},
         "t\n\r\033[7m" + cell("tar") + "\033[0m" + cell("tee") + cell("top") +
             "\033[0J\033[1A\033[5G" + "\033[5G\033[0J\033[5G" + "a",
         ">: ta",
         6},
        {"Tab after the command word: no completions",
         {"storage ", "\t"},
         "storage \n\r\033[31mno completions\033[0m\033[0J\033[1A\033[12G",
         ">: storage",
         12},
        {"Ctrl+W after storage list deletes list",
         {"storage list", "\x17"},
         "storage list\033[12G\033[0K\033[12G",
         ">: storage",
         12},
        {"Ctrl+W at the start does nothing", {"\x17"}, "", ">:", 4},
        {"the bell at column 0", {"\x7f", "\x08"}, "\a\a", ">:", 4},
        {"Backspace at the end", {"abc", "\x7f"}, "abc\033[1D\033[0K", ">: ab", 6},
        {"Backspace inside the line",
         {"abc", "\x1b[D", "\x08"},
         "abc\033[1D\033[1Dc\033[0K\033[1D",
         ">: ac",
         5},
        {"insert inside the line",
         {"ab", "\x1b[D", "\x1b[D", "X"},
         "ab\033[1D\033[1D\033[4hX\033[4l",
         ">: Xab",
         5},
        {"Right at the end and Left at the start do not move",
         {"a", "\x1b[C", "\x1b[D", "\x1b[D"},
         "a\033[1D",
         ">: a",
         4},
        {"Home and End", {"ab", "\x1b[H", "\x1b[F"}, "ab\033[4G\033[6G", ">: ab", 6},
        {"Ctrl+L redraws on a clear screen",
         {"ab", "\x1b[D", "\x0c"},
         "ab\033[1D\033[2J\033[3J\033[1;1H>: ab\033[5G",
         ">: ab",
         5},
        {"word jumps over words and blanks",
         {"storage list", "\x1b[1;5D", "\x1b[1;5D", "\x1b[1;5D", "\x1b[1;5D", "\x1b[1;5C"},
         "storage list\033[12G\033[11G\033[4G\033[11G",
         ">: storage list",
         11},
        {"word jump over other characters",
         {"a--b", "\x1b[1;5D", "\x1b[1;5D"},
         "a--b\033[7G\033[5G",
         ">: a--b",
         5},
        {"Ctrl+C drops the line", {"ab", "\x03"}, "ab^C\r\n>: ", ">:", 4},
        {"Ctrl+D on a line with text is ignored", {"ab", "\x04"}, "ab", ">: ab", 6},
        {"Alt+x is not an editing key", {"\x1bx"}, "", ">:", 4},
        {"a VT220 Delete leaves no stray character",
         {"ab", "\x1b[3~", "\x1b[15~"},
         "ab",
         ">: ab",
         6},
        {"ESC [ 1 ~ is swallowed whole", {"\x1b[1~"}, "", ">:", 4},
        {"LF is no key", {"\n"}, "", ">:", 4},
        {"UTF-8 bytes are no arrow keys", {"ab", "\xe2\x82\xac", "\x81"}, "ab", ">: ab", 6},
        {"an empty line gives a new prompt", {"  ", "\r"}, "  \r\n>: ", ">:", 4},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        run_keys(c.keys);
        const std::string output(g_transcript.view(g_from));
        EXPECT_EQ(output, c.output);
        Vt100Screen screen;
        screen.feed(g_transcript.text());
        EXPECT_EQ(screen.row(screen.cursor_row()), c.row);
        EXPECT_EQ(screen.cursor_column(), c.column);
    }
}

// Moving in the grid of all nine names (three rows of three): Left and Right step through the
// list, Up and Down move in a column and go on to the previous or next column at its ends, and
// the list wraps at both ends. Enter then takes the selected name into the line.
TEST(CliShellLine, GridMoves) {
    const struct {
        const char* name;
        std::vector<const char*> moves;
        const char* taken;
    } cases[] = {
        {"none", {}, "echo"},
        {"Left before the first is the last", {"\x1b[D"}, "help"},
        {"Right steps along the row", {"\x1b[C", "\x1b[C", "\x1b[C"}, "tar"},
        {"Right after the last is the first", {"\x1b[D", "\x1b[C"}, "echo"},
        {"Down in the column", {"\x1b[B", "\x1b[B"}, "?"},
        {"Down past the column goes to the next column", {"\x1b[B", "\x1b[B", "\x1b[B"}, "free"},
        {"Down past the last column goes to column 0", {"\x1b[D", "\x1b[B"}, "echo"},
        {"Up from the first row of column 0 is the last column's last row", {"\x1b[A"}, "help"},
        {"Up from the first row goes to the previous column", {"\x1b[C", "\x1b[A"}, "?"},
        {"Tab moves right", {"\t", "\t"}, "storage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> keys = {"\t"};
        keys.insert(keys.end(), c.moves.begin(), c.moves.end());
        keys.push_back("\r");
        run_keys(keys);
        Vt100Screen screen;
        screen.feed(g_transcript.text());
        EXPECT_EQ(screen.row(screen.cursor_row()), std::string(">: ") + c.taken);
        EXPECT_EQ(screen.row(screen.cursor_row() + 1), "");
    }
}

// An entered line goes to the history; entering it again keeps one entry; Up stops at the oldest.
TEST(CliShellLine, HistoryKeepsOneEntryPerLine) {
    run_keys({"top\r", "echo a\r", "top\r", "\x1b[A", "\x1b[A", "\x1b[A", "\x1b[B"});
    const std::string output(g_transcript.view(g_from));
    const std::string up_top = "\033[1G>: top\033[0K";
    const std::string up_echo = "\033[1G>: echo a\033[0K";
    EXPECT_EQ(output, "top\r\n\r\n>: echo a\r\n\r\n>: top\r\n\r\n>: " + up_top + up_echo + up_top);
    Vt100Screen screen;
    screen.feed(g_transcript.text());
    EXPECT_EQ(screen.row(screen.cursor_row()), ">: top");
    EXPECT_EQ(screen.cursor_column(), 7u);
}

// After 12 different lines only the newest 9 are kept: ten Ups end at the 4th line.
TEST(CliShellLine, HistoryDropsTheOldestLines) {
    std::vector<const char*> keys = {"c1\r", "c2\r", "c3\r", "c4\r",  "c5\r",  "c6\r",
                                     "c7\r", "c8\r", "c9\r", "c10\r", "c11\r", "c12\r"};
    for (int i = 0; i < 9; ++i) keys.push_back("\x1b[A");
    keys.push_back("MARK");
    keys.push_back("\x03");
    for (int i = 0; i < 10; ++i) keys.push_back("\x1b[A");
    run_keys(keys);
    Vt100Screen screen;
    screen.feed(g_transcript.text());
    EXPECT_EQ(screen.row(screen.cursor_row()), ">: c4");
    // Nine Ups reached c4 as well, and typing on it edited a copy: the history still has c4.
    const std::string output(g_transcript.view(g_from));
    EXPECT_NE(output.find("\033[1G>: c4\033[0KMARK^C"), std::string::npos);
    EXPECT_EQ(output.find("\033[1G>: c3\033[0K"), std::string::npos);
}

// A lone ESC is Esc only after 10 ms of silence: with the list open, ESC and 'x' 9 ms later is
// Alt+x (which closes the list and types nothing); ESC alone closes it once 10 ms have passed.
TEST(CliShellLine, LoneEscapeAfterTenMilliseconds) {
    struct Seen {
        size_t after_9ms;
        size_t after_11ms;
        char closed_at_11ms[64];
        char after_alt_x[64];
    };
    static Seen seen;
    seen = {};
    run_firmware(
        [] {
            vesk_record_create("loader", &g_loader_stand_in);
            CliRegistry* registry = test_registry();
            {
                ShellTerminal terminal(&g_transcript, registry);
                terminal.start();
                terminal.send("t\t");
                terminal.settle();
                size_t from = terminal.mark();
                terminal.send("\x1b");
                vesk_delay_tick(vesk_ms_to_ticks(9));
                seen.after_9ms = terminal.mark() - from;
                vesk_delay_tick(vesk_ms_to_ticks(2));
                seen.after_11ms = terminal.mark() - from;
                snprintf(seen.closed_at_11ms, sizeof seen.closed_at_11ms, "%.*s",
                         static_cast<int>(seen.after_11ms), g_transcript.bytes + from);

                terminal.send("\t");
                terminal.settle();
                from = terminal.mark();
                terminal.send("\x1b");
                vesk_delay_tick(vesk_ms_to_ticks(9));
                terminal.send("x");
                terminal.settle();
                snprintf(seen.after_alt_x, sizeof seen.after_alt_x, "%.*s",
                         static_cast<int>(terminal.mark() - from), g_transcript.bytes + from);
            }
            cli_registry_free(registry);
        },
        virtual_time());
    EXPECT_EQ(seen.after_9ms, 0u);
    EXPECT_STREQ(seen.closed_at_11ms, "\033[5G\033[0J\033[5G");
    EXPECT_STREQ(seen.after_alt_x, "\033[5G\033[0J\033[5G");
}

}  // namespace

namespace {

size_t g_kept_length;  // the arguments' length the command "keep" was given

void keep_command(PipeSide*, VeskString* args, void*) {
    g_kept_length = vesk_string_size(args);
}

// Runs a session on a registry of the one command "keep".
void run_keep_keys(const std::vector<std::string>& keys) {
    static const std::vector<std::string>* g_keys;
    g_keys = &keys;
    run_firmware(
        [] {
            vesk_record_create("loader", &g_loader_stand_in);
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, "keep", CliCommandFlagDefault, keep_command,
                                     nullptr);
            {
                ShellTerminal terminal(&g_transcript, registry);
                terminal.start();
                g_from = terminal.mark();
                for (const std::string& piece : *g_keys) {
                    terminal.send(piece.c_str());
                    terminal.settle();
                }
            }
            cli_registry_free(registry);
        },
        virtual_time());
}

}  // namespace

// A line holds at most its fixed length: every key past it rings the bell and is dropped (typed at
// the end or inside the line, or a completion that would not fit), and the line entered is the
// full one, whatever was pasted after it.
TEST(CliShellLine, AFullLineRingsTheBellAndKeepsItsLength) {
    const std::string command = "keep ";
    const std::string line = command + std::string(CLI_SHELL_LINE_MAX_LENGTH - command.size(), 'x');
    const std::string extra(3000, 'y');
    g_kept_length = 0;
    run_keep_keys({line, extra, "\x1b[H", "z", "\r"});
    std::string output(g_transcript.view(g_from));
    ASSERT_EQ(output.substr(0, line.size()), line);
    std::string after = output.substr(line.size());
    EXPECT_EQ(after.find('y'), std::string::npos);
    EXPECT_EQ(after.find('z'), std::string::npos);
    EXPECT_EQ(static_cast<size_t>(std::count(after.begin(), after.end(), '\a')), extra.size() + 1);
    EXPECT_EQ(g_kept_length, CLI_SHELL_LINE_MAX_LENGTH - command.size());

    // "ke" completed to "keep" would make a full line longer: the bell, the line unchanged.
    const std::string word = "ke" + std::string(CLI_SHELL_LINE_MAX_LENGTH - 2, 'x');
    run_keep_keys({word, "\x1b[H", "\x1b[C", "\x1b[C", "\t"});
    output = g_transcript.view(g_from);
    after = output.substr(word.size());
    EXPECT_EQ(after, "\033[4G\033[1C\033[1C\a");
}
