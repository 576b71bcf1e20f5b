// Host model of the USART/UART ports and their lines; usart_model.h says what it models.
//
// Every access first brings the port up to the present (catch_up): frames that have finished on
// the wire since the last access are delivered, words waiting on the wire enter the receive
// FIFO, so flags read by a polling loop are right without another thread. With pacing, an event
// on the board queue brings the port up to date at the next frame's end, so the peer and the DMA
// requests do not wait for the firmware's next access.
//
// Locks: each port's `delivery` (recursive) is held for a whole access, so its effects (bytes to
// the peer, DMA request levels, the interrupt line) leave in the order they happened, and the
// peer's callbacks may call back; `g_mutex` guards the registers and is held only while they
// change, never across a callback, the DMA model's lock aside.
#include "usart_model.h"

#include <string.h>

#include <mutex>
#include <string>

#include <mcu/rcc.h>
#include <vesk_port.h>

#include "gpdma_model.h"
#include "irq_ctrl.h"
#include "rcc_model.h"
#include "sim_control.h"
#include "sim_events.h"
#include "sim_options.h"
#include "sim_time.h"
#include "sim_trace.h"

namespace {

// Models the MCU's serial ports as register state in g_ports, each with transmit and receive
// FIFOs, a wire buffer filled by an attached peer, and optional pacing at the line rate. Register
// calls go through access, which takes the port's delivery lock and then g_mutex, brings the port
// up to sim time with catch_up before and after the change, and then calls finish to apply DMA
// request levels, the interrupt line and the peer callbacks outside g_mutex. With pacing, frame_ns
// times each frame and schedule_at puts update events on the board queue. Without pacing, bytes
// move as soon as the other side has room.
constexpr size_t kPorts = McuUsartCount;
constexpr size_t kFifoDepth = 8;
constexpr uint32_t kHsi16Hz = 16000000;
constexpr uint32_t kLseHz = 32768;
constexpr uint32_t kErrorFlags = kMcuUsartIsrPe | kMcuUsartIsrFe | kMcuUsartIsrNe;
// Rates more than this far apart (per mille) garble the words.
constexpr uint64_t kToleranceMille = 25;

// These are indexed by McuUsart and must keep the same order as that enum, since the traces, the
// interrupt lines, the DMA requests and usart_model_parse_port all look up the same index.
const char* const kNames[kPorts] = {"USART1", "USART2", "USART3", "UART4", "UART5", "USART6"};
constexpr uint32_t kIrqLines[kPorts] = {61, 62, 63, 64, 65, 126};
constexpr uint32_t kTxRequests[kPorts] = {25, 27, 29, 31, 33, 122};
constexpr uint32_t kRxRequests[kPorts] = {24, 26, 28, 30, 32, 121};

// A transmitted word and the sim time it was written, so a paced frame can't start before the
// firmware wrote it.
struct TxWord {
    uint16_t value;
    uint64_t written_ns;
};

// A received word with the error flags it arrived with; the flags become sticky only when the word
// reaches the FIFO's head.
struct RxWord {
    uint16_t value;
    uint8_t errors;  // PE, FE, NE as ISR bits
};

// One port's whole state. Everything except `delivery` is read and changed only under g_mutex; the
// FIFOs and the wire are rings indexed by head plus size, modulo their capacity.
struct Port {
    std::recursive_mutex delivery;
    // Registers.
    bool ue, te, re;
    McuUsartWordLength word;
    McuUsartParity parity;
    McuUsartStopBits stop;
    bool over8;
    uint32_t presc;
    uint32_t brr;
    bool fifoen;
    uint32_t txft, rxft;
    bool rtse, ctse;
    bool abren;
    McuUsartAutoBaudMode abrmod;
    bool rxfneie, eie;
    bool dmat, dmar;
    uint32_t sticky;  // PE, FE, NE, ORE, ABRE, ABRF
    bool abr_armed;
    // FIFOs.
    TxWord tx[kFifoDepth];
    size_t tx_head, tx_size;
    RxWord rx[kFifoDepth];
    size_t rx_head, rx_size;
    // The wire from the peer.
    uint8_t wire[kUsartModelWireCapacity];
    uint64_t wire_sent_ns[kUsartModelWireCapacity];
    size_t wire_head, wire_size;
    // When set, the next byte taken off the wire raises fx.wire_ready so the peer retries its
    // send.
    bool wire_refused;  // the peer was turned away and waits for wire_ready
    // These bits are consumed by the next word that enters the receive FIFO.
    uint8_t inject;     // error flags for the next word received
    // The line.
    bool cts_held;  // the peer holds the port's CTS input (asserted while clear)
    // The sim time of CTS's last assertion; a paced transmit frame can't start before it.
    uint64_t cts_since_ns;
    // Zero means the peer runs at the port's own rate, so the rates always match.
    uint32_t peer_baud;
    bool has_peer;
    UsartModelPeer peer;
    // Paced frames.
    uint64_t tx_shift_end_ns;  // end of the word being shifted out (0: none started)
    uint64_t tx_line_free_ns;  // end of the last word shifted out
    uint64_t rx_arrival_ns;    // arrival of the wire's first byte (0: not yet computed)
    uint64_t rx_line_free_ns;
    bool rx_held;  // RTS holds the peer
    // A nonzero id is a pending board event at tx_event_ns or rx_event_ns; schedule_at keeps at
    // most one per direction.
    SimEventId tx_event, rx_event;
    uint64_t tx_event_ns, rx_event_ns;
    // Outputs as last applied.
    bool rts_ready;
    bool irq_level;
    // Set while an irq_sync_event is queued, so repeated accesses from firmware context don't
    // queue more than one.
    bool irq_sync_scheduled;
    // Counters.
    uint32_t overruns;
    uint64_t transmitted, received;
};

std::mutex g_mutex;
Port g_ports[kPorts];
bool g_pacing = false;
// The data registers' stand-ins: only their addresses matter (the DMA model maps them).
uint32_t g_tdr[kPorts];
uint32_t g_rdr[kPorts];

// What an access leaves to do once the registers' lock is released.
struct Effects {
    // These bytes are finished on the wire and go to the peer's received callback in one call.
    uint8_t bytes[kFifoDepth];
    size_t byte_count = 0;
    bool opened = false;
    uint32_t opened_baud = 0;
    bool closed = false;
    bool wire_ready = false;
};

// Null for an out-of-range port; the public setters use this check before touching g_ports.
Port* port_of(McuUsart port) {
    return port < kPorts ? &g_ports[port] : nullptr;
}

size_t depth(const Port& p) {
    // With the FIFO off, both directions hold a single word, as a plain data register would.
    return p.fifoen ? kFifoDepth : 1;
}

uint32_t kernel_clock_hz(McuUsart port) {
    // USART6's source selector lives in CCIPR2. The other ports take two bits each from CCIPR1 at
    // bit 2 * port, so USART3 (index 2) reads bits 4 and 5.
    const uint32_t sel = port == McuUsart6
                             ? (rcc_model_peek(McuRccRegisterCcipr2) & kRccCcipr2Usart6selMask) >>
                                   kRccCcipr2Usart6selShift
                             : (rcc_model_peek(McuRccRegisterCcipr1) >> (2 * port)) & 3u;
    switch (sel) {
        case kRccUsartselHsi16:
            return kHsi16Hz;
        case kRccUsartselLse:
            return kLseHz;
        default:  // the bus clock or the system clock: both the core clock (prescalers at 1)
            return rcc_model_hclk_hz();
    }
}

uint32_t prescaled_clock(McuUsart port, const Port& p) {
    const uint32_t presc =
        p.presc < kMcuUsartPrescalerCount ? p.presc : kMcuUsartPrescalerCount - 1;
    return kernel_clock_hz(port) / kMcuUsartPrescalerDividers[presc];
}

uint32_t line_baud(McuUsart port, const Port& p) {
    const uint64_t clock = prescaled_clock(port, p);
    // With 16x oversampling the rate is the clock divided by BRR. For example, 16 MHz / 139 =
    // 115107. A BRR below 16 gives 0, which means no usable rate.
    if (!p.over8) return p.brr >= 16 ? static_cast<uint32_t>(clock / p.brr) : 0;
    // With 8x oversampling, BRR's low three bits hold the divider's low nibble shifted right by
    // one. For example, BRR 0x113 becomes divider 0x116 = 278, and 2 * 16 MHz / 278 = 115107.
    const uint32_t div = (p.brr & 0xFFF0u) | ((p.brr & 7u) << 1);
    return div >= 16 ? static_cast<uint32_t>(2 * clock / div) : 0;
}

uint32_t peer_baud(McuUsart port, const Port& p) {
    return p.peer_baud ? p.peer_baud : line_baud(port, p);
}

bool rates_match(McuUsart port, const Port& p) {
    const uint64_t mine = line_baud(port, p), theirs = peer_baud(port, p);
    // A port without a valid rate never matches, so everything it sends or receives is garbled.
    if (mine == 0) return false;
    const uint64_t diff = mine > theirs ? mine - theirs : theirs - mine;
    return diff * 1000 <= kToleranceMille * mine;
}

uint32_t word_bits(const Port& p) {
    return p.word == McuUsartWordLength7 ? 7 : p.word == McuUsartWordLength9 ? 9 : 8;
}

uint16_t data_mask(const Port& p) {
    // The parity bit takes one of the word's bits. For example, 8 bits with parity keep 7 data
    // bits (mask 0x7F), and 9 bits without parity keep 0x1FF.
    const uint32_t bits = word_bits(p) - (p.parity != McuUsartParityNone ? 1 : 0);
    return static_cast<uint16_t>((1u << bits) - 1);
}

// A frame's length on the wire at `baud`: start bit, the word, the stop bits.
uint64_t frame_ns(const Port& p, uint32_t baud) {
    // The stop setting picks a count of half-bits from this table, so half-bit stop lengths stay
    // whole numbers.
    static constexpr uint32_t kStopHalves[] = {2, 1, 4, 3};
    // For example, an 8-bit word with table entry 2 gives 2 + 16 + 2 = 20 halves, and at 115200
    // baud that is 20e9 / 230400 = 86805 ns.
    const uint64_t halves = 2 + 2 * word_bits(p) + kStopHalves[p.stop & 3u];
    return baud ? halves * 1000000000ull / (2ull * baud) : 0;
}

uint8_t garble(uint8_t b) {
    // A fixed bit flip that makes a mismatched rate visible in the data, so the same input always
    // gives the same wrong byte.
    return static_cast<uint8_t>(b ^ 0x5A);
}

bool receiver_on(const Port& p) {
    return p.ue && p.re;
}

bool rts_ready(const Port& p) {
    // RTS is asserted only while the receiver runs and its FIFO has room. With the FIFO off, a
    // single waiting word already holds the peer.
    return receiver_on(p) && p.rx_size < depth(p);
}

bool cts_lets_go(const Port& p) {
    return !p.ctse || !p.cts_held;
}

void schedule_at(McuUsart port, SimEventId* id, uint64_t* due, uint64_t at, uint64_t now);

// The auto-baud modes' frames.
bool auto_baud_frame(McuUsartAutoBaudMode mode, uint8_t b) {
    switch (mode) {
        case McuUsartAutoBaudStartBit:
            return (b & 1u) == 1u;
        case McuUsartAutoBaudFallingEdge:
            return (b & 3u) == 1u;
        case McuUsartAutoBaud0x7F:
            return b == 0x7F;
        case McuUsartAutoBaud0x55:
            return b == 0x55;
    }
    return false;
}

// The baud register for `baud`, as the detection sets it; false when it does not fit.
bool detect_rate(McuUsart port, Port& p, uint32_t baud) {
    if (baud == 0) return false;
    const uint64_t clock = prescaled_clock(port, p);
    if (!p.over8) {
        const uint64_t brr = (clock + baud / 2) / baud;
        if (brr < 16 || brr > 0xFFFF) return false;
        p.brr = static_cast<uint32_t>(brr);
        return true;
    }
    const uint64_t div = (2 * clock + baud / 2) / baud;
    if (div < 16 || div > 0xFFFF) return false;
    p.brr = static_cast<uint32_t>((div & 0xFFF0u) | ((div & 0xFu) >> 1));
    return true;
}

// A byte from the wire enters the receive FIFO (which has room).
void receive_word(McuUsart port, Port& p, uint8_t b) {
    // Injected errors apply to one word only and are cleared as they are taken.
    uint8_t errors = p.inject & kErrorFlags;
    p.inject &= static_cast<uint8_t>(~kErrorFlags);
    uint16_t value = b;
    // Only the first word after arming is used for detection. The rate comes from the peer, and
    // BRR is written directly, bypassing the write-while-disabled rule in configure.
    if (p.abr_armed) {
        p.abr_armed = false;
        const bool ok = auto_baud_frame(p.abrmod, b) && detect_rate(port, p, peer_baud(port, p));
        p.sticky |= kMcuUsartIsrAbrf | (ok ? 0 : kMcuUsartIsrAbre);
        if (!ok) {
            value = garble(b);
            errors |= kMcuUsartIsrFe;
        }
        SimTrace("usart", "auto-baud")
            .str("port", kNames[port])
            .flag("detected", ok)
            .u32("baud", line_baud(port, p))
            .emit();
    } else if (!rates_match(port, p)) {
        value = garble(b);
        errors |= kMcuUsartIsrFe;
    }
    const size_t at = (p.rx_head + p.rx_size) % kFifoDepth;
    p.rx[at] = RxWord{static_cast<uint16_t>(value & data_mask(p)), errors};
    // A word's errors become sticky at once only if it is the FIFO's head; otherwise
    // mcu_usart_read_data raises them when the word reaches the head.
    if (p.rx_size++ == 0) p.sticky |= errors;
    ++p.received;
}

void overrun(McuUsart port, Port& p) {
    p.sticky |= kMcuUsartIsrOre;
    ++p.overruns;
    SimTrace("usart", "overrun").str("port", kNames[port]).emit();
}

// The caller must have checked that wire_size > 0.
void pop_wire(Port& p, Effects& fx) {
    p.wire_head = (p.wire_head + 1) % kUsartModelWireCapacity;
    --p.wire_size;
    if (p.wire_refused) {
        p.wire_refused = false;
        fx.wire_ready = true;
    }
}

// Words on the wire move into the receive FIFO as far as `now` allows.
void advance_rx(McuUsart port, Port& p, uint64_t now, Effects& fx) {
    while (p.wire_size > 0) {
        if (!g_pacing) {
            // Without pacing, an RTS-enabled port keeps bytes on the wire while its receiver is
            // off, but a port without RTS drops them.
            if (!receiver_on(p) && !p.rtse) {
                pop_wire(p, fx);  // nobody listens: the byte is lost
                continue;
            }
            if (!rts_ready(p)) break;  // it waits for room
            receive_word(port, p, p.wire[p.wire_head]);
            pop_wire(p, fx);
            continue;
        }
        if (p.rx_held) break;
        const uint64_t frame = frame_ns(p, peer_baud(port, p));
        if (p.rx_arrival_ns == 0) {
            const uint64_t sent = p.wire_sent_ns[p.wire_head];
            // A frame starts when it was sent or when the line became free, whichever is later.
            // For example, with 86805 ns frames, two bytes sent at t=1000 arrive at 87805 and
            // 174610.
            p.rx_arrival_ns = (sent > p.rx_line_free_ns ? sent : p.rx_line_free_ns) + frame;
        }
        // The event wakes the port at the arrival time, so the byte lands even if the firmware
        // doesn't touch the port.
        if (p.rx_arrival_ns > now) {
            schedule_at(port, &p.rx_event, &p.rx_event_ns, p.rx_arrival_ns, now);
            break;
        }
        // Without RTS the same case falls through to overrun. With RTS the frame is treated as
        // never sent, and on_room restarts it later.
        if (!rts_ready(p) && p.rtse) {
            // RTS was not asserted: the peer did not send it; it goes once RTS comes back.
            p.rx_held = true;
            p.rx_arrival_ns = 0;
            break;
        }
        if (!receiver_on(p)) {
            // lost on a disabled receiver
        } else if (p.rx_size == depth(p)) {
            overrun(port, p);
        } else {
            receive_word(port, p, p.wire[p.wire_head]);
        }
        // The next frame can't begin before this one ended.
        p.rx_line_free_ns = p.rx_arrival_ns;
        p.rx_arrival_ns = 0;
        pop_wire(p, fx);
    }
}

// The receive FIFO has room again: a peer held by RTS starts its next frame now.
void on_room(Port& p, uint64_t now) {
    // The held frame starts counting from now, so it arrives one full frame after the room
    // appeared.
    if (g_pacing && p.rx_held && rts_ready(p)) {
        p.rx_held = false;
        p.rx_arrival_ns = 0;
        p.rx_line_free_ns = now;
    }
}

void deliver(McuUsart port, Port& p, uint16_t value, Effects& fx) {
    uint8_t b = static_cast<uint8_t>(value);
    // A rate mismatch garbles what the peer sees, and transmitted still counts the word.
    if (!rates_match(port, p)) b = garble(b);
    if (fx.byte_count < kFifoDepth) fx.bytes[fx.byte_count++] = b;
    ++p.transmitted;
}

// Words in the transmit FIFO leave as far as `now` (and CTS) allows.
void advance_tx(McuUsart port, Port& p, uint64_t now, Effects& fx) {
    // A disabled transmitter keeps its FIFO untouched; the words leave once UE and TE are both
    // set.
    if (!p.ue || !p.te) return;
    while (p.tx_size > 0) {
        TxWord& head = p.tx[p.tx_head];
        if (g_pacing) {
            if (p.tx_shift_end_ns == 0) {
                const uint32_t baud = line_baud(port, p);
                // Without a rate or with CTS held, no frame starts, and nothing is scheduled until
                // an access changes that.
                if (!cts_lets_go(p) || baud == 0) break;
                uint64_t start = p.tx_line_free_ns;
                if (head.written_ns > start) start = head.written_ns;
                // After CTS is asserted again, the frame starts no earlier than the assertion.
                if (p.ctse && p.cts_since_ns > start) start = p.cts_since_ns;
                p.tx_shift_end_ns = start + frame_ns(p, baud);
            }
            if (p.tx_shift_end_ns > now) {
                schedule_at(port, &p.tx_event, &p.tx_event_ns, p.tx_shift_end_ns, now);
                break;
            }
            // The next word's frame may start when this one ends, so back-to-back words make one
            // continuous stream.
            p.tx_line_free_ns = p.tx_shift_end_ns;
            p.tx_shift_end_ns = 0;
        } else if (!cts_lets_go(p)) {
            break;
        }
        deliver(port, p, head.value, fx);
        p.tx_head = (p.tx_head + 1) % kFifoDepth;
        --p.tx_size;
    }
}

void catch_up(McuUsart port, Port& p, uint64_t now, Effects& fx) {
    // Transmit goes before receive, so a loopback peer's reply can't land in the same catch_up as
    // the bytes that caused it.
    advance_tx(port, p, now, fx);
    advance_rx(port, p, now, fx);
}

uint32_t status_of(McuUsart port, const Port& p) {
    (void)port;
    uint32_t isr = p.sticky;
    // TC comes from an empty FIFO, and so does TXFE, whether or not a frame is still being
    // shifted.
    if (p.tx_size < depth(p)) isr |= kMcuUsartIsrTxfnf;
    if (p.tx_size == 0) isr |= kMcuUsartIsrTxfe | kMcuUsartIsrTc;
    if (p.rx_size > 0) isr |= kMcuUsartIsrRxfne;
    if (p.rx_size == depth(p)) isr |= kMcuUsartIsrRxff;
    if (p.ue && p.te) isr |= kMcuUsartIsrTeack;
    if (p.ue && p.re) isr |= kMcuUsartIsrReack;
    // The CTS flag reads set while the peer asserts CTS.
    if (!p.cts_held) isr |= kMcuUsartIsrCts;
    return isr;
}

bool irq_level_of(const Port& p) {
    // A pending overrun counts as data, so RXFNEIE alone raises the line for it.
    const bool data = p.rx_size > 0 || (p.sticky & kMcuUsartIsrOre);
    const bool error = (p.sticky & (kMcuUsartIsrFe | kMcuUsartIsrNe | kMcuUsartIsrOre)) != 0;
    return (p.rxfneie && data) || (p.eie && error);
}

void irq_sync_event(void* context);

// After an access, under the port's delivery lock: the DMA requests, the interrupt line, the
// peer's callbacks.
void finish(McuUsart port, Port& p, const Effects& fx) {
    // These values are taken under g_mutex and then applied without it, because the DMA model, the
    // interrupt controller and the peer may call back into this model.
    bool tx_request, rx_request, level, rts, rts_changed;
    UsartModelPeer peer{};
    bool has_peer;
    {
        std::lock_guard lk(g_mutex);
        tx_request = p.ue && p.te && p.dmat && p.tx_size < depth(p);
        rx_request = p.ue && p.re && p.dmar && p.rx_size > 0;
        level = irq_level_of(p);
        rts = rts_ready(p);
        rts_changed = rts != p.rts_ready;
        p.rts_ready = rts;
        has_peer = p.has_peer;
        peer = p.peer;
        // Firmware context can't set controller lines directly. A zero-delay event runs
        // irq_sync_event in model context, and its own finish applies the level.
        if (level != p.irq_level && vesk_port_in_firmware_context() && !p.irq_sync_scheduled) {
            // The controller model takes its lines from model context: the queue carries it.
            p.irq_sync_scheduled = true;
            sim_events_schedule(0, irq_sync_event,
                                reinterpret_cast<void*>(static_cast<uintptr_t>(port)));
        }
    }
    gpdma_model_set_request(kTxRequests[port], tx_request);
    gpdma_model_set_request(kRxRequests[port], rx_request);
    // RTS changes are only traced, and only when RTS flow control is on.
    if (rts_changed && p.rtse)
        SimTrace("usart", "rts").str("port", kNames[port]).flag("ready", rts).emit();
    if (!vesk_port_in_firmware_context()) {
        bool changed;
        {
            std::lock_guard lk(g_mutex);
            changed = p.irq_level != level;
            p.irq_level = level;
        }
        if (changed) irq_ctrl_set_level(kIrqLines[port], level);
    }
    // The callbacks run in this order: opened, received, closed, wire_ready. The delivery lock is
    // still held, so a callback's own access nests on the recursive mutex.
    if (!has_peer) return;
    if (fx.opened && peer.opened) peer.opened(fx.opened_baud, peer.context);
    if (fx.byte_count > 0 && peer.received) peer.received(fx.bytes, fx.byte_count, peer.context);
    if (fx.closed && peer.closed) peer.closed(peer.context);
    if (fx.wire_ready && peer.wire_ready) peer.wire_ready(peer.context);
}

// One access to a port: `f(p, now, fx)` with the port up to date, then its effects.
template <typename F>
auto access(McuUsart port, F&& f) {
    // The caller must have checked the port's range; access indexes g_ports directly.
    Port& p = g_ports[port];
    std::lock_guard delivery(p.delivery);
    Effects fx;
    using Result = decltype(f(p, uint64_t{}, fx));
    if constexpr (std::is_void_v<Result>) {
        {
            std::lock_guard lk(g_mutex);
            const uint64_t now = sim_time_ns();
            // Running catch_up before f makes f see flags as of now. Running it after lets f's
            // change take effect at the same instant, so a word just written can leave or room
            // just made can take a waiting byte.
            catch_up(port, p, now, fx);
            f(p, now, fx);
            catch_up(port, p, now, fx);
        }
        finish(port, p, fx);
    } else {
        Result r;
        {
            std::lock_guard lk(g_mutex);
            const uint64_t now = sim_time_ns();
            catch_up(port, p, now, fx);
            r = f(p, now, fx);
            catch_up(port, p, now, fx);
        }
        finish(port, p, fx);
        return r;
    }
}

void update_event(void* context) {
    const auto port = static_cast<McuUsart>(reinterpret_cast<uintptr_t>(context));
    // An empty access is enough; its catch_up moves the frames that are due.
    access(port, [](Port&, uint64_t, Effects&) {});
}

void irq_sync_event(void* context) {
    const auto port = static_cast<McuUsart>(reinterpret_cast<uintptr_t>(context));
    // The flag is cleared before finish runs, so finish applies the level from model context and
    // can queue another sync if needed.
    access(port, [](Port& p, uint64_t, Effects&) { p.irq_sync_scheduled = false; });
}

// The port's next update at `at` unless one comes earlier.
void schedule_at(McuUsart port, SimEventId* id, uint64_t* due, uint64_t at, uint64_t now) {
    // A pending event that is due no later than `at` and still in the future already covers this.
    // An event due at or before now is treated as spent and gets replaced.
    if (*id != 0 && *due <= at && *due > now) return;
    if (*id != 0) sim_events_cancel(*id);
    *due = at;
    *id = sim_events_schedule(at - now, update_event,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(port)));
}

// A configuration field the chip takes only while the port is disabled.
template <typename F>
void configure(McuUsart port, const char* field, F&& f) {
    // The field is dropped, with a trace, while UE is set, which matches the hardware's rule.
    if (!port_of(port)) return;
    access(port, [&](Port& p, uint64_t, Effects&) {
        if (p.ue) {
            SimTrace("usart", "write-ignored").str("port", kNames[port]).str("field", field).emit();
            return;
        }
        f(p);
    });
}

template <typename F>
void set(McuUsart port, F&& f) {
    if (!port_of(port)) return;
    access(port, [&](Port& p, uint64_t now, Effects& fx) { f(p, now, fx); });
}

// The peer attachment, the peer's rate, the CTS state and any pending event ids are left
// unchanged, so a power cycle keeps the line's other side.
void reset_registers(Port& p) {
    p.ue = p.te = p.re = false;
    p.word = McuUsartWordLength8;
    p.parity = McuUsartParityNone;
    p.stop = McuUsartStopBits1;
    p.over8 = false;
    p.presc = 0;
    p.brr = 0;
    p.fifoen = false;
    p.txft = p.rxft = 0;
    p.rtse = p.ctse = false;
    p.abren = false;
    p.abrmod = McuUsartAutoBaudStartBit;
    p.rxfneie = p.eie = false;
    p.dmat = p.dmar = false;
    p.sticky = 0;
    p.abr_armed = false;
    p.tx_head = p.tx_size = 0;
    p.rx_head = p.rx_size = 0;
    p.wire_head = p.wire_size = 0;
    p.wire_refused = false;
    p.inject = 0;
    p.tx_shift_end_ns = p.tx_line_free_ns = 0;
    p.rx_arrival_ns = p.rx_line_free_ns = 0;
    p.rx_held = false;
    p.rts_ready = false;
    p.irq_level = false;  // the controller's lines are low after power-on too
    p.overruns = 0;
    p.transmitted = p.received = 0;
}

void usart_power_on() {
    for (size_t i = 0; i < kPorts; ++i) {
        Port& p = g_ports[i];
        // The locks are taken in the same order as access, delivery first, so the two can't
        // deadlock.
        std::lock_guard delivery(p.delivery);
        std::lock_guard lk(g_mutex);
        reset_registers(p);
    }
}

// The data registers as the DMA model reaches them.
void dma_write_tdr(uint32_t value, uint8_t, void* context) {
    // The context carries the port's index, which mcu_usart_write_data takes through its usual
    // access.
    mcu_usart_write_data(static_cast<McuUsart>(reinterpret_cast<uintptr_t>(context)),
                         static_cast<uint16_t>(value));
}

uint32_t dma_read_rdr(uint8_t, void* context) {
    return mcu_usart_read_data(static_cast<McuUsart>(reinterpret_cast<uintptr_t>(context)));
}

// This runs during static initialization and registers each port's data-register address with the
// DMA model, carrying the port index as the context.
[[maybe_unused]] const bool g_mapped = [] {
    for (size_t i = 0; i < kPorts; ++i) {
        void* context = reinterpret_cast<void*>(i);
        gpdma_model_map_register(&g_tdr[i], GpdmaModelRegister{nullptr, dma_write_tdr, context});
        gpdma_model_map_register(&g_rdr[i], GpdmaModelRegister{dma_read_rdr, nullptr, context});
    }
    return true;
}();

bool apply_pacing(const std::string& value, void*, std::string* expected) {
    bool on = false;
    *expected = "on or off";
    if (!sim_control_parse_on_off(value, &on)) return false;
    usart_model_set_pacing(on);
    return true;
}

const SimOption kOptions[] = {
    {"serial-pacing",
     "  --serial-pacing=on|off serial frames take their time at the line rate (default off: as\n"
     "                         fast as the other side takes them)\n",
     apply_pacing, nullptr, false},
};

bool usart_verb(const SimControlArgs& args, SimControlReply* reply) {
    // This is checked before port parsing because "pacing" is not a port name.
    if (args.size() == 2 && args[0] == "pacing") {
        bool on = false;
        if (!sim_control_parse_on_off(args[1], &on)) return reply->usage();
        usart_model_set_pacing(on);
        return reply->ok();
    }
    McuUsart port{};
    if (args.size() < 2 || !usart_model_parse_port(args[0].c_str(), &port)) return reply->usage();
    if (args[1] == "status" && args.size() == 2) {
        const UsartModelLine l = usart_model_line(port);
        return reply->ok(std::string("enabled ") + (l.enabled ? "1" : "0") + " baud " +
                         std::to_string(l.baud_rate) + " rts " + (l.rts_ready ? "1" : "0") +
                         " cts " + (l.cts ? "1" : "0") + " tx " + std::to_string(l.tx_fifo) +
                         " rx " + std::to_string(l.rx_fifo) + " wire " + std::to_string(l.wire) +
                         " overruns " + std::to_string(l.overruns));
    }
    if (args[1] == "cts" && args.size() == 3) {
        bool on = false;
        if (!sim_control_parse_on_off(args[2], &on)) return reply->usage();
        usart_model_set_cts(port, on);
        return reply->ok();
    }
    if (args[1] == "inject" && args.size() == 3) {
        // The order must match UsartModelError's values, which usart_model_inject_error uses as an
        // index.
        static const char* const kErrors[] = {"noise", "framing", "parity", "overrun"};
        for (uint8_t e = 0; e < 4; ++e) {
            if (args[2] != kErrors[e]) continue;
            usart_model_inject_error(port, static_cast<UsartModelError>(e));
            return reply->ok();
        }
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"usart",
     "usart PORT status            a serial port's line (PORT: USART1, USART2, USART3, UART4, "
     "UART5, USART6)\n"
     "usart PORT cts on|off        the peer asserts or holds the port's CTS input\n"
     "usart PORT inject noise|framing|parity|overrun   an error with the next word received\n"
     "usart pacing on|off          frames take their time at the line rate",
     usart_verb},
};

}  // namespace

SIM_MODEL(usart_model) = {
    .name = "usart",
    .options = kOptions,
    .verbs = kVerbs,
    .power_on = usart_power_on,
};

void mcu_usart_set_enabled(McuUsart port, bool enabled) {
    set(port, [port, enabled](Port& p, uint64_t now, Effects& fx) {
        if (p.ue == enabled) return;
        p.ue = enabled;
        if (enabled) {
            // Auto-baud arms at enable if it was configured. Setting both line-free times to now
            // keeps paced frames from starting before the port was enabled.
            p.abr_armed = p.abren;
            p.tx_line_free_ns = p.rx_line_free_ns = now;
            fx.opened = true;
            fx.opened_baud = line_baud(port, p);
            // A peer held by RTS before the port was enabled starts again now.
            on_room(p, now);
        } else {
            // Disabling stops every operation: the FIFOs and flags are cleared.
            p.tx_size = p.rx_size = 0;
            p.sticky = 0;
            p.abr_armed = false;
            p.tx_shift_end_ns = 0;
            fx.closed = true;
        }
        SimTrace("usart", enabled ? "enable" : "disable")
            .str("port", kNames[port])
            .u32("baud", line_baud(port, p))
            .emit();
    });
}

bool mcu_usart_is_enabled(McuUsart port) {
    if (!port_of(port)) return false;
    return access(port, [](Port& p, uint64_t, Effects&) { return p.ue; });
}

void mcu_usart_set_direction(McuUsart port, bool transmitter, bool receiver) {
    set(port, [transmitter, receiver](Port& p, uint64_t now, Effects&) {
        p.te = transmitter;
        p.re = receiver;
        on_room(p, now);
    });
}

void mcu_usart_set_word_length(McuUsart port, McuUsartWordLength length) {
    configure(port, "word-length", [length](Port& p) { p.word = length; });
}

void mcu_usart_set_parity(McuUsart port, McuUsartParity parity) {
    configure(port, "parity", [parity](Port& p) { p.parity = parity; });
}

void mcu_usart_set_stop_bits(McuUsart port, McuUsartStopBits stop_bits) {
    configure(port, "stop-bits", [stop_bits](Port& p) { p.stop = stop_bits; });
}

void mcu_usart_set_oversampling_by_8(McuUsart port, bool by_8) {
    configure(port, "oversampling", [by_8](Port& p) { p.over8 = by_8; });
}

bool mcu_usart_get_oversampling_by_8(McuUsart port) {
    if (!port_of(port)) return false;
    return access(port, [](Port& p, uint64_t, Effects&) { return p.over8; });
}

void mcu_usart_set_prescaler(McuUsart port, uint32_t prescaler) {
    configure(port, "prescaler", [prescaler](Port& p) { p.presc = prescaler & 0xFu; });
}

uint32_t mcu_usart_get_prescaler(McuUsart port) {
    if (!port_of(port)) return 0;
    return access(port, [](Port& p, uint64_t, Effects&) { return p.presc; });
}

void mcu_usart_set_baud_register(McuUsart port, uint32_t value) {
    configure(port, "baud-register", [value](Port& p) { p.brr = value & 0xFFFFu; });
}

uint32_t mcu_usart_get_baud_register(McuUsart port) {
    if (!port_of(port)) return 0;
    return access(port, [](Port& p, uint64_t, Effects&) { return p.brr; });
}

void mcu_usart_set_fifo_enabled(McuUsart port, bool enabled) {
    configure(port, "fifo", [enabled](Port& p) { p.fifoen = enabled; });
}

void mcu_usart_set_fifo_thresholds(McuUsart port, uint32_t tx, uint32_t rx) {
    configure(port, "fifo-thresholds", [tx, rx](Port& p) {
        p.txft = tx & 7u;
        p.rxft = rx & 7u;
    });
}

void mcu_usart_set_flow_control(McuUsart port, bool rts, bool cts) {
    configure(port, "flow-control", [rts, cts](Port& p) {
        p.rtse = rts;
        p.ctse = cts;
    });
}

void mcu_usart_set_auto_baud(McuUsart port, bool enabled, McuUsartAutoBaudMode mode) {
    configure(port, "auto-baud", [enabled, mode](Port& p) {
        p.abren = enabled;
        p.abrmod = mode;
    });
}

void mcu_usart_set_rx_interrupt(McuUsart port, bool enabled) {
    set(port, [enabled](Port& p, uint64_t, Effects&) { p.rxfneie = enabled; });
}

void mcu_usart_set_error_interrupt(McuUsart port, bool enabled) {
    set(port, [enabled](Port& p, uint64_t, Effects&) { p.eie = enabled; });
}

void mcu_usart_set_tx_dma(McuUsart port, bool enabled) {
    set(port, [enabled](Port& p, uint64_t, Effects&) { p.dmat = enabled; });
}

void mcu_usart_set_rx_dma(McuUsart port, bool enabled) {
    set(port, [enabled](Port& p, uint64_t, Effects&) { p.dmar = enabled; });
}

uint32_t mcu_usart_get_status(McuUsart port) {
    if (!port_of(port)) return 0;
    // A loop polling the flags without a time-out still lets the kernel preempt it and serve
    // interrupts, as on the device.
    vesk_port_preemption_point();
    // The preemption point comes before the lock, so no other thread waits on this port while the
    // kernel switches.
    return access(port, [port](Port& p, uint64_t, Effects&) { return status_of(port, p); });
}

void mcu_usart_clear_flags(McuUsart port, uint32_t flags) {
    set(port, [flags](Port& p, uint64_t, Effects&) { p.sticky &= ~(flags & kMcuUsartIcrMask); });
}

void mcu_usart_request(McuUsart port, uint32_t requests) {
    set(port, [requests](Port& p, uint64_t now, Effects&) {
        if (requests & kMcuUsartRqrAbrrq) {
            p.sticky &= ~(kMcuUsartIsrAbrf | kMcuUsartIsrAbre);
            // The rearm takes effect only on an enabled port with auto-baud configured.
            p.abr_armed = p.abren && p.ue;
        }
        if (requests & kMcuUsartRqrTxfrq) {
            // The untransmitted words are dropped, and any frame in progress is forgotten.
            p.tx_size = 0;
            p.tx_shift_end_ns = 0;
        }
        if (requests & kMcuUsartRqrRxfrq) {
            p.rx_size = 0;
            on_room(p, now);
        }
    });
}

void mcu_usart_write_data(McuUsart port, uint16_t value) {
    set(port, [port, value](Port& p, uint64_t now, Effects&) {
        // A full FIFO drops the word, and the drop is only traced.
        if (p.tx_size == depth(p)) {
            SimTrace("usart", "tx-overflow").str("port", kNames[port]).emit();
            return;
        }
        const size_t at = (p.tx_head + p.tx_size) % kFifoDepth;
        // The word is cut to the full word length, parity bit included, while the receive side
        // keeps only data_mask's bits.
        const uint16_t mask = static_cast<uint16_t>((1u << word_bits(p)) - 1);
        p.tx[at] = TxWord{static_cast<uint16_t>(value & mask), now};
        ++p.tx_size;
    });
}

uint16_t mcu_usart_read_data(McuUsart port) {
    if (!port_of(port)) return 0;
    return access(port, [](Port& p, uint64_t now, Effects&) -> uint16_t {
        // An empty FIFO reads as 0 and changes nothing.
        if (p.rx_size == 0) return 0;
        const uint16_t value = p.rx[p.rx_head].value;
        p.rx_head = (p.rx_head + 1) % kFifoDepth;
        // The new head's errors become sticky now, as receive_word held them back.
        if (--p.rx_size > 0) p.sticky |= p.rx[p.rx_head].errors;
        on_room(p, now);
        return value;
    });
}

volatile void* mcu_usart_tdr_address(McuUsart port) {
    return port < kPorts ? &g_tdr[port] : nullptr;
}

const volatile void* mcu_usart_rdr_address(McuUsart port) {
    return port < kPorts ? &g_rdr[port] : nullptr;
}

// The struct is copied, so the caller's peer may be a temporary; null detaches. No access runs, so
// nothing is delivered here.
void usart_model_attach_peer(McuUsart port, const UsartModelPeer* peer) {
    Port* p = port_of(port);
    if (!p) return;
    std::lock_guard delivery(p->delivery);
    std::lock_guard lk(g_mutex);
    p->has_peer = peer != nullptr;
    p->peer = peer ? *peer : UsartModelPeer{};
}

size_t usart_model_peer_send(McuUsart port, const uint8_t* data, size_t size) {
    if (!port_of(port)) return 0;
    return access(port, [data, size](Port& p, uint64_t now, Effects&) {
        size_t taken = 0;
        // The return value tells the caller how many bytes fit. The rest must be sent again after
        // the wire_ready callback.
        while (taken < size && p.wire_size < kUsartModelWireCapacity) {
            const size_t at = (p.wire_head + p.wire_size) % kUsartModelWireCapacity;
            p.wire[at] = data[taken++];
            // The send time is the earliest a paced frame can start.
            p.wire_sent_ns[at] = now;
            ++p.wire_size;
        }
        if (taken < size) p.wire_refused = true;
        return taken;
    });
}

size_t usart_model_peer_abort(McuUsart port) {
    if (!port_of(port)) return 0;
    return access(port, [](Port& p, uint64_t, Effects&) {
        const size_t dropped = p.wire_size;
        p.wire_head = p.wire_size = 0;
        // Refusal is cleared without a wire_ready callback, since the peer has just dropped its
        // own bytes.
        p.wire_refused = false;
        return dropped;
    });
}

void usart_model_set_peer_baud(McuUsart port, uint32_t baud_rate) {
    set(port, [baud_rate](Port& p, uint64_t, Effects&) { p.peer_baud = baud_rate; });
}

void usart_model_set_cts(McuUsart port, bool asserted) {
    set(port, [port, asserted](Port& p, uint64_t now, Effects&) {
        // Repeating the same state does nothing, so cts_since_ns keeps the first assertion's time.
        if (p.cts_held == !asserted) return;
        p.cts_held = !asserted;
        // Only assertion is timed; a paced frame that started before CTS was held still finishes.
        if (asserted) p.cts_since_ns = now;
        SimTrace("usart", "cts").str("port", kNames[port]).flag("asserted", asserted).emit();
    });
}

void usart_model_inject_error(McuUsart port, UsartModelError error) {
    set(port, [port, error](Port& p, uint64_t, Effects&) {
        static constexpr uint8_t kFlags[] = {kMcuUsartIsrNe, kMcuUsartIsrFe, kMcuUsartIsrPe};
        // An overrun is raised at once, while the other errors wait for the next received word.
        if (error == UsartModelErrorOverrun) {
            overrun(port, p);
        } else {
            p.inject |= kFlags[error];
        }
    });
}

void usart_model_set_pacing(bool on) {
    {
        // The delivery locks are not taken here; the per-port accesses below apply the changed
        // timing.
        std::lock_guard lk(g_mutex);
        if (g_pacing == on) return;
        g_pacing = on;
        // Frames under way start again under the new rule, from now.
        const uint64_t now = sim_time_ns();
        for (Port& p : g_ports) {
            p.tx_shift_end_ns = 0;
            p.tx_line_free_ns = p.rx_line_free_ns = now;
            p.rx_arrival_ns = 0;
            p.rx_held = false;
        }
    }
    // Each port brought up to date: without pacing what waited goes at once.
    for (size_t i = 0; i < kPorts; ++i)
        access(static_cast<McuUsart>(i), [](Port&, uint64_t, Effects&) {});
}

bool usart_model_pacing(void) {
    std::lock_guard lk(g_mutex);
    return g_pacing;
}

UsartModelLine usart_model_line(McuUsart port) {
    if (!port_of(port)) return {};
    return access(port, [port](Port& p, uint64_t, Effects&) {
        // The fields are set by position, so they must follow UsartModelLine's declaration order.
        return UsartModelLine{
            p.ue,        p.te,        p.re,        line_baud(port, p), rts_ready(p),
            p.rtse,      p.ctse,      !p.cts_held, p.tx_size,          p.rx_size,
            p.wire_size, p.abr_armed, p.overruns,  p.transmitted,      p.received,
        };
    });
}

uint32_t usart_model_irq_line(McuUsart port) {
    return port < kPorts ? kIrqLines[port] : 0;
}

uint32_t usart_model_tx_request(McuUsart port) {
    return port < kPorts ? kTxRequests[port] : 0;
}

uint32_t usart_model_rx_request(McuUsart port) {
    return port < kPorts ? kRxRequests[port] : 0;
}

bool usart_model_parse_port(const char* text, McuUsart* port) {
    for (size_t i = 0; i < kPorts; ++i) {
        // The match is exact and case-sensitive against kNames, so "usart1" is rejected.
        if (strcmp(text, kNames[i]) == 0) {
            *port = static_cast<McuUsart>(i);
            return true;
        }
    }
    return false;
}
