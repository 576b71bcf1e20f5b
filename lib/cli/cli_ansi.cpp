/*
 * Decodes terminal input one byte at a time with a small state machine kept in CliAnsiParser.
 * cli_ansi_parser_feed moves between states and returns either a finished key combo or a not-done
 * result. cli_ansi_parser_feed_timeout settles whatever is half read when input pauses. Every
 * finished combo goes through done, which puts the parser back to Initial with no modifiers, so
 * the next byte starts a fresh sequence; pending only moves the state and keeps any modifiers read
 * so far.
 */
#include "cli_ansi.h"

#include <stdlib.h>

#include <vesk/core/check.h>

struct CliAnsiParser {
    CliAnsiParserState state;
    CliModKey modifiers;  // pending, from ESC [ 1 ; m
};

namespace {

constexpr char kEscape = 27;

bool is_digit(char byte) {
    return byte >= '0' && byte <= '9';
}

CliAnsiParserResult done(CliAnsiParser* parser, CliModKey modifiers, CliKey key) {
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    return {true, {modifiers, key}};
}

CliAnsiParserResult pending(CliAnsiParser* parser, CliAnsiParserState state) {
    parser->state = state;
    return {false, {CliModKeyNo, CliKeyUnrecognized}};
}

}  // namespace

CliAnsiParser* cli_ansi_parser_alloc(void) {
    // calloc leaves both fields zero, which is the Initial state with no modifiers.
    auto* parser = static_cast<CliAnsiParser*>(calloc(1, sizeof(CliAnsiParser)));
    vesk_check(parser != nullptr);
    return parser;
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    vesk_check(parser != nullptr);
    free(parser);
}

CliAnsiParserState cli_ansi_parser_get_state(const CliAnsiParser* parser) {
    vesk_check(parser != nullptr);
    return parser->state;
}

CliKey cli_ansi_key_from_mnemonic(char letter) {
    switch (letter) {
        case 'A':
            return CliKeyUp;
        case 'B':
            return CliKeyDown;
        case 'C':
            return CliKeyRight;
        case 'D':
            return CliKeyLeft;
        case 'F':
            return CliKeyEnd;
        case 'H':
            return CliKeyHome;
        default:
            return CliKeyUnrecognized;
    }
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char byte) {
    vesk_check(parser != nullptr);
    switch (parser->state) {
        case CliAnsiParserStateInitial:
            if (byte == kEscape) return pending(parser, CliAnsiParserStateEscape);
            // Bytes from 128 up are no keys of their own (the codes from CliKeySpecial on stand
            // for sequences): a UTF-8 byte of a pasted text must not move the cursor.
            if (static_cast<uint8_t>(byte) >= CliKeySpecial)
                return done(parser, CliModKeyNo, CliKeyUnrecognized);
            // Bytes below 128 map straight onto CliKey, whose values up to 127 are the character
            // codes themselves; 0 comes out as Unrecognized.
            return done(parser, CliModKeyNo, static_cast<CliKey>(byte));
        case CliAnsiParserStateEscape:
            if (byte == kEscape) return done(parser, CliModKeyNo, CliKeyEsc);
            if (byte == '[') return pending(parser, CliAnsiParserStateEscapeBrace);
            // Any byte after ESC other than ESC or "[" is read as Alt with that byte, e.g. ESC x
            // gives Alt+x.
            return done(parser, CliModKeyAlt, static_cast<CliKey>(byte));
        case CliAnsiParserStateEscapeBrace:
            if (byte == '1') return pending(parser, CliAnsiParserStateEscapeBraceOne);
            // A first digit other than 1 can only begin a numbered key, never a modified arrow.
            if (is_digit(byte)) return pending(parser, CliAnsiParserStateEscapeBraceNumber);
            return done(parser, CliModKeyNo, cli_ansi_key_from_mnemonic(byte));
        case CliAnsiParserStateEscapeBraceOne:
            if (byte == ';') return pending(parser, CliAnsiParserStateEscapeBraceOneSemicolon);
            if (is_digit(byte)) return pending(parser, CliAnsiParserStateEscapeBraceNumber);
            return done(parser, CliModKeyNo, CliKeyUnrecognized);
        case CliAnsiParserStateEscapeBraceOneSemicolon:
            // One digit carries the modifiers, and bit 0 is cleared to line the value up with the
            // CliModKey bits. For ESC [ 1 ; 5 C: 5 & ~1 = 4, which is Ctrl, and C then gives
            // Ctrl+Right.
            parser->modifiers = static_cast<CliModKey>((byte - '0') & ~1);
            return pending(parser, CliAnsiParserStateEscapeBraceOneSemicolonModifiers);
        case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
            return done(parser, parser->modifiers, cli_ansi_key_from_mnemonic(byte));
        case CliAnsiParserStateEscapeBraceNumber:
            // More digits stay in the sequence; "~" or anything else ends it, unrecognised.
            if (is_digit(byte)) return pending(parser, CliAnsiParserStateEscapeBraceNumber);
            return done(parser, CliModKeyNo, CliKeyUnrecognized);
    }
    // Reached only with a state outside the enumeration, which the code above never stores.
    vesk_crash(nullptr);
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    vesk_check(parser != nullptr);
    if (parser->state == CliAnsiParserStateEscape) return done(parser, CliModKeyNo, CliKeyEsc);
    // Anything else half read, e.g. ESC [ 1 ;, is dropped without a key: the result is not done
    // and the parser starts over.
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    return {false, {CliModKeyNo, CliKeyUnrecognized}};
}
