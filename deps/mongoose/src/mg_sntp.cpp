// The SNTP client: one request on a UDP connection, its answer checked (mg_sntp_answer.cpp) and
// turned into the server's time at the moment it arrives.
#include <string.h>

#include "mongoose.h"

namespace {

// What the connection keeps in c->data.
struct SntpState {
    uint64_t transmit;  // the request's transmit timestamp, which the answer must echo
    uint64_t sent_ms;   // mg_millis at sending
    bool sent;
};
static_assert(sizeof(SntpState) <= MG_DATA_SIZE, "the SNTP state fits in the connection");

SntpState* state_of(struct mg_connection* c) {
    return reinterpret_cast<SntpState*>(c->data);
}

void send_request(struct mg_connection* c) {
    SntpState* st = state_of(c);
    // The transmit timestamp is a nonce the answer must echo; the device's clock may be wrong
    // anyway, and the server copies it whatever it holds.
    uint64_t nonce = 0;
    if (!mg_random(&nonce, sizeof nonce) || nonce == 0) nonce = mg_millis() | 1u;
    st->transmit = nonce;
    uint8_t request[MG_SNTP_PACKET_SIZE];
    mg_sntp_request(request, st->transmit);
    st->sent_ms = mg_millis();
    st->sent = mg_send(c, request, sizeof request);
    if (!st->sent) mg_error(c, "cannot send the SNTP request");
}

void take_answer(struct mg_connection* c) {
    SntpState* st = state_of(c);
    const uint64_t now = mg_millis();
    struct mg_sntp_answer answer;
    char reason[48];
    const char* error = st->sent ? mg_sntp_parse(c->recv.buf, c->recv.len, st->transmit, &answer,
                                                 reason, sizeof reason)
                                 : "answer before the request";
    mg_iobuf_del(&c->recv, 0, c->recv.len);
    if (error != nullptr) {
        mg_error(c, "%s", error);
        return;
    }
    // The round trip less the server's own time between receiving and sending, halved.
    int64_t round_trip =
        static_cast<int64_t>(now - st->sent_ms) - (answer.transmit_ms - answer.receive_ms);
    if (round_trip < 0) round_trip = 0;
    int64_t milliseconds = answer.transmit_ms + round_trip / 2;
    st->sent = false;  // one answer per request
    mg_call(c, MG_EV_SNTP_TIME, &milliseconds);
}

void sntp_handler(struct mg_connection* c, int ev, void*) {
    if (ev == MG_EV_CONNECT) {
        send_request(c);
    } else if (ev == MG_EV_READ) {
        take_answer(c);
    }
}

}  // namespace

struct mg_connection* mg_sntp_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                      void* fn_data) {
    if (url == nullptr || strncmp(url, "udp://", 6) != 0) {
        MG_ERROR(("SNTP needs a udp:// URL"));
        return nullptr;
    }
    struct mg_connection* c = mg_connect(mgr, url, fn, fn_data);
    if (c == nullptr) return nullptr;
    // mg_connect already called MG_EV_CONNECT for a literal address: send here then.
    c->pfn = sntp_handler;
    if (!c->is_resolving && !c->is_connecting && !c->is_connect_pending && !c->is_closing &&
        c->fd != nullptr)
        send_request(c);
    return c;
}
