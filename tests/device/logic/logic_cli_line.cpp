// The command line's key decoder and line editor on the device: byte sequences to key combos
// (arrows, modifiers, Alt, the lone Esc on a time-out, VT220 keys swallowed whole), and the
// editor's line, cursor, history and terminal output for a table of keystrokes. The shell is this
// file's: a prompt and a record of the lines it was asked to execute. Standard output and memory
// are this file's too: a capture buffer and an arena emptied before each case.
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <cli/cli_ansi.h>
#include <cli/cli_shell.h>
#include <cli/cli_shell_line.h>
#include <print/format.h>

#include "logic_test.h"

namespace {

// Bump arena behind malloc, calloc and realloc; arena_used is the offset of the next free byte,
// and start sets it back to zero, so anything allocated before a start is overwritten by the next
// case.
alignas(8) unsigned char arena[32 * 1024];
size_t arena_used = 0;

// Sits just before each block. size keeps the requested size so realloc can copy the old contents.
// pad is never written: it makes the header twice the width of size_t, so the payload after it
// stays 8-aligned when size_t is 4 bytes.
struct BlockHeader {
    size_t size;
    size_t pad;
};

// Capture of everything printf writes, with output_size as its length. printf keeps it terminated
// and never lets output_size pass 2047.
char output[2048];
size_t output_size = 0;
// The lines the shell was asked to execute: at most four are kept, each cut to 31 characters.
char executed[4][32];
size_t executed_count = 0;

// Empties the arena, the captured output and the record of executed lines; each case calls it
// first, and EditingTable calls it for every row.
void start() {
    arena_used = 0;
    output_size = 0;
    output[0] = '\0';
    executed_count = 0;
}

void* arena_alloc(size_t size) {
    // The size is rounded up to a multiple of 8 so the next header stays aligned, e.g. 13 becomes
    // (13 + 7) & ~7 = 16, plus the header.
    const size_t total = sizeof(BlockHeader) + ((size + 7) & ~size_t{7});
    // A block that would run past the arena gives null rather than wrapping around.
    if (arena_used + total > sizeof arena) return nullptr;
    auto* header = reinterpret_cast<BlockHeader*>(arena + arena_used);
    header->size = size;
    arena_used += total;
    // The caller gets the bytes after the header; realloc finds the header again by stepping back
    // one BlockHeader.
    return header + 1;
}

}  // namespace

extern "C" {

// Every allocation comes from the arena, and free does nothing, so memory comes back only when
// start empties the arena.
void* malloc(size_t size) {
    return arena_alloc(size);
}
void* calloc(size_t count, size_t size) {
    void* block = arena_alloc(count * size);
    // The arena may still hold an earlier case's bytes, so the block is zeroed here.
    if (block) memset(block, 0, count * size);
    return block;
}
// Always takes a fresh block and copies the smaller of the old and new sizes; the old block stays
// where it is until start. With null data it acts as malloc, and if the arena is full it gives
// null and leaves the old block alone.
void* realloc(void* data, size_t size) {
    void* moved = arena_alloc(size);
    if (moved != nullptr && data != nullptr) {
        const size_t old_size = (static_cast<BlockHeader*>(data) - 1)->size;
        memcpy(moved, data, old_size < size ? old_size : size);
    }
    return moved;
}
void free(void*) {}

int printf(const char* __restrict format, ...) {
    va_list args;
    va_start(args, format);
    // Writes into the space left after the captured text. The result is the full length the text
    // needed, so output_size can pass the buffer on truncation, and the clamp below pulls it back
    // onto the terminating byte. A negative result leaves the size as it was.
    const int n =
        vesk_format_vsnprintf(output + output_size, sizeof output - output_size, format, args);
    va_end(args);
    if (n > 0) output_size += static_cast<size_t>(n);
    if (output_size >= sizeof output) output_size = sizeof output - 1;
    return n;
}

// printf writes straight into the capture buffer, so there is never anything to flush.
int fflush(FILE*) {
    return 0;
}

}  // extern "C"

// The shell as the editor sees it: only its prompt, which the next function returns. The tests use
// a null prompt or "dev", and the expected texts show the editor drawing the prompt followed by
// ">: ".
struct CliShell {
    const char* prompt;
};

const char* cli_shell_get_prompt(CliShell* shell) {
    return shell->prompt;
}

// Records the line instead of running it; from the fifth line on, lines are dropped.
void cli_shell_execute_command(CliShell*, VeskString* line) {
    if (executed_count < 4) {
        snprintf(executed[executed_count++], sizeof executed[0], "%s", vesk_string_get_cstr(line));
    }
}

namespace {

// At most eight finished results for one input; any further results are not kept.
struct Decoded {
    CliAnsiParserResult results[8];
    size_t count;
};

// Feeds the bytes (and a time-out after them when asked), keeping every finished combo.
Decoded decode(const char* bytes, bool timeout) {
    // Static and cleared on each call; the caller gets a copy.
    static Decoded decoded;
    decoded = {};
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    for (const char* p = bytes; *p; ++p) {
        const CliAnsiParserResult r = cli_ansi_parser_feed(parser, *p);
        // Only finished results count; a byte in the middle of a sequence gives one that isn't
        // done.
        if (r.is_done && decoded.count < 8) decoded.results[decoded.count++] = r;
    }
    if (timeout) {
        // The time-out turns a lone Esc into the Esc key and throws away a half-read sequence.
        const CliAnsiParserResult r = cli_ansi_parser_feed_timeout(parser);
        if (r.is_done && decoded.count < 8) decoded.results[decoded.count++] = r;
    }
    // Whatever was fed, the parser must be back at its start, with no sequence left half-read.
    LOGIC_EXPECT_EQ(cli_ansi_parser_get_state(parser), CliAnsiParserStateInitial);
    cli_ansi_parser_free(parser);
    return decoded;
}

// Types the bytes into the editor as the shell does: decoded, then offered to its key table.
void type(CliShellLine* line, const char* bytes) {
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    for (const char* p = bytes; *p; ++p) {
        const CliAnsiParserResult r = cli_ansi_parser_feed(parser, *p);
        // Unrecognized combos, such as the VT220 keys, are dropped before the key table, so they
        // change neither the line nor the output. No time-out is fed, so a trailing lone Esc would
        // stay pending.
        if (r.is_done && r.result.key != CliKeyUnrecognized)
            cli_shell_key_combo_set_offer(&cli_shell_line_key_combo_set, r.result, line);
    }
    cli_ansi_parser_free(parser);
}

}  // namespace

// Each input must give exactly one combo. In "\x1b[1;N" the N picks the modifier: 5 is Ctrl, 3 is
// Alt, 9 is Meta. Esc before a plain byte is Alt with that byte, two Escs give one Esc, and a lone
// Esc gives Esc only with the time-out. Plain bytes become the key with that byte's value, while
// 0x81, 0xe2 and "\x1b[Z" finish as unrecognized.
LOGIC_CASE(CliAnsi, SequencesToCombos) {
    start();
    const struct {
        const char* bytes;
        bool timeout;
        CliModKey modifiers;
        CliKey key;
    } cases[] = {
        {"a", false, CliModKeyNo, static_cast<CliKey>('a')},
        {"\r", false, CliModKeyNo, CliKeyCR},
        {"\x1b[A", false, CliModKeyNo, CliKeyUp},
        {"\x1b[B", false, CliModKeyNo, CliKeyDown},
        {"\x1b[C", false, CliModKeyNo, CliKeyRight},
        {"\x1b[D", false, CliModKeyNo, CliKeyLeft},
        {"\x1b[H", false, CliModKeyNo, CliKeyHome},
        {"\x1b[F", false, CliModKeyNo, CliKeyEnd},
        {"\x1b[Z", false, CliModKeyNo, CliKeyUnrecognized},
        {"\x1b[1;5C", false, CliModKeyCtrl, CliKeyRight},
        {"\x1b[1;5D", false, CliModKeyCtrl, CliKeyLeft},
        {"\x1b[1;3C", false, CliModKeyAlt, CliKeyRight},
        {"\x1b[1;9A", false, CliModKeyMeta, CliKeyUp},
        {"\x1bx", false, CliModKeyAlt, static_cast<CliKey>('x')},
        {"\x1b\x1b", false, CliModKeyNo, CliKeyEsc},
        {"\x1b", true, CliModKeyNo, CliKeyEsc},
        {"\x1b[3~", false, CliModKeyNo, CliKeyUnrecognized},
        {"\x1b[15~", false, CliModKeyNo, CliKeyUnrecognized},
        {"\x1b[1~", false, CliModKeyNo, CliKeyUnrecognized},
        {"\x81", false, CliModKeyNo, CliKeyUnrecognized},
        {"\xe2", false, CliModKeyNo, CliKeyUnrecognized},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(c.bytes, c.timeout);
        LOGIC_EXPECT_EQ(d.count, 1u);
        LOGIC_EXPECT_EQ(d.results[0].result.modifiers, c.modifiers);
        LOGIC_EXPECT_EQ(d.results[0].result.key, c.key);
    }
}

// A time-out on an unfinished CSI sequence, or on no input, gives no combo, and decode's state
// check shows that the parser was reset.
LOGIC_CASE(CliAnsi, TimeOutDropsAPartialSequence) {
    start();
    LOGIC_EXPECT_EQ(decode("\x1b[", true).count, 0u);
    LOGIC_EXPECT_EQ(decode("\x1b[1;", true).count, 0u);
    LOGIC_EXPECT_EQ(decode("", true).count, 0u);
    // After a VT220 key the next byte is a key of its own.
    const Decoded d = decode("\x1b[3~q", false);
    // The '~' finishes the first key, so 'q' is decoded on its own.
    LOGIC_EXPECT_EQ(d.count, 2u);
    LOGIC_EXPECT_EQ(d.results[1].result.key, static_cast<CliKey>('q'));
}

// The expected output is the editor's terminal writes. "\033[nG" sets the column, "\033[nD" moves
// left, "\033[0K" clears to the end of the line, "\033[4h" and "\033[4l" wrap an insertion, and
// "\a" is the bell. With the ">: " prompt the column is the position plus 4: after Ctrl-W the
// position is 8 and the column 12, and after Home it is 0 and 4. Ctrl-H (0x08) at position 2
// removes 'b' and redraws "c". Ctrl-L (0x0c) clears the screen and redraws ">: ab" with the cursor
// at column 5. Ctrl-C empties the line and starts a new prompt. Ctrl-D on a line that has text
// does nothing.
LOGIC_CASE(CliShellLine, EditingTable) {
    const struct {
        const char* keys;
        const char* line;
        size_t position;
        const char* output;
    } cases[] = {
        {"storage list\x17", "storage ", 8, "storage list\033[12G\033[0K\033[12G"},
        {"\x7f", "", 0, "\a"},
        {"ab\x1b[D\x1b[DX", "Xab", 1, "ab\033[1D\033[1D\033[4hX\033[4l"},
        {"abc\x1b[D\x08", "ac", 1, "abc\033[1D\033[1Dc\033[0K\033[1D"},
        {"ab\x1b[D\x0c", "ab", 1, "ab\033[1D\033[2J\033[3J\033[1;1H>: ab\033[5G"},
        {"storage list\x1b[1;5D\x1b[1;5D", "storage list", 7, "storage list\033[12G\033[11G"},
        {"ab\x1b[H\x1b[1;5C", "ab", 2, "ab\033[4G\033[6G"},
        {"ab\x03", "", 0, "ab^C\r\n>: "},
        {"ab\x04", "ab", 2, "ab"},
        {"ab\x1b[3~", "ab", 2, "ab"},
    };
    for (const auto& c : cases) {
        start();
        CliShell shell = {nullptr};
        CliShellLine* line = cli_shell_line_alloc(&shell);
        type(line, c.keys);
        LOGIC_EXPECT_STREQ(vesk_string_get_cstr(cli_shell_line_get_selected(line)), c.line);
        LOGIC_EXPECT_EQ(cli_shell_line_get_line_position(line), c.position);
        LOGIC_EXPECT_STREQ(output, c.output);
        // No row runs a command; only Enter, or Ctrl-D on an empty line, does.
        LOGIC_EXPECT_EQ(executed_count, 0u);
    }
}

LOGIC_CASE(CliShellLine, EnterAndHistory) {
    start();
    CliShell shell = {"dev"};
    CliShellLine* line = cli_shell_line_alloc(&shell);
    // The spaces are echoed as typed, but the command is executed trimmed, as "top".
    type(line, "  top  \r");
    LOGIC_EXPECT_EQ(executed_count, 1u);
    LOGIC_EXPECT_STREQ(executed[0], "top");
    LOGIC_EXPECT_STREQ(output, "  top  \r\n\r\ndev>: ");
    type(line, "top\r");
    // history[0] is the line being edited and counts as an entry. Entering "top" a second time
    // adds nothing new, so the count stays at two.
    LOGIC_EXPECT_EQ(line->history_entries, 2u);
    // Twelve different lines: the newest nine stay, newest first.
    static char name[8];
    for (int i = 1; i <= 12; ++i) {
        snprintf(name, sizeof name, "c%d\r", i);
        type(line, name);
    }
    // Slot 0 plus the newest nine lines: c12 down to c4 in slots 1 to 9, with "top", c1, c2 and c3
    // pushed out.
    LOGIC_EXPECT_EQ(line->history_entries, 10u);
    LOGIC_EXPECT_STREQ(vesk_string_get_cstr(line->history[1]), "c12");
    LOGIC_EXPECT_STREQ(vesk_string_get_cstr(line->history[9]), "c4");
    // An earlier line entered again moves to the front.
    type(line, "\x1b[A\x1b[A\x1b[A\r");
    LOGIC_EXPECT_STREQ(vesk_string_get_cstr(line->history[1]), "c10");
    LOGIC_EXPECT_STREQ(vesk_string_get_cstr(line->history[3]), "c11");
    LOGIC_EXPECT_EQ(line->history_entries, 10u);
    // Editing a history line changes a copy.
    output_size = 0;
    type(line, "\x1b[A!");
    LOGIC_EXPECT_STREQ(vesk_string_get_cstr(cli_shell_line_get_editing(line)), "c10!");
    LOGIC_EXPECT_STREQ(vesk_string_get_cstr(line->history[1]), "c10");
    // Recalling a line returns to column 1, redraws the prompt and the line, and clears what is
    // left before the typed '!' is echoed.
    LOGIC_EXPECT_STREQ(output, "\033[1Gdev>: c10\033[0K!");
}

// Ctrl-D on an empty line executes "exit", sets about_to_exit and echoes "^D" with no new line.
LOGIC_CASE(CliShellLine, CtrlDOnAnEmptyLineRunsExit) {
    start();
    CliShell shell = {nullptr};
    CliShellLine* line = cli_shell_line_alloc(&shell);
    type(line, "\x04");
    LOGIC_EXPECT_EQ(executed_count, 1u);
    LOGIC_EXPECT_STREQ(executed[0], "exit");
    LOGIC_EXPECT(line->about_to_exit);
    LOGIC_EXPECT_STREQ(output, "^D");
}
