// The USB power delivery sink's protocol and policy as pure code: attach and detach from the CC
// levels, the passive current, Source_Capabilities, the choice of a request over fixed and PPS
// capabilities, Accept and PS_RDY, the PPS keep-alive, Get_Sink_Cap, the refusal of what the sink
// does not support, and hard-reset counting with the passive fallback.
//
// Each call takes one event and says what follows in a PdActions: messages to send, the
// receiver switched on or off, the keep-alive timer started or stopped, a contract to report and
// lines to log. The caller (the sink on UCPD1, or a test) carries them out, so the same code runs
// on the device, in the simulator and on a plain clock in tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "usb_pd_wire.h"

// CC levels as the type-C detectors report them, and the passive currents they mean.
enum PdCClineLevel : uint8_t {
    PdCClineLevelNC = 0,
    PdCClineLevelUsb500ma = 1,
    PdCClineLevel1500ma = 2,
    PdCClineLevel3000ma = 3,
};
constexpr uint32_t PdCClineCurrentUsb500ma = 500;
constexpr uint32_t PdCClineCurrent1500ma = 1500;
constexpr uint32_t PdCClineCurrent3000ma = 3000;

constexpr uint8_t kPdCapsMax = 7;
constexpr uint32_t kPdDefaultVoltageMv = 5000;
constexpr uint32_t kPdKeepAliveMs = 10000;
constexpr uint8_t kPdHardResetsSurvived = 2;

// What the source offers, and the contract.
struct PowerUsbPdCapability {
    uint32_t passive_mode_current;  // mA, from the CC line's level
    uint8_t cap_number;
    uint8_t cc_line;         // 0 none, 1 CC1, 2 CC2
    uint8_t cap_id_current;  // the PDO id of the accepted contract, 0 none
    PdSourceCapability cap[kPdCapsMax];
};

// The sink's protocol state (the part of the sink that does not touch the peripheral).
struct PdSinkState {
    PowerUsbPdCapability caps;
    uint8_t req_cap_id;
    uint32_t req_voltage;  // mV
    uint32_t req_current;  // mA
    uint8_t cc_line;
    uint8_t cc_line_level;
    uint8_t tx_msg_id;   // 3 bits
    uint8_t src_rev_id;  // the partner's revision
    // The MessageID of the last message taken from the partner (GoodCRC and Soft_Reset aside), to
    // drop its retries; forgotten at attach, at a hard reset and at a soft reset.
    bool rx_msg_id_known;
    uint8_t rx_msg_id;
    uint8_t hrst_count;
    bool started;
    bool pps_keep_alive;
};

// What the sink logs, each with its level and text (pd_log_level, pd_log_format).
enum PdLogId : uint8_t {
    PdLogCcChange,            // debug "CC change line:%u level:%u"
    PdLogUnknownOrderedSet,   // warn
    PdLogUnsupportedExt,      // warn
    PdLogUnsupportedData,     // warn
    PdLogUnsupportedControl,  // warn
    PdLogRequestFixed,        // debug
    PdLogRequestPps,          // debug
    PdLogHardReset,           // warn "HRST"
    PdLogFallback,            // warn "Fallback to passive mode"
    PdLogRxError,             // warn "Rx error"
    PdLogBadLength,           // warn: a message whose length disagrees with its header
    // Where this sink departs from a conforming one (see pd_gap_* in usb_pd_policy.cpp).
    PdLogGapGoodCrcId,   // a GoodCRC for another message id than the one sent
    PdLogGapIdKept,      // the message id kept over a hard reset
    PdLogGapSoftReset,   // Soft_Reset, Reject or Wait answered as unsupported
    PdLogGapUfpIgnored,  // a message from a UFP partner ignored (and not acknowledged)
    PdLogGapDuplicate,   // debug: a retry of the last message (its MessageID again) dropped
    PdLogCount,
};
enum PdLogLevel : uint8_t { PdLogLevelDebug, PdLogLevelWarn };
PdLogLevel pd_log_level(PdLogId id);
// A format with at most two %u, for the log entry's arguments.
const char* pd_log_format(PdLogId id);

enum PdRxChange : uint8_t { PdRxKeep, PdRxOn, PdRxOff };
enum PdTimerChange : uint8_t { PdTimerKeep, PdTimerStart, PdTimerStop };

struct PdTransmission {
    bool hard_reset;  // a Hard Reset ordered set rather than an SOP message
    uint8_t bytes[kPdMessageBufferSize];
    uint8_t size;
};

struct PdActions {
    PdTransmission tx[2];
    uint8_t tx_count;
    PdRxChange rx;    // PdRxOn: on cc_line
    uint8_t rx_line;  // the line for PdRxOn
    PdTimerChange keep_alive;
    bool report;  // tell the power service report_mv / report_ma
    uint32_t report_mv;
    uint32_t report_ma;
    struct {
        PdLogId id;
        uint32_t a, b;
    } log[4];
    uint8_t log_count;
};

void pd_sink_init(PdSinkState* s);
// Start with the CC levels read after the first type-C event (both 0 when none came).
void pd_sink_start(PdSinkState* s, uint8_t cc1, uint8_t cc2, PdActions* out);
// The CC levels changed (detach, attach, another line).
void pd_sink_cc_state(PdSinkState* s, uint8_t cc1, uint8_t cc2, PdActions* out);
// A received message with its ordered set (0 SOP).
void pd_sink_rx(PdSinkState* s, uint8_t ord_set, const uint8_t* bytes, size_t size, PdActions* out);
void pd_sink_rx_error(PdSinkState* s, PdActions* out);
void pd_sink_hard_reset(PdSinkState* s, PdActions* out);
// The power service asks for a voltage; current 0 is the chosen capability's maximum.
void pd_sink_request(PdSinkState* s, uint32_t voltage_mv, uint32_t current_ma, PdActions* out);
// The PPS keep-alive timer expired.
void pd_sink_keep_alive(PdSinkState* s, PdActions* out);

// The line and its level from the two CC levels: exactly one non-zero level is that line.
void pd_cc_line_from_levels(uint8_t cc1, uint8_t cc2, uint8_t* line, uint8_t* level);
uint32_t pd_passive_current(uint8_t level);
