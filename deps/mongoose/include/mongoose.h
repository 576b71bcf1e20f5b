// Our event-driven network layer with the Mongoose API subset the firmware uses: the same names,
// event numbers and documented semantics, over the IP stack's sockets (lwIP), never the host's.
//
// It holds the manager and its connections, listeners and clients, timers, cross-thread wake-ups
// and socketless pseudo-connections, HTTP/1.1 servers and clients, the formatter with %m and %M,
// strings, pattern matching, URL helpers, base64 and the JSON getters. The platform's hooks
// (clock, random source, log output) are the firmware's own, declared in mongoose_platform.h.
// A connection moves its bytes through a transport: the IP stack's sockets (mg_mgr_init), or the
// in-memory transport of mongoose_memory_io.h for unit tests (mg_mgr_init_transport).
//
// Semantics copied on purpose, so that the firmware behaves the same over this layer and over the
// library itself on the device:
// - Event numbers are those of the 7.14-and-later releases (MG_EV_ERROR 0 ... MG_EV_WAKEUP 19).
// - An event goes first to the protocol handler (c->pfn, c->pfn_data) and then to the user's
//   (c->fn, c->fn_data). Setting c->pfn to NULL (at MG_EV_HTTP_HDRS, say) detaches the HTTP
//   parser: from then on the user's handler sees raw MG_EV_READ and the bytes in c->recv.
// - MG_EV_POLL is sent to every connection once per mg_mgr_poll iteration, not once a second;
//   its data is the uint64_t of mg_millis().
// - MG_EV_READ's data is a long* with the number of bytes just appended to c->recv; the handler
//   that consumes them removes them with mg_iobuf_del.
// - MG_EV_HTTP_HDRS is sent on every read of a request (or response) whose head is complete,
//   until its body is complete; MG_EV_HTTP_MSG follows once with the whole message. So a headers
//   handler must be idempotent.
// - A chunked body is delivered as one MG_EV_HTTP_MSG, decoded in place, with no
//   Transfer-Encoding framing left in hm->body.
// - mg_http_reply sends "HTTP/1.1 <code> <reason>", the caller's headers, a Content-Length and the
//   formatted body; the connection stays open (keep-alive) unless the request said
//   "Connection: close", after which the connection is closed once its reply is sent.
// - mg_wakeup(mgr, id, buf, len) may be called from any thread; it copies up to
//   MG_WAKEUP_MAX_SIZE bytes, and the manager's thread delivers them as MG_EV_WAKEUP
//   (struct mg_str*) to the connection with that id, in the order each sender sent them.
//   Messages to an id that no longer exists are dropped. The manager must have been prepared
//   with mg_wakeup_init.
// - A socketless pseudo-connection (mg_alloc_conn, its fn set, added to mgr->conns by the
//   caller) gets MG_EV_POLL and MG_EV_WAKEUP only; it is freed with the manager, or when the
//   caller sets is_closing.
// - Timers (mg_timer_add) run from mg_mgr_poll; MG_TIMER_REPEAT ones again every period,
//   MG_TIMER_RUN_NOW ones also at once on the first poll. A timer's expiry (t->expire, in
//   mg_millis) may be pushed back by the caller.
// - mg_match: '*' matches any run of characters but '/', '#' any run at all, '?' one character;
//   each wildcard fills one capture, and the list ends with an empty capture.
// - Websockets: fragments are put together into one MG_EV_WS_MSG (flags: FIN and the first
//   fragment's opcode); a ping is answered with a pong of the same data at once, and pings, pongs
//   and close frames are shown to the handler as MG_EV_WS_CTL; a close frame is answered with a
//   close frame carrying its status, and the connection ends once that is sent. Frames from a
//   client may be masked or not; a client connection's frames are masked.
// - %m prints the value of a print function in double quotes, %M without them; MG_ESC(s) prints
//   s JSON-escaped, mg_print_base64 prints (size_t len, const uint8_t* buf) in base64.
// - The JSON getters take a path "$", "$.key", "$.key[2].other"; mg_json_get returns the offset
//   of the value's token (an array's token starts with "[") or a negative MG_JSON_* code;
//   mg_json_get_long truncates a number towards zero (6.9 gives 6).
//
// Our own choices, where the library leaves things open:
// - Bad input never goes further than its connection: a request line or header block that does
//   not parse gets 400, a head longer than MG_HTTP_MAX_HEAD_SIZE or with more than
//   MG_MAX_HTTP_HEADERS headers gets 431, a body longer than MG_MAX_RECV_SIZE (declared or
//   chunked) gets 413 unless the server's handler took the body over at MG_EV_HTTP_HDRS (a
//   streamed upload); then that connection is closed once the reply is sent. A response with such
//   a declared body is an MG_EV_ERROR "HTTP body too long" unless the client's handler took the
//   body over at MG_EV_HTTP_HDRS (c->pfn set to NULL), as a download that streams it does. A
//   websocket frame or message longer than MG_MAX_RECV_SIZE, or a frame that breaks the framing
//   rules (a control frame longer than 125 bytes or fragmented, a continuation without a start,
//   a reserved opcode) gets a close frame with status 1009 or 1002 and ends the connection. A
//   receive buffer never grows beyond MG_MAX_RECV_SIZE plus one read.
// - A request with "Expect: 100-continue" whose body has not arrived gets one
//   "HTTP/1.1 100 Continue" before the body is read.
// - mg_timer_free unlinks the timer and frees it when mg_timer_add made it.
// - mg_wakeup returns false (and the message is dropped) when the queue already holds
//   MG_WAKEUP_QUEUE_BYTES of messages: the sender never waits for the manager's thread.
// - A log line's text (mg_log) is formatted by the C library's printf: no %m or %M there.
// - The resolver is the IP stack's DNS client with the servers the network gave it (DHCP), never
//   a built-in public server: with none given, a name fails with MG_EV_ERROR "cannot resolve
//   name". mgr->dns4 is kept for the firmware that sets it and not used. A name that has no
//   answer within mgr->dnstimeout ms fails with "DNS timeout". MG_EV_RESOLVE is sent once the
//   address is known, for a literal address too, before the connection is started.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "mongoose_platform.h"
#include "mongoose_tls_port.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sizes. MG_DATA_SIZE holds the firmware's per-connection context on a 64-bit host (five
// pointers), as 32 bytes hold it on the device.
#define MG_DATA_SIZE 48
#define MG_IO_SIZE 2048
#define MG_MAX_RECV_SIZE (3u * 1024u * 1024u)
#define MG_MAX_HTTP_HEADERS 30
#define MG_HTTP_MAX_HEAD_SIZE 8192u
#define MG_WAKEUP_MAX_SIZE 1024u
#define MG_WAKEUP_QUEUE_BYTES (64u * 1024u)

// Strings: a pointer and a length, not terminated.
struct mg_str {
    const char* buf;
    size_t len;
};
struct mg_str mg_str(const char* s);
struct mg_str mg_str_n(const char* s, size_t n);
int mg_strcmp(const struct mg_str str1, const struct mg_str str2);
int mg_strcasecmp(const struct mg_str str1, const struct mg_str str2);
int mg_casecmp(const char* s1, const char* s2);
int mg_ncasecmp(const char* s1, const char* s2, size_t len);
struct mg_str mg_strdup(const struct mg_str s);  // malloc'd and terminated; free its buf
bool mg_match(struct mg_str str, struct mg_str pattern, struct mg_str* caps);
bool mg_span(struct mg_str s, struct mg_str* a, struct mg_str* b, char delim);
bool mg_to_size_t(struct mg_str str, size_t* val);

// Buffers that grow in steps of `align` bytes.
struct mg_iobuf {
    unsigned char* buf;
    size_t size;
    size_t len;
    size_t align;
};
int mg_iobuf_init(struct mg_iobuf* io, size_t size, size_t align);
int mg_iobuf_resize(struct mg_iobuf* io, size_t size);
void mg_iobuf_free(struct mg_iobuf* io);
size_t mg_iobuf_add(struct mg_iobuf* io, size_t ofs, const void* buf, size_t len);
size_t mg_iobuf_del(struct mg_iobuf* io, size_t ofs, size_t len);

// Addresses: IPv4 in the first four bytes of ip, network order; port in network order.
struct mg_addr {
    uint8_t ip[16];
    uint16_t port;
    uint8_t scope_id;
    bool is_ip6;
};
bool mg_aton(struct mg_str str, struct mg_addr* addr);

// Events.
enum {
    MG_EV_ERROR,      // char* error text
    MG_EV_OPEN,       // NULL
    MG_EV_POLL,       // uint64_t* mg_millis()
    MG_EV_RESOLVE,    // NULL
    MG_EV_CONNECT,    // NULL
    MG_EV_ACCEPT,     // NULL
    MG_EV_TLS_HS,     // NULL
    MG_EV_READ,       // long* bytes read
    MG_EV_WRITE,      // long* bytes written
    MG_EV_CLOSE,      // NULL
    MG_EV_HTTP_HDRS,  // struct mg_http_message*
    MG_EV_HTTP_MSG,   // struct mg_http_message*
    MG_EV_WS_OPEN,    // struct mg_http_message* the upgrade request
    MG_EV_WS_MSG,     // struct mg_ws_message*
    MG_EV_WS_CTL,     // struct mg_ws_message*
    MG_EV_MQTT_CMD,   // struct mg_mqtt_message*
    MG_EV_MQTT_MSG,   // struct mg_mqtt_message*
    MG_EV_MQTT_OPEN,  // int* CONNACK code
    MG_EV_SNTP_TIME,  // int64_t* milliseconds since the epoch
    MG_EV_WAKEUP,     // struct mg_str* the message
    MG_EV_USER        // the first number free for the firmware's own events
};

struct mg_connection;
struct mg_mgr;
typedef void (*mg_event_handler_t)(struct mg_connection*, int ev, void* ev_data);

// Timers.
#define MG_TIMER_ONCE 0
#define MG_TIMER_REPEAT 1
#define MG_TIMER_RUN_NOW 2
#define MG_TIMER_CALLED 4
#define MG_TIMER_AUTODELETE 8
struct mg_timer {
    unsigned long id;
    uint64_t period_ms;
    uint64_t expire;
    unsigned flags;
    void (*fn)(void*);
    void* arg;
    struct mg_timer* next;
};
void mg_timer_init(struct mg_timer** head, struct mg_timer* timer, uint64_t milliseconds,
                   unsigned flags, void (*fn)(void*), void* arg);
void mg_timer_free(struct mg_timer** head, struct mg_timer* t);
void mg_timer_poll(struct mg_timer** head, uint64_t new_ms);
struct mg_timer* mg_timer_add(struct mg_mgr* mgr, uint64_t milliseconds, unsigned flags,
                              void (*fn)(void*), void* arg);

// The transport under the connections: the IP stack's sockets or the in-memory one. Its
// functions run in the manager's thread, except wake, which any thread calls.
#define MG_IO_ERR (-1)
#define MG_IO_WAIT (-2)
#define MG_IO_RESET (-3)
struct mg_transport {
    bool (*listen)(struct mg_mgr*, struct mg_connection*);   // at c->loc; sets c->fd
    bool (*connect)(struct mg_mgr*, struct mg_connection*);  // to c->rem; may set is_connecting
    // A pending connection of listener lc: its handle, with rem and loc filled; NULL for none.
    void* (*accept)(struct mg_mgr*, struct mg_connection* lc, struct mg_addr* rem,
                    struct mg_addr* loc);
    long (*send)(struct mg_connection*, const void* buf, size_t len);  // or MG_IO_*
    long (*recv)(struct mg_connection*, void* buf, size_t len);        // or MG_IO_*
    void (*close)(struct mg_connection*);
    // Waits at most ms for a readable or writable connection or a wake, and marks
    // is_readable / is_writable (and clears is_connecting once a connection is made).
    void (*poll)(struct mg_mgr*, int ms);
    bool (*wakeup_init)(struct mg_mgr*);
    void (*wake)(struct mg_mgr*);  // any thread: makes poll return
    void (*free)(struct mg_mgr*);
    // Starts resolving host for c (c->is_resolving is set): true when the answer is on its way,
    // which the transport hands over with mg_connect_resolved or mg_error; false when it cannot
    // be asked. NULL: literal addresses only.
    bool (*resolve)(struct mg_mgr*, struct mg_connection* c, struct mg_str host);
};
// For transports: c->rem.ip holds the resolved address; sends MG_EV_RESOLVE and connects.
void mg_connect_resolved(struct mg_connection* c);
// A connection's raw I/O through its transport (under its TLS, when it has one): a byte count,
// 0 when the peer closed (receiving), or MG_IO_*.
long mg_io_send(struct mg_connection* c, const void* buf, size_t len);
long mg_io_recv(struct mg_connection* c, void* buf, size_t len);

struct mg_dns {
    const char* url;
    struct mg_connection* c;
};

struct mg_mgr {
    struct mg_connection* conns;
    struct mg_dns dns4;
    int dnstimeout;
    unsigned long nextid;
    void* userdata;
    void* tls_ctx;
    struct mg_timer* timers;
    // The transport and its state, and the wake-up queue (mg_wakeup_init).
    const struct mg_transport* transport;
    void* transport_data;
    struct mg_wakeup_queue* wakeups;
};

struct mg_connection {
    struct mg_connection* next;
    struct mg_mgr* mgr;
    struct mg_addr loc;
    struct mg_addr rem;
    void* fd;
    unsigned long id;
    struct mg_iobuf recv;
    struct mg_iobuf send;
    mg_event_handler_t fn;
    void* fn_data;
    mg_event_handler_t pfn;
    void* pfn_data;
    char data[MG_DATA_SIZE];
    void* tls;
    unsigned is_listening : 1;
    unsigned is_client : 1;
    unsigned is_accepted : 1;
    unsigned is_resolving : 1;
    unsigned is_connecting : 1;
    unsigned is_tls : 1;
    unsigned is_tls_hs : 1;
    unsigned is_udp : 1;
    unsigned is_websocket : 1;
    unsigned is_draining : 1;
    unsigned is_closing : 1;
    unsigned is_full : 1;
    unsigned is_resp : 1;
    unsigned is_readable : 1;
    unsigned is_writable : 1;
    unsigned is_continue_sent : 1;    // our own: "100 Continue" sent for the request being read
    unsigned is_connect_pending : 1;  // our own: MG_EV_CONNECT not yet sent
    unsigned is_mqtt5 : 1;            // an MQTT client connection of version 5
    // Our own: a fragmented websocket message being put together at the start of recv.
    size_t ws_fragments_len;
    uint8_t ws_fragments_op;
    uint16_t mqtt_last_id;  // our own: the last packet id this MQTT client gave out
};

// TLS. A connection's TLS record (c->tls) holds what its session needs, made by mg_tls_init or
// by the firmware's own set-up on the TLS port (mongoose_tls_port.h), which then sets is_tls and
// is_tls_hs. Once the connection is made the layer drives the handshake at every poll, and sends
// MG_EV_TLS_HS when it is done; a failed handshake is an MG_EV_ERROR "TLS handshake failed
// -0x...." and closes the connection. From then on c->send and c->recv hold plain bytes. The
// record is freed with the connection.
//
// mg_tls_init sets up a client: TLS 1.2 or 1.3, the peer's chain checked against opts->ca (PEM
// or DER; none trusts no one, so such a connection fails: there is no unchecked peer), and
// opts->name sent for SNI and checked against the peer's certificate. A failure is an
// MG_EV_ERROR and closes the connection.
struct mg_tls {
    struct mg_tls_certs* ca;
    struct mg_tls_certs* cert;
    struct mg_tls_session* ssl;
    struct mg_tls_config* conf;
    struct mg_tls_key* pk;
};
struct mg_tls_opts {
    struct mg_str ca;
    struct mg_str name;
};
void mg_tls_init(struct mg_connection* c, const struct mg_tls_opts* opts);
void mg_tls_free(struct mg_connection* c);
// The session's I/O on the connection (mg_tls_session_bio's context is the connection): the
// transport's results as the TLS port's codes. Reset: MG_TLS_ERR_NET_CONN_RESET both ways;
// would block: MG_TLS_ERR_WANT_WRITE (send) or MG_TLS_ERR_WANT_READ (receive); another
// failure: MG_TLS_ERR_NET_SEND_FAILED or MG_TLS_ERR_NET_RECV_FAILED; byte counts unchanged.
int mg_tls_net_send(void* connection, const uint8_t* buf, size_t len);
int mg_tls_net_recv(void* connection, uint8_t* buf, size_t len);

void mg_mgr_init(struct mg_mgr* mgr);
void mg_mgr_init_transport(struct mg_mgr* mgr, const struct mg_transport* transport, void* data);
void mg_mgr_poll(struct mg_mgr* mgr, int ms);
void mg_mgr_free(struct mg_mgr* mgr);
struct mg_connection* mg_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                void* fn_data);
struct mg_connection* mg_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                 void* fn_data);
struct mg_connection* mg_alloc_conn(struct mg_mgr* mgr);
void mg_close_conn(struct mg_connection* c);
bool mg_send(struct mg_connection* c, const void* buf, size_t len);
size_t mg_printf(struct mg_connection* c, const char* fmt, ...);
size_t mg_vprintf(struct mg_connection* c, const char* fmt, va_list* ap);
void mg_call(struct mg_connection* c, int ev, void* ev_data);
void mg_error(struct mg_connection* c, const char* fmt, ...);
bool mg_wakeup_init(struct mg_mgr* mgr);
bool mg_wakeup(struct mg_mgr* mgr, unsigned long conn_id, const void* buf, size_t len);

// Formatting. mg_pfn_t takes one character; a print function (%m, %M) takes its arguments from
// the va_list.
typedef void (*mg_pfn_t)(char, void*);
typedef size_t (*mg_pm_t)(mg_pfn_t, void*, va_list*);
size_t mg_vxprintf(void (*fn)(char, void*), void* param, const char* fmt, va_list* ap);
size_t mg_xprintf(void (*fn)(char, void*), void* param, const char* fmt, ...);
size_t mg_vsnprintf(char* buf, size_t len, const char* fmt, va_list* ap);
size_t mg_snprintf(char* buf, size_t len, const char* fmt, ...);
char* mg_mprintf(const char* fmt, ...);  // malloc'd
char* mg_vmprintf(const char* fmt, va_list* ap);
void mg_pfn_iobuf(char ch, void* param);                        // param: struct mg_iobuf*
size_t mg_print_esc(mg_pfn_t fn, void* param, va_list* ap);     // int len (0: strlen), char*
size_t mg_print_base64(mg_pfn_t fn, void* param, va_list* ap);  // size_t len, uint8_t*
#define MG_ESC(str) mg_print_esc, 0, (str)

// URLs.
struct mg_str mg_url_host(const char* url);
unsigned short mg_url_port(const char* url);
int mg_url_is_ssl(const char* url);
const char* mg_url_uri(const char* url);

// Base64.
size_t mg_base64_encode(const unsigned char* p, size_t n, char* buf, size_t len);
size_t mg_base64_decode(const char* src, size_t n, char* dst, size_t dstlen);

// HTTP.
struct mg_http_header {
    struct mg_str name;
    struct mg_str value;
};
struct mg_http_message {
    struct mg_str method, uri, query, proto;
    struct mg_http_header headers[MG_MAX_HTTP_HEADERS];
    struct mg_str body;
    struct mg_str head;
    struct mg_str message;
};
// Parses a request or response head: its length with hm filled, 0 when incomplete, -1 when it
// does not parse, -2 when it has more headers than hm holds (our own code, for 431).
int mg_http_parse(const char* s, size_t len, struct mg_http_message* hm);
struct mg_str* mg_http_get_header(struct mg_http_message* hm, const char* name);
struct mg_str mg_http_var(struct mg_str buf, struct mg_str name);
int mg_http_get_var(const struct mg_str* buf, const char* name, char* dst, size_t dst_len);
int mg_url_decode(const char* s, size_t n, char* to, size_t to_len, int form);
int mg_http_status(const struct mg_http_message* hm);
const char* mg_http_status_code_str(int status_code);
struct mg_connection* mg_http_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                     void* fn_data);
struct mg_connection* mg_http_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                      void* fn_data);
void mg_http_reply(struct mg_connection* c, int status_code, const char* headers,
                   const char* body_fmt, ...);

// Websockets. A message's flags hold the frame's first byte: flags & 15 is its opcode.
#define WEBSOCKET_OP_CONTINUE 0
#define WEBSOCKET_OP_TEXT 1
#define WEBSOCKET_OP_BINARY 2
#define WEBSOCKET_OP_CLOSE 8
#define WEBSOCKET_OP_PING 9
#define WEBSOCKET_OP_PONG 10
struct mg_ws_message {
    struct mg_str data;
    uint8_t flags;
};
// Answers an upgrade request with 101 and the accept key, plus the headers fmt prints (NULL for
// none); 426 when it is no websocket request.
void mg_ws_upgrade(struct mg_connection* c, struct mg_http_message* hm, const char* fmt, ...);
size_t mg_ws_send(struct mg_connection* c, const void* buf, size_t len, int op);
// SHA-1, for the accept key.
void mg_sha1(const void* data, size_t len, uint8_t digest[20]);

// File systems: the operations a file server or a client reads files through. The firmware's is
// the storage adapter of the glue (http_fs_get). st returns MG_FS_* flags (0: no such path);
// op takes MG_FS_READ or MG_FS_WRITE (or MG_FS_DIR) and returns a handle or NULL; sk moves to an
// offset from the start and returns non-zero on success.
#define MG_FS_READ 1
#define MG_FS_WRITE 2
#define MG_FS_DIR 4
struct mg_fs {
    int (*st)(const char* path, size_t* size, time_t* mtime);
    void (*ls)(const char* path, void (*fn)(const char*, void*), void* userdata);
    void* (*op)(const char* path, int flags);
    void (*cl)(void* fd);
    size_t (*rd)(void* fd, void* buf, size_t len);
    size_t (*wr)(void* fd, const void* buf, size_t len);
    size_t (*sk)(void* fd, size_t offset);
    bool (*mv)(const char* from, const char* to);
    bool (*rm)(const char* path);
    bool (*mkd)(const char* path);
};

// JSON.
enum {
    MG_JSON_TOO_DEEP = -1,
    MG_JSON_INVALID = -2,
    MG_JSON_NOT_FOUND = -3,
};
#define MG_JSON_MAX_DEPTH 30
int mg_json_get(struct mg_str json, const char* path, int* toklen);
struct mg_str mg_json_get_tok(struct mg_str json, const char* path);
bool mg_json_get_num(struct mg_str json, const char* path, double* v);
bool mg_json_get_bool(struct mg_str json, const char* path, bool* v);
long mg_json_get_long(struct mg_str json, const char* path, long dflt);
char* mg_json_get_str(struct mg_str json, const char* path);  // malloc'd, unescaped
size_t mg_json_next(struct mg_str obj, size_t ofs, struct mg_str* key, struct mg_str* val);

// SNTP (RFC 4330). mg_sntp_connect opens a UDP connection to the server ("udp://host:123"),
// sends one request once connected and checks each answer: from the server's address and port
// (the connected socket takes no other), at least 48 bytes, mode 4, version 3 or 4, the
// originate timestamp equal to the request's transmit timestamp, stratum 1 to 15 (0 is a
// kiss-o'-death), leap indicator not 3 and a non-zero transmit timestamp. A good answer gives
// MG_EV_SNTP_TIME with the server's time in milliseconds since 1970 UTC, corrected by half the
// round trip; any other is MG_EV_ERROR with its reason, and the connection closes. The caller
// closes the connection after the time event, and ends a silent one (c->is_closing) itself.
#define MG_SNTP_PACKET_SIZE 48
struct mg_sntp_answer {
    int64_t receive_ms;   // the server's receive timestamp, ms since 1970
    int64_t transmit_ms;  // the server's transmit timestamp, ms since 1970
};
// Writes a client request carrying `transmit` (an NTP timestamp) into buf.
void mg_sntp_request(uint8_t buf[MG_SNTP_PACKET_SIZE], uint64_t transmit);
// Checks an answer to the request that carried `transmit`: NULL with *out filled when it is
// good, else the reason ("short answer", "kiss-o'-death RATE", "bogus originate", ...), which
// reason_buf (at least 32 bytes) holds when the text is made from the answer.
const char* mg_sntp_parse(const uint8_t* buf, size_t len, uint64_t transmit,
                          struct mg_sntp_answer* out, char* reason_buf, size_t reason_len);
// NTP timestamps (seconds since 1900 in the high 32 bits, the era of 2036 on included) to and
// from ms since 1970.
int64_t mg_sntp_to_unix_ms(uint64_t ntp);
uint64_t mg_sntp_from_unix_ms(int64_t ms);
struct mg_connection* mg_sntp_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                      void* fn_data);

// MQTT 3.1.1 and 5 clients (mg_mqtt_connect). The protocol handler reads whole packets from
// c->recv and sends MG_EV_MQTT_CMD for each (struct mg_mqtt_message*), then MG_EV_MQTT_OPEN for a
// CONNACK (int* its code; a code other than 0 then closes the connection) and MG_EV_MQTT_MSG for a
// PUBLISH. It answers on its own: a PUBLISH of QoS 1 with PUBACK, of QoS 2 with PUBREC; a PUBREC
// with PUBREL; a PUBREL with PUBCOMP. A PINGREQ is left to the handler (mg_mqtt_pong).
// Our own choices: a packet that breaks the rules (a remaining length of more than four bytes,
// QoS 3, a topic or property running past its packet, a property of an unknown id, a declared
// length over MG_MAX_RECV_SIZE) is an MG_EV_ERROR "MQTT malformed packet" and closes the
// connection. Packet ids run 1 to 65535 per connection.
enum {
    MQTT_CMD_CONNECT = 1,
    MQTT_CMD_CONNACK = 2,
    MQTT_CMD_PUBLISH = 3,
    MQTT_CMD_PUBACK = 4,
    MQTT_CMD_PUBREC = 5,
    MQTT_CMD_PUBREL = 6,
    MQTT_CMD_PUBCOMP = 7,
    MQTT_CMD_SUBSCRIBE = 8,
    MQTT_CMD_SUBACK = 9,
    MQTT_CMD_UNSUBSCRIBE = 10,
    MQTT_CMD_UNSUBACK = 11,
    MQTT_CMD_PINGREQ = 12,
    MQTT_CMD_PINGRESP = 13,
    MQTT_CMD_DISCONNECT = 14,
    MQTT_CMD_AUTH = 15,
};
enum {
    MQTT_PROP_PAYLOAD_FORMAT_INDICATOR = 0x01,
    MQTT_PROP_MESSAGE_EXPIRY_INTERVAL = 0x02,
    MQTT_PROP_CONTENT_TYPE = 0x03,
    MQTT_PROP_RESPONSE_TOPIC = 0x08,
    MQTT_PROP_CORRELATION_DATA = 0x09,
    MQTT_PROP_SUBSCRIPTION_IDENTIFIER = 0x0B,
    MQTT_PROP_SESSION_EXPIRY_INTERVAL = 0x11,
    MQTT_PROP_ASSIGNED_CLIENT_IDENTIFIER = 0x12,
    MQTT_PROP_SERVER_KEEP_ALIVE = 0x13,
    MQTT_PROP_AUTHENTICATION_METHOD = 0x15,
    MQTT_PROP_AUTHENTICATION_DATA = 0x16,
    MQTT_PROP_REQUEST_PROBLEM_INFORMATION = 0x17,
    MQTT_PROP_WILL_DELAY_INTERVAL = 0x18,
    MQTT_PROP_REQUEST_RESPONSE_INFORMATION = 0x19,
    MQTT_PROP_RESPONSE_INFORMATION = 0x1A,
    MQTT_PROP_SERVER_REFERENCE = 0x1C,
    MQTT_PROP_REASON_STRING = 0x1F,
    MQTT_PROP_RECEIVE_MAXIMUM = 0x21,
    MQTT_PROP_TOPIC_ALIAS_MAXIMUM = 0x22,
    MQTT_PROP_TOPIC_ALIAS = 0x23,
    MQTT_PROP_MAXIMUM_QOS = 0x24,
    MQTT_PROP_RETAIN_AVAILABLE = 0x25,
    MQTT_PROP_USER_PROPERTY = 0x26,
    MQTT_PROP_MAXIMUM_PACKET_SIZE = 0x27,
    MQTT_PROP_WILDCARD_SUBSCRIPTION_AVAILABLE = 0x28,
    MQTT_PROP_SUBSCRIPTION_IDENTIFIER_AVAILABLE = 0x29,
    MQTT_PROP_SHARED_SUBSCRIPTION_AVAILABLE = 0x2A,
};
enum { MQTT_OK, MQTT_INCOMPLETE, MQTT_MALFORMED };
// A property: iv holds a number, key and val a string or binary value (key only for a user
// property's name).
struct mg_mqtt_prop {
    uint8_t id;
    uint32_t iv;
    struct mg_str key;
    struct mg_str val;
};
struct mg_mqtt_opts {
    struct mg_str user;
    struct mg_str pass;
    struct mg_str client_id;
    struct mg_str topic;
    struct mg_str message;
    uint8_t qos;
    uint8_t version;  // 4 (3.1.1) or 5; 0 is 4
    uint16_t keepalive;
    uint16_t retransmit_id;  // not 0: a PUBLISH sent again with this id (DUP)
    bool retain;
    bool clean;
    struct mg_mqtt_prop* props;
    size_t num_props;
    struct mg_mqtt_prop* will_props;
    size_t num_will_props;
};
// A packet as read: dgram the whole packet; topic and data of a PUBLISH; id of the packets that
// carry one; ack the CONNACK code; props_start and props_size the properties' place in dgram.
struct mg_mqtt_message {
    struct mg_str topic;
    struct mg_str data;
    struct mg_str dgram;
    uint16_t id;
    uint8_t cmd;
    uint8_t qos;
    uint8_t ack;
    size_t props_start;
    size_t props_size;
};
// Reads the packet at the start of buf: MQTT_OK with m filled, MQTT_INCOMPLETE, MQTT_MALFORMED.
int mg_mqtt_parse(const uint8_t* buf, size_t len, uint8_t version, struct mg_mqtt_message* m);
// The property at offset ofs of m's properties into prop: the offset of the next one, 0 at the
// end.
size_t mg_mqtt_next_prop(struct mg_mqtt_message* m, struct mg_mqtt_prop* prop, size_t ofs);
struct mg_connection* mg_mqtt_connect(struct mg_mgr* mgr, const char* url,
                                      const struct mg_mqtt_opts* opts, mg_event_handler_t fn,
                                      void* fn_data);
void mg_mqtt_login(struct mg_connection* c, const struct mg_mqtt_opts* opts);
uint16_t mg_mqtt_pub(struct mg_connection* c, const struct mg_mqtt_opts* opts);  // its id
void mg_mqtt_sub(struct mg_connection* c, const struct mg_mqtt_opts* opts);
void mg_mqtt_ping(struct mg_connection* c);
void mg_mqtt_pong(struct mg_connection* c);
void mg_mqtt_disconnect(struct mg_connection* c, const struct mg_mqtt_opts* opts);
void mg_mqtt_send_header(struct mg_connection* c, uint8_t cmd, uint8_t flags, uint32_t len);

// The log. Levels: none 0, error 1, info 2, debug 3, verbose 4. A line is the platform's
// prefix (mg_log_prefix) and the formatted text (mg_log).
enum { MG_LL_NONE, MG_LL_ERROR, MG_LL_INFO, MG_LL_DEBUG, MG_LL_VERBOSE };
extern int mg_log_level;
void mg_log_set(int log_level);
#define MG_LOG(level, args)                                       \
    do {                                                          \
        if ((level) <= mg_log_level) {                            \
            mg_log_prefix((level), __FILE__, __LINE__, __func__); \
            mg_log args;                                          \
        }                                                         \
    } while (0)
#define MG_ERROR(args) MG_LOG(MG_LL_ERROR, args)
#define MG_INFO(args) MG_LOG(MG_LL_INFO, args)
#define MG_DEBUG(args) MG_LOG(MG_LL_DEBUG, args)
#define MG_VERBOSE(args) MG_LOG(MG_LL_VERBOSE, args)

#ifdef __cplusplus
}
#endif
