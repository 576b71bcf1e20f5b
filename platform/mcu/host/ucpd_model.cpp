// Host model of UCPD1 (ucpd_model.h).
#include "ucpd_model.h"

#include <string.h>

#include <mutex>

#include <mcu/ucpd.h>
#include <vesk_port.h>

#include "gpdma_model.h"
#include "irq_ctrl.h"
#include "sim_context.h"
#include "sim_events.h"
#include "sim_trace.h"

namespace {

constexpr size_t kRxCapacity = 64;
constexpr uint64_t kBitNs = 3333;  // 300 kbit/s
// A message on the wire, in 4b5b (10 bits a byte): the preamble (64 bits) and the ordered set
// (20), its bytes, and what follows the last one, the CRC's four bytes and the EOP (5).
constexpr uint64_t kOrderedSetNs = (64 + 20) * kBitNs;
constexpr uint64_t kByteNs = 10 * kBitNs;
constexpr uint64_t kTrailerNs = (10 * 4 + 5) * kBitNs;

struct State {
    std::mutex mutex;
    McuUcpdConfiguration configuration = {};
    bool enabled = false;
    bool sink = false;
    bool detectors[2] = {};
    uint8_t line = 0;
    bool receiver = false;
    uint8_t cc[2] = {};
    uint32_t flags = 0;
    uint32_t imr = 0;
    bool line_level = false;
    bool line_sync_scheduled = false;
    // Reception: the message on the wire, its bytes arriving one by one in RXDR.
    uint8_t rx_ordered_set = 0;
    uint8_t rx_bytes[kRxCapacity] = {};
    size_t rx_size = 0;     // the message's bytes
    size_t rx_arrived = 0;  // RX_PAYSZR
    uint8_t rx_dr = 0;      // RXDR
    bool rx_playing = false;
    bool rx_ordered_set_seen = false;
    bool rx_crc_error = false;
    uint32_t rx_generation = 0;  // a message cut short (receiver off, disabled) stops arriving
    // Transmission.
    uint8_t tx_ordered_set = 0;
    uint16_t tx_size = 0;
    bool tx_busy = false;
    // Fixed room: the port's functions run in firmware context (the interrupt among them),
    // where the model must not allocate.
    uint8_t tx_bytes[kRxCapacity] = {};
    size_t tx_count = 0;
    UcpdModelPartner partner = {};
    uint32_t received = 0;
    uint32_t rx_bytes_lost = 0;  // bytes that found RXDR still full
    uint32_t sent = 0;
};

// The data registers' stand-ins: only their addresses matter (the DMA model maps them).
volatile uint32_t g_rxdr;
volatile uint32_t g_txdr;

uint32_t dma_read_rxdr(uint8_t, void*);
void dma_write_txdr(uint32_t value, uint8_t, void*);

State& state() {
    static State s;
    static const bool mapped = [] {
        gpdma_model_map_register(&g_rxdr, GpdmaModelRegister{dma_read_rxdr, nullptr, nullptr});
        gpdma_model_map_register(&g_txdr, GpdmaModelRegister{nullptr, dma_write_txdr, nullptr});
        return true;
    }();
    (void)mapped;
    return s;
}

// The DMA requests follow RXNE and TXIS while CFG1 enables them; under the lock, so that the
// levels leave in the order they changed.
void update_requests_locked(const State& s) {
    gpdma_model_set_request(kMcuGpdmaRequestUcpd1Rx, s.enabled && s.receiver &&
                                                         s.configuration.rx_dma &&
                                                         (s.flags & kMcuUcpdFlagRxne) != 0);
    gpdma_model_set_request(kMcuGpdmaRequestUcpd1Tx, s.enabled && s.configuration.tx_dma &&
                                                         (s.flags & kMcuUcpdFlagTxis) != 0);
}

void sync_line_now() {
    State& s = state();
    bool level;
    {
        std::lock_guard lk(s.mutex);
        s.line_sync_scheduled = false;
        level = (s.flags & s.imr) != 0;
        if (level == s.line_level) return;
        s.line_level = level;
    }
    irq_ctrl_set_level(kMcuUcpd1Line, level);
}

void sync_line_event(void*) {
    sync_line_now();
}

// The interrupt line follows SR & IMR. The controller takes its lines from model context: a
// change the firmware made is carried there by the queue.
void sync_line() {
    State& s = state();
    if (vesk_port_in_firmware_context()) {
        {
            std::lock_guard lk(s.mutex);
            if (s.line_sync_scheduled || ((s.flags & s.imr) != 0) == s.line_level) return;
            s.line_sync_scheduled = true;
        }
        sim_events_schedule(0, sync_line_event, nullptr);
        return;
    }
    sync_line_now();
}

void transmitted_event(void*) {
    State& s = state();
    UcpdModelPartner partner;
    uint8_t bytes[kRxCapacity];
    size_t size;
    uint8_t ordered_set;
    {
        std::lock_guard lk(s.mutex);
        if (!s.tx_busy) return;
        s.tx_busy = false;
        s.flags |= kMcuUcpdFlagTxMsgSent;
        ++s.sent;
        partner = s.partner;
        size = s.tx_count;
        memcpy(bytes, s.tx_bytes, size);
        s.tx_count = 0;
        ordered_set = s.tx_ordered_set;
    }
    SimTrace("ucpd", "sent").u32("bytes", static_cast<uint32_t>(size)).emit();
    if (partner.transmitted) partner.transmitted(ordered_set, bytes, size, partner.context);
    sync_line_now();
}

void hard_reset_sent_event(void*) {
    State& s = state();
    UcpdModelPartner partner;
    {
        std::lock_guard lk(s.mutex);
        s.flags |= kMcuUcpdFlagHrstSent;
        partner = s.partner;
    }
    SimTrace("ucpd", "hard-reset-sent").emit();
    if (partner.hard_reset_sent) partner.hard_reset_sent(partner.context);
    sync_line_now();
}

void rx_free_event(void*) {
    State& s = state();
    UcpdModelPartner partner;
    {
        std::lock_guard lk(s.mutex);
        partner = s.partner;
    }
    if (partner.rx_free) partner.rx_free(partner.context);
}

// From any context: the partner hears of it on the queue.
void notify_rx_free() {
    sim_events_schedule(0, rx_free_event, nullptr);
}

// The message on the wire, step by step: its ordered set detected after the preamble (RXORDDET),
// then each byte in RXDR, and after the last one, the CRC and the EOP, RXMSGEND.
void rx_byte_event(void* context) {
    State& s = state();
    const auto generation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    {
        std::lock_guard lk(s.mutex);
        if (!s.rx_playing || generation != s.rx_generation) return;
        if (!s.rx_ordered_set_seen) {
            s.rx_ordered_set_seen = true;
            s.flags |= kMcuUcpdFlagRxOrdDet;
            sim_events_schedule(s.rx_size > 0 ? kByteNs : kTrailerNs, rx_byte_event, context);
        } else if (s.rx_arrived < s.rx_size) {
            // RXDR still holds the last byte: the new one is lost.
            if (s.flags & kMcuUcpdFlagRxne) {
                s.flags |= kMcuUcpdFlagRxOvr;
                ++s.rx_bytes_lost;
            } else {
                s.rx_dr = s.rx_bytes[s.rx_arrived];
                s.flags |= kMcuUcpdFlagRxne;
            }
            ++s.rx_arrived;
            update_requests_locked(s);
            sim_events_schedule(s.rx_arrived < s.rx_size ? kByteNs : kTrailerNs, rx_byte_event,
                                context);
        } else {
            s.rx_playing = false;
            s.flags |= kMcuUcpdFlagRxMsgEnd;
            if (s.rx_crc_error) s.flags |= kMcuUcpdFlagRxErr;
            ++s.received;
        }
    }
    sync_line_now();
}

// A message cut short where it is (the receiver switched off, the peripheral disabled).
void rx_cut_locked(State& s) {
    s.rx_playing = false;
    ++s.rx_generation;
}

// A byte the firmware or the DMA takes from RXDR.
uint8_t read_rxdr() {
    uint8_t byte = 0;
    {
        State& s = state();
        std::lock_guard lk(s.mutex);
        byte = s.rx_dr;
        s.flags &= ~kMcuUcpdFlagRxne;
        update_requests_locked(s);
    }
    sync_line();
    return byte;
}

// A byte the firmware or the DMA puts in TXDR.
void write_txdr(uint8_t byte) {
    bool last = false;
    size_t size = 0;
    {
        State& s = state();
        std::lock_guard lk(s.mutex);
        if (!s.tx_busy || s.tx_count >= s.tx_size || s.tx_count >= kRxCapacity) {
            s.flags |= kMcuUcpdFlagTxUnd;
        } else {
            s.tx_bytes[s.tx_count++] = byte;
            if (s.tx_count == s.tx_size) {
                s.flags &= ~kMcuUcpdFlagTxis;
                last = true;
                size = s.tx_size;
            }
        }
        update_requests_locked(s);
    }
    if (last) sim_events_schedule(ucpd_model_frame_ns(size), transmitted_event, nullptr);
    sync_line();
}

uint32_t dma_read_rxdr(uint8_t, void*) {
    return read_rxdr();
}

void dma_write_txdr(uint32_t value, uint8_t, void*) {
    write_txdr(static_cast<uint8_t>(value));
}

void ucpd_power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    const UcpdModelPartner partner = s.partner;
    s.configuration = {};
    s.enabled = s.sink = s.receiver = s.tx_busy = false;
    s.detectors[0] = s.detectors[1] = false;
    s.line = 0;
    s.flags = s.imr = 0;
    s.line_level = s.line_sync_scheduled = false;
    s.rx_size = s.rx_arrived = 0;
    s.rx_dr = 0;
    rx_cut_locked(s);
    s.tx_size = 0;
    s.tx_count = 0;
    s.received = s.sent = 0;
    s.rx_bytes_lost = 0;
    // The far end stays wired (it is the board's); it shows its lines again.
    s.partner = partner;
    s.cc[0] = s.cc[1] = 0;
    update_requests_locked(s);
}

}  // namespace

SIM_MODEL(ucpd_model) = {
    .name = "ucpd",
    .after = {"irq_ctrl"},
    .power_on = ucpd_power_on,
};

void ucpd_model_set_partner(const UcpdModelPartner* partner) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.partner = partner != nullptr ? *partner : UcpdModelPartner{};
}

uint64_t ucpd_model_frame_ns(size_t size) {
    return kOrderedSetNs + size * kByteNs + kTrailerNs;
}

void ucpd_model_set_cc(uint8_t cc1, uint8_t cc2) {
    sim_require_model_context("ucpd_model_set_cc");
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        const uint8_t levels[2] = {static_cast<uint8_t>(cc1 & 3), static_cast<uint8_t>(cc2 & 3)};
        for (int i = 0; i < 2; ++i) {
            if (levels[i] != s.cc[i] && s.enabled && s.detectors[i])
                s.flags |= i == 0 ? kMcuUcpdFlagTypecEvt1 : kMcuUcpdFlagTypecEvt2;
            s.cc[i] = levels[i];
        }
    }
    SimTrace("ucpd", "cc").u32("cc1", cc1).u32("cc2", cc2).emit();
    sync_line_now();
}

bool ucpd_model_receive(uint8_t ordered_set, const uint8_t* bytes, size_t size, bool crc_error) {
    sim_require_model_context("ucpd_model_receive");
    State& s = state();
    uint32_t generation;
    {
        std::lock_guard lk(s.mutex);
        if (!s.enabled || !s.receiver || s.line == 0 || ordered_set > 7 ||
            (s.configuration.rx_ordered_sets & (1u << ordered_set)) == 0)
            return false;
        // A message still arriving is cut by this one; RXDR's last byte, unread, is overrun.
        if (s.rx_playing) rx_cut_locked(s);
        if (s.flags & kMcuUcpdFlagRxne) s.flags |= kMcuUcpdFlagRxOvr;
        s.rx_ordered_set = ordered_set;
        s.rx_size = size < kRxCapacity ? size : kRxCapacity;
        memcpy(s.rx_bytes, bytes, s.rx_size);
        s.rx_arrived = 0;
        s.rx_crc_error = crc_error;
        s.rx_playing = true;
        s.rx_ordered_set_seen = false;
        generation = ++s.rx_generation;
    }
    SimTrace("ucpd", "received").u32("bytes", static_cast<uint32_t>(size)).emit();
    sim_events_schedule(kOrderedSetNs, rx_byte_event,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(generation)));
    return true;
}

bool ucpd_model_rx_pending(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.enabled && s.receiver &&
           (s.rx_playing ||
            (s.flags & (kMcuUcpdFlagRxOrdDet | kMcuUcpdFlagRxne | kMcuUcpdFlagRxMsgEnd)) != 0);
}

bool ucpd_model_receive_hard_reset(void) {
    sim_require_model_context("ucpd_model_receive_hard_reset");
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        if (!s.enabled || !s.receiver || s.line == 0 ||
            (s.configuration.rx_ordered_sets & kMcuUcpdRxOrderedSetHardReset) == 0)
            return false;
        s.flags |= kMcuUcpdFlagRxHrstDet;
    }
    SimTrace("ucpd", "hard-reset-received").emit();
    sync_line_now();
    return true;
}

UcpdModelState ucpd_model_state(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    UcpdModelState out = {};
    out.enabled = s.enabled;
    out.sink = s.sink;
    out.detectors[0] = s.detectors[0];
    out.detectors[1] = s.detectors[1];
    out.line = s.line;
    out.receiver = s.receiver;
    out.cc[0] = s.cc[0];
    out.cc[1] = s.cc[1];
    out.flags = s.flags;
    out.interrupts = s.imr;
    out.rx_dma = s.configuration.rx_dma;
    out.tx_dma = s.configuration.tx_dma;
    out.messages_received = s.received;
    out.messages_sent = s.sent;
    out.rx_bytes_lost = s.rx_bytes_lost;
    return out;
}

// ---- The port.

void mcu_ucpd_configure(const McuUcpdConfiguration* configuration) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (!s.enabled) s.configuration = *configuration;
}

void mcu_ucpd_enable(bool enabled) {
    {
        State& s = state();
        std::lock_guard lk(s.mutex);
        s.enabled = enabled;
        if (!enabled) {
            s.receiver = s.tx_busy = false;
            s.flags = 0;
            rx_cut_locked(s);
        }
        update_requests_locked(s);
    }
    if (!enabled) notify_rx_free();
    sync_line();
}

void mcu_ucpd_set_sink(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.sink = true;
}

void mcu_ucpd_set_detectors(bool cc1, bool cc2) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.detectors[0] = cc1;
    s.detectors[1] = cc2;
}

void mcu_ucpd_select_line(uint8_t line) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.line = line == 1 || line == 2 ? line : 0;
}

void mcu_ucpd_set_receiver(bool enabled) {
    {
        State& s = state();
        std::lock_guard lk(s.mutex);
        s.receiver = enabled && s.enabled;
        if (!s.receiver) rx_cut_locked(s);
        update_requests_locked(s);
    }
    if (!enabled) notify_rx_free();
}

uint8_t mcu_ucpd_cc_state(uint8_t line) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (!s.enabled || !s.sink || (line != 1 && line != 2)) return 0;
    return s.cc[line - 1];
}

uint32_t mcu_ucpd_get_flags(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.flags;
}

void mcu_ucpd_clear_flags(uint32_t flags) {
    bool read_out = false;
    {
        State& s = state();
        std::lock_guard lk(s.mutex);
        // TXIS and RXNE follow the data registers; ICR does not clear them.
        read_out = (flags & s.flags & kMcuUcpdFlagRxMsgEnd) != 0;
        s.flags &= ~(flags & ~(kMcuUcpdFlagTxis | kMcuUcpdFlagRxne));
    }
    if (read_out) notify_rx_free();
    sync_line();
}

void mcu_ucpd_set_interrupts(uint32_t flags) {
    {
        State& s = state();
        std::lock_guard lk(s.mutex);
        s.imr = flags;
    }
    sync_line();
}

uint8_t mcu_ucpd_rx_ordered_set(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.rx_ordered_set;
}

uint16_t mcu_ucpd_rx_size(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return static_cast<uint16_t>(s.rx_arrived);
}

uint8_t mcu_ucpd_read_rx_data(void) {
    return read_rxdr();
}

const volatile void* mcu_ucpd_rxdr_address(void) {
    state();  // the registers mapped
    return &g_rxdr;
}

void mcu_ucpd_set_tx_ordered_set(McuUcpdOrderedSet ordered_set) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.tx_ordered_set = ordered_set;
}

void mcu_ucpd_set_tx_size(uint16_t size) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.tx_size = size;
}

void mcu_ucpd_send(void) {
    {
        State& s = state();
        std::lock_guard lk(s.mutex);
        if (!s.enabled || s.line == 0) {
            s.flags |= kMcuUcpdFlagTxMsgDisc;
        } else if (!s.tx_busy) {
            s.tx_busy = true;
            s.tx_count = 0;
            if (s.tx_size > 0) s.flags |= kMcuUcpdFlagTxis;
        }
        update_requests_locked(s);
    }
    sync_line();
}

void mcu_ucpd_write_tx_data(uint8_t byte) {
    write_txdr(byte);
}

volatile void* mcu_ucpd_txdr_address(void) {
    state();  // the registers mapped
    return &g_txdr;
}

void mcu_ucpd_send_hard_reset(void) {
    {
        State& s = state();
        std::lock_guard lk(s.mutex);
        if (!s.enabled || s.line == 0) {
            s.flags |= kMcuUcpdFlagHrstDisc;
        } else {
            s.tx_busy = false;
            sim_events_schedule(ucpd_model_frame_ns(0), hard_reset_sent_event, nullptr);
        }
    }
    sync_line();
}
