// Shared by the serial tests: the board brought up as the start-up does before serial control
// (clocks at 160 MHz, bus, DMA and pin clocks), and a peer on a port's line that records what the
// port transmitted in a fixed buffer outside the system heap.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <mutex>
#include <string>

#include <mcu_host.h>
#include <usart_model.h>
#include <vesk_hal_clock.h>

#include "firmware_test_support.h"
#include "hal_test_support.h"

namespace serial_test {

// The reset context's steps of the start-up and the 160 MHz clock.
inline void board_up() {
    vesk_test::hal_init_early_steps();
    vesk_hal_clock_init();
}

// `log_to_stderr` for death tests, whose crash text goes there.
inline vesk_test::FirmwareConfig config(bool log_to_stderr = false) {
    mcu_host_power_on();
    vesk_test::FirmwareConfig c;
    c.log_to_stderr = log_to_stderr;
    c.before_scheduler = board_up;
    return c;
}

// The device at the other end of a port's line.
struct Peer {
    static constexpr size_t kMax = 64 * 1024;
    std::mutex mutex;
    uint8_t bytes[kMax];
    size_t size = 0;
    int openings = 0;
    uint32_t baud = 0;
    // Sent as soon as the port is enabled (a peer that speaks first).
    uint8_t greeting[4];
    size_t greeting_size = 0;
    McuUsart port = McuUsart1;

    // Attached afresh: nothing recorded yet.
    void attach(McuUsart p) {
        {
            std::lock_guard lk(mutex);
            size = 0;
            openings = 0;
            baud = 0;
            greeting_size = 0;
        }
        port = p;
        const UsartModelPeer peer = {received, opened, nullptr, nullptr, this};
        usart_model_attach_peer(p, &peer);
    }
    void detach() { usart_model_attach_peer(port, nullptr); }
    std::string text() {
        std::lock_guard lk(mutex);
        return std::string(reinterpret_cast<const char*>(bytes), size);
    }
    static void received(const uint8_t* data, size_t n, void* context) {
        auto* self = static_cast<Peer*>(context);
        std::lock_guard lk(self->mutex);
        for (size_t i = 0; i < n && self->size < kMax; ++i) self->bytes[self->size++] = data[i];
    }
    static void opened(uint32_t baud, void* context) {
        auto* self = static_cast<Peer*>(context);
        size_t greeting = 0;
        {
            std::lock_guard lk(self->mutex);
            ++self->openings;
            self->baud = baud;
            greeting = self->greeting_size;
        }
        if (greeting) usart_model_peer_send(self->port, self->greeting, greeting);
    }
};

}  // namespace serial_test
