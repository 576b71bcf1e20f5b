// What the MQTT suites and the MQTT benchmark on the simulator share: their certificates, the
// card with the joined Wi-Fi network, the broker settings (the Custom profile), a linked account
// state with a plain token and the identity files, the simulator on the Wi-Fi access point's
// user-mode network with the broker's port on the host, and a bounded wait on a peer's output.
#pragma once

#include <stdint.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "card_image.h"
#include "host_test_support.h"
#include "sim_process.h"

namespace sim_test {

constexpr char kToken[] = "tok-3b9f1c77e2d04a58";
constexpr char kSession[] = "sess-42";
constexpr char kClientId[] = "vornbar-00112233aabbccdd";

// Shell functions that make P-256 certificates with openssl: `k FILE` a key; `ca NAME CN` a
// self-signed CA (NAME.key, NAME.pem); `leaf NAME ISSUER CN SAN` a certificate issued by ISSUER
// with the subjectAltName SAN.
constexpr char kPkiShellFunctions[] =
    "k() { openssl ecparam -name prime256v1 -genkey -noout -out $1; };"
    " ca() { k $1.key; openssl req -new -x509 -key $1.key -subj \"/CN=$2\" -days 30 -out"
    " $1.pem; };"
    " leaf() { k $1.key; openssl req -new -key $1.key -subj \"/CN=$3\" -out $1.csr;"
    " printf 'subjectAltName=%s\\n' \"$4\" > $1.ext; openssl x509 -req -in $1.csr -CA"
    " $2.pem -CAkey $2.key -CAcreateserial -days 30 -extfile $1.ext -out $1.pem"
    " 2>/dev/null; };";

// The broker's root with a certificate for the Wi-Fi link's host address, and the Custom
// identity: a signing CA with a device certificate and its key.
inline bool make_mqtt_pki(const std::string& dir, std::string* output) {
    const std::string script =
        "set -e; cd " + vesk_test::shell_quote(dir) + "; " + std::string(kPkiShellFunctions) +
        " ca root 'Test Broker Root'; leaf broker root broker 'IP:192.168.77.2,IP:127.0.0.1';"
        " ca signing 'Custom Signing CA'; leaf device signing 'Custom device' 'DNS:device.test';"
        " openssl pkcs8 -topk8 -nocrypt -in device.key -out device_pkcs8.key";
    const vesk_test::CommandResult r = vesk_test::run_command(script);
    *output = r.output;
    return r.status == 0;
}

// The card (made by the image tool `mkimage`) for a run whose broker URL is `url` (the Custom
// profile; none: the Development profile), with the files
// of `more` ({host file, path on /ext}); `with_ca` false leaves out the CA bundle; `state_json`
// the account state file (none: the linked state of kSession and kToken). "" when made.
inline std::string make_mqtt_card(const std::string& mkimage, const StateDir& state,
                                  const std::string& url, bool with_ca = true,
                                  const std::vector<std::pair<std::string, std::string>>& more = {},
                                  const std::string& state_json = "") {
    write_file(
        state.file("wifi.json"),
        R"({"version":1,"values":{"credentials":{"ssid":"LabNet","passphrase":"labpass-7f3e",)"
        R"("security":"wpa2"},"ip_config":{"management":"DHCP","type":"v4"}}})");
    write_file(state.file("mqtt_settings.json"),
               url.empty()
                   ? std::string(R"({"version":1,"values":{"profile":"development"}})")
                   : R"({"version":1,"values":{"profile":"custom","custom_url":")" + url + "\"}}");
    write_file(state.file("mqtt_state.json"),
               !state_json.empty()
                   ? state_json
                   : std::string(R"({"version":1,"values":{"client_id":")") + kClientId +
                         R"(","session_id":")" + kSession +
                         R"(","user_id":"user-7","email":"a@b.test","token":")" + kToken + "\"}}");
    std::vector<std::pair<std::string, std::string>> files = {
        {state.file("wifi.json"), "/apps_data/wifi/settings.json"},
        {state.file("mqtt_settings.json"), "/apps_data/mqtt/settings.json"},
        {state.file("mqtt_state.json"), "/apps_data/mqtt/state.json"},
        {state.file("device.pem"), "/apps_assets/mqtt/device.crt"},
        {state.file("signing.pem"), "/apps_assets/mqtt/signing-ca.crt"},
        {state.file("device_pkcs8.key"), "/apps_assets/mqtt/device.key"}};
    files.insert(files.end(), more.begin(), more.end());
    if (with_ca) files.push_back({state.file("root.pem"), "/apps_assets/ca/cacert.pem"});
    return make_card_with_files(mkimage, state.file("emmc.img"), files);
}

// `http_port` 0: a free one; with `usb_network` the USB link's user-mode network, which forwards
// the HTTP API's port.
inline std::unique_ptr<SimProcess> start_mqtt_sim(const char* binary, const StateDir& state,
                                                  uint16_t port, const std::string& clock = "wall",
                                                  uint16_t http_port = 0,
                                                  bool usb_network = false) {
    std::vector<std::string> options = {
        "--state-dir=" + state.path,
        "--on-crash=exit",
        "--log-level=debug",
        "--clock=" + clock,
        "--wifi-ap=LabNet,wpa2,labpass-7f3e",
        "--wifi-host-ports=" + std::to_string(port),
        "--http-port=" +
            std::to_string(http_port != 0 ? http_port : vesk_test::free_loopback_port()),
        "--telnet-port=" + std::to_string(vesk_test::free_loopback_port())};
    if (usb_network) options.push_back("--network=user");
    return std::make_unique<SimProcess>(binary, options);
}

// Waits until `peer` wrote `text` `times` times, pumping the simulator's log meanwhile (at most
// 60 s).
inline bool wait_peer_count(SimProcess& sim, const vesk_test::PeerProcess& peer,
                            const std::string& text, size_t times) {
    for (int i = 0; i < 300; ++i) {
        if (count(peer.output(), text) >= times) return true;
        sim.wait_for("\x01 never", std::chrono::milliseconds(200));
    }
    return count(peer.output(), text) >= times;
}

inline bool wait_peer(SimProcess& sim, const vesk_test::PeerProcess& peer,
                      const std::string& text) {
    return wait_peer_count(sim, peer, text, 1);
}

// The board time (the log line's tick count, in ms) of every line holding `needle`, from
// `from` on.
inline std::vector<long> ticks_in(const std::string& log, const std::string& needle,
                                  size_t from = 0) {
    std::vector<long> out;
    for (size_t at = log.find(needle, from); at != std::string::npos;
         at = log.find(needle, at + 1)) {
        const size_t start = log.rfind('\n', at) + 1;
        out.push_back(std::stol(log.substr(start, log.find(' ', start) - start)));
    }
    return out;
}

}  // namespace sim_test
