// The co-processor's input events (channel 0 of the intercom, 4 bytes each) turned into the
// input service's requests (input_timing.h): a key's press or release, a switch position as a
// press and a release of its key together, an encoder step as a press and a release of Up
// (turned forward) or Down (not forward), one per event whatever its size. Pure logic.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>

typedef enum : uint8_t {
    InputDecodeOk = 0,
    InputDecodeWrongSize = 1,      // not a 4-byte payload
    InputDecodeUnknownDevice = 2,  // a device the co-processor does not have: ignored
    InputDecodeOutOfRange = 3,     // a button or switch position the device does not have
} InputDecodeResult;

// The request bits of one payload into `requests` (0 unless Ok).
InputDecodeResult input_decode_payload(std::span<const uint8_t> payload, uint32_t* requests);
