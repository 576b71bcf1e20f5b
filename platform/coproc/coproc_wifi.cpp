// The co-processor model's Wi-Fi station; what it models is in coproc_wifi.h.
#include "coproc_wifi.h"

#include <stdio.h>
#include <string.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include <host_allocator.h>

#include "coproc_link.h"
#include "coproc_wire_wifi.h"
#include "sim_events.h"
#include "sim_link_backends.h"
#include "sim_model.h"
#include "sim_trace.h"

namespace {

// The station's own MAC, returned in every Init response.
constexpr uint8_t kMac[6] = {0x80, 0xc9, 0x55, 0x0a, 0x31, 0x04};
// Indexed by security mode: the index parse_security stores is the number compared with a Connect
// request's security, and status prints the name back from it.
constexpr const char* kSecurityNames[] = {"open",           "wpa",  "wpa2",           "wep",
                                          "wpa_wpa2_mixed", "wpa3", "wpa3_transition"};
// Must equal the number of names above, as parse_security loops over this many.
constexpr uint8_t kSecurityModes = 7;
constexpr uint16_t kHttpDevicePort = 80;
constexpr uint16_t kTelnetDevicePort = 23;
constexpr uint16_t kDhcpServerPort = 67;

// An access point put in range by the control verbs or --wifi-ap. `lost` keeps it listed but hides
// it from scans, connects and traffic; bssid and channel are assigned once by ap_add.
struct AccessPoint {
    std::string ssid;
    uint8_t security;
    std::string passphrase;
    uint8_t rssi;  // magnitude in dBm
    bool lost;
    uint8_t bssid[6];
    uint16_t channel;
};

// The order matches apply_backend's name list, whose chosen index is cast to this type.
enum class Backend : uint8_t { User, Tap, None };

// Filled by the option callbacks; wifi_attach works from a copy.
struct Options {
    Backend backend = Backend::User;
    std::vector<std::string> access_point;  // --wifi-ap's fields
    uint32_t http_port = 0;                 // 0: not forwarded
    uint32_t telnet_port = 0;
    std::vector<uint16_t> host_ports;
    std::string tap_name = "air0";
};

// One station shared by the link channels, the event queue, the link's back end thread and the
// control verbs; every field is read and written under `mutex`.
struct Station {
    std::mutex mutex;
    std::vector<AccessPoint> access_points;
    std::string joined;  // empty: not joined
    bool dhcp_silent = false;
    // Set by "fault delay silent": control requests are dropped before being scheduled, so none
    // gets an answer.
    bool silent = false;
    uint32_t delay_ms = 0;
    uint32_t run = 0;  // each start and stop: requests of an earlier run are dropped
    // Source of each new access point's BSSID and channel; it starts at 1 and only increments.
    uint32_t next_bssid = 1;
    CoprocWifiCounters counters{};
    // Set by wifi_attach or coproc_wifi_link; while null, device frames are counted as dropped.
    SimLink* link = nullptr;
    Options options;
};

// A function-local static built on first call, which lets kOptions take &station().options during
// static initialisation.
Station& station() {
    static Station s;
    return s;
}

// The joined access point in range, under the lock; null when there is none.
AccessPoint* joined_in_range(Station& s) {
    if (s.joined.empty()) return nullptr;
    for (AccessPoint& ap : s.access_points)
        if (ap.ssid == s.joined) return ap.lost ? nullptr : &ap;
    return nullptr;
}

AccessPoint* find(Station& s, const std::string& ssid) {
    for (AccessPoint& ap : s.access_points)
        if (ap.ssid == ssid) return &ap;
    return nullptr;
}

void send_response(const uint8_t* response) {
    coproc_link_send(coproc_wire::kChannelWifiControl, response, coproc_wire::kWifiResponseSize);
}

// The RSSI goes out negated, so a stored 50 reports -50.
void send_report(uint8_t state, const AccessPoint& ap) {
    uint8_t out[coproc_wire::kWifiResponseSize];
    coproc_wire::wifi_backend_report_write(state, ap.bssid, -static_cast<int32_t>(ap.rssi),
                                           ap.channel, out);
    SimTrace("coproc", "wifi-report").u32("state", state).str("ssid", ap.ssid.c_str()).emit();
    send_response(out);
}

// A request on its way to being served from the board's queue (the receiver runs in the
// context that moved the bytes, where the firmware's heap may not be used).
struct Request {
    uint8_t bytes[coproc_wire::kWifiRequestSize];
    // The station's run when the request arrived; serve drops the request if a start or stop
    // happened since.
    uint32_t run;
};

// Runs from the event queue after the fault delay. The request is freed under the lock before
// anything else, so every path out, a stale run included, releases it. The answer is built under
// the lock and sent after it.
void serve(void* context) {
    Request* r = static_cast<Request*>(context);
    coproc_wire::WifiRequest request;
    // Decoded before the lock; a request that doesn't decode is counted only when it belongs to
    // the current run.
    const bool readable =
        coproc_wire::wifi_request_read(r->bytes, coproc_wire::kWifiRequestSize, &request);
    uint8_t out[coproc_wire::kWifiResponseSize];
    Station& s = station();
    {
        std::lock_guard lk(s.mutex);
        const bool current = r->run == s.run;
        HostAllocator<Request>().deallocate(r, 1);
        if (!current) return;
        if (!readable) {
            ++s.counters.bad_requests;
            return;
        }
        switch (request.type) {
            case coproc_wire::kWifiInit:
                // Init drops any join and answers with the MAC.
                s.joined.clear();
                coproc_wire::wifi_init_response_write(kMac, out);
                break;
            case coproc_wire::kWifiScan: {
                std::vector<coproc_wire::WifiNetwork> found;
                // Lost access points are left out of the scan.
                for (const AccessPoint& ap : s.access_points)
                    if (!ap.lost) found.push_back({ap.ssid, ap.security, ap.rssi});
                coproc_wire::wifi_scan_response_write(found, out);
                break;
            }
            case coproc_wire::kWifiConnect: {
                const AccessPoint* ap = find(s, request.ssid);
                uint8_t status = coproc_wire::kWifiOk;
                // An absent or lost SSID is not found; a mode mismatch, or for a secured point a
                // passphrase mismatch, fails authentication; an open point ignores the passphrase.
                // Only success changes the join.
                if (ap == nullptr || ap->lost) {
                    status = coproc_wire::kWifiAccessPointNotFound;
                } else if (ap->security != request.security ||
                           (ap->security != 0 && ap->passphrase != request.passphrase)) {
                    status = coproc_wire::kWifiAuthenticationFailed;
                } else {
                    s.joined = ap->ssid;
                }
                coproc_wire::wifi_response_write(coproc_wire::kWifiConnect, status, out);
                break;
            }
            case coproc_wire::kWifiDisconnect:
                // Disconnect answers OK whether or not anything was joined.
                s.joined.clear();
                coproc_wire::wifi_response_write(coproc_wire::kWifiDisconnect, coproc_wire::kWifiOk,
                                                 out);
                break;
            // Any other request type gets the back end's state: connected with the joined point's
            // BSSID, RSSI and channel, or disconnected with a zero BSSID, -99 and channel 0.
            default: {
                const AccessPoint* ap = joined_in_range(s);
                if (ap != nullptr) {
                    coproc_wire::wifi_backend_report_write(coproc_wire::kWifiBackendConnected,
                                                           ap->bssid, -int32_t{ap->rssi},
                                                           ap->channel, out);
                } else {
                    const uint8_t none[6] = {};
                    coproc_wire::wifi_backend_report_write(coproc_wire::kWifiBackendDisconnected,
                                                           none, -99, 0, out);
                }
                break;
            }
        }
    }
    // out[1] is traced as the status for every response type.
    SimTrace("coproc", "wifi")
        .u32("request", request.type)
        .u32("status", out[1])
        .str("ssid", request.ssid.c_str())
        .emit();
    send_response(out);
}

bool is_dhcp_request(const uint8_t* frame, size_t size) {
    // Needs room for the Ethernet (14), minimal IPv4 (20) and UDP (8) headers, and EtherType
    // 0x0800, IPv4.
    if (size < 14 + 20 + 8 || frame[12] != 0x08 || frame[13] != 0x00) return false;
    const uint8_t* ip = frame + 14;
    // The IHL counts 32-bit words, so 5 gives 20 bytes; the UDP header must fit after the header's
    // real length, and protocol 17 is UDP.
    const size_t header = static_cast<size_t>(ip[0] & 0x0f) * 4;
    if (ip[9] != 17 || size < 14 + header + 8) return false;
    const uint8_t* udp = ip + header;
    // The big-endian destination port at UDP offset 2, compared with 67, the DHCP server port.
    return (udp[2] << 8 | udp[3]) == kDhcpServerPort;
}

// Frames from the device toward the network: dropped while not joined to an in-range point or
// without a link, and DHCP requests while dhcp-silent is on; the link is called after the lock is
// released.
void on_data(const uint8_t* frame, size_t size) {
    Station& s = station();
    SimLink* link;
    {
        std::lock_guard lk(s.mutex);
        if (joined_in_range(s) == nullptr || s.link == nullptr) {
            ++s.counters.dropped_not_joined;
            return;
        }
        if (s.dhcp_silent && is_dhcp_request(frame, size)) {
            ++s.counters.dropped_dhcp;
            return;
        }
        ++s.counters.frames_to_network;
        link = s.link;
    }
    sim_link_from_device(link, frame, size);
}

// The link's frames for the device (its back end's thread).
bool to_device(void*, const uint8_t* frame, size_t size) {
    Station& s = station();
    {
        std::lock_guard lk(s.mutex);
        // Frames arriving while unjoined or lost are refused with false and counted; otherwise the
        // result is whether the co-processor link took the frame.
        if (joined_in_range(s) == nullptr) {
            ++s.counters.dropped_not_joined;
            return false;
        }
        ++s.counters.frames_to_device;
    }
    return coproc_link_send(coproc_wire::kChannelWifiData, frame, size);
}

// ---- Control verbs ---------------------------------------------------------------------------

bool parse_security(const std::string& text, uint8_t* mode) {
    // An exact, case-sensitive match; "wpa2" gives 2.
    for (uint8_t i = 0; i < kSecurityModes; ++i) {
        if (text == kSecurityNames[i]) {
            *mode = i;
            return true;
        }
    }
    return false;
}

// SSID SECURITY [PASSPHRASE] [RSSI]: an access point in range; false with `error`.
bool ap_add(const std::vector<std::string>& fields, std::string* error) {
    const size_t given = fields.size();
    // Two to four fields in all, and an SSID of 1 to 33 characters.
    if (given < 2 || given > 4 || fields[0].empty() || fields[0].size() > 33) {
        *error = "an SSID of 1 to 33 characters, a security mode, a passphrase, an rssi";
        return false;
    }
    AccessPoint ap{};
    ap.ssid = fields[0];
    if (!parse_security(fields[1], &ap.security)) {
        *error = "unknown security " + fields[1];
        return false;
    }
    size_t next = 2;
    // Any mode but open (0) needs a passphrase as the third field, so for an open point the third
    // field is the RSSI: "cafe open 40" sets 40, while "cafe open x 40" fails.
    if (ap.security != 0) {
        if (given < 3 || fields[2].empty() || fields[2].size() > 63) {
            *error = "a secured access point needs a passphrase of 1 to 63 characters";
            return false;
        }
        ap.passphrase = fields[2];
        next = 3;
    }
    // The default magnitude is 50; a given RSSI must be the last field and at most 255.
    uint32_t rssi = 50;
    if (given > next + 1 ||
        (given == next + 1 && !sim_control_parse_u32(fields[next], 255, &rssi))) {
        *error = "an rssi of 0 to 255 last";
        return false;
    }
    ap.rssi = static_cast<uint8_t>(rssi);
    Station& s = station();
    // Parsing runs unlocked; the lock covers only the duplicate check and the insert.
    std::lock_guard lk(s.mutex);
    if (find(s, ap.ssid) != nullptr) {
        *error = "access point exists: " + ap.ssid;
        return false;
    }
    // The counter is taken after the duplicate check, so a rejected add uses no BSSID.
    const uint32_t n = s.next_bssid++;
    // The counter's low 16 bits end the BSSID: n 300 gives last bytes 0x01 0x2c.
    const uint8_t bssid[6] = {
        0x02, 0x77, 0x00, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    memcpy(ap.bssid, bssid, 6);
    // Channels cycle 1 to 11: n 1 gives 1, n 11 gives 11, n 12 gives 1 again.
    ap.channel = static_cast<uint16_t>(1 + (n - 1) % 11);
    s.access_points.push_back(ap);
    return true;
}

// The caller holds the lock. Removing the joined point reports Reconnecting first if it was still
// in range, then Disconnected, and clears the join; `was_joined` is left unset when the SSID isn't
// found.
bool ap_remove(const std::string& ssid, bool* was_joined) {
    Station& s = station();
    for (auto it = s.access_points.begin(); it != s.access_points.end(); ++it) {
        if (it->ssid != ssid) continue;
        *was_joined = s.joined == ssid;
        if (*was_joined) {
            if (!it->lost) send_report(coproc_wire::kWifiBackendReconnecting, *it);
            send_report(coproc_wire::kWifiBackendDisconnected, *it);
            s.joined.clear();
        }
        s.access_points.erase(it);
        return true;
    }
    return false;
}

bool ap_signal(const SimControlArgs& args, SimControlReply* reply) {
    // ap signal SSID lost|back|gone
    if (args.size() != 4) return reply->usage();
    Station& s = station();
    std::lock_guard lk(s.mutex);
    AccessPoint* ap = find(s, args[2]);
    if (ap == nullptr) return reply->error("no access point " + args[2]);
    const bool joined = s.joined == ap->ssid;
    if (args[3] == "lost") {
        // Reports go out only on a real change of the joined point: lost sends Reconnecting once,
        // back sends Connected once; an unjoined point just toggles the flag.
        if (!ap->lost && joined) send_report(coproc_wire::kWifiBackendReconnecting, *ap);
        ap->lost = true;
    } else if (args[3] == "back") {
        if (ap->lost && joined) send_report(coproc_wire::kWifiBackendConnected, *ap);
        ap->lost = false;
    } else if (args[3] == "gone") {
        bool was_joined = false;
        // ap_remove needs the lock, already held here, and finds the point since find just did.
        ap_remove(args[2], &was_joined);
    } else {
        return reply->usage();
    }
    return reply->ok();
}

bool fault(const SimControlArgs& args, SimControlReply* reply) {
    if (args.size() != 3) return reply->usage();
    Station& s = station();
    std::lock_guard lk(s.mutex);
    // dhcp-silent on|off toggles the DHCP drop in on_data.
    if (args[1] == "dhcp-silent" && (args[2] == "on" || args[2] == "off")) {
        s.dhcp_silent = args[2] == "on";
        return reply->ok();
    }
    if (args[1] == "delay") {
        uint32_t ms = 0;
        // silent leaves delay_ms as it was; a numeric delay of 0 to 600000 ms clears silent.
        if (args[2] == "silent") {
            s.silent = true;
            return reply->ok();
        }
        if (!sim_control_parse_u32(args[2], 600000, &ms)) return reply->usage();
        s.silent = false;
        s.delay_ms = ms;
        return reply->ok();
    }
    return reply->usage();
}

// Prints the join, each access point with its mode name and negated RSSI, the station's counters
// and, with a link, the link's counters and its back end's own report lines.
void status(SimControlReply* reply) {
    Station& s = station();
    std::lock_guard lk(s.mutex);
    reply->print("joined " + (s.joined.empty() ? std::string("-") : s.joined));
    for (const AccessPoint& ap : s.access_points) {
        reply->print("ap " + ap.ssid + " " + kSecurityNames[ap.security] + " rssi -" +
                     std::to_string(ap.rssi) + (ap.lost ? " lost" : " in-range"));
    }
    const CoprocWifiCounters& c = s.counters;
    char line[200];
    snprintf(line, sizeof line,
             "frames to-network %llu to-device %llu dropped not-joined %llu dhcp %llu "
             "bad-requests %llu",
             static_cast<unsigned long long>(c.frames_to_network),
             static_cast<unsigned long long>(c.frames_to_device),
             static_cast<unsigned long long>(c.dropped_not_joined),
             static_cast<unsigned long long>(c.dropped_dhcp),
             static_cast<unsigned long long>(c.bad_requests));
    reply->print(line);
    if (s.link != nullptr) {
        const SimLinkCounters l = sim_link_counters(s.link);
        snprintf(line, sizeof line,
                 "link to-network %llu to-device %llu oversize %llu/%llu refused %llu/%llu",
                 static_cast<unsigned long long>(l.to_network),
                 static_cast<unsigned long long>(l.to_device),
                 static_cast<unsigned long long>(l.oversize_to_network),
                 static_cast<unsigned long long>(l.oversize_to_device),
                 static_cast<unsigned long long>(l.refused_to_network),
                 static_cast<unsigned long long>(l.refused_to_device));
        reply->print(line);
        // The captureless callback reaches the reply through the context pointer.
        sim_link_report(
            s.link,
            [](const char* text, void* context) {
                static_cast<SimControlReply*>(context)->print(text);
            },
            reply);
    }
}

}  // namespace

bool coproc_wifi_verb(const SimControlArgs& args, SimControlReply* reply) {
    if (args.size() == 1 && args[0] == "status") {
        status(reply);
        return reply->ok();
    }
    // The fields after "ap add" go to ap_add, which takes the lock itself.
    if (args.size() >= 2 && args[0] == "ap" && args[1] == "add") {
        std::string error;
        return ap_add({args.begin() + 2, args.end()}, &error) ? reply->ok() : reply->error(error);
    }
    if (args.size() == 3 && args[0] == "ap" && args[1] == "remove") {
        // The lock is taken here because ap_remove expects its caller to hold it.
        Station& s = station();
        std::lock_guard lk(s.mutex);
        bool was_joined = false;
        return ap_remove(args[2], &was_joined) ? reply->ok()
                                               : reply->error("no access point " + args[2]);
    }
    if (args.size() >= 2 && args[0] == "ap" && args[1] == "signal") return ap_signal(args, reply);
    if (!args.empty() && args[0] == "fault") return fault(args, reply);
    return reply->usage();
}

namespace {

const SimControlVerb kVerbs[] = {
    {"wifi",
     "wifi ap add SSID SECURITY [PASSPHRASE] [RSSI]  an access point in range (security open,\n"
     "                             wpa, wpa2, wep, wpa_wpa2_mixed, wpa3, wpa3_transition;\n"
     "                             rssi a magnitude in dBm, 50 by default)\n"
     "wifi ap remove SSID          the access point switched off\n"
     "wifi ap signal SSID lost|back|gone  its signal lost, back, or the access point gone\n"
     "wifi status                  the access points, the joined one and the frame counters\n"
     "wifi fault dhcp-silent on|off  drop the device's DHCP requests\n"
     "wifi fault delay MS|silent   answer the device's requests after MS ms, or never",
     coproc_wifi_verb},
};

// ---- Options and the link's back end ---------------------------------------------------------

bool apply_backend(const std::string& value, void* context, std::string* expected) {
    // The order must match Backend, since the chosen index is cast to it.
    static constexpr const char* kNames[] = {"user", "tap", "none"};
    size_t index = 0;
    if (!sim_option_choose(value, kNames, std::size(kNames), &index)) {
        *expected = "user, tap or none";
        return false;
    }
    static_cast<Options*>(context)->backend = static_cast<Backend>(index);
    return true;
}

bool apply_http_port(const std::string& value, void* context, std::string* expected) {
    return sim_option_parse_port(value, &static_cast<Options*>(context)->http_port, expected);
}

bool apply_telnet_port(const std::string& value, void* context, std::string* expected) {
    return sim_option_parse_port(value, &static_cast<Options*>(context)->telnet_port, expected);
}

bool apply_host_ports(const std::string& value, void* context, std::string* expected) {
    return sim_option_parse_ports(value, &static_cast<Options*>(context)->host_ports, expected);
}

bool apply_tap_name(const std::string& value, void* context, std::string* expected) {
    return sim_option_parse_netdev_name(value, &static_cast<Options*>(context)->tap_name, expected);
}

bool apply_access_point(const std::string& value, void* context, std::string* expected) {
    std::vector<std::string> fields;
    // Splits on every comma and keeps empty fields: "lab,wpa2,secret" gives three fields, "a,,b"
    // three with an empty middle; only the count is checked here, the contents at attach through
    // ap_add.
    for (size_t at = 0;;) {
        const size_t comma = value.find(',', at);
        fields.push_back(value.substr(at, comma == std::string::npos ? comma : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (fields.size() < 2 || fields.size() > 4) {
        *expected = "SSID,SECURITY[,PASSPHRASE][,RSSI]";
        return false;
    }
    // Each call replaces the stored fields, so options give one access point.
    static_cast<Options*>(context)->access_point = fields;
    return true;
}

// Each option writes into the station's Options through its context pointer.
const std::array<SimOption, 6> kOptions = {{
    {"wifi-ap",
     "  --wifi-ap=SSID,SECURITY[,PASSPHRASE][,RSSI]  an access point in range from the start\n"
     "                         (more with the control verb \"wifi ap add\")\n",
     apply_access_point, &station().options, false},
    {"wifi-network",
     "  --wifi-network=MODE    the Wi-Fi access points' network: user (user-mode networking,\n"
     "                         192.168.77.0/24 with DHCP, no root; the default), tap (the TAP\n"
     "                         device --wifi-tap-name in this network namespace) or none\n",
     apply_backend, &station().options, false},
    {"wifi-http-port",
     "  --wifi-http-port=PORT  user mode: 127.0.0.1:PORT reaches port 80 at the device's Wi-Fi\n"
     "                         address (none by default)\n",
     apply_http_port, &station().options, false},
    {"wifi-telnet-port",
     "  --wifi-telnet-port=PORT  user mode: 127.0.0.1:PORT reaches port 23 at the device's\n"
     "                         Wi-Fi address (none by default)\n",
     apply_telnet_port, &station().options, false},
    {"wifi-host-ports",
     "  --wifi-host-ports=PORT,...  user mode: loopback ports of this machine the device may\n"
     "                         reach at 192.168.77.2 over Wi-Fi (none by default)\n",
     apply_host_ports, &station().options, false},
    {"wifi-tap-name", "  --wifi-tap-name=NAME   tap mode: the TAP device (default air0)\n",
     apply_tap_name, &station().options, false},
}};

// Adds the --wifi-ap point, then, unless the back end is none, opens a user-mode or TAP link,
// frees it on failure, hooks to_device for the network's frames and stores it under the lock.
bool wifi_attach(std::string* error) {
    Station& s = station();
    const Options options = s.options;
    if (!options.access_point.empty() && !ap_add(options.access_point, error)) {
        *error = "--wifi-ap: " + *error;
        return false;
    }
    if (options.backend == Backend::None) return true;
    SimLink* link = sim_link_alloc("Wi-Fi", kSimLinkWifiMaxFrame);
    bool opened;
    if (options.backend == Backend::User) {
        SimLinkUserOptions user;
        // Fixed host and device addresses of the user-mode network; a forward is added only for a
        // port set to non-zero.
        user.host_address = "192.168.77.2";
        user.device_address = "192.168.77.15";
        user.neighbours = true;
        user.dhcp = true;
        if (options.http_port != 0)
            user.forwards.push_back({static_cast<uint16_t>(options.http_port), kHttpDevicePort});
        if (options.telnet_port != 0) {
            user.forwards.push_back(
                {static_cast<uint16_t>(options.telnet_port), kTelnetDevicePort});
        }
        user.host_ports = options.host_ports;
        opened = sim_link_open_user(link, user, error);
    } else {
        opened = sim_link_open_tap(link, options.tap_name.c_str(), error);
    }
    if (!opened) {
        sim_link_free(link);
        *error = "Wi-Fi network: " + *error;
        return false;
    }
    sim_link_attach_device(link, to_device, nullptr);
    std::lock_guard lk(s.mutex);
    s.link = link;
    return true;
}

}  // namespace

SIM_MODEL(coproc_wifi_model) = {
    .name = "coproc_wifi",
    .kind = SimModelKindBoard,
    .after = {"coproc"},
    .options = kOptions,
    .verbs = kVerbs,
    .attach = wifi_attach,
};

// Clears the join and advances the run, so requests still queued from before are dropped by serve;
// stop does the same.
void coproc_wifi_start(void) {
    Station& s = station();
    std::lock_guard lk(s.mutex);
    s.joined.clear();
    ++s.run;
}

void coproc_wifi_stop(void) {
    coproc_wifi_start();
}

void coproc_wifi_receive(uint8_t channel, const uint8_t* data, size_t size) {
    // The data channel carries frames; any other channel is treated as a control request.
    if (channel == coproc_wire::kChannelWifiData) {
        on_data(data, size);
        return;
    }
    Station& s = station();
    uint32_t delay_ms;
    Request* r;
    {
        std::lock_guard lk(s.mutex);
        if (size != coproc_wire::kWifiRequestSize) {
            ++s.counters.bad_requests;
            return;
        }
        // Silent drops without counting, unlike a wrong size.
        if (s.silent) return;
        delay_ms = s.delay_ms;
        // serve frees this in every case.
        r = HostAllocator<Request>().allocate(1);
        r->run = s.run;
    }
    memcpy(r->bytes, data, size);
    // Widened to 64 bits first: the largest delay, 600000, times a million is 6e11, past 32 bits.
    sim_events_schedule(uint64_t{delay_ms} * 1000 * 1000, serve, r);
}

SimLink* coproc_wifi_link(void) {
    Station& s = station();
    std::lock_guard lk(s.mutex);
    // When attach stored no link, as with back end none, one is allocated and hooked to to_device
    // here, but not opened.
    if (s.link == nullptr) {
        s.link = sim_link_alloc("Wi-Fi", kSimLinkWifiMaxFrame);
        sim_link_attach_device(s.link, to_device, nullptr);
    }
    return s.link;
}

CoprocWifiCounters coproc_wifi_counters(void) {
    Station& s = station();
    std::lock_guard lk(s.mutex);
    return s.counters;
}
