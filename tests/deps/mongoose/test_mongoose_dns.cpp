// The network layer's resolver over the IP stack's DNS client, on the stack's loopback: a DNS
// server of the test on 127.0.0.1:53 (written from the message format of RFC 1035) set as the
// stack's server, as its DHCP client sets the one a network offers. A name it knows is resolved
// and connected to; an unknown name, a name it never answers, no server at all and a manager
// freed while a name is being resolved each end as they should.
#include <gtest/gtest.h>
#include <lwip/dns.h>
#include <lwip/sockets.h>
#include <lwip/tcpip.h>
#include <mongoose.h>
#include <string.h>

#include <string>

#include <network.h>
#include <vesk/core/kernel.h>
#include <vesk/core/record.h>
#include <vesk_hal_random.h>

#include "network_test_support.h"

using network_test::Worker;

namespace {

// The test's DNS server: "desk.test" is 127.0.0.1, "silent.test" never gets an answer, any
// other name is unknown (NXDOMAIN).
struct DnsServerRun {
    volatile bool ready;
    volatile bool stop;
    int queries;
    char last_name[64];
};
DnsServerRun g_dns;

// "4desk4test0" to "desk.test"; false when the name is malformed.
bool question_name(const uint8_t* m, size_t len, size_t* end, std::string* name) {
    size_t i = 12;
    while (i < len && m[i] != 0) {
        const size_t label = m[i];
        if (label > 63 || i + 1 + label >= len) return false;
        if (!name->empty()) *name += '.';
        name->append(reinterpret_cast<const char*>(m + i + 1), label);
        i += 1 + label;
    }
    if (i + 5 > len) return false;
    *end = i + 5;  // the zero byte, type and class
    return true;
}

void dns_server(void*) {
    network_init_current_thread();
    const int fd = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = AF_INET;
    a.sin_port = lwip_htons(53);
    a.sin_addr.s_addr = lwip_htonl(0x7F000001u);
    EXPECT_EQ(lwip_bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    g_dns.ready = true;
    while (!g_dns.stop) {
        fd_set rset;
        FD_ZERO(&rset);
        FD_SET(fd, &rset);
        timeval tv{0, 100 * 1000};
        if (lwip_select(fd + 1, &rset, nullptr, nullptr, &tv) <= 0) continue;
        uint8_t m[512];
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n =
            lwip_recvfrom(fd, m, sizeof m - 16, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        size_t end = 0;
        std::string name;
        if (n < 12 || !question_name(m, static_cast<size_t>(n), &end, &name)) continue;
        ++g_dns.queries;
        snprintf(g_dns.last_name, sizeof g_dns.last_name, "%s", name.c_str());
        if (name == "silent.test") continue;
        const bool known = name == "desk.test";
        m[2] = 0x81;                 // a response, recursion desired
        m[3] = known ? 0x80 : 0x83;  // recursion available; no error or NXDOMAIN
        m[6] = 0, m[7] = known ? 1 : 0;
        m[8] = m[9] = m[10] = m[11] = 0;
        size_t len = end;
        if (known) {
            const uint8_t answer[16] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
            memcpy(m + len, answer, sizeof answer);
            len += sizeof answer;
        }
        lwip_sendto(fd, m, len, 0, reinterpret_cast<sockaddr*>(&from), from_len);
    }
    lwip_close(fd);
    network_deinit_current_thread();
}

// One connection's story: the events it saw, in order, and its error text.
struct Outcome {
    std::string events;  // R resolve, C connect, M HTTP message, E error, X close
    std::string error;
    int status;
};

void client_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* out = static_cast<Outcome*>(c->fn_data);
    switch (ev) {
        case MG_EV_RESOLVE:
            out->events += 'R';
            break;
        case MG_EV_CONNECT:
            out->events += 'C';
            mg_printf(c, "GET /who HTTP/1.1\r\nHost: desk.test\r\n\r\n");
            break;
        case MG_EV_HTTP_MSG:
            out->events += 'M';
            out->status = mg_http_status(static_cast<struct mg_http_message*>(ev_data));
            c->is_draining = 1;
            break;
        case MG_EV_ERROR:
            out->events += 'E';
            out->error = static_cast<const char*>(ev_data);
            break;
        case MG_EV_CLOSE:
            out->events += 'X';
            break;
        default:
            break;
    }
}

void server_handler(struct mg_connection* c, int ev, void*) {
    if (ev == MG_EV_HTTP_MSG) mg_http_reply(c, 200, "", "the desk\n");
}

// Polls until the outcome has its close, at most 1000 polls of 10 ms of the kernel's time.
void run_until_closed(struct mg_mgr* mgr, const Outcome& out) {
    for (int i = 0; i < 1000 && out.events.find('X') == std::string::npos; ++i) {
        mg_mgr_poll(mgr, 10);
    }
}

struct ResolverRun {
    Outcome no_server, known, unknown, silent;
    int queries_before_server;
    bool freed_with_query_pending;
} g_result;

void web(void*) {
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    mg_http_listen(&mgr, "http://127.0.0.1:8080", server_handler, nullptr);

    // No server given yet: no query leaves, the name fails at once.
    mg_http_connect(&mgr, "http://desk.test:8080/who", client_handler, &g_result.no_server);
    run_until_closed(&mgr, g_result.no_server);
    g_result.queries_before_server = g_dns.queries;

    // The network's server (as DHCP sets it).
    ip_addr_t server;
    IP_ADDR4(&server, 127, 0, 0, 1);
    LOCK_TCPIP_CORE();
    dns_setserver(0, &server);
    UNLOCK_TCPIP_CORE();
    while (!g_dns.ready) vesk_delay_ms(1);

    mg_http_connect(&mgr, "http://desk.test:8080/who", client_handler, &g_result.known);
    run_until_closed(&mgr, g_result.known);
    mg_http_connect(&mgr, "http://missing.test:8080/", client_handler, &g_result.unknown);
    run_until_closed(&mgr, g_result.unknown);
    mgr.dnstimeout = 500;
    mg_http_connect(&mgr, "http://silent.test:8080/", client_handler, &g_result.silent);
    run_until_closed(&mgr, g_result.silent);
    mg_mgr_free(&mgr);

    // A manager freed while its name is being resolved: the stack's late time-out must find
    // nothing of it.
    static Outcome abandoned;
    mg_mgr_init(&mgr);
    mg_http_connect(&mgr, "http://silent.test:8080/", client_handler, &abandoned);
    for (int i = 0; i < 5; ++i) mg_mgr_poll(&mgr, 10);
    g_result.freed_with_query_pending = abandoned.events == "";
    mg_mgr_free(&mgr);
    // The stack gives up on the name after its retries (about 10 s of the kernel's time).
    for (int i = 0; i < 300; ++i) vesk_delay_ms(100);
    network_deinit_current_thread();
}

TEST(MongooseResolver, NamesThroughTheStacksDnsWithTheServerTheNetworkGave) {
    RUN_IN_OWN_PROCESS({
        static ResolverRun result;
        vesk_test::run_firmware(
            [] {
                vesk_hal_random_init();
                g_dns = DnsServerRun{};
                g_result = ResolverRun{};
                network_on_system_start();
                Worker dns, web_thread;
                dns.start("DnsPeer", dns_server, nullptr);
                web_thread.start("WebSrv", web, nullptr);
                web_thread.join();
                g_dns.stop = true;
                dns.join();
                result = g_result;
            },
            network_test::board());
        EXPECT_EQ(result.no_server.events, "EX");
        EXPECT_NE(result.no_server.error.find("cannot resolve"), std::string::npos);
        EXPECT_EQ(result.queries_before_server, 0);
        EXPECT_EQ(result.known.events, "RCMX");
        EXPECT_EQ(result.known.status, 200);
        EXPECT_EQ(result.unknown.events, "EX");
        EXPECT_EQ(result.unknown.error, "cannot resolve name");
        EXPECT_EQ(result.silent.events, "EX");
        EXPECT_EQ(result.silent.error, "DNS timeout");
        EXPECT_TRUE(result.freed_with_query_pending);
    });
}

}  // namespace
