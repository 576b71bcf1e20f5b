// The system's input events: the keys, what happened to them, and the event that the input
// service publishes. Pure definitions and their names, shared by the service, its command and
// every subscriber.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Keys 7 to 11 are the five positions of the mode switch in switch order; Up and Down come from
// the encoder; Right and Left only from injection.
typedef enum : uint8_t {
    InputKeyUp = 0,
    InputKeyDown = 1,
    InputKeyRight = 2,
    InputKeyLeft = 3,
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyStart = 6,
    InputKeyVorn = 7,
    InputKeyCustom = 8,
    InputKeyOff = 9,
    InputKeyApps = 10,
    InputKeySettings = 11,
    InputKeyMAX = 12,
} InputKey;

typedef enum : uint8_t {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
} InputType;

// The message of "input_events". Press, Long, Repeat, Short and Release of one press carry the
// same sequence number.
typedef struct {
    InputKey key;
    InputType type;
    uint8_t sequence_source;  // always 0 from the input service
    uint32_t sequence_number;
} InputEvent;

// The first switch key: a switch key's position is its key minus this.
constexpr uint8_t kInputKeySwitchFirst = InputKeyVorn;

// "InputKeyUp" ... "InputKeySettings", "InputTypePress" ... "InputTypeRepeat"; null for a value
// out of range.
const char* input_key_name_or_null(uint8_t key);
const char* input_type_name_or_null(uint8_t type);
// The key or type whose name is exactly `name` (false when none is).
bool input_key_from_name(const char* name, InputKey* key);
bool input_type_from_name(const char* name, InputType* type);
