// HTTP/1.1: the head's parser, the server's and client's message framing (Content-Length and
// chunked bodies), replies, headers and form variables.
#include <stdlib.h>
#include <string.h>

#include "mongoose.h"

namespace {

// Only space and tab count here, because CR is already removed by next_line.
bool is_space(char c) {
    return c == ' ' || c == '\t';
}

// Returns a narrower view of the same bytes; nothing is copied.
struct mg_str trim(struct mg_str s) {
    while (s.len > 0 && is_space(s.buf[0])) ++s.buf, --s.len;
    while (s.len > 0 && is_space(s.buf[s.len - 1])) --s.len;
    return s;
}

// The length of the head up to and including its blank line; 0 when not complete; -1 when a
// byte no head may hold comes first.
int head_length(const char* s, size_t len) {
    // For example, "GET / HTTP/1.1\r\n\r\n" is 18 bytes: the LF at 15 is followed by CR LF, so
    // this returns 18. A bare LF LF also ends the head. Bytes of 0x80 and above pass.
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 && c != '\r' && c != '\n' && c != '\t') return -1;
        if (c == 0x7F) return -1;
        if (c == '\n') {
            if (i + 1 < len && s[i + 1] == '\n') return static_cast<int>(i + 2);
            if (i + 2 < len && s[i + 1] == '\r' && s[i + 2] == '\n') return static_cast<int>(i + 3);
        }
    }
    return 0;
}

// The next line of [p, end): its text without CR LF; p moves past it.
struct mg_str next_line(const char*& p, const char* end) {
    const char* start = p;
    while (p < end && *p != '\n') ++p;
    struct mg_str line = mg_str_n(start, static_cast<size_t>(p - start));
    // One trailing CR is dropped, so lines ending in a bare LF are accepted too.
    if (line.len > 0 && line.buf[line.len - 1] == '\r') --line.len;
    // A last line without an LF leaves p at end.
    if (p < end) ++p;
    return line;
}

// Any printable byte other than space and ':'; it is used for methods and header names.
bool is_token_char(char c) {
    return c > 0x20 && c < 0x7F && c != ':';
}

}  // namespace

// Returns the head's length, 0 while the head is incomplete, -1 when it is malformed, or -2 for
// too many headers. hm points into s, and body.len may exceed the bytes held.
int mg_http_parse(const char* s, size_t len, struct mg_http_message* hm) {
    const int n = head_length(s, len);
    if (n <= 0) return n;
    memset(hm, 0, sizeof *hm);
    hm->message = hm->head = mg_str_n(s, static_cast<size_t>(n));
    hm->body = mg_str_n(s + n, 0);
    const char* p = s;
    const char* end = s + n;
    struct mg_str first = next_line(p, end);
    // method SP uri SP proto, or proto SP status SP reason
    struct mg_str parts[3];
    size_t k = 0;
    // Splits on spaces, but the third part runs to the line's end. "HTTP/1.1 404 Not Found" gives
    // method "HTTP/1.1", uri "404" and proto "Not Found".
    for (size_t i = 0; i < first.len && k < 3;) {
        while (i < first.len && first.buf[i] == ' ') ++i;
        const size_t start = i;
        while (i < first.len && (first.buf[i] != ' ' || k == 2)) ++i;
        if (i > start) parts[k++] = mg_str_n(first.buf + start, i - start);
    }
    // A response line may lack a reason phrase, but it needs at least two parts.
    if (k < 2) return -1;
    const bool is_response = parts[0].len >= 5 && memcmp(parts[0].buf, "HTTP/", 5) == 0;
    hm->method = parts[0];
    hm->uri = parts[1];
    hm->proto = k > 2 ? parts[2] : mg_str_n(nullptr, 0);
    // A request needs exactly three parts, with a version that starts "HTTP/".
    if (!is_response) {
        if (k != 3 || hm->proto.len < 5 || memcmp(hm->proto.buf, "HTTP/", 5) != 0) return -1;
        for (size_t i = 0; i < hm->method.len; ++i) {
            if (!is_token_char(hm->method.buf[i])) return -1;
        }
    }
    // The query string after '?'.
    for (size_t i = 0; i < hm->uri.len; ++i) {
        // The query leaves out the '?', and uri is cut before it. Without a '?', query stays empty
        // from the memset.
        if (hm->uri.buf[i] == '?') {
            hm->query = mg_str_n(hm->uri.buf + i + 1, hm->uri.len - i - 1);
            hm->uri.len = i;
            break;
        }
    }
    size_t count = 0;
    for (;;) {
        struct mg_str line = next_line(p, end);
        // The head's blank line ends the loop. head_length guaranteed that one exists before end.
        if (line.len == 0) break;
        if (count >= MG_MAX_HTTP_HEADERS) return -2;
        size_t colon = 0;
        // A space or tab before the colon fails this check and returns -1. Later lines are not
        // unfolded.
        while (colon < line.len && line.buf[colon] != ':') {
            if (!is_token_char(line.buf[colon])) return -1;
            ++colon;
        }
        if (colon == 0 || colon == line.len) return -1;
        hm->headers[count].name = mg_str_n(line.buf, colon);
        hm->headers[count].value = trim(mg_str_n(line.buf + colon + 1, line.len - colon - 1));
        ++count;
    }
    struct mg_str* cl = mg_http_get_header(hm, "Content-Length");
    if (cl != nullptr) {
        size_t body = 0;
        // A non-numeric Content-Length makes the head malformed.
        if (!mg_to_size_t(*cl, &body)) return -1;
        hm->body.len = body;
        hm->message.len = static_cast<size_t>(n) + body;
    } else if (is_response && mg_http_get_header(hm, "Transfer-Encoding") == nullptr) {
        // A response without a length lasts until the connection closes.
        const int status = mg_http_status(hm);
        // 1xx, 204 and 304 responses carry no body. Other responses get SIZE_MAX/2 as a length
        // that never completes; http_cb cuts it to the bytes held at MG_EV_CLOSE.
        if (status >= 200 && status != 204 && status != 304) {
            hm->body.len = static_cast<size_t>(-1) / 2;
            hm->message.len = hm->body.len;
        }
    }
    return n;
}

// Matches names case-insensitively and returns the first match. The walk stops at the first empty
// name, and the headers after those parsed are zero from the memset.
struct mg_str* mg_http_get_header(struct mg_http_message* hm, const char* name) {
    const struct mg_str wanted = mg_str(name);
    for (auto& h : hm->headers) {
        if (h.name.len == 0) break;
        if (mg_strcasecmp(h.name, wanted) == 0) return &h.value;
    }
    return nullptr;
}

// Reads the first three characters of uri: "404" gives 404, "20" gives 20, and "2x0" gives 0.
int mg_http_status(const struct mg_http_message* hm) {
    int status = 0;
    for (size_t i = 0; i < hm->uri.len && i < 3; ++i) {
        if (hm->uri.buf[i] < '0' || hm->uri.buf[i] > '9') return 0;
        status = status * 10 + (hm->uri.buf[i] - '0');
    }
    return status;
}

// For example, "a%20b+c" with form set decodes to "a b c" and returns 5 when to_len is at least 6.
// With to_len 5 there is no room for the zero byte, so the result is -1.
int mg_url_decode(const char* s, size_t n, char* to, size_t to_len, int form) {
    size_t i = 0, j = 0;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (; i < n && j < to_len; ++i, ++j) {
        if (s[i] == '%') {
            // An escape cut short, as in a trailing "%2", fails.
            if (i + 2 >= n) return -1;
            const int a = hex(s[i + 1]), b = hex(s[i + 2]);
            if (a < 0 || b < 0) return -1;
            to[j] = static_cast<char>(a * 16 + b);
            i += 2;
        } else if (form && s[i] == '+') {
            to[j] = ' ';
        } else {
            to[j] = s[i];
        }
    }
    if (j < to_len) to[j] = '\0';
    return i >= n && j < to_len ? static_cast<int>(j) : -1;
}

struct mg_str mg_http_var(struct mg_str buf, struct mg_str name) {
    struct mg_str entry, rest = buf;
    while (mg_span(rest, &entry, &rest, '&')) {
        struct mg_str key, value;
        // The key must match exactly, case included. key.len < entry.len rejects a split whose key
        // takes the whole entry. The value is returned still encoded.
        if (mg_span(entry, &key, &value, '=') && mg_strcmp(key, name) == 0 && key.len < entry.len) {
            return value;
        }
    }
    return mg_str_n(nullptr, 0);
}

// Returns -2 for no destination, -1 for empty input, -4 when the name is absent, -3 when decoding
// fails or the result does not fit, and otherwise the length. "x=1&name=a%2Bb" gives "a+b" for
// name, with length 3.
int mg_http_get_var(const struct mg_str* buf, const char* name, char* dst, size_t dst_len) {
    if (dst != nullptr && dst_len > 0) dst[0] = '\0';
    if (dst == nullptr || dst_len == 0) return -2;
    if (buf->buf == nullptr || name == nullptr || buf->len == 0) return -1;
    struct mg_str v = mg_http_var(*buf, mg_str(name));
    if (v.buf == nullptr) return -4;
    const int len = mg_url_decode(v.buf, v.len, dst, dst_len, 1);
    if (len < 0) {
        dst[0] = '\0';
        return -3;
    }
    return len;
}

const char* mg_http_status_code_str(int status_code) {
    switch (status_code) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 426:
            return "Upgrade Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        // Any code not listed gets "OK" as its reason text.
        default:
            return "OK";
    }
}

// The body is formatted first so its Content-Length is known. headers must end each line with CR
// LF itself. Clearing is_resp records that the pending request has its reply.
void mg_http_reply(struct mg_connection* c, int code, const char* headers, const char* fmt, ...) {
    struct mg_iobuf body = {nullptr, 0, 0, 256};
    va_list ap;
    va_start(ap, fmt);
    mg_vxprintf(mg_pfn_iobuf, &body, fmt, &ap);
    va_end(ap);
    mg_printf(c, "HTTP/1.1 %d %s\r\n%sContent-Length: %lu\r\n\r\n", code,
              mg_http_status_code_str(code), headers == nullptr ? "" : headers,
              static_cast<unsigned long>(body.len));
    mg_send(c, body.buf, body.len);
    mg_iobuf_free(&body);
    c->is_resp = 0;
}

namespace {

// The refusal of a request that cannot be served: its status, then the connection ends once the
// reply is out. Nothing more is read from it.
void refuse(struct mg_connection* c, int code) {
    // Clearing pfn stops http_cb's loop and any later parsing. is_draining makes mg_mgr_poll stop
    // reading and close once the reply is sent. recv.len 0 throws away the bytes held.
    MG_ERROR(("%lu HTTP %d", c->id, code));
    mg_http_reply(c, code, "Connection: close\r\n", "%s\n", mg_http_status_code_str(code));
    c->is_draining = 1;
    c->pfn = nullptr;  // the rest of the bytes are not looked at
    c->recv.len = 0;
}

int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// A chunked body starting at buf: 1 with its decoded length and the bytes it takes when complete,
// 0 when more must come, -1 when it is malformed, -2 when it is longer than the limit.
int walk_chunks(const char* buf, size_t len, size_t* decoded, size_t* raw, bool move) {
    // It runs in two passes: a check with move false, then, once complete, a second pass with move
    // true that packs the decoded data to buf's start. "5\r\nhello\r\n0\r\n\r\n" gives decoded 5
    // and raw 15.
    size_t i = 0, out = 0;
    char* dst = const_cast<char*>(buf);
    for (;;) {
        size_t size = 0, digits = 0;
        while (i < len && hex_digit(buf[i]) >= 0) {
            // At most eight hex digits are accepted, so size never exceeds 0xFFFFFFFF.
            if (++digits > 8) return -1;
            size = size * 16 + static_cast<size_t>(hex_digit(buf[i++]));
        }
        // The digits reached the end of the bytes held, so the size line may still be growing.
        if (i >= len) return 0;
        if (digits == 0) return -1;
        // Chunk extensions up to the line's end.
        size_t ext = 0;
        while (i < len && buf[i] != '\n') {
            // Extensions are capped at 256 bytes, and the CR before the LF counts toward them.
            if (++ext > 256) return -1;
            ++i;
        }
        if (i >= len) return 0;
        ++i;
        // The running total is checked when each chunk is declared, before its data arrives, so an
        // oversized body is refused early.
        if (out + size > MG_MAX_RECV_SIZE) return -2;
        if (size == 0) {
            // The trailer: lines up to a blank one.
            for (;;) {
                size_t start = i;
                while (i < len && buf[i] != '\n') ++i;
                if (i >= len) return 0;
                const size_t line = i - start;
                ++i;
                // A blank line, either bare LF or CR LF, ends the trailer.
                if (line == 0 || (line == 1 && buf[start] == '\r')) break;
                if (line > 1024) return -1;
            }
            *decoded = out;
            *raw = i;
            return 1;
        }
        if (len - i < size + 2) {
            // When the data and one more byte are held and that byte is neither CR nor LF, the
            // chunk is malformed already.
            if (len - i >= size + 1 && buf[i + size] != '\r' && buf[i + size] != '\n') return -1;
            return 0;
        }
        // The destination never passes the source, and memmove handles the overlap.
        if (move) memmove(dst + out, buf + i, size);
        out += size;
        i += size;
        // A bare LF after the data is accepted.
        if (buf[i] == '\r') ++i;
        if (i >= len) return 0;
        if (buf[i] != '\n') return -1;
        ++i;
    }
}

void http_cb(struct mg_connection* c, int ev, void* ev_data);

// Handles MG_EV_READ and MG_EV_CLOSE; the close event completes responses that last until the
// close. It serves each complete message held (pipelining) from ofs and drops the consumed prefix
// once at the end.
void http_cb(struct mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    if (ev != MG_EV_READ && ev != MG_EV_CLOSE) return;
    size_t ofs = 0;
    while (c->pfn == http_cb && ofs < c->recv.len && !c->is_draining) {
        char* buf = reinterpret_cast<char*>(c->recv.buf) + ofs;
        const size_t avail = c->recv.len - ofs;
        struct mg_http_message hm;
        const int n = mg_http_parse(buf, avail, &hm);
        // A head is too long with -2 (too many headers), while still incomplete past
        // MG_HTTP_MAX_HEAD_SIZE, or when complete but over that size. A server then answers 431,
        // and a client gets an error.
        if (n == -2 || (n == 0 && avail > MG_HTTP_MAX_HEAD_SIZE) ||
            (n > 0 && static_cast<size_t>(n) > MG_HTTP_MAX_HEAD_SIZE)) {
            if (c->is_accepted)
                refuse(c, 431);
            else
                mg_error(c, "HTTP head too long");
            return;
        }
        if (n < 0) {
            if (c->is_accepted)
                refuse(c, 400);
            else
                mg_error(c, "HTTP parse");
            return;
        }
        if (n == 0) break;
        // Accepted connections parse requests; all others parse responses.
        const bool is_response = !c->is_accepted;
        struct mg_str* te = mg_http_get_header(&hm, "Transfer-Encoding");
        const bool chunked = te != nullptr && mg_strcasecmp(*te, mg_str("chunked")) == 0;
        // Any Transfer-Encoding other than exactly "chunked", case aside, is refused, for example
        // "gzip, chunked".
        if (te != nullptr && !chunked) {
            if (c->is_accepted)
                refuse(c, 400);
            else
                mg_error(c, "Invalid Transfer-Encoding");
            return;
        }
        // A body longer than the receive limit is refused unless the handler takes it over at
        // its head (an upload or a download that streams it).
        const bool too_long =
            !chunked && hm.body.len > MG_MAX_RECV_SIZE &&
            !(is_response && mg_http_get_header(&hm, "Content-Length") == nullptr);
        if (ev == MG_EV_CLOSE && is_response &&
            mg_http_get_header(&hm, "Content-Length") == nullptr && !chunked) {
            // A response that lasts until the close: what came is the body.
            hm.body.len = avail - static_cast<size_t>(n);
            hm.message.len = avail;
        }
        // The event is raised again on each read while the body is incomplete, because that case
        // breaks without consuming. Handlers may therefore see it more than once for one message.
        mg_call(c, MG_EV_HTTP_HDRS, &hm);
        // The handler took over if it changed pfn, closed or began draining.
        if (c->pfn != http_cb || c->is_closing || c->is_draining) break;  // taken over
        if (too_long) {
            if (c->is_accepted)
                refuse(c, 413);
            else
                mg_error(c, "HTTP body too long");
            return;
        }
        size_t consumed = hm.message.len;
        if (chunked) {
            size_t decoded = 0, raw = 0;
            // The check pass moves nothing, so an incomplete body stays intact for the next read.
            const int r =
                walk_chunks(buf + n, avail - static_cast<size_t>(n), &decoded, &raw, false);
            if (r == -2) {
                if (c->is_accepted)
                    refuse(c, 413);
                else
                    mg_error(c, "HTTP body too long");
                return;
            }
            if (r < 0) {
                if (c->is_accepted)
                    refuse(c, 400);
                else
                    mg_error(c, "Invalid chunk");
                return;
            }
            if (r == 0) {
                // read_conn stops reading at MG_MAX_RECV_SIZE, so waiting here would stall
                // forever.
                if (avail >= MG_MAX_RECV_SIZE) {
                    if (c->is_accepted)
                        refuse(c, 413);
                    else
                        mg_error(c, "HTTP body too long");
                    return;
                }
                break;
            }
            // Packs the decoded data right after the head, where hm.body already points. The bytes
            // consumed are the raw ones, which are longer.
            walk_chunks(buf + n, avail - static_cast<size_t>(n), &decoded, &raw, true);
            hm.body.len = decoded;
            hm.message.len = static_cast<size_t>(n) + decoded;
            consumed = static_cast<size_t>(n) + raw;
        } else if (hm.message.len > avail) {
            struct mg_str* expect = mg_http_get_header(&hm, "Expect");
            if (c->is_accepted && !c->is_continue_sent && expect != nullptr &&
                mg_strcasecmp(*expect, mg_str("100-continue")) == 0) {
                mg_printf(c, "HTTP/1.1 100 Continue\r\n\r\n");
                c->is_continue_sent = 1;
            }
            break;  // the body is still coming
        }
        // Marks a reply as owed; mg_http_reply clears it.
        if (c->is_accepted) c->is_resp = 1;
        c->is_continue_sent = 0;
        mg_call(c, MG_EV_HTTP_MSG, &hm);
        if (c->is_accepted) {
            struct mg_str* cc = mg_http_get_header(&hm, "Connection");
            // Set after the handler ran, so its reply goes out before the close. The loop then
            // stops, and pipelined bytes are left unread.
            if (cc != nullptr && mg_strcasecmp(*cc, mg_str("close")) == 0) c->is_draining = 1;
        }
        ofs += consumed;
        // Bytes after the upgrading message stay in recv for the new handler.
        if (c->pfn != http_cb) break;  // upgraded or taken over
    }
    if (ofs > 0) mg_iobuf_del(&c->recv, 0, ofs);
}

}  // namespace

struct mg_connection* mg_http_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                     void* fn_data) {
    struct mg_connection* c = mg_listen(mgr, url, fn, fn_data);
    // pfn is set after mg_listen's MG_EV_OPEN, so no OPEN reaches http_cb. Accepted connections
    // copy pfn from this listener.
    if (c != nullptr) c->pfn = http_cb;
    return c;
}

struct mg_connection* mg_http_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                      void* fn_data) {
    struct mg_connection* c = mg_connect(mgr, url, fn, fn_data);
    // For a literal address, MG_EV_RESOLVE and MG_EV_CONNECT fire inside mg_connect before this
    // line, and http_cb ignores both anyway.
    if (c != nullptr) c->pfn = http_cb;
    return c;
}
