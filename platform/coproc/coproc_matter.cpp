// The co-processor model's Matter; what it does is in coproc_matter.h.
#include "coproc_matter.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include <host_allocator.h>

#include "coproc_link.h"
#include "coproc_wire_matter.h"
#include "sim_events.h"
#include "sim_model.h"
#include "sim_trace.h"

using namespace coproc_wire;

// The kinds coproc_matter_send_malformed accepts, in the order of its branches; the verb's help
// text lists the same seven.
const char* const kCoprocMatterMalformedKinds[7] = {
    "short", "long", "type", "device-type", "switch-value", "status-value", "unterminated",
};
// Sent with kCoprocMatterManualCode in the pairing codes frame that answers each Commission
// request, and reused for the unterminated malformed frame.
const char* const kCoprocMatterQrCode = "MT:Y.K9042C00KA0648G00";
const char* const kCoprocMatterManualCode = "34970112332";

namespace {

// The wait between an Initialization request and the BackendReady frame that answers it.
constexpr uint32_t kBackendReadyDelayMs = 50;
// Default wait before the pairing codes go out; coproc_matter_reset and "matter fault off" both
// restore it.
constexpr uint32_t kCodesDelayMs = 10;

// All fields are read and written only with mutex held.
struct Model {
    std::mutex mutex;
    CoprocMatterStatus status;
    bool no_backend = false;
    // Changed by "matter fault late-codes"; a Commission request reads it when it arrives, so a
    // change affects only later requests.
    uint32_t codes_delay_ms = kCodesDelayMs;
    uint32_t run = 0;  // a reset drops the frames still on their way
};

// A function-local static, so the model exists from first use whatever the order in which the
// board models attach.
Model& model() {
    static Model m;
    return m;
}

// A frame on its way: sent from the board's queue after its delay, unless a reset came between.
struct Pending {
    uint8_t bytes[kMatterFrameSize];
    uint32_t run;
    // Set only for BackendReady, so status shows the backend ready at the moment the frame is
    // actually sent, not while it waits.
    bool backend_ready;
};

// Runs on the board's queue. The run is compared under the lock, but the frame is sent after the
// lock is released. The Pending is freed here whether the frame was sent or dropped by a start,
// stop or reset.
void send_pending_event(void* context) {
    Pending* p = static_cast<Pending*>(context);
    Model& m = model();
    bool current;
    {
        std::lock_guard lk(m.mutex);
        current = p->run == m.run;
        if (current && p->backend_ready) m.status.backend_ready = true;
    }
    if (current) coproc_link_send(kChannelMatter, p->bytes, kMatterFrameSize);
    HostAllocator<Pending>().deallocate(p, 1);
}

// Queues `bytes` to go in `delay_ms` (model lock held: the run is this one).
void schedule(const Model& m, const uint8_t bytes[kMatterFrameSize], uint32_t delay_ms,
              bool backend_ready = false) {
    Pending* p = HostAllocator<Pending>().allocate(1);
    memcpy(p->bytes, bytes, kMatterFrameSize);
    p->run = m.run;
    p->backend_ready = backend_ready;
    // Milliseconds become nanoseconds in 64 bits: 50 ms is 50,000,000 ns, and the 600,000 ms the
    // late-codes fault allows is 6e11 ns, beyond 32 bits.
    sim_events_schedule(uint64_t{delay_ms} * 1000 * 1000, send_pending_event, p);
}

// Sends at once, without delay or run check; used for what a controller or the verb reports to the
// device.
void send(uint16_t type, uint8_t value) {
    uint8_t frame[kMatterFrameSize];
    matter_frame_write(type, value, frame);
    coproc_link_send(kChannelMatter, frame, sizeof frame);
}

// Two lowercase hex digits per byte with no separators, e.g. {0x0a, 0xff} gives "0aff"; an empty
// declaration gives "".
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

const SimControlVerb kVerbs[] = {
    {"matter",
     "matter status                the co-processor's Matter: endpoint, fabrics, what the device\n"
     "                             sent at start (the declaration in hex)\n"
     "matter switch on|off         the switch toggled by a controller (reported to the device)\n"
     "matter commission-status N   a commissioning status reported (0 never started, 1 started,\n"
     "                             2 complete, 3 failed)\n"
     "matter fabrics N             the number of fabrics reported\n"
     "matter fault no-backend|late-codes MS|off  BackendReady never sent; the pairing codes MS\n"
     "                             ms late; both off\n"
     "matter fault malformed KIND  one frame the device must drop (short long type device-type\n"
     "                             switch-value status-value unterminated)",
     coproc_matter_verb},
};

// Each attach starts the model from a clean status with both faults off.
bool attach(std::string*) {
    coproc_matter_reset();
    return true;
}

}  // namespace

SIM_MODEL(coproc_matter_model) = {
    .name = "coproc-matter",
    .kind = SimModelKindBoard,
    .after = {"coproc"},
    .verbs = kVerbs,
    .attach = attach,
};

// Clears everything, including the counters and the faults. The run is bumped so a BackendReady or
// pairing codes frame still waiting is dropped.
void coproc_matter_reset(void) {
    Model& m = model();
    std::lock_guard lk(m.mutex);
    m.status = CoprocMatterStatus{};
    m.no_backend = false;
    m.codes_delay_ms = kCodesDelayMs;
    ++m.run;
}

// Only initialised and backend_ready are cleared, so counters, fabrics and the last declaration
// outlive a reboot. Frames queued before the start are dropped.
void coproc_matter_start(void) {
    Model& m = model();
    std::lock_guard lk(m.mutex);
    m.status.initialised = m.status.backend_ready = false;
    ++m.run;
}

// Keeps the status and only drops the frames still waiting.
void coproc_matter_stop(void) {
    Model& m = model();
    std::lock_guard lk(m.mutex);
    ++m.run;
}

void coproc_matter_receive(const uint8_t* data, size_t size) {
    MatterRequest request;
    Model& m = model();
    // A frame that does not parse is counted and traced but changes nothing else.
    if (!matter_request_read(data, size, &request)) {
        {
            std::lock_guard lk(m.mutex);
            ++m.status.bad_frames;
        }
        SimTrace("coproc", "matter-bad")
            .u32("size", static_cast<uint32_t>(size))
            .u32("type", size >= 2 ? static_cast<uint32_t>(data[0] | data[1] << 8) : 0)
            .emit();
        return;
    }
    SimTrace("coproc", "matter")
        .u32("type", request.type)
        .u32("mode", request.mode)
        .u32("declaration", static_cast<uint32_t>(request.declaration.size()))
        .emit();
    // Held through the switch so every schedule call sees the current run.
    std::lock_guard lk(m.mutex);
    ++m.status.frames;
    uint8_t frame[kMatterFrameSize];
    switch (request.type) {
        // Each Initialization replaces the stored hardware details and declaration. With the
        // no-backend fault on, no BackendReady is queued, so backend_ready stays false.
        case kMatterInitialization:
            m.status.initialised = true;
            m.status.hardware_version = request.hardware_version;
            m.status.hardware_text = request.hardware_text;
            m.status.declaration = request.declaration;
            if (!m.no_backend) {
                matter_frame_write(kMatterBackendReady, 0, frame);
                schedule(m, frame, kBackendReadyDelayMs, true);
            }
            break;
        case kMatterSwitchState:
            // Mode 1 is on; any other mode reads as off.
            m.status.switch_on = request.mode == 1;
            break;
        case kMatterSwitchStartupMode:
            m.status.startup_mode = request.mode;
            break;
        case kMatterReset:
            // The stack forgets its fabrics and reports the count that is left.
            m.status.fabrics = 0;
            ++m.status.resets;
            // Still goes through the queue with no delay, so a stop or reset before the event runs
            // drops it.
            matter_frame_write(kMatterFabricCountUpdate, 0, frame);
            schedule(m, frame, 0);
            break;
        case kMatterCommission:
            // Counted even if the pairing codes frame is later dropped by a new run.
            ++m.status.commissions;
            matter_pairing_codes_write(kCoprocMatterQrCode, kCoprocMatterManualCode, frame);
            schedule(m, frame, m.codes_delay_ms);
            break;
    }
}

// Returns a copy taken under the lock, so callers read a consistent snapshot.
CoprocMatterStatus coproc_matter_status(void) {
    Model& m = model();
    std::lock_guard lk(m.mutex);
    return m.status;
}

void coproc_matter_set_no_backend(bool on) {
    Model& m = model();
    std::lock_guard lk(m.mutex);
    m.no_backend = on;
}

void coproc_matter_set_codes_delay(uint32_t delay_ms) {
    Model& m = model();
    std::lock_guard lk(m.mutex);
    m.codes_delay_ms = delay_ms;
}

// The status is updated before the frame is sent, and the send happens after the lock is released.
void coproc_matter_switch(bool on) {
    {
        Model& m = model();
        std::lock_guard lk(m.mutex);
        m.status.switch_on = on;
    }
    send(kMatterSwitchState, on ? 1 : 0);
}

// Only forwarded: the reported value is not kept in the status.
void coproc_matter_commission_status(uint8_t status) {
    send(kMatterCommissionStatus, status);
}

void coproc_matter_fabrics(uint8_t count) {
    {
        Model& m = model();
        std::lock_guard lk(m.mutex);
        m.status.fabrics = count;
    }
    send(kMatterFabricCountUpdate, count);
}

bool coproc_matter_send_malformed(const char* kind) {
    // Zeroed and larger than a frame, so "long" can send all 600 bytes. Every kind except "short"
    // and "long" sends exactly kMatterFrameSize bytes.
    uint8_t frame[600] = {};
    size_t size = kMatterFrameSize;
    const std::string k = kind;
    if (k == "short") {
        matter_frame_write(kMatterSwitchState, 1, frame);
        size = kMatterFrameSize - 1;
    } else if (k == "long") {
        matter_frame_write(kMatterSwitchState, 1, frame);
        size = sizeof frame;
    } else if (k == "type") {
        // 300 is sent as the frame type for the "type" kind.
        matter_frame_write(300, 0, frame);
    } else if (k == "device-type") {
        // Initialization carrying value 1 is what the "device-type" kind sends.
        matter_frame_write(kMatterInitialization, 1, frame);
    } else if (k == "switch-value") {
        matter_frame_write(kMatterSwitchState, 2, frame);
    } else if (k == "status-value") {
        matter_frame_write(kMatterCommissionStatus, 4, frame);
    } else if (k == "unterminated") {
        matter_pairing_codes_write(kCoprocMatterQrCode, kCoprocMatterManualCode, frame);
        // Overwrites 256 bytes from offset 2 with 'q' and leaves no zero byte among them; the
        // whole run stays inside the 600-byte buffer.
        memset(frame + 2, 'q', 256);
    } else {
        // An unknown kind sends nothing and is not traced.
        return false;
    }
    SimTrace("coproc", "matter-malformed")
        .str("kind", kind)
        .u32("size", static_cast<uint32_t>(size))
        .emit();
    coproc_link_send(kChannelMatter, frame, size);
    return true;
}

bool coproc_matter_verb(const SimControlArgs& args, SimControlReply* reply) {
    uint32_t value = 0;
    if (args.size() == 1 && args[0] == "status") {
        const CoprocMatterStatus s = coproc_matter_status();
        // Indexed by the stored startup mode; a value of 4 or more prints as "off".
        static constexpr const char* kModes[] = {"off", "on", "toggle", "last"};
        reply->print(std::string("initialised ") + (s.initialised ? "yes" : "no") + " backend " +
                     (s.backend_ready ? "ready" : "not-ready") + " switch " +
                     (s.switch_on ? "on" : "off") + " startup " +
                     kModes[s.startup_mode < 4 ? s.startup_mode : 0] + " fabrics " +
                     std::to_string(s.fabrics) + " commissions " + std::to_string(s.commissions) +
                     " resets " + std::to_string(s.resets) + " frames " + std::to_string(s.frames) +
                     " bad " + std::to_string(s.bad_frames));
        reply->print("hardware " + std::to_string(s.hardware_version) + " \"" + s.hardware_text +
                     "\" declaration " + std::to_string(s.declaration.size()) + " " +
                     hex(s.declaration));
        return reply->ok();
    }
    if (args.size() == 2 && args[0] == "switch" && (args[1] == "on" || args[1] == "off")) {
        coproc_matter_switch(args[1] == "on");
        return reply->ok();
    }
    // Values 0 to 3 are accepted; anything larger, or text that does not parse, falls through to
    // usage.
    if (args.size() == 2 && args[0] == "commission-status" &&
        sim_control_parse_u32(args[1], 3, &value)) {
        coproc_matter_commission_status(static_cast<uint8_t>(value));
        return reply->ok();
    }
    // The 255 limit keeps the value within the uint8_t count.
    if (args.size() == 2 && args[0] == "fabrics" && sim_control_parse_u32(args[1], 255, &value)) {
        coproc_matter_fabrics(static_cast<uint8_t>(value));
        return reply->ok();
    }
    if (args.size() >= 2 && args[0] == "fault") {
        if (args.size() == 2 && args[1] == "no-backend") {
            coproc_matter_set_no_backend(true);
            return reply->ok();
        }
        // Clears both faults at once, restoring the default codes delay.
        if (args.size() == 2 && args[1] == "off") {
            coproc_matter_set_no_backend(false);
            coproc_matter_set_codes_delay(kCodesDelayMs);
            return reply->ok();
        }
        // Up to 600,000 ms.
        if (args.size() == 3 && args[1] == "late-codes" &&
            sim_control_parse_u32(args[2], 600000, &value)) {
            coproc_matter_set_codes_delay(value);
            return reply->ok();
        }
        if (args.size() == 3 && args[1] == "malformed") {
            // An unknown kind gives the usage reply.
            return coproc_matter_send_malformed(args[2].c_str()) ? reply->ok() : reply->usage();
        }
    }
    // Any argument list not matched above, including "fault" with an unknown word, gets the usage
    // text.
    return reply->usage();
}
