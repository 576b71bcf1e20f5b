// The co-processor model's GATT database and virtual central; what they do is in
// coproc_ble_gatt.h.
#include "coproc_ble_gatt.h"

#include <stdio.h>
#include <string.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>

#include "coproc_ble.h"
#include "coproc_link.h"
#include "coproc_wire_ble.h"
#include "sim_trace.h"

using namespace coproc_wire;

namespace {

// The link state in which central writes are allowed; coproc_ble_gatt_write compares
// coproc_ble_status().state against it and refuses with "no central connected" otherwise.
constexpr uint8_t kConnected = 4;
constexpr size_t kAnySize = 255;  // a characteristic that takes the size of its first value
// Cap on the notification log: once it holds this many entries, each new update drops the oldest
// before it is appended.
constexpr size_t kNotificationsKept = 4096;

// Size checks use this entry: an incoming entry longer than size is rejected, while a size of 0
// accepts any length and, on the central's side, splits writes into kAnySize pieces.
struct CharacteristicInfo {
    const char* name;
    uint8_t size;  // 0: any up to 255
};

// The GATT database the device mirrors, by service index and characteristic index.
const std::vector<CharacteristicInfo> kServices[kBleServices] = {
    {{"Serial Number", 0}, {"Hardware Revision", 0}, {"Software Revision", 0}},
    {{"Battery Level", 1}, {"Battery Status", 3}},
    {{"Uart Rx", 237}, {"Uart Tx", 237}, {"Uart Cnt", 4}},
    {{"HM10 Rx", 100}, {"HM10 Tx", 100}},
    {{"Event Flags", 4}},
};

// One piece of a central write, no longer than its characteristic's size, so its length always
// fits the uint8_t that send_write packs.
struct Write {
    uint16_t service;
    uint8_t index;
    std::vector<uint8_t> bytes;
};

// All GATT state, shared between the link's receive path and the control verbs and guarded by
// mutex; values has eight slots per service, more than any service in kServices uses.
struct Gatt {
    std::mutex mutex;
    std::vector<uint8_t> values[kBleServices][8];
    bool initialised[kBleServices] = {};
    std::deque<CoprocBleNotification> notifications;
    bool confirm = true;
    std::deque<Write> writes;     // the central's pieces not yet answered, the first on its way
    std::deque<Write> on_notify;  // pieces the central writes when the next notification comes
};

// A function-local static, built on first use, so every entry point shares one instance.
Gatt& gatt() {
    static Gatt g;
    return g;
}

// Lowercases the name and turns spaces into hyphens, so "Battery Level" becomes "battery-level";
// notifications carry this form.
std::string token(const char* name) {
    std::string out;
    for (const char* p = name; *p; ++p)
        out += *p == ' ' ? '-' : static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return out;
}

// Linear search that accepts a name in either its token form or exactly as listed, and reports the
// first match.
bool find(const std::string& name, uint16_t* service, uint8_t* index) {
    for (uint16_t s = 0; s < kBleServices; ++s) {
        for (uint8_t i = 0; i < kServices[s].size(); ++i) {
            if (name == token(kServices[s][i].name) || name == kServices[s][i].name) {
                *service = s;
                *index = i;
                return true;
            }
        }
    }
    return false;
}

void send_frame(uint16_t service, uint8_t type, uint16_t command, const uint8_t* body,
                size_t size) {
    uint8_t frame[kBleFrameMax];
    // Every frame from this side carries kBleSourceService as its source; ble_write fills frame
    // and returns the length handed to the link.
    const BleHeader header{kBleSourceService, type, command,
                           service,           true, static_cast<uint32_t>(size)};
    coproc_link_send(kChannelBle, frame, ble_write(header, body, size, frame));
}

void send_write(const Write& w) {
    // Three bytes for the pack's framing plus the largest piece, kAnySize.
    uint8_t pack[3 + kAnySize];
    const size_t size =
        ble_pack_write_one(w.index, w.bytes.data(), static_cast<uint8_t>(w.bytes.size()), pack);
    SimTrace("coproc", "ble-service")
        .str("central", "write")
        .str("char", kServices[w.service][w.index].name)
        .u32("size", static_cast<uint32_t>(w.bytes.size()))
        .emit();
    send_frame(w.service, kBleRequest, kBleServiceUpdate, pack, size);
}

void trace_bad(const char* why, size_t size) {
    SimTrace("coproc", "ble-service-bad")
        .str("why", why)
        .u32("size", static_cast<uint32_t>(size))
        .emit();
}

}  // namespace

// Returns the model to its starting state: values, init flags, notification log and both write
// queues empty, and confirmation back on.
void coproc_ble_gatt_reset(void) {
    Gatt& g = gatt();
    std::lock_guard lk(g.mutex);
    for (auto& service : g.values)
        for (auto& value : service) value.clear();
    for (bool& i : g.initialised) i = false;
    g.notifications.clear();
    g.confirm = true;
    g.writes.clear();
    g.on_notify.clear();
}

// Handles three kinds of frame: the device's answer to a central write advances the write queue,
// init and update requests store values, and anything else is traced as bad.
void coproc_ble_gatt_receive(const uint8_t* data, size_t size) {
    BleHeader header;
    const uint8_t* body = nullptr;
    if (!ble_read(data, size, &header, &body) || header.service_index >= kBleServices) {
        trace_bad("frame", size);
        return;
    }
    const uint16_t s = header.service_index;
    const std::vector<CharacteristicInfo>& chars = kServices[s];
    Gatt& g = gatt();
    if (header.type == kBleResponse && header.command == kBleServiceUpdate) {
        // The device's answer to the central's piece: the next one goes.
        Write next;
        bool more = false;
        {
            std::lock_guard lk(g.mutex);
            // The answered piece is at the front; popping it exposes the next one, which is copied
            // so it can be sent once the lock is released.
            if (!g.writes.empty()) g.writes.pop_front();
            if (!g.writes.empty()) {
                next = g.writes.front();
                more = true;
            }
        }
        // The service is named by its first characteristic.
        SimTrace("coproc", "ble-service")
            .str("service", chars.empty() ? "" : kServices[s][0].name)
            .str("answer", "update")
            .flag("result", header.result)
            .emit();
        if (more) send_write(next);
        return;
    }
    BlePackEntry entries[8];
    size_t count = 0;
    if (header.type != kBleRequest ||
        (header.command != kBleServiceInit && header.command != kBleServiceUpdate) ||
        !ble_pack_read(body, header.data_size, entries, std::size(entries), &count)) {
        trace_bad("request", size);
        return;
    }
    // Every entry is checked before any is stored, so one bad entry leaves the whole request
    // unapplied and unanswered.
    for (size_t i = 0; i < count; ++i) {
        if (entries[i].index >= chars.size() ||
            (chars[entries[i].index].size != 0 && entries[i].size > chars[entries[i].index].size)) {
            trace_bad("entry", size);
            return;
        }
    }
    bool confirm;
    bool start_writes = false;
    Write first;
    {
        std::lock_guard lk(g.mutex);
        for (size_t i = 0; i < count; ++i) {
            const BlePackEntry& e = entries[i];
            g.values[s][e.index].assign(e.data, e.data + e.size);
            if (header.command == kBleServiceUpdate) {
                // Only updates are logged as notifications; init values are stored silently.
                if (g.notifications.size() >= kNotificationsKept) g.notifications.pop_front();
                g.notifications.push_back(
                    {token(chars[e.index].name), std::vector<uint8_t>(e.data, e.data + e.size)});
            }
        }
        if (header.command == kBleServiceInit) g.initialised[s] = true;
        confirm = g.confirm;
        // On-notify pieces join the write queue when an update arrives; sending starts only if
        // nothing was in flight, otherwise the answer to the current piece sends the next.
        if (header.command == kBleServiceUpdate && !g.on_notify.empty()) {
            start_writes = g.writes.empty();
            g.writes.insert(g.writes.end(), g.on_notify.begin(), g.on_notify.end());
            g.on_notify.clear();
            first = g.writes.front();
        }
    }
    if (start_writes) send_write(first);
    for (size_t i = 0; i < count; ++i) {
        SimTrace("coproc", "ble-service")
            .str("command", header.command == kBleServiceInit ? "init" : "notify")
            .str("char", chars[entries[i].index].name)
            .u32("size", entries[i].size)
            .flag("confirmed", header.command == kBleServiceUpdate && confirm)
            .emit();
    }
    // An init request is always answered, whatever the confirm switch says.
    if (header.command == kBleServiceInit) {
        send_frame(s, kBleResponse, kBleServiceInit, nullptr, 0);
        return;
    }
    // With confirmation off, updates are stored and logged but get no answer.
    if (!confirm) return;
    for (size_t i = 0; i < count; ++i) {
        // Each stored entry gets its own answer of {1, index}.
        const uint8_t answer[2] = {1, entries[i].index};
        send_frame(s, kBleResponse, kBleServiceUpdate, answer, sizeof answer);
    }
}

bool coproc_ble_gatt_write(const std::string& name, const std::vector<uint8_t>& bytes,
                           std::string* error, bool on_notify) {
    uint16_t s;
    uint8_t index;
    if (!find(name, &s, &index)) {
        *error = "no characteristic " + name;
        return false;
    }
    if (bytes.empty()) {
        *error = "nothing to write";
        return false;
    }
    if (coproc_ble_status().state != kConnected) {
        *error = "no central connected";
        return false;
    }
    // For example, 500 bytes to "Uart Rx" (size 237) become pieces of 237, 237 and 26 bytes.
    const size_t piece = kServices[s][index].size != 0 ? kServices[s][index].size : kAnySize;
    Gatt& g = gatt();
    bool start;
    Write first;
    {
        std::lock_guard lk(g.mutex);
        std::deque<Write>& queue = on_notify ? g.on_notify : g.writes;
        // Sending starts only for an immediate write onto an idle queue; on-notify pieces wait for
        // the next update, and pieces behind one in flight wait for its answer.
        start = !on_notify && g.writes.empty();
        for (size_t at = 0; at < bytes.size(); at += piece) {
            const size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
            queue.push_back(
                {s, index, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n)});
        }
        // The stored value becomes the last piece, not the whole write.
        g.values[s][index] = queue.back().bytes;
        first = queue.front();
    }
    if (start) send_write(first);
    return true;
}

// Copies the stored value; a characteristic never written or sent gives an empty vector, an
// unknown name gives false.
bool coproc_ble_gatt_read(const std::string& name, std::vector<uint8_t>* value) {
    uint16_t s;
    uint8_t index;
    if (!find(name, &s, &index)) return false;
    Gatt& g = gatt();
    std::lock_guard lk(g.mutex);
    *value = g.values[s][index];
    return true;
}

// A snapshot of the log in arrival order, optionally emptying it in the same locked step.
std::vector<CoprocBleNotification> coproc_ble_gatt_notifications(bool clear) {
    Gatt& g = gatt();
    std::lock_guard lk(g.mutex);
    std::vector<CoprocBleNotification> out(g.notifications.begin(), g.notifications.end());
    if (clear) g.notifications.clear();
    return out;
}

void coproc_ble_gatt_set_confirm(bool confirm) {
    Gatt& g = gatt();
    std::lock_guard lk(g.mutex);
    g.confirm = confirm;
}

// True only once every service has had an init request since the last reset.
bool coproc_ble_gatt_initialised(void) {
    Gatt& g = gatt();
    std::lock_guard lk(g.mutex);
    for (bool i : g.initialised)
        if (!i) return false;
    return true;
}

// The kinds coproc_ble_gatt_send_malformed accepts.
const char* const kCoprocBleGattMalformedKinds[8] = {
    "pack-count",   "pack-truncated", "pack-trailing", "pack-index",
    "confirm-size", "confirm-index",  "command",       "init-request",
};

// Builds one fixed frame for the chosen kind and sends it to service 2; an unknown kind returns
// false and sends nothing.
bool coproc_ble_gatt_send_malformed(const char* kind) {
    const std::string k = kind;
    // Aimed at the Nordic UART (service 2, three characteristics).
    constexpr uint16_t kService = 2;
    uint8_t body[16] = {};
    size_t size = 0;
    uint8_t type = kBleRequest;
    uint16_t command = kBleServiceUpdate;
    if (k == "pack-count") {
        const uint8_t b[] = {9, 0, 1, 'a'};
        memcpy(body, b, size = sizeof b);
    } else if (k == "pack-truncated") {
        const uint8_t b[] = {1, 0, 5, 'a', 'b'};
        memcpy(body, b, size = sizeof b);
    } else if (k == "pack-trailing") {
        const uint8_t b[] = {1, 0, 1, 'a', 'z', 'z'};
        memcpy(body, b, size = sizeof b);
    } else if (k == "pack-index") {
        const uint8_t b[] = {1, 7, 1, 'a'};
        memcpy(body, b, size = sizeof b);
    } else if (k == "confirm-size") {
        // The response kinds reuse the update command with a short body.
        type = kBleResponse;
        body[0] = 1;
        size = 1;
    } else if (k == "confirm-index") {
        type = kBleResponse;
        body[0] = 1;
        body[1] = 3;
        size = 2;
    } else if (k == "command") {
        command = 2;
    } else if (k == "init-request") {
        command = kBleServiceInit;
    } else {
        return false;
    }
    SimTrace("coproc", "ble-service-malformed").str("kind", kind).emit();
    send_frame(kService, type, command, body, size);
    return true;
}

namespace {

// Two lowercase digits per byte: {0x0a, 0xff} becomes "0aff".
std::string hex(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Accepts only an even number of hex digits and appends one byte per pair; an empty string
// succeeds with nothing, which the write then refuses.
bool parse_hex(const std::string& text, std::vector<uint8_t>* out) {
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value;
        if (!isxdigit(static_cast<unsigned char>(text[i])) ||
            !isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            sscanf(text.c_str() + i, "%2x", &value) != 1)
            return false;
        out->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

}  // namespace

// handled is set once the arguments match one of this module's verbs; a false return with handled
// unset leaves the verb to another handler.
bool coproc_ble_gatt_verb(const SimControlArgs& args, SimControlReply* reply, bool* handled) {
    *handled = false;
    if (args.size() == 3 && args[0] == "fault" && args[1] == "gatt") {
        *handled = true;
        return coproc_ble_gatt_send_malformed(args[2].c_str()) ? reply->ok() : reply->usage();
    }
    if (args.size() < 2 || args[0] != "central") return false;
    const std::string& what = args[1];
    if ((what == "write" || what == "write-on-notify") && args.size() == 4) {
        *handled = true;
        std::vector<uint8_t> bytes;
        // "@path" sends the file's bytes; a bare "@" falls through to parse_hex and fails as
        // usage.
        if (args[3].size() > 1 && args[3][0] == '@') {
            std::ifstream in(args[3].substr(1), std::ios::binary);
            if (!in) return reply->error("cannot read " + args[3].substr(1));
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (!parse_hex(args[3], &bytes)) {
            return reply->usage();
        }
        std::string error;
        if (!coproc_ble_gatt_write(args[2], bytes, &error, what == "write-on-notify"))
            return reply->error(error);
        return reply->ok();
    }
    if (what == "read" && args.size() == 3) {
        *handled = true;
        std::vector<uint8_t> value;
        if (!coproc_ble_gatt_read(args[2], &value))
            return reply->error("no characteristic " + args[2]);
        reply->print(hex(value));
        return reply->ok();
    }
    if (what == "notifications" &&
        (args.size() == 2 || (args.size() == 3 && (args[2] == "clear" || args[2] == "CLEAR")))) {
        *handled = true;
        // Any third argument accepted above clears the log after listing it.
        for (const CoprocBleNotification& n : coproc_ble_gatt_notifications(args.size() == 3))
            reply->print(n.name + " " + hex(n.value));
        return reply->ok();
    }
    // Turning confirmation off makes later updates from the device go unanswered.
    if (what == "confirm" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
        *handled = true;
        coproc_ble_gatt_set_confirm(args[2] == "on");
        return reply->ok();
    }
    return false;
}
