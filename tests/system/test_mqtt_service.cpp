// The MQTT service end to end on the simulator against real peers on this machine's loopback,
// reached over the co-processor model's Wi-Fi access point on its user-mode network at
// 192.168.77.2 (the ports named with --wifi-host-ports). The card, made before the start, holds
// the joined network, the broker settings (the Custom profile), a linked account state with a
// plain token (as an older file has it), the CA bundle and the Custom profile's identity.
//
// With mosquitto 2.0 over TLS 1.3 (the device's chain required): no attempt before Wi-Fi reports
// Connected, then exactly one connection, protocol 5, clean, keep-alive 0, the device's user
// name; a message from the broker reaches the timer's subscription and the timer's snapshot comes
// back on the session's "up" path; with the broker stopped the waits are 2, 4 and 8 s of board
// time; Wi-Fi lost stops the back-off, and Wi-Fi back opens at once; the broker back with an ACL
// that denies one subscription gives "Subscribe error 0x87", a close and a reconnect 2 s later.
//
// With a listener of the test on a plain "mqtt://" URL: the CONNECT carries the user name but no
// password; a PINGREQ is answered; a malformed packet closes the connection, the back-off
// follows, and the device goes on. Without the CA bundle every attempt ends at its set-up and the
// back-off goes on. The Development profile on its fixed port 8883 connects with the
// co-processor's identity. The token is never in the log, and sealed in its file. A listener
// that never answers the CONNECT is left 20 s after the CONNECT went out.
//
// Every wait is bounded and ends at the first sign of what it waits for; every peer is ended by
// its owner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A 36-character card id of the form the timer accepts.
constexpr char kCard[] = "0123abcd-4567-89ef-ABCD-0123456789EF";

// The same for the lines of the MQTT service holding `text`.
std::vector<long> ticks_of(const std::string& log, const std::string& text, size_t from = 0) {
    return ticks_in(log, std::string(kTag) + text, from);
}

// The waits from each close to the next attempt, from `from` on.
std::vector<long> waits(const std::string& log, size_t from) {
    const std::vector<long> closes = ticks_of(log, "MQTT Connection closed", from);
    const std::vector<long> opens = ticks_of(log, "Connecting to ", from);
    std::vector<long> out;
    for (long close : closes) {
        for (long open : opens) {
            if (open >= close) {
                out.push_back(open - close);
                break;
            }
        }
    }
    return out;
}

// mosquitto with a TLS listener for the device and a plain one for the test's own clients.
// With `acl_user`, the dynamic-security plugin knows that user with the token as password and
// refuses its subscription to the custom profile's topic (SUBACK 0x87): the file's ACL has no
// say over subscriptions.
std::string mosquitto_conf(const StateDir& state, uint16_t tls_port, uint16_t plain_port,
                           const std::string& acl_user = "") {
    const std::string p = state.path;
    std::string conf = "listener " + std::to_string(tls_port) + " 127.0.0.1\ncafile " + p +
                       "/signing.pem\ncertfile " + p + "/broker.pem\nkeyfile " + p +
                       "/broker.key\nrequire_certificate true\ntls_version tlsv1.3\n"
                       "listener " +
                       std::to_string(plain_port) +
                       " 127.0.0.1\nallow_anonymous true\nuser root\npersistence false\n"
                       "log_dest stdout\nlog_type all\n";
    if (!acl_user.empty()) {
        const std::string script =
            "import base64, hashlib, json, os, sys\n"
            "salt = os.urandom(12)\n"
            "h = hashlib.pbkdf2_hmac('sha512', sys.argv[2].encode(), salt, 101)\n"
            "b = lambda x: base64.b64encode(x).decode()\n"
            "json.dump({'defaultACLAccess': {'publishClientSend': True, 'publishClientReceive':"
            " True, 'subscribe': True, 'unsubscribe': True}, 'clients': [{'username':"
            " sys.argv[1], 'password': b(h), 'salt': b(salt), 'iterations': 101, 'roles':"
            " [{'rolename': 'device'}]}], 'groups': [], 'roles': [{'rolename': 'device',"
            " 'acls': [{'acltype': 'subscribePattern', 'topic':"
            " 'sessions/+/down/v1/vorn/profiles/custom', 'allow': False}]}]},"
            " open(sys.argv[3], 'w'))\n";
        write_file(state.file("dynsec.py"), script);
        run_command("python3 " + shell_quote(state.file("dynsec.py")) + " " +
                    shell_quote(acl_user) + " " + shell_quote(kToken) + " " +
                    shell_quote(state.file("dynsec.json")));
        // Debian's mosquitto package puts the plugin in the multiarch library folder.
        std::string plugin =
            run_command("ls /usr/lib/*/mosquitto_dynamic_security.so | head -n 1").output;
        plugin = plugin.substr(0, plugin.find('\n'));
        conf += "plugin " + plugin + "\nplugin_opt_config_file " + state.file("dynsec.json") + "\n";
    }
    const std::string file = state.file(acl_user.empty() ? "mosquitto.conf" : "acl.conf");
    write_file(file, conf);
    return "exec stdbuf -oL mosquitto -c " + shell_quote(file);
}

// The listener script "listener.py" of the state folder, run on `port`.
std::unique_ptr<Peer> start_listener(const StateDir& state, uint16_t port) {
    return std::make_unique<Peer>(
        "exec python3 " + shell_quote(state.file("listener.py")) + " " + std::to_string(port),
        state.file("listener.out"));
}

std::string simple_snapshot(unsigned left_ms) {
    return std::string(R"({"snapshot":{"type":"SIMPLE","card_id":")") + kCard +
           R"(","is_paused":false,"time_left_ms":)" + std::to_string(left_ms) +
           R"(,"vorn_bar_settings":{"theme":"forest","show_work_phase_only":false,)"
           R"("trigger_smart_home":false}},"snapshot_timestamp_ms":1000})";
}

}  // namespace

TEST(MqttService, ConnectsOnceOverTlsCarriesMessagesAndBacksOffWhenTheBrokerStops) {
    StateDir state;
    std::string made;
    ASSERT_TRUE(make_mqtt_pki(state.path, &made)) << made;
    const uint16_t port = vesk_test::free_loopback_port();
    const uint16_t plain = vesk_test::free_loopback_port();
    const std::string made_card =
        make_mqtt_card(VESK_MKIMAGE, state, "mqtts://192.168.77.2:" + std::to_string(port));
    ASSERT_EQ(made_card, "");

    auto broker =
        std::make_unique<Peer>(mosquitto_conf(state, port, plain), state.file("mosquitto.out"));
    auto sim_owner = start_mqtt_sim(VESK_FIRMWARE_HOST, state, port);
    SimProcess& sim = *sim_owner;
    ASSERT_TRUE(sim.wait_for(std::string(kTag) + "MQTT Connected"))
        << sim.log() << sim.errors() << broker->output();

    // Nothing before Wi-Fi was up; then one attempt, at once, and one connection.
    const std::string boot = sim.log();
    const size_t joined = boot.find("Connection success");
    ASSERT_NE(joined, std::string::npos) << boot;
    EXPECT_EQ(boot.find(std::string(kTag) + "Connecting to "),
              boot.find(std::string(kTag) + "Connecting to ", joined))
        << boot;
    EXPECT_THAT(boot, HasSubstr("Connecting to mqtts://192.168.77.2:" + std::to_string(port)));
    ASSERT_TRUE(wait_peer(sim, *broker, "as vornbar-00112233aabbccdd")) << broker->output();
    std::smatch user;
    const std::string connected = broker->output();
    ASSERT_TRUE(std::regex_search(
        connected, user,
        std::regex(std::string("New client connected from [0-9.:]+ as ") + kClientId +
                   R"( \(p5, c1, k0, u'(VornBar device [0-9a-f]{24})'\))")))
        << connected;
    const std::string user_name = user[1];

    // The timer's three subscriptions on the session's path.
    ASSERT_TRUE(sim.wait_for_count(std::string(kTag) + "Subscribing to sessions/", 3)) << sim.log();
    EXPECT_THAT(sim.log(), HasSubstr("Subscribing to sessions/sess-42/down/v1/vorn/snapshot"));

    // Down: the broker's message reaches the timer (which finds it no snapshot).
    const std::string sub_out = state.file("sub.out");
    Peer sub("exec mosquitto_sub -h 127.0.0.1 -p " + std::to_string(plain) +
                 " -V mqttv5 -q 1 -v -t 'sessions/sess-42/up/v1/#'",
             sub_out);
    ASSERT_TRUE(wait_peer(sim, *broker, "Sending SUBACK to auto-")) << broker->output();
    run_command("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(plain) +
                " -V mqttv5 -q 1 -t sessions/sess-42/down/v1/vorn/snapshot -m 'not a snapshot'");
    EXPECT_TRUE(sim.wait_for("Invalid snapshot data")) << sim.log();
    // Up: a snapshot given to the timer comes back on the session's "up" path.
    run_command("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(plain) +
                " -V mqttv5 -q 1 -t sessions/sess-42/down/v1/vorn/snapshot -m " +
                shell_quote(simple_snapshot(3600000)));
    EXPECT_TRUE(wait_peer(sim, sub, "sessions/sess-42/up/v1/vorn/snapshot {"))
        << sub.output() << sim.log();
    EXPECT_EQ(count(broker->output(), std::string("as ") + kClientId), 1u) << broker->output();
    EXPECT_EQ(count(sim.log(), std::string(kTag) + "Connecting to "), 1u) << sim.log();

    // The broker stops: closed, then the waits of 2, 4 and 8 s on the board's clock.
    const size_t stopped = sim.log().size();
    broker.reset();
    ASSERT_TRUE(sim.wait_for_count(std::string(kTag) + "Connecting to ", 4)) << sim.log();
    ASSERT_TRUE(sim.wait_for_count(std::string(kTag) + "MQTT Connection closed", 4)) << sim.log();
    const std::vector<long> backoff = waits(sim.log(), stopped);
    ASSERT_GE(backoff.size(), 3u) << sim.log();
    const long expected[] = {2000, 4000, 8000};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GE(backoff[i], expected[i]) << i << sim.log();
        EXPECT_LT(backoff[i], expected[i] + 1500) << i << sim.log();
    }

    // Wi-Fi lost: the back-off is stopped; Wi-Fi back opens at once, to the broker back with
    // the ACL: the refused subscription closes the connection, and the next wait is 2 s again.
    ASSERT_EQ(simctl(state.path, "wifi ap signal LabNet lost").status, 0);
    ASSERT_TRUE(sim.wait_for("Disconnected from \"LabNet\", trying to reconnect")) << sim.log();
    const size_t lost = sim.log().size();
    broker = std::make_unique<Peer>(mosquitto_conf(state, port, plain, user_name),
                                    state.file("mosquitto_acl.out"));
    ASSERT_TRUE(
        wait_peer(sim, *broker, "Opening ipv4 listen socket on port " + std::to_string(plain)))
        << broker->output();
    ASSERT_EQ(simctl(state.path, "wifi ap signal LabNet back").status, 0);
    ASSERT_TRUE(sim.wait_for(std::string(kTag) + "Subscribe error 0x87"))
        << sim.log() << broker->output();
    const std::vector<long> reopened = ticks_of(sim.log(), "Connecting to ", lost);
    const std::vector<long> wifi_back = ticks_in(sim.log(), "Reconnected to \"LabNet\"", lost);
    ASSERT_FALSE(reopened.empty());
    ASSERT_FALSE(wifi_back.empty());
    EXPECT_LT(reopened[0] - wifi_back[0], 1500) << sim.log();
    ASSERT_TRUE(sim.wait_for_count(std::string(kTag) + "Subscribe error 0x87", 2)) << sim.log();
    const std::vector<long> after = waits(sim.log(), lost);
    ASSERT_GE(after.size(), 1u) << sim.log();
    EXPECT_GE(after[0], 2000) << sim.log();
    EXPECT_LT(after[0], 3500) << sim.log();

    // The token: never in the log, sealed in its file.
    EXPECT_THAT(sim.log(), Not(HasSubstr(kToken)));
    EXPECT_THAT(sim.errors(), Not(HasSubstr(kToken)));
    ASSERT_EQ(simctl(state.path, "power off").status, 0);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
    const std::vector<Partition> parts = partitions(state.file("emmc.img"));
    ASSERT_EQ(parts.size(), 2u);
    const std::string file = run_command("mtype " + mtools_drive(state.file("emmc.img"), parts[1]) +
                                         " ::/apps_data/mqtt/state.json")
                                 .output;
    EXPECT_THAT(file, HasSubstr("\"token\":\t\"sealed:")) << file;
    EXPECT_THAT(file, Not(HasSubstr(kToken))) << file;
    EXPECT_THAT(file, HasSubstr(kClientId)) << file;
}

// A listener of the test on a plain URL: it records the CONNECT's flags, accepts it, sends a
// PINGREQ and reads the answer, waits for the device's own PINGREQ and answers it, then sends a
// packet whose remaining length runs over four bytes, and waits for the device to close and come
// back. On the virtual clock: the device's ping comes 600 s of board time after the CONNACK.
TEST(MqttService, PlainUrlSendsNoPasswordPingsBothWaysAndSurvivesAMalformedPacket) {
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
        return None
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
            return None
        body += more
    return head[0], body
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1])))
s.listen(2)
s.settimeout(60)
print('listening', flush=True)
c, _ = s.accept()
c.settimeout(30)
cmd, body = packet(c)
# The variable header: protocol name (2 + 4 bytes), level, connect flags.
print('connect 0x%02x level %d flags 0x%02x' % (cmd, body[6], body[7]), flush=True)
print('has token', b'tok-' in body, flush=True)
c.sendall(bytes([0x20, 3, 0, 0, 0]))
c.sendall(bytes([0xC0, 0]))
cmd, body = packet(c)
while cmd >> 4 != 13:  # the subscriptions first
    cmd, body = packet(c)
print('answer 0x%02x' % cmd, flush=True)
# The device's own ping, 600 s later on the board's clock.
cmd, body = packet(c)
while cmd >> 4 == 8:  # the subscriptions, made whenever the timer subscribes
    cmd, body = packet(c)
print('device sent 0x%02x' % cmd, flush=True)
c.sendall(bytes([0xD0, 0]))
c.sendall(bytes([0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F]))
while c.recv(64):
    pass
print('closed by the device', flush=True)
c2, _ = s.accept()
c2.settimeout(30)
cmd, body = packet(c2)
print('again 0x%02x flags 0x%02x' % (cmd, body[7]), flush=True)
)");
    const std::unique_ptr<Peer> listener_owner = start_listener(state, port);
    Peer& listener = *listener_owner;
    auto sim_owner = start_mqtt_sim(VESK_FIRMWARE_HOST, state, port, "virtual");
    SimProcess& sim = *sim_owner;
    ASSERT_TRUE(wait_peer(sim, listener, "closed by the device"))
        << listener.output() << sim.log() << sim.errors();
    // CONNECT (0x10), version 5, user name and clean start, no password flag, no token.
    EXPECT_THAT(listener.output(), HasSubstr("connect 0x10 level 5 flags 0x82"));
    EXPECT_THAT(listener.output(), HasSubstr("has token False"));
    EXPECT_THAT(listener.output(), HasSubstr("answer 0xd0"));  // PINGRESP
    EXPECT_THAT(sim.log(), HasSubstr(std::string(kTag) + "PING request received"));
    EXPECT_THAT(listener.output(), HasSubstr("device sent 0xc0"));  // PINGREQ
    const std::vector<long> accepted = ticks_of(sim.log(), "MQTT Connected");
    const std::vector<long> pinged = ticks_of(sim.log(), "-> PING");
    const std::vector<long> ponged = ticks_of(sim.log(), "<- PONG");
    ASSERT_FALSE(accepted.empty());
    ASSERT_EQ(pinged.size(), 1u) << sim.log();
    ASSERT_EQ(ponged.size(), 1u) << sim.log();
    EXPECT_GE(pinged[0] - accepted[0], 600000) << sim.log();
    EXPECT_LT(pinged[0] - accepted[0], 601100) << sim.log();
    EXPECT_THAT(sim.log(), HasSubstr("MQTT malformed packet"));
    // The back-off after the close (2 s: the CONNACK had reset it), and the device goes on.
    ASSERT_TRUE(wait_peer(sim, listener, "again 0x10 flags 0x82")) << listener.output();
    ASSERT_TRUE(sim.wait_for_count(std::string(kTag) + "Connecting to ", 2)) << sim.log();
    const std::vector<long> after = waits(sim.log(), 0);
    ASSERT_GE(after.size(), 1u) << sim.log();
    EXPECT_GE(after[0], 2000) << sim.log();
    EXPECT_LT(after[0], 3500) << sim.log();
    EXPECT_THAT(sim.log(), Not(HasSubstr(kToken)));
    ASSERT_EQ(simctl(state.path, "power off").status, 0);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
}

// Without the CA bundle every attempt ends at its set-up, also on a plain URL, and the back-off
// goes on (2, then 4 s: no CONNACK resets it). A listener of the test counts the attempts that
// reached it. On the virtual clock.
TEST(MqttService, WithoutTheCaBundleEveryAttemptFailsAndTheBackOffGoesOn) {
    StateDir state;
    std::string made;
    ASSERT_TRUE(make_mqtt_pki(state.path, &made)) << made;
    const uint16_t port = vesk_test::free_loopback_port();
    ASSERT_EQ(
        make_mqtt_card(VESK_MKIMAGE, state, "mqtt://192.168.77.2:" + std::to_string(port), false),
        "");
    write_file(state.file("listener.py"), R"(import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1])))
s.listen(4)
s.settimeout(60)
for n in range(3):
    c, _ = s.accept()
    c.settimeout(30)
    got = b''
    while True:
        more = c.recv(512)
        if not more:
            break
        got += more
    print('attempt', n + 1, 'closed by the device', flush=True)
)");
    const std::unique_ptr<Peer> listener_owner = start_listener(state, port);
    Peer& listener = *listener_owner;
    auto sim_owner = start_mqtt_sim(VESK_FIRMWARE_HOST, state, port, "virtual");
    SimProcess& sim = *sim_owner;
    ASSERT_TRUE(wait_peer(sim, listener, "attempt 3 closed by the device"))
        << listener.output() << sim.log() << sim.errors();
    ASSERT_TRUE(sim.wait_for_count(std::string(kTag) + "MQTT Connection closed", 3)) << sim.log();
    EXPECT_EQ(count(sim.log(), std::string(kTag) + "CA bundle file error: "), 3u) << sim.log();
    EXPECT_THAT(sim.log(), Not(HasSubstr(std::string(kTag) + "MQTT Connected")));
    const std::vector<long> after = waits(sim.log(), 0);
    ASSERT_GE(after.size(), 2u) << sim.log();
    EXPECT_GE(after[0], 2000) << sim.log();
    EXPECT_LT(after[0], 3500) << sim.log();
    EXPECT_GE(after[1], 4000) << sim.log();
    EXPECT_LT(after[1], 5500) << sim.log();
    ASSERT_EQ(simctl(state.path, "power off").status, 0);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
}

// The Development profile: "mqtts://" with the build's host (the Wi-Fi link's host address in the
// simulator) on the fixed port 8883, the device's identity being the co-processor's (slot 1
// issued by the slot 0 CA, its key signing in the model). Skipped when 8883 is taken here.
TEST(MqttService, DevelopmentProfileConnectsWithTheCoprocessorIdentity) {
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(8883);
        const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0) close(fd);
        if (!free) GTEST_SKIP() << "port 8883 is in use on this machine";
    }
    StateDir state;
    std::string made;
    ASSERT_TRUE(make_mqtt_pki(state.path, &made)) << made;
    const vesk_test::CommandResult r =
        run_command("openssl x509 -inform DER -in " +
                    shell_quote(std::string(VESK_COPROC_KEYS_DIR) + "/coproc_slot0_cert.der") +
                    " -out " + shell_quote(state.file("devca.pem")));
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(make_mqtt_card(VESK_MKIMAGE, state, ""), "");
    const std::string p = state.path;
    write_file(state.file("dev.conf"),
               "listener 8883 127.0.0.1\ncafile " + p + "/devca.pem\ncertfile " + p +
                   "/broker.pem\nkeyfile " + p +
                   "/broker.key\nrequire_certificate true\ntls_version tlsv1.3\n"
                   "allow_anonymous true\nuser root\npersistence false\nlog_dest stdout\n"
                   "log_type all\n");
    Peer broker("exec stdbuf -oL mosquitto -c " + shell_quote(state.file("dev.conf")),
                state.file("dev.out"));
    auto sim_owner = start_mqtt_sim(VESK_FIRMWARE_HOST, state, 8883);
    SimProcess& sim = *sim_owner;
    ASSERT_TRUE(sim.wait_for(std::string(kTag) + "MQTT Connected"))
        << sim.log() << sim.errors() << broker.output();
    EXPECT_THAT(sim.log(), HasSubstr("Connecting to mqtts://192.168.77.2:8883 ..."));
    ASSERT_TRUE(wait_peer(sim, broker, std::string("as ") + kClientId)) << broker.output();
    EXPECT_TRUE(std::regex_search(broker.output(),
                                  std::regex(R"(\(p5, c1, k0, u'VornBar device [0-9a-f]{24}'\))")))
        << broker.output();
    EXPECT_THAT(sim.log(), Not(HasSubstr(kToken)));
    ASSERT_EQ(simctl(state.path, "power off").status, 0);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
}

// A listener of the test that accepts the connection and reads the CONNECT but never answers:
// the attempt is closed 20 s of board time after its CONNECT went out ("No CONNACK in time"), and
// the next one follows the back-off (2 s). On the virtual clock.
TEST(MqttService, AnAttemptWithoutConnackIsClosedAfter20s) {
    StateDir state;
    std::string made;
    ASSERT_TRUE(make_mqtt_pki(state.path, &made)) << made;
    const uint16_t port = vesk_test::free_loopback_port();
    ASSERT_EQ(make_mqtt_card(VESK_MKIMAGE, state, "mqtt://192.168.77.2:" + std::to_string(port)),
              "");
    write_file(state.file("listener.py"), R"(import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1])))
s.listen(2)
s.settimeout(60)
for n in range(2):
    c, _ = s.accept()
    c.settimeout(60)
    while c.recv(512):
        pass
    print('attempt', n + 1, 'closed by the device', flush=True)
)");
    const std::unique_ptr<Peer> listener_owner = start_listener(state, port);
    Peer& listener = *listener_owner;
    auto sim_owner = start_mqtt_sim(VESK_FIRMWARE_HOST, state, port, "virtual");
    SimProcess& sim = *sim_owner;
    ASSERT_TRUE(wait_peer(sim, listener, "attempt 2 closed by the device"))
        << listener.output() << sim.log() << sim.errors();
    ASSERT_TRUE(sim.wait_for_count(std::string(kTag) + "No CONNACK in time", 2)) << sim.log();
    const std::vector<long> opens = ticks_of(sim.log(), "Connecting to ");
    const std::vector<long> ends = ticks_of(sim.log(), "No CONNACK in time");
    ASSERT_GE(opens.size(), 2u) << sim.log();
    EXPECT_GE(ends[0] - opens[0], 20000) << sim.log();
    EXPECT_LT(ends[0] - opens[0], 22500) << sim.log();
    const std::vector<long> after = waits(sim.log(), 0);
    ASSERT_GE(after.size(), 1u) << sim.log();
    EXPECT_GE(after[0], 2000) << sim.log();
    EXPECT_LT(after[0], 3500) << sim.log();
    EXPECT_THAT(sim.log(), Not(HasSubstr(std::string(kTag) + "MQTT Connected")));
    ASSERT_EQ(simctl(state.path, "power off").status, 0);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
}
