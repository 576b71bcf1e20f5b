// The network layer over the IP stack's sockets on 127.0.0.1: a server thread as the web server
// runs one, a client thread of plain sockets sending keep-alive, chunked and closing requests, and
// four threads with no socket of their own sending wake-ups to the server's manager meanwhile.
#include <gtest/gtest.h>
#include <lwip/sockets.h>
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

// The client connects to this port, but the server's listen URL spells out 8080 on its own, so the
// two must be changed together.
constexpr uint16_t kPort = 8080;
// There are 4 senders of 100 messages each, so the server's loop waits for 400 wake-ups, counting
// both those received and those refused.
constexpr int kSenders = 4;
constexpr int kMessages = 100;

// State shared by every thread of the run. The volatile flags are the hand-offs: the server sets
// listening only after mgr and pseudo_id are filled in, and the test body sets done only after the
// client and every sender have joined.
struct LoopbackRun {
    volatile bool listening;
    volatile bool done;
    struct mg_mgr* mgr;
    unsigned long pseudo_id;
    // Holds the next sequence number pseudo expects from each sender. It starts at 0 because the
    // test body zeroes g_run.
    int next[kSenders];
    int received;
    int out_of_order;
    int refused;
    char replies[2048];
    size_t replies_len;
    bool closed_after_close;
    int client_errors;
} g_run;

struct WakeupMessage {
    int sender;
    int seq;
};

// Answers every complete HTTP message with 200 and a body of "got " plus the request body. For
// example, the chunked body "abcde" becomes "got abcde", which has a Content-Length of 9.
void handler(struct mg_connection* c, int ev, void* ev_data) {
    if (ev == MG_EV_HTTP_MSG) {
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        mg_http_reply(c, 200, "", "got %.*s", static_cast<int>(hm->body.len), hm->body.buf);
    }
}

// Runs on the server thread for each wake-up. A message counts as out of order when its length
// differs from WakeupMessage's or its seq is not the next one its sender owes. For example, after
// sender 2 has delivered 0 to 4, only seq 5 is in order.
void pseudo(struct mg_connection*, int ev, void* ev_data) {
    if (ev != MG_EV_WAKEUP) return;
    auto* s = static_cast<struct mg_str*>(ev_data);
    WakeupMessage m;
    memcpy(&m, s->buf, sizeof m);
    if (s->len != sizeof m || m.seq != g_run.next[m.sender]) ++g_run.out_of_order;
    // Resynchronises on the seq just seen, so one gap is counted once rather than for every later
    // message.
    g_run.next[m.sender] = m.seq + 1;
    ++g_run.received;
}

void server(void*) {
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    mg_http_listen(&mgr, "http://127.0.0.1:8080", handler, nullptr);
    // After wake-ups are set up, a connection with no socket is allocated and pushed onto the head
    // of mgr.conns. Wake-ups sent to its id then reach pseudo.
    mg_wakeup_init(&mgr);
    struct mg_connection* c = mg_alloc_conn(&mgr);
    c->fn = pseudo;
    c->next = mgr.conns;
    mgr.conns = c;
    // Both values are published before listening is set, because the client and the senders spin
    // on that flag and then use them at once.
    g_run.mgr = &mgr;
    g_run.pseudo_id = c->id;
    g_run.listening = true;
    // The loop keeps polling while wake-ups are still in flight. Stopping on done alone would lose
    // them.
    while (!g_run.done || g_run.received + g_run.refused < kSenders * kMessages)
        mg_mgr_poll(&mgr, 100);
    // g_run.mgr points at this stack object. That holds only because the test body joins every
    // sender before setting done.
    mg_mgr_free(&mgr);
    network_deinit_current_thread();
}

// Reads one reply whose body length its Content-Length gives; false when the peer closes first.
bool read_reply(int fd, std::string& out) {
    // Appends to out only once the header and a body of Content-Length bytes have arrived. No
    // header means a body of 0, and 16 is the length of "Content-Length: ". The whole buffer is
    // appended, so this relies on the peer sending nothing past the reply before the next request.
    std::string r;
    char buf[512];
    for (;;) {
        const size_t head_end = r.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            const size_t cl = r.find("Content-Length: ");
            const size_t body =
                cl == std::string::npos ? 0 : strtoul(r.c_str() + cl + 16, nullptr, 10);
            if (r.size() >= head_end + 4 + body) {
                out += r;
                return true;
            }
        }
        const ssize_t n = lwip_recv(fd, buf, sizeof buf, 0);
        // A result of 0 means the peer closed and -1 means an error. Both end the read with false.
        if (n <= 0) return false;
        r.append(buf, static_cast<size_t>(n));
    }
}

void client(void*) {
    while (!g_run.listening) vesk_delay_ms(1);
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    const int fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = AF_INET;
    a.sin_port = lwip_htons(kPort);
    a.sin_addr.s_addr = lwip_htonl(0x7F000001u);
    // A failed connect is counted, and each request that then fails counts again.
    if (lwip_connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ++g_run.client_errors;
    // Three requests go out on one connection: a keep-alive GET with no body, a chunked POST whose
    // chunks of 3 and 2 bytes decode to "abcde", and a POST that asks the server to close.
    const char* requests[] = {
        "GET /a HTTP/1.1\r\nHost: desk\r\n\r\n",
        "POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
        "POST /c HTTP/1.1\r\nContent-Length: 2\r\nConnection: close\r\n\r\nxy",
    };
    std::string replies;
    for (const char* request : requests) {
        lwip_send(fd, request, strlen(request), 0);
        // Each request is sent only after the previous reply has been read, which keeps
        // read_reply's buffer free of a second reply.
        if (!read_reply(fd, replies)) ++g_run.client_errors;
    }
    char byte;
    // After the Connection: close reply, a recv of 0 shows the server closed the socket. An error
    // gives -1 and leaves the flag false.
    g_run.closed_after_close = lwip_recv(fd, &byte, 1, 0) == 0;
    lwip_close(fd);
    // The copy is capped at the buffer's 2048 bytes, so longer output is cut before the test
    // compares it.
    g_run.replies_len = std::min(replies.size(), sizeof g_run.replies);
    memcpy(g_run.replies, replies.data(), g_run.replies_len);
    network_deinit_current_thread();
}

void sender(void* arg) {
    while (!g_run.listening) vesk_delay_ms(1);
    // The sender's index travels through the thread argument as an integer cast to a pointer.
    const int who = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    for (int i = 0; i < kMessages; ++i) {
        const WakeupMessage m{who, i};
        // A refused wake-up still counts toward the server's total, so the server's loop can end.
        if (!mg_wakeup(g_run.mgr, g_run.pseudo_id, &m, sizeof m)) ++g_run.refused;
        // Pauses at i = 0, 7, 14 and so on, 15 times in 100, so the senders interleave with the
        // server's polls.
        if (i % 7 == 0) vesk_delay_ms(1);
    }
}

TEST(MongooseOverLwip, KeepAliveChunkedCloseAndWakeupsFromFourThreads) {
    RUN_IN_OWN_PROCESS({
        static LoopbackRun result;
        vesk_test::run_firmware(
            [] {
                vesk_hal_random_init();
                // The run is reset before any thread starts, because the threads read g_run as
                // soon as they start.
                g_run = LoopbackRun{};
                Worker web, browser, senders[kSenders];
                web.start("WebSrv", server, nullptr);
                browser.start("Client", client, nullptr);
                for (int i = 0; i < kSenders; ++i) {
                    senders[i].start("Sender", sender,
                                     reinterpret_cast<void*>(static_cast<intptr_t>(i)));
                }
                network_on_system_start();
                // The client and the senders are joined before done is set, so the server stops
                // only after its last wake-up is counted.
                browser.join();
                for (Worker& w : senders) w.join();
                g_run.done = true;
                web.join();
                // The result is copied into a static, because the capture-less lambda cannot reach
                // the test's locals.
                result = g_run;
            },
            network_test::board());
        EXPECT_EQ(result.client_errors, 0);
        EXPECT_EQ(std::string(result.replies, result.replies_len),
                  "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ngot "
                  "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\ngot abcde"
                  "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ngot xy");
        EXPECT_TRUE(result.closed_after_close);
        EXPECT_EQ(result.refused, 0);
        EXPECT_EQ(result.received, kSenders * kMessages);
        EXPECT_EQ(result.out_of_order, 0);
    });
}

}  // namespace
