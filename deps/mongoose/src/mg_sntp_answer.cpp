// The SNTP packet (RFC 4330): the client's request and the checks of the server's answer. Pure
// logic over bytes, shared by the client and the fuzz target.
#include <stdio.h>
#include <string.h>

#include "mongoose.h"

namespace {

// Seconds from 1900-01-01 to 1970-01-01.
constexpr int64_t kNtpToUnix = 2208988800LL;

uint64_t read_u64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void write_u64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

}  // namespace

int64_t mg_sntp_to_unix_ms(uint64_t ntp) {
    const uint32_t seconds = static_cast<uint32_t>(ntp >> 32);
    const uint32_t fraction = static_cast<uint32_t>(ntp);
    // With the top bit clear the time is in the era that starts in 2036 (RFC 4330, section 3).
    int64_t s = static_cast<int64_t>(seconds);
    if ((seconds & 0x80000000u) == 0) s += 0x100000000LL;
    const int64_t ms = static_cast<int64_t>((static_cast<uint64_t>(fraction) * 1000u) >> 32);
    return (s - kNtpToUnix) * 1000 + ms;
}

uint64_t mg_sntp_from_unix_ms(int64_t ms) {
    // Whole seconds rounded down, so that times before 1970 keep a positive fraction.
    int64_t s = ms / 1000;
    int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        s -= 1;
    }
    s += kNtpToUnix;
    const uint64_t frac = (static_cast<uint64_t>(rest) << 32) / 1000u;
    return (static_cast<uint64_t>(static_cast<uint32_t>(s)) << 32) | frac;
}

void mg_sntp_request(uint8_t buf[MG_SNTP_PACKET_SIZE], uint64_t transmit) {
    memset(buf, 0, MG_SNTP_PACKET_SIZE);
    buf[0] = (0 << 6) | (4 << 3) | 3;  // no leap warning, version 4, mode 3 (client)
    write_u64(buf + 40, transmit);
}

const char* mg_sntp_parse(const uint8_t* buf, size_t len, uint64_t transmit,
                          struct mg_sntp_answer* out, char* reason_buf, size_t reason_len) {
    if (len < MG_SNTP_PACKET_SIZE) return "short answer";
    const unsigned leap = buf[0] >> 6;
    const unsigned version = (buf[0] >> 3) & 7u;
    const unsigned mode = buf[0] & 7u;
    const unsigned stratum = buf[1];
    if (mode != 4) return "not a server answer";
    if (version != 3 && version != 4) return "unsupported version";
    if (read_u64(buf + 24) != transmit) return "bogus originate";
    if (stratum == 0) {
        // The reference identifier holds the kiss code: four ASCII letters.
        char code[5];
        for (int i = 0; i < 4; ++i) {
            const uint8_t ch = buf[12 + i];
            code[i] = ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?';
        }
        code[4] = '\0';
        snprintf(reason_buf, reason_len, "kiss-o'-death %s", code);
        return reason_buf;
    }
    if (stratum > 15) return "bad stratum";
    if (leap == 3) return "server clock not synchronised";
    const uint64_t server_transmit = read_u64(buf + 40);
    if (server_transmit == 0) return "zero transmit timestamp";
    out->receive_ms = mg_sntp_to_unix_ms(read_u64(buf + 32));
    out->transmit_ms = mg_sntp_to_unix_ms(server_transmit);
    return nullptr;
}
