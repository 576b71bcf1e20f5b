// A double of the front LED matrix's driver for the front display service's tests: it records
// every call with the kernel tick it came at, the frames sent (their first byte, which the tests
// make distinct, and the gamma table's brightness at the send), and lets a test report the frame
// in flight as on the chips. Sending while a frame is in flight is counted as a misuse.
//
// Everything lives outside the system heap, so the record outlives the firmware run.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <led_matrix_driver.h>

namespace led_matrix_test {

typedef enum : uint8_t {
    DriverCallScanInit,
    DriverCallScanStart,
    DriverCallScanRelease,
    DriverCallInit,  // value: the brightness
    DriverCallSetCallback,
    DriverCallStart,
    DriverCallRelease,
    DriverCallSetBrightness,  // value: the brightness
    DriverCallSend,           // value: the frame's first byte
} DriverCallType;

struct DriverCall {
    DriverCallType type;
    uint8_t value;
    uint8_t brightness;  // the gamma table's brightness after the call
    uint32_t tick;
};

constexpr size_t kMaxDriverCalls = 256;

struct LedMatrixDriverDouble {
    DriverCall calls[kMaxDriverCalls];
    size_t call_count;
    uint8_t brightness;        // the gamma table's brightness now
    bool started;              // between start and release
    bool in_flight;            // sent, not yet reported done
    uint32_t sends_in_flight;  // sends while a frame was in flight (a misuse)
    uint32_t sends_stopped;    // sends while the driver was not started (a misuse)
    // Report each frame as done at once, from the send (the chips are always ready).
    bool complete_at_once;
    FrontDisplayCallback callback;
    void* context;
};

// The record the driver calls go to (set before the run; cleared by driver_double_reset).
extern LedMatrixDriverDouble g_driver;
void driver_double_reset(void);

// The frame in flight is on the chips: the frame-done callback runs (in the calling thread).
void driver_double_frame_done(void);

// How many calls of `type` were recorded; the index of the n-th (0-based), or -1.
size_t driver_double_count(DriverCallType type);
int driver_double_find(DriverCallType type, size_t n = 0);

}  // namespace led_matrix_test
