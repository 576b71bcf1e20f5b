// The packet-error-rate tests' counters on the device's instruction set: lines fed in pieces,
// the sums and the replaced signal level, and lines that change nothing.
#include <string.h>

#include <per_counters.h>

#include "logic_test.h"

LOGIC_CASE(PerCounters, LinesSumAndReplace) {
    PerCounters counters;
    per_counters_reset(&counters);
    PerLine line = {};
    // The first tx_dones line is split across two pieces, and PerLine carries its start between
    // calls. Lines end at \r\n or \n, and an escape byte ends the rssi line too, since the crc
    // count in the next piece still parses.
    const char* pieces[] = {"x tx_do", "nes: 12\r\nx tx_dones: 12\r\n", "ble_per: rssi: -60\n",
                            "x rssi: -61\x1b", "x crc_pass_cnt: 7\r\n"};
    bool changed = false;
    for (const char* piece : pieces)
        changed |= per_counters_feed(&counters, &line, piece, strlen(piece));
    LOGIC_EXPECT(changed);
    // Counts add up: 12 + 12 = 24.
    LOGIC_EXPECT_EQ(counters.values[PerCounterTxDones], 24);
    // rssi keeps the last value rather than a sum.
    LOGIC_EXPECT_EQ(counters.values[PerCounterRssi], -61);
    LOGIC_EXPECT_EQ(counters.values[PerCounterCrcPassCnt], 7);
    LOGIC_EXPECT_EQ(counters.values[PerCounterStartApp], 0);
}

LOGIC_CASE(PerCounters, OtherLinesChangeNothing) {
    // Refused in turn: no first word before the name, an unknown name, no value, a trailing
    // letter, a value beyond int32_t, blanks, other text and an empty line.
    const char* lines[] = {"tx_dones: 5",
                           "x bogus: 5",
                           "x tx_dones:",
                           "x tx_dones: 5a",
                           "x tx_dones: 99999999999",
                           "x  ",
                           "917>: ble_per_test",
                           ""};
    PerCounters counters;
    per_counters_reset(&counters);
    for (const char* text : lines)
        LOGIC_EXPECT(!per_counters_parse_line(&counters, text, strlen(text)));
    for (int32_t value : counters.values) LOGIC_EXPECT_EQ(value, 0);
    // Any first word before the name is accepted, here wifi_rf:.
    const char start[] = "wifi_rf: start_app: 1";
    LOGIC_EXPECT(per_counters_parse_line(&counters, start, strlen(start)));
    LOGIC_EXPECT_EQ(counters.values[PerCounterStartApp], 1);
}
