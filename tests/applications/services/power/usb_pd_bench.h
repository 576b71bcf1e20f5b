// The USB power delivery sink's protocol and policy against the scriptable source model, on a
// millisecond clock of the test's own: the bench plays the receive interrupt (GoodCRC from the
// wire rule), the event handler (the policy's calls) and the keep-alive timer, and records what
// the sink tells the power service and what it logs.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include <pd_source_model.h>
#include <usb_pd_policy.h>

struct PdReport {
    uint32_t mv;
    uint32_t ma;
    bool operator==(const PdReport&) const = default;
};

class PdBench {
  public:
    PdBench() : source([this](const PdSourceFrame& f) { to_sink.push_back(f); }) {
        pd_sink_init(&sink);
    }

    // The power service's side: started once charging, and asking for 9 V after a 5 V contract
    // when more than one capability is known.
    bool nine_volt_policy = true;
    // The kernel timer of the PPS keep-alive runs.
    bool keep_alive_timer = true;
    // The GoodCRC the sink sends for the next control message of this type is lost on the wire
    // (-1: none), so the source sends that message again.
    int lose_good_crc_for_control = -1;

    void start() {
        PdActions a;
        pd_sink_start(&sink, source.cc_level(1), source.cc_level(2), &a);
        apply(a);
        pump();
    }
    // The board's CC detector: a change of the source's levels reaches the sink.
    void cc_changed() {
        PdActions a;
        pd_sink_cc_state(&sink, source.cc_level(1), source.cc_level(2), &a);
        apply(a);
        pump();
    }
    void request(uint32_t mv, uint32_t ma = 0) {
        PdActions a;
        pd_sink_request(&sink, mv, ma, &a);
        apply(a);
        pump();
    }
    // Moves the clock on by `ms`, one millisecond at a time.
    void run(uint32_t ms) {
        for (uint32_t i = 0; i < ms; ++i) {
            pump();  // what the source sent outside the clock arrives first
            ++now;
            source.advance(1);
            if (keep_alive_timer && keep_alive_armed && now >= keep_alive_at) {
                keep_alive_armed = false;
                ++keep_alives;
                PdActions a;
                pd_sink_keep_alive(&sink, &a);
                apply(a);
            }
            pump();
        }
    }

    bool logged(PdLogId id) const {
        for (const auto& l : logs)
            if (l.id == id) return true;
        return false;
    }
    size_t count_logged(PdLogId id) const {
        size_t n = 0;
        for (const auto& l : logs) n += l.id == id;
        return n;
    }
    // Messages the sink sent of a type (data messages with `data`).
    size_t sent(uint8_t type, bool data) const {
        size_t n = 0;
        for (const auto& m : source.messages_from_sink()) {
            const PdHeaderSop0 h = pd_header_unpack(static_cast<uint16_t>(m[0] | m[1] << 8));
            n += h.msg_type == type && (h.nb_objects > 0) == data;
        }
        return n;
    }

    PdSourceModel source;
    PdSinkState sink;
    std::vector<PdReport> reports;
    struct Logged {
        PdLogId id;
        uint32_t a, b;
    };
    std::vector<Logged> logs;
    bool rx_on = false;
    uint32_t good_crcs_sent = 0;
    uint32_t good_crcs_lost = 0;
    uint32_t keep_alives = 0;
    uint32_t now = 0;

  private:
    void apply(const PdActions& a) {
        for (uint8_t i = 0; i < a.log_count; ++i)
            logs.push_back({a.log[i].id, a.log[i].a, a.log[i].b});
        if (a.rx == PdRxOn) rx_on = true;
        if (a.rx == PdRxOff) rx_on = false;
        if (a.keep_alive == PdTimerStart) {
            keep_alive_armed = true;
            keep_alive_at = now + kPdKeepAliveMs;
        } else if (a.keep_alive == PdTimerStop) {
            keep_alive_armed = false;
        }
        for (uint8_t i = 0; i < a.tx_count; ++i) {
            const PdTransmission& t = a.tx[i];
            to_source.push_back({t.hard_reset, std::vector<uint8_t>(t.bytes, t.bytes + t.size)});
        }
        if (a.report) {
            reports.push_back({a.report_mv, a.report_ma});
            if (nine_volt_policy && a.report_mv == 5000 && sink.caps.cap_number > 1 && sink.started)
                pending_nine_volt = true;
        }
    }

    void pump() {
        while (!to_sink.empty() || !to_source.empty() || pending_nine_volt) {
            if (pending_nine_volt) {
                pending_nine_volt = false;
                PdActions a;
                pd_sink_request(&sink, 9000, 0, &a);
                apply(a);
                continue;
            }
            if (!to_source.empty()) {
                const PdSourceFrame f = to_source.front();
                to_source.pop_front();
                source.on_sink_frame(f);
                continue;
            }
            const PdSourceFrame f = to_sink.front();
            to_sink.pop_front();
            PdActions a;
            if (f.hard_reset) {
                pd_sink_hard_reset(&sink, &a);
                apply(a);
                continue;
            }
            if (!rx_on) continue;  // the receiver is off: nothing arrives
            uint8_t ack[kPdHeaderSize];
            if (pd_good_crc_for(f.bytes.data(), f.bytes.size(), ack)) {
                ++good_crcs_sent;
                const PdHeaderSop0 h =
                    pd_header_unpack(static_cast<uint16_t>(f.bytes[0] | f.bytes[1] << 8));
                if (h.nb_objects == 0 && h.msg_type == lose_good_crc_for_control) {
                    lose_good_crc_for_control = -1;
                    ++good_crcs_lost;
                } else {
                    to_source.push_back({false, {ack[0], ack[1]}});
                }
            }
            pd_sink_rx(&sink, 0, f.bytes.data(), f.bytes.size(), &a);
            apply(a);
        }
    }

    std::deque<PdSourceFrame> to_sink;
    std::deque<PdSourceFrame> to_source;
    bool keep_alive_armed = false;
    uint32_t keep_alive_at = 0;
    bool pending_nine_volt = false;
};
