/*
 * Builds and checks the status byte of command-line messages: the type in the top two bits, the
 * payload length in the low six. A sender pairs cli_intercom_status_byte with its payload. The
 * reader checks the byte against the whole received payload and returns a view into it.
 */
#include "cli_intercom_records.h"

#include <vesk/core/check.h>

namespace {

constexpr uint8_t kTypeShift = 6;
constexpr uint8_t kLengthMask = 0x3F;
constexpr uint8_t kTypeInvalid = 3;

}  // namespace

uint8_t cli_intercom_status_byte(CliIntercomMessageType type, size_t length) {
    vesk_check(length <= kCliIntercomDataMax);
    vesk_check(type == CliIntercomMessageTypeData || length == 0);
    // Data with 5 bytes: 2 << 6 is 0x80, or'd with 5 gives 0x85.
    return static_cast<uint8_t>(type << kTypeShift | length);
}

CliIntercomMessageValidity cli_intercom_message_read(std::span<const uint8_t> payload,
                                                     CliIntercomMessage* message) {
    if (payload.empty()) return CliIntercomMessageEmpty;
    const uint8_t type = payload[0] >> kTypeShift;
    const size_t length = payload[0] & kLengthMask;
    // Reading 0x85 gives type 2 and length 5, so the payload must be exactly 6 bytes.
    if (payload.size() != length + 1) return CliIntercomMessageLengthMismatch;
    if (type == kTypeInvalid) return CliIntercomMessageBadType;
    if (type != CliIntercomMessageTypeData && length != 0) return CliIntercomMessageUnexpectedData;
    if (type == CliIntercomMessageTypeData && length == 0) return CliIntercomMessageNoData;
    message->type = static_cast<CliIntercomMessageType>(type);
    message->data = payload.subspan(1);
    return CliIntercomMessageValid;
}
