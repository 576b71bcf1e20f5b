// A USB Power Delivery source on the far end of the USB-C cable, scriptable: written from the
// source's rules of the USB PD protocol (not from the sink it talks to). It presents its Rp level
// on one CC line, advertises a list of fixed and PPS capabilities after attach and after every
// hard reset, acknowledges every message with GoodCRC and sends its own again when no GoodCRC
// comes, checks a Request (object position, currents, a PPS voltage in range, a repeated message
// id discarded) and answers Accept then PS_RDY after its transition time, or Reject. It sends a
// Hard Reset when no Request follows its capabilities in time and when a PPS contract is not
// refreshed within the PPS timeout, and can be told to refuse, to misbehave, to reset or to go
// away.
//
// Its VBUS (vbus_mv): 5 V (vSafe5V) from attach and again after every hard reset, the new
// contract's voltage from the moment it sends PS_RDY (its supply has settled there: a fixed
// offer's voltage, or the voltage a PPS Request asked for), nothing once detached. The drop to
// vSafe0V that a real source makes during a hard reset is left out: VBUS stays at 5 V through it.
//
// It runs on its own millisecond clock (advance), so a test or the board moves it on the same
// virtual time as the sink.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

struct PdSourceOffer {
    bool pps;
    uint32_t voltage_min_mv;  // a fixed offer: both voltages the same
    uint32_t voltage_max_mv;
    uint32_t current_ma;
};

struct PdSourceFrame {
    bool hard_reset;
    std::vector<uint8_t> bytes;  // header and data objects, little-endian
};

struct PdSourceContract {
    uint8_t position;  // 0 none
    uint32_t voltage_mv;
    uint32_t current_ma;
    bool pps;
};

class PdSourceModel {
  public:
    using Send = std::function<void(const PdSourceFrame&)>;

    // Timings of the protocol, in ms.
    static constexpr uint32_t kFirstCapsMs = 150;         // attach or reset to capabilities
    static constexpr uint32_t kCapsRepeatMs = 150;        // capabilities not acknowledged
    static constexpr uint32_t kCapsCount = 50;            // then it stops trying
    static constexpr uint32_t kSenderResponseMs = 30;     // capabilities to Request
    static constexpr uint32_t kReceiveMs = 1;             // message to GoodCRC
    static constexpr uint32_t kRetryCount = 2;            // sends again when GoodCRC is missing
    static constexpr uint32_t kHardResetRecoverMs = 900;  // a hard reset to the next capabilities
    static constexpr uint32_t kPpsTimeoutMs = 15000;

    explicit PdSourceModel(Send send);

    // ---- The script.
    void set_offers(std::vector<PdSourceOffer> offers);
    void set_revision(uint8_t revision);  // 1: 2.0, 2: 3.0
    void set_ufp_data_role(bool ufp);
    void set_transition_ms(uint32_t ms);  // Accept to PS_RDY
    void set_refuse_requests(bool refuse);
    // Extra time the source gives the sink for its GoodCRC and its Request, beyond the
    // protocol's (0): for a sink that runs slower than a device does (the simulator's host).
    void set_patience_ms(uint32_t ms);
    void set_cc(uint8_t line, uint8_t level);  // the Rp level (1 default, 2 1.5 A, 3 3 A) on a line
    void attach();
    void detach();
    void hard_reset();                              // the source sends a Hard Reset
    void send_message(std::vector<uint8_t> bytes);  // any bytes, e.g. an extended message
    void send_control(uint8_t type);                // a control message with the next id

    // ---- The wire, from the sink.
    void on_sink_frame(const PdSourceFrame& frame);
    void advance(uint32_t ms);
    uint32_t now_ms() const { return now_; }
    // The time (on its clock) of its next timer, UINT32_MAX when none is armed.
    uint32_t next_due_ms() const;

    // ---- What it saw and what it did.
    bool attached() const { return attached_; }
    uint8_t cc_level(uint8_t line) const { return attached_ && line == cc_line_ ? cc_level_ : 0; }
    uint32_t vbus_mv() const { return attached_ ? vbus_mv_ : 0; }
    const PdSourceContract& contract() const { return contract_; }
    uint32_t requests() const { return requests_; }
    uint32_t rejected() const { return rejected_; }
    uint32_t hard_resets_sent() const { return hard_resets_sent_; }
    uint32_t hard_resets_received() const { return hard_resets_received_; }
    uint32_t duplicates() const { return duplicates_; }
    uint32_t retries() const { return retries_; }
    const std::vector<std::vector<uint8_t>>& messages_from_sink() const { return from_sink_; }
    std::string describe() const;

  private:
    struct Timer {
        bool armed = false;
        uint32_t at = 0;
    };

    void send_frame(std::vector<uint8_t> bytes);
    void send_caps();
    void send_ctrl(uint8_t type);
    void start_hard_reset(bool sent_by_us);
    void on_request(uint32_t rdo, uint8_t msg_id);
    void on_good_crc(uint8_t msg_id);
    void arm(Timer& timer, uint32_t in_ms);
    void fire(uint32_t at);

    Send send_;
    std::vector<PdSourceOffer> offers_;
    uint8_t revision_ = 2;
    bool ufp_ = false;
    uint32_t transition_ms_ = 35;
    bool refuse_ = false;
    uint32_t patience_ms_ = 0;
    uint8_t cc_line_ = 1;
    uint8_t cc_level_ = 3;
    bool attached_ = false;
    uint32_t vbus_mv_ = 0;

    uint32_t now_ = 0;
    uint8_t tx_id_ = 0;
    int last_rx_id_ = -1;
    std::vector<uint8_t> awaiting_;  // the message waiting for its GoodCRC
    uint32_t awaiting_tries_ = 0;
    bool awaiting_is_caps_ = false;
    uint32_t caps_sent_ = 0;
    PdSourceContract contract_ = {};
    PdSourceContract pending_ = {};

    Timer caps_timer_, receive_timer_, response_timer_, transition_timer_, pps_timer_,
        recover_timer_;

    uint32_t requests_ = 0, rejected_ = 0, hard_resets_sent_ = 0, hard_resets_received_ = 0,
             duplicates_ = 0, retries_ = 0;
    std::vector<std::vector<uint8_t>> from_sink_;
};
