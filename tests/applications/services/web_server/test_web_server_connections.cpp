// The web server's connections over the in-memory transport, on the manual clock: a connection
// idle for the time-out is closed (one with traffic, or held by a route, is not); past the limit
// the longest idle one makes room for a new client, or the new one is refused when routes hold
// them all; and with silent connections held, a burst of as many parallel clients as the limit
// all get their answers.
#include <gtest/gtest.h>

#include <string>

#include "http_api_root.h"
#include "http_connections.h"
#include "web_server_test_support.h"

namespace {

using namespace web_test;

// A route that holds its connection until a wake-up answers it, as routes that wait for another
// thread do.
void held_wakeup(struct mg_connection* c, const void*, size_t) {
    mg_http_reply(c, 200, "", "late");
}
void held_close(struct mg_connection*) {}
bool held_callback(const VeskString*, struct mg_connection* c, struct mg_http_message*, void*) {
    ConnectionContext* cc = http_connection_context(c);
    cc->on_wakeup = held_wakeup;
    cc->on_close = held_close;
    return true;
}
const HttpHandler kHeldRow = {
    .uri = "account",
    .method = "GET",
    .type = HttpHandlerCustom,
    .custom = {nullptr, nullptr, held_callback, nullptr},
};

// A client's end of one connection, kept open across polls.
struct Client {
    struct mg_memory_end* end = nullptr;
    std::string got;

    void connect(const Peer& peer = kWifiLan) {
        end = mg_memory_peer_connect_from(g_server->net, 80, peer.from.data(), peer.to.data());
    }
    void send(const std::string& raw) { mg_memory_peer_send(end, raw.data(), raw.size()); }
    // What came since the last look.
    std::string take() {
        char buf[4096];
        size_t n;
        std::string fresh;
        while ((n = mg_memory_peer_recv(end, buf, sizeof buf)) > 0) fresh.append(buf, n);
        got += fresh;
        return fresh;
    }
    bool closed() { return mg_memory_peer_closed(end); }
    void free() {
        if (end == nullptr) return;
        mg_memory_peer_close(end);
        poll(2);
        mg_memory_peer_free(end);
        end = nullptr;
    }
};

bool answered_ok(const std::string& reply) {
    return reply.rfind("HTTP/1.1 200 ", 0) == 0;
}

template <typename Body>
void run(Body&& body) {
    static World world;
    world.~World();
    new (&world) World();
    http_api_root_unregister_all();
    http_api_root_register(HttpApiRowAccount, &kHeldRow);
    with_server(
        &world, [] { write_file("/ext/apps_data/web_server/access.json", "{\"access_mode\": 1}"); },
        body);
}

const std::string kVersion = http("GET", "/api/version");

TEST(WebServerConnections, IdleConnectionsCloseAfterTheTimeOut) {
    run([] {
        Client silent, busy, held;
        silent.connect();
        busy.connect();
        held.connect();
        held.send(http("GET", "/api/account"));
        poll();
        vesk_port_advance(kHttpIdleTimeoutMs - 1000);
        poll();
        EXPECT_FALSE(silent.closed());
        busy.send(kVersion);  // traffic starts its idle time afresh
        poll();
        EXPECT_TRUE(answered_ok(busy.take()));
        vesk_port_advance(1000);
        poll();
        EXPECT_TRUE(silent.closed());
        EXPECT_FALSE(busy.closed());
        vesk_port_advance(kHttpIdleTimeoutMs);
        poll();
        EXPECT_TRUE(busy.closed());
        EXPECT_FALSE(held.closed()) << "a connection a route holds is its route's";
        for (Client* c : {&silent, &busy, &held}) c->free();
    });
}

TEST(WebServerConnections, PastTheLimitTheLongestIdleMakesRoom) {
    run([] {
        static Client clients[kHttpMaxConnections];
        for (Client& c : clients) {
            c.connect();
            poll(1);
            vesk_port_advance(10);
        }
        // The first one speaks: it is no longer the longest idle, the second one is.
        clients[0].send(kVersion);
        poll();
        EXPECT_TRUE(answered_ok(clients[0].take()));
        Client newcomer;
        newcomer.connect();
        newcomer.send(kVersion);
        poll();
        const std::string reply = newcomer.take();
        EXPECT_TRUE(answered_ok(reply)) << reply;
        EXPECT_FALSE(clients[0].closed());
        EXPECT_TRUE(clients[1].closed()) << "the longest idle one was closed";
        for (size_t i = 2; i < kHttpMaxConnections; ++i) EXPECT_FALSE(clients[i].closed()) << i;
        newcomer.free();
        for (Client& c : clients) c.free();
    });
}

TEST(WebServerConnections, WhenRoutesHoldEveryConnectionANewOneIsRefused) {
    run([] {
        static Client held[kHttpMaxConnections];
        for (Client& c : held) {
            c.connect();
            c.send(http("GET", "/api/account"));
            poll(1);
        }
        poll();
        Client newcomer;
        newcomer.connect();
        newcomer.send(kVersion);
        poll();
        EXPECT_EQ(newcomer.take(), "");
        EXPECT_TRUE(newcomer.closed());
        size_t held_open = 0;
        for (Client& c : held) held_open += c.closed() ? 0 : 1;
        EXPECT_EQ(held_open, kHttpMaxConnections);
        newcomer.free();
        for (Client& c : held) c.free();
    });
}

// Sixteen silent connections once locked every client out; now a burst of as many parallel
// clients as the limit, all sending before the server polls, all get answers.
TEST(WebServerConnections, SilentConnectionsDoNotLockParallelClientsOut) {
    run([] {
        static Client silent[16], parallel[kHttpMaxConnections];
        for (Client& c : silent) c.connect();
        poll();
        vesk_port_advance(1000);
        for (Client& c : parallel) {
            c.connect();
            c.send(kVersion);
        }
        poll(16);
        size_t answered = 0, silent_closed = 0;
        for (Client& c : parallel) answered += answered_ok(c.take()) ? 1 : 0;
        for (Client& c : silent) silent_closed += c.closed() ? 1 : 0;
        EXPECT_EQ(answered, kHttpMaxConnections);
        EXPECT_EQ(silent_closed, 16u);
        for (Client& c : parallel) c.free();
        for (Client& c : silent) c.free();
    });
}

}  // namespace
