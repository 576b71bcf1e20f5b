// The MQTT HTTP proxy and the display streaming end to end on the simulator, against mosquitto
// and its own clients on this machine's loopback, the device linked (session "sess-42") and
// reaching the broker over the co-processor model's Wi-Fi link on a plain "mqtt://" URL. The
// test build's "probe" route gives a 64 KiB reply and a reply after 6 s.
//
// One simulator serves every check, in order: a proxied GET of the version comes back whole with
// its correlation data; a request without correlation data is executed and not answered; the
// refused requests get exactly the 37-byte 422 reply and the allowed ones are relayed; the long
// reply is relayed whole and its body never reaches the log, at any level; the slow route ends
// in "HTTP timeout" with no reply. Then streaming: a 10 s request gives 19 to 21 frames of 3456
// bytes and stops; a second request extends a stream without a second start; an empty one stops
// it; a burst of 20 leaves both services answering; the broker's end gives "Connection lost".
//
// Every wait is bounded and ends at the first sign of what it waits for; every peer is ended by
// its owner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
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

constexpr char kProxyTag[] = "[MqttHttpProxy] \x1b[0m";
constexpr char kStreamingTag[] = "[MqttStreaming] \x1b[0m";
constexpr char kRefusal[] = "HTTP/1.1 422 Unprocessable Entity\r\n\r\n";
constexpr char kDown[] = "sessions/sess-42/down/v1/";
constexpr char kUp[] = "sessions/sess-42/up/v1/";
constexpr char kMarker[] = "relay-marker-5c1e";
constexpr size_t kFrameSize = 3456;

class Relay {
  public:
    Relay(const StateDir& state, uint16_t port) : state_(state), port_(port) {}

    // Publishes the raw request on "http-request", with the response topic r/<name> and the
    // correlation data c<name> (none when `correlate` is false).
    void request(const std::string& name, const std::string& raw, bool correlate = true) {
        const std::string file = state_.file("req_" + name + ".http");
        write_file(file, raw);
        std::string cmd = pub() + "-q 2 -t " + kDown + "http-request -D publish response-topic " +
                          kUp + "r/" + name + " -f " + shell_quote(file);
        if (correlate) cmd += " -D publish correlation-data c" + name;
        run_command(cmd);
    }

    // Publishes on "stream-request": `payload` (empty: a zero-length message), with the expiry
    // interval when it is not 0.
    void stream(const std::string& payload, unsigned expiry) {
        std::string cmd = pub() + "-q 1 -t " + kDown + "stream-request ";
        cmd += payload.empty() ? "-n" : "-m " + shell_quote(payload);
        if (expiry != 0) cmd += " -D publish message-expiry-interval " + std::to_string(expiry);
        run_command(cmd);
    }

    std::string pub() const {
        return "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port_) + " -V mqttv5 ";
    }

  private:
    const StateDir& state_;
    uint16_t port_;
};

// What a reply subscriber prints for the reply of `name` with `size` bytes starting `payload`.
std::string reply_line(const std::string& name, size_t size, const std::string& payload) {
    return std::string(kUp) + "r/" + name + " c" + name + " " + std::to_string(size) + " " +
           payload;
}

// The payload of the reply of `name` in a reply subscriber's output ("" when absent).
std::string payload_of(const std::string& out, const std::string& name) {
    const std::string head = std::string(kUp) + "r/" + name + " c" + name + " ";
    const size_t at = out.find(head);
    if (at == std::string::npos) return "";
    const size_t size_at = at + head.size();
    const size_t size = std::stoul(out.substr(size_at));
    const size_t start = out.find(' ', size_at) + 1;
    return start + size <= out.size() ? out.substr(start, size) : "";
}

}  // namespace

TEST(MqttCloudRelay, ProxiesTheLocalApiAndStreamsTheFrontDisplay) {
    StateDir state;
    std::string made;
    ASSERT_TRUE(make_mqtt_pki(state.path, &made)) << made;
    const uint16_t port = vesk_test::free_loopback_port();
    ASSERT_EQ(make_mqtt_card(VESK_MKIMAGE, state, "mqtt://192.168.77.2:" + std::to_string(port)),
              "");
    write_file(state.file("mosquitto.conf"),
               "listener " + std::to_string(port) +
                   " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest stdout\n"
                   "log_type all\n");
    auto broker = std::make_unique<Peer>(
        "exec stdbuf -oL mosquitto -c " + shell_quote(state.file("mosquitto.conf")),
        state.file("mosquitto.out"));
    SimProcess sim(
        VESK_FIRMWARE_HOST_PROBE,
        {"--state-dir=" + state.path, "--on-crash=exit", "--log-level=trace", "--clock=wall",
         "--wifi-ap=LabNet,wpa2,labpass-7f3e", "--wifi-host-ports=" + std::to_string(port),
         "--http-port=" + std::to_string(vesk_test::free_loopback_port()),
         "--telnet-port=" + std::to_string(vesk_test::free_loopback_port())});
    ASSERT_TRUE(sim.wait_for(std::string(kDown) + "stream-request")) << sim.log() << sim.errors();
    ASSERT_TRUE(sim.wait_for(std::string(kDown) + "http-request")) << sim.log();
    ASSERT_TRUE(wait_peer(sim, *broker, "stream-request")) << broker->output();

    Peer replies("exec stdbuf -oL mosquitto_sub -h 127.0.0.1 -p " + std::to_string(port) +
                     " -V mqttv5 -q 1 -F '%t %D %l %p' -t '" + kUp + "r/#'",
                 state.file("replies.out"));
    Peer frames("exec stdbuf -oL mosquitto_sub -h 127.0.0.1 -p " + std::to_string(port) +
                    " -V mqttv5 -q 0 -F '%t %l %x' -t '" + kUp + "displays/front'",
                state.file("frames.out"));
    ASSERT_TRUE(wait_peer(sim, *broker, "up/v1/r/#")) << broker->output();
    ASSERT_TRUE(wait_peer(sim, *broker, "displays/front")) << broker->output();
    Relay relay(state, port);

    // The version, whole, with its correlation data.
    relay.request("1", "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(wait_peer(sim, replies, std::string(kUp) + "r/1 c1 "))
        << replies.output() << broker->output() << sim.log();
    ASSERT_TRUE(wait_peer(sim, replies, "{\"api_semver\":\"9.0.0\"}")) << replies.output();
    EXPECT_THAT(replies.output(), HasSubstr(std::string(kUp) + "r/1 c1 "));
    EXPECT_THAT(replies.output(), HasSubstr("HTTP/1.1 200"));

    // Without correlation data: executed (the name is set), nothing published.
    relay.request(
        "0", "POST /api/name HTTP/1.1\r\nContent-Length: 18\r\n\r\n{\"name\":\"Relayed\"}", false);
    relay.request("2", "GET /api/name HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(wait_peer(sim, replies, "Relayed")) << replies.output() << sim.log();
    EXPECT_THAT(replies.output(), Not(HasSubstr(std::string(kUp) + "r/0 ")));

    // Refused: exactly the 37 bytes. Relayed: anything else.
    struct {
        const char* name;
        std::string raw;
        bool refused;
    } const cases[] = {
        {"10", "POST /api/update HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true},
        {"11", "GET /api/ HTTP/1.1\r\n\r\n", true},
        {"12", "GET /other HTTP/1.1\r\n\r\n", true},
        {"13", "GET /api/version HTTP/1.1\r\nConnection: Upgrade\r\n\r\n", true},
        {"14", "GET /api/version HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\n\r\n", true},
        {"15", "POST /api/access?mode=0 HTTP/1.1\r\n\r\n", true},
        {"16", "POST /api/storage/mkdir?path=/ext/cloud HTTP/1.1\r\n\r\n", true},
        {"17", "GET /api/storage/list?path=/ext HTTP/1.1\r\n\r\n", true},
        {"18", "POST /api/wifi/disconnect HTTP/1.1\r\n\r\n", true},
        {"19", "POST /api/input?key=ok HTTP/1.1\r\n\r\n", true},
        {"20", "POST /api/account/link HTTP/1.1\r\n\r\n", true},
        {"21", "not an HTTP request at all\r\n\r\n", true},
        {"22", "GET /api/version HTTP/1.1\r\n\r\nPOST /api/access?mode=0 HTTP/1.1\r\n\r\n", true},
        {"23", "POST /api/assets/upload?app_id=mqtt&file=a.bin HTTP/1.1\r\n\r\n", true},
        {"24", "POST /api/ble/enable HTTP/1.1\r\n\r\n", true},
        {"25", "POST /api/matter/commissioning HTTP/1.1\r\n\r\n", true},
        {"26", "DELETE /api/storage/remove?path=/ext/apps_data HTTP/1.1\r\n\r\n", true},
        {"30", "GET /api/version HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", false},
        {"31", "POST /api/update/check HTTP/1.1\r\n\r\n", false},
    };
    for (const auto& c : cases) relay.request(c.name, c.raw);
    for (const auto& c : cases) {
        if (c.refused) {
            EXPECT_TRUE(wait_peer(sim, replies, reply_line(c.name, 37, kRefusal) + "\n"))
                << c.name << " " << c.raw << replies.output();
        } else {
            EXPECT_TRUE(wait_peer(sim, replies, std::string(kUp) + "r/" + c.name + " c" + c.name))
                << c.name << replies.output() << sim.log();
            EXPECT_THAT(replies.output(), Not(HasSubstr(reply_line(c.name, 37, kRefusal))))
                << c.name;
        }
    }
    EXPECT_TRUE(sim.wait_for(std::string(kProxyTag) + "Bad request")) << sim.log();

    // Many receive chunks, relayed whole; the body never in the log.
    relay.request("40", "GET /api/probe/big HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(wait_peer(sim, replies, std::string(kMarker) + "\n")) << sim.log();
    const std::string reply = payload_of(replies.output(), "40");
    EXPECT_GT(reply.size(), 64u * 1024u);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 80);
    EXPECT_NE(reply.find(std::string("\r\n\r\n") + kMarker), std::string::npos);
    EXPECT_EQ(reply.substr(reply.size() - (sizeof kMarker - 1)), kMarker);
    ASSERT_TRUE(sim.wait_for(std::string(kProxyTag) + "HTTP resp: HTTP/1.1 200 OK (")) << sim.log();

    // The slow route: "HTTP timeout" about 5 s after the request, and no reply.
    relay.request("41", "GET /api/probe/slow HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(sim.wait_for(std::string(kProxyTag) + "HTTP timeout")) << sim.log();
    relay.request("42", "GET /api/version HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(wait_peer(sim, replies, std::string(kUp) + "r/42 c42 ")) << replies.output();
    EXPECT_THAT(replies.output(), Not(HasSubstr(std::string(kUp) + "r/41 ")));
    EXPECT_THAT(sim.log(), Not(HasSubstr(kMarker)));

    // Streaming for 10 s: 19 to 21 frames of the front display, then the stop.
    const std::string frame_line =
        std::string(kUp) + "displays/front " + std::to_string(kFrameSize);
    relay.stream("on", 10);
    ASSERT_TRUE(sim.wait_for(std::string(kStreamingTag) + "Start")) << sim.log();
    // Meanwhile the GUI's front buffer as the screen route copies it, through the proxy.
    relay.request("60", "GET /api/screen?display=0 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(wait_peer(sim, replies, std::string(kUp) + "r/60 c60 ")) << replies.output();
    ASSERT_TRUE(sim.wait_for(std::string(kStreamingTag) + "Stop (timeout)")) << sim.log();
    // The last frames are on their way through the broker ahead of a message of the test's own.
    run_command(relay.pub() + "-t " + kUp + "displays/front -m end");
    ASSERT_TRUE(wait_peer(sim, frames, std::string(kUp) + "displays/front 3 656e64\n"))
        << frames.output();
    const size_t first = count(frames.output(), frame_line);
    EXPECT_GE(first, 19u) << frames.output();
    EXPECT_LE(first, 21u) << frames.output();
    EXPECT_EQ(count(frames.output(), "displays/front "), first + 1) << frames.output();
    // A frame is the GUI's front buffer: the screen route's copy is among the frames.
    const std::string screen = payload_of(replies.output(), "60");
    const size_t body = screen.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << screen;
    // The base64 text without the line end after it.
    std::string text = screen.substr(body + 4);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    write_file(state.file("screen.b64"), text);
    const std::string hex = run_command("base64 -d " + shell_quote(state.file("screen.b64")) +
                                        " | od -An -v -tx1 | tr -d ' \\n'")
                                .output;
    ASSERT_EQ(hex.size(), 2 * kFrameSize) << hex;
    EXPECT_NE(hex.find_first_not_of('0'), std::string::npos) << "a dark front display";
    EXPECT_THAT(frames.output(), HasSubstr(frame_line + " " + hex + "\n"));

    // A second request while streaming extends it: one start, one stop.
    const size_t before = sim.log().size();
    relay.stream("on", 3);
    ASSERT_TRUE(sim.wait_for_count(std::string(kStreamingTag) + "Start", 2)) << sim.log();
    relay.stream("again", 3);
    ASSERT_TRUE(sim.wait_for_count(std::string(kStreamingTag) + "Stop (timeout)", 2)) << sim.log();
    EXPECT_EQ(count(sim.log().substr(before), std::string(kStreamingTag) + "Start"), 1u)
        << sim.log().substr(before);

    // An empty request stops it.
    relay.stream("on", 60);
    ASSERT_TRUE(sim.wait_for_count(std::string(kStreamingTag) + "Start", 3)) << sim.log();
    relay.stream("", 0);
    ASSERT_TRUE(sim.wait_for(std::string(kStreamingTag) + "Stop\r\n")) << sim.log();

    // A burst of 20: both services still answer.
    std::string burst;
    for (int i = 0; i < 20; ++i)
        burst += relay.pub() + "-q 1 -t " + kDown +
                 "stream-request -m x -D publish message-expiry-interval 60; ";
    run_command(burst);
    relay.request("50", "GET /api/version HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(wait_peer(sim, replies, std::string(kUp) + "r/50 c50 ")) << sim.log();
    relay.stream("", 0);
    ASSERT_TRUE(sim.wait_for_count(std::string(kStreamingTag) + "Stop\r\n", 2)) << sim.log();

    // The broker ends: the streaming service sees the connection lost.
    relay.stream("on", 60);
    ASSERT_TRUE(sim.wait_for_count(std::string(kStreamingTag) + "Start", 5)) << sim.log();
    broker.reset();
    ASSERT_TRUE(sim.wait_for(std::string(kStreamingTag) + "Connection lost")) << sim.log();
    ASSERT_TRUE(sim.wait_for_count(std::string(kStreamingTag) + "Stop\r\n", 3)) << sim.log();

    ASSERT_EQ(simctl(state.path, "power off").status, 0);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
}
