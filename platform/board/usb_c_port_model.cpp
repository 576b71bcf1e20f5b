// The USB-C receptacle with its Power Delivery source (usb_c_port_model.h).
#include "usb_c_port_model.h"

#include <stdio.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <mcu/ucpd.h>

#include "bq25798_model.h"
#include "sim_context.h"
#include "sim_control.h"
#include "sim_events.h"
#include "sim_time.h"
#include "ucpd_model.h"

namespace {

constexpr uint64_t kMsNs = 1000000;

struct Script {
    std::vector<PdSourceOffer> offers = {{false, 5000, 5000, 3000}, {false, 9000, 9000, 2000}};
    uint8_t revision = 2;
    bool ufp = false;
    uint32_t transition_ms = 35;
    bool refuse = false;
};

struct Port {
    std::recursive_mutex mutex;
    Script script;
    std::unique_ptr<PdSourceModel> source;
    uint64_t base_ns = 0;  // board time of the source's clock 0
    std::deque<PdSourceFrame> to_sink;
    SimEventId tick = 0;
    bool delivering = false;      // a frame of the source is on the wire
    bool waiting_for_rx = false;  // it waits for the firmware to read the last one out
    uint8_t shown[2] = {0xff, 0xff};
    uint32_t vbus_shown = 0;  // the VBUS the charger was last given (mV, 0 none)
    // A power-on happened: the source starts afresh at its next use. Power-on runs in the reset
    // context, a firmware context, where the board must not allocate.
    bool fresh_pending = true;
};

// Built as the process starts, not at its first use: power-on runs in the reset context, a
// firmware context, and what the port allocates must stay out of the system heap. Never
// destroyed: the board's event thread may still run at the process's exit.
Port& g_port = *new Port;

Port& port() {
    return g_port;
}

void deliver_event(void*);
void tick_event(void*);

// The source's frames go out one after the other: each starts on the wire when the one before
// has taken its air time (the peripheral receives it over that time).
void on_source_frame(const PdSourceFrame& frame) {
    Port& p = port();
    p.to_sink.push_back(frame);
    if (p.delivering) return;
    p.delivering = true;
    sim_events_schedule(0, deliver_event, nullptr);
}

void fresh_source_locked(Port& p) {
    p.source = std::make_unique<PdSourceModel>(on_source_frame);
    p.source->set_offers(p.script.offers);
    p.source->set_revision(p.script.revision);
    p.source->set_ufp_data_role(p.script.ufp);
    p.source->set_transition_ms(p.script.transition_ms);
    p.source->set_refuse_requests(p.script.refuse);
    p.source->set_patience_ms(kUsbCPortPatienceMs);
    p.base_ns = sim_time_ns();
    p.to_sink.clear();
    p.delivering = p.waiting_for_rx = false;
}

void ensure_source_locked(Port& p) {
    if (!p.fresh_pending && p.source) return;
    p.fresh_pending = false;
    fresh_source_locked(p);
}

void catch_up_locked(Port& p) {
    const uint64_t now_ms = (sim_time_ns() - p.base_ns) / kMsNs;
    if (now_ms > p.source->now_ms())
        p.source->advance(static_cast<uint32_t>(now_ms - p.source->now_ms()));
}

// The source as the charger sees it on VBUS. A USB-C source without BC1.2 signalling leaves D+
// and D- open: the charger's data contact detection times out, its primary detection finds no
// host or charging port and its non-standard adapter check none of the divider levels, so the
// BQ25798 reports an unknown adapter (VBUS_STAT 5h, with its 3 A input limit until the firmware
// writes its own).
constexpr Bq25798ModelSource kSourceType = Bq25798ModelSourceUnknown;

// The CC levels to the peripheral, VBUS to the charger, and the next timer of the source on the
// board's queue.
void settle_locked(Port& p) {
    const uint8_t cc1 = p.source->cc_level(1), cc2 = p.source->cc_level(2);
    if (cc1 != p.shown[0] || cc2 != p.shown[1]) {
        p.shown[0] = cc1;
        p.shown[1] = cc2;
        ucpd_model_set_cc(cc1, cc2);
    }
    const uint32_t vbus = p.source->vbus_mv();
    if (vbus != p.vbus_shown) {
        p.vbus_shown = vbus;
        bq25798_model_set_vbus(vbus != 0 ? kSourceType : Bq25798ModelSourceNone, vbus);
    }
    if (p.tick != 0) sim_events_cancel(p.tick);
    p.tick = 0;
    const uint32_t due = p.source->next_due_ms();
    if (due != UINT32_MAX)
        p.tick = sim_events_schedule_at(p.base_ns + static_cast<uint64_t>(due) * kMsNs, tick_event,
                                        nullptr);
}

void tick_event(void*) {
    Port& p = port();
    std::lock_guard lk(p.mutex);
    p.tick = 0;
    ensure_source_locked(p);
    catch_up_locked(p);
    settle_locked(p);
}

void deliver_event(void*) {
    Port& p = port();
    std::lock_guard lk(p.mutex);
    if (p.fresh_pending) p.to_sink.clear();  // sent before the power-on
    if (p.to_sink.empty()) {
        p.delivering = false;
        return;
    }
    const PdSourceFrame& frame = p.to_sink.front();
    if (frame.hard_reset) {
        ucpd_model_receive_hard_reset();
    } else if (ucpd_model_rx_pending()) {
        // The firmware has not read the last message yet: on the device its interrupt does so
        // within microseconds, here the host may be late, and the wire waits for it (rx_free).
        p.waiting_for_rx = true;
        return;
    } else {
        ucpd_model_receive(McuUcpdOrderedSetSop, frame.bytes.data(), frame.bytes.size(), false);
    }
    const uint64_t air_ns = ucpd_model_frame_ns(frame.hard_reset ? 0 : frame.bytes.size());
    p.to_sink.pop_front();
    // The next frame follows this one's air time.
    sim_events_schedule(air_ns, deliver_event, nullptr);
}

void on_transmitted(uint8_t ordered_set, const uint8_t* bytes, size_t size, void*) {
    if (ordered_set != McuUcpdOrderedSetSop) return;
    usb_c_port_with_source([&](PdSourceModel& s) {
        s.on_sink_frame({false, std::vector<uint8_t>(bytes, bytes + size)});
    });
}

void on_rx_free(void*) {
    Port& p = port();
    std::lock_guard lk(p.mutex);
    if (!p.waiting_for_rx) return;
    p.waiting_for_rx = false;
    sim_events_schedule(0, deliver_event, nullptr);
}

void on_hard_reset_sent(void*) {
    usb_c_port_with_source([](PdSourceModel& s) { s.on_sink_frame({true, {}}); });
}

constexpr UcpdModelPartner kPartner = {on_transmitted, on_hard_reset_sent, on_rx_free, nullptr};

// A legacy adapter plugged, or the receptacle emptied, with the charger's verb: the PD source
// comes out first (one receptacle).
void on_receptacle_emptied(void*) {
    Port& p = port();
    std::lock_guard lk(p.mutex);
    if (!p.source || p.fresh_pending || !p.source->attached()) return;
    catch_up_locked(p);
    p.source->detach();
    settle_locked(p);
}

// ---- The verb.

bool parse_offer(const std::string& word, PdSourceOffer* offer) {
    unsigned a = 0, b = 0, c = 0;
    char tail = 0;
    if (sscanf(word.c_str(), "fixed:%u:%u%c", &a, &b, &tail) == 2 && a >= 50 && a <= 20000 &&
        b <= 5000) {
        *offer = {false, a, a, b};
        return true;
    }
    if (sscanf(word.c_str(), "pps:%u:%u:%u%c", &a, &b, &c, &tail) == 3 && a <= b && b <= 21000 &&
        c <= 5000) {
        *offer = {true, a, b, c};
        return true;
    }
    return false;
}

bool parse_level(const std::string& word, uint8_t* level) {
    if (word == "default")
        *level = 1;
    else if (word == "1.5")
        *level = 2;
    else if (word == "3.0")
        *level = 3;
    else
        return false;
    return true;
}

bool pd_verb(const SimControlArgs& args, SimControlReply* reply) {
    Port& p = port();
    bool on = false;
    if (args.empty()) return reply->usage();
    const std::string& what = args[0];
    if (what == "offers" && args.size() >= 2 && args.size() <= 8) {
        std::vector<PdSourceOffer> offers;
        for (size_t i = 1; i < args.size(); ++i) {
            PdSourceOffer offer;
            if (!parse_offer(args[i], &offer)) return reply->error("bad offer: " + args[i]);
            offers.push_back(offer);
        }
        std::lock_guard lk(p.mutex);
        p.script.offers = offers;
        usb_c_port_with_source([&](PdSourceModel& s) { s.set_offers(offers); });
        return reply->ok();
    }
    if (what == "attach" && args.size() <= 3) {
        uint8_t line = 1, level = 3;
        if (args.size() >= 2) {
            if (args[1] == "cc1")
                line = 1;
            else if (args[1] == "cc2")
                line = 2;
            else
                return reply->usage();
        }
        if (args.size() == 3 && !parse_level(args[2], &level)) return reply->usage();
        usb_c_port_with_source([&](PdSourceModel& s) {
            if (s.attached()) s.detach();
            s.set_cc(line, level);
            s.attach();
        });
        return reply->ok();
    }
    if (what == "detach" && args.size() == 1) {
        usb_c_port_with_source([](PdSourceModel& s) { s.detach(); });
        return reply->ok();
    }
    if (what == "hard-reset" && args.size() == 1) {
        usb_c_port_with_source([](PdSourceModel& s) { s.hard_reset(); });
        return reply->ok();
    }
    if (what == "refuse" && args.size() == 2 && sim_control_parse_on_off(args[1], &on)) {
        std::lock_guard lk(p.mutex);
        p.script.refuse = on;
        usb_c_port_with_source([on](PdSourceModel& s) { s.set_refuse_requests(on); });
        return reply->ok();
    }
    if (what == "revision" && args.size() == 2 && (args[1] == "2.0" || args[1] == "3.0")) {
        const uint8_t revision = args[1] == "2.0" ? 1 : 2;
        std::lock_guard lk(p.mutex);
        p.script.revision = revision;
        usb_c_port_with_source([revision](PdSourceModel& s) { s.set_revision(revision); });
        return reply->ok();
    }
    if (what == "ufp" && args.size() == 2 && sim_control_parse_on_off(args[1], &on)) {
        std::lock_guard lk(p.mutex);
        p.script.ufp = on;
        usb_c_port_with_source([on](PdSourceModel& s) { s.set_ufp_data_role(on); });
        return reply->ok();
    }
    uint32_t ms = 0;
    if (what == "transition" && args.size() == 2 && sim_control_parse_u32(args[1], 10000, &ms)) {
        std::lock_guard lk(p.mutex);
        p.script.transition_ms = ms;
        usb_c_port_with_source([ms](PdSourceModel& s) { s.set_transition_ms(ms); });
        return reply->ok();
    }
    if (what == "status" && args.size() == 1) {
        std::string text;
        usb_c_port_with_source([&](PdSourceModel& s) { text = s.describe(); });
        return reply->ok(text);
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"pd",
     "pd offers fixed:MV:MA|pps:MIN:MAX:MA ...  the source's capabilities (1 to 7)\n"
     "pd attach [cc1|cc2] [default|1.5|3.0]  the cable plugged in (CC1, 3.0 A by default): 5 V\n"
     "                             on VBUS, in place of a legacy adapter (one receptacle)\n"
     "pd detach                    the cable pulled out: VBUS gone\n"
     "pd hard-reset                the source sends a Hard Reset\n"
     "pd refuse on|off             the source rejects every Request\n"
     "pd revision 2.0|3.0          the source's USB PD revision\n"
     "pd ufp on|off                the source takes the UFP data role\n"
     "pd transition MS             the source's time from Accept to PS_RDY\n"
     "pd status                    the contract, VBUS and what the source counted",
     pd_verb},
};

// The wiring: the peripheral's far end and the charger's receptacle hook.
void wire() {
    ucpd_model_set_partner(&kPartner);
    bq25798_model_set_receptacle_hook(on_receptacle_emptied, nullptr);
}

void usb_c_port_power_on() {
    Port& p = port();
    std::lock_guard lk(p.mutex);
    if (p.tick != 0) sim_events_cancel(p.tick);
    p.tick = 0;
    p.fresh_pending = true;
    p.shown[0] = p.shown[1] = 0;
    p.vbus_shown = 0;
    wire();
}

// The simulator's start (the tests power the board on instead).
bool usb_c_port_attach(std::string*) {
    wire();
    return true;
}

}  // namespace

SIM_MODEL(usb_c_port_model) = {
    .name = "usb_c_port",
    .kind = SimModelKindBoard,
    .verbs = kVerbs,
    .attach = usb_c_port_attach,
    .power_on = usb_c_port_power_on,
};

void usb_c_port_with_source(const std::function<void(PdSourceModel&)>& f) {
    sim_require_model_context("usb_c_port_with_source");
    Port& p = port();
    std::lock_guard lk(p.mutex);
    ensure_source_locked(p);
    catch_up_locked(p);
    f(*p.source);
    settle_locked(p);
}
