// The broker connection's TLS end to end: the simulator's test build whose MQTT entry is the TLS
// probe (tls_probe_service.cpp) reaches openssl s_server peers of the test on the host's loopback
// at 10.0.4.21 through the restricted user-mode USB network, on the ports named with
// --host-ports. The device's identity is the co-processor model's (slot 1 issued by slot 0, its
// key signing in the model) or, for the Custom profile, files the test puts on the card with
// mtools before the start, as it puts the CA bundle and the probe's plan there; a plain key file
// is sealed at its first use, which mtools checks after the run.
//
// The first batch: a handshake with the co-processor's identity against `-tls1_3 -Verify 2`
// (ALPN "mqtt", the client chain verified by the server, one 130-byte signature request in the
// model's trace); the Custom profile twice, then without its key file (the set-up fails after
// both certificates were read); an HTTPS page through the network layer's client from
// `s_server -WWW`, and the same server under a name its certificate does not have (refused); a
// TLS 1.2 server (refused) and one asking for SHA-384 signatures only (the key refuses); an MQTT 5
// session with mosquitto over TLS 1.3, the device's chain required by the broker, whose echo of
// the device's QoS 1 message to its own subscription comes back. The second batch, with the model's
// signatures 250 ms late: the handshake fails. Every peer is ended by its owner; every wait is
// bounded and ends at the first sign of what it waits for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "card_image.h"
#include "host_test_support.h"
#include "mqtt_sim_support.h"
#include "sim_process.h"
#include "simctl_client.h"

using namespace sim_test;
using testing::HasSubstr;
using testing::Not;
using vesk_test::run_command;
using vesk_test::shell_quote;
using Peer = vesk_test::PeerProcess;

namespace {

// The test's certificates: a broker root with a broker certificate for "broker.test" and the
// device's view of the host (10.0.4.21), the model's slot 0 CA as PEM, and a Custom identity (a
// signing CA with a device certificate and key).
bool make_pki(const std::string& dir, std::string* output) {
    const std::string script =
        "set -e; cd " + shell_quote(dir) + "; " + std::string(kPkiShellFunctions) +
        " ca root 'Test Broker Root'; leaf broker root broker 'DNS:broker.test,IP:10.0.4.21';"
        " ca signing 'Custom Signing CA'; leaf device signing 'Custom device' 'DNS:device.test';"
        " openssl pkcs8 -topk8 -nocrypt -in device.key -out device_pkcs8.key;"
        " openssl x509 -inform DER -in " +
        shell_quote(std::string(VESK_COPROC_KEYS_DIR) + "/coproc_slot0_cert.der") +
        " -out devca.pem; mkdir www; echo 'hello over https' > www/hello.txt";
    const vesk_test::CommandResult r = run_command(script);
    *output = r.output;
    return r.status == 0;
}

std::string s_server(const std::string& dir, uint16_t port, const std::string& options) {
    return "cd " + shell_quote(dir) +
           " && exec openssl s_server -accept 127.0.0.1:" + std::to_string(port) +
           " -cert broker.pem -key broker.key " + options;
}

// The lines of the log that the probe wrote for case n.
std::string case_lines(const std::string& log, int n) {
    const std::string head = "[TlsProbe] \x1b[0mcase " + std::to_string(n) + ": ";
    std::string out;
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const size_t from = at + head.size();
        out += log.substr(from, log.find("\r\n", from) - from) + "\n";
    }
    return out;
}

}  // namespace

TEST(MqttTlsSim, HandshakesThroughTheUserModeLink) {
    StateDir state;
    std::string made;
    ASSERT_TRUE(make_pki(state.path, &made)) << made;

    std::vector<uint16_t> ports;
    for (int i = 0; i < 9; ++i) ports.push_back(vesk_test::free_loopback_port());
    const std::string p = state.path;
    const std::string mutual = "-tls1_3 -Verify 2 -alpn mqtt -naccept 1 ";
    Peer broker(s_server(p, ports[0], mutual + "-CAfile devca.pem"), state.file("broker.out"));
    Peer custom1(s_server(p, ports[1], mutual + "-CAfile signing.pem"), state.file("custom1.out"));
    Peer custom2(s_server(p, ports[2], mutual + "-CAfile signing.pem"), state.file("custom2.out"));
    Peer custom3(s_server(p, ports[3], mutual + "-CAfile signing.pem"), state.file("custom3.out"));
    Peer www(s_server(p + "/www", ports[4],
                      "-tls1_3 -WWW -naccept 2 -cert ../broker.pem -key "
                      "../broker.key"),
             state.file("www.out"));
    Peer late(s_server(p, ports[5], mutual + "-CAfile devca.pem"), state.file("late.out"));
    Peer tls12(s_server(p, ports[6], "-tls1_2 -Verify 2 -alpn mqtt -naccept 1 -CAfile devca.pem"),
               state.file("tls12.out"));
    Peer sha384(s_server(p, ports[7], mutual + "-CAfile devca.pem -client_sigalgs ECDSA+SHA384"),
                state.file("sha384.out"));
    write_file(state.file("mosquitto.conf"),
               "listener " + std::to_string(ports[8]) + " 127.0.0.1\n" + "cafile " + p +
                   "/devca.pem\ncertfile " + p + "/broker.pem\nkeyfile " + p +
                   "/broker.key\nrequire_certificate true\ntls_version tlsv1.3\n"
                   "allow_anonymous true\nuser root\npersistence false\nlog_dest stdout\n"
                   "log_type all\n");
    Peer mosquitto("exec stdbuf -oL mosquitto -c " + shell_quote(state.file("mosquitto.conf")),
                   state.file("mosquitto.out"));

    const auto port = [&](int i) { return std::to_string(ports[i]); };
    const std::string plan = "mqtt " + port(0) + " broker.test\n" +    // case 1
                             "custom " + port(1) + " broker.test\n" +  // case 2
                             "custom " + port(2) + " broker.test\n" +  // case 3
                             "move /ext/apps_assets/mqtt/device.key /ext/device.key.kept\n" +
                             "custom " + port(3) + " broker.test\n" +             // case 4
                             "https " + port(4) + " broker.test /hello.txt\n" +   // case 5
                             "https " + port(4) + " other.test /hello.txt\n" +    // case 6
                             "mqtt " + port(6) + " broker.test\n" +               // case 7
                             "mqtt " + port(7) + " broker.test\n" +               // case 8
                             "broker " + port(8) + " broker.test probe/echo\n" +  // case 9
                             "batch\n" +                                          //
                             "mqtt " + port(5) + " broker.test\n" +               // case 10
                             "batch\n";

    // The card: the plan, the CA bundle and the Custom identity (a plain PEM key).
    const std::string image = state.file("emmc.img");
    vesk_test::CommandResult r =
        run_command(std::string(VESK_MKIMAGE) + " --size 512M " + shell_quote(image));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<Partition> parts = partitions(image);
    ASSERT_EQ(parts.size(), 2u);
    const std::string ext = mtools_drive(image, parts[1]);
    write_file(state.file("tls_probe.txt"), plan);
    const auto q = [&](const char* name) { return shell_quote(state.file(name)); };
    r = run_command("mmd " + ext +
                    " ::/apps_assets ::/apps_assets/ca ::/apps_assets/mqtt && mcopy " + ext + " " +
                    q("tls_probe.txt") + " ::/tls_probe.txt && mcopy " + ext + " " + q("root.pem") +
                    " ::/apps_assets/ca/cacert.pem && mcopy " + ext + " " + q("device.pem") +
                    " ::/apps_assets/mqtt/device.crt && mcopy " + ext + " " + q("signing.pem") +
                    " ::/apps_assets/mqtt/signing-ca.crt && mcopy " + ext + " " +
                    q("device_pkcs8.key") + " ::/apps_assets/mqtt/device.key");
    ASSERT_EQ(r.status, 0) << r.output;

    std::string host_ports;
    for (uint16_t each : ports)
        host_ports += (host_ports.empty() ? "" : ",") + std::to_string(each);
    const std::string trace = state.file("trace.jsonl");
    SimProcess sim(VESK_FIRMWARE_HOST_TLS_PROBE,
                   {"--network=user", "--state-dir=" + state.path, "--on-crash=exit",
                    "--host-ports=" + host_ports, "--trace=" + trace,
                    "--http-port=" + std::to_string(vesk_test::free_loopback_port()),
                    "--telnet-port=" + std::to_string(vesk_test::free_loopback_port())});
    ASSERT_TRUE(sim.wait_for("[TlsProbe] \x1b[0mready")) << sim.log() << sim.errors();

    ASSERT_EQ(simctl(state.path, "key ok tap").status, 0);
    ASSERT_TRUE(sim.wait_for("batch done")) << sim.log() << sim.errors();
    const std::string first = sim.log();

    // The co-processor's identity: the server verified slot 1 under slot 0 and read the line.
    EXPECT_EQ(case_lines(first, 1), "handshake done alpn mqtt\nclosed\n") << first;
    EXPECT_THAT(broker.output(), HasSubstr("depth=1 CN = Co-processor model CA"));
    EXPECT_THAT(broker.output(), HasSubstr("verify return:1"));
    EXPECT_THAT(broker.output(), HasSubstr("case 1 over TLS"));
    // One signature, of the 130-byte CertificateVerify content, made by the model; one more for
    // the broker case (mosquitto prefers TLS_AES_256_GCM_SHA384: a 146-byte content, its
    // SHA-256 signature made by the model as any other).
    const std::string traced = read_file(trace);
    EXPECT_EQ(count(traced, "\"request\":0,\"slot\":1,\"size\":130,\"answer\":1"), 1u) << traced;
    EXPECT_EQ(count(traced, "\"request\":0,\"slot\":1,\"size\":146,\"answer\":1"), 1u) << traced;
    // (The Wi-Fi side traces its own requests too: signatures are the ones naming a slot.)
    EXPECT_EQ(count(traced, "\"request\":0,\"slot\":"), 2u) << traced;

    // The Custom profile's files, twice; then without the key, after both certificates.
    EXPECT_EQ(case_lines(first, 2), "handshake done alpn mqtt\nclosed\n") << first;
    EXPECT_EQ(case_lines(first, 3), "handshake done alpn mqtt\nclosed\n") << first;
    EXPECT_THAT(custom1.output(), HasSubstr("CN = Custom device"));
    EXPECT_THAT(custom2.output(), HasSubstr("case 3 over TLS"));
    EXPECT_EQ(case_lines(first, 4), "set-up failed\nclosed\n") << first;
    EXPECT_THAT(first, HasSubstr("[MqttTls] \x1b[0mKey file error: "));
    EXPECT_THAT(first, Not(HasSubstr("Cert file error")));

    // HTTPS through the network layer's client; the wrong name is refused.
    EXPECT_EQ(case_lines(first, 5), "HTTP/1.0 200 ok\nclosed\n") << first;
    EXPECT_THAT(case_lines(first, 6), HasSubstr("failed: TLS handshake failed -0x2700")) << first;

    // A server of TLS 1.2 only is refused; one asking for SHA-384 signatures only meets the key's
    // refusal of any hash but SHA-256.
    EXPECT_THAT(case_lines(first, 7), HasSubstr("failed: TLS handshake failed -0x6E80")) << first;
    EXPECT_THAT(case_lines(first, 8), HasSubstr("failed: TLS handshake failed -0x7080")) << first;
    EXPECT_THAT(first, HasSubstr("[MqttTls] \x1b[0mUnsupported MD algorithm 0x0A"));

    // MQTT 5 with mosquitto over TLS: accepted, the message back through the subscription.
    EXPECT_EQ(case_lines(first, 9), "connack 0\nmessage probe/echo: case 9 over MQTT\nclosed\n")
        << first << mosquitto.output();
    EXPECT_THAT(mosquitto.output(), HasSubstr("New client connected from 127.0.0.1"));
    EXPECT_THAT(mosquitto.output(), HasSubstr("(p5, c1, k60)"));

    // The second batch, with the model's signatures late: the handshake fails.
    ASSERT_EQ(simctl(state.path, "tls sign-delay 250").status, 0);
    ASSERT_EQ(simctl(state.path, "key ok tap").status, 0);
    ASSERT_TRUE(sim.wait_for_count("batch done", 2)) << sim.log() << sim.errors();
    EXPECT_THAT(case_lines(sim.log(), 10), HasSubstr("failed: TLS handshake failed -0x6C00"))
        << sim.log();
    EXPECT_THAT(late.output(), Not(HasSubstr("case 10 over TLS")));

    // No key byte in the log.
    const std::string key = read_file(state.file("device_pkcs8.key"));
    const std::string body = key.substr(key.find('\n') + 1, 40);
    EXPECT_THAT(sim.log(), Not(HasSubstr(body)));

    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();

    // The plain key was sealed at its first use (case 2) and read sealed in case 3.
    EXPECT_EQ(count(first, "[MqttTls] \x1b[0mKey file sealed"), 1u) << first;
    r = run_command("mtype " + ext + " ::/device.key.kept");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("sealed:", 0), 0u) << r.output;
    EXPECT_THAT(r.output, Not(HasSubstr("PRIVATE KEY")));
    EXPECT_THAT(r.output, Not(HasSubstr(body)));
}
