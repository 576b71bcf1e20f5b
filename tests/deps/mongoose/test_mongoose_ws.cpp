// The network layer's websockets on the in-memory transport: the upgrade with its accept key,
// masked frames in pieces, fragmented messages with a ping between fragments, a 1 MiB message,
// the close handshake, and frames that break the rules closing only their connection.
#include <gtest/gtest.h>
#include <mongoose.h>
#include <mongoose_memory_io.h>
#include <string.h>

#include <string>

#include "firmware_test_support.h"

namespace {

// Each capture buffer holds the 1 MiB echoed frame with room to spare. add() truncates at this
// size instead of growing, so a longer capture comes out short and the comparisons fail.
constexpr size_t kMaxText = 2u * 1024u * 1024u + 4096u;

// An append-only capture in static storage; clear() only resets the length, so earlier bytes stay
// in buf but are never read.
struct Text {
    char buf[kMaxText];
    size_t len;
    void clear() { len = 0; }
    void add(const std::string& s) {
        // Clamps the copy to the room left, so an overflowing add keeps its first bytes and drops
        // the rest.
        const size_t n = std::min(s.size(), sizeof buf - len);
        memcpy(buf + len, s.data(), n);
        len += n;
    }
    std::string str() const { return std::string(buf, len); }
};

// handler is registered with a null fn_data, and the test bodies are captureless lambdas, so
// events, received bytes and the close state can only reach the assertions through these globals.
Text g_events;
Text g_wire;
bool g_closed;

// Echoes each message with its own opcode. Each upgrade reply gets the extra header "X-Extra: 1",
// which is why kAccepted ends with it.
void handler(struct mg_connection* c, int ev, void* ev_data) {
    if (ev == MG_EV_HTTP_MSG) {
        mg_ws_upgrade(c, static_cast<struct mg_http_message*>(ev_data), "X-Extra: %d\r\n", 1);
    } else if (ev == MG_EV_WS_OPEN) {
        g_events.add("open ");
    } else if (ev == MG_EV_WS_MSG) {
        auto* m = static_cast<struct mg_ws_message*>(ev_data);
        // flags & 15 is the frame opcode. Payloads over 64 bytes are recorded by length only, so
        // the 1 MiB test sees "msg2:1048576".
        g_events.add("msg" + std::to_string(m->flags & 15) + ":" +
                     (m->data.len > 64 ? std::to_string(m->data.len)
                                       : std::string(m->data.buf, m->data.len)) +
                     " ");
        mg_ws_send(c, m->data.buf, m->data.len, m->flags & 15);
    } else if (ev == MG_EV_WS_CTL) {
        auto* m = static_cast<struct mg_ws_message*>(ev_data);
        // Only the control frame's opcode is recorded. The pong and the close reply on the wire
        // are not sent here, so the library sends them itself.
        g_events.add("ctl" + std::to_string(m->flags & 15) + " ");
    }
}

// A client's frame: masked with a fixed key.
std::string frame(uint8_t b0, const std::string& payload, bool masked = true) {
    // b0 is written as given (FIN bit and opcode). The length takes 7 bits below 126, the marker
    // 126 plus 2 big-endian bytes below 65536, otherwise 127 plus 8 big-endian bytes. For example,
    // "hello" masked gives 0x85 as its second byte, and 300000 bytes take the 127 form.
    std::string f(1, static_cast<char>(b0));
    const uint8_t mask_bit = masked ? 0x80 : 0;
    const size_t n = payload.size();
    if (n < 126) {
        f += static_cast<char>(mask_bit | n);
    } else if (n < 65536) {
        f += static_cast<char>(mask_bit | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n);
    } else {
        f += static_cast<char>(mask_bit | 127);
        for (int i = 7; i >= 0; --i) f += static_cast<char>(static_cast<uint64_t>(n) >> (8 * i));
    }
    // A fixed key makes every frame byte-for-byte repeatable; the payload is XORed with key[i &
    // 3], so the key repeats every 4 bytes.
    const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked) f.append(reinterpret_cast<const char*>(key), 4);
    for (size_t i = 0; i < n; ++i)
        f += static_cast<char>(masked ? payload[i] ^ key[i & 3] : payload[i]);
    return f;
}

// Frames from the server are unmasked, so expected replies are built with the same encoder without
// the mask.
std::string server_frame(uint8_t b0, const std::string& payload) {
    return frame(b0, payload, false);
}

constexpr char kUpgrade[] =
    "GET /ws HTTP/1.1\r\nHost: desk\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
// The accept value is derived from the request's Sec-WebSocket-Key, so changing one of the two
// means changing the other.
constexpr char kAccepted[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nX-Extra: 1\r\n\r\n";

struct Session {
    struct mg_memory_net* net = mg_memory_net_alloc();
    struct mg_mgr mgr;
    struct mg_memory_end* peer;

    // The listener must exist before the peer connects to port 80. The upgrade is sent at once, so
    // every Session starts as an open websocket with the 101 reply waiting to be taken.
    Session() {
        mg_mgr_init_transport(&mgr, mg_memory_transport(), net);
        mg_http_listen(&mgr, "http://0.0.0.0:80", handler, nullptr);
        peer = mg_memory_peer_connect(net, 80);
        send(kUpgrade);
    }
    // Teardown runs in reverse order of setup: the peer and manager are freed before the net they
    // use.
    ~Session() {
        mg_memory_peer_free(peer);
        mg_mgr_free(&mgr);
        mg_memory_net_free(net);
    }
    // Pushes the bytes in pieces with a poll after each, so the server sees a frame split across
    // reads. With piece 1, the 11-byte "hello" frame arrives one byte per poll, header included.
    void send(const std::string& bytes, size_t piece = 65536) {
        for (size_t i = 0; i < bytes.size(); i += piece) {
            mg_memory_peer_send(peer, bytes.data() + i, std::min(piece, bytes.size() - i));
            mg_mgr_poll(&mgr, 0);
        }
        // A poll reads at most MG_IO_SIZE bytes: enough polls for all of them.
        for (size_t i = 0; i < 3 + bytes.size() / MG_IO_SIZE; ++i) mg_mgr_poll(&mgr, 0);
    }
    // Drains everything the server has written so far into g_wire, looping until a receive returns
    // 0; the 64 KiB buffer is static, so it is not on the stack.
    void take() {
        static char buf[65536];
        size_t n;
        while ((n = mg_memory_peer_recv(peer, buf, sizeof buf)) > 0)
            g_wire.add(std::string(buf, n));
    }
};

// The globals persist across tests, so each run clears them before the body.
template <typename F>
void run(F&& body) {
    g_events.clear();
    g_wire.clear();
    g_closed = false;
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.heap_size = 32u * 1024u * 1024u;  // a 1 MiB message both ways, and its pieces
    vesk_test::run_firmware(body, config);
}

TEST(MongooseWebsocket, UpgradeFramesFragmentsPingAndClose) {
    run([] {
        Session s;
        s.take();
        // The "|" marks tie each step's replies to that step in the single expected string.
        g_wire.add("|");
        // A masked text frame whose header arrives split.
        s.send(frame(0x81, "hello"), 1);
        s.take();
        g_wire.add("|");
        // A binary message in two fragments with a ping between them.
        s.send(frame(0x02, "ab") + frame(0x89, "p") + frame(0x80, "cd"));
        s.take();
        g_wire.add("|");
        // An unmasked frame is read as well.
        s.send(frame(0x81, "plain", false));
        s.take();
        g_wire.add("|");
        // The close carries a 2-byte payload; the server echoes the same payload in its close
        // frame and then closes the connection, checked right after.
        s.send(frame(0x88, std::string("\x03\xe8", 2)));
        s.take();
        g_closed = mg_memory_peer_closed(s.peer);
    });
    EXPECT_EQ(g_events.str(), "open msg1:hello ctl9 msg2:abcd msg1:plain ctl8 ");
    EXPECT_EQ(g_wire.str(), std::string(kAccepted) + "|" + server_frame(0x81, "hello") + "|" +
                                server_frame(0x8A, "p") + server_frame(0x82, "abcd") + "|" +
                                server_frame(0x81, "plain") + "|" +
                                server_frame(0x88, std::string("\x03\xe8", 2)));
    EXPECT_TRUE(g_closed);
}

TEST(MongooseWebsocket, OneMebibyteMessageBothWaysInPieces) {
    // A static local is visible to the captureless lambda without a capture.
    static std::string big;
    big.clear();
    // The bytes vary along the message, so a piece out of place or missing would change the echo.
    for (size_t i = 0; i < 1024 * 1024; ++i) big += static_cast<char>((i * 2654435761u) >> 24);
    run([] {
        Session s;
        s.take();
        // Drops the 101 reply so that only the echo is compared.
        g_wire.clear();
        const std::string half1 = big.substr(0, 300000), half2 = big.substr(300000);
        // The first frame is 300014 bytes (2 + 8 length + 4 key + 300000), not a multiple of
        // 40000, so the boundary between the two frames falls inside one piece.
        s.send(frame(0x02, half1) + frame(0x80, half2), 40000);
        s.take();
    });
    EXPECT_EQ(g_events.str(), "open msg2:1048576 ");
    // EXPECT_TRUE on the comparison keeps a failure from printing two mebibyte strings.
    EXPECT_TRUE(g_wire.str() == server_frame(0x82, big));
}

// name becomes the test name's suffix; status is the code the server's close frame must carry.
struct BadFrame {
    const char* name;
    std::string bytes;
    uint16_t status;
};

class MongooseWebsocketBad : public testing::TestWithParam<BadFrame> {};
// Global for the same reason as the captures: the body lambda takes no captures.
BadFrame g_bad;

TEST_P(MongooseWebsocketBad, ClosedWithItsStatus) {
    g_bad = GetParam();
    run([] {
        Session s;
        s.take();
        g_wire.clear();
        s.send(g_bad.bytes);
        s.take();
        g_closed = mg_memory_peer_closed(s.peer);
    });
    // The status goes out big-endian, for example 1002 as 0x03, 0xEA.
    const char status[2] = {static_cast<char>(g_bad.status >> 8), static_cast<char>(g_bad.status)};
    // Only a close frame is expected: no echo of the bad frame reaches the wire.
    EXPECT_EQ(g_wire.str(), server_frame(0x88, std::string(status, 2)));
    EXPECT_TRUE(g_closed);
}

// Each case runs in a fresh Session. TooLong is a bare hand-built header with no payload, so it is
// refused from the header alone. The others set opcode 3, continue a message that never began,
// start a message inside fragments, carry a 126-byte ping, send a ping without FIN, or set a
// reserved bit (0xC1).
INSTANTIATE_TEST_SUITE_P(
    Cases, MongooseWebsocketBad,
    testing::Values(
        BadFrame{"TooLong", std::string("\x82\x7f\x00\x00\x00\x01\x00\x00\x00\x00", 10), 1009},
        BadFrame{"ReservedOpcode", frame(0x83, "x"), 1002},
        BadFrame{"ContinuationWithoutStart", frame(0x80, "x"), 1002},
        BadFrame{"NewMessageInsideFragments", frame(0x01, "a") + frame(0x81, "b"), 1002},
        BadFrame{"LongControlFrame", frame(0x89, std::string(126, 'p')), 1002},
        BadFrame{"FragmentedControlFrame", frame(0x09, "p"), 1002},
        BadFrame{"ReservedBits", frame(0xC1, "x"), 1002}),
    [](const testing::TestParamInfo<BadFrame>& info) { return std::string(info.param.name); });

// Builds its own net and manager because the Session constructor would send the well-formed
// upgrade.
TEST(MongooseWebsocket, UpgradeWithoutKeyIsRefused) {
    run([] {
        struct mg_memory_net* net = mg_memory_net_alloc();
        struct mg_mgr mgr;
        mg_mgr_init_transport(&mgr, mg_memory_transport(), net);
        mg_http_listen(&mgr, "http://0.0.0.0:80", handler, nullptr);
        struct mg_memory_end* peer = mg_memory_peer_connect(net, 80);
        const char request[] = "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n";
        mg_memory_peer_send(peer, request, sizeof request - 1);
        for (int i = 0; i < 4; ++i) mg_mgr_poll(&mgr, 0);
        char buf[256];
        // A single read of up to 256 bytes; only the status line's first 12 bytes are compared.
        const size_t n = mg_memory_peer_recv(peer, buf, sizeof buf);
        g_wire.add(std::string(buf, n));
        g_closed = mg_memory_peer_closed(peer);
        mg_memory_peer_free(peer);
        mg_mgr_free(&mgr);
        mg_memory_net_free(net);
    });
    EXPECT_EQ(g_wire.str().substr(0, 12), "HTTP/1.1 426");
    EXPECT_TRUE(g_closed);
}

}  // namespace
