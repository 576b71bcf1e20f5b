// The simulator's network (see sim_network.h): one simulated link for the USB network, between
// the simulated USB host on the board's cable (the device's side: frames in and out of the NCM
// function's blocks) and the back end of the command line.
#include "sim_network.h"

#include <stdio.h>

#include <array>
#include <string>

#include "sim_control.h"
#include "sim_link.h"
#include "sim_link_backends.h"
#include "sim_options.h"
#include "usb_host_model.h"

namespace {

// The order matches SimNetworkMode's enumerators (User, Tap, None), so apply_mode converts the
// chosen index straight to the mode.
constexpr const char* kModes[] = {"user", "tap", "none"};
constexpr uint16_t kHttpDevicePort = 80;
constexpr uint16_t kTelnetDevicePort = 23;

// Stays null when the mode is none or the back end failed to open; the status verb then answers
// "no network".
SimLink* g_usb_link = nullptr;

// An option callback: `context` is the SimNetworkOptions given at registration, and on a refused
// value `expected` gets the accepted spellings for the error message.
bool apply_mode(const std::string& value, void* context, std::string* expected) {
    size_t index = 0;
    if (!sim_option_choose(value, kModes, std::size(kModes), &index)) {
        *expected = "user, tap or none";
        return false;
    }
    static_cast<SimNetworkOptions*>(context)->mode = static_cast<SimNetworkMode>(index);
    return true;
}

bool apply_http_port(const std::string& value, void* context, std::string* expected) {
    return sim_option_parse_port(value, &static_cast<SimNetworkOptions*>(context)->http_port,
                                 expected);
}

bool apply_telnet_port(const std::string& value, void* context, std::string* expected) {
    return sim_option_parse_port(value, &static_cast<SimNetworkOptions*>(context)->telnet_port,
                                 expected);
}

bool apply_tap_name(const std::string& value, void* context, std::string* expected) {
    return sim_option_parse_netdev_name(value, &static_cast<SimNetworkOptions*>(context)->tap_name,
                                        expected);
}

bool apply_host_ports(const std::string& value, void* context, std::string* expected) {
    return sim_option_parse_ports(value, &static_cast<SimNetworkOptions*>(context)->host_ports,
                                  expected);
}

// Index 1 is "open", so any other accepted value leaves the device restricted.
bool apply_user_network(const std::string& value, void* context, std::string* expected) {
    static constexpr const char* kReach[] = {"restricted", "open"};
    size_t index = 0;
    if (!sim_option_choose(value, kReach, std::size(kReach), &index)) {
        *expected = "restricted or open";
        return false;
    }
    static_cast<SimNetworkOptions*>(context)->open = index == 1;
    return true;
}

// The device's side of the link: the USB host's network, and the link's receiver.
bool to_link(void* context, const uint8_t* frame, size_t size) {
    return sim_link_from_device(static_cast<SimLink*>(context), frame, size);
}

// Registered with a null context, which is ignored: frames from the link always go to the single
// USB host model.
bool to_usb_host(void*, const uint8_t* frame, size_t size) {
    return usb_host_model_send_frame(frame, size);
}

}  // namespace

void sim_network_register_options(SimNetworkOptions* options) {
    // Static because the registry keeps these entries after this call returns. Each entry points
    // its callback at the caller's `options`, which is why that struct must outlive the parse.
    static const std::array<SimOption, 6> table = {{
        {"network",
         "  --network=MODE         the USB network's back end: user (user-mode networking, no\n"
         "                         root; the default), tap (a TAP device in this network\n"
         "                         namespace, never the root one) or none\n",
         apply_mode, options, false},
        {"http-port",
         "  --http-port=PORT       user mode: 127.0.0.1:PORT reaches the device's HTTP port 80\n"
         "                         (default 8080)\n",
         apply_http_port, options, false},
        {"telnet-port",
         "  --telnet-port=PORT     user mode: 127.0.0.1:PORT reaches the device's shell port 23\n"
         "                         (default 2323)\n",
         apply_telnet_port, options, false},
        {"host-ports",
         "  --host-ports=PORT,...  user mode: loopback ports of this machine the device may\n"
         "                         reach at 10.0.4.21 (a broker, an update server; none by\n"
         "                         default)\n",
         apply_host_ports, options, false},
        {"user-network",
         "  --user-network=REACH   user mode: restricted (the default: the device reaches only\n"
         "                         its forwarded ports and --host-ports) or open (the device\n"
         "                         reaches whatever this machine reaches: its networks and\n"
         "                         beyond)\n",
         apply_user_network, options, false},
        {"tap-name", "  --tap-name=NAME        tap mode: the TAP device (default usbhost0)\n",
         apply_tap_name, options, false},
    }};
    sim_options_register(table);
}

namespace {

// Passes each line that sim_link_report produces into the control reply given as `context`.
void report_line(const char* line, void* context) {
    static_cast<SimControlReply*>(context)->print(line);
}

// Only the exact form "usb-network status" is served; any other arguments return the usage reply.
bool usb_network_verb(const SimControlArgs& args, SimControlReply* reply) {
    if (args.size() != 1 || args[0] != "status") return reply->usage();
    if (g_usb_link == nullptr) return reply->ok("no network");
    const SimLinkCounters c = sim_link_counters(g_usb_link);
    // Prints all six counters on one line as name and value pairs, for example "to_network 12
    // to_device 9 ... refused_to_device 0", before the per-destination lines.
    reply->print("to_network " + std::to_string(c.to_network) + " to_device " +
                 std::to_string(c.to_device) + " oversize_to_network " +
                 std::to_string(c.oversize_to_network) + " oversize_to_device " +
                 std::to_string(c.oversize_to_device) + " refused_to_network " +
                 std::to_string(c.refused_to_network) + " refused_to_device " +
                 std::to_string(c.refused_to_device));
    sim_link_report(g_usb_link, report_line, reply);
    return reply->ok();
}

const SimControlVerb kVerbs[] = {
    {"usb-network",
     "usb-network status           the USB network link's frame counts, then \"passed WHERE N\"\n"
     "                             and \"refused WHERE N\" for each destination of the device's\n"
     "                             frames (\"udp 10.0.4.21:123\", \"ip 2 224.0.0.22\", \"arp\")",
     usb_network_verb},
};

}  // namespace

void sim_network_add_verbs(void) {
    sim_control_register(kVerbs);
}

// With mode none, no link is allocated and opening counts as success. Otherwise the link is
// created first, then one back end is opened into it.
bool sim_network_open(const SimNetworkOptions& options, std::string* error) {
    if (options.mode == SimNetworkMode::None) return true;
    g_usb_link = sim_link_alloc("USB network", kSimLinkUsbMaxFrame);
    bool opened = false;
    if (options.mode == SimNetworkMode::User) {
        SimLinkUserOptions user;
        // The ports are stored as uint32_t and cast to uint16_t here; with the defaults, 8080
        // forwards to the device's 80 and 2323 to its 23.
        user.forwards = {{static_cast<uint16_t>(options.http_port), kHttpDevicePort},
                         {static_cast<uint16_t>(options.telnet_port), kTelnetDevicePort}};
        user.host_ports = options.host_ports;
        user.open = options.open;
        opened = sim_link_open_user(g_usb_link, user, error);
        if (opened) {
            std::string reach =
                options.open ? "open: the device reaches this machine's networks" : "restricted";
            // The host ports are listed only when restricted, because open reach already covers
            // them.
            if (!options.open && !options.host_ports.empty()) {
                reach += "; host ports";
                for (uint16_t p : options.host_ports) reach += " " + std::to_string(p);
            }
            fprintf(stderr,
                    "firmware_host: USB network (user mode): device 10.0.4.20, host 10.0.4.21; "
                    "HTTP on 127.0.0.1:%u, shell on 127.0.0.1:%u (%s)\n",
                    options.http_port, options.telnet_port, reach.c_str());
        }
    } else {
        opened = sim_link_open_tap(g_usb_link, options.tap_name.c_str(), error);
        if (opened) {
            fprintf(stderr, "firmware_host: USB network on the TAP device %s: device 10.0.4.20\n",
                    options.tap_name.c_str());
        }
    }
    // On failure the half-made link is freed and the pointer cleared, so status reports no
    // network. The back end's message is prefixed, e.g. "USB network: " followed by that text.
    if (!opened) {
        sim_link_free(g_usb_link);
        g_usb_link = nullptr;
        *error = "USB network: " + *error;
        return false;
    }
    // Both directions are wired only after the back end opened: link-to-device frames go to the
    // USB host model, and the model's frames go into the link.
    sim_link_attach_device(g_usb_link, to_usb_host, nullptr);
    usb_host_model_set_network(to_link, g_usb_link);
    return true;
}
