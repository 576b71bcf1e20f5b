/*
 * Simulates the source side of a USB Power Delivery link. It advertises capabilities built from
 * the configured offers and acknowledges well-formed sink messages with a GoodCRC. It judges each
 * Request against the offers and answers Accept, then PS_RDY, or Reject. Outgoing messages leave
 * through the send_ callback, and only one at a time waits in awaiting_ for its GoodCRC; if none
 * comes it is resent, then dropped for a capabilities repeat or ended by a hard reset. Time moves
 * only through advance, which fires the six timers in deadline order, and start_hard_reset is the
 * shared reset path for attach, detach, sink hard resets and timeouts.
 */
#include "pd_source_model.h"

#include <stdio.h>

#include <utility>

namespace {

// Message header fields (USB PD, SOP).
constexpr uint8_t kGoodCrc = 1, kAccept = 3, kReject = 4, kPsRdy = 6;
constexpr uint8_t kSourceCapabilities = 1, kRequest = 2;
constexpr uint32_t kSafe5VMv = 5000;

// Header bit positions, low to high: type 4:0, data role 5, revision 7:6, power role 8, id 11:9,
// object count 14:12, extended 15.
struct Header {
    uint8_t type, data_role, revision, power_role, id, count;
    bool extended;
};

// The caller must pass at least two bytes; the header is little-endian, so bytes[0] holds bits
// 7:0.
Header unpack(const std::vector<uint8_t>& bytes) {
    const unsigned raw = bytes[0] | bytes[1] << 8;
    return {static_cast<uint8_t>(raw & 0x1f),
            static_cast<uint8_t>(raw >> 5 & 1),
            static_cast<uint8_t>(raw >> 6 & 3),
            static_cast<uint8_t>(raw >> 8 & 1),
            static_cast<uint8_t>(raw >> 9 & 7),
            static_cast<uint8_t>(raw >> 12 & 7),
            (raw >> 15 & 1) != 0};
}

// Data objects follow the 2-byte header at 4 bytes each, little-endian, so index 1 reads bytes
// 6..9. The top byte is widened first so a value of 0x80 or more does not shift into the sign bit
// of the promoted int.
uint32_t object(const std::vector<uint8_t>& bytes, size_t index) {
    const size_t at = 2 + 4 * index;
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Power role bit 8 is always set, and the object count fills a 3-bit field. Example: type 1, data
// role 1, revision 2, id 3 and two objects give raw 0x27A1, sent as A1 27 followed by the objects.
std::vector<uint8_t> message(uint8_t type, uint8_t data_role, uint8_t revision, uint8_t id,
                             const std::vector<uint32_t>& objects) {
    const unsigned raw = type | data_role << 5 | revision << 6 | 1u << 8 | id << 9 |
                         static_cast<unsigned>(objects.size()) << 12;
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8)};
    for (uint32_t o : objects)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(o >> (8 * i)));
    return bytes;
}

}  // namespace

PdSourceModel::PdSourceModel(Send send) : send_(std::move(send)) {}

void PdSourceModel::set_offers(std::vector<PdSourceOffer> offers) {
    offers_ = std::move(offers);
    // Each offer becomes one capabilities object, and the header's count field holds at most 7.
    if (offers_.size() > 7) offers_.resize(7);
}
void PdSourceModel::set_revision(uint8_t revision) {
    revision_ = revision;
}
void PdSourceModel::set_ufp_data_role(bool ufp) {
    ufp_ = ufp;
}
void PdSourceModel::set_transition_ms(uint32_t ms) {
    transition_ms_ = ms;
}
void PdSourceModel::set_patience_ms(uint32_t ms) {
    patience_ms_ = ms;
}
void PdSourceModel::set_refuse_requests(bool refuse) {
    refuse_ = refuse;
}
void PdSourceModel::set_cc(uint8_t line, uint8_t level) {
    cc_line_ = line;
    cc_level_ = level;
}

// start_hard_reset arms the recovery timer, so it is disarmed afterwards; the first capabilities
// come from caps_timer_, kFirstCapsMs after attach.
void PdSourceModel::attach() {
    attached_ = true;
    start_hard_reset(false);
    hard_resets_received_ = 0;
    arm(caps_timer_, kFirstCapsMs);
    recover_timer_.armed = false;
}

// The reset runs while still attached, and attached_ is cleared last; after that advance fires
// nothing and sink frames are ignored.
void PdSourceModel::detach() {
    start_hard_reset(false);
    recover_timer_.armed = false;
    attached_ = false;
}

// Unlike a hard reset from the sink, this one is signalled and counted in hard_resets_sent_.
void PdSourceModel::hard_reset() {
    if (attached_) start_hard_reset(true);
}

void PdSourceModel::send_message(std::vector<uint8_t> bytes) {
    // A frame needs its two header bytes, because on_good_crc reads the id from awaiting_.
    if (bytes.size() >= 2) send_frame(std::move(bytes));
}

void PdSourceModel::send_control(uint8_t type) {
    send_ctrl(type);
}

// ---- Sending, and waiting for the GoodCRC.

void PdSourceModel::send_frame(std::vector<uint8_t> bytes) {
    // A new send replaces whatever waited in awaiting_ and restarts its retry count and receive
    // timer.
    if (!attached_) return;
    awaiting_ = bytes;
    awaiting_tries_ = 0;
    arm(receive_timer_, kReceiveMs + patience_ms_);
    send_({false, std::move(bytes)});
}

void PdSourceModel::send_ctrl(uint8_t type) {
    // Cleared so that a timeout on this message ends in a hard reset rather than a capabilities
    // repeat.
    awaiting_is_caps_ = false;
    send_frame(message(type, ufp_ ? 0 : 1, revision_, tx_id_, {}));
}

void PdSourceModel::send_caps() {
    // Without offers it is a USB-C source that does not speak Power Delivery.
    if (offers_.empty()) return;
    std::vector<uint32_t> pdos;
    // PPS object: type 3 at bits 31:30, maximum and minimum voltage in 100 mV units at 24:17 and
    // 15:8, current in 50 mA units at 6:0. Otherwise voltage in 50 mV units at 19:10 and current
    // in 10 mA units at 9:0: 9000 mV and 3000 mA give 180 << 10 | 300 = 0x2D12C.
    for (const PdSourceOffer& o : offers_) {
        if (o.pps) {
            pdos.push_back(3u << 30 | (o.voltage_max_mv / 100 & 0xff) << 17 |
                           (o.voltage_min_mv / 100 & 0xff) << 8 | (o.current_ma / 50 & 0x7f));
        } else {
            pdos.push_back((o.voltage_max_mv / 50 & 0x3ff) << 10 | (o.current_ma / 10 & 0x3ff));
        }
    }
    // Counts capabilities sent since the last acknowledged one; fire stops repeating them once
    // this reaches kCapsCount.
    ++caps_sent_;
    awaiting_is_caps_ = true;
    send_frame(message(kSourceCapabilities, ufp_ ? 0 : 1, revision_, tx_id_, pdos));
}

void PdSourceModel::on_good_crc(uint8_t id) {
    // A GoodCRC with nothing waiting, or with another id, is ignored and the receive timer keeps
    // running.
    if (awaiting_.empty() || id != unpack(awaiting_).id) return;
    const Header sent = unpack(awaiting_);
    awaiting_.clear();
    receive_timer_.armed = false;
    // The id field is 3 bits wide, so 7 wraps to 0; resends before this point reuse the same id.
    tx_id_ = static_cast<uint8_t>((tx_id_ + 1) & 7);
    // After capabilities the sink has kSenderResponseMs plus patience to request. After Accept the
    // supply takes transition_ms_. After PS_RDY the pending contract takes effect, and a PPS
    // contract must be renewed by a request within kPpsTimeoutMs.
    if (sent.count > 0 && sent.type == kSourceCapabilities) {
        caps_sent_ = 0;
        arm(response_timer_, kSenderResponseMs + patience_ms_);
    } else if (sent.count == 0 && sent.type == kAccept) {
        arm(transition_timer_, transition_ms_);
    } else if (sent.count == 0 && sent.type == kPsRdy) {
        contract_ = pending_;
        if (contract_.pps) arm(pps_timer_, kPpsTimeoutMs);
    }
}

// ---- Receiving.

void PdSourceModel::on_sink_frame(const PdSourceFrame& frame) {
    if (!attached_) return;
    if (frame.hard_reset) {
        ++hard_resets_received_;
        start_hard_reset(false);
        return;
    }
    if (frame.bytes.size() < 2) return;
    const Header h = unpack(frame.bytes);
    // The sink's GoodCRC is consumed here and is neither acknowledged nor logged.
    if (h.count == 0 && h.type == kGoodCrc && !h.extended) {
        on_good_crc(h.id);
        return;
    }
    // A non-extended frame whose length disagrees with its object count gets no GoodCRC and is not
    // logged.
    if (frame.bytes.size() != 2 + 4u * h.count && !h.extended) return;  // a bad CRC in effect
    from_sink_.push_back(frame.bytes);
    // The GoodCRC goes out at once, with the received id.
    const unsigned ack = kGoodCrc | (ufp_ ? 0 : 1) << 5 | revision_ << 6 | 1u << 8 | h.id << 9;
    send_({false, {static_cast<uint8_t>(ack), static_cast<uint8_t>(ack >> 8)}});
    // Reset sets last_rx_id_ to -1, which no id 0..7 equals, so the first message after a reset is
    // always processed.
    if (h.id == last_rx_id_) {
        ++duplicates_;  // a retry of what was already taken
        return;
    }
    last_rx_id_ = h.id;
    // Only a non-extended Request with one object is acted on; other messages are only
    // acknowledged and logged.
    if (h.count == 1 && h.type == kRequest && !h.extended) on_request(object(frame.bytes, 0), h.id);
}

void PdSourceModel::on_request(uint32_t rdo, uint8_t) {
    ++requests_;
    // A request stops the response timer's hard reset and the PPS timer, which the next
    // acknowledged PS_RDY re-arms.
    response_timer_.armed = false;
    pps_timer_.armed = false;
    // Position is 1-based in bits 31:28; 0, a position past the offers, or any request while
    // refuse_ is set is rejected.
    const unsigned position = rdo >> 28;
    bool valid = position >= 1 && position <= offers_.size() && !refuse_;
    PdSourceContract asked = {};
    if (valid) {
        const PdSourceOffer& o = offers_[position - 1];
        asked.position = static_cast<uint8_t>(position);
        asked.pps = o.pps;
        if (o.pps) {
            // Voltage is in 20 mV units at bits 20:9 and current in 50 mA units at 6:0; a voltage
            // field of 450 asks for 9000 mV.
            asked.voltage_mv = 20 * (rdo >> 9 & 0xfff);
            asked.current_ma = 50 * (rdo & 0x7f);
            valid = asked.voltage_mv >= o.voltage_min_mv && asked.voltage_mv <= o.voltage_max_mv &&
                    asked.current_ma <= o.current_ma;
        } else {
            asked.voltage_mv = o.voltage_max_mv;
            // Operating current is in 10 mA units at bits 19:10, and it must not exceed the field
            // at bits 9:0.
            asked.current_ma = 10 * (rdo >> 10 & 0x3ff);
            valid = asked.current_ma <= o.current_ma && (rdo & 0x3ff) >= (rdo >> 10 & 0x3ff);
        }
    }
    if (!valid) {
        ++rejected_;
        send_ctrl(kReject);
        return;
    }
    // The contract changes only when the sink acknowledges PS_RDY; a rejected request leaves
    // pending_ and contract_ as they were.
    pending_ = asked;
    send_ctrl(kAccept);
}

// ---- Hard resets and time.

void PdSourceModel::start_hard_reset(bool sent_by_us) {
    if (sent_by_us) {
        ++hard_resets_sent_;
        send_({true, {}});
    }
    tx_id_ = 0;
    last_rx_id_ = -1;
    vbus_mv_ = kSafe5VMv;
    awaiting_.clear();
    caps_sent_ = 0;
    contract_ = {};
    pending_ = {};
    // Every timer stops, recover_timer_ included, and then only it is armed, so capabilities go
    // out again kHardResetRecoverMs later.
    for (Timer* t : {&caps_timer_, &receive_timer_, &response_timer_, &transition_timer_,
                     &pps_timer_, &recover_timer_})
        t->armed = false;
    arm(recover_timer_, kHardResetRecoverMs);
}

void PdSourceModel::arm(Timer& timer, uint32_t in_ms) {
    timer.armed = true;
    timer.at = now_ + in_ms;
}

void PdSourceModel::fire(uint32_t at) {
    // A due timer is disarmed as it is reported, so each deadline fires once unless it is
    // re-armed.
    auto due = [at](Timer& t) {
        if (!t.armed || t.at > at) return false;
        t.armed = false;
        return true;
    };
    // A message without a GoodCRC is resent up to kRetryCount times, so it goes out kRetryCount +
    // 1 times in all. Then capabilities are dropped and repeated while caps_sent_ is below
    // kCapsCount; any other message ends in a hard reset.
    if (due(receive_timer_) && !awaiting_.empty()) {
        if (awaiting_tries_ < kRetryCount) {
            ++awaiting_tries_;
            ++retries_;
            arm(receive_timer_, kReceiveMs + patience_ms_);
            send_({false, awaiting_});
        } else if (awaiting_is_caps_) {
            awaiting_.clear();
            if (caps_sent_ < kCapsCount) arm(caps_timer_, kCapsRepeatMs);
        } else {
            awaiting_.clear();
            start_hard_reset(true);
        }
    }
    if (due(recover_timer_) || due(caps_timer_)) send_caps();
    if (due(response_timer_)) start_hard_reset(true);
    if (due(transition_timer_)) {
        vbus_mv_ = pending_.voltage_mv;  // the supply has reached the new voltage
        send_ctrl(kPsRdy);
    }
    if (due(pps_timer_)) start_hard_reset(true);
}

void PdSourceModel::advance(uint32_t ms) {
    // Fires deadlines one at a time, moving now_ to each so that timers armed while firing count
    // from it. Example: from now_ 0, advance(100) with capabilities due at 30 fires them at 30,
    // then whatever falls due by 100, and leaves now_ at 100.
    const uint32_t target = now_ + ms;
    for (;;) {
        uint32_t next = target;
        bool any = false;
        for (const Timer* t : {&caps_timer_, &receive_timer_, &response_timer_, &transition_timer_,
                               &pps_timer_, &recover_timer_}) {
            if (t->armed && t->at <= next) {
                next = t->at;
                any = true;
            }
        }
        if (!any || !attached_) break;
        now_ = next;
        fire(next);
    }
    now_ = target;
}

// The earliest absolute deadline, or UINT32_MAX when detached or when nothing is armed.
uint32_t PdSourceModel::next_due_ms() const {
    uint32_t next = UINT32_MAX;
    if (!attached_) return next;
    for (const Timer* t : {&caps_timer_, &receive_timer_, &response_timer_, &transition_timer_,
                           &pps_timer_, &recover_timer_}) {
        if (t->armed && t->at < next) next = t->at;
    }
    return next;
}

std::string PdSourceModel::describe() const {
    // snprintf cuts off output longer than 191 characters.
    char line[192];
    snprintf(line, sizeof line,
             "attached %d contract %u mV %u mA pos %u%s requests %u rejected %u hard resets %u/%u "
             "vbus %u mV",
             attached_ ? 1 : 0, contract_.voltage_mv, contract_.current_ma, contract_.position,
             contract_.pps ? " pps" : "", requests_, rejected_, hard_resets_sent_,
             hard_resets_received_, vbus_mv());
    return line;
}
