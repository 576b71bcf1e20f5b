// The key decoder of the command line: turns the byte stream of an ANSI/VT100 terminal into key
// combos (a key and its modifiers). Bytes below 128 are keys of their own; ESC starts a sequence:
// ESC ESC is Esc, ESC and a character is Alt and that character, ESC [ and a letter is an arrow,
// Home or End, ESC [ 1 ; m and a letter the same with modifiers (m - 1: Alt 2, Ctrl 4, Meta 8).
// A lone ESC is only known as such once the terminal stays silent (cli_ansi_parser_feed_timeout,
// which the shell calls 10 ms after the last byte).
#pragma once

#include <stdint.h>

// The ASCII control and character codes themselves, then the keys that arrive as sequences.
typedef enum : uint8_t {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1,
    CliKeyETX = 3,  // Ctrl+C
    CliKeyEOT = 4,  // Ctrl+D
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12,  // Ctrl+L
    CliKeyCR = 13,
    CliKeyETB = 23,  // Ctrl+W
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    // printable characters stand for themselves
    CliKeyDEL = 127,
    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
} CliKey;

// Bits.
typedef enum : uint8_t {
    CliModKeyNo = 0,
    CliModKeyAlt = 1 << 1,
    CliModKeyCtrl = 1 << 2,
    CliModKeyMeta = 1 << 3,
} CliModKey;

typedef struct {
    CliModKey modifiers;
    CliKey key;
} CliKeyCombo;

typedef struct {
    bool is_done;        // a combo is complete (its key may still be Unrecognized)
    CliKeyCombo result;  // valid when is_done
} CliAnsiParserResult;

typedef enum : uint8_t {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
    // ESC [ and digits of a VT220 key (ESC [ 3 ~ Delete, ESC [ 5 ~ Page Up, ...), swallowed up
    // to the closing "~" so that no stray character reaches the line.
    CliAnsiParserStateEscapeBraceNumber = 6,
} CliAnsiParserState;

typedef struct CliAnsiParser CliAnsiParser;

CliAnsiParser* cli_ansi_parser_alloc(void);
void cli_ansi_parser_free(CliAnsiParser* parser);
CliAnsiParserState cli_ansi_parser_get_state(const CliAnsiParser* parser);

// One byte of the stream.
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char byte);
// The terminal stayed silent: a pending ESC is the Esc key; any other partial sequence is
// dropped.
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);

// "A" Up, "B" Down, "C" Right, "D" Left, "F" End, "H" Home; anything else Unrecognized.
CliKey cli_ansi_key_from_mnemonic(char letter);
