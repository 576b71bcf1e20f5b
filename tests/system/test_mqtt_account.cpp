// The account link end to end on the simulator (a test build whose updater entry is a client of
// the MQTT service's account calls and reports under "MqttProbe"), reached over the co-processor
// model's Wi-Fi access point at 192.168.77.2, against mosquitto 2.0 on this machine's loopback:
// a TLS listener for the device (its chain required) and a plain one for the cloud stand-in
// (tools/cloud_standin) and mosquitto's own clients.
//
// Linking: not linked, a session publication is refused ("Unable to publish: scope: 1, status:
// 2"); the PIN request is "{}" on the device's "link/request"; the stand-in's PIN reaches the
// probe whole as a LinkPinReceived event; a token document without "email" changes nothing; the
// complete one gives "Link done!", LinkDone, a reconnect at once, ConnectedLinked with the
// session, the session subscriptions at the broker, and a PIN request that is refused and
// publishes nothing.
//
// Linked: the broker restarted with anonymous clients refused and the stand-in's password file
// accepts the device; a snapshot published on the session's "down" path is adopted by the timer,
// and one given over the HTTP API comes back on its "up" path; a wrong token in the file gives a
// refused CONNACK and a growing back-off. After a power cycle the card holds the token sealed and
// the device comes up linked; unlinking gives the Unlinked event, a new client id,
// ConnectedNotLinked and an emptied state file.
//
// With a listener of the test: a topic of four parts is logged as malformed and reaches the
// subscription whose name is that whole text.
//
// Every wait is bounded and ends at the first sign of what it waits for; every peer is ended by
// its owner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <regex>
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

constexpr char kTag[] = "[Mqtt] \x1b[0m";
constexpr char kProbe[] = "[MqttProbe] \x1b[0m";
constexpr char kLinkSession[] = "sess-9";
constexpr char kLinkToken[] = "tok-standin-5e0c";
constexpr char kPin[] = "4821";
constexpr char kCard[] = "0123abcd-4567-89ef-ABCD-0123456789EF";

std::string probe(const std::string& text) {
    return std::string(kProbe) + text;
}

std::string service(const std::string& text) {
    return std::string(kTag) + text;
}

// The board times (ms) of the MQTT service's lines holding `text`, from `from` on.
std::vector<long> ticks_of(const std::string& log, const std::string& text, size_t from = 0) {
    return ticks_in(log, service(text), from);
}

// The broker: TLS for the device, anonymous or (with `password_file`) by password only; plain
// and anonymous for the test's clients.
std::string broker_line(const StateDir& state, uint16_t tls_port, uint16_t plain_port,
                        const std::string& password_file, const std::string& name) {
    const std::string p = state.path;
    std::string conf =
        "per_listener_settings true\nuser root\npersistence false\n"
        "log_dest stdout\nlog_type all\nlistener " +
        std::to_string(tls_port) + " 127.0.0.1\ncafile " + p + "/signing.pem\ncertfile " + p +
        "/broker.pem\nkeyfile " + p +
        "/broker.key\nrequire_certificate true\ntls_version tlsv1.3\n";
    conf += password_file.empty() ? "allow_anonymous true\n"
                                  : "allow_anonymous false\npassword_file " + password_file + "\n";
    conf += "listener " + std::to_string(plain_port) + " 127.0.0.1\nallow_anonymous true\n";
    write_file(state.file(name + ".conf"), conf);
    return "exec stdbuf -oL mosquitto -c " + shell_quote(state.file(name + ".conf"));
}

std::unique_ptr<Peer> start_broker(const StateDir& state, uint16_t tls_port, uint16_t plain_port,
                                   const std::string& password_file, const std::string& name) {
    return std::make_unique<Peer>(broker_line(state, tls_port, plain_port, password_file, name),
                                  state.file(name + ".out"));
}

std::string snapshot(unsigned left_ms, unsigned long long timestamp) {
    return std::string(R"({"snapshot":{"type":"SIMPLE","card_id":")") + kCard +
           R"(","is_paused":false,"time_left_ms":)" + std::to_string(left_ms) +
           R"(,"vorn_bar_settings":{"theme":"forest","show_work_phase_only":false,)"
           R"("trigger_smart_home":false}},"snapshot_timestamp_ms":)" +
           std::to_string(timestamp) + "}";
}

std::string read_state_file(const StateDir& state) {
    const std::vector<Partition> parts = partitions(state.file("emmc.img"));
    if (parts.size() != 2) return "no card";
    return run_command("mtype " + mtools_drive(state.file("emmc.img"), parts[1]) +
                       " ::/apps_data/mqtt/state.json")
        .output;
}

// The start-up's writes are over once the front display runs and the timer, which saves its
// files before it subscribes, has subscribed: a power removal then cuts no file short.
bool start_up_done(SimProcess& sim) {
    return sim.wait_for("[FrontDisplaySrv] \x1b[0mFront Display Service started") &&
           sim.wait_for(service("Subscribing to sessions/sess-9/down/v1/vorn/profiles/custom"));
}

// Runs a shell command of this machine while the simulator's output is read; its result. The
// command's own limits bound it.
vesk_test::CommandResult run_pumping(SimProcess& sim, const std::string& cmd) {
    auto run = std::async(std::launch::async, [cmd] { return run_command(cmd); });
    while (run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        (void)sim.wait_for("\x01 never", std::chrono::milliseconds(50));
    return run.get();
}

// Before the simulator runs: waits until the file `path` holds `text` (at most 60 s).
bool wait_file(const std::string& path, const std::string& text) {
    return run_command("timeout 60 sh -c 'until grep -qF -e \"$1\" \"$2\"; do sleep 0.1; done' _ " +
                       shell_quote(text) + " " + shell_quote(path))
               .status == 0;
}

std::vector<std::string> client_ids(const std::string& broker_log) {
    std::vector<std::string> out;
    const std::regex re("New client connected from [0-9.:]+ as (vornbar-[0-9a-f]{16})");
    for (std::sregex_iterator it(broker_log.begin(), broker_log.end(), re), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

}  // namespace

TEST(MqttAccount, LinksWithTheStandinWorksLinkedAndUnlinks) {
    StateDir state;
    std::string made;
    ASSERT_TRUE(make_mqtt_pki(state.path, &made)) << made;
    const uint16_t port = vesk_test::free_loopback_port();
    const uint16_t plain = vesk_test::free_loopback_port();
    const std::string plain_arg = " -h 127.0.0.1 -p " + std::to_string(plain) + " -V mqttv5 ";
    ASSERT_EQ(make_mqtt_card(VESK_MKIMAGE, state, "mqtts://192.168.77.2:" + std::to_string(port),
                             true, {}, R"({"version":1,"values":{}})"),
              "");
    const std::string passwords = state.file("passwords");
    const uint16_t http_port = vesk_test::free_loopback_port();

    auto broker = start_broker(state, port, plain, "", "open");
    ASSERT_TRUE(wait_file(state.file("open.out"),
                          "Opening ipv4 listen socket on port " + std::to_string(plain)));
    Peer standin("exec " + shell_quote(VESK_CLOUD_STANDIN) + " --port " + std::to_string(plain) +
                     " --password-file " + shell_quote(passwords),
                 state.file("standin.out"));
    Peer up("exec mosquitto_sub" + plain_arg + "-t 'devices/+/up/v1/#' -F '%t %p'",
            state.file("up.out"));
    ASSERT_TRUE(wait_file(state.file("standin.out"), "ready")) << standin.output();
    ASSERT_TRUE(wait_file(state.file("open.out"), "Sending SUBACK to auto-")) << broker->output();
    std::string client_id;
    std::string serial;
    {
        auto sim_owner = start_mqtt_sim(VESK_FIRMWARE_HOST_MQTT_ACCOUNT_PROBE, state, port, "wall",
                                        http_port, true);
        SimProcess& sim = *sim_owner;

        // Not linked: the session scope is refused, the PIN request goes out.
        ASSERT_TRUE(sim.wait_for(probe("pin requested: 1"))) << sim.log() << broker->output();
        EXPECT_THAT(sim.log(), HasSubstr(probe("publish while not linked: 0")));
        EXPECT_THAT(sim.log(), HasSubstr(service("Unable to publish: scope: 1, status: 2")));
        ASSERT_TRUE(wait_peer(sim, up, "/up/v1/link/request {}")) << up.output();
        std::smatch m;
        const std::string requested = up.output();
        ASSERT_TRUE(std::regex_search(
            requested, m, std::regex(R"(devices/([0-9a-f]{24})/up/v1/link/request \{\})")))
            << requested;
        serial = m[1];

        // The PIN, whole, to the probe; the service says only that it came.
        ASSERT_TRUE(sim.wait_for(probe(std::string("event pin ") + kPin + " expires ")))
            << sim.log() << standin.output();
        EXPECT_THAT(sim.log(), HasSubstr(service("Link PIN received")));

        // A token without "email" changes nothing.
        ASSERT_TRUE(standin.send(std::string("token {\"session_id\":\"") + kLinkSession +
                                 "\",\"token\":\"" + kLinkToken + "\",\"user_id\":\"u\"}\n"));
        ASSERT_TRUE(sim.wait_for(service("Link token message ignored: \"email\" missing")))
            << sim.log() << standin.output();
        EXPECT_THAT(sim.log(), Not(HasSubstr("Link done!")));

        // The user entered the PIN: linked, reconnected at once, the session subscribed.
        ASSERT_TRUE(standin.send("enter\n"));
        ASSERT_TRUE(sim.wait_for(service("Link done!"))) << sim.log() << standin.output();
        ASSERT_TRUE(sim.wait_for(probe("session sess-9 user@example.test user-19 valid 1")))
            << sim.log();
        EXPECT_THAT(sim.log(), HasSubstr(probe("event link done")));
        EXPECT_THAT(sim.log(), HasSubstr(probe("event status 3")));
        ASSERT_TRUE(sim.wait_for(probe("pin requested while linked: 0"))) << sim.log();
        const std::vector<long> linked_at = ticks_of(sim.log(), "Link done!");
        const std::vector<long> opens = ticks_of(sim.log(), "Connecting to ");
        ASSERT_EQ(opens.size(), 2u) << sim.log();
        EXPECT_LT(opens[1] - linked_at[0], 1500) << sim.log();
        ASSERT_TRUE(wait_peer(sim, *broker, "sessions/sess-9/down/v1/vorn/snapshot (QoS 1)"))
            << broker->output();
        EXPECT_THAT(broker->output(), HasSubstr("sessions/sess-9/down/v1/probe/unlink (QoS 1)"));
        const std::vector<std::string> ids = client_ids(broker->output());
        ASSERT_EQ(ids.size(), 2u) << broker->output();
        EXPECT_EQ(ids[0], ids[1]) << "the client id stays";
        client_id = ids[0];
        EXPECT_EQ(count(up.output(), "link/request"), 1u) << up.output();

        // MQTT 5 properties both ways: the probe's publication reaches the stand-in with them,
        // and the stand-in's request reaches the probe with the response topic trimmed.
        EXPECT_TRUE(wait_peer(sim, standin,
                              "received sessions/sess-9/up/v1/probe/props hello "
                              "response-topic=sessions/sess-9/up/v1/r/2 correlation=c7 expiry="))
            << standin.output() << sim.log();
        ASSERT_TRUE(standin.send("http-request r/1 c1 10 GET /api/version HTTP/1.1\\r\\n\\r\\n\n"));
        EXPECT_TRUE(sim.wait_for(probe("request r/1 c1 "))) << sim.log() << standin.output();
        // The line may still be on its way when its start shows: its end is waited for.
        const std::regex request_line("request r/1 c1 ([1-9]|10)\r");
        for (int i = 0; i < 50 && !std::regex_search(sim.log(), request_line); ++i)
            sim.wait_for("\x01 never", std::chrono::milliseconds(200));
        EXPECT_TRUE(std::regex_search(sim.log(), request_line)) << sim.log();

        // Linked phase: only the stand-in's password lets the device in.
        broker.reset();
        broker = start_broker(state, port, plain, passwords, "linked");
        ASSERT_TRUE(sim.wait_for_count(probe("session sess-9 "), 2))
            << sim.log() << broker->output();
        ASSERT_TRUE(wait_peer(sim, *broker, "as " + client_id)) << broker->output();
        EXPECT_THAT(broker->output(), HasSubstr("u'VornBar device " + serial + "'"));

        // The timer over the cloud, both ways.
        Peer session_up(
            "exec mosquitto_sub" + plain_arg + "-t sessions/sess-9/up/v1/vorn/snapshot -F '%t %p'",
            state.file("session_up.out"));
        ASSERT_TRUE(wait_peer(sim, *broker, "Sending SUBACK to auto-")) << broker->output();
        write_file(state.file("snap.json"), snapshot(3600000, 5000));
        run_command("mosquitto_pub" + plain_arg +
                    "-q 1 -t sessions/sess-9/down/v1/vorn/snapshot -f " +
                    shell_quote(state.file("snap.json")));
        ASSERT_TRUE(sim.wait_for("Adopted snapshot with timestamp 5000")) << sim.log();
        write_file(state.file("put.json"), snapshot(1800000, 9000));
        const vesk_test::CommandResult put = run_pumping(
            sim, "curl -s -S --max-time 20 -X PUT --data @" + shell_quote(state.file("put.json")) +
                     " http://127.0.0.1:" + std::to_string(http_port) + "/api/vorn/snapshot");
        EXPECT_THAT(put.output, HasSubstr("OK")) << put.output;
        EXPECT_TRUE(wait_peer(sim, session_up, "sessions/sess-9/up/v1/vorn/snapshot {"))
            << session_up.output() << sim.log();

        // A wrong token in the file: the CONNACK refuses, the waits grow.
        ASSERT_TRUE(standin.send("password VornBar device " + serial + " wrong-token\n"));
        ASSERT_TRUE(wait_peer_count(sim, standin, "password written for VornBar device ", 2))
            << standin.output();
        const size_t before = sim.log().size();
        broker.reset();
        broker = start_broker(state, port, plain, passwords, "wrong");
        ASSERT_TRUE(wait_peer(sim, *broker, "Sending CONNACK to 127.0.0.1 (0, 135)"))
            << broker->output();
        // The device ends the attempt at the refusal, or, should the refusal not reach it, when
        // no CONNACK came in time; the back-off follows either way.
        const auto ended = [&] {
            const std::string since = sim.log().substr(before);
            return since.find(service("MQTT Connect error, code 0x87")) != std::string::npos ||
                   since.find(service("No CONNACK in time")) != std::string::npos;
        };
        for (int i = 0; i < 300 && !ended(); ++i)
            sim.wait_for("\x01 never", std::chrono::milliseconds(200));
        ASSERT_TRUE(ended()) << sim.log();
        std::vector<long> refused = ticks_of(sim.log(), "MQTT Connect error", before);
        if (refused.empty()) refused = ticks_of(sim.log(), "No CONNACK in time", before);
        ASSERT_TRUE(sim.wait_for_count(service("Connecting to "),
                                       ticks_of(sim.log(), "Connecting to ").size() + 1))
            << sim.log();
        // The attempt after the refusal comes after the back-off: not at once, and longer than
        // the first wait (2 s) of the broker's restart.
        const std::vector<long> next = ticks_of(sim.log(), "Connecting to ", before);
        ASSERT_FALSE(refused.empty());
        ASSERT_FALSE(next.empty());
        EXPECT_GE(next.back() - refused[0], 3500) << sim.log();
        EXPECT_THAT(sim.log().substr(before), Not(HasSubstr(service("MQTT Connected"))));

        // The token and the PIN never in the service's log.
        const std::string log = sim.log();
        EXPECT_THAT(log, Not(HasSubstr(kLinkToken)));
        EXPECT_THAT(sim.errors(), Not(HasSubstr(kLinkToken)));
        EXPECT_FALSE(std::regex_search(log, std::regex(std::string("\\[Mqtt\\][^\n]*") + kPin)));
        ASSERT_TRUE(start_up_done(sim)) << sim.log();
        broker.reset();
        ASSERT_EQ(simctl(state.path, "power off").status, 0);
        EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
    }
    const std::string linked_file = read_state_file(state);
    EXPECT_THAT(linked_file, HasSubstr("\"token\":\t\"sealed:")) << linked_file;
    EXPECT_THAT(linked_file, Not(HasSubstr(kLinkToken))) << linked_file;
    EXPECT_THAT(linked_file, HasSubstr("\"session_id\":\t\"sess-9\"")) << linked_file;
    EXPECT_THAT(linked_file, HasSubstr(client_id)) << linked_file;

    // Up again, linked from the card; unlinked by the probe on the broker's word.
    broker = start_broker(state, port, plain, "", "again");
    ASSERT_TRUE(wait_file(state.file("again.out"),
                          "Opening ipv4 listen socket on port " + std::to_string(plain)));
    auto sim_owner =
        start_mqtt_sim(VESK_FIRMWARE_HOST_MQTT_ACCOUNT_PROBE, state, port, "wall", http_port, true);
    SimProcess& sim = *sim_owner;
    ASSERT_TRUE(sim.wait_for(probe("session sess-9 user@example.test user-19 valid 1")))
        << sim.log() << broker->output();
    ASSERT_TRUE(wait_peer(sim, *broker, "sessions/sess-9/down/v1/probe/unlink (QoS 1)"))
        << broker->output();
    run_command("mosquitto_pub" + plain_arg + "-q 1 -t sessions/sess-9/down/v1/probe/unlink -m x");
    ASSERT_TRUE(sim.wait_for(probe("unlink called"))) << sim.log();
    EXPECT_THAT(sim.log(), HasSubstr(probe("event unlinked")));
    ASSERT_TRUE(sim.wait_for(probe("event status 2"))) << sim.log();
    ASSERT_TRUE(wait_peer(sim, *broker, "Sending SUBACK to vornbar-")) << broker->output();
    std::vector<std::string> ids = client_ids(broker->output());
    for (int i = 0; i < 50 && ids.size() < 2; ++i) {
        sim.wait_for("\x01 never", std::chrono::milliseconds(200));
        ids = client_ids(broker->output());
    }
    ASSERT_EQ(ids.size(), 2u) << broker->output();
    EXPECT_EQ(ids[0], client_id);
    EXPECT_NE(ids[1], client_id) << "a new client id";
    EXPECT_TRUE(wait_peer(sim, *broker, "devices/" + serial + "/down/v1/link/otp (QoS 2)"))
        << broker->output();
    ASSERT_TRUE(start_up_done(sim)) << sim.log();
    broker.reset();
    ASSERT_EQ(simctl(state.path, "power off").status, 0);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
    const std::string unlinked_file = read_state_file(state);
    EXPECT_THAT(unlinked_file, HasSubstr(ids[1])) << unlinked_file;
    EXPECT_THAT(unlinked_file, HasSubstr("\"session_id\":\t\"\"")) << unlinked_file;
    EXPECT_THAT(unlinked_file, HasSubstr("\"token\":\t\"\"")) << unlinked_file;
}

// A listener of the test on a plain URL plays the broker for a linked device: after the CONNACK
// and the device's SUBSCRIBEs it sends a PUBLISH on the four-part topic "probe/four/part/x" and
// one on that name's session path. On the virtual clock.
TEST(MqttAccount, FourPartTopicIsMalformedAndMatchedByItsWholeText) {
    StateDir state;
    std::string made;
    ASSERT_TRUE(make_mqtt_pki(state.path, &made)) << made;
    const uint16_t port = vesk_test::free_loopback_port();
    ASSERT_EQ(make_mqtt_card(VESK_MKIMAGE, state, "mqtt://192.168.77.2:" + std::to_string(port)),
              "");
    write_file(state.file("listener.py"), R"(import socket, sys
def packet(c):
    head = c.recv(1)
    if not head:
        return None, None
    n, shift = 0, 0
    while True:
        b = c.recv(1)[0]
        n |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            break
    body = b''
    while len(body) < n:
        more = c.recv(n - len(body))
        if not more:
            return None, None
        body += more
    return head[0], body
def publish(c, topic, payload):
    t = topic.encode()
    body = bytes([len(t) >> 8, len(t) & 255]) + t + bytes([0]) + payload
    c.sendall(bytes([0x30, len(body)]) + body)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1])))
s.listen(2)
s.settimeout(60)
c, _ = s.accept()
c.settimeout(30)
packet(c)
c.sendall(bytes([0x20, 3, 0, 0, 0]))
topics = b''
while b'probe/four/part/x' not in topics:
    cmd, body = packet(c)
    if cmd is None:
        break
    if cmd >> 4 == 8:
        topics += body
print('subscribed', flush=True)
publish(c, 'probe/four/part/x', b'p4')
publish(c, 'sessions/sess-42/down/v1/probe/four/part/x', b'p5')
while c.recv(64):
    pass
)");
    Peer listener(
        "exec python3 " + shell_quote(state.file("listener.py")) + " " + std::to_string(port),
        state.file("listener.out"));
    auto sim_owner = start_mqtt_sim(VESK_FIRMWARE_HOST_MQTT_ACCOUNT_PROBE, state, port, "virtual");
    SimProcess& sim = *sim_owner;
    ASSERT_TRUE(sim.wait_for(probe("four-part message p5")))
        << sim.log() << listener.output() << sim.errors();
    const std::string log = sim.log();
    const size_t malformed = log.find(service("Malformed topic path"));
    const size_t whole = log.find(probe("four-part message p4"));
    ASSERT_NE(malformed, std::string::npos) << log;
    ASSERT_NE(whole, std::string::npos) << log;
    EXPECT_LT(malformed, whole);
    EXPECT_EQ(count(log, service("Malformed topic path")), 1u) << log;
    ASSERT_EQ(simctl(state.path, "power off").status, 0);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
}
