// The packet-error-rate tests' counters, read from the co-processor's test tools' output: lines
// of a prefix word, a blank, a key and a decimal value ("ble_per: tx_dones: 12"). Five keys are
// counted, in this order: "start_app:", "tx_dones:", "crc_fail_cnt:", "crc_pass_cnt:", "rssi:";
// "rssi:" takes the value, the others add it. Pure logic, for the device's logic tests too.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef enum : uint8_t {
    PerCounterStartApp = 0,
    PerCounterTxDones = 1,
    PerCounterCrcFailCnt = 2,
    PerCounterCrcPassCnt = 3,
    PerCounterRssi = 4,
    PerCounterCount = 5,
} PerCounter;

typedef struct {
    int32_t values[PerCounterCount];
} PerCounters;

typedef struct {
    char text[128];  // the line being assembled; a longer line keeps its first 127 characters
    size_t length;
} PerLine;

void per_counters_reset(PerCounters* counters);

// One ended line (without its CR LF): everything up to and including the first blank is dropped,
// the next word is the key, and the word after it the value. True when a counter changed; a line
// without a known key or without a whole decimal value (within 32 bits) changes nothing.
bool per_counters_parse_line(PerCounters* counters, const char* line, size_t length);

// Output bytes as they arrive: CR is ignored, LF and ESC end a line, which is parsed; true when a
// counter changed.
bool per_counters_feed(PerCounters* counters, PerLine* line, const char* data, size_t size);
