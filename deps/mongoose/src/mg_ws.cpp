// Websockets: the upgrade, frames both ways (masked or not, fragmented messages put together),
// pings answered with pongs, and the close handshake.
#include <string.h>

#include "mongoose.h"

// Carries a websocket over an HTTP connection. mg_ws_upgrade answers the upgrade with a key hashed
// by mg_sha1 and hands later events to ws_cb. ws_cb reads frames with read_frame, unmasks them,
// and answers pings and closes through mg_ws_send and send_close. It gathers data fragments at the
// front of the receive buffer until a final frame delivers the whole message. mg_ws_send writes
// one unfragmented frame, masked when the connection is a client.
void mg_sha1(const void* data, size_t len, uint8_t digest[20]) {
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    auto rol = [](uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
    const auto* p = static_cast<const uint8_t*>(data);
    const uint64_t bits = static_cast<uint64_t>(len) * 8;
    // Makes room for the data, the 0x80 byte and the 8-byte bit count, rounded up to whole 64-byte
    // blocks: 3 bytes give 64, 55 give 64, and 56 give 128.
    const size_t total = (len + 9 + 63) / 64 * 64;
    for (size_t block = 0; block < total; block += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k) {
                const size_t at = block + static_cast<size_t>(i * 4 + k);
                uint8_t b = 0;
                // The padded message is made byte by byte as it is read: the data, then 0x80, then
                // zeros, then the bit count big-endian in the last 8 bytes. For len 3, byte 3 is
                // 0x80 and byte 63 is 24.
                if (at < len)
                    b = p[at];
                else if (at == len)
                    b = 0x80;
                else if (at >= total - 8)
                    b = static_cast<uint8_t>(bits >> (8 * (total - 1 - at)));
                v = (v << 8) | b;
            }
            w[i] = v;
        }
        for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20)
                f = (b & c) | (~b & d), k = 0x5A827999u;
            else if (i < 40)
                f = b ^ c ^ d, k = 0x6ED9EBA1u;
            else if (i < 60)
                f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
            else
                f = b ^ c ^ d, k = 0xCA62C1D6u;
            const uint32_t t = rol(a, 5) + f + e + k + w[i];
            e = d, d = c, c = rol(b, 30), b = a, a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
}

namespace {

constexpr uint8_t kFin = 0x80;

// Sends the status as two big-endian bytes and marks the connection draining, which ends ws_cb's
// loop so no more frames are read.
void send_close(struct mg_connection* c, uint16_t status) {
    const uint8_t payload[2] = {static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)};
    mg_ws_send(c, payload, sizeof payload, WEBSOCKET_OP_CLOSE);
    c->is_draining = 1;
}

// One frame at the start of buf: its header length and payload length; 0 when incomplete.
struct Frame {
    uint8_t b0;
    bool masked;
    size_t header;
    uint64_t len;
};

// A length of 126 or 127 means a 16-bit or 64-bit big-endian length follows, and the mask bit adds
// the 4-byte key: 0xFE then 0x01 0x00 gives len 256 and header 8.
bool read_frame(const uint8_t* buf, size_t avail, Frame* f) {
    if (avail < 2) return false;
    f->b0 = buf[0];
    f->masked = (buf[1] & 0x80) != 0;
    uint64_t len = buf[1] & 0x7F;
    size_t header = 2;
    if (len == 126) {
        if (avail < 4) return false;
        len = (static_cast<uint64_t>(buf[2]) << 8) | buf[3];
        header = 4;
    } else if (len == 127) {
        if (avail < 10) return false;
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | buf[2 + i];
        header = 10;
    }
    if (f->masked) header += 4;
    if (avail < header) return false;
    f->header = header;
    f->len = len;
    return true;
}

void ws_cb(struct mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    if (ev != MG_EV_READ) return;
    // recv: [fragments put together so far][frames not yet read]
    while (!c->is_draining && !c->is_closing) {
        uint8_t* start = c->recv.buf + c->ws_fragments_len;
        const size_t avail = c->recv.len - c->ws_fragments_len;
        Frame f;
        if (!read_frame(start, avail, &f)) break;
        const uint8_t op = f.b0 & 15;
        const bool fin = (f.b0 & kFin) != 0;
        const bool control = (op & 8) != 0;
        // Checked from the header alone, before the payload arrives, so an oversize frame, or one
        // that would push the gathered message past MG_MAX_RECV_SIZE, closes with 1009 without
        // being buffered.
        if (f.len > MG_MAX_RECV_SIZE || c->ws_fragments_len + f.len > MG_MAX_RECV_SIZE) {
            MG_ERROR(("%lu websocket frame too long", c->id));
            send_close(c, 1009);
            return;
        }
        // Opcodes 3 to 7 and above 10 are refused, and control frames must fit in 125 bytes and be
        // final. A continuation needs an open message and a new data opcode needs none, while
        // control frames may come between fragments. The reserved bits must be zero.
        const bool bad_op = (op > 2 && op < 8) || op > 10;
        const bool bad_control = control && (f.len > 125 || !fin);
        const bool bad_sequence =
            (op == WEBSOCKET_OP_CONTINUE) != (c->ws_fragments_op != 0) && !control;
        if (bad_op || bad_control || bad_sequence || (f.b0 & 0x70) != 0) {
            MG_ERROR(("%lu websocket protocol error", c->id));
            send_close(c, 1002);
            return;
        }
        if (avail - f.header < f.len) break;  // the payload is still coming
        uint8_t* payload = start + f.header;
        const size_t len = static_cast<size_t>(f.len);
        if (f.masked) {
            const uint8_t* mask = start + f.header - 4;
            for (size_t i = 0; i < len; ++i) payload[i] ^= mask[i & 3];
        }
        const size_t frame_len = f.header + len;
        if (control) {
            struct mg_ws_message m = {mg_str_n(reinterpret_cast<char*>(payload), len), f.b0};
            if (op == WEBSOCKET_OP_PING) mg_ws_send(c, payload, len, WEBSOCKET_OP_PONG);
            mg_call(c, MG_EV_WS_CTL, &m);
            if (op == WEBSOCKET_OP_CLOSE) {
                // The peer's status is echoed, or 1000 when its payload has fewer than 2 bytes;
                // the handler has already seen the frame.
                const uint16_t status =
                    len >= 2 ? static_cast<uint16_t>((payload[0] << 8) | payload[1]) : 1000;
                send_close(c, status);
            }
            // Only the control frame's bytes go, so fragments gathered before it stay in place.
            mg_iobuf_del(&c->recv, c->ws_fragments_len, frame_len);
            continue;
        }
        // A data frame: its payload joins the fragments so far.
        memmove(c->recv.buf + c->ws_fragments_len, payload, len);
        mg_iobuf_del(&c->recv, c->ws_fragments_len + len, f.header);
        c->ws_fragments_len += len;
        // A continuation keeps the first frame's opcode, which the message reports with the final
        // bit set.
        if (op != WEBSOCKET_OP_CONTINUE) c->ws_fragments_op = op;
        if (!fin) continue;
        struct mg_ws_message m = {
            mg_str_n(reinterpret_cast<char*>(c->recv.buf), c->ws_fragments_len),
            static_cast<uint8_t>(kFin | c->ws_fragments_op)};
        mg_call(c, MG_EV_WS_MSG, &m);
        mg_iobuf_del(&c->recv, 0, c->ws_fragments_len);
        c->ws_fragments_len = 0;
        c->ws_fragments_op = 0;
    }
}

}  // namespace

size_t mg_ws_send(struct mg_connection* c, const void* buf, size_t len, int op) {
    uint8_t header[14];
    size_t n = 0;
    header[n++] = static_cast<uint8_t>(kFin | (op & 15));
    const uint8_t mask_bit = c->is_client ? 0x80 : 0;
    // The 7-bit length holds up to 125. A 200-byte payload takes 126 plus 0x00 0xC8, so a server's
    // header is 4 bytes and a client's is 8.
    if (len < 126) {
        header[n++] = static_cast<uint8_t>(mask_bit | len);
    } else if (len < 65536) {
        header[n++] = static_cast<uint8_t>(mask_bit | 126);
        header[n++] = static_cast<uint8_t>(len >> 8);
        header[n++] = static_cast<uint8_t>(len);
    } else {
        header[n++] = static_cast<uint8_t>(mask_bit | 127);
        for (int i = 7; i >= 0; --i)
            header[n++] = static_cast<uint8_t>(static_cast<uint64_t>(len) >> (8 * i));
    }
    uint8_t mask[4] = {};
    if (c->is_client) {
        mg_random(mask, sizeof mask);
        memcpy(header + n, mask, 4);
        n += 4;
    }
    mg_send(c, header, n);
    // The payload is masked in the send buffer after queuing, and only when that buffer grew by
    // exactly len.
    const size_t at = c->send.len;
    mg_send(c, buf, len);
    if (c->is_client && c->send.len == at + len) {
        for (size_t i = 0; i < len; ++i) c->send.buf[at + i] ^= mask[i & 3];
    }
    return n + len;
}

void mg_ws_upgrade(struct mg_connection* c, struct mg_http_message* hm, const char* fmt, ...) {
    struct mg_str* key = mg_http_get_header(hm, "Sec-WebSocket-Key");
    // The key must fit the 64 bytes kept for it in joined, ahead of the 36-character fixed string.
    // Otherwise the request is answered with 426 and the connection drains.
    if (key == nullptr || key->len > 64) {
        mg_http_reply(c, 426, "Connection: close\r\n", "WS upgrade expected\n");
        c->is_draining = 1;
        return;
    }
    char joined[64 + 37];
    memcpy(joined, key->buf, key->len);
    memcpy(joined + key->len, "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", 36);
    uint8_t digest[20];
    // The accept value is the base64 of the SHA-1 of the key joined with that string; its 20
    // digest bytes make 28 characters.
    mg_sha1(joined, key->len + 36, digest);
    char accept[32];
    mg_base64_encode(digest, sizeof digest, accept, sizeof accept);
    mg_printf(c,
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: %s\r\n",
              accept);
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        mg_vprintf(c, fmt, &ap);
        va_end(ap);
    }
    mg_printf(c, "\r\n");
    c->is_websocket = 1;
    c->is_resp = 0;
    c->pfn = ws_cb;
    c->ws_fragments_len = 0;
    c->ws_fragments_op = 0;
    mg_call(c, MG_EV_WS_OPEN, hm);
}
