// The network layer's manager on the in-memory transport: HTTP requests arriving in pieces,
// chunked bodies, 100-continue, keep-alive, refusals of bad input that leave other connections
// served, a client against a server, timers, wake-ups from several threads, and the log lines.
#include <gtest/gtest.h>
#include <mongoose.h>
#include <mongoose_memory_io.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <vesk/core/log.h>
#include <vesk/core/thread.h>

#include "firmware_test_support.h"

namespace {

// What a run leaves for the assertions after it: plain text in static storage (the firmware's
// heap is reset between runs).
struct Text {
    // Fixed storage: `add` truncates so the text never passes 16383 bytes, keeping the last byte
    // for the terminating NUL.
    char buf[16384];
    size_t len;
    // Only the length and the first byte are reset; the old bytes after them stay but are never
    // read, since `str` uses `len`.
    void clear() { len = 0, buf[0] = '\0'; }
    void add(const char* s, size_t n) {
        // The text is truncated rather than overflowed. For example, with len 16380 and n 10, n
        // becomes 16384 - 1 - 16380 = 3, len ends at 16383 and buf[16383] holds the NUL. At len
        // 16383 every later add copies nothing.
        if (len + n >= sizeof buf) n = sizeof buf - 1 - len;
        memcpy(buf + len, s, n);
        len += n;
        buf[len] = '\0';
    }
    void add(const char* s) { add(s, strlen(s)); }
    std::string str() const { return std::string(buf, len); }
};

// The event trace shared by the handlers and the tests; `run` clears it before each firmware run.
Text g_events;

// The port the fixture's server listens on and every peer connects to.
constexpr uint16_t kPort = 80;

// A server handler that notes HDRS as "H" and a message as "M<body>", and answers every
// message with its body and the number of bytes of the body.
void server(struct mg_connection* c, int ev, void* ev_data) {
    // HDRS is noted once the head is whole, and again on each later read until the message is
    // complete. The traces below count on that, e.g. "H/H/HM".
    if (ev == MG_EV_HTTP_HDRS) {
        g_events.add("H");
    } else if (ev == MG_EV_HTTP_MSG) {
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        g_events.add("M");
        g_events.add(hm->body.buf, hm->body.len);
        g_events.add("|");
        // The reply's Content-Length covers "got " plus the body. For "hello world" that is 4 + 11
        // = 15, and for an empty body 4.
        mg_http_reply(c, 200, "Content-Type: text/plain\r\n", "got %.*s",
                      static_cast<int>(hm->body.len), hm->body.buf);
    }
}

// A memory network with a server manager on it, listening on port 80. The destructor frees the
// manager before the network it was bound to.
struct Fixture {
    // Declared before `mgr`, so it is allocated before the constructor body hands it to the
    // transport.
    struct mg_memory_net* net = mg_memory_net_alloc();
    struct mg_mgr mgr;

    Fixture() {
        // The manager's sockets go through the in-memory transport, with `net` as that transport's
        // context.
        mg_mgr_init_transport(&mgr, mg_memory_transport(), net);
        mg_http_listen(&mgr, "http://0.0.0.0:80", server, nullptr);
    }
    ~Fixture() {
        mg_mgr_free(&mgr);
        mg_memory_net_free(net);
    }
    // Non-blocking polls (0 ms each), three rounds by default.
    void poll(int times = 3) {
        for (int i = 0; i < times; ++i) mg_mgr_poll(&mgr, 0);
    }
    // Sends a piece and then polls, so the server has handled each piece before the test's next
    // step.
    void send(struct mg_memory_end* peer, const char* piece) {
        mg_memory_peer_send(peer, piece, strlen(piece));
        poll();
    }
    // Drains everything the server has written to the peer, reading until a read returns 0. It
    // uses no fixture state, hence static.
    static std::string received(struct mg_memory_end* peer) {
        char buf[8192];
        std::string s;
        size_t n;
        while ((n = mg_memory_peer_recv(peer, buf, sizeof buf)) > 0) s.append(buf, n);
        return s;
    }
};

// Each test body runs inside the firmware on the virtual clock, with the event trace emptied
// first.
template <typename F>
void run(F&& body) {
    g_events.clear();
    vesk_test::run_firmware(body, vesk_test::virtual_time());
}

// Not cleared by `run`; each test that reads it clears it itself.
Text g_replies;

TEST(MongooseHttp, HeadInThreeReadsBodyInTwoHeadersBeforeMessage) {
    run([] {
        Fixture f;
        // The peer connects, and a poll lets the server accept it before any bytes are sent.
        struct mg_memory_end* peer = mg_memory_peer_connect(f.net, kPort);
        f.poll();
        // The head arrives split inside a header name, and no event appears until its blank line
        // has arrived.
        f.send(peer, "POST /api/x HTTP/1.1\r\nHo");
        f.send(peer, "st: desk\r\nContent-Len");
        f.send(peer, "gth: 11\r\n\r\n");
        // The "/" marks separate which events each send produced.
        g_events.add("/");
        f.send(peer, "hello");
        g_events.add("/");
        f.send(peer, " world");
        g_replies.clear();
        const std::string r = Fixture::received(peer);
        g_replies.add(r.c_str(), r.size());
        // The connection stays open for the next request.
        f.send(peer, "GET /b HTTP/1.1\r\n\r\n");
        const std::string r2 = Fixture::received(peer);
        g_replies.add(r2.c_str(), r2.size());
        // After a keep-alive reply the server has not closed the peer.
        g_events.add(mg_memory_peer_closed(peer) ? "closed" : "open");
        mg_memory_peer_free(peer);
    });
    // One H once the head is whole, one H per body read, then M with the whole body. The second
    // request yields H and M with an empty body.
    EXPECT_EQ(g_events.str(), "H/H/HMhello world|HM|open");
    EXPECT_EQ(
        g_replies.str(),
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 15\r\n\r\ngot hello world"
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\ngot ");
}

TEST(MongooseHttp, ChunkedBodyIsOneMessageDecoded) {
    run([] {
        Fixture f;
        struct mg_memory_end* peer = mg_memory_peer_connect(f.net, kPort);
        f.poll();
        // The first piece holds the whole head and three bytes of the first 5-byte chunk.
        f.send(peer, "PUT /f HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel");
        f.send(peer, "lo\r\n6;ext=1\r\n world\r\n0\r");
        // The last chunk's CRLF and a pipelined GET share this piece. The GET is served as a
        // second message with an empty body, giving "HM|".
        f.send(peer, "\n\r\nGET /next HTTP/1.1\r\n\r\n");
        mg_memory_peer_free(peer);
    });
    EXPECT_EQ(g_events.str(), "HHHMhello world|HM|");
}

// Chunk extensions (a ";" after the size, names, values, quoted strings, white space before
// the ";") are skipped, on every chunk and the last one, whether the body comes whole or a byte
// at a time.
TEST(MongooseHttp, ChunkExtensionsAreIgnored) {
    // Every body decodes to "ab" + "c" = "abc", whatever its extensions and trailer.
    static const char* const kBodies[] = {
        "2;x=y\r\nab\r\n1;x=y\r\nc\r\n0\r\n\r\n",
        "2;x=\"a;b\"\r\nab\r\n1\r\nc\r\n0;last\r\n\r\n",
        "2 ;x\r\nab\r\n1\t;x=y;z=w\r\nc\r\n0\r\nTrailer: t\r\n\r\n",
    };
    for (const char* body : kBodies) {
        for (const bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(body) + (bytewise ? " byte by byte" : " whole"));
            // The lambda captures nothing; each case reaches it through these statics.
            static const char* s_body;
            static bool s_bytewise;
            s_body = body;
            s_bytewise = bytewise;
            run([] {
                Fixture f;
                struct mg_memory_end* peer = mg_memory_peer_connect(f.net, kPort);
                f.poll();
                f.send(peer, "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
                if (s_bytewise) {
                    // One byte per poll, so every chunk size, extension and CRLF is split across
                    // reads.
                    for (const char* p = s_body; *p != '\0'; ++p) {
                        mg_memory_peer_send(peer, p, 1);
                        f.poll(1);
                    }
                } else {
                    f.send(peer, s_body);
                }
                f.poll();
                g_replies.clear();
                const std::string r = Fixture::received(peer);
                g_replies.add(r.c_str(), r.size());
                mg_memory_peer_free(peer);
            });
            // Searched for rather than compared, since the number of H events depends on how the
            // body was split.
            EXPECT_NE(g_events.str().find("Mabc|"), std::string::npos) << g_events.str();
            EXPECT_EQ(g_replies.str().substr(0, 15), "HTTP/1.1 200 OK") << g_replies.str();
        }
    }
}

TEST(MongooseHttp, ExpectContinueGetsOneContinueBeforeTheBody) {
    run([] {
        Fixture f;
        struct mg_memory_end* peer = mg_memory_peer_connect(f.net, kPort);
        f.poll();
        // Only the head is sent; the server must answer "100 Continue" before any body byte
        // exists.
        f.send(peer, "PUT /f HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
        g_replies.clear();
        std::string r = Fixture::received(peer);
        g_replies.add(r.c_str(), r.size());
        g_replies.add("/");
        // The 4-byte body in two pieces; the reply comes only after the second.
        f.send(peer, "ab");
        f.send(peer, "cd");
        r = Fixture::received(peer);
        g_replies.add(r.c_str(), r.size());
        mg_memory_peer_free(peer);
    });
    // One 100 Continue before "/", and none after; 8 is "got abcd".
    EXPECT_EQ(g_replies.str(),
              "HTTP/1.1 100 Continue\r\n\r\n/"
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 8\r\n\r\ngot abcd");
}

TEST(MongooseHttp, ConnectionCloseEndsTheConnectionAfterTheReply) {
    run([] {
        Fixture f;
        struct mg_memory_end* peer = mg_memory_peer_connect(f.net, kPort);
        f.poll();
        // The head alone completes a GET. The server replies and, because of the Connection
        // header, closes the peer within the same polls.
        f.send(peer, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
        g_events.add(mg_memory_peer_closed(peer) ? "closed" : "open");
        mg_memory_peer_free(peer);
    });
    EXPECT_EQ(g_events.str(), "HM|closed");
}

// One refused input: `name` becomes the test's suffix, and `status` is the code its reply must
// start with.
struct BadCase {
    const char* name;
    std::string input;
    int status;
};

// A GET with n headers X-0 … X-(n-1). For example, n = 2 gives "GET / HTTP/1.1\r\nX-0: v\r\nX-1:
// v\r\n\r\n".
std::string many_headers(int n) {
    std::string s = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < n; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
    return s + "\r\n";
}

class MongooseBadInput : public testing::TestWithParam<BadCase> {};

// Globals, since the firmware lambda captures nothing: set before `run`, read after it.
BadCase g_case;
Text g_bad_reply;
Text g_good_reply;
bool g_bad_closed;

TEST_P(MongooseBadInput, RefusedWithItsStatusOthersStillServed) {
    g_case = GetParam();
    g_bad_reply.clear();
    g_good_reply.clear();
    g_bad_closed = false;
    run([] {
        Fixture f;
        // The good peer connects first and stays idle while the bad one is refused, then must
        // still be served.
        struct mg_memory_end* good = mg_memory_peer_connect(f.net, kPort);
        struct mg_memory_end* bad = mg_memory_peer_connect(f.net, kPort);
        f.poll();
        // The bad input in pieces of at most 1000 bytes, as reads would bring it.
        const std::string& in = g_case.input;
        // Sending stops once the server has closed the bad peer. HeadTooLong's 9019 bytes go as
        // nine pieces of 1000 and one of 19.
        for (size_t i = 0; i < in.size() && !mg_memory_peer_closed(bad); i += 1000) {
            mg_memory_peer_send(bad, in.data() + i, std::min<size_t>(1000, in.size() - i));
            f.poll(1);
        }
        f.poll();
        std::string r = Fixture::received(bad);
        g_bad_reply.add(r.c_str(), r.size());
        g_bad_closed = mg_memory_peer_closed(bad);
        f.send(good, "GET / HTTP/1.1\r\n\r\n");
        r = Fixture::received(good);
        g_good_reply.add(r.c_str(), r.size());
        mg_memory_peer_free(bad);
        mg_memory_peer_free(good);
    });
    // The trailing space keeps the match exact, e.g. "HTTP/1.1 431 ".
    const std::string status = "HTTP/1.1 " + std::to_string(g_case.status) + " ";
    EXPECT_EQ(g_bad_reply.str().substr(0, status.size()), status) << g_bad_reply.str();
    // Every bad case, whatever its status, ends with its connection closed.
    EXPECT_TRUE(g_bad_closed);
    EXPECT_EQ(g_good_reply.str().substr(0, 15), "HTTP/1.1 200 OK");
}

// HeadTooLong never sends the blank line ending its head; TooManyHeaders carries exactly one
// header more than MG_MAX_HTTP_HEADERS.
INSTANTIATE_TEST_SUITE_P(
    Cases, MongooseBadInput,
    testing::Values(
        BadCase{"NoProtocol", "GET /\r\n\r\n", 400},
        BadCase{"ControlByte", "GET /\x01 HTTP/1.1\r\n\r\n", 400},
        BadCase{"HeaderWithoutColon", "GET / HTTP/1.1\r\nBroken\r\n\r\n", 400},
        BadCase{"LengthNotANumber", "POST / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n", 400},
        BadCase{"LengthOverflows",
                "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
        BadCase{"UnknownTransferEncoding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
                400},
        BadCase{"BadChunkSize", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        BadCase{"ChunkOverrun", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n",
                400},
        BadCase{"HugeChunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nfffffff\r\n",
                413},
        BadCase{"BodyTooLong", "POST / HTTP/1.1\r\nContent-Length: 4000000\r\n\r\n", 413},
        BadCase{"HeadTooLong", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a'), 431},
        BadCase{"TooManyHeaders", many_headers(MG_MAX_HTTP_HEADERS + 1), 431}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// A client of the same layer against the server, on two managers of one network.
// A body within the layer's limit that the firmware's heap (the device's size) cannot hold while
// its buffer grows: the connection is closed, nothing stops the system, and others are served.
TEST(MongooseHttp, BodyTheHeapCannotHoldClosesOnlyItsConnection) {
    // Statics, set inside the capture-free lambda and checked after the run.
    static bool bad_closed;
    static bool good_served;
    bad_closed = good_served = false;
    run([] {
        Fixture f;
        struct mg_memory_end* good = mg_memory_peer_connect(f.net, kPort);
        struct mg_memory_end* bad = mg_memory_peer_connect(f.net, kPort);
        f.poll();
        // Below MG_MAX_RECV_SIZE, so the layer's own limit does not refuse it, and only the heap
        // can run out.
        constexpr size_t kBody = 5u * MG_MAX_RECV_SIZE / 6u;  // 2.5 MiB
        char head[96];
        snprintf(head, sizeof head, "POST /big HTTP/1.1\r\nContent-Length: %zu\r\n\r\n", kBody);
        f.send(bad, head);
        static char piece[16384];
        memset(piece, 'b', sizeof piece);
        // `sent` counts whole pieces, so the last piece may carry bytes past kBody. The loop ends
        // early once the server has closed the peer.
        for (size_t sent = 0; sent < kBody && !mg_memory_peer_closed(bad); sent += sizeof piece) {
            mg_memory_peer_send(bad, piece, sizeof piece);
            f.poll(1);
        }
        f.poll();
        bad_closed = mg_memory_peer_closed(bad);
        f.send(good, "GET / HTTP/1.1\r\n\r\n");
        good_served = Fixture::received(good).substr(0, 15) == "HTTP/1.1 200 OK";
        mg_memory_peer_free(bad);
        mg_memory_peer_free(good);
    });
    EXPECT_TRUE(bad_closed);
    EXPECT_TRUE(good_served);
}

// A client that posts the 2-byte body "hi" on connect, notes "C" plus the reply's body, and closes
// at once.
void client(struct mg_connection* c, int ev, void* ev_data) {
    if (ev == MG_EV_CONNECT) {
        mg_printf(c, "POST /c HTTP/1.1\r\nHost: desk\r\nContent-Length: 2\r\n\r\nhi");
    } else if (ev == MG_EV_HTTP_MSG) {
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        g_events.add("C");
        g_events.add(hm->body.buf, hm->body.len);
        // Closing immediately yields MG_EV_CLOSE, noted as "|closed".
        c->is_closing = 1;
    } else if (ev == MG_EV_CLOSE) {
        g_events.add("|closed");
    }
}

TEST(MongooseHttp, ClientGetsTheServersReply) {
    run([] {
        Fixture f;
        struct mg_mgr cm;
        mg_mgr_init_transport(&cm, mg_memory_transport(), f.net);
        mg_http_connect(&cm, "http://127.0.0.1:80", client, nullptr);
        // Client and server managers take turns, five rounds, so each side sees what the other
        // wrote in the previous poll.
        for (int i = 0; i < 5; ++i) {
            mg_mgr_poll(&cm, 0);
            f.poll(1);
        }
        mg_mgr_free(&cm);
    });
    // The server sees head and message with "hi"; the client then gets "got hi" and its close.
    EXPECT_EQ(g_events.str(), "HMhi|Cgot hi|closed");
}

// A response whose declared body is above the receive bound: a raw server on port 81 answers
// any bytes with a head declaring 4 MiB and the first 1000 bytes of the body, then ends.
void big_response_server(struct mg_connection* c, int ev, void*) {
    // Any read with data triggers the answer; the request is thrown away unparsed.
    if (ev != MG_EV_READ || c->recv.len == 0) return;
    mg_iobuf_del(&c->recv, 0, c->recv.len);
    // The head declares 4194304 bytes (4 MiB), but only 1000 body bytes follow.
    mg_printf(c, "HTTP/1.0 200 OK\r\nContent-Length: 4194304\r\n\r\n");
    static char body[1000];
    memset(body, 'b', sizeof body);
    mg_send(c, body, sizeof body);
    // Draining closes the connection once its send buffer has been flushed.
    c->is_draining = 1;
}

// A client that takes the body over at the head (true in fn_data) or leaves it to the parser.
void big_response_client(struct mg_connection* c, int ev, void* ev_data) {
    // Only whether fn_data is null matters; the test passes &cm as the "take over" marker.
    const bool takes_over = c->fn_data != nullptr;
    if (ev == MG_EV_CONNECT) {
        mg_printf(c, "GET /big HTTP/1.0\r\n\r\n");
    } else if (ev == MG_EV_HTTP_HDRS && takes_over && c->pfn != nullptr) {
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        g_events.add("H");
        // Removes only the head, leaving any body bytes of the same read in recv for the next read
        // event.
        mg_iobuf_del(&c->recv, 0, hm->head.len);
        c->pfn = nullptr;
    } else if (ev == MG_EV_READ && takes_over && c->pfn == nullptr) {
        char count[16];
        snprintf(count, sizeof count, "+%zu", c->recv.len);
        g_events.add(count);
        mg_iobuf_del(&c->recv, 0, c->recv.len);
    } else if (ev == MG_EV_ERROR) {
        g_events.add("E:");
        g_events.add(static_cast<const char*>(ev_data));
    } else if (ev == MG_EV_CLOSE) {
        g_events.add("|closed");
    }
}

TEST(MongooseHttp, ResponseAboveTheBoundOnlyForAClientThatTakesItOver) {
    // `taken` holds the trace of the take-over run, `refused` that of the run left to the parser.
    static std::string taken, refused;
    for (bool takes_over : {true, false}) {
        run([takes_over] {
            Fixture f;
            mg_listen(&f.mgr, "tcp://0.0.0.0:81", big_response_server, nullptr);
            struct mg_mgr cm;
            mg_mgr_init_transport(&cm, mg_memory_transport(), f.net);
            mg_http_connect(&cm, "http://127.0.0.1:81", big_response_client,
                            takes_over ? &cm : nullptr);
            for (int i = 0; i < 8; ++i) {
                mg_mgr_poll(&cm, 0);
                f.poll(1);
            }
            mg_mgr_free(&cm);
        });
        (takes_over ? taken : refused) = g_events.str();
    }
    // The bytes after the head come with the head's read or the next ones; 1000 in all.
    EXPECT_EQ(taken.substr(0, 1), "H") << taken;
    // Sums the "+n" counts. For example, "H+600+400|closed" gives 600 + 400 = 1000.
    size_t bytes = 0;
    for (size_t at = taken.find('+'); at != std::string::npos; at = taken.find('+', at + 1)) {
        bytes += std::stoul(taken.substr(at + 1));
    }
    EXPECT_EQ(bytes, 1000u) << taken;
    EXPECT_EQ(taken.find("E:"), std::string::npos) << taken;
    // Left to the parser, the declared length above the bound ends the connection with this error
    // before any body is seen.
    EXPECT_EQ(refused, "E:HTTP body too long|closed");
}

// Wake-ups: four threads each send 100 numbered messages to a pseudo-connection.
constexpr int kSenders = 4;
// 4 senders × 100 = 400 messages expected in all.
constexpr int kMessages = 100;

struct WakeupMessage {
    int sender;
    int seq;
};

// `next[s]` is the sequence number expected from sender s. `out_of_order` counts wrong sizes,
// unknown senders and gaps; `refused` counts sends that mg_wakeup did not accept.
struct WakeupRun {
    struct mg_mgr* mgr;
    unsigned long id;
    int next[kSenders];
    int received;
    int out_of_order;
    int refused;
} g_wake;

void pseudo(struct mg_connection*, int ev, void* ev_data) {
    if (ev != MG_EV_WAKEUP) return;
    auto* s = static_cast<struct mg_str*>(ev_data);
    WakeupMessage m;
    // A message of the wrong size is counted as out of order and not as received.
    if (s->len != sizeof m) {
        ++g_wake.out_of_order;
        return;
    }
    memcpy(&m, s->buf, sizeof m);
    // A gap is counted, then `next` is set past the message that arrived, so a single gap counts
    // once rather than on every later message.
    if (m.sender < 0 || m.sender >= kSenders || m.seq != g_wake.next[m.sender])
        ++g_wake.out_of_order;
    if (m.sender >= 0 && m.sender < kSenders) g_wake.next[m.sender] = m.seq + 1;
    ++g_wake.received;
}

// The sender's number arrives cast into the pointer argument, and is cast back here.
int32_t sender(void* arg) {
    const int who = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    for (int i = 0; i < kMessages; ++i) {
        const WakeupMessage m{who, i};
        if (!mg_wakeup(g_wake.mgr, g_wake.id, &m, sizeof m)) ++g_wake.refused;
        if (i % 10 == 0) vesk_delay_tick(0);
    }
    return 0;
}

TEST(MongooseWakeup, FourThreadsEachDeliveredInOrder) {
    g_wake = {};
    run([] {
        struct mg_memory_net* net = mg_memory_net_alloc();
        struct mg_mgr mgr;
        mg_mgr_init_transport(&mgr, mg_memory_transport(), net);
        ASSERT_TRUE(mg_wakeup_init(&mgr));
        // A bare connection with no socket, linked by hand onto the manager's list. Its id is what
        // the senders address, and `pseudo` is its only handler.
        struct mg_connection* c = mg_alloc_conn(&mgr);
        c->fn = pseudo;
        c->next = mgr.conns;
        mgr.conns = c;
        g_wake.mgr = &mgr;
        g_wake.id = c->id;
        VeskThread* threads[kSenders];
        for (int i = 0; i < kSenders; ++i) {
            threads[i] = vesk_thread_alloc_ex("Sender", 2048, sender,
                                              reinterpret_cast<void*>(static_cast<intptr_t>(i)));
            vesk_thread_start(threads[i]);
        }
        // At most 100000 polls of 50 ms; the loop stops once each of the 400 messages has been
        // received or refused.
        for (int loops = 0;
             loops < 100000 && g_wake.received + g_wake.refused < kSenders * kMessages; ++loops) {
            mg_mgr_poll(&mgr, 50);
        }
        for (VeskThread* t : threads) {
            vesk_thread_join(t);
            vesk_thread_free(t);
        }
        // One more poll after the senders have finished, before the manager is freed.
        mg_mgr_poll(&mgr, 0);
        mg_mgr_free(&mgr);
        mg_memory_net_free(net);
    });
    EXPECT_EQ(g_wake.refused, 0);
    EXPECT_EQ(g_wake.received, kSenders * kMessages);
    EXPECT_EQ(g_wake.out_of_order, 0);
    for (int n : g_wake.next) EXPECT_EQ(n, kMessages);
}

TEST(MongooseWakeup, RefusedWithoutInitOrWhenTooLarge) {
    g_events.clear();
    run([] {
        struct mg_memory_net* net = mg_memory_net_alloc();
        struct mg_mgr mgr;
        mg_mgr_init_transport(&mgr, mg_memory_transport(), net);
        static char big[MG_WAKEUP_MAX_SIZE + 1];
        // Before mg_wakeup_init, a send is refused.
        g_events.add(mg_wakeup(&mgr, 1, "x", 1) ? "sent" : "refused");
        mg_wakeup_init(&mgr);
        // One byte over MG_WAKEUP_MAX_SIZE is refused, even after init.
        g_events.add(mg_wakeup(&mgr, 1, big, sizeof big) ? ",sent" : ",refused");
        g_events.add(mg_wakeup(&mgr, 999, "x", 1) ? ",sent" : ",refused");  // dropped at delivery
        mg_mgr_poll(&mgr, 0);
        mg_mgr_free(&mgr);
        mg_memory_net_free(net);
    });
    EXPECT_EQ(g_events.str(), "refused,refused,sent");
}

// Timers on the virtual clock: a repeating one every 100 ms and a one-shot at 250 ms.
int g_repeats, g_once;

TEST(MongooseTimer, RepeatAndOnceOnTheClock) {
    g_repeats = g_once = 0;
    run([] {
        struct mg_memory_net* net = mg_memory_net_alloc();
        struct mg_mgr mgr;
        mg_mgr_init_transport(&mgr, mg_memory_transport(), net);
        mg_wakeup_init(&mgr);
        mg_timer_add(
            &mgr, 100, MG_TIMER_REPEAT, [](void*) { ++g_repeats; }, nullptr);
        mg_timer_add(
            &mgr, 250, MG_TIMER_ONCE, [](void*) { ++g_once; }, nullptr);
        const uint64_t start = mg_millis();
        while (mg_millis() - start < 1005) mg_mgr_poll(&mgr, 10);
        mg_mgr_free(&mgr);
        mg_memory_net_free(net);
    });
    EXPECT_EQ(g_repeats, 10);
    EXPECT_EQ(g_once, 1);
}

// The log: the prefix and the line byte for byte.
void capture(const uint8_t* data, size_t size, void*) {
    g_events.add(reinterpret_cast<const char*>(data), size);
}

Text g_expected;

TEST(MongooseLog, PrefixAndLineByteForByte) {
    g_expected.clear();
    run([] {
        vesk_log_add_handler({capture, nullptr});
        // Both tables are indexed by level 0 to 5; levels 0 and 5 share the plain colour and a
        // blank letter.
        const char* colours[] = {"\x1b[0m",    "\x1b[0;31m", "\x1b[0;32m",
                                 "\x1b[0;34m", "\x1b[0;35m", "\x1b[0m"};
        const char* letters[] = {" ", "E", "I", "D", "T", " "};
        for (int level = 0; level <= 5; ++level) {
            char line[128];
            // The tick is read before the log call, so this expects it not to move in between. For
            // example, level 1 gives "<tick> \x1b[0;31m[E][Mongoose] \x1b[0mhandler:41 ".
            snprintf(line, sizeof line, "%lu %s[%s][Mongoose] \x1b[0mhandler:%u ",
                     static_cast<unsigned long>(vesk_get_tick()), colours[level], letters[level],
                     40u + level);
            g_expected.add(line);
            g_expected.add("level 7 \"q\"\r\n");
            // The file name given here does not appear in the expected line; only the function and
            // the line number do.
            mg_log_prefix(level, "file.c", 40 + level, "handler");
            mg_log("level %d \"%s\"", 7, "q");
        }
        // Removed, so that log lines of later runs do not land in the shared trace.
        vesk_log_remove_handler({capture, nullptr});
    });
    EXPECT_EQ(g_events.str(), g_expected.str());
}

// The firmware keeps a context of five pointers in a connection's data.
struct FiveWordContext {
    // The websocket pair and `on_data` share storage, so the struct holds five pointer-sized
    // words: two in the union and three after it.
    union {
        struct {
            void (*on_open)(void);
            void (*on_message)(void);
        } ws;
        void (*on_data)(void);
    } handlers;
    void (*on_close)(void);
    void (*on_wakeup)(void);
    void* context;
};
// Checked at compile time: the context must fit the connection's data area of MG_DATA_SIZE bytes.
static_assert(sizeof(FiveWordContext) <= MG_DATA_SIZE);

}  // namespace
