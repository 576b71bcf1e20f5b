// The command-line channel's record: the status byte as written, and every received payload
// the bridge must refuse rather than act on.
#include <gtest/gtest.h>

#include <vector>

#include <intercom_records/cli_intercom_records.h>

namespace {

// The expected bytes put the message type in the top two bits (Spawn 0, Disconnect 1, Data 2) and
// the data length in the low six bits: Data with 63 gives 0x80 | 0x3F = 0xBF.
TEST(CliIntercomRecords, StatusBytes) {
    EXPECT_EQ(cli_intercom_status_byte(CliIntercomMessageTypeSpawn, 0), 0x00);
    EXPECT_EQ(cli_intercom_status_byte(CliIntercomMessageTypeDisconnect, 0), 0x40);
    EXPECT_EQ(cli_intercom_status_byte(CliIntercomMessageTypeData, 63), 0xBF);
    EXPECT_EQ(cli_intercom_status_byte(CliIntercomMessageTypeData, 1), 0x81);
}

// Each row pairs a raw payload with its expected verdict; the first byte's low six bits must equal
// the count of bytes after it, so 0x82 needs exactly two.
TEST(CliIntercomRecords, ReceivedPayloads) {
    struct Row {
        std::vector<uint8_t> payload;
        CliIntercomMessageValidity validity;
        CliIntercomMessageType type;
        size_t data_size;
    };
    // 0xC0 and 0xC1 carry type 3, which no message type uses; Spawn or Disconnect with a nonzero
    // length, and Data with zero length, are refused.
    const std::vector<Row> rows = {
        {{0x00}, CliIntercomMessageValid, CliIntercomMessageTypeSpawn, 0},
        {{0x40}, CliIntercomMessageValid, CliIntercomMessageTypeDisconnect, 0},
        {{0x82, 'o', 'k'}, CliIntercomMessageValid, CliIntercomMessageTypeData, 2},
        {{}, CliIntercomMessageEmpty, {}, 0},
        {{0x82, 'o'}, CliIntercomMessageLengthMismatch, {}, 0},
        {{0x81, 'o', 'k'}, CliIntercomMessageLengthMismatch, {}, 0},
        {{0xC0}, CliIntercomMessageBadType, {}, 0},
        {{0xC1, 'x'}, CliIntercomMessageBadType, {}, 0},
        {{0x01, 'x'}, CliIntercomMessageUnexpectedData, {}, 0},
        {{0x41, 'x'}, CliIntercomMessageUnexpectedData, {}, 0},
        {{0x80}, CliIntercomMessageNoData, {}, 0},
    };
    for (const Row& row : rows) {
        CliIntercomMessage message{};
        // The ternary promotes the first byte to int, so a failure prints it as a number, with -1
        // marking an empty payload.
        EXPECT_EQ(cli_intercom_message_read(row.payload, &message), row.validity)
            << "payload of " << row.payload.size() << " bytes, first "
            << (row.payload.empty() ? -1 : row.payload[0]);
        // Rejected rows leave type as {} and are not checked further, so only valid rows are
        // compared on type and data size.
        if (row.validity != CliIntercomMessageValid) continue;
        EXPECT_EQ(message.type, row.type);
        EXPECT_EQ(message.data.size(), row.data_size);
    }
}

}  // namespace
