// MQTT over TLS through the Wi-Fi link: a firmware thread's client (mqtt_bench_probe.cpp, in a
// build of the simulator of its own) publishing QoS 0 and QoS 1 messages to its own subscription
// on a mosquitto broker of this machine, next to mosquitto_pub and mosquitto_sub on the same
// broker's TLS listener in the same run: messages per second of a burst, and the median round
// trip. The device's round trips are one message at a time inside one session; mosquitto_rr's
// include its connect, handshake and subscription (it has no other way to time one message).
//
//   bench_mqtt FIRMWARE MKIMAGE [COUNT [ROUNDS]]    (defaults 2000 and 100)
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

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Lines `peer` wrote so far that begin with `head`.
size_t lines(const vesk_test::PeerProcess& peer, const std::string& head) {
    const std::string out = "\n" + peer.output();
    return count(out, "\n" + head);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s FIRMWARE MKIMAGE [COUNT [ROUNDS]]\n", argv[0]);
        return 2;
    }
    const unsigned count = argc > 3 ? static_cast<unsigned>(atoi(argv[3])) : 2000;
    const unsigned rounds = argc > 4 ? static_cast<unsigned>(atoi(argv[4])) : 100;
    StateDir state;
    std::string made;
    if (!make_mqtt_pki(state.path, &made)) {
        fprintf(stderr, "certificates: %s\n", made.c_str());
        return 1;
    }
    const uint16_t port = vesk_test::free_loopback_port();
    write_file(state.file("plan.txt"), std::to_string(port) + " " + std::to_string(count) + " " +
                                           std::to_string(rounds) + "\n");
    made = make_mqtt_card(argv[2], state, "mqtts://192.168.77.2:" + std::to_string(port), true,
                          {{state.file("plan.txt"), "/mqtt_bench.txt"}});
    if (!made.empty()) {
        fprintf(stderr, "card: %s\n", made.c_str());
        return 1;
    }
    const std::string p = state.path;
    write_file(state.file("mosquitto.conf"),
               "listener " + std::to_string(port) + " 127.0.0.1\ncafile " + p +
                   "/signing.pem\ncertfile " + p + "/broker.pem\nkeyfile " + p +
                   "/broker.key\nrequire_certificate true\ntls_version tlsv1.3\n"
                   "allow_anonymous true\nuser root\npersistence false\nlog_dest stdout\n"
                   "log_type error\nmax_queued_messages 100000\n");
    vesk_test::PeerProcess broker(
        "exec stdbuf -oL mosquitto -c " + shell_quote(state.file("mosquitto.conf")),
        state.file("mosquitto.out"));

    auto sim = start_mqtt_sim(argv[1], state, port);
    constexpr char kEnd[] = "[MqttBench] \x1b[0mbench ";
    if (!sim->wait_for(kEnd, std::chrono::seconds(300))) {
        fprintf(stderr, "the device did not finish:\n%s\n%s\n", sim->log().c_str(),
                sim->errors().c_str());
        return 1;
    }
    std::string log = sim->log();
    // The rest of that line.
    for (int i = 0; i < 50 && log.find("\r\n", log.find(kEnd)) == std::string::npos; ++i) {
        sim->wait_for("\x01 never", std::chrono::milliseconds(100));
        log = sim->log();
    }
    if (log.find("bench done") == std::string::npos) {
        fprintf(stderr, "%s\n%s\n", log.c_str(), broker.output().c_str());
        return 1;
    }
    printf("device (firmware client, TLS 1.3 over the Wi-Fi link):\n");
    for (size_t at = log.find("[MqttBench] \x1b[0mqos "); at != std::string::npos;
         at = log.find("[MqttBench] \x1b[0mqos ", at + 1)) {
        const size_t from = log.find("qos ", at);
        printf("  %s\n", log.substr(from, log.find('\r', from) - from).c_str());
    }
    sim->signal(SIGINT);
    sim->wait_exit();

    // The reference: the command-line clients on the same listener, with the Custom identity.
    const std::string tls = " -h 127.0.0.1 -p " + std::to_string(port) + " --cafile " + p +
                            "/root.pem --cert " + p + "/device.pem --key " + p +
                            "/device_pkcs8.key -V mqttv5";
    std::string numbers;
    for (unsigned i = 0; i < count; ++i) numbers += "b" + std::to_string(i) + "\n";
    write_file(state.file("numbers.txt"), numbers);
    printf("mosquitto_pub / mosquitto_sub (host clients, TLS 1.3 over loopback):\n");
    for (int qos = 0; qos < 2; ++qos) {
        const std::string topic = "ref/q" + std::to_string(qos);
        const std::string q = " -q " + std::to_string(qos);
        vesk_test::PeerProcess sub(
            "exec stdbuf -oL mosquitto_sub" + tls + q + " -i ref-sub -t " + topic,
            state.file("sub.out"));
        // The subscription is in place once a probe message comes back.
        for (int i = 0; i < 100 && lines(sub, "probe") == 0; ++i) {
            run_command("mosquitto_pub" + tls + q + " -t " + topic + " -m probe");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const Clock::time_point start = Clock::now();
        run_command("mosquitto_pub" + tls + q + " -t " + topic + " -l < " +
                    shell_quote(state.file("numbers.txt")));
        while (lines(sub, "b") < count && seconds_since(start) < 120)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double burst = seconds_since(start);
        if (lines(sub, "b") < count) {
            fprintf(stderr, "qos %d: %zu of %u messages came back:\n%s\n", qos, lines(sub, "b"),
                    count, broker.output().c_str());
            return 1;
        }
        std::vector<double> trips;
        for (unsigned i = 0; i < std::min(rounds, 20u); ++i) {
            const Clock::time_point t = Clock::now();
            run_command("mosquitto_rr" + tls + q + " -t ref/rr -e ref/rr -m x -W 10");
            trips.push_back(seconds_since(t) * 1e6);
        }
        std::sort(trips.begin(), trips.end());
        printf(
            "  qos %d: %u messages in %.0f ms, %.0f msg/s (with mosquitto_pub's connect); "
            "round trip median %.0f us over %zu (mosquitto_rr, with its connect)\n",
            qos, count, burst * 1000, count / burst, trips[trips.size() / 2], trips.size());
    }
    return 0;
}
