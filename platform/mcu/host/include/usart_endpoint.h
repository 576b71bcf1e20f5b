// A serial port's line ending in a file descriptor: a socket (one end of a socket pair, a Unix or
// TCP connection) or a pty, where the device at the other end lives (the co-processor's model, a
// scripted peer, a test). Bytes read from the descriptor go on the wire towards the port's
// receiver, waiting when the wire is full (the port's RTS holds the sender back that way); bytes
// the port transmits are written to the descriptor by a thread of the endpoint, so the port never
// waits for the reader.
//
//     int sv[2];
//     socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
//     usart_endpoint_attach(McuUsart1, sv[0]);   // the endpoint owns sv[0] from now on
//     write(sv[1], frame, sizeof frame);         // reaches USART1's receiver
//
// Transmitted bytes that find the endpoint's buffer (kUsartEndpointBufferSize) full are dropped
// and counted, as a line whose reader is gone. End of file or an error on the descriptor ends the
// reading side; the port keeps its peer until detached.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mcu/usart.h>

constexpr size_t kUsartEndpointBufferSize = 64 * 1024;

// Makes `fd` the port's peer (replacing an endpoint already attached). False when the endpoint's
// threads cannot start (the descriptor is then closed).
bool usart_endpoint_attach(McuUsart port, int fd);
// Detaches the port's endpoint, after writing what the port transmitted, and closes its
// descriptor.
void usart_endpoint_detach(McuUsart port);
// Bytes the port transmitted that the endpoint dropped.
uint64_t usart_endpoint_dropped(McuUsart port);
