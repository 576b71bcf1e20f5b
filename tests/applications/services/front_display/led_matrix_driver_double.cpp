/*
 * Implements the matrix driver's functions over the one global record g_driver. Each driver call
 * appends a DriverCall through record and updates started, in_flight and brightness. A send marks
 * a frame in flight and counts misuses. driver_double_frame_done clears in_flight and runs the
 * stored callback, either when a test calls it or straight from the send when complete_at_once is
 * set.
 */
#include "led_matrix_driver_double.h"

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>

namespace led_matrix_test {

LedMatrixDriverDouble g_driver;

namespace {

// vesk_check stops the run at the 256th call rather than writing past calls. The brightness saved
// is the value after the call's own change, because init and set_brightness store it before
// recording.
void record(DriverCallType type, uint8_t value = 0) {
    vesk_check(g_driver.call_count < kMaxDriverCalls);
    g_driver.calls[g_driver.call_count++] = {type, value, g_driver.brightness, vesk_get_tick()};
}

}  // namespace

void driver_double_reset(void) {
    // Value-initialises the whole record: no calls, no callback, not started, and complete_at_once
    // off.
    g_driver = LedMatrixDriverDouble{};
}

void driver_double_frame_done(void) {
    // Precondition: a frame is in flight and a callback is set. in_flight is cleared before the
    // callback, so a send made from inside the callback is not counted in sends_in_flight.
    vesk_check(g_driver.in_flight && g_driver.callback != nullptr);
    g_driver.in_flight = false;
    g_driver.callback(g_driver.context);
}

size_t driver_double_count(DriverCallType type) {
    size_t n = 0;
    // The bool comparison adds 0 or 1 per call.
    for (size_t i = 0; i < g_driver.call_count; ++i) n += g_driver.calls[i].type == type;
    return n;
}

int driver_double_find(DriverCallType type, size_t n) {
    for (size_t i = 0; i < g_driver.call_count; ++i) {
        if (g_driver.calls[i].type != type) continue;
        // n counts down over the matching calls only; for example, n = 1 returns the index of the
        // second match.
        if (n-- == 0) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace led_matrix_test

using led_matrix_test::g_driver;
using led_matrix_test::record;

void front_display_scan_init(void) {
    record(led_matrix_test::DriverCallScanInit);
}

void front_display_scan_start(void) {
    record(led_matrix_test::DriverCallScanStart);
}

void front_display_scan_release(void) {
    record(led_matrix_test::DriverCallScanRelease);
}

void front_display_driver_init(uint8_t brightness) {
    g_driver.brightness = brightness;
    record(led_matrix_test::DriverCallInit, brightness);
    // A fresh init drops any frame left in flight.
    g_driver.in_flight = false;
}

void front_display_driver_set_callback(FrontDisplayCallback callback, void* context) {
    record(led_matrix_test::DriverCallSetCallback);
    g_driver.callback = callback;
    g_driver.context = context;
}

void front_display_driver_start(void) {
    record(led_matrix_test::DriverCallStart);
    g_driver.started = true;
}

void front_display_driver_release(void) {
    record(led_matrix_test::DriverCallRelease);
    g_driver.started = false;
    g_driver.in_flight = false;
}

void front_display_driver_set_brightness(uint8_t brightness) {
    g_driver.brightness = brightness;
    record(led_matrix_test::DriverCallSetBrightness, brightness);
}

void front_display_driver_send(const uint8_t* frame) {
    vesk_check(frame != nullptr);
    // Only the first byte is kept; the tests make it distinct per frame.
    record(led_matrix_test::DriverCallSend, frame[0]);
    // Both misuse counters are checked before in_flight is set, so only an earlier unfinished send
    // makes this one a misuse.
    if (g_driver.in_flight) ++g_driver.sends_in_flight;
    if (!g_driver.started) ++g_driver.sends_stopped;
    g_driver.in_flight = true;
    // With complete_at_once the done callback runs inside the send, on the sender's thread.
    if (g_driver.complete_at_once) led_matrix_test::driver_double_frame_done();
}
