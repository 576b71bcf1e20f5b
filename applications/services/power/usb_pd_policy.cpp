#include "usb_pd_policy.h"

#include <string.h>

namespace {

constexpr uint8_t kOrderedSetSop = 0;

struct LogText {
    PdLogLevel level;
    const char* format;
};

constexpr LogText kLogTexts[PdLogCount] = {
    {PdLogLevelDebug, "CC change line:%u level:%u"},
    {PdLogLevelWarn, "Unknown Ordered Set type %u"},
    {PdLogLevelWarn, "Unsupported ext msg %u"},
    {PdLogLevelWarn, "Unsupported data msg %u"},
    {PdLogLevelWarn, "Unsupported control msg %u"},
    {PdLogLevelDebug, "Request fixed cap %u"},
    {PdLogLevelDebug, "Request PPS cap %u"},
    {PdLogLevelWarn, "HRST"},
    {PdLogLevelWarn, "Fallback to passive mode"},
    {PdLogLevelWarn, "Rx error"},
    {PdLogLevelWarn, "Message of %u bytes refused (header with %u objects)"},
    {PdLogLevelWarn, "GoodCRC for message %u while %u was sent"},
    {PdLogLevelWarn, "Message id %u kept over the hard reset"},
    {PdLogLevelWarn, "Control msg %u not accepted, answered as unsupported"},
    {PdLogLevelWarn, "Message %u from a UFP partner ignored"},
    {PdLogLevelDebug, "Message %u with id %u again: a retry, dropped"},
};

void log(PdActions* out, PdLogId id, uint32_t a = 0, uint32_t b = 0) {
    if (out->log_count >= sizeof out->log / sizeof out->log[0]) return;
    out->log[out->log_count++] = {id, a, b};
}

void report(PdActions* out, uint32_t mv, uint32_t ma) {
    out->report = true;
    out->report_mv = mv;
    out->report_ma = ma;
}

void send(PdSinkState* s, PdActions* out, uint8_t type, const uint32_t* objects, uint8_t count) {
    if (out->tx_count >= sizeof out->tx / sizeof out->tx[0]) return;
    PdTransmission& tx = out->tx[out->tx_count++];
    PdHeaderSop0 h = {};
    h.msg_type = type;
    h.data_role = PdDataRoleUfp;
    h.power_role = PdPowerRoleSink;
    h.revision = s->src_rev_id;
    h.msg_id = s->tx_msg_id;
    tx.hard_reset = false;
    tx.size = static_cast<uint8_t>(pd_message_write(h, objects, count, tx.bytes));
}

void send_hard_reset(PdActions* out) {
    if (out->tx_count >= sizeof out->tx / sizeof out->tx[0]) return;
    PdTransmission& tx = out->tx[out->tx_count++];
    memset(&tx, 0, sizeof tx);
    tx.hard_reset = true;
}

// Not_Supported exists from revision 3.0 on; an older partner gets Reject.
void send_not_supported(PdSinkState* s, PdActions* out) {
    send(s, out, s->src_rev_id >= PdRevision30 ? PdMsgNotSupported : PdMsgReject, nullptr, 0);
}

void reset_request(PdSinkState* s) {
    s->req_voltage = kPdDefaultVoltageMv;
    s->req_current = 0;
}

void forget_rx_msg_id(PdSinkState* s) {
    s->rx_msg_id_known = false;
    s->rx_msg_id = 0;
}

void apply_line(PdSinkState* s, uint8_t line, uint8_t level, PdActions* out) {
    uint32_t passive = PdCClineCurrentUsb500ma;
    forget_rx_msg_id(s);
    if (line != 0) {
        out->rx = PdRxOn;
        out->rx_line = line;
        s->tx_msg_id = 0;
        s->src_rev_id = PdRevision30;
        passive = pd_passive_current(level);
    } else {
        out->rx = PdRxOff;
    }
    s->caps.cc_line = line;
    s->caps.passive_mode_current = passive;
    s->caps.cap_number = 0;
    s->caps.cap_id_current = 0;
    report(out, kPdDefaultVoltageMv, passive);
}

void stop_keep_alive(PdSinkState* s, PdActions* out) {
    s->pps_keep_alive = false;
    out->keep_alive = PdTimerStop;
}

void send_pps_request(PdSinkState* s, PdActions* out) {
    const uint32_t rdo = pd_request_pps(s->req_cap_id, s->req_voltage, s->req_current);
    send(s, out, PdMsgRequest, &rdo, 1);
    out->keep_alive = PdTimerStart;
}

// ---- Where this sink departs from a conforming one. Each departure is logged when it happens;
// mending one is a change here (and in the test that records it), nowhere else.

// A GoodCRC's id is not compared with the message sent, and nothing is sent again when the
// GoodCRC is missing: the counter simply advances on every GoodCRC.
void pd_gap_good_crc(PdSinkState* s, const PdHeaderSop0& h, PdActions* out) {
    if (h.msg_id != s->tx_msg_id) log(out, PdLogGapGoodCrcId, h.msg_id, s->tx_msg_id);
    s->tx_msg_id = static_cast<uint8_t>((s->tx_msg_id + 1) & 7);
}

// A hard reset leaves the message id counter where it was.
void pd_gap_hard_reset_id(PdSinkState* s, PdActions* out) {
    if (s->tx_msg_id != 0) log(out, PdLogGapIdKept, s->tx_msg_id);
}

// Soft_Reset (which a sink should accept), Reject and Wait are answered as unsupported.
void pd_gap_unanswered_control(uint8_t type, PdActions* out) {
    if (type == PdMsgSoftReset || type == PdMsgReject || type == PdMsgWait)
        log(out, PdLogGapSoftReset, type);
}

// Only a source with the DFP data role is listened to (and acknowledged, pd_good_crc_for): a
// source in the UFP data role is ignored.
bool pd_gap_partner_heard(const PdHeaderSop0& h, PdActions* out) {
    if (h.power_role == PdPowerRoleSource && h.data_role == PdDataRoleDfp) return true;
    if (h.power_role == PdPowerRoleSource) log(out, PdLogGapUfpIgnored, h.msg_type);
    return false;
}

// A conforming receiver's check, kept with the departures above: a message whose MessageID
// repeats the last one taken is the partner's retry after a GoodCRC it did not hear (the
// interrupt has acknowledged it again, pd_good_crc_for), and is dropped rather than acted on
// twice (a second Request for a retried Source_Capabilities, a second report for a retried
// PS_RDY). Soft_Reset is always taken, and it forgets the stored id, as attach and hard resets do
// (forget_rx_msg_id). True: act on it.
bool pd_gap_new_message(PdSinkState* s, const PdHeaderSop0& h, bool extended, PdActions* out) {
    const bool control = h.nb_objects == 0 && !extended;
    if (control && h.msg_type == PdMsgGoodCrc) return true;  // it carries our id
    if (control && h.msg_type == PdMsgSoftReset) {
        forget_rx_msg_id(s);
        return true;
    }
    if (s->rx_msg_id_known && h.msg_id == s->rx_msg_id) {
        log(out, PdLogGapDuplicate, h.msg_type, h.msg_id);
        return false;
    }
    s->rx_msg_id_known = true;
    s->rx_msg_id = h.msg_id;
    return true;
}

// Fixed capabilities first, then PPS ones; within each pass the last match wins.
void request(PdSinkState* s, uint32_t voltage_mv, uint32_t current_ma, PdActions* out) {
    const PdSourceCapability* chosen = nullptr;
    const uint8_t count = s->caps.cap_number < kPdCapsMax ? s->caps.cap_number : kPdCapsMax;
    for (uint8_t i = 0; i < count; ++i) {
        const PdSourceCapability& c = s->caps.cap[i];
        if (c.is_fixed && c.voltage_max == voltage_mv && c.current_max >= current_ma) chosen = &c;
    }
    for (uint8_t i = 0; i < count && (chosen == nullptr || !chosen->is_fixed); ++i) {
        const PdSourceCapability& c = s->caps.cap[i];
        if (!c.is_fixed && c.voltage_min <= voltage_mv && voltage_mv <= c.voltage_max &&
            c.current_max >= current_ma)
            chosen = &c;
    }
    if (chosen == nullptr) return;
    s->req_voltage = voltage_mv;
    s->req_current = current_ma == 0 ? chosen->current_max : current_ma;
    s->req_cap_id = chosen->pdo_id;
    if (chosen->is_fixed) {
        log(out, PdLogRequestFixed, chosen->pdo_id);
        stop_keep_alive(s, out);
        const uint32_t rdo = pd_request_fixed(chosen->pdo_id, s->req_current);
        send(s, out, PdMsgRequest, &rdo, 1);
    } else {
        log(out, PdLogRequestPps, chosen->pdo_id);
        send_pps_request(s, out);
    }
}

// ---- Received messages.

void on_source_caps(PdSinkState* s, const PdMessageView& m, PdActions* out) {
    uint8_t stored = 0;
    for (uint8_t i = 0; i < m.header.nb_objects && stored < kPdCapsMax; ++i) {
        PdSourceCapability cap = {};
        if (!pd_source_pdo_read(m.objects[i], &cap)) continue;
        cap.pdo_id = static_cast<uint8_t>(i + 1);
        s->caps.cap[stored++] = cap;
    }
    s->caps.cap_number = stored;
    if (stored > 0) request(s, kPdDefaultVoltageMv, 0, out);
}

void on_control(PdSinkState* s, const PdHeaderSop0& h, PdActions* out) {
    switch (h.msg_type) {
        case PdMsgGoodCrc:
            pd_gap_good_crc(s, h, out);
            return;
        case PdMsgAccept:
            s->caps.cap_id_current = s->req_cap_id;
            return;
        case PdMsgPsRdy:
            if (s->pps_keep_alive) {
                s->pps_keep_alive = false;
            } else {
                report(out, s->req_voltage, s->req_current);
            }
            return;
        case PdMsgGetSinkCaps: {
            const uint32_t pdos[2] = {pd_sink_fixed_pdo(5000, 3000), pd_sink_fixed_pdo(9000, 3000)};
            send(s, out, PdMsgSinkCaps, pdos, 2);
            return;
        }
        default:
            pd_gap_unanswered_control(h.msg_type, out);
            send_not_supported(s, out);
            log(out, PdLogUnsupportedControl, h.msg_type);
            return;
    }
}

}  // namespace

PdLogLevel pd_log_level(PdLogId id) {
    return id < PdLogCount ? kLogTexts[id].level : PdLogLevelWarn;
}

const char* pd_log_format(PdLogId id) {
    return id < PdLogCount ? kLogTexts[id].format : "?";
}

void pd_cc_line_from_levels(uint8_t cc1, uint8_t cc2, uint8_t* line, uint8_t* level) {
    *line = 0;
    *level = PdCClineLevelNC;
    if (cc1 != 0 && cc2 == 0) {
        *line = 1;
        *level = cc1;
    } else if (cc2 != 0 && cc1 == 0) {
        *line = 2;
        *level = cc2;
    }
}

uint32_t pd_passive_current(uint8_t level) {
    if (level == PdCClineLevel1500ma) return PdCClineCurrent1500ma;
    if (level == PdCClineLevel3000ma) return PdCClineCurrent3000ma;
    return PdCClineCurrentUsb500ma;
}

void pd_sink_init(PdSinkState* s) {
    memset(s, 0, sizeof *s);
    s->src_rev_id = PdRevision30;
    s->caps.passive_mode_current = PdCClineCurrentUsb500ma;
    reset_request(s);
}

void pd_sink_start(PdSinkState* s, uint8_t cc1, uint8_t cc2, PdActions* out) {
    memset(out, 0, sizeof *out);
    pd_cc_line_from_levels(cc1, cc2, &s->cc_line, &s->cc_line_level);
    apply_line(s, s->cc_line, s->cc_line_level, out);  // the stored id forgotten with it
    // A source already attached may have negotiated with someone else: it starts anew.
    if (s->cc_line != 0) send_hard_reset(out);
    reset_request(s);
    s->started = true;
}

void pd_sink_cc_state(PdSinkState* s, uint8_t cc1, uint8_t cc2, PdActions* out) {
    memset(out, 0, sizeof *out);
    uint8_t line = 0;
    uint8_t level = 0;
    pd_cc_line_from_levels(cc1, cc2, &line, &level);
    if (line == s->cc_line) return;
    s->cc_line = line;
    s->cc_line_level = level;
    log(out, PdLogCcChange, line, level);
    // A keep-alive still running belongs to the source that went away.
    stop_keep_alive(s, out);
    s->hrst_count = 0;
    reset_request(s);
    apply_line(s, line, level, out);
}

void pd_sink_rx(PdSinkState* s, uint8_t ord_set, const uint8_t* bytes, size_t size,
                PdActions* out) {
    memset(out, 0, sizeof *out);
    if (s->cc_line == 0) return;
    if (ord_set != kOrderedSetSop) {
        log(out, PdLogUnknownOrderedSet, ord_set);
        return;
    }
    PdMessageView m;
    const PdParseResult parsed = pd_message_parse(bytes, size, &m);
    if (parsed == PdParseTooShort || parsed == PdParseLengthWrong) {
        log(out, PdLogBadLength, static_cast<uint32_t>(size), m.header.nb_objects);
        return;
    }
    if (!pd_gap_partner_heard(m.header, out)) return;
    if (!pd_gap_new_message(s, m.header, parsed == PdParseExtended, out)) return;
    s->src_rev_id = m.header.revision;
    if (parsed == PdParseExtended) {
        send_not_supported(s, out);
        log(out, PdLogUnsupportedExt, m.header.msg_type);
        return;
    }
    if (m.header.nb_objects == 0) {
        on_control(s, m.header, out);
    } else if (m.header.msg_type == PdMsgSourceCaps) {
        on_source_caps(s, m, out);
    } else {
        send_not_supported(s, out);
        log(out, PdLogUnsupportedData, m.header.msg_type);
    }
}

void pd_sink_rx_error(PdSinkState*, PdActions* out) {
    memset(out, 0, sizeof *out);
    log(out, PdLogRxError);
}

void pd_sink_hard_reset(PdSinkState* s, PdActions* out) {
    memset(out, 0, sizeof *out);
    reset_request(s);
    forget_rx_msg_id(s);
    stop_keep_alive(s, out);
    s->caps.cap_id_current = 0;
    log(out, PdLogHardReset);
    pd_gap_hard_reset_id(s, out);
    if (++s->hrst_count <= kPdHardResetsSurvived) return;
    s->hrst_count = 0;
    out->rx = PdRxOff;
    const uint8_t line = s->caps.cc_line;
    memset(&s->caps, 0, sizeof s->caps);
    s->caps.cc_line = line;
    s->caps.passive_mode_current = pd_passive_current(s->cc_line_level);
    report(out, kPdDefaultVoltageMv, s->caps.passive_mode_current);
    log(out, PdLogFallback);
}

void pd_sink_request(PdSinkState* s, uint32_t voltage_mv, uint32_t current_ma, PdActions* out) {
    memset(out, 0, sizeof *out);
    request(s, voltage_mv, current_ma, out);
}

void pd_sink_keep_alive(PdSinkState* s, PdActions* out) {
    memset(out, 0, sizeof *out);
    s->pps_keep_alive = true;
    send_pps_request(s, out);
}
