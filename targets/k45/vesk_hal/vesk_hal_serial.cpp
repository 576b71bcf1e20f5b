#include "vesk_hal_serial.h"

#include <stdlib.h>

#include <mcu/usart.h>
#include <vesk/core/check.h>
#include <vesk/core/status.h>

#include "vesk_hal_cortex.h"

namespace {

constexpr uint32_t kMinBaudRate = 10;
constexpr uint32_t kMaxBaudRate = 20000000;

struct VeskHalSerial {
    VeskHalSerialHandle* handle;
    McuUsart periph;
};

constexpr McuUsart kPeriph[VeskHalSerialIdMax] = {McuUsart1, McuUsart2, McuUsart3,
                                                  McuUart4,  McuUart5,  McuUsart6};

VeskHalSerial* g_serial[VeskHalSerialIdMax] = {};

VeskHalSerial* serial_of(VeskHalSerialHandle* handle) {
    if (handle == nullptr) vesk_crash("Serial: handle is NULL");
    vesk_check(handle->id < VeskHalSerialIdMax);
    VeskHalSerial* serial = g_serial[handle->id];
    if (serial == nullptr) vesk_crash("Serial: handle is not initialized");
    return serial;
}

// A time-out in milliseconds on the cycle counter; none for VeskWaitForever.
struct Deadline {
    bool forever;
    VeskHalCortexTimer timer;

    explicit Deadline(uint32_t timeout_ms)
        : forever(timeout_ms == VeskWaitForever),
          timer(forever ? VeskHalCortexTimer{} : vesk_hal_cortex_timer_get(timeout_ms * 1000u)) {}
    bool expired() const { return !forever && vesk_hal_cortex_timer_is_expired(timer); }
};

}  // namespace

void vesk_hal_serial_init(VeskHalSerialHandle* handle, uint32_t baud_rate) {
    vesk_check(handle != nullptr);
    if (handle->id >= VeskHalSerialIdMax) vesk_crash("Invalid serial id");
    vesk_check(g_serial[handle->id] == nullptr);
    vesk_check(vesk_hal_serial_is_baud_rate_supported(handle, baud_rate));
    auto* serial = static_cast<VeskHalSerial*>(malloc(sizeof(VeskHalSerial)));
    serial->handle = handle;
    serial->periph = kPeriph[handle->id];
    g_serial[handle->id] = serial;
    mcu_usart_enable(serial->periph, baud_rate);
}

void vesk_hal_serial_deinit(VeskHalSerialHandle* handle) {
    vesk_check(handle != nullptr);
    if (handle->id >= VeskHalSerialIdMax) vesk_crash("Invalid serial id");
    VeskHalSerial* serial = serial_of(handle);
    mcu_usart_disable(serial->periph);
    g_serial[handle->id] = nullptr;
    free(serial);
}

bool vesk_hal_serial_is_initialized(VeskHalSerialHandle* handle) {
    vesk_check(handle != nullptr && handle->id < VeskHalSerialIdMax);
    return g_serial[handle->id] != nullptr;
}

bool vesk_hal_serial_is_baud_rate_supported(VeskHalSerialHandle* handle, uint32_t baud_rate) {
    (void)handle;
    return baud_rate >= kMinBaudRate && baud_rate <= kMaxBaudRate;
}

size_t vesk_hal_serial_tx(VeskHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                          uint32_t timeout_ms) {
    VeskHalSerial* serial = serial_of(handle);
    vesk_check(buffer != nullptr && size > 0);
    const Deadline deadline(timeout_ms);
    for (size_t sent = 0; sent < size; ++sent) {
        while (!mcu_usart_tx_fifo_not_full(serial->periph)) {
            if (deadline.expired()) return sent;
        }
        mcu_usart_tx_write(serial->periph, buffer[sent]);
    }
    return size;
}

bool vesk_hal_serial_tx_wait_complete(VeskHalSerialHandle* handle, uint32_t timeout_ms) {
    VeskHalSerial* serial = serial_of(handle);
    const Deadline deadline(timeout_ms);
    while (!mcu_usart_tx_complete(serial->periph)) {
        if (deadline.expired()) return false;
    }
    return true;
}
