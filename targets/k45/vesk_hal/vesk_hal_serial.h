// Serial ports: so far what the log port needs (initialisation at a baud rate with 8N1 and
// polled transmission). Receive, flow control, DMA and auto-baud come with the serial driver.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef enum : uint8_t {
    VeskHalSerialIdUsart1 = 0,
    VeskHalSerialIdUsart2 = 1,
    VeskHalSerialIdUsart3 = 2,
    VeskHalSerialIdUart4 = 3,
    VeskHalSerialIdUart5 = 4,
    VeskHalSerialIdUsart6 = 5,
    VeskHalSerialIdMax = 6,  // also: no port
} VeskHalSerialId;

typedef struct {
    VeskHalSerialId id;
    bool in_use;
} VeskHalSerialHandle;

// The port must not be initialised yet ("Invalid serial id" for an id outside the six): 8 data
// bits, no parity, 1 stop bit at `baud_rate`, transmitter and receiver on.
void vesk_hal_serial_init(VeskHalSerialHandle* handle, uint32_t baud_rate);
void vesk_hal_serial_deinit(VeskHalSerialHandle* handle);
bool vesk_hal_serial_is_initialized(VeskHalSerialHandle* handle);
// 10 to 20,000,000 baud.
bool vesk_hal_serial_is_baud_rate_supported(VeskHalSerialHandle* handle, uint32_t baud_rate);
// Sends byte by byte as the transmit FIFO takes them; one time-out for the whole call
// (`timeout_ms`, or none with VeskWaitForever). Returns the bytes sent, short on time-out. A
// null buffer or a size of 0 is a crash.
size_t vesk_hal_serial_tx(VeskHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                          uint32_t timeout_ms);
// Waits until everything written has gone out; false on time-out.
bool vesk_hal_serial_tx_wait_complete(VeskHalSerialHandle* handle, uint32_t timeout_ms);
