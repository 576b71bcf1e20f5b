// The MQTT 3.1.1 and 5 client: packets written and read, and the protocol handler (mongoose.h).
#include <string.h>

#include "mongoose.h"

namespace {

// How a property's value is written on the wire.
enum class PropType : uint8_t { None, Byte, Short, Int, VarInt, String, Binary, Pair };

// Maps a property id to its wire encoding. An id that maps to None is skipped by send_props and
// prop_size, and makes read_prop fail.
PropType prop_type(uint8_t id) {
    switch (id) {
        case MQTT_PROP_PAYLOAD_FORMAT_INDICATOR:
        case MQTT_PROP_REQUEST_PROBLEM_INFORMATION:
        case MQTT_PROP_REQUEST_RESPONSE_INFORMATION:
        case MQTT_PROP_MAXIMUM_QOS:
        case MQTT_PROP_RETAIN_AVAILABLE:
        case MQTT_PROP_WILDCARD_SUBSCRIPTION_AVAILABLE:
        case MQTT_PROP_SUBSCRIPTION_IDENTIFIER_AVAILABLE:
        case MQTT_PROP_SHARED_SUBSCRIPTION_AVAILABLE:
            return PropType::Byte;
        case MQTT_PROP_SERVER_KEEP_ALIVE:
        case MQTT_PROP_RECEIVE_MAXIMUM:
        case MQTT_PROP_TOPIC_ALIAS_MAXIMUM:
        case MQTT_PROP_TOPIC_ALIAS:
            return PropType::Short;
        case MQTT_PROP_MESSAGE_EXPIRY_INTERVAL:
        case MQTT_PROP_SESSION_EXPIRY_INTERVAL:
        case MQTT_PROP_WILL_DELAY_INTERVAL:
        case MQTT_PROP_MAXIMUM_PACKET_SIZE:
            return PropType::Int;
        case MQTT_PROP_SUBSCRIPTION_IDENTIFIER:
            return PropType::VarInt;
        case MQTT_PROP_CONTENT_TYPE:
        case MQTT_PROP_RESPONSE_TOPIC:
        case MQTT_PROP_ASSIGNED_CLIENT_IDENTIFIER:
        case MQTT_PROP_AUTHENTICATION_METHOD:
        case MQTT_PROP_RESPONSE_INFORMATION:
        case MQTT_PROP_SERVER_REFERENCE:
        case MQTT_PROP_REASON_STRING:
            return PropType::String;
        case MQTT_PROP_CORRELATION_DATA:
        case MQTT_PROP_AUTHENTICATION_DATA:
            return PropType::Binary;
        case MQTT_PROP_USER_PROPERTY:
            return PropType::Pair;
        default:
            return PropType::None;
    }
}

// Each byte carries seven bits, so the limits are 128, 128² and 128³. For example, 200 takes 2
// bytes.
size_t varint_size(uint32_t n) {
    return n < 128 ? 1 : n < 16384 ? 2 : n < 2097152 ? 3 : 4;
}

// Writes n as a variable byte integer; its size.
size_t put_varint(uint8_t* out, uint32_t n) {
    // Writes the low seven bits first and sets 0x80 on every byte but the last. For example, 321
    // is 2·128 + 65, so it is written as 0xC1 0x02.
    size_t i = 0;
    do {
        uint8_t b = n % 128;
        n /= 128;
        if (n > 0) b |= 0x80;
        out[i++] = b;
    } while (n > 0 && i < 4);
    return i;
}

// Reads a variable byte integer of at most four bytes at p (len bytes there): its size, 0 when it
// is incomplete, -1 when it is longer than four bytes.
int get_varint(const uint8_t* p, size_t len, uint32_t* value) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (i >= len) return 0;
        // Byte i supplies bits 7i to 7i+6. For example, 0xC1 0x02 gives 65 + (2 << 7) = 321, and
        // the call returns 2.
        v |= static_cast<uint32_t>(p[i] & 0x7F) << (7 * i);
        if ((p[i] & 0x80) == 0) {
            *value = v;
            return static_cast<int>(i + 1);
        }
    }
    return -1;
}

// The id byte plus the encoded value, such as 1+2+len for a string or 1+2+key+2+value for a pair.
// It must match exactly what send_props writes, since the length sent in front of the list is
// taken from here.
size_t prop_size(const struct mg_mqtt_prop& p) {
    switch (prop_type(p.id)) {
        case PropType::Byte:
            return 2;
        case PropType::Short:
            return 3;
        case PropType::Int:
            return 5;
        case PropType::VarInt:
            return 1 + varint_size(p.iv);
        case PropType::String:
        case PropType::Binary:
            return 3 + p.val.len;
        case PropType::Pair:
            return 5 + p.key.len + p.val.len;
        default:
            return 0;  // not written
    }
}

size_t props_size(const struct mg_mqtt_prop* props, size_t count) {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) n += prop_size(props[i]);
    return n;
}

void send_u8(struct mg_connection* c, uint8_t v) {
    mg_send(c, &v, 1);
}

void send_u16(struct mg_connection* c, uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    mg_send(c, b, 2);
}

void send_u32(struct mg_connection* c, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    mg_send(c, b, 4);
}

void send_varint(struct mg_connection* c, uint32_t v) {
    uint8_t b[4];
    mg_send(c, b, put_varint(b, v));
}

// Writes a 16-bit big-endian length, then the bytes.
void send_str(struct mg_connection* c, struct mg_str s) {
    send_u16(c, static_cast<uint16_t>(s.len));
    mg_send(c, s.buf, s.len);
}

void send_props(struct mg_connection* c, const struct mg_mqtt_prop* props, size_t count) {
    // The leading varint counts the list's bytes, not its properties.
    send_varint(c, static_cast<uint32_t>(props_size(props, count)));
    for (size_t i = 0; i < count; ++i) {
        const struct mg_mqtt_prop& p = props[i];
        const PropType t = prop_type(p.id);
        if (t == PropType::None) continue;
        send_u8(c, p.id);
        switch (t) {
            case PropType::Byte:
                send_u8(c, static_cast<uint8_t>(p.iv));
                break;
            case PropType::Short:
                send_u16(c, static_cast<uint16_t>(p.iv));
                break;
            case PropType::Int:
                send_u32(c, p.iv);
                break;
            case PropType::VarInt:
                send_varint(c, p.iv);
                break;
            case PropType::String:
            case PropType::Binary:
                send_str(c, p.val);
                break;
            case PropType::Pair:
                send_str(c, p.key);
                send_str(c, p.val);
                break;
            default:
                break;
        }
    }
}

// The size a property list takes with its length in front (none before version 5).
size_t props_block(const struct mg_connection* c, const struct mg_mqtt_prop* props, size_t n) {
    // Before version 5 it returns 0, so the length sums in login, pub and sub add nothing for
    // properties. For example, one Byte property gives size 2 and a block of 3.
    if (!c->is_mqtt5) return 0;
    const size_t size = props_size(props, n);
    return varint_size(static_cast<uint32_t>(size)) + size;
}

// Never returns 0: a counter that wraps to 0 is moved on to 1.
uint16_t next_id(struct mg_connection* c) {
    if (++c->mqtt_last_id == 0) c->mqtt_last_id = 1;
    return c->mqtt_last_id;
}

// Reads one property at p (end: the end of the property list): its size, 0 when it does not fit
// or its id is unknown.
size_t read_prop(const uint8_t* p, const uint8_t* end, struct mg_mqtt_prop* prop) {
    if (p >= end) return 0;
    memset(prop, 0, sizeof *prop);
    prop->id = p[0];
    const uint8_t* q = p + 1;
    // room is measured once, just after the id, and only the fixed-size cases check it. get_str
    // re-checks against q as q advances, so a pair's second string is bounded too.
    const size_t room = static_cast<size_t>(end - q);
    auto get_str = [&](struct mg_str* s) {
        if (static_cast<size_t>(end - q) < 2) return false;
        const size_t n = static_cast<size_t>(q[0]) << 8 | q[1];
        if (static_cast<size_t>(end - q) < 2 + n) return false;
        *s = mg_str_n(reinterpret_cast<const char*>(q + 2), n);
        q += 2 + n;
        return true;
    };
    switch (prop_type(prop->id)) {
        case PropType::Byte:
            if (room < 1) return 0;
            prop->iv = q[0];
            q += 1;
            break;
        case PropType::Short:
            if (room < 2) return 0;
            prop->iv = static_cast<uint32_t>(q[0]) << 8 | q[1];
            q += 2;
            break;
        case PropType::Int:
            if (room < 4) return 0;
            prop->iv = static_cast<uint32_t>(q[0]) << 24 | static_cast<uint32_t>(q[1]) << 16 |
                       static_cast<uint32_t>(q[2]) << 8 | q[3];
            q += 4;
            break;
        case PropType::VarInt: {
            const int n = get_varint(q, room, &prop->iv);
            if (n <= 0) return 0;
            q += n;
            break;
        }
        case PropType::String:
        case PropType::Binary:
            if (!get_str(&prop->val)) return 0;
            break;
        case PropType::Pair:
            if (!get_str(&prop->key) || !get_str(&prop->val)) return 0;
            break;
        default:
            return 0;
    }
    return static_cast<size_t>(q - p);
}

// Reads a property list at p (end: the end of its packet) into m: false when it runs past.
bool read_props(const uint8_t* start, const uint8_t* p, const uint8_t* end,
                struct mg_mqtt_message* m, const uint8_t** after) {
    // Checks every property in the list but stores none of them. It keeps only the list's offset
    // from the packet start and its size, which mg_mqtt_next_prop walks later.
    uint32_t size = 0;
    const int n = get_varint(p, static_cast<size_t>(end - p), &size);
    // Comparing size with the remaining bytes, rather than adding first, keeps the bound check
    // from overflowing.
    if (n <= 0 || size > static_cast<size_t>(end - p) - static_cast<size_t>(n)) return false;
    const uint8_t* first = p + n;
    const uint8_t* stop = first + size;
    for (const uint8_t* q = first; q < stop;) {
        struct mg_mqtt_prop prop;
        const size_t used = read_prop(q, stop, &prop);
        if (used == 0) return false;
        q += used;
    }
    m->props_start = static_cast<size_t>(first - start);
    m->props_size = size;
    *after = stop;
    return true;
}

void mqtt_handler(struct mg_connection* c, int ev, void*);

}  // namespace

// Returns MQTT_INCOMPLETE until a whole packet is in buf. Strings in m point into buf, so they are
// valid only while buf is unchanged. Packet kinds not handled below parse with only cmd, qos and
// dgram set.
int mg_mqtt_parse(const uint8_t* buf, size_t len, uint8_t version, struct mg_mqtt_message* m) {
    memset(m, 0, sizeof *m);
    if (len < 2) return MQTT_INCOMPLETE;
    uint32_t rl = 0;
    const int n = get_varint(buf + 1, len - 1, &rl);
    if (n < 0) return MQTT_MALFORMED;
    if (n == 0) return MQTT_INCOMPLETE;
    // The type byte, the length varint, then the body. For example, 0x30 0x05 gives cmd 3
    // (PUBLISH), rl 5 and total 7.
    const size_t total = 1 + static_cast<size_t>(n) + rl;
    // An oversized packet is reported as malformed rather than incomplete, so the handler drops
    // the buffer instead of waiting for bytes that could never be taken in.
    if (total > MG_MAX_RECV_SIZE) return MQTT_MALFORMED;
    if (len < total) return MQTT_INCOMPLETE;
    m->cmd = buf[0] >> 4;
    m->qos = (buf[0] >> 1) & 3;
    m->dgram = mg_str_n(reinterpret_cast<const char*>(buf), total);
    const uint8_t* p = buf + 1 + n;
    const uint8_t* const end = buf + total;
    const bool v5 = version == 5;
    auto room = [&] { return static_cast<size_t>(end - p); };
    switch (m->cmd) {
        case MQTT_CMD_CONNACK:
            if (room() < 2) return MQTT_MALFORMED;
            // p[0] holds the session-present flag; p[1] is the return or reason code kept in ack.
            m->ack = p[1];
            p += 2;
            if (v5 && p < end && !read_props(buf, p, end, m, &p)) return MQTT_MALFORMED;
            break;
        case MQTT_CMD_PUBACK:
        case MQTT_CMD_PUBREC:
        case MQTT_CMD_PUBREL:
        case MQTT_CMD_PUBCOMP:
        case MQTT_CMD_SUBACK:
        case MQTT_CMD_UNSUBACK:
            if (room() < 2) return MQTT_MALFORMED;
            m->id = static_cast<uint16_t>(p[0] << 8 | p[1]);
            p += 2;
            if (m->cmd == MQTT_CMD_SUBACK || m->cmd == MQTT_CMD_UNSUBACK) {
                if (v5 && !read_props(buf, p, end, m, &p)) return MQTT_MALFORMED;
                if (p >= end) return MQTT_MALFORMED;  // at least one reason code
                // Keeps the last reason code in the packet as ack.
                m->ack = end[-1];
            } else if (p < end) {
                m->ack = *p++;  // a reason code, then properties
                if (v5 && p < end && !read_props(buf, p, end, m, &p)) return MQTT_MALFORMED;
            }
            break;
        case MQTT_CMD_PUBLISH: {
            // The two qos bits read as 3 are rejected.
            if (m->qos > 2) return MQTT_MALFORMED;
            if (room() < 2) return MQTT_MALFORMED;
            const size_t tlen = static_cast<size_t>(p[0]) << 8 | p[1];
            if (room() < 2 + tlen) return MQTT_MALFORMED;
            m->topic = mg_str_n(reinterpret_cast<const char*>(p + 2), tlen);
            p += 2 + tlen;
            if (m->qos > 0) {
                if (room() < 2) return MQTT_MALFORMED;
                m->id = static_cast<uint16_t>(p[0] << 8 | p[1]);
                p += 2;
            }
            if (v5 && !read_props(buf, p, end, m, &p)) return MQTT_MALFORMED;
            // The payload is everything after the properties, up to the packet's end; it may be
            // empty.
            m->data = mg_str_n(reinterpret_cast<const char*>(p), room());
            break;
        }
        default:
            break;
    }
    return MQTT_OK;
}

// To walk the properties, start with ofs 0 and pass each result back in. It returns 0 at the end
// of the list or at a property that does not parse.
size_t mg_mqtt_next_prop(struct mg_mqtt_message* m, struct mg_mqtt_prop* prop, size_t ofs) {
    if (ofs >= m->props_size) return 0;
    const auto* start = reinterpret_cast<const uint8_t*>(m->dgram.buf) + m->props_start;
    const size_t used = read_prop(start + ofs, start + m->props_size, prop);
    return used == 0 ? 0 : ofs + used;
}

// Only the low four bits of flags are kept, below the command in the high nibble.
void mg_mqtt_send_header(struct mg_connection* c, uint8_t cmd, uint8_t flags, uint32_t len) {
    send_u8(c, static_cast<uint8_t>(cmd << 4 | (flags & 15)));
    send_varint(c, len);
}

void mg_mqtt_login(struct mg_connection* c, const struct mg_mqtt_opts* opts) {
    // Any version other than 5 is sent as 4. is_mqtt5 is set before props_block runs, because
    // props_block reads it.
    const uint8_t version = opts->version == 5 ? 5 : 4;
    c->is_mqtt5 = version == 5;
    uint8_t flags = 0;
    if (opts->clean) flags |= 0x02;
    const bool will = opts->topic.len > 0;
    if (will) {
        // In the flags byte, 0x02 is clean session, 0x04 marks a will, the will qos goes in bits 3
        // and 4, and 0x20 makes the will retained.
        flags |= 0x04 | static_cast<uint8_t>((opts->qos & 3) << 3);
        if (opts->retain) flags |= 0x20;
    }
    if (opts->pass.len > 0) flags |= 0x40;
    if (opts->user.len > 0) flags |= 0x80;
    // 10 covers the six-byte protocol name, the version, the flags and the 2-byte keepalive; the
    // next 2 is the client id's length prefix. The write order below must match these sums.
    size_t len = 10 + props_block(c, opts->props, opts->num_props) + 2 + opts->client_id.len;
    if (will) {
        // The 4 covers the length prefixes of the will topic and the will message.
        len += props_block(c, opts->will_props, opts->num_will_props) + 4 + opts->topic.len +
               opts->message.len;
    }
    if (opts->user.len > 0) len += 2 + opts->user.len;
    if (opts->pass.len > 0) len += 2 + opts->pass.len;
    mg_mqtt_send_header(c, MQTT_CMD_CONNECT, 0, static_cast<uint32_t>(len));
    static const uint8_t kName[] = {0, 4, 'M', 'Q', 'T', 'T'};
    mg_send(c, kName, sizeof kName);
    send_u8(c, version);
    send_u8(c, flags);
    send_u16(c, opts->keepalive);
    if (c->is_mqtt5) send_props(c, opts->props, opts->num_props);
    send_str(c, opts->client_id);
    if (will) {
        if (c->is_mqtt5) send_props(c, opts->will_props, opts->num_will_props);
        send_str(c, opts->topic);
        send_str(c, opts->message);
    }
    if (opts->user.len > 0) send_str(c, opts->user);
    if (opts->pass.len > 0) send_str(c, opts->pass);
}

uint16_t mg_mqtt_pub(struct mg_connection* c, const struct mg_mqtt_opts* opts) {
    const uint8_t qos = opts->qos > 2 ? 2 : opts->qos;
    uint16_t id = 0;
    // Retain is bit 0, qos is in bits 1 and 2, and 0x08 marks a resend that reuses retransmit_id.
    uint8_t flags = static_cast<uint8_t>(qos << 1);
    if (opts->retain) flags |= 1;
    if (opts->retransmit_id != 0) flags |= 0x08;
    // For example, topic "a/b", a 5-byte message, qos 1 and version 4 give 2 + 3 + 5 + 2 = 12.
    size_t len =
        2 + opts->topic.len + opts->message.len + props_block(c, opts->props, opts->num_props);
    if (qos > 0) len += 2;
    mg_mqtt_send_header(c, MQTT_CMD_PUBLISH, flags, static_cast<uint32_t>(len));
    send_str(c, opts->topic);
    if (qos > 0) {
        // Returns 0 for qos 0, since no packet id is sent then.
        id = opts->retransmit_id != 0 ? opts->retransmit_id : next_id(c);
        send_u16(c, id);
    }
    if (c->is_mqtt5) send_props(c, opts->props, opts->num_props);
    mg_send(c, opts->message.buf, opts->message.len);
    return id;
}

void mg_mqtt_sub(struct mg_connection* c, const struct mg_mqtt_opts* opts) {
    // 2 covers the packet id, 2 + topic.len the topic with its prefix, and 1 the options byte.
    // Flag value 2 is the one SUBSCRIBE requires.
    const size_t len = 2 + props_block(c, opts->props, opts->num_props) + 2 + opts->topic.len + 1;
    mg_mqtt_send_header(c, MQTT_CMD_SUBSCRIBE, 2, static_cast<uint32_t>(len));
    send_u16(c, next_id(c));
    if (c->is_mqtt5) send_props(c, opts->props, opts->num_props);
    send_str(c, opts->topic);
    send_u8(c, opts->qos > 2 ? 2 : opts->qos);
}

void mg_mqtt_ping(struct mg_connection* c) {
    mg_mqtt_send_header(c, MQTT_CMD_PINGREQ, 0, 0);
}

void mg_mqtt_pong(struct mg_connection* c) {
    mg_mqtt_send_header(c, MQTT_CMD_PINGRESP, 0, 0);
}

void mg_mqtt_disconnect(struct mg_connection* c, const struct mg_mqtt_opts* opts) {
    // Under version 5 the block is at least one byte, so any disconnect with opts carries a reason
    // code and properties. Without opts, or before version 5, the body is empty.
    const size_t block = opts != nullptr ? props_block(c, opts->props, opts->num_props) : 0;
    mg_mqtt_send_header(c, MQTT_CMD_DISCONNECT, 0,
                        static_cast<uint32_t>(block > 0 ? 1 + block : 0));
    if (block > 0) {
        send_u8(c, 0);  // normal disconnection
        send_props(c, opts->props, opts->num_props);
    }
}

struct mg_connection* mg_mqtt_connect(struct mg_mgr* mgr, const char* url,
                                      const struct mg_mqtt_opts* opts, mg_event_handler_t fn,
                                      void* fn_data) {
    // Installs mqtt_handler as the protocol handler and sets is_mqtt5 before the login is queued.
    // With opts NULL, nothing is sent and incoming packets are parsed as version 4.
    struct mg_connection* c = mg_connect(mgr, url, fn, fn_data);
    if (c == nullptr) return nullptr;
    c->pfn = mqtt_handler;
    c->is_mqtt5 = opts != nullptr && opts->version == 5;
    if (opts != nullptr && !c->is_closing) mg_mqtt_login(c, opts);
    return c;
}

namespace {

// Sends a packet whose body is just the 2-byte packet id.
void answer(struct mg_connection* c, uint8_t cmd, uint8_t flags, uint16_t id) {
    mg_mqtt_send_header(c, cmd, flags, 2);
    send_u16(c, id);
}

// Handles every complete packet in the receive buffer, one after another. MG_EV_MQTT_CMD fires for
// each packet before the per-command handling.
void mqtt_handler(struct mg_connection* c, int ev, void*) {
    if (ev != MG_EV_READ) return;
    for (;;) {
        struct mg_mqtt_message mm;
        const int r = mg_mqtt_parse(c->recv.buf, c->recv.len, c->is_mqtt5 ? 5 : 4, &mm);
        if (r == MQTT_INCOMPLETE) break;
        if (r == MQTT_MALFORMED) {
            mg_error(c, "MQTT malformed packet");
            // The whole buffer is dropped, since packet boundaries after a malformed one cannot be
            // found.
            c->recv.len = 0;
            break;
        }
        mg_call(c, MG_EV_MQTT_CMD, &mm);
        switch (mm.cmd) {
            case MQTT_CMD_CONNACK: {
                int code = mm.ack;
                mg_call(c, MG_EV_MQTT_OPEN, &code);
                // A nonzero CONNACK code closes the connection after the handler has seen it.
                if (code != 0) c->is_closing = 1;
                break;
            }
            case MQTT_CMD_PUBLISH:
                // The acknowledgement is queued before MG_EV_MQTT_MSG fires.
                if (mm.qos == 1) answer(c, MQTT_CMD_PUBACK, 0, mm.id);
                if (mm.qos == 2) answer(c, MQTT_CMD_PUBREC, 0, mm.id);
                mg_call(c, MG_EV_MQTT_MSG, &mm);
                break;
            case MQTT_CMD_PUBREC:
                // PUBREL must carry flag value 2.
                answer(c, MQTT_CMD_PUBREL, 2, mm.id);
                break;
            case MQTT_CMD_PUBREL:
                answer(c, MQTT_CMD_PUBCOMP, 0, mm.id);
                break;
            default:
                break;
        }
        if (c->is_closing) {
            c->recv.len = 0;
            break;
        }
        // The packet is removed only after all handling is done, because mm's strings point into
        // recv.
        mg_iobuf_del(&c->recv, 0, mm.dgram.len);
    }
}

}  // namespace
