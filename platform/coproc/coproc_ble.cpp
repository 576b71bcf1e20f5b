// The co-processor model's Bluetooth system commands and its simulated central; what they do is
// in coproc_ble.h.
#include "coproc_ble.h"

#include <stdio.h>
#include <string.h>

#include <iterator>
#include <mutex>

#include <host_allocator.h>

#include "coproc_ble_gatt.h"
#include "coproc_link.h"
#include "coproc_wire_ble.h"
#include "sim_events.h"
#include "sim_model.h"
#include "sim_trace.h"

using namespace coproc_wire;

// The eleven words coproc_ble_send_malformed accepts, in the order it tests them.
const char* const kCoprocBleMalformedKinds[11] = {
    "short",  "oversize",    "beyond",  "command", "source",  "type",
    "orphan", "status-size", "address", "service", "request",
};

namespace {

// Values of the state byte, which are also indices into kStateNames.
constexpr uint8_t kReset = 0, kReady = 2, kAdvertising = 3, kConnected = 4, kError = 5;
// Values of the pairing byte, indexing kPairingNames, where 0 is Unknown.
constexpr uint8_t kNotPaired = 1, kPaired = 2;
constexpr const char* kStateNames[] = {"Reset",       "Initialization", "Ready",
                                       "Advertising", "Connected",      "Error"};
constexpr const char* kPairingNames[] = {"Unknown", "NotPaired", "Paired"};
// Indexed by command code in traces.
constexpr const char* kCommandNames[kBleCommands] = {"Unknown",       "Init",         "Enable",
                                                     "Disable",       "GetStatus",    "SetStatus",
                                                     "ForgetPairing", "SetDeviceName"};
// Peer address a central connect uses when none is given.
constexpr const char kDefaultAddress[] = "5c:2e:11:84:0a:7f";

// Shared by the link receive path, the scheduled answers and the control verbs; every access holds
// `mutex`.
struct Model {
    std::mutex mutex;
    uint8_t state = kReset;
    // The state coproc_ble_set_error(false) restores.
    uint8_t state_before_error = kReset;
    uint8_t pairing = kNotPaired;
    // The connected peer's address; an empty string when there is none.
    char address[kBleAddressSize] = {};
    char name[32] = {};
    // Per command code: how it is answered, and the delay used by the late mode.
    CoprocBleMode modes[kBleCommands] = {};
    uint32_t delays_ms[kBleCommands] = {};
    // Total commands received; modulo 64 it is also the next slot in `last`.
    uint32_t commands = 0;
    // Answers scheduled but not yet sent; `most_in_flight` keeps the highest value seen since the
    // last reset.
    uint32_t in_flight = 0;
    uint32_t most_in_flight = 0;
    CoprocBleReceived last[64] = {};
    uint32_t run = 0;  // a reset drops the answers still on their way
};

Model& model() {
    static Model m;
    return m;
}

// An answer on its way: sent from the board's queue after its delay.
struct Answer {
    uint8_t bytes[kBleFrameMax];
    size_t size;
    uint32_t run;
};

// Two hex digits per byte, stopping once fewer than 3 bytes of room remain; a 65-byte buffer holds
// 32 bytes of input.
void hex(const uint8_t* data, size_t size, char* out, size_t out_size) {
    size_t at = 0;
    out[0] = 0;
    for (size_t i = 0; i < size && at + 3 <= out_size; ++i, at += 2)
        snprintf(out + at, out_size - at, "%02x", data[i]);
}

void status_bytes(const Model& m, uint8_t out[kBleStatusSize]) {
    ble_status_write(m.state, m.pairing, m.address, out);
}

// An answer tagged with an older run, from before a reset, is discarded rather than sent. Either
// way the Answer is freed here, and the send happens outside the lock.
void send_answer_event(void* context) {
    Answer* a = static_cast<Answer*>(context);
    Model& m = model();
    bool current;
    {
        std::lock_guard lk(m.mutex);
        current = a->run == m.run;
        if (current && m.in_flight > 0) --m.in_flight;
    }
    if (current) coproc_link_send(kChannelBle, a->bytes, a->size);
    HostAllocator<Answer>().deallocate(a, 1);
}

// What the stack does with an accepted command: its result; a GetStatus' status into `data`.
bool apply(Model& m, uint16_t command, const uint8_t* body, size_t size, uint8_t* data,
           size_t* data_size) {
    *data_size = 0;
    if (m.state == kError && command != kBleGetStatus) return false;
    switch (command) {
        case kBleInit:
            // Leaves Reset for Ready; it succeeds even when the stack is already past Reset.
            if (m.state == kReset) m.state = kReady;
            return true;
        case kBleEnable:
            // Succeeds while advertising or connected, and fails from Reset.
            if (m.state == kReady) m.state = kAdvertising;
            return m.state == kAdvertising || m.state == kConnected;
        case kBleDisable:
            if (m.state == kReset) return false;
            // From any state but Reset, this drops a connected peer and goes back to Ready.
            m.state = kReady;
            m.address[0] = 0;
            return true;
        case kBleGetStatus:
            status_bytes(m, data);
            *data_size = kBleStatusSize;
            return true;
        case kBleForgetPairing:
            if (m.state == kReset) return false;
            m.pairing = kNotPaired;
            return true;
        case kBleSetDeviceName:
            // The name must end with its own terminator and fit in 32 bytes; for example, "abc"
            // plus its terminator (4 bytes) is accepted.
            if (size == 0 || size > sizeof m.name || body[size - 1] != 0) return false;
            memcpy(m.name, body, size);
            return true;
        default:
            return false;
    }
}

// Sends the current status to the board as an unsolicited SetStatus request. The trace reads the
// state from byte 0, the pairing from byte 1 and the peer text from byte 2.
void send_set_status() {
    uint8_t status[kBleStatusSize];
    uint8_t frame[kBleFrameMax];
    Model& m = model();
    {
        std::lock_guard lk(m.mutex);
        status_bytes(m, status);
    }
    const BleHeader header{kBleSourceSystem, kBleRequest, kBleSetStatus, 0, true, kBleStatusSize};
    const size_t size = ble_write(header, status, sizeof status, frame);
    SimTrace("coproc", "ble-status")
        .str("state", kStateNames[status[0]])
        .str("pairing", kPairingNames[status[1]])
        .str("peer", reinterpret_cast<const char*>(status + 2))
        .emit();
    coproc_link_send(kChannelBle, frame, size);
}

// Maps fault-verb words to command codes; SetStatus and code 0 have no word, so they cannot be
// given a mode from the verb.
bool parse_command(const std::string& word, uint16_t* command) {
    static constexpr const char* kWords[kBleCommands] = {nullptr,  "init",  "enable", "disable",
                                                         "status", nullptr, "forget", "name"};
    for (uint16_t c = 1; c < kBleCommands; ++c) {
        if (kWords[c] != nullptr && word == kWords[c]) {
            *command = c;
            return true;
        }
    }
    return false;
}

void attach_reset() {
    coproc_ble_reset();
}

const SimControlVerb kVerbs[] = {
    {"ble",
     "ble status                   the co-processor's Bluetooth: state, pairing, peer, name\n"
     "ble central connect [ADDRESS]|pair|disconnect  a simulated central (while advertising)\n"
     "ble central write CHAR HEX|@FILE  the central writes CHAR (uart-rx, uart-cnt, hm10-rx ...)\n"
     "                             in pieces of at most its size\n"
     "ble central write-on-notify CHAR HEX|@FILE  the same once the device's next notification\n"
     "                             comes\n"
     "ble central read CHAR        the value of CHAR as the model has it, in hex\n"
     "ble central notifications [clear]  what the device notified: one \"CHAR HEX\" a line\n"
     "ble central confirm on|off   confirm the device's notifications, or withhold them\n"
     "ble fault refuse|silent|late|accept CMD [MS]  how CMD (init enable disable status forget\n"
     "                             name) is answered: false, never, MS ms late (3000), normally\n"
     "ble fault error              the stack in Error (GetStatus reports it)\n"
     "ble fault off                every command answered normally, the error gone\n"
     "ble fault malformed KIND     one frame the device must drop (short oversize beyond command\n"
     "                             source type orphan status-size address service request)\n"
     "ble fault gatt KIND          one service frame the device must drop (pack-count\n"
     "                             pack-truncated pack-trailing pack-index confirm-size\n"
     "                             confirm-index command init-request)",
     coproc_ble_verb},
};

// The model starts from its reset state.
bool attach(std::string*) {
    attach_reset();
    return true;
}

}  // namespace

// Registered after the coproc model.
SIM_MODEL(coproc_ble_model) = {
    .name = "coproc-ble",
    .kind = SimModelKindBoard,
    .after = {"coproc"},
    .verbs = kVerbs,
    .attach = attach,
};

// Also resets the GATT side, returns every command to accept with no delay, and bumps `run` so
// that answers already scheduled are discarded.
void coproc_ble_reset(void) {
    coproc_ble_gatt_reset();
    Model& m = model();
    std::lock_guard lk(m.mutex);
    m.state = m.state_before_error = kReset;
    m.pairing = kNotPaired;
    m.address[0] = m.name[0] = 0;
    for (uint16_t c = 0; c < kBleCommands; ++c) {
        m.modes[c] = CoprocBleModeAccept;
        m.delays_ms[c] = 0;
    }
    m.commands = m.in_flight = m.most_in_flight = 0;
    ++m.run;
}

void coproc_ble_receive(const uint8_t* data, size_t size) {
    BleHeader header;
    const uint8_t* body = nullptr;
    // Service-source frames go to the GATT side; the rest must be system requests for codes 1 to
    // kBleCommands-1, other than SetStatus, which only this model sends.
    if (ble_read(data, size, &header, &body) && header.source == kBleSourceService) {
        coproc_ble_gatt_receive(data, size);
        return;
    }
    if (!ble_read(data, size, &header, &body) || header.source != kBleSourceSystem ||
        header.type != kBleRequest || header.command == 0 || header.command >= kBleCommands ||
        header.command == kBleSetStatus) {
        SimTrace("coproc", "ble-bad").u32("size", static_cast<uint32_t>(size)).emit();
        return;
    }
    char text[2 * 32 + 1];
    // At most the first 32 body bytes are traced, which fills the 65-character buffer exactly.
    hex(body, header.data_size < 32 ? header.data_size : 32, text, sizeof text);
    Model& m = model();
    // Allocated before taking the lock; freed below if the mode sends nothing.
    Answer* answer = HostAllocator<Answer>().allocate(1);
    CoprocBleMode mode;
    uint32_t delay_ms;
    bool result = false;
    {
        std::lock_guard lk(m.mutex);
        // Every received command is recorded, whatever its mode, in a ring of 64 slots with its
        // body clipped to the slot's data size.
        CoprocBleReceived& r = m.last[m.commands % std::size(m.last)];
        r.command = header.command;
        r.size = static_cast<uint8_t>(header.data_size < sizeof r.data ? header.data_size
                                                                       : sizeof r.data);
        memcpy(r.data, body, r.size);
        ++m.commands;
        mode = m.modes[header.command];
        // Only the late mode waits; every other answer is still scheduled, but with zero delay.
        delay_ms = mode == CoprocBleModeLate ? m.delays_ms[header.command] : 0;
        uint8_t reply[kBleStatusSize];
        size_t reply_size = 0;
        // Silent sends nothing and schedules nothing. Refuse answers false without touching the
        // state; accept and late go through apply.
        if (mode != CoprocBleModeSilent) {
            if (mode != CoprocBleModeRefuse)
                result = apply(m, header.command, body, header.data_size, reply, &reply_size);
            const BleHeader out{kBleSourceSystem, kBleResponse,
                                header.command,   0,
                                result,           static_cast<uint32_t>(reply_size)};
            // The answer is built under the lock and tagged with the current run.
            answer->size = ble_write(out, reply, reply_size, answer->bytes);
            answer->run = m.run;
            ++m.in_flight;
            if (m.in_flight > m.most_in_flight) m.most_in_flight = m.in_flight;
        }
    }
    // Indexed by mode value, in the same order as kModes in coproc_ble_verb.
    static constexpr const char* kModeNames[] = {"accept", "refuse", "silent", "late"};
    SimTrace("coproc", "ble")
        .str("command", kCommandNames[header.command])
        .u32("size", header.data_size)
        .str("data", text)
        .str("mode", kModeNames[mode])
        .flag("result", result)
        .emit();
    if (mode == CoprocBleModeSilent) {
        HostAllocator<Answer>().deallocate(answer, 1);
        return;
    }
    // The delay is given in nanoseconds; for example, 3000 ms gives 3,000,000,000.
    sim_events_schedule(uint64_t{delay_ms} * 1000 * 1000, send_answer_event, answer);
}

// Command codes outside 1 to kBleCommands-1 are ignored.
void coproc_ble_set_mode(uint16_t command, CoprocBleMode mode, uint32_t delay_ms) {
    if (command == 0 || command >= kBleCommands) return;
    Model& m = model();
    std::lock_guard lk(m.mutex);
    m.modes[command] = mode;
    m.delays_ms[command] = delay_ms;
}

// Entering Error saves the state once, so repeated calls keep the first saved state. Leaving it
// restores that state and sets every mode back to accept, while the stored delays stay.
void coproc_ble_set_error(bool error) {
    Model& m = model();
    std::lock_guard lk(m.mutex);
    if (error && m.state != kError) {
        m.state_before_error = m.state;
        m.state = kError;
    } else if (!error) {
        if (m.state == kError) m.state = m.state_before_error;
        for (CoprocBleMode& mode : m.modes) mode = CoprocBleModeAccept;
    }
}

// Connect needs Advertising, and pair and disconnect need Connected. Disconnect keeps the pairing.
// A refusal returns its reason without any change; a success tells the board through a SetStatus,
// sent after the lock is released because send_set_status takes it itself.
bool coproc_ble_central(CoprocBleCentral action, const char* address, const char** error) {
    Model& m = model();
    const char* refusal = nullptr;
    {
        std::lock_guard lk(m.mutex);
        switch (action) {
            case CoprocBleCentralConnect:
                if (m.state != kAdvertising) {
                    refusal = "not advertising";
                    break;
                }
                m.state = kConnected;
                // An address longer than the field is truncated.
                snprintf(m.address, sizeof m.address, "%s", address ? address : kDefaultAddress);
                break;
            case CoprocBleCentralPair:
                if (m.state != kConnected) {
                    refusal = "no central connected";
                    break;
                }
                m.pairing = kPaired;
                break;
            case CoprocBleCentralDisconnect:
                if (m.state != kConnected) {
                    refusal = "no central connected";
                    break;
                }
                m.state = kAdvertising;
                m.address[0] = 0;
                break;
        }
    }
    if (refusal != nullptr) {
        if (error) *error = refusal;
        return false;
    }
    send_set_status();
    return true;
}

// Each kind starts from a GetStatus response (Ready, not paired, no peer) and sends one frame with
// a single thing wrong; the buffer has 8 spare zeroed bytes so that oversized kinds stay within
// it. An unknown kind sends nothing and returns false.
bool coproc_ble_send_malformed(const char* kind) {
    uint8_t frame[kBleFrameMax + 8] = {};
    uint8_t status[kBleStatusSize];
    ble_status_write(kReady, kNotPaired, "", status);
    BleHeader h{kBleSourceSystem, kBleResponse, kBleGetStatus, 0, true, kBleStatusSize};
    size_t size = 0;
    const std::string k = kind;
    if (k == "short") {
        // The frame is cut short, 4 bytes plus the whole status less than the written size.
        size = ble_write(h, status, sizeof status, frame) - kBleStatusSize - 4;
    } else if (k == "oversize") {
        // The header claims one byte over kBleDataMax, and that many zeroed bytes are sent.
        h.data_size = kBleDataMax + 1;
        size = kBleHeaderSize + kBleDataMax + 1;
        ble_write(h, nullptr, 0, frame);
    } else if (k == "beyond") {
        // Only half of the status bytes are passed while the header keeps the full data size.
        size = ble_write(h, status, sizeof status / 2, frame);
    } else if (k == "command") {
        h.command = 9;
        size = ble_write(h, status, sizeof status, frame);
    } else if (k == "source") {
        h.source = 3;
        size = ble_write(h, status, sizeof status, frame);
    } else if (k == "type") {
        h.type = 0;
        size = ble_write(h, status, sizeof status, frame);
    } else if (k == "orphan") {
        // A well-formed GetStatus response, sent without any request from the board.
        size = ble_write(h, status, sizeof status, frame);
    } else if (k == "status-size") {
        h = BleHeader{kBleSourceSystem, kBleRequest, kBleSetStatus, 0, true, kBleStatusSize - 1};
        size = ble_write(h, status, kBleStatusSize - 1, frame);
    } else if (k == "address") {
        h = BleHeader{kBleSourceSystem, kBleRequest, kBleSetStatus, 0, true, kBleStatusSize};
        // The peer field from byte 2 is filled with 'a' for the whole address size.
        memset(status + 2, 'a', kBleAddressSize);
        size = ble_write(h, status, sizeof status, frame);
    } else if (k == "service") {
        h = BleHeader{kBleSourceService, kBleRequest, 2, 9, true, 0};
        size = ble_write(h, nullptr, 0, frame);
    } else if (k == "request") {
        // An Enable request sent to the board, where this model otherwise sends Enable only as a
        // response.
        h = BleHeader{kBleSourceSystem, kBleRequest, kBleEnable, 0, true, 0};
        size = ble_write(h, nullptr, 0, frame);
    } else {
        return false;
    }
    SimTrace("coproc", "ble-malformed")
        .str("kind", kind)
        .u32("size", static_cast<uint32_t>(size))
        .emit();
    coproc_link_send(kChannelBle, frame, size);
    return true;
}

// Copies up to 64 recorded commands, oldest first; for example, after 70 commands, entry 0 comes
// from slot (70 − 64) % 64 = 6.
CoprocBleStatus coproc_ble_status(void) {
    Model& m = model();
    std::lock_guard lk(m.mutex);
    CoprocBleStatus s{};
    s.state = m.state;
    s.pairing = m.pairing;
    memcpy(s.address, m.address, sizeof s.address);
    memcpy(s.name, m.name, sizeof s.name);
    s.commands = m.commands;
    s.most_in_flight = m.most_in_flight;
    const uint32_t kept = m.commands < std::size(m.last) ? m.commands : std::size(m.last);
    for (uint32_t i = 0; i < kept; ++i)
        s.last[i] = m.last[(m.commands - kept + i) % std::size(m.last)];
    return s;
}

bool coproc_ble_verb(const SimControlArgs& args, SimControlReply* reply) {
    if (args.size() == 1 && args[0] == "status") {
        const CoprocBleStatus s = coproc_ble_status();
        reply->print(std::string("state ") + kStateNames[s.state] + " pairing " +
                     kPairingNames[s.pairing] + " peer \"" + s.address + "\" name \"" + s.name +
                     "\" commands " + std::to_string(s.commands));
        return reply->ok();
    }
    bool handled = false;
    // The GATT verbs get the first chance at any arguments other than "status".
    const bool gatt_result = coproc_ble_gatt_verb(args, reply, &handled);
    if (handled) return gatt_result;
    if (args.size() >= 2 && args[0] == "central") {
        static constexpr const char* kActions[] = {"connect", "pair", "disconnect"};
        for (uint8_t a = 0; a < std::size(kActions); ++a) {
            if (args[1] != kActions[a]) continue;
            // Only connect takes an extra argument, the address.
            if (args.size() > (a == CoprocBleCentralConnect ? 3u : 2u)) return reply->usage();
            const char* error = nullptr;
            if (!coproc_ble_central(static_cast<CoprocBleCentral>(a),
                                    args.size() == 3 ? args[2].c_str() : nullptr, &error))
                return reply->error(error);
            return reply->ok();
        }
        return reply->usage();
    }
    if (args.size() >= 2 && args[0] == "fault") {
        if (args.size() == 2 && args[1] == "error") {
            coproc_ble_set_error(true);
            return reply->ok();
        }
        if (args.size() == 2 && args[1] == "off") {
            coproc_ble_set_error(false);
            return reply->ok();
        }
        if (args.size() == 3 && args[1] == "malformed") {
            return coproc_ble_send_malformed(args[2].c_str()) ? reply->ok() : reply->usage();
        }
        static constexpr const char* kModes[] = {"accept", "refuse", "silent", "late"};
        uint16_t command;
        // 3000 ms is used when no MS argument is given; a given one may be at most 600000. It is
        // stored for every mode but only waited on in late mode.
        uint32_t delay_ms = 3000;
        if ((args.size() == 3 || args.size() == 4) && parse_command(args[2], &command) &&
            (args.size() == 3 || sim_control_parse_u32(args[3], 600000, &delay_ms))) {
            // The index into kModes is cast directly to CoprocBleMode, so the order of the words
            // must follow the mode values.
            for (uint8_t mode = 0; mode < std::size(kModes); ++mode) {
                if (args[1] != kModes[mode]) continue;
                coproc_ble_set_mode(command, static_cast<CoprocBleMode>(mode), delay_ms);
                return reply->ok();
            }
        }
    }
    return reply->usage();
}
