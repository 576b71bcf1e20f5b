// The SSD1320 init-table parser on the device's instruction set: command entries of one to
// sixteen bytes, delays, the end mark, and the malformed tables that crash.
#include <ssd1320.h>

#include "logic_test.h"

// A table of every kind of entry, walked step by step.
LOGIC_CASE(Ssd1320Table, StepsOfATable) {
    const uint8_t table[] = {
        0,    0xAE,                                // one command byte
        1,    0xA8, 0x4F,                          // a command and its argument
        254,  20,                                  // a 20 ms delay
        15,   0xBE, 0x00, 0x02, 0x04, 0x06, 0x09,  // sixteen bytes, the most an entry holds
        0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F, 254, 0,  // a delay of 0
        255,                                                                 // the end
        0xAF,  // past the end: never read
    };
    size_t at = 0;
    Ssd1320TableStep s = ssd1320_table_next(table, sizeof table, &at);
    LOGIC_EXPECT_EQ(s.type, Ssd1320TableStepCommand);
    LOGIC_EXPECT_EQ(s.count, 1u);
    LOGIC_EXPECT(s.bytes == table + 1);
    LOGIC_EXPECT_EQ(at, 2u);
    s = ssd1320_table_next(table, sizeof table, &at);
    LOGIC_EXPECT_EQ(s.type, Ssd1320TableStepCommand);
    LOGIC_EXPECT_EQ(s.count, 2u);
    LOGIC_EXPECT(s.bytes == table + 3);
    s = ssd1320_table_next(table, sizeof table, &at);
    LOGIC_EXPECT_EQ(s.type, Ssd1320TableStepDelay);
    LOGIC_EXPECT_EQ(s.delay_ms, 20);
    s = ssd1320_table_next(table, sizeof table, &at);
    LOGIC_EXPECT_EQ(s.type, Ssd1320TableStepCommand);
    LOGIC_EXPECT_EQ(s.count, 16u);
    LOGIC_EXPECT_EQ(s.bytes[0], 0xBE);
    LOGIC_EXPECT_EQ(s.bytes[15], 0x3F);
    s = ssd1320_table_next(table, sizeof table, &at);
    LOGIC_EXPECT_EQ(s.type, Ssd1320TableStepDelay);
    LOGIC_EXPECT_EQ(s.delay_ms, 0);
    s = ssd1320_table_next(table, sizeof table, &at);
    LOGIC_EXPECT_EQ(s.type, Ssd1320TableStepEnd);
    LOGIC_EXPECT_EQ(at, sizeof table - 1);
}

// A length above 15, an entry or a delay running past the table, a table without its end mark.
LOGIC_CASE(Ssd1320Table, MalformedTablesCrash) {
    const uint8_t too_long[] = {16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255};
    const uint8_t cut_entry[] = {2, 0x81, 0x27};
    const uint8_t cut_delay[] = {254};
    const uint8_t no_end[] = {0, 0xAE};
    size_t at = 0;
    LOGIC_EXPECT_CRASH(ssd1320_table_next(too_long, sizeof too_long, &at));
    at = 0;
    LOGIC_EXPECT_CRASH(ssd1320_table_next(cut_entry, sizeof cut_entry, &at));
    at = 0;
    LOGIC_EXPECT_CRASH(ssd1320_table_next(cut_delay, sizeof cut_delay, &at));
    at = 0;
    ssd1320_table_next(no_end, sizeof no_end, &at);
    LOGIC_EXPECT_CRASH(ssd1320_table_next(no_end, sizeof no_end, &at));
    LOGIC_EXPECT_CRASH(ssd1320_table_next(nullptr, 4, &at));
}
