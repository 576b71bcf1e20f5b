// The simulated USB host on the board's cable (see usb_host_model.h).
#include "usb_host_model.h"

#include <stdio.h>
#include <string.h>

#include <array>
#include <deque>
#include <mutex>

#include "sim_context.h"
#include "sim_control.h"
#include "sim_model.h"
#include "usb_device_model.h"

namespace {

// Device address the host assigns with SET_ADDRESS in enumeration step 1.
constexpr uint8_t kAddress = 5;
// Interrupt IN endpoint the host watches for the device's network-connection notification; bit 7
// set marks an IN endpoint.
constexpr uint8_t kNotifyEndpoint = 0x81;
// Bulk IN endpoint whose blocks receive_block splits into network frames.
constexpr uint8_t kDataInEndpoint = 0x82;
// Bulk OUT endpoint that queued blocks go to, one at a time.
constexpr uint8_t kDataOutEndpoint = 0x02;
// usb_host_model_send_frame counts a frame as dropped, without queuing it, when it is empty or
// longer than this.
constexpr size_t kMaxFrame = 1514;
constexpr uint8_t kMsOsVendorCode = 2;  // as the device's BOS names them
// Vendor code for the WebUSB URL request in step 17.
constexpr uint8_t kWebUsbVendorCode = 1;

// One control request of the enumeration; its name is also the key under which its answer is kept
// in the dump.
struct Request {
    std::string name;
    std::array<uint8_t, 8> setup;
    // When set, a stall on this request does not fail the enumeration (see finish_request).
    bool must_stall;  // a refusal is the expected answer
};

// Packs an 8-byte setup packet with each 16-bit field little-endian; for example, value 0x0F00
// becomes the bytes 0x00, 0x0F.
Request request(std::string name, uint8_t type, uint8_t code, uint16_t value, uint16_t index,
                uint16_t length, bool must_stall = false) {
    return {std::move(name),
            {type, code, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
             static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
             static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)},
            must_stall};
}

// GET_DESCRIPTOR (device-to-host standard request 6) with the descriptor type in the high byte of
// wValue and its index in the low byte; for example, type 2 with index 1 gives 0x0201.
Request get_descriptor(std::string name, uint8_t type, uint8_t index, uint16_t length,
                       uint16_t language = 0, bool must_stall = false) {
    return request(std::move(name), 0x80, 6, static_cast<uint16_t>((type << 8) | index), language,
                   length, must_stall);
}

// Little-endian 16 bits at `at`, or 0 when the vector is too short to hold them.
uint16_t le16(const std::vector<uint8_t>& d, size_t at) {
    return d.size() >= at + 2 ? static_cast<uint16_t>(d[at] | (d[at + 1] << 8)) : 0;
}

// Only the low 16 bits of `v` are written, so larger values wrap.
void put16(uint8_t* p, size_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The one host, shared by the device model's bus callbacks and the public functions; every access
// holds `mutex`.
struct Host {
    std::mutex mutex;
    UsbHostModelPhase phase = UsbHostModelPhase::Detached;
    // Read only by start_enumeration at the bus reset, so a change takes effect at the next
    // enumeration.
    bool high_speed = true;
    bool network_connected = false;
    uint32_t enumerations = 0;
    // The enumeration: the request in progress and the answers so far.
    size_t step = 0;
    Request current;
    // True while the next completion on the control endpoint is the status stage rather than a
    // data stage.
    bool awaiting_status = false;
    std::vector<UsbHostModelDumpEntry> dump;
    // Copied from `dump` when an enumeration reaches Running, so usb_host_model_dump can show it
    // while a later enumeration rebuilds `dump`.
    std::vector<UsbHostModelDumpEntry> last_dump;  // of the last enumeration that finished
    // Blocks for the device, and whether the device holds one not yet taken.
    std::deque<std::vector<uint8_t>> blocks;
    // Only one block is handed to the device at a time; on_out_taken clears this and sends the
    // next one.
    bool block_in_flight = false;
    uint16_t sequence = 0;
    UsbHostModelFrameSink sink = nullptr;
    void* sink_context = nullptr;
    uint64_t to_device = 0, from_device = 0, dropped = 0, bad_blocks = 0;
};

// Function-local static, built on first use.
Host& host() {
    static Host h;
    return h;
}

// The request of enumeration step `step`, given the answers so far; false past the last one.
bool enumeration_request(const Host& h, size_t step, Request* out) {
    // First non-stalled answer kept under `name`, or null if there is none yet.
    auto answer = [&h](const char* name) -> const std::vector<uint8_t>* {
        for (const auto& e : h.dump) {
            if (e.name == name && !e.stalled) return &e.data;
        }
        return nullptr;
    };
    // These let steps 4 and 8 ask for the total length the header reported in its bytes 2–3; for
    // example, a header beginning 09 02 4b 00 makes step 4 ask for 75 bytes.
    const auto* config9 = answer("configuration header");
    const auto* bos5 = answer("BOS header");
    switch (step) {
        // The first request goes to the default address, before SET_ADDRESS.
        case 0:
            *out = get_descriptor("device (first 64)", 1, 0, 64);
            return true;
        case 1:
            *out = request("SET_ADDRESS", 0x00, 5, kAddress, 0, 0);
            return true;
        case 2:
            *out = get_descriptor("device", 1, 0, 18);
            return true;
        case 3:
            *out = get_descriptor("configuration header", 2, 0, 9);
            return true;
        case 4:
            *out = get_descriptor("configuration", 2, 0, config9 ? le16(*config9, 2) : 9);
            return true;
        case 5:
            *out = get_descriptor("device qualifier", 6, 0, 10);
            return true;
        case 6:
            *out = get_descriptor("other-speed configuration", 7, 0, 255);
            return true;
        case 7:
            *out = get_descriptor("BOS header", 15, 0, 5);
            return true;
        case 8:
            *out = get_descriptor("BOS", 15, 0, bos5 ? le16(*bos5, 2) : 5);
            return true;
        case 9:
            *out = get_descriptor("string 0", 3, 0, 255);
            return true;
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        // Steps 10–15 ask for strings 1 to 6 in language 0x0409; only string 6 is allowed to
        // stall.
        case 15: {
            const uint8_t index = static_cast<uint8_t>(step - 9);
            *out = get_descriptor("string " + std::to_string(index), 3, index, 255, 0x0409,
                                  index == 6);
            return true;
        }
        case 16:
            *out = request("MS OS 2.0 descriptor set", 0xC0, kMsOsVendorCode, 0, 7, 178);
            return true;
        case 17:
            *out = request("WebUSB URL", 0xC0, kWebUsbVendorCode, 1, 2, 255);
            return true;
        // Steps 18–21 are requests the device is expected to refuse; a stall there counts as
        // success, and an answer with data is kept in the dump as well.
        case 18:
            *out =
                request("MS OS 2.0 vendor code, index 8", 0xC0, kMsOsVendorCode, 0, 8, 178, true);
            return true;
        case 19:
            *out = request("vendor request 3", 0xC0, 3, 0, 0, 64, true);
            return true;
        case 20:
            *out = request("class request to the device", 0xA0, 1, 0, 0, 64, true);
            return true;
        case 21:
            *out = get_descriptor("configuration 1", 2, 1, 255, 0, true);
            return true;
        case 22:
            *out = request("SET_CONFIGURATION 1", 0x00, 9, 1, 0, 0);
            return true;
        case 23:
            *out = request("GET_NTB_PARAMETERS", 0xA1, 0x80, 0, 0, 28);
            return true;
        case 24:
            *out = request("SET_INTERFACE 1 alternate 1", 0x01, 11, 1, 1, 0);
            return true;
        default:
            return false;
    }
}

// Does nothing unless Running, with no block in flight and one queued. If the device does not
// accept the block, it stays at the front and is retried on the next call.
void send_next_block(Host& h) {
    if (h.phase != UsbHostModelPhase::Running || h.block_in_flight || h.blocks.empty()) return;
    if (usb_device_model_out(kDataOutEndpoint, h.blocks.front().data(), h.blocks.front().size())) {
        h.blocks.pop_front();
        h.block_in_flight = true;
        ++h.to_device;
    }
}

// Past the last step the enumeration is done: the phase becomes Running, the dump is saved and any
// queued block goes out. Otherwise the request goes out, and a host-to-device request (bit 7
// clear) or one with wLength 0 has no data stage. For example, SET_ADDRESS (type 0x00) awaits its
// status at once, while GET_DESCRIPTOR of 18 bytes does not.
void start_request(Host& h) {
    if (!enumeration_request(h, h.step, &h.current)) {
        h.phase = UsbHostModelPhase::Running;
        ++h.enumerations;
        h.last_dump = h.dump;
        send_next_block(h);
        return;
    }
    h.awaiting_status =
        (h.current.setup[0] & 0x80) == 0 || (h.current.setup[6] == 0 && h.current.setup[7] == 0);
    usb_device_model_setup(h.current.setup.data());
}

// Keeps the answer under the request's name. An unexpected stall stops the enumeration in Failed;
// otherwise the next step starts at once, from inside the callback that delivered this answer.
void finish_request(Host& h, bool stalled, const uint8_t* data, size_t size) {
    UsbHostModelDumpEntry e{h.current.name, stalled, std::vector<uint8_t>(data, data + size)};
    h.dump.push_back(std::move(e));
    if (stalled && !h.current.must_stall) {
        h.phase = UsbHostModelPhase::Failed;
        return;
    }
    ++h.step;
    start_request(h);
}

// Starts from step 0 with an empty dump and the network marked down; the bus reset carries the
// speed chosen at this moment.
void start_enumeration(Host& h) {
    h.phase = UsbHostModelPhase::Enumerating;
    h.step = 0;
    h.dump.clear();
    h.network_connected = false;
    h.block_in_flight = false;
    usb_device_model_bus_reset(h.high_speed);
    start_request(h);
}

// Takes a block from the device apart into `frames`, each a frame for the network.
void receive_block(Host& h, const uint8_t* b, size_t size,
                   std::vector<std::vector<uint8_t>>* frames) {
    auto get16 = [b](size_t at) { return static_cast<size_t>(b[at] | (b[at + 1] << 8)); };
    if (size < 12 || memcmp(b, "NCMH", 4) != 0 || get16(4) != 12 || get16(8) > size) {
        ++h.bad_blocks;
        return;
    }
    const size_t length = get16(8);
    size_t table = get16(10);
    for (int tables = 0; table != 0; ++tables) {
        // The 16-byte bound is tested before memcmp, so the signature is never read past the
        // block's declared length.
        if (tables == 8 || table + 16 > length || memcmp(b + table, "NCM0", 4) != 0 ||
            table + get16(table + 4) > length) {
            ++h.bad_blocks;
            frames->clear();
            return;
        }
        const size_t end = table + get16(table + 4);
        for (size_t at = table + 8; at + 4 <= end; at += 4) {
            const size_t index = get16(at), n = get16(at + 2);
            if (index == 0 || n == 0) break;
            if (index + n > length) {
                ++h.bad_blocks;
                frames->clear();
                return;
            }
            frames->emplace_back(b + index, b + index + n);
        }
        // The offset of the next table; 0 ends the chain.
        table = get16(table + 6);
    }
}

// ---- the controller's bus side ----

void on_pullup(void*, bool on) {
    Host& h = host();
    std::lock_guard lk(h.mutex);
    if (h.phase == UsbHostModelPhase::Detached) return;
    if (on && h.phase == UsbHostModelPhase::WaitPullup) {
        start_enumeration(h);
    } else if (!on) {
        h.phase = UsbHostModelPhase::WaitPullup;
    }
}

void on_in_data(void*, uint8_t endpoint, const uint8_t* data, size_t size) {
    Host& h = host();
    std::unique_lock lk(h.mutex);
    // Control IN data matters only while enumerating; outside that phase it matches none of the
    // branches below and is ignored.
    if (endpoint == 0x80 && h.phase == UsbHostModelPhase::Enumerating) {
        if (h.awaiting_status) {  // the status stage of a request without data
            h.awaiting_status = false;
            finish_request(h, false, nullptr, 0);
            return;
        }
        // The data stage; the status stage follows.
        h.dump.push_back({h.current.name, false, std::vector<uint8_t>(data, data + size)});
        h.awaiting_status = true;
        usb_device_model_out(0x00, nullptr, 0);
        return;
    }
    // A class notification (request type 0xA1, code 0) of at least 8 bytes; a nonzero third byte
    // means connected.
    if (endpoint == kNotifyEndpoint && size >= 8 && data[0] == 0xA1 && data[1] == 0x00) {
        h.network_connected = data[2] != 0;
    } else if (endpoint == kDataInEndpoint) {
        std::vector<std::vector<uint8_t>> frames;
        receive_block(h, data, size, &frames);
        // Counts frames, not blocks; a rejected block adds nothing here.
        h.from_device += frames.size();
        // The sink and its context are copied while the lock is held, because the frames are
        // delivered after it is released.
        const UsbHostModelFrameSink sink = h.sink;
        void* context = h.sink_context;
        // The network may answer at once (usb_host_model_send_frame): not under the lock.
        lk.unlock();
        size_t refused = 0;
        for (const auto& f : frames) {
            // A frame counts as dropped when no sink is set or the sink returns false.
            if (sink == nullptr || !sink(context, f.data(), f.size())) ++refused;
        }
        lk.lock();
        h.dropped += refused;
    }
}

// On the control endpoint, this completes a request that had a data stage. On the bulk OUT
// endpoint, the device has taken the block, so the next one may go.
void on_out_taken(void*, uint8_t endpoint) {
    Host& h = host();
    std::lock_guard lk(h.mutex);
    if (endpoint == 0x00 && h.phase == UsbHostModelPhase::Enumerating && h.awaiting_status) {
        // The status stage after a data stage: the request is through.
        h.awaiting_status = false;
        ++h.step;
        start_request(h);
    } else if (endpoint == kDataOutEndpoint) {
        h.block_in_flight = false;
        send_next_block(h);
    }
}

// Only stalls on the control endpoint during an enumeration matter; each one finishes the current
// request as stalled.
void on_stalled(void*, uint8_t endpoint) {
    Host& h = host();
    std::lock_guard lk(h.mutex);
    if (endpoint != 0 || h.phase != UsbHostModelPhase::Enumerating) return;
    // A stall in the status stage after data already kept still refuses the request.
    if (!h.dump.empty() && h.awaiting_status && (h.current.setup[0] & 0x80) &&
        h.dump.back().name == h.current.name) {
        h.dump.pop_back();
    }
    h.awaiting_status = false;
    finish_request(h, true, nullptr, 0);
}

// Positional initialisation, so the order follows the fields of UsbDeviceModelHost.
const UsbDeviceModelHost kBus = {on_pullup, on_in_data, on_out_taken, on_stalled};

// The board comes up with the cable in: the host enumerates once the device's pull-up is on.
void power_on() {
    Host& h = host();
    std::lock_guard lk(h.mutex);
    usb_device_model_set_host(&kBus, nullptr);
    usb_device_model_set_cable(true);
    h.phase = UsbHostModelPhase::WaitPullup;
    h.network_connected = false;
    h.blocks.clear();
    h.block_in_flight = false;
    h.dump.clear();
}

// The simulator's start: the board as at power-on.
bool attach(std::string*) {
    power_on();
    return true;
}

// "?" covers values outside the enumeration.
const char* phase_name(UsbHostModelPhase p) {
    switch (p) {
        case UsbHostModelPhase::Detached:
            return "detached";
        case UsbHostModelPhase::WaitPullup:
            return "waiting for the device";
        case UsbHostModelPhase::Enumerating:
            return "enumerating";
        case UsbHostModelPhase::Running:
            return "running";
        case UsbHostModelPhase::Suspended:
            return "suspended";
        case UsbHostModelPhase::Failed:
            return "failed";
    }
    return "?";
}

// Each word needs its exact argument count; anything else gets the usage reply.
bool usb_verb(const SimControlArgs& args, SimControlReply* reply) {
    if (args.size() == 1 && args[0] == "attach") {
        usb_host_model_attach();
        return reply->ok();
    }
    if (args.size() == 1 && args[0] == "detach") {
        usb_host_model_detach();
        return reply->ok();
    }
    if (args.size() == 1 && args[0] == "suspend") {
        usb_host_model_suspend();
        return reply->ok();
    }
    if (args.size() == 1 && args[0] == "resume") {
        usb_host_model_resume();
        return reply->ok();
    }
    if (args.size() == 2 && args[0] == "speed" && (args[1] == "high" || args[1] == "full")) {
        usb_host_model_set_high_speed(args[1] == "high");
        return reply->ok();
    }
    if (args.size() == 1 && args[0] == "status") {
        const UsbHostModelStatus s = usb_host_model_status();
        // snprintf truncates a status longer than 199 characters.
        char line[200];
        snprintf(line, sizeof line,
                 "%s, %s speed, network %s, frames to device %llu, from device %llu, "
                 "dropped %llu",
                 phase_name(s.phase), s.high_speed ? "high" : "full",
                 s.network_connected ? "connected" : "not connected",
                 static_cast<unsigned long long>(s.frames_to_device),
                 static_cast<unsigned long long>(s.frames_from_device),
                 static_cast<unsigned long long>(s.frames_dropped));
        return reply->ok(line);
    }
    if (args.size() == 1 && args[0] == "dump") {
        for (const auto& e : usb_host_model_dump()) {
            std::string line = e.name + ":";
            if (e.stalled) {
                line += " STALL";
            } else {
                // Each byte becomes " xx", which needs 4 characters with the terminator.
                for (uint8_t b : e.data) {
                    char hex[4];
                    snprintf(hex, sizeof hex, " %02x", b);
                    line += hex;
                }
            }
            reply->print(line);
        }
        return reply->ok();
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"usb",
     "usb attach | usb detach | usb suspend | usb resume | usb speed high|full | usb status | "
     "usb dump",
     usb_verb},
};

}  // namespace

// Registers the host model with the simulator; power_on puts the board back in the cable-in,
// waiting-for-pull-up state.
SIM_MODEL(usb_host_model) = {
    .name = "usb_host",
    .kind = SimModelKindBoard,
    .verbs = kVerbs,
    .attach = attach,
    .power_on = power_on,
};

// The sink is called from on_in_data without the lock held, so it may call
// usb_host_model_send_frame.
void usb_host_model_set_network(UsbHostModelFrameSink sink, void* context) {
    Host& h = host();
    std::lock_guard lk(h.mutex);
    h.sink = sink;
    h.sink_context = context;
}

// Only from Detached. If the device's pull-up is already on, the enumeration starts here;
// otherwise on_pullup starts it later.
void usb_host_model_attach(void) {
    sim_require_model_context("usb_host_model_attach");
    Host& h = host();
    std::lock_guard lk(h.mutex);
    if (h.phase != UsbHostModelPhase::Detached) return;
    usb_device_model_set_cable(true);
    h.phase = UsbHostModelPhase::WaitPullup;
    if (usb_device_model_pullup()) start_enumeration(h);
}

// Drops queued blocks but keeps the dump and the counters.
void usb_host_model_detach(void) {
    sim_require_model_context("usb_host_model_detach");
    Host& h = host();
    std::lock_guard lk(h.mutex);
    if (h.phase == UsbHostModelPhase::Detached) return;
    h.phase = UsbHostModelPhase::Detached;
    h.network_connected = false;
    h.blocks.clear();
    h.block_in_flight = false;
    usb_device_model_set_cable(false);
}

// Only a running link can be suspended.
void usb_host_model_suspend(void) {
    sim_require_model_context("usb_host_model_suspend");
    Host& h = host();
    std::lock_guard lk(h.mutex);
    if (h.phase != UsbHostModelPhase::Running) return;
    h.phase = UsbHostModelPhase::Suspended;
    usb_device_model_suspend();
}

// Only from Suspended; resuming also restarts the queued blocks.
void usb_host_model_resume(void) {
    sim_require_model_context("usb_host_model_resume");
    Host& h = host();
    std::lock_guard lk(h.mutex);
    if (h.phase != UsbHostModelPhase::Suspended) return;
    h.phase = UsbHostModelPhase::Running;
    usb_device_model_resume();
    send_next_block(h);
}

// Takes effect at the next bus reset, in start_enumeration.
void usb_host_model_set_high_speed(bool high_speed) {
    Host& h = host();
    std::lock_guard lk(h.mutex);
    h.high_speed = high_speed;
}

// Refused, and counted as dropped, unless Running with fewer than kUsbHostModelQueueFrames blocks
// queued; blocks are refused while suspended as well.
bool usb_host_model_send_block(const uint8_t* block, size_t size) {
    sim_require_model_context("usb_host_model_send_block");
    Host& h = host();
    std::lock_guard lk(h.mutex);
    if (h.phase != UsbHostModelPhase::Running || h.blocks.size() == kUsbHostModelQueueFrames) {
        ++h.dropped;
        return false;
    }
    h.blocks.emplace_back(block, block + size);
    send_next_block(h);
    return true;
}

// Wraps one frame in a block; for a 60-byte frame, the block is 88 bytes: the header with block
// length 88 and table at 12, the table with length 16, no next table, the pair (28, 60) and a zero
// pair, then the frame at 28.
bool usb_host_model_send_frame(const uint8_t* frame, size_t size) {
    if (size == 0 || size > kMaxFrame) {
        Host& h = host();
        std::lock_guard lk(h.mutex);
        ++h.dropped;
        return false;
    }
    // One block: header, one pointer table, the datagram at 4-byte alignment.
    std::vector<uint8_t> b(28 + size);
    memcpy(b.data(), "NCMH", 4);
    put16(&b[4], 12);
    {
        Host& h = host();
        std::lock_guard lk(h.mutex);
        // The sequence number is taken under the lock and wraps at 65536.
        put16(&b[6], h.sequence++);
    }
    put16(&b[8], b.size());
    put16(&b[10], 12);
    memcpy(&b[12], "NCM0", 4);
    put16(&b[16], 16);
    put16(&b[18], 0);
    put16(&b[20], 28);
    put16(&b[22], size);
    put16(&b[24], 0);
    put16(&b[26], 0);
    memcpy(&b[28], frame, size);
    // The lock is not held here, because usb_host_model_send_block takes it itself.
    return usb_host_model_send_block(b.data(), b.size());
}

UsbHostModelStatus usb_host_model_status(void) {
    Host& h = host();
    std::lock_guard lk(h.mutex);
    return {h.phase,     h.high_speed,  h.network_connected, h.enumerations,
            h.to_device, h.from_device, h.dropped,           h.bad_blocks};
}

std::vector<UsbHostModelDumpEntry> usb_host_model_dump(void) {
    Host& h = host();
    std::lock_guard lk(h.mutex);
    // While Running, shows the last finished enumeration; otherwise the one in progress or the one
    // that failed.
    return h.phase == UsbHostModelPhase::Running ? h.last_dump : h.dump;
}
