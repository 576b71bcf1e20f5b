// Serial control: the thread "SerialControlDriver" hands out each serial port to one owner at a
// time and owns the log port, which it attaches to the log and detaches from it, so that the log
// moves out of the way while another owner holds that port and comes back when it is released.
#pragma once

#include <stdint.h>

#include "vesk_hal_serial.h"

// Creates the control object, its queue of 8 messages and the thread "SerialControlDriver"
// (768-byte stack, priority Highest), and starts it. A second call is a crash.
void vesk_hal_serial_control_init(void);
// The port's handle, or null when another owner holds it. A port that carries the log is
// detached from it first.
VeskHalSerialHandle* vesk_hal_serial_control_acquire(VeskHalSerialId id);
// Gives a port back (its owner deinitialised use of it); the log comes back to it when it is the
// log port. Releasing a port that is not held is a crash.
void vesk_hal_serial_control_release(VeskHalSerialHandle* handle);
// Routes the log to a port at a baud rate (9,600 to 4,000,000), or detaches it with
// VeskHalSerialIdMax. Each log chunk is sent with vesk_hal_serial_tx and no time-out.
void vesk_hal_serial_control_set_logging_config(VeskHalSerialId id, uint32_t baud_rate);
