// The co-processor model's link layer; what it does is in coproc_link.h.
#include "coproc_link.h"

#include <stdlib.h>
#include <string.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <host_allocator.h>
#include "coproc_bootloader.h"
#include "coproc_services.h"
#include "coproc_shell.h"
#include "coproc_wire.h"
#include "gpio_model.h"
#include "sim_control.h"
#include "sim_events.h"
#include "sim_trace.h"
#include "usart_model.h"

namespace {

constexpr McuUsart kPort = McuUsart1;
constexpr GpioModelPin kIrqPin = gpio_model_pin('A', 0);
constexpr uint8_t kLeaderFirst = 0x55;
constexpr uint8_t kLeaderSecond = 0xAA;
constexpr uint16_t kDefaultListening = 0x01FE;  // channels 1 to 8
constexpr size_t kQueueMax = 4096;
// How often the model looks again at a line that cannot take its next frame yet.
constexpr uint64_t kPumpPollNs = 100 * 1000;
// A re-sync request that no handshake has followed after this long is made again.
constexpr uint64_t kRequestRepeatNs = 50 * 1000 * 1000;

enum class State : uint8_t {
    Off,      // not started
    Waiting,  // no handshake yet
    Sync,     // in a handshake
    Linked,   // in step: frames
    // Asked for a handshake: the device's frame under way is still taken whole; its first leader
    // byte comes where a frame would start (a frame never starts with 0x55, no channel has it).
    ResyncWait,
};

struct Frame {
    uint8_t bytes[coproc_wire::kFrameSize];
    bool is_meta;
    bool corrupted;  // a fault made it unreadable: not sent again
};

// Locks. `mutex` guards the model's state and is never held while another model is called (the
// USART model calls the model back with its port's delivery lock held, from firmware contexts and
// the board queue's thread alike): what the model does on the wire or the lines, and the receiver
// it calls, come after it is released. `wire` keeps what the model decides about the wire and does
// there one step: it is held across a step of the pump, a handshake's start and a re-sync request
// (each decides under `mutex`, then sends or withdraws), so a frame the pump chose is on the wire
// before a handshake withdraws it. It is taken first, and never in the port's callbacks: those
// only echo leader bytes, which the delivery lock their caller holds already keeps in order.
struct Link {
    std::mutex wire;
    std::recursive_mutex mutex;
    State state = State::Off;
    bool ever_linked = false;
    bool announced = false;
    uint16_t listening = kDefaultListening;
    uint16_t device_ready = 0;
    // The device has started a handshake of its own (its pulse on the IRQ line) and no frame has
    // come since: its first announcement then tells whether it started over.
    bool device_handshake = false;
    CoprocLinkReceiver receiver = nullptr;
    CoprocLinkDeviceReady on_device_ready = nullptr;
    void* receiver_context = nullptr;
    // Grows in firmware contexts (the handshake bytes the firmware writes itself, the IRQ line's
    // edge) and shrinks on the board queue's thread: never on the firmware's heap.
    std::deque<Frame, HostAllocator<Frame>> queue;
    // The frame on the wire, kept until the wire has taken it whole.
    bool in_flight = false;
    Frame flight{};
    uint8_t rx[coproc_wire::kFrameSize]{};
    size_t rx_size = 0;
    bool fault_bad_check = false;
    bool fault_oversize = false;
    bool silent = false;
    bool wrong_echo = false;
    bool resync_on_link = false;
    uint32_t resync_every = 0;      // frames sent between the model's re-sync requests (0: none)
    uint32_t since_resync = 0;      // frames sent since the last such request
    bool repeat_scheduled = false;  // a re-sync request's repetition is on the board's queue
    bool pump_scheduled = false;
    GpioModelDriverId driver = 0;
    GpioModelSubscription subscription = 0;
    CoprocLinkStats stats{};
};

Link& link() {
    static Link l;
    return l;
}

void schedule_pump(Link& l);
void resync_event(void*);

Frame make_frame(uint8_t channel, const uint8_t* data, size_t size, bool is_meta) {
    Frame f{};
    f.is_meta = is_meta;
    coproc_wire::frame_write(f.bytes, channel, data, size);
    return f;
}

// The next frame that may leave: Meta frames always, others once their channel is announced.
bool take_next(Link& l, Frame* out) {
    for (auto it = l.queue.begin(); it != l.queue.end(); ++it) {
        const uint8_t channel = it->bytes[0];
        const bool ready = it->is_meta || (channel < coproc_wire::kChannelCount &&
                                           (l.device_ready >> channel) & 1u);
        if (!ready) continue;
        *out = *it;
        l.queue.erase(it);
        return true;
    }
    return false;
}

// The faults of the next frame apply to a channel's frame, not to the model's own announcements.
void apply_send_faults(Link& l, Frame* f) {
    if (f->bytes[0] == coproc_wire::kChannelMeta) return;
    if (l.fault_oversize) {
        l.fault_oversize = false;
        f->bytes[1] = 0xFC;  // 1020
        f->bytes[2] = 0x03;
        f->corrupted = true;
    } else if (l.fault_bad_check) {
        l.fault_bad_check = false;
        f->bytes[coproc_wire::kCheckOffset] ^= 0x5A;
        f->corrupted = true;
    }
}

// Puts the next frame on the wire when the line can take it: in step (from the last echo of the
// handshake on; the device's RTS holds the frame until its reception runs) and the wire empty
// (one frame in flight at a time). One step on
// the board queue's thread, under `wire`: the line is looked at and the frame sent with `mutex`
// released; a handshake that ends meanwhile (the only change of state the port's callbacks make
// without `wire`) makes the step look again later.
void pump_event(void*) {
    Link& l = link();
    std::lock_guard wire(l.wire);
    uint32_t handshakes;
    {
        std::lock_guard lk(l.mutex);
        l.pump_scheduled = false;
        if (l.state != State::Linked) return;
        handshakes = l.stats.handshakes;
    }
    const size_t on_wire = usart_model_line(kPort).wire;
    Frame next;
    {
        std::lock_guard lk(l.mutex);
        if (l.state != State::Linked) return;
        if (l.stats.handshakes != handshakes || (l.in_flight && on_wire > 0)) {
            schedule_pump(l);
            return;
        }
        if (l.in_flight) {
            l.in_flight = false;
            ++l.stats.frames_sent;
            if (l.resync_every != 0 && ++l.since_resync >= l.resync_every) {
                // The line is driven from the queue's thread: never while a lock is held.
                l.since_resync = 0;
                sim_events_schedule(0, resync_event, nullptr);
                return;
            }
        }
        if (!take_next(l, &next)) return;
        apply_send_faults(l, &next);
        l.flight = next;
        l.in_flight = true;
    }
    const size_t taken = usart_model_peer_send(kPort, next.bytes, coproc_wire::kFrameSize);
    if (taken != coproc_wire::kFrameSize) {
        // The wire was not empty after all: withdraw and try again later.
        usart_model_peer_abort(kPort);
    }
    std::lock_guard lk(l.mutex);
    if (taken != coproc_wire::kFrameSize && l.in_flight) {
        l.in_flight = false;
        l.queue.push_front(next);
    }
    schedule_pump(l);
}

void schedule_pump(Link& l) {
    if (l.pump_scheduled || l.state == State::Off) return;
    l.pump_scheduled = true;
    sim_events_schedule(kPumpPollNs, pump_event, nullptr);
}

// The model stops sending (under `wire`, `mutex` released): what is on the wire is withdrawn and
// the frame in flight goes back to the head of the queue, to be sent again.
void stop_sending(Link& l) {
    bool was_in_flight;
    Frame flight;
    {
        std::lock_guard lk(l.mutex);
        was_in_flight = l.in_flight;
        flight = l.flight;
        l.in_flight = false;
    }
    const size_t withdrawn = usart_model_peer_abort(kPort);
    std::lock_guard lk(l.mutex);
    if (withdrawn > 0 && was_in_flight) {
        if (!flight.corrupted) l.queue.push_front(flight);
        ++l.stats.frames_aborted;
    } else if (was_in_flight) {
        ++l.stats.frames_sent;
    }
}

// A handshake begins (under `wire`); a frame half received is dropped.
void enter_sync(Link& l) {
    {
        std::lock_guard lk(l.mutex);
        if (l.state == State::Off) return;
        l.rx_size = 0;
        l.state = State::Sync;
        SimTrace("coproc", "sync").emit();
    }
    stop_sending(l);
}

void announce(Link& l) {
    for (uint8_t channel = 0; channel < coproc_wire::kChannelMeta; ++channel) {
        if (!((l.listening >> channel) & 1u)) continue;
        uint8_t payload[coproc_wire::kMetaSize];
        coproc_wire::meta_ready_write(channel, payload);
        l.queue.push_back(make_frame(coproc_wire::kChannelMeta, payload, sizeof payload, true));
    }
}

void resync_event(void*) {
    coproc_link_inject(CoprocLinkFaultResync);
}

void request_repeat_event(void*);

// Asks for a handshake: the IRQ line pulled low and let go (never with the model's lock held).
// A request that no handshake follows within kRequestRepeatNs is made again: the device may have
// had its line closed when it came (as it does until its handshake's last echo is read).
void pulse_request(Link& l) {
    gpio_model_drive(l.driver, kIrqPin, GpioModelDriveLow);
    gpio_model_drive(l.driver, kIrqPin, GpioModelDriveRelease);
    std::lock_guard lk(l.mutex);
    if (l.repeat_scheduled) return;
    l.repeat_scheduled = true;
    sim_events_schedule(kRequestRepeatNs, request_repeat_event, nullptr);
}

void request_repeat_event(void*) {
    Link& l = link();
    {
        std::lock_guard lk(l.mutex);
        l.repeat_scheduled = false;
        if (l.state != State::ResyncWait) return;
        ++l.stats.requests_repeated;
    }
    pulse_request(l);
}

void on_linked(Link& l) {
    l.state = State::Linked;
    l.rx_size = 0;
    ++l.stats.handshakes;
    SimTrace("coproc", "in-sync").u32("handshakes", l.stats.handshakes).emit();
    if (!l.announced) {
        l.announced = true;
        announce(l);
    }
    if (l.resync_on_link) {
        // The line is driven from the queue's thread: never while the model's lock is held.
        l.resync_on_link = false;
        sim_events_schedule(0, resync_event, nullptr);
    }
    schedule_pump(l);
}

// A whole frame from the device (`mutex` held by `lk`; released while the receiver runs, the
// frame staying in `rx`, which only the port's callbacks write, one at a time).
void on_frame(Link& l, std::unique_lock<std::recursive_mutex>& lk) {
    uint8_t channel;
    const uint8_t* data;
    size_t size;
    if (!coproc_wire::frame_read(l.rx, &channel, &data, &size)) {
        ++l.stats.bad_frames;
        SimTrace("coproc", "bad-frame").u32("channel", l.rx[0]).emit();
        return;
    }
    ++l.stats.frames_received;
    const bool after_device_handshake = l.device_handshake;
    l.device_handshake = false;
    SimTrace("coproc", "frame")
        .u32("channel", channel)
        .u32("size", static_cast<uint32_t>(size))
        .emit();
    if (channel == coproc_wire::kChannelMeta) {
        uint8_t ready;
        if (!coproc_wire::meta_ready_read(data, size, &ready)) return;
        const uint16_t bit = static_cast<uint16_t>(1u << ready);
        if ((l.device_ready & bit) && after_device_handshake) {
            // The device starts with a handshake of its own and then announces its channels: a
            // channel announced again as the first frame after such a handshake means the main
            // processor has started over while the co-processor ran on. What was queued for its
            // last run is dropped, and the model announces its own channels again. A channel
            // announced again later (a user that opens its channel once per run, or the device's
            // answer to the model's own new start) changes nothing.
            SimTrace("coproc", "device-restart").u32("channel", ready).emit();
            ++l.stats.device_restarts;
            l.device_ready = 0;
            l.queue.clear();
            announce(l);
        } else if (l.device_ready & bit) {
            return;  // known already: nothing new for the services
        }
        l.device_ready |= bit;
        schedule_pump(l);
        const CoprocLinkDeviceReady on_ready = l.on_device_ready;
        if (!on_ready) return;
        lk.unlock();
        on_ready(ready);
        lk.lock();
        return;
    }
    const CoprocLinkReceiver receiver = l.receiver;
    void* const context = l.receiver_context;
    if (!receiver) return;
    lk.unlock();
    receiver(channel, data, size, context);
    lk.lock();
}

// A leader byte of the handshake: echoed (the second one puts the model in step), or, under the
// faults, left unanswered or answered with a byte that is neither leader (0x5A for 0x55, 0xA5 for
// 0xAA); the model then stays in the handshake. The state changes first, then the answer goes
// out with `mutex` released (the port's delivery, held by the caller, keeps it before any frame).
void answer_leader(Link& l, uint8_t byte, std::unique_lock<std::recursive_mutex>& lk) {
    if (l.silent) return;
    uint8_t answer = byte;
    if (l.wrong_echo) {
        answer = static_cast<uint8_t>(byte ^ 0x0F);
        ++l.stats.wrong_echoes;
    } else if (byte == kLeaderSecond) {
        on_linked(l);
    }
    lk.unlock();
    usart_model_peer_send(kPort, &answer, 1);
    lk.lock();
}

void on_bytes(const uint8_t* data, size_t size, void*) {
    Link& l = link();
    std::unique_lock lk(l.mutex);
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        switch (l.state) {
            case State::Off:
            case State::Waiting:
                break;
            case State::Sync:
                if (byte == kLeaderFirst || byte == kLeaderSecond) answer_leader(l, byte, lk);
                break;
            case State::ResyncWait:
                if (l.rx_size == 0 && byte == kLeaderFirst) {
                    l.state = State::Sync;
                    SimTrace("coproc", "sync").emit();
                    answer_leader(l, byte, lk);
                    break;
                }
                [[fallthrough]];
            case State::Linked:
                l.rx[l.rx_size++] = byte;
                if (l.rx_size == coproc_wire::kFrameSize) {
                    l.rx_size = 0;
                    on_frame(l, lk);
                }
                break;
        }
    }
}

void on_wire_ready(void*) {
    Link& l = link();
    std::lock_guard lk(l.mutex);
    schedule_pump(l);
}

// The device pulses the line before a handshake it starts.
void on_irq_edge(const GpioModelEdge* edge, void*) {
    if (edge->level || strcmp(edge->by, "firmware") != 0) return;
    Link& l = link();
    std::lock_guard wire(l.wire);
    {
        std::lock_guard lk(l.mutex);
        l.device_handshake = true;
    }
    enter_sync(l);
}

bool parse_u32(const std::string& text, uint32_t* out) {
    char* end = nullptr;
    const unsigned long v = strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != 0) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool coproc_verb(const SimControlArgs& args, SimControlReply* reply) {
    if (args.size() == 1 && args[0] == "status") {
        const CoprocLinkStats s = coproc_link_stats();
        reply->print("handshakes " + std::to_string(s.handshakes) + " sent " +
                     std::to_string(s.frames_sent) + " received " +
                     std::to_string(s.frames_received) + " bad " + std::to_string(s.bad_frames) +
                     " wrong-echoes " + std::to_string(s.wrong_echoes) + " requests-repeated " +
                     std::to_string(s.requests_repeated) + " device-restarts " +
                     std::to_string(s.device_restarts) + " queued " + std::to_string(s.queued));
        return reply->ok();
    }
    if (!args.empty() && args[0] == "shell")
        return coproc_shell_verb(SimControlArgs(args.begin() + 1, args.end()), reply);
    if (!args.empty() && args[0] == "bootloader")
        return coproc_bootloader_verb(SimControlArgs(args.begin() + 1, args.end()), reply);
    if (args.size() >= 2 && args[0] == "fault") {
        struct Name {
            const char* text;
            CoprocLinkFault fault;
        };
        static constexpr Name kNames[] = {
            {"bad-check", CoprocLinkFaultBadCheck},
            {"oversize", CoprocLinkFaultOversize},
            {"cts-stall", CoprocLinkFaultCtsStall},
            {"silent-handshake", CoprocLinkFaultSilentHandshake},
            {"wrong-echo", CoprocLinkFaultWrongEcho},
            {"resync", CoprocLinkFaultResync},
            {"resync-on-link", CoprocLinkFaultResyncOnLink},
            {"resync-every", CoprocLinkFaultResyncEvery},
            {"channel-past-table", CoprocLinkFaultChannelPastTable},
            {"unopened-channel", CoprocLinkFaultUnopenedChannel},
        };
        uint32_t arg = 1;
        if (args.size() == 3 && args[2] == "off") {
            arg = 0;
        } else if (args.size() == 3 && args[2] != "on" && !parse_u32(args[2], &arg)) {
            return reply->usage();
        }
        for (const Name& n : kNames) {
            if (args[1] != n.text) continue;
            if (n.fault == CoprocLinkFaultChannelPastTable && args.size() == 2) arg = 12;
            coproc_link_inject(n.fault, arg);
            return reply->ok();
        }
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"coproc",
     "coproc status                the co-processor link's handshakes and frames\n"
     "coproc fault bad-check|oversize            its next frame with a wrong check or size\n"
     "coproc fault cts-stall|silent-handshake|wrong-echo on|off\n"
     "                             hold CTS; leave handshakes unanswered, or answer them wrongly\n"
     "coproc fault resync|resync-on-link  pull the IRQ line low: ask for a handshake, now or\n"
     "                             as the next handshake ends\n"
     "coproc fault resync-every N|off  a re-sync request after every N frames sent\n"
     "coproc fault channel-past-table [N] | unopened-channel N  a frame on such a channel\n"
     "coproc shell mute|flood on|off  its command line silent; 64 KB of output (at the next\n"
     "                             session, or now in one)\n"
     "coproc shell status          its command line's sessions and the sizes of the Data taken\n"
     "coproc shell tools-silent on|off  its radio test tools start without \"start_app: 1\"\n"
     "coproc shell per-counters PREFIX KEY VALUE ...  the running test tool prints\n"
     "                             \"PREFIX KEY: VALUE\" lines\n"
     "coproc shell lines           the last lines its command line ran; coproc shell tool: the\n"
     "                             test tool running\n"
     "coproc shell hangup          its command line ends the session\n"
     "coproc bootloader refuse-baud RATES|none  its ROM bootloader refuses these rates (a,b,...)\n"
     "coproc bootloader verdict ok|fail|silent  what it says after an image\n"
     "coproc bootloader chunking normal|split|merge  its texts cut in two, or joined\n"
     "coproc bootloader kermit normal|nak|bad-seq|silent|ack13  the next Data answer wrong,\n"
     "                             or a Send-Init answer of 13 fields\n"
     "coproc bootloader status     its state, the images received and their version",
     coproc_verb},
    {"key",
     "key ok|back|start press|release|tap  a key of the co-processor's input\n"
     "key ok|back|start taps N MS  N taps, one every MS ms of board time",
     coproc_key_verb},
    {"switch",
     "switch 0..4                  the mode switch to a position (3: apps)\n"
     "switch                       where the mode switch is: \"switch N\"",
     coproc_switch_verb},
    {"encoder", "encoder DELTA                the encoder turned by DELTA steps",
     coproc_encoder_verb},
    {"lights", "lights                       the status lights' last preset, colour, brightness",
     coproc_lights_verb},
    {"tls",
     "tls delay MS                 the TLS signing channel's answers MS ms late (0: at once)\n"
     "tls sign-delay MS            its signature answers only MS ms late",
     coproc_tls_verb},
};

bool coproc_attach(std::string* error) {
    coproc_link_start();
    return coproc_services_start(error);
}

}  // namespace

SIM_MODEL(coproc_model) = {
    .name = "coproc",
    .kind = SimModelKindBoard,
    .verbs = kVerbs,
    .attach = coproc_attach,
};

void coproc_link_start(void) {
    Link& l = link();
    {
        std::lock_guard lk(l.mutex);
        l.queue.clear();
        l.in_flight = false;
        l.rx_size = 0;
        l.announced = false;
        l.device_ready = 0;
        l.device_handshake = false;
        l.fault_bad_check = l.fault_oversize = l.silent = l.wrong_echo = l.resync_on_link = false;
        l.resync_every = l.since_resync = 0;
        l.stats = CoprocLinkStats{};
        l.state = State::Waiting;
    }
    const GpioModelDriverId driver = gpio_model_add_driver("coproc");
    bool subscribe;
    {
        std::lock_guard lk(l.mutex);
        l.driver = driver;
        subscribe = l.subscription == 0;
    }
    if (subscribe) {
        const GpioModelSubscription subscription =
            gpio_model_subscribe(kIrqPin, on_irq_edge, nullptr);
        std::lock_guard lk(l.mutex);
        l.subscription = subscription;
    }
    gpio_model_fit_resistor(kIrqPin, GpioModelDrivePullUp);
    usart_model_set_cts(kPort, true);
    static const UsartModelPeer kPeer = {on_bytes, nullptr, nullptr, on_wire_ready, nullptr};
    usart_model_attach_peer(kPort, &kPeer);
}

void coproc_link_stop(void) {
    Link& l = link();
    usart_model_attach_peer(kPort, nullptr);
    usart_model_set_cts(kPort, true);
    GpioModelSubscription subscription;
    {
        std::lock_guard lk(l.mutex);
        l.state = State::Off;
        subscription = l.subscription;
        l.subscription = 0;
        l.queue.clear();
        l.receiver = nullptr;
        l.on_device_ready = nullptr;
        l.listening = kDefaultListening;
    }
    if (subscription != 0) gpio_model_unsubscribe(subscription);
}

void coproc_link_set_listening(uint16_t channel_mask) {
    Link& l = link();
    std::lock_guard lk(l.mutex);
    l.listening = channel_mask;
}

void coproc_link_set_receiver(CoprocLinkReceiver receiver, void* context) {
    Link& l = link();
    std::lock_guard lk(l.mutex);
    l.receiver = receiver;
    l.receiver_context = context;
}

void coproc_link_set_device_ready(CoprocLinkDeviceReady on_device_ready) {
    Link& l = link();
    std::lock_guard lk(l.mutex);
    l.on_device_ready = on_device_ready;
}

namespace {

bool queue_frame(uint8_t channel, const uint8_t* data, size_t size, bool first) {
    if (size > coproc_wire::kDataMax) return false;
    Link& l = link();
    std::lock_guard lk(l.mutex);
    if (l.queue.size() >= kQueueMax) return false;
    if (first) {
        l.queue.push_front(make_frame(channel, data, size, false));
    } else {
        l.queue.push_back(make_frame(channel, data, size, false));
    }
    schedule_pump(l);
    return true;
}

}  // namespace

bool coproc_link_send(uint8_t channel, const uint8_t* data, size_t size) {
    return queue_frame(channel, data, size, false);
}

bool coproc_link_send_first(uint8_t channel, const uint8_t* data, size_t size) {
    return queue_frame(channel, data, size, true);
}

bool coproc_link_device_ready(uint8_t channel) {
    Link& l = link();
    std::lock_guard lk(l.mutex);
    return channel < coproc_wire::kChannelCount && (l.device_ready >> channel) & 1u;
}

void coproc_link_inject(CoprocLinkFault fault, uint32_t arg) {
    Link& l = link();
    SimTrace("coproc", "fault").u32("fault", fault).u32("arg", arg).emit();
    switch (fault) {
        case CoprocLinkFaultBadCheck: {
            std::lock_guard lk(l.mutex);
            l.fault_bad_check = true;
            return;
        }
        case CoprocLinkFaultOversize: {
            std::lock_guard lk(l.mutex);
            l.fault_oversize = true;
            return;
        }
        case CoprocLinkFaultCtsStall:
            usart_model_set_cts(kPort, arg == 0);
            return;
        case CoprocLinkFaultSilentHandshake: {
            std::lock_guard lk(l.mutex);
            l.silent = arg != 0;
            return;
        }
        case CoprocLinkFaultWrongEcho: {
            std::lock_guard lk(l.mutex);
            l.wrong_echo = arg != 0;
            return;
        }
        case CoprocLinkFaultResyncOnLink: {
            std::lock_guard lk(l.mutex);
            l.resync_on_link = true;
            return;
        }
        case CoprocLinkFaultResyncEvery: {
            std::lock_guard lk(l.mutex);
            l.resync_every = arg;
            l.since_resync = 0;
            return;
        }
        case CoprocLinkFaultResync: {
            {
                std::lock_guard wire(l.wire);
                {
                    std::lock_guard lk(l.mutex);
                    if (l.state == State::Off) return;
                    // Linked, or just started (a co-processor that booted asks for its first
                    // handshake the same way): the device's leader bytes start it.
                    if (l.state == State::Linked || l.state == State::Waiting)
                        l.state = State::ResyncWait;
                }
                stop_sending(l);
            }
            pulse_request(l);
            return;
        }
        case CoprocLinkFaultChannelPastTable:
        case CoprocLinkFaultUnopenedChannel: {
            const uint8_t payload[4] = {1, 2, 3, 4};
            std::lock_guard lk(l.mutex);
            // Marked as Meta so that the readiness rule lets it through.
            l.queue.push_back(make_frame(static_cast<uint8_t>(arg), payload, sizeof payload, true));
            schedule_pump(l);
            return;
        }
    }
}

CoprocLinkStats coproc_link_stats(void) {
    Link& l = link();
    std::lock_guard lk(l.mutex);
    CoprocLinkStats s = l.stats;
    s.queued = l.queue.size() + (l.in_flight ? 1 : 0);
    return s;
}
