// Host model of UCPD1 (ucpd_model.h).
#include "ucpd_model.h"

#include <string.h>

#include <mutex>

#include <mcu/ucpd.h>
#include <vesk_port.h>

#include "irq_ctrl.h"
#include "sim_context.h"
#include "sim_events.h"
#include "sim_trace.h"

namespace {

constexpr size_t kRxCapacity = 64;
constexpr uint64_t kBitNs = 3333;  // 300 kbit/s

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
    // Reception.
    uint8_t rx_ordered_set = 0;
    uint8_t rx_bytes[kRxCapacity] = {};
    size_t rx_size = 0;
    size_t rx_read = 0;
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
    uint32_t sent = 0;
};

State& state() {
    static State s;
    return s;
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
    s.rx_size = s.rx_read = 0;
    s.tx_size = 0;
    s.tx_count = 0;
    s.received = s.sent = 0;
    // The far end stays wired (it is the board's); it shows its lines again.
    s.partner = partner;
    s.cc[0] = s.cc[1] = 0;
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
    // Preamble 64 bits, SOP 20, the bytes and the CRC in 4b5b (10 bits a byte), EOP 5.
    return (64 + 20 + 10 * (size + 4) + 5) * kBitNs;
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
    {
        std::lock_guard lk(s.mutex);
        if (!s.enabled || !s.receiver || s.line == 0 || ordered_set > 7 ||
            (s.configuration.rx_ordered_sets & (1u << ordered_set)) == 0)
            return false;
        if (s.rx_read < s.rx_size) s.flags |= kMcuUcpdFlagRxOvr;  // the last was not read out
        s.rx_ordered_set = ordered_set;
        s.rx_size = size < kRxCapacity ? size : kRxCapacity;
        memcpy(s.rx_bytes, bytes, s.rx_size);
        s.rx_read = 0;
        s.flags |= kMcuUcpdFlagRxOrdDet | kMcuUcpdFlagRxMsgEnd;
        if (s.rx_size > 0) s.flags |= kMcuUcpdFlagRxne;
        if (crc_error) s.flags |= kMcuUcpdFlagRxErr;
        ++s.received;
    }
    SimTrace("ucpd", "received").u32("bytes", static_cast<uint32_t>(size)).emit();
    sync_line_now();
    return true;
}

bool ucpd_model_rx_pending(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.enabled && s.receiver &&
           (s.flags & (kMcuUcpdFlagRxOrdDet | kMcuUcpdFlagRxne | kMcuUcpdFlagRxMsgEnd)) != 0;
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
    return {s.enabled, s.sink,     {s.detectors[0], s.detectors[1]},
            s.line,    s.receiver, {s.cc[0], s.cc[1]},
            s.flags,   s.imr,      s.received,
            s.sent};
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
        }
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
    return static_cast<uint16_t>(s.rx_read);
}

uint8_t mcu_ucpd_read_rx_data(void) {
    uint8_t byte = 0;
    {
        State& s = state();
        std::lock_guard lk(s.mutex);
        if (s.rx_read < s.rx_size) byte = s.rx_bytes[s.rx_read++];
        if (s.rx_read >= s.rx_size) s.flags &= ~kMcuUcpdFlagRxne;
    }
    sync_line();
    return byte;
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
    }
    sync_line();
}

void mcu_ucpd_write_tx_data(uint8_t byte) {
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
    }
    if (last) sim_events_schedule(ucpd_model_frame_ns(size), transmitted_event, nullptr);
    sync_line();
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
