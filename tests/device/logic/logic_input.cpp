// The input service's pure logic on the device's compiler: the timing of a press (short, long,
// repeats, the order of merged requests of a held key), the decoder of the co-processor's 4-byte
// events with its refusals, and the names.
#include <input_decode.h>
#include <input_timing.h>
#include <input_types.h>

#include "logic_test.h"

namespace {

// The events of one press held for `ticks` timer ticks, then released: the types in order.
size_t hold(uint32_t ticks, InputType* out) {
    // The press starts with sequence 1, and InputTypePress is recorded directly before any tick
    // runs.
    InputKeyTiming key{};
    size_t n = 0;
    input_timing_press(&key, 1);
    out[n++] = InputTypePress;
    for (uint32_t i = 0; i < ticks; ++i) {
        // A tick returns InputTypeMAX when it has nothing to report, and such ticks are left out
        // of the list.
        const InputType t = input_timing_tick(&key);
        if (t != InputTypeMAX) out[n++] = t;
    }
    // A true return from release adds Short just before Release; out must hold every event, which
    // is 5 for four ticks.
    if (input_timing_release(&key)) out[n++] = InputTypeShort;
    out[n++] = InputTypeRelease;
    return n;
}

}  // namespace

// A press stays short for up to one tick; the second tick reports Long, and after that release
// gives no Short.
LOGIC_CASE(InputTiming, ShortLongAndRepeats) {
    InputType e[8];
    LOGIC_EXPECT_EQ(hold(0, e), 3u);
    LOGIC_EXPECT_EQ(e[1], InputTypeShort);
    LOGIC_EXPECT_EQ(hold(1, e), 3u);
    LOGIC_EXPECT_EQ(e[1], InputTypeShort);
    LOGIC_EXPECT_EQ(hold(2, e), 3u);
    LOGIC_EXPECT_EQ(e[1], InputTypeLong);
    LOGIC_EXPECT_EQ(e[2], InputTypeRelease);
    // 700 ms: ticks at 150, 300 (Long), 450 and 600 (Repeats).
    LOGIC_EXPECT_EQ(hold(4, e), 5u);
    LOGIC_EXPECT_EQ(e[1], InputTypeLong);
    LOGIC_EXPECT_EQ(e[2], InputTypeRepeat);
    LOGIC_EXPECT_EQ(e[3], InputTypeRepeat);
    LOGIC_EXPECT_EQ(e[4], InputTypeRelease);
}

// input_timing_order takes the key by value and only orders the steps. With nothing held, a merged
// press and release run press first; once the key has been pressed and ticked, the release of the
// held press comes first.
LOGIC_CASE(InputTiming, MergedRequestsOfAHeldKeyReleaseFirst) {
    InputKeyTiming key{};
    InputStep steps[2];
    LOGIC_EXPECT_EQ(input_timing_order(key, true, true, steps), 2u);
    LOGIC_EXPECT_EQ(steps[0], InputStepPress);
    LOGIC_EXPECT_EQ(steps[1], InputStepRelease);
    input_timing_press(&key, 7);
    input_timing_tick(&key);
    input_timing_tick(&key);
    LOGIC_EXPECT_EQ(input_timing_order(key, true, true, steps), 2u);
    LOGIC_EXPECT_EQ(steps[0], InputStepRelease);
    LOGIC_EXPECT_EQ(steps[1], InputStepPress);
    LOGIC_EXPECT_EQ(input_timing_order(key, false, true, steps), 1u);
    LOGIC_EXPECT_EQ(steps[0], InputStepRelease);
    LOGIC_EXPECT_EQ(input_timing_order(key, false, false, steps), 0u);
    // A new press counts its ticks from 0 again.
    input_timing_press(&key, 8);
    // The sequence given to the new press is stored as given, replacing 7.
    LOGIC_EXPECT_EQ(key.sequence, 8u);
    LOGIC_EXPECT_EQ(input_timing_tick(&key), InputTypeMAX);
    LOGIC_EXPECT(input_timing_release(&key));
}

// Each event is 4 bytes and byte 0 picks the device: 0 for buttons, 1 where byte 2 is a position,
// 2 for the encoder. The encoder's bytes 2 and 3 hold a signed delta, low byte first, so 0x012C is
// 300 and 0xFFFE is -2.
LOGIC_CASE(InputDecode, EventsAndRefusals) {
    uint32_t r = 0;
    const uint8_t ok_press[] = {0, 0, 0, 0};
    LOGIC_EXPECT_EQ(input_decode_payload(ok_press, &r), InputDecodeOk);
    LOGIC_EXPECT_EQ(r, input_press_bit(InputKeyOk));
    const uint8_t start_release[] = {0, 0, 2, 5};
    LOGIC_EXPECT_EQ(input_decode_payload(start_release, &r), InputDecodeOk);
    LOGIC_EXPECT_EQ(r, input_release_bit(InputKeyStart));
    const uint8_t apps[] = {1, 0, 3, 0};
    LOGIC_EXPECT_EQ(input_decode_payload(apps, &r), InputDecodeOk);
    LOGIC_EXPECT_EQ(r, input_press_bit(InputKeyApps) | input_release_bit(InputKeyApps));
    // A zero delta decodes as Down, like a negative one, and a positive delta as Up; each sets
    // both its press and its release bits.
    const uint8_t zero[] = {2, 0, 0, 0};
    LOGIC_EXPECT_EQ(input_decode_payload(zero, &r), InputDecodeOk);
    LOGIC_EXPECT_EQ(r, input_press_bit(InputKeyDown) | input_release_bit(InputKeyDown));
    const uint8_t plus_300[] = {2, 0, 0x2C, 0x01};
    LOGIC_EXPECT_EQ(input_decode_payload(plus_300, &r), InputDecodeOk);
    LOGIC_EXPECT_EQ(r, input_press_bit(InputKeyUp) | input_release_bit(InputKeyUp));
    const uint8_t minus_2[] = {2, 0, 0xFE, 0xFF};
    LOGIC_EXPECT_EQ(input_decode_payload(minus_2, &r), InputDecodeOk);
    LOGIC_EXPECT_EQ(r, input_press_bit(InputKeyDown) | input_release_bit(InputKeyDown));

    // Any size but 4 is refused, both the 5-byte array and its first 3 bytes.
    const uint8_t five[] = {0, 0, 0, 0, 0};
    LOGIC_EXPECT_EQ(input_decode_payload(five, &r), InputDecodeWrongSize);
    LOGIC_EXPECT_EQ(input_decode_payload({five, 3}, &r), InputDecodeWrongSize);
    const uint8_t button_3[] = {0, 0, 3, 0};
    LOGIC_EXPECT_EQ(input_decode_payload(button_3, &r), InputDecodeOutOfRange);
    const uint8_t position_5[] = {1, 0, 5, 0};
    LOGIC_EXPECT_EQ(input_decode_payload(position_5, &r), InputDecodeOutOfRange);
    const uint8_t device_3[] = {3, 0, 0, 0};
    // An unknown device leaves r at 0, clearing the Down bits the decode before it set.
    LOGIC_EXPECT_EQ(input_decode_payload(device_3, &r), InputDecodeUnknownDevice);
    LOGIC_EXPECT_EQ(r, 0u);
}

// Names are the full enumerator names, and the MAX value has none; look-up needs the full name, so
// Long alone is refused.
LOGIC_CASE(InputTypes, Names) {
    LOGIC_EXPECT_STREQ(input_key_name_or_null(InputKeySettings), "InputKeySettings");
    LOGIC_EXPECT_STREQ(input_type_name_or_null(InputTypeRepeat), "InputTypeRepeat");
    LOGIC_EXPECT(input_key_name_or_null(InputKeyMAX) == nullptr);
    InputType t;
    LOGIC_EXPECT(input_type_from_name("InputTypeLong", &t));
    LOGIC_EXPECT_EQ(t, InputTypeLong);
    LOGIC_EXPECT(!input_type_from_name("Long", &t));
}
