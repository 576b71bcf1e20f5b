// The USART/UART model as the peers on the lines, the simulator and the tests see it.
//
// What a port is. The registers of the port (mcu/usart.h) with the chip's rules: frame format,
// oversampling, prescaler, baud register and auto-baud mode take writes only while the port is
// disabled (a write then is ignored and traced); the line rate follows from the port's kernel
// clock (its selection in the clock tree model), the prescaler, the oversampling and the baud
// register. Transmit and receive FIFOs of 8 words (one word each without FIFO mode) with the
// flags TXFNF, TXFE, TC, RXFNE, RXFF, TEACK and REACK computed when read, the sticky error flags
// PE, FE, NE and ORE (FE, NE and PE are those of the word at the head of the receive FIFO, as
// the chip reports them) and the auto-baud flags ABRF and ABRE. The port's interrupt line is
// asserted while the receive FIFO holds data or an overrun is flagged with RXFNEIE, or an error
// is flagged with EIE. Its DMA requests to the GPDMA model (gpdma_model.h): transmit while the
// transmit FIFO has room and DMAT is set, receive while the receive FIFO holds data and DMAR is
// set; the data registers are mapped there.
//
// The line. Each port has one peer, the device at the other end (the log port's terminal, a
// socket endpoint, the co-processor's model, a test). Bytes the peer sends wait on the wire
// (kUsartModelWireCapacity bytes) and enter the receive FIFO; bytes the port transmits leave its
// transmit FIFO and reach the peer's `received`.
//   - Without pacing (the default), bytes travel as fast as the other side takes them: a byte
//     written to the transmit FIFO is delivered at once, and a byte on the wire enters the
//     receive FIFO as soon as there is room there, so nothing is lost for lack of time.
//   - With pacing (--serial-pacing=on, usart_model_set_pacing), each frame takes its time at the
//     sender's rate (start, data and parity, stop bits): the transmitter shifts one word after
//     the other, and a word arriving while the receive FIFO is full is lost (ORE) unless RTS
//     flow control holds the peer, whose next word then waits until the FIFO has room.
//   - RTS (CR3.RTSE): the receiver is ready while the port and its receiver are enabled and the
//     receive FIFO has room; a peer is held while it is not. CTS (CR3.CTSE): the transmitter
//     starts a word only while the peer asserts CTS (usart_model_set_cts; asserted by default),
//     so a peer that holds CTS leaves the words in the transmit FIFO and the DMA request low.
//   - A receiver or transmitter that is off (or a disabled port) takes nothing: words on the wire
//     are lost unless RTS holds the peer, and words written wait in the transmit FIFO.
//   - Rates: the peer sends at the rate usart_model_set_peer_baud gives it (0, the default:
//     whatever the port uses). Words between rates more than 2.5 % apart are garbled: the
//     receiver gets a wrong word with FE, the peer a wrong byte.
//   - Auto-baud (CR2.ABREN, armed when the port is enabled with it or by ABRRQ): the next word
//     from the wire is measured. If it is the mode's frame (the modes' patterns: a first data bit
//     of 1, the bits 1 then 0, 0x7F, 0x55) and its rate fits the baud register, the register
//     takes the peer's rate, the word is received intact and ABRF is set; otherwise ABRE and ABRF
//     are set and the word is garbled.
//   - Error injection (usart_model_inject_error): noise, framing and parity errors come with the
//     next word received; an overrun is flagged at once.
//
// Peer-side API, for the endpoints and the chip models behind a line:
//
//     const UsartModelPeer peer = {on_bytes, on_opened, on_closed, on_wire_ready, &me};
//     usart_model_attach_peer(McuUsart1, &peer);
//     size_t taken = usart_model_peer_send(McuUsart1, data, size);  // the rest: wait for
//                                                                    // on_wire_ready, send again
//     usart_model_set_cts(McuUsart1, false);   // hold the port's transmitter
//
// Contexts. The peer's callbacks run in the context that moved the bytes: a firmware context
// (the firmware wrote a data register, read one, or enabled the port) or model context (the event
// queue's thread for DMA and paced frames, the caller of usart_model_peer_send); they run with no
// model lock held, return at once, never block and never enter the firmware. They may call the
// peer-side functions. usart_model_peer_send and the controls may be called from any context.
//
// Left out: synchronous, smartcard, IrDA, LIN and RS-485 modes, wake-up, the receiver time-out,
// idle-line detection (IDLE is never set), break frames, 9-bit words on the peer side (bytes
// carry 8 bits), bit-level sampling (a mismatch garbles the whole word) and the frame format of
// the peer (only its rate is compared).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mcu/usart.h>

#include "sim_model.h"

extern const SimModel usart_model;

// Bytes the peer may leave on the wire before usart_model_peer_send takes fewer than offered.
constexpr size_t kUsartModelWireCapacity = 4096;

struct UsartModelPeer {
    // Bytes the port transmitted.
    void (*received)(const uint8_t* data, size_t size, void* context);
    // The port enabled, at its line rate; the port disabled.
    void (*opened)(uint32_t baud_rate, void* context);
    void (*closed)(void* context);
    // The wire takes bytes again after usart_model_peer_send took fewer than it was offered.
    void (*wire_ready)(void* context);
    void* context;
};
// The port's peer from now on (null: none; what the port transmits then goes nowhere).
void usart_model_attach_peer(McuUsart port, const UsartModelPeer* peer);
// Puts bytes on the wire towards the port's receiver; returns how many it took (fewer than
// `size` when the wire is full).
size_t usart_model_peer_send(McuUsart port, const uint8_t* data, size_t size);
// The peer stops its transmission: the bytes it put on the wire that the port has not received
// yet are withdrawn (a peer's DMA aborted). Returns how many.
size_t usart_model_peer_abort(McuUsart port);
// The rate the peer sends and receives at; 0 follows the port's.
void usart_model_set_peer_baud(McuUsart port, uint32_t baud_rate);
// The peer's RTS output, the port's CTS input: asserted lets the port transmit.
void usart_model_set_cts(McuUsart port, bool asserted);

typedef enum : uint8_t {
    UsartModelErrorNoise = 0,
    UsartModelErrorFraming = 1,
    UsartModelErrorParity = 2,
    UsartModelErrorOverrun = 3,
} UsartModelError;
void usart_model_inject_error(McuUsart port, UsartModelError error);

// Frames take their time on the wire (see above); off by default.
void usart_model_set_pacing(bool on);
bool usart_model_pacing(void);

// A port's line as it stands.
struct UsartModelLine {
    bool enabled;
    bool transmitter;
    bool receiver;
    uint32_t baud_rate;    // the line rate the registers give (0: none)
    bool rts_ready;        // the receiver takes words (RTS asserted when RTS flow control is on)
    bool rts_flow;         // RTS flow control on
    bool cts_flow;         // CTS flow control on
    bool cts;              // the peer asserts CTS
    size_t tx_fifo;        // words waiting to be transmitted
    size_t rx_fifo;        // words received, not yet read
    size_t wire;           // bytes from the peer not yet received
    bool auto_baud_armed;  // the next word received is measured
    uint32_t overruns;     // words lost to a full FIFO since power-on
    uint64_t transmitted;
    uint64_t received;
};
UsartModelLine usart_model_line(McuUsart port);
// The port's interrupt line, and its DMA request numbers.
uint32_t usart_model_irq_line(McuUsart port);
uint32_t usart_model_tx_request(McuUsart port);
uint32_t usart_model_rx_request(McuUsart port);
// "USART1" ... "USART6"; false for a text that names no port.
bool usart_model_parse_port(const char* text, McuUsart* port);
