// The co-processor model's information list and TLS signing; what they do is in
// coproc_services.h.
#include "coproc_services.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <host_allocator.h>

#include "coproc_ble.h"
#include "coproc_crypto_backup.h"
#include "coproc_link.h"
#include "coproc_matter.h"
#include "coproc_shell.h"
#include "coproc_wifi.h"
#include "coproc_wire_ble.h"
#include "coproc_wire.h"
#include "coproc_wire_matter.h"
#include "coproc_wire_wifi.h"
#include "sim_events.h"
#include "sim_state.h"
#include "sim_trace.h"

// Reported to the device as the sl_nwp_firmware item of the information list.
const char* const kCoprocFirmwareVersion = "1.2.0.0.4.17";

namespace {

// Only this slot can sign; certificates can be read from it and from kCaSlot.
constexpr uint8_t kClientKeySlot = 1;
constexpr uint8_t kCaSlot = 0;
// The switch's positions 0 to 4; 3 is Apps. The buttons 0 to 2.
constexpr uint8_t kSwitchPositions = 5;
constexpr uint8_t kSwitchApps = 3;
constexpr uint8_t kButtons = 3;

struct InfoItem {
    const char* key;
    const char* value;
};
// Sent in this order each time the device opens the information channel; the last entry is flagged
// as the end of the list.
constexpr InfoItem kInfo[] = {
    {"sl_nwp_firmware", kCoprocFirmwareVersion},
    {"sl_wifi_mac", "80:c9:55:0a:31:04"},
    {"sl_ble_mac", "80:c9:55:0a:31:05"},
    {"sl_chip", "917"},
};

// Shared by the link receiver, the board queue and the verbs; every field is guarded by mutex.
struct Services {
    std::mutex mutex;
    std::vector<uint8_t> key_pem;
    EVP_PKEY* key = nullptr;        // parsed from key_pem at the first signature
    std::vector<uint8_t> certs[2];  // by slot
    uint32_t answer_delay_ms = 0;
    uint32_t sign_delay_ms = 0;  // of signature answers only
    uint64_t signed_count = 0;
    // Starts at Apps; coproc_services_start does not reset it, so the position survives reboots.
    uint8_t switch_position = kSwitchApps;
    // Cleared at each start; otherwise changed only by status-lights commands.
    CoprocLights lights{};
    // Each start and stop begins a new run of the services: a request of an earlier run, still
    // waiting for its answer's time, is dropped (the co-processor's reset loses it).
    uint32_t run = 0;
    // Set only while serve_event works on a request of the current run. coproc_services_stop waits
    // on served until it is false again.
    bool serving = false;  // a request's answer is being made or sent
    std::condition_variable served;
};

Services& services() {
    static Services s;
    return s;
}

// A request on its way to being served from the board's queue: the receiver runs in the
// context that moved the bytes (a firmware one, too), where neither the firmware's heap nor the
// time a signature takes may be spent.
struct Request {
    // The receiver copies at most kDataMax bytes here; anything larger is dropped before a Request
    // is made.
    uint8_t bytes[coproc_wire::kDataMax];
    size_t size;
    uint32_t run;  // of the services, when it came
};

// Reads the whole file as bytes; fails only when the file cannot be opened.
bool read_file(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Truncates any existing file. The stream state after the write tells whether the copy succeeded.
bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

// The file `name` from the state directory, copied there from the build tree the first time.
bool load_material(const char* name, std::vector<uint8_t>* out, std::string* error) {
    const std::string built = std::string(VESK_COPROC_KEYS_DIR) + "/" + name;
    if (sim_state_dir().empty()) {
        if (read_file(built, out)) return true;
        *error = "co-processor: cannot read " + built;
        return false;
    }
    const std::string kept = sim_state_path(name);
    if (read_file(kept, out)) return true;
    if (!read_file(built, out) || !write_file(kept, *out)) {
        *error = "co-processor: cannot keep " + std::string(name) + " in the state directory";
        return false;
    }
    return true;
}

// Signs a SHA-256 digest of message. The first EVP_DigestSign call only reports a maximum size;
// the second fills the buffer and may shrink size, hence the second resize. An empty result means
// failure. The context is freed on every path, including when EVP_MD_CTX_new failed.
std::vector<uint8_t> sign(EVP_PKEY* key, std::span<const uint8_t> message) {
    std::vector<uint8_t> signature;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t size = 0;
    if (ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &size, message.data(), message.size()) == 1) {
        signature.resize(size);
        if (EVP_DigestSign(ctx, signature.data(), &size, message.data(), message.size()) == 1) {
            signature.resize(size);
        } else {
            signature.clear();
        }
    }
    EVP_MD_CTX_free(ctx);
    return signature;
}

// Serves one request (board queue's thread) and sends its answer.
void serve_event(void* context) {
    Request* r = static_cast<Request*>(context);
    coproc_wire::TlsHeader request{};
    const uint8_t* request_body = nullptr;
    const bool readable = coproc_wire::tls_read(r->bytes, r->size, &request, &request_body);
    // An unreadable request gets an empty span, so the traced size is 0.
    const std::span<const uint8_t> request_data(request_body,
                                                readable ? request.data_size : size_t{0});
    Services& s = services();
    std::vector<uint8_t> out;
    uint32_t type = coproc_wire::kTlsError;
    {
        std::lock_guard lk(s.mutex);
        // A request of an earlier run is freed unanswered, and serving is never set for it.
        if (r->run != s.run) {
            HostAllocator<Request>().deallocate(r, 1);
            return;
        }
        // Set before OpenSSL is touched, so a concurrent coproc_services_stop cannot free the key
        // while it is in use.
        s.serving = true;
        // The key is parsed at the first sign request of a run. If parsing fails, key stays null,
        // the request gets an error answer, and the next sign request tries again.
        if (readable && request.type == coproc_wire::kTlsSignRequest && !s.key &&
            !s.key_pem.empty()) {
            BIO* bio = BIO_new_mem_buf(s.key_pem.data(), static_cast<int>(s.key_pem.size()));
            s.key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
            BIO_free(bio);
        }
        // A sign request for any other slot, or when no key could be parsed, is answered with
        // kTlsError.
        if (readable && request.type == coproc_wire::kTlsSignRequest &&
            request.key_slot == kClientKeySlot && s.key) {
            out = sign(s.key, request_data);
            if (!out.empty()) {
                type = coproc_wire::kTlsSignResponse;
                ++s.signed_count;
            }
        } else if (readable && request.type == coproc_wire::kTlsCertRequest &&
                   request.key_slot < 2 && !s.certs[request.key_slot].empty()) {
            out = s.certs[request.key_slot];
            type = coproc_wire::kTlsCertResponse;
        }
    }
    // Every error answer goes out with an empty body.
    if (type == coproc_wire::kTlsError) out.clear();
    SimTrace("coproc", "tls")
        .u32("request", readable ? request.type : 0xFFFFFFFFu)
        .u32("slot", readable ? request.key_slot : 0)
        .u32("size", static_cast<uint32_t>(request_data.size()))
        .u32("answer", type)
        .emit();
    std::vector<uint8_t> payload;
    coproc_wire::tls_write(type, readable ? request.key_slot : uint8_t{0}, out.data(), out.size(),
                           &payload);
    // Freed before the send, so the copy is released even though the answer leaves after the lock
    // is dropped.
    HostAllocator<Request>().deallocate(r, 1);
    coproc_link_send(coproc_wire::kChannelTlsCrypto, payload.data(), payload.size());
    {
        std::lock_guard lk(s.mutex);
        // Clearing serving and notifying afterwards lets coproc_services_stop finish once this
        // answer has been sent.
        s.serving = false;
    }
    s.served.notify_all();
}

void on_lights(const uint8_t* data, size_t size);

}  // namespace

// Every channel except TLS is handed straight to its model in the caller's context. Only TLS
// requests are copied and deferred to the board queue.
void coproc_services_receive(uint8_t channel, const uint8_t* data, size_t size, void*) {
    if (channel == coproc_wire::kChannelBle) {
        coproc_ble_receive(data, size);
        return;
    }
    if (channel == coproc_wire::kChannelStatusLights) {
        on_lights(data, size);
        return;
    }
    if (channel == coproc_wire::kChannelCli) {
        coproc_shell_receive(data, size);
        return;
    }
    if (channel == kCoprocCryptoBackupChannel) {
        coproc_crypto_backup_receive(data, size);
        return;
    }
    if (channel == coproc_wire::kChannelWifiControl || channel == coproc_wire::kChannelWifiData) {
        coproc_wifi_receive(channel, data, size);
        return;
    }
    if (channel == coproc_wire::kChannelMatter) {
        coproc_matter_receive(data, size);
        return;
    }
    // Frames on other channels, and TLS frames longer than a Request can hold, are dropped without
    // a trace.
    if (channel != coproc_wire::kChannelTlsCrypto || size > coproc_wire::kDataMax) return;
    uint32_t delay_ms;
    uint32_t run;
    coproc_wire::TlsHeader request{};
    const uint8_t* body = nullptr;
    // Parsed here only to choose the delay; serve_event parses the copy again.
    const bool sign = coproc_wire::tls_read(data, size, &request, &body) &&
                      request.type == coproc_wire::kTlsSignRequest;
    {
        Services& s = services();
        std::lock_guard lk(s.mutex);
        // The sign delay applies only to sign requests and only when it is longer. With answer 100
        // and sign 40 a signature waits 100 ms; with answer 10 and sign 500 it waits 500 ms.
        delay_ms =
            sign && s.sign_delay_ms > s.answer_delay_ms ? s.sign_delay_ms : s.answer_delay_ms;
        // The run is taken at arrival, so a stop or restart during the delay makes serve_event
        // drop the request.
        run = s.run;
    }
    Request* r = HostAllocator<Request>().allocate(1);
    memcpy(r->bytes, data, size);
    r->size = size;
    r->run = run;
    sim_events_schedule(static_cast<uint64_t>(delay_ms) * 1000 * 1000, serve_event, r);
}

namespace {

// Traces the device byte and the little-endian count in bytes 2 and 3 before queuing the event on
// the input channel.
void send_input(const uint8_t payload[coproc_wire::kInputSize]) {
    SimTrace("coproc", "input")
        .u32("device", payload[0])
        .u32("bytes", static_cast<uint32_t>(payload[2] | payload[3] << 8))
        .emit();
    coproc_link_send(coproc_wire::kChannelInput, payload, coproc_wire::kInputSize);
}

void on_lights(const uint8_t* data, size_t size) {
    coproc_wire::LightsCommand command;
    if (!coproc_wire::lights_read(data, size, &command)) {
        SimTrace("coproc", "lights-bad").u32("size", static_cast<uint32_t>(size)).emit();
        return;
    }
    Services& s = services();
    CoprocLights now;
    {
        std::lock_guard lk(s.mutex);
        ++s.lights.commands;
        // A preset command sets the preset and its colour; any other command id only sets
        // brightness.
        if (command.id == coproc_wire::kLightsRunPreset) {
            s.lights.preset = command.preset;
            s.lights.red = command.red;
            s.lights.green = command.green;
            s.lights.blue = command.blue;
            s.lights.alpha = command.alpha;
        } else {
            s.lights.brightness = command.brightness;
        }
        // Copied under the lock so the trace shows one consistent state.
        now = s.lights;
    }
    SimTrace("coproc", "lights")
        .u32("preset", now.preset)
        .u32("rgba",
             static_cast<uint32_t>(now.red << 24 | now.green << 16 | now.blue << 8 | now.alpha))
        .u32("brightness_permille", static_cast<uint32_t>(now.brightness * 1000.0f + 0.5f))
        .emit();
}

// The switch's position, ahead of anything else on the input channel.
void report_switch() {
    Services& s = services();
    uint8_t payload[coproc_wire::kInputSize];
    {
        std::lock_guard lk(s.mutex);
        coproc_wire::input_switch_write(s.switch_position, payload);
    }
    SimTrace("coproc", "input").u32("device", payload[0]).u32("bytes", payload[2]).emit();
    // Sent with coproc_link_send_first, so the position goes out ahead of any input already
    // queued.
    coproc_link_send_first(coproc_wire::kChannelInput, payload, sizeof payload);
}

void queue_info_list() {
    for (size_t i = 0; i < std::size(kInfo); ++i) {
        uint8_t payload[coproc_wire::kInfoItemSize];
        // The end flag is set only on the fourth and last item.
        coproc_wire::info_item_write(kInfo[i].key, kInfo[i].value, i + 1 == std::size(kInfo),
                                     payload);
        coproc_link_send(coproc_wire::kChannelInfo, payload, sizeof payload);
    }
}

// The device has opened a channel (in each of its runs): its information list once per run,
// and the switch's position right after the input channel opens, so that the device knows it
// before the switch ever moves.
void on_device_ready(uint8_t channel) {
    // Called again whenever the device reopens these channels, so each run gets its own copy of
    // both.
    if (channel == coproc_wire::kChannelInfo) queue_info_list();
    if (channel == coproc_wire::kChannelInput) report_switch();
}

}  // namespace

// All three files load before anything changes, so a failure leaves the previous run's state as it
// was.
bool coproc_services_start(std::string* error) {
    std::vector<uint8_t> key_pem, cert1, cert0;
    if (!load_material("coproc_slot1_key.pem", &key_pem, error) ||
        !load_material("coproc_slot1_cert.der", &cert1, error) ||
        !load_material("coproc_slot0_cert.der", &cert0, error))
        return false;
    Services& s = services();
    {
        std::lock_guard lk(s.mutex);
        // The old parsed key is dropped; the new PEM is parsed at the first sign request.
        EVP_PKEY_free(s.key);
        s.key = nullptr;
        s.key_pem = std::move(key_pem);
        s.certs[kClientKeySlot] = std::move(cert1);
        s.certs[kCaSlot] = std::move(cert0);
        s.answer_delay_ms = 0;
        s.sign_delay_ms = 0;
        // A new run: requests still waiting from before are dropped when their events run.
        ++s.run;
    }
    {
        std::lock_guard lk(s.mutex);
        s.lights = CoprocLights{};
    }
    coproc_wifi_start();
    coproc_shell_start();
    coproc_matter_start();
    // The receiver and the device-ready hook are installed last, after the material, the delays
    // and the other models are ready.
    coproc_link_set_receiver(coproc_services_receive, nullptr);
    coproc_link_set_device_ready(on_device_ready);
    return true;
}

// Buttons 0 to 2 are valid; others return false and send nothing.
bool coproc_services_key(uint8_t button, bool press) {
    if (button >= kButtons) return false;
    uint8_t payload[coproc_wire::kInputSize];
    coproc_wire::input_button_write(button, press, payload);
    send_input(payload);
    return true;
}

// The position is not range-checked here; the switch verb limits it to 0 to 4. It is stored before
// sending, so a later report_switch repeats it.
void coproc_services_switch(uint8_t position) {
    Services& s = services();
    {
        std::lock_guard lk(s.mutex);
        s.switch_position = position;
    }
    uint8_t payload[coproc_wire::kInputSize];
    coproc_wire::input_switch_write(position, payload);
    send_input(payload);
}

uint8_t coproc_services_switch_position(void) {
    Services& s = services();
    std::lock_guard lk(s.mutex);
    return s.switch_position;
}

void coproc_services_encoder(int16_t delta) {
    uint8_t payload[coproc_wire::kInputSize];
    coproc_wire::input_encoder_write(delta, payload);
    send_input(payload);
}

CoprocLights coproc_services_lights(void) {
    Services& s = services();
    std::lock_guard lk(s.mutex);
    return s.lights;
}

namespace {

// A train of taps in board time: one press and one release every `every_ns`.
struct TapTrain {
    std::mutex mutex;
    uint8_t button = 0;
    uint32_t left = 0;
    uint64_t every_ns = 0;
};

TapTrain& tap_train() {
    static TapTrain t;
    return t;
}

// Each event sends one press and one release. The next event is scheduled before the tap is sent,
// so the interval runs from this event's time. For 3 taps every 100 ms, taps go out at 0, 100 and
// 200 ms.
void tap_train_event(void*) {
    TapTrain& t = tap_train();
    uint8_t button;
    {
        std::lock_guard lk(t.mutex);
        if (t.left == 0) return;
        --t.left;
        button = t.button;
        if (t.left > 0) sim_events_schedule(t.every_ns, tap_train_event, nullptr);
    }
    coproc_services_key(button, true);
    coproc_services_key(button, false);
}

}  // namespace

// Accepts "<button> taps N MS" with N up to 1,000,000 and MS up to 60,000, neither zero, or
// "<button> press|release|tap".
bool coproc_key_verb(const SimControlArgs& args, SimControlReply* reply) {
    static constexpr const char* kButtons[] = {"ok", "back", "start"};
    uint32_t count = 0, every_ms = 0;
    if (args.size() == 4 && args[1] == "taps" && sim_control_parse_u32(args[2], 1000000, &count) &&
        count > 0 && sim_control_parse_u32(args[3], 60000, &every_ms) && every_ms > 0) {
        for (uint8_t b = 0; b < std::size(kButtons); ++b) {
            if (args[0] != kButtons[b]) continue;
            TapTrain& t = tap_train();
            {
                std::lock_guard lk(t.mutex);
                const bool running = t.left > 0;
                t.button = b;
                t.left = count;
                t.every_ns = uint64_t{every_ms} * 1000 * 1000;
                // While a train runs, its button, count and interval are replaced and the existing
                // chain continues with them; no second chain is started.
                if (running) return reply->ok();
            }
            // A new train sends its first tap at once.
            sim_events_schedule(0, tap_train_event, nullptr);
            return reply->ok();
        }
        return reply->usage();
    }
    if (args.size() != 2) return reply->usage();
    // "tap" sets both, giving a press followed by a release.
    const bool press = args[1] == "press" || args[1] == "tap";
    const bool release = args[1] == "release" || args[1] == "tap";
    for (uint8_t b = 0; b < std::size(kButtons); ++b) {
        if (args[0] != kButtons[b] || !(press || release)) continue;
        if (press) coproc_services_key(b, true);
        if (release) coproc_services_key(b, false);
        return reply->ok();
    }
    return reply->usage();
}

bool coproc_switch_verb(const SimControlArgs& args, SimControlReply* reply) {
    if (args.empty()) {
        reply->print("switch " + std::to_string(coproc_services_switch_position()));
        return reply->ok();
    }
    uint32_t position;
    // Positions 0 to 4 are accepted; with no argument the verb prints the current position.
    if (args.size() != 1 || !sim_control_parse_u32(args[0], kSwitchPositions - 1, &position))
        return reply->usage();
    coproc_services_switch(static_cast<uint8_t>(position));
    return reply->ok();
}

bool coproc_encoder_verb(const SimControlArgs& args, SimControlReply* reply) {
    char* end = nullptr;
    const long delta = args.size() == 1 ? strtol(args[0].c_str(), &end, 10) : 0;
    // Rejects an empty argument, trailing characters and values outside int16_t.
    if (args.size() != 1 || args[0].empty() || *end != 0 || delta < -32768 || delta > 32767)
        return reply->usage();
    coproc_services_encoder(static_cast<int16_t>(delta));
    return reply->ok();
}

bool coproc_lights_verb(const SimControlArgs& args, SimControlReply* reply) {
    if (!args.empty()) return reply->usage();
    const CoprocLights l = coproc_services_lights();
    char line[128];
    // Colour prints as six hex digits, brightness with three decimals.
    snprintf(line, sizeof line, "commands %u preset %u color %02x%02x%02x alpha %u brightness %.3f",
             static_cast<unsigned>(l.commands), l.preset, l.red, l.green, l.blue, l.alpha,
             static_cast<double>(l.brightness));
    reply->print(line);
    return reply->ok();
}

// Waits for an answer being made on the board queue's thread: once this returns, no request is
// served (nor OpenSSL used) by the services of this run.
void coproc_services_stop(void) {
    // Detaches from the link first so no new request arrives.
    coproc_link_set_receiver(nullptr, nullptr);
    coproc_link_set_device_ready(nullptr);
    coproc_wifi_stop();
    coproc_matter_stop();
    Services& s = services();
    std::unique_lock lk(s.mutex);
    // The run is bumped before waiting, so requests still queued are dropped when their events
    // run.
    ++s.run;
    s.served.wait(lk, [&] { return !s.serving; });
    EVP_PKEY_free(s.key);
    s.key = nullptr;
}

bool coproc_tls_verb(const SimControlArgs& args, SimControlReply* reply) {
    // "delay" sets the wait for every answer, and "sign-delay" the wait for signatures only; each
    // is at most 60,000 ms and lasts until the next coproc_services_start.
    uint32_t delay_ms;
    if (args.size() != 2 || (args[0] != "delay" && args[0] != "sign-delay") ||
        !sim_control_parse_u32(args[1], 60000, &delay_ms))
        return reply->usage();
    if (args[0] == "delay") {
        coproc_services_set_answer_delay(delay_ms);
    } else {
        Services& s = services();
        std::lock_guard lk(s.mutex);
        s.sign_delay_ms = delay_ms;
    }
    return reply->ok();
}

// Read when a request arrives, so a change affects only requests that come after it.
void coproc_services_set_answer_delay(uint32_t delay_ms) {
    Services& s = services();
    std::lock_guard lk(s.mutex);
    s.answer_delay_ms = delay_ms;
}
