// The MQTT HTTP proxy and the display streaming on the simulator, linked to a mosquitto broker of
// this machine over the Wi-Fi link: the round trip of a proxied GET /api/version (mosquitto_pub
// with a response topic and correlation data, the reply seen by a mosquitto_sub that stays
// connected) next to the same GET with curl on the forwarded USB-network HTTP port, both
// medians in the same run and both from the start of the client's process (so each includes
// its connect); then the frames and bytes per second that a 10 s "stream-request" gives,
// measured by mosquitto_sub's own receive times.
//
//   bench_mqtt_cloud_relay FIRMWARE MKIMAGE [ROUNDS]    (default 50)
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host_test_support.h"
#include "mqtt_sim_support.h"
#include "sim_process.h"

using namespace sim_test;
using Clock = std::chrono::steady_clock;
using vesk_test::run_command;
using vesk_test::shell_quote;

namespace {

constexpr char kUp[] = "sessions/sess-42/up/v1/";
constexpr char kDown[] = "sessions/sess-42/down/v1/";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Waits (at most `limit_s`) until a line that `peer` wrote begins with `head`.
bool wait_line(const vesk_test::PeerProcess& peer, const std::string& head, double limit_s) {
    const Clock::time_point start = Clock::now();
    while (("\n" + peer.output()).find("\n" + head) == std::string::npos) {
        if (seconds_since(start) > limit_s) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s FIRMWARE MKIMAGE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const unsigned rounds = argc > 3 ? static_cast<unsigned>(atoi(argv[3])) : 50;
    StateDir state;
    std::string made;
    if (!make_mqtt_pki(state.path, &made)) {
        fprintf(stderr, "certificates: %s\n", made.c_str());
        return 1;
    }
    const uint16_t port = vesk_test::free_loopback_port();
    const uint16_t http = vesk_test::free_loopback_port();
    made = make_mqtt_card(argv[2], state, "mqtt://192.168.77.2:" + std::to_string(port));
    if (!made.empty()) {
        fprintf(stderr, "card: %s\n", made.c_str());
        return 1;
    }
    write_file(state.file("mosquitto.conf"),
               "listener " + std::to_string(port) +
                   " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest stdout\n"
                   "log_type error\n");
    vesk_test::PeerProcess broker(
        "exec stdbuf -oL mosquitto -c " + shell_quote(state.file("mosquitto.conf")),
        state.file("mosquitto.out"));
    SimProcess sim(argv[1], {"--state-dir=" + state.path, "--on-crash=exit", "--log-level=info",
                             "--clock=wall", "--wifi-ap=LabNet,wpa2,labpass-7f3e",
                             "--wifi-host-ports=" + std::to_string(port),
                             "--http-port=" + std::to_string(http),
                             "--telnet-port=" + std::to_string(vesk_test::free_loopback_port())});
    if (!sim.wait_for("MQTT Connected", std::chrono::seconds(120))) {
        fprintf(stderr, "no connection:\n%s\n%s\n", sim.log().c_str(), sim.errors().c_str());
        return 1;
    }
    const std::string client = "-h 127.0.0.1 -p " + std::to_string(port) + " -V mqttv5 ";
    vesk_test::PeerProcess replies(
        "exec stdbuf -oL mosquitto_sub " + client + "-q 1 -F '%D %l' -t '" + kUp + "r/#'",
        state.file("replies.out"));
    write_file(state.file("version.http"), "GET /api/version HTTP/1.1\r\n\r\n");
    auto proxied = [&](const std::string& tag, double limit_s) {
        run_command("mosquitto_pub " + client + "-q 2 -t " + kDown +
                    "http-request -D publish response-topic " + kUp +
                    "r/1 -D publish "
                    "correlation-data " +
                    tag + " -f " + shell_quote(state.file("version.http")));
        return wait_line(replies, tag + " ", limit_s);
    };
    // The subscriptions are in place once a first request comes back.
    bool ready = false;
    for (int i = 0; i < 60 && !ready; ++i) ready = proxied("w" + std::to_string(i), 2);
    if (!ready) {
        fprintf(stderr, "no reply:\n%s\n", sim.log().c_str());
        return 1;
    }
    std::vector<double> mqtt_us, curl_us, curl_own_us;
    for (unsigned i = 0; i < rounds; ++i) {
        Clock::time_point t = Clock::now();
        if (!proxied("b" + std::to_string(i), 30)) {
            fprintf(stderr, "round %u: no reply\n", i);
            return 1;
        }
        mqtt_us.push_back(seconds_since(t) * 1e6);
        t = Clock::now();
        const vesk_test::CommandResult r = run_command(
            "curl -s -o /dev/null -w '%{time_total}' http://127.0.0.1:" + std::to_string(http) +
            "/api/version");
        curl_us.push_back(seconds_since(t) * 1e6);
        curl_own_us.push_back(atof(r.output.c_str()) * 1e6);
    }
    printf("GET /api/version, medians over %u rounds (each from the client's process start):\n",
           rounds);
    printf("  through the broker and the proxy: %.0f us\n", median(mqtt_us));
    printf("  curl on the USB-network port:      %.0f us (curl's own time_total %.0f us)\n",
           median(curl_us), median(curl_own_us));

    vesk_test::PeerProcess frames("exec stdbuf -oL mosquitto_sub " + client +
                                      "-q 0 -F '%l @s.@N' -t '" + kUp + "displays/front'",
                                  state.file("frames.out"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run_command("mosquitto_pub " + client + "-q 1 -t " + kDown +
                "stream-request -m on -D publish message-expiry-interval 10");
    if (!sim.wait_for("Stop (timeout)", std::chrono::seconds(60))) {
        fprintf(stderr, "streaming did not stop:\n%s\n", sim.log().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> at;
    size_t bytes = 0;
    const std::string out = frames.output();
    for (size_t from = 0; from < out.size();) {
        const size_t end = out.find('\n', from);
        if (end == std::string::npos) break;
        const std::string line = out.substr(from, end - from);
        const size_t space = line.find(' ');
        if (space != std::string::npos) {
            bytes += strtoul(line.c_str(), nullptr, 10);
            at.push_back(atof(line.c_str() + space + 1));
        }
        from = end + 1;
    }
    if (at.size() < 2) {
        fprintf(stderr, "too few frames: %zu\n", at.size());
        return 1;
    }
    const double span = at.back() - at.front();
    printf("streaming for 10 s: %zu frames, %zu bytes; %.2f frames/s, %.0f bytes/s\n", at.size(),
           bytes, (at.size() - 1) / span,
           static_cast<double>(bytes) * (at.size() - 1) / at.size() / span);
    sim.signal(SIGINT);
    sim.wait_exit();
    return 0;
}
