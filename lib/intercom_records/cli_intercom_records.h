// The command-line channel's record (channel 4; intercom_records.h has the frame and the other
// channels). Each write carries one message: a status byte, then the payload.
//
//   byte 0      status: bits 7-6 the type (Spawn 0, Disconnect 1, Data 2; 3 is no type), bits
//               5-0 the payload's length (0 to 63)
//   1 .. n      the payload: terminal bytes, Data only (1 to 63 bytes)
//
// The device sends Spawn to open a session on the co-processor's shell, Data with the user's
// bytes and Disconnect to end it; the co-processor sends Data with its shell's output and
// Disconnect when its shell ends the session. Its prompt is "\r\n917>: ".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>

typedef enum : uint8_t {
    CliIntercomMessageTypeSpawn = 0,
    CliIntercomMessageTypeDisconnect = 1,
    CliIntercomMessageTypeData = 2,
} CliIntercomMessageType;

constexpr size_t kCliIntercomDataMax = 63;
constexpr size_t kCliIntercomMessageMax = 1 + kCliIntercomDataMax;

// The status byte of a message of `type` with `length` payload bytes (at most 63; more, or a
// payload on Spawn or Disconnect, is a broken invariant).
uint8_t cli_intercom_status_byte(CliIntercomMessageType type, size_t length);

typedef enum : uint8_t {
    CliIntercomMessageValid = 0,
    CliIntercomMessageEmpty = 1,           // no status byte
    CliIntercomMessageLengthMismatch = 2,  // the payload is not the status's length
    CliIntercomMessageBadType = 3,         // type 3
    CliIntercomMessageUnexpectedData = 4,  // Spawn or Disconnect with a payload
    CliIntercomMessageNoData = 5,          // Data without a payload
} CliIntercomMessageValidity;

// A received message, as read: the type and the payload (pointing into the message).
typedef struct {
    CliIntercomMessageType type;
    std::span<const uint8_t> data;
} CliIntercomMessage;

// Reads one received payload; only a Valid message fills `message`.
CliIntercomMessageValidity cli_intercom_message_read(std::span<const uint8_t> payload,
                                                     CliIntercomMessage* message);
