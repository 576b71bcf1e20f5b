// The network layer's MQTT client: the bytes it writes (CONNECT with the cloud connection's
// options, PUBLISH with properties, SUBSCRIBE), the packets it reads and the ones it refuses,
// and its flows with a broker of the test on the in-memory transport: CONNACK, QoS 1 and 2 both
// ways, SUBACK codes, a PINGREQ, and a malformed packet that closes the connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mongoose.h>
#include <mongoose_memory_io.h>

#include <string>
#include <vector>

#include "firmware_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What a function writes on a bare connection of the given version.
template <typename F>
Bytes written(uint8_t version, F&& write) {
    // Uses a zeroed connection that belongs to no manager, so the output is exactly what the write
    // leaves in c.send. That buffer is copied and then freed.
    struct mg_connection c {};
    c.send.align = 64;
    // This flag decides whether property lists are written.
    c.is_mqtt5 = version == 5;
    write(&c);
    Bytes out(c.send.buf, c.send.buf + c.send.len);
    mg_iobuf_free(&c.send);
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Writes an MQTT string: a two-byte big-endian length and then the bytes. For example, "tok"
// becomes 0, 3, 't', 'o', 'k'. Lengths must stay below 65536.
Bytes str(const std::string& s) {
    Bytes out{static_cast<uint8_t>(s.size() >> 8), static_cast<uint8_t>(s.size())};
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

TEST(MongooseMqtt, ConnectBytesOfTheCloudOptions) {
    struct mg_mqtt_opts opts {};
    opts.version = 5;
    opts.clean = true;
    opts.keepalive = 0;
    opts.user = mg_str("VornBar device 0123456789abcdef01234567");
    opts.pass = mg_str("tok");
    opts.client_id = mg_str("vornbar-0011223344556677");
    const Bytes got = written(5, [&](struct mg_connection* c) { mg_mqtt_login(c, &opts); });
    // The variable header is: protocol name, level 5, flags 0xC2 (user name, password and clean
    // start), a keep-alive of 0 and an empty property list. The payload follows in the order
    // client id, user, password.
    const Bytes body = cat({{0, 4, 'M', 'Q', 'T', 'T', 5, 0xC2, 0, 0, 0},
                            str("vornbar-0011223344556677"),
                            str("VornBar device 0123456789abcdef01234567"),
                            str("tok")});
    // The remaining length fits in one byte because the body is 83 bytes: 11 + 26 + 41 + 5.
    EXPECT_EQ(got, cat({{0x10, static_cast<uint8_t>(body.size())}, body}));

    // Without a password (a plain connection) the flag is clear and no field follows the user.
    opts.pass = mg_str("");
    const Bytes plain = written(5, [&](struct mg_connection* c) { mg_mqtt_login(c, &opts); });
    ASSERT_GT(plain.size(), 9u);
    // Index 9 is the flags byte, after the type, length, 2-byte name length, "MQTT" and level
    // bytes. 0x82 keeps user and clean start but drops the password bit.
    EXPECT_EQ(plain[9], 0x82);
    // Version 4 has no property lists.
    opts.version = 4;
    const Bytes v4 = written(4, [&](struct mg_connection* c) { mg_mqtt_login(c, &opts); });
    // Index 8 is the protocol level. The packet is one byte shorter than the version 5 one because
    // the empty property list's length byte is gone.
    EXPECT_EQ(v4[8], 4);
    EXPECT_EQ(v4.size(), plain.size() - 1);
}

TEST(MongooseMqtt, PropertiesWrittenAndReadBack) {
    struct mg_mqtt_prop props[3] = {};
    props[0].id = MQTT_PROP_MESSAGE_EXPIRY_INTERVAL;
    props[0].iv = 0x01020304;
    props[1].id = MQTT_PROP_RESPONSE_TOPIC;
    props[1].val = mg_str("up/r");
    props[2].id = MQTT_PROP_CORRELATION_DATA;
    props[2].val = mg_str_n("\x00\x01", 2);
    struct mg_mqtt_opts opts {};
    opts.topic = mg_str("t/x");
    opts.message = mg_str("hi");
    opts.qos = 1;
    opts.props = props;
    opts.num_props = 3;
    const Bytes got = written(5, [&](struct mg_connection* c) { mg_mqtt_pub(c, &opts); });
    // Packet id 1 is written because QoS is 1 on a fresh connection. The property length 17 is 5
    // for the interval, 7 for the topic and 5 for the data.
    const Bytes body = cat({str("t/x"),
                            {0, 1, 17, 0x02, 1, 2, 3, 4, 0x08},
                            str("up/r"),
                            {0x09},
                            str(std::string("\x00\x01", 2)),
                            {'h', 'i'}});
    // 0x32 is PUBLISH with QoS 1 in bits 1 and 2.
    EXPECT_EQ(got, cat({{0x32, static_cast<uint8_t>(body.size())}, body}));

    struct mg_mqtt_message m;
    ASSERT_EQ(mg_mqtt_parse(got.data(), got.size(), 5, &m), MQTT_OK);
    EXPECT_EQ(std::string(m.topic.buf, m.topic.len), "t/x");
    EXPECT_EQ(std::string(m.data.buf, m.data.len), "hi");
    EXPECT_EQ(m.id, 1);
    EXPECT_EQ(m.qos, 1);
    std::vector<std::pair<int, std::string>> seen;
    struct mg_mqtt_prop p;
    // mg_mqtt_next_prop returns the offset of the following property, and 0 once the list is done.
    for (size_t ofs = mg_mqtt_next_prop(&m, &p, 0); ofs > 0; ofs = mg_mqtt_next_prop(&m, &p, ofs))
        seen.emplace_back(p.id,
                          p.id == 2 ? std::to_string(p.iv) : std::string(p.val.buf, p.val.len));
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{
                        {2, "16909060"}, {8, "up/r"}, {9, std::string("\x00\x01", 2)}}));

    // A subscription: id, no properties, the filter and its QoS.
    opts.qos = 2;
    // The properties are cleared inside the writer because opts is reused from the publish.
    const Bytes sub = written(5, [&](struct mg_connection* c) {
        opts.props = nullptr;
        opts.num_props = 0;
        mg_mqtt_sub(c, &opts);
    });
    // The packet id is again 1 because each call to written uses a new connection. The remaining
    // length 9 is 2 for the id, 1 for the property length, 5 for the filter and 1 for the QoS
    // option byte.
    EXPECT_EQ(sub, cat({{0x82, 9, 0, 1, 0}, str("t/x"), {2}}));
}

TEST(MongooseMqtt, MalformedAndIncompletePackets) {
    // Each case is parsed as version 5. Cut data yields MQTT_INCOMPLETE. A length that overruns,
    // an unknown property or a too-short control packet yields MQTT_MALFORMED, as do a fifth
    // length byte and the largest four-byte length.
    const struct {
        const char* name;
        Bytes packet;
        int result;
    } cases[] = {
        {"empty", {}, MQTT_INCOMPLETE},
        {"header only", {0x30}, MQTT_INCOMPLETE},
        {"length cut", {0x30, 0x80}, MQTT_INCOMPLETE},
        {"five length bytes", {0x30, 0x80, 0x80, 0x80, 0x80, 0x01}, MQTT_MALFORMED},
        {"over the receive limit", {0x30, 0xFF, 0xFF, 0xFF, 0x7F}, MQTT_MALFORMED},
        {"body cut", {0x30, 5, 0, 3, 'a'}, MQTT_INCOMPLETE},
        {"topic past the packet", {0x30, 3, 0, 9, 'a', 0}, MQTT_MALFORMED},
        {"qos 3", {0x36, 4, 0, 1, 'a', 0}, MQTT_MALFORMED},
        {"qos 1 without id", {0x32, 3, 0, 1, 'a'}, MQTT_MALFORMED},
        {"properties past the packet", {0x30, 5, 0, 1, 'a', 9, 0x02}, MQTT_MALFORMED},
        {"property cut", {0x30, 6, 0, 1, 'a', 2, 0x02, 1}, MQTT_MALFORMED},
        {"unknown property", {0x30, 6, 0, 1, 'a', 2, 0x7F, 1}, MQTT_MALFORMED},
        {"string property past its list", {0x30, 8, 0, 1, 'a', 4, 0x08, 0, 9, 'x'}, MQTT_MALFORMED},
        {"short connack", {0x20, 1, 0}, MQTT_MALFORMED},
        {"suback without a code", {0x90, 3, 0, 1, 0}, MQTT_MALFORMED},
        {"good publish", {0x30, 5, 0, 1, 'a', 0, 'x'}, MQTT_OK},
        {"good suback", {0x90, 4, 0, 1, 0, 0x87}, MQTT_OK},
        {"pingreq", {0xC0, 0}, MQTT_OK},
    };
    for (const auto& k : cases) {
        struct mg_mqtt_message m;
        EXPECT_EQ(mg_mqtt_parse(k.packet.data(), k.packet.size(), 5, &m), k.result) << k.name;
    }
}

// A broker of the test on the same manager: it records what it got and answers as the case says.
struct Broker {
    // received gathers every byte the broker reads. conn is set on accept so the test can send as
    // the broker.
    Bytes received;
    struct mg_connection* conn = nullptr;
};
struct Client {
    std::vector<int> cmds;
    std::vector<std::string> messages;
    // Stays -1 until MG_EV_MQTT_OPEN delivers the CONNACK code.
    int open_code = -1;
    bool closed = false;
    char error[64] = "";
};
// These are globals because the handlers are registered with a null fn_data and get no other
// context.
Broker* g_broker;
Client* g_client;

void broker_fn(struct mg_connection* c, int ev, void* ev_data) {
    if (ev == MG_EV_ACCEPT) g_broker->conn = c;
    if (ev == MG_EV_READ) {
        // On a read, ev_data holds the count of bytes just added, so the new data is the last n
        // bytes of recv.
        const long n = *static_cast<long*>(ev_data);
        g_broker->received.insert(g_broker->received.end(), c->recv.buf + c->recv.len - n,
                                  c->recv.buf + c->recv.len);
        // recv is emptied so each read's bytes are recorded once.
        mg_iobuf_del(&c->recv, 0, c->recv.len);
    }
}

void client_fn(struct mg_connection*, int ev, void* ev_data) {
    if (ev == MG_EV_MQTT_CMD) {
        g_client->cmds.push_back(static_cast<struct mg_mqtt_message*>(ev_data)->cmd);
    } else if (ev == MG_EV_MQTT_OPEN) {
        g_client->open_code = *static_cast<int*>(ev_data);
    } else if (ev == MG_EV_MQTT_MSG) {
        auto* m = static_cast<struct mg_mqtt_message*>(ev_data);
        g_client->messages.emplace_back(std::string(m->topic.buf, m->topic.len) + "=" +
                                        std::string(m->data.buf, m->data.len));
    } else if (ev == MG_EV_ERROR) {
        // The message is truncated to 63 characters.
        snprintf(g_client->error, sizeof g_client->error, "%s", static_cast<char*>(ev_data));
    } else if (ev == MG_EV_CLOSE) {
        g_client->closed = true;
    }
}

void poll(struct mg_mgr* mgr) {
    // Runs eight polls with no waiting. The count is fixed and does not run until idle.
    for (int i = 0; i < 8; ++i) mg_mgr_poll(mgr, 0);
}

// The broker's bytes since the last look.
Bytes take(Broker* b) {
    Bytes out;
    // The swap empties the broker's buffer, so each entry of got holds only the bytes since the
    // previous take.
    out.swap(b->received);
    return out;
}

TEST(MongooseMqtt, FlowsWithABrokerOnTheMemoryTransport) {
    // These are statics because the capture-less firmware lambda reaches them directly.
    static Broker broker;
    static Client client;
    static std::vector<Bytes> got;
    broker = Broker{};
    client = Client{};
    got.clear();
    g_broker = &broker;
    g_client = &client;
    vesk_test::run_firmware([] {
        struct mg_memory_net* net = mg_memory_net_alloc();
        struct mg_mgr mgr;
        mg_mgr_init_transport(&mgr, mg_memory_transport(), net);
        mg_listen(&mgr, "tcp://127.0.0.1:1883", broker_fn, nullptr);
        struct mg_mqtt_opts opts {};
        opts.version = 5;
        opts.clean = true;
        opts.client_id = mg_str("id");
        struct mg_connection* c =
            mg_mqtt_connect(&mgr, "mqtt://127.0.0.1:1883", &opts, client_fn, nullptr);
        poll(&mgr);
        got.push_back(take(&broker));  // 0: CONNECT
        // The CONNACK has flags 0, reason code 0 and an empty property list. The reason code is
        // what sets open_code to 0.
        const uint8_t connack[] = {0x20, 3, 0, 0, 0};
        mg_send(broker.conn, connack, sizeof connack);
        poll(&mgr);
        // Out: QoS 1 and QoS 2.
        opts.topic = mg_str("t");
        opts.message = mg_str("m");
        opts.qos = 1;
        // These are the first two publishes on the connection, so they carry ids 1 and 2.
        mg_mqtt_pub(c, &opts);
        opts.qos = 2;
        mg_mqtt_pub(c, &opts);
        poll(&mgr);
        got.push_back(take(&broker));  // 1: two PUBLISH
        // PUBACK answers id 1 and PUBREC answers id 2. The client must reply to the PUBREC with
        // PUBREL 2.
        const uint8_t acks[] = {0x40, 2, 0, 1, 0x50, 2, 0, 2};
        mg_send(broker.conn, acks, sizeof acks);
        poll(&mgr);
        got.push_back(take(&broker));  // 2: PUBREL 2
        const uint8_t comp[] = {0x70, 2, 0, 2};
        // This is not polled yet, so the PUBCOMP reaches the client in the same stream as the
        // incoming packets below.
        mg_send(broker.conn, comp, sizeof comp);
        // In: QoS 1 and QoS 2, a PUBREL, a SUBACK refused, a PINGREQ.
        const uint8_t in[] = {0x32, 7, 0,   1,    'a', 0, 7, 0,    '1', 0x34, 7, 0, 1,    'b',  0,
                              8,    0, '2', 0x62, 2,   0, 8, 0x90, 4,   0,    1, 0, 0x87, 0xC0, 0};
        mg_send(broker.conn, in, sizeof in);
        poll(&mgr);
        got.push_back(take(&broker));  // 3: PUBACK 7, PUBREC 8, PUBCOMP 8
        // A malformed packet closes the connection.
        const uint8_t bad[] = {0x30, 0x80, 0x80, 0x80, 0x80, 0x01};
        mg_send(broker.conn, bad, sizeof bad);
        poll(&mgr);
        mg_mgr_free(&mgr);
        mg_memory_net_free(net);
    });
    ASSERT_EQ(got.size(), 4u);
    // The remaining length 15 is 11 bytes of header and 4 for "id". The flags byte 2 is clean
    // start alone, and keep-alive stays 0.
    EXPECT_EQ(got[0], cat({{0x10, 15, 0, 4, 'M', 'Q', 'T', 'T', 5, 2, 0, 0, 0}, str("id")}));
    EXPECT_EQ(client.open_code, 0);
    // Each PUBLISH has 7 bytes left: 3 for the topic, 2 for the id, 1 for the properties and 1 for
    // the payload.
    EXPECT_EQ(got[1], (Bytes{0x32, 7, 0, 1, 't', 0, 1, 0, 'm', 0x34, 7, 0, 1, 't', 0, 2, 0, 'm'}));
    EXPECT_EQ(got[2], (Bytes{0x62, 2, 0, 2}));
    EXPECT_EQ(got[3], (Bytes{0x40, 2, 0, 7, 0x50, 2, 0, 8, 0x70, 2, 0, 8}));
    EXPECT_EQ(client.messages, (std::vector<std::string>{"a=1", "b=2"}));
    // Every parsed packet, publishes included, raises MG_EV_MQTT_CMD in arrival order. That puts
    // PUBCOMP before the incoming publishes.
    EXPECT_EQ(client.cmds, (std::vector<int>{MQTT_CMD_CONNACK, MQTT_CMD_PUBACK, MQTT_CMD_PUBREC,
                                             MQTT_CMD_PUBCOMP, MQTT_CMD_PUBLISH, MQTT_CMD_PUBLISH,
                                             MQTT_CMD_PUBREL, MQTT_CMD_SUBACK, MQTT_CMD_PINGREQ}));
    EXPECT_TRUE(client.closed);
    EXPECT_STREQ(client.error, "MQTT malformed packet");
}

}  // namespace
