// The co-processor's input events as the input service's requests; what it does is in
// input_decode.h.
#include "input_decode.h"

#include <intercom_records/intercom_records.h>

#include "input_timing.h"
#include "input_types.h"

namespace {

// Button n becomes key InputKeyOk + n, so the key enum must list the buttons in the co-processor's
// order, starting at Ok.
constexpr uint8_t kButtonKeyFirst = InputKeyOk;

// Both bits of one key in one request word: a whole short press.
uint32_t toggle(uint8_t key) {
    return input_press_bit(key) | input_release_bit(key);
}

}  // namespace

InputDecodeResult input_decode_payload(std::span<const uint8_t> payload, uint32_t* requests) {
    *requests = 0;
    InputCommonEvent event;
    // requests was cleared first, so every failure leaves it at 0.
    if (!input_common_event_read(payload, &event)) return InputDecodeWrongSize;
    switch (event.device) {
        case InputDeviceButton: {
            // InputButtonStart is the highest button accepted.
            if (event.button_event.button > InputButtonStart) return InputDecodeOutOfRange;
            const uint8_t key = static_cast<uint8_t>(kButtonKeyFirst + event.button_event.button);
            *requests = event.button_event.action == InputActionPress ? input_press_bit(key)
                                                                      : input_release_bit(key);
            return InputDecodeOk;
        }
        case InputDeviceSwitch:
            if (event.switch_position >= InputSwitchPositionMAX) return InputDecodeOutOfRange;
            *requests = toggle(static_cast<uint8_t>(kInputKeySwitchFirst + event.switch_position));
            return InputDecodeOk;
        case InputDeviceEncoder:
            *requests = toggle(event.encoder_delta > 0 ? InputKeyUp : InputKeyDown);
            return InputDecodeOk;
        default:
            return InputDecodeUnknownDevice;
    }
}
