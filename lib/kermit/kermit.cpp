// The Kermit sender's packets, its receiver of answers and its transfer states.
#include "kermit.h"

#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>

namespace {

constexpr char kTag[] = "Kermit";
constexpr uint8_t kMark = 0x01;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kQctl = '#';
constexpr char kFileName[] = "FIRMWA.RPS";
// The bytes of a packet around its data: MARK, LEN, SEQ, TYPE, LENX1, LENX2, HCHECK ... CHECK, CR.
constexpr size_t kLongOverhead = 9;
// Room for the largest long-packet data plus the nine framing bytes.
constexpr size_t kTxBufferSize = kKermitMaxExtPacketLength + kLongOverhead;
// Holds one chunk of raw file bytes; send_file_data reads at most half of the data length, because
// encoding can double each byte.
constexpr size_t kReadBufferSize = kKermitMaxExtPacketLength / 2;
// The defaults of the Kermit protocol for fields a Send-Init's ACK leaves out.
constexpr size_t kDefaultMaxl = 80;
constexpr size_t kDefaultMaxlx = 500;
constexpr size_t kMinMaxl = 20;  // the File packet fits
// The long-packet bit is offered in the Send-Init and looked for in the ACK; bit 0 of a CAPAS byte
// means another CAPAS byte follows.
constexpr uint8_t kCapasLongPackets = 2;
constexpr uint8_t kCapasContinues = 1;

// The protocol's printable form of small numbers: 0 becomes a space (32) and 13 becomes '-' (45).
constexpr uint8_t tochar(size_t value) {
    return static_cast<uint8_t>(value + 32);
}

constexpr size_t unchar(uint8_t value) {
    // The uint8_t cast makes a byte below 32 wrap to a large value instead of a negative one:
    // unchar(0x01) is 225.
    return static_cast<size_t>(static_cast<uint8_t>(value - 32));
}

uint8_t check_of_sum(uint8_t s) {
    // Folds the top two bits of the 8-bit sum into the low six, then makes the result printable: a
    // sum of 200 gives (200 + 3) & 63 = 11, sent as 43 ('+').
    return tochar((s + (s & 192) / 64) & 63);
}

uint8_t sum_of(const uint8_t* data, size_t size) {
    uint8_t s = 0;
    for (size_t i = 0; i < size; ++i) s = static_cast<uint8_t>(s + data[i]);
    return s;
}

// Sends one packet of `size` data bytes (already in place after the header in the transmit
// buffer); the sequence counter advances.
bool send_packet(kermit_t* kermit, kermit_packet_type_t type, size_t size, bool is_long) {
    uint8_t* p = kermit->tx_buffer;
    // The short header is MARK, LEN, SEQ and TYPE; the long header adds LENX1, LENX2 and HCHECK.
    const size_t header = is_long ? 7 : 4;
    vesk_check(is_long ? size <= kermit->max_ext_packet_length
                       : size + 3 <= kKermitMaxPacketLength);
    p[0] = kMark;
    p[2] = tochar(kermit->seq_counter);
    p[3] = type;
    if (is_long) {
        // A LEN of tochar(0) marks the long form. The real length, the data plus one check byte,
        // goes base 95 in LENX1 and LENX2: 500 data bytes give 501 = 5 × 95 + 26.
        p[1] = tochar(0);
        p[4] = tochar((size + 1) / 95);
        p[5] = tochar((size + 1) % 95);
        // The header check covers LEN through LENX2, which are bytes 1-5.
        p[6] = check_of_sum(sum_of(p + 1, 5));
    } else {
        // LEN counts SEQ, TYPE, the data and the check: 10 data bytes give 13, sent as '-'.
        p[1] = tochar(size + 3);
    }
    // The packet check covers everything from LEN through the last data byte, including HCHECK in
    // a long packet.
    p[header + size] = check_of_sum(sum_of(p + 1, header - 1 + size));
    p[header + size + 1] = kCr;
    const size_t total = header + size + 2;
    // The counter advances even when the send fails; process_packet matches the reply against this
    // advanced value.
    kermit->seq_counter = (kermit->seq_counter + 1) % 64;
    // Succeeds only when the transport accepted every byte.
    return kermit->io->comms_send(kermit->io_context, p, total) == total;
}

// The data start depends on the header form, so callers must pass the same is_long here and to
// send_packet.
uint8_t* packet_data(kermit_t* kermit, bool is_long) {
    return kermit->tx_buffer + (is_long ? 7 : 4);
}

bool send_simple(kermit_t* kermit, kermit_packet_type_t type, const void* data, size_t size) {
    // Always uses a short packet; this path carries the Send-Init, File, EOF and Break packets.
    if (size > 0) memcpy(packet_data(kermit, false), data, size);
    return send_packet(kermit, type, size, false);
}

// Control characters (0x00-0x1F, 0x80-0x9F) as '#' and the byte XOR 0x40; DEL as "#?"; the
// prefix itself doubled; every other byte as it is. Returns the encoded length.
size_t encode(const uint8_t* source, size_t size, uint8_t* out) {
    size_t n = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = source[i];
        // This test catches both control ranges, 0x00-0x1F and 0x80-0x9F, with one mask.
        if ((b & 0x60) == 0) {
            out[n++] = kQctl;
            out[n++] = b ^ 0x40;
        } else if (b == 127) {
            out[n++] = kQctl;
            out[n++] = '?';
        } else if (b == kQctl) {
            out[n++] = kQctl;
            out[n++] = kQctl;
        } else {
            out[n++] = b;
        }
    }
    return n;
}

// The next data packet, or the EOF packet when the file is at its end. The worst case, every
// byte prefixed, leaves room for the check within the negotiated length.
bool send_file_data(kermit_t* kermit) {
    // Long packets are used whenever an extended length is set; take_parameters sets it to 0 when
    // the receiver does not offer them.
    const bool is_long = kermit->max_ext_packet_length > 0;
    // For example, an extended length of 500 reads 249 bytes, at worst 498 once encoded. A short
    // length of 80 reads 38 bytes, at worst 76 encoded, which gives a LEN of 79.
    const size_t chunk =
        is_long ? (kermit->max_ext_packet_length - 1) / 2 : (kermit->max_packet_length - 3) / 2;
    const size_t got = kermit->io->src_file_read(kermit->io_context, kermit->read_buffer, chunk);
    vesk_check(got <= chunk);
    // Zero bytes read means the end of the file: the EOF packet goes out, and the state change
    // makes the next ACK send Break.
    if (got == 0) {
        vesk_log_info(kTag, "EOF packet");
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
        return send_simple(kermit, KERMIT_PACKET_TYPE_EOF, nullptr, 0);
    }
    const size_t size = encode(kermit->read_buffer, got, packet_data(kermit, is_long));
    return send_packet(kermit, KERMIT_PACKET_TYPE_DATA, size, is_long);
}

// The receiver's parameters from the Send-Init's ACK: MAXL first, then past TIMO ... REPT the
// CAPAS bytes (each with its continuation bit), WINDO, and MAXLX1 and MAXLX2 when long packets
// are offered. Fields left out take the protocol's defaults.
bool take_parameters(kermit_t* kermit, const uint8_t* d, size_t size) {
    if (size == 0) {
        vesk_log_error(kTag, "Invalid ACK packet size: %ld", static_cast<long>(size));
        return false;
    }
    // A MAXL byte below 32 wraps high through unchar and is then capped by the next step.
    size_t maxl = unchar(d[0]);
    if (maxl > kKermitMaxPacketLength) maxl = kKermitMaxPacketLength;
    // A MAXL of zero (a space) falls back to the default of 80.
    if (maxl == 0) maxl = kDefaultMaxl;
    // CAPAS sits at index 9, after MAXL, TIMO, NPAD, PADC, EOL, QCTL, QBIN, CHKT and REPT. An ACK
    // of 9 bytes or fewer has no CAPAS, so long packets stay off.
    size_t at = 9;
    uint8_t capas = at < size ? static_cast<uint8_t>(unchar(d[at])) : 0;
    const bool is_long = (capas & kCapasLongPackets) != 0;
    while (at < size && (unchar(d[at]) & kCapasContinues)) ++at;
    size_t maxlx = 0;
    if (is_long) {
        // With one CAPAS byte in a 13-byte ACK, `at` stays 9 and bytes 11 and 12 give the length;
        // a shorter ACK gets the default of 500.
        maxlx = at + 3 < size ? unchar(d[at + 2]) * 95 + unchar(d[at + 3]) : kDefaultMaxlx;
        if (maxlx > kKermitMaxExtPacketLength) maxlx = kKermitMaxExtPacketLength;
    }
    if (maxl < kMinMaxl || (is_long && maxlx < 3)) {
        vesk_log_error(kTag, "Invalid parameters: max len %ld, max ext len %ld",
                       static_cast<long>(maxl), static_cast<long>(maxlx));
        return false;
    }
    kermit->max_packet_length = maxl;
    // Zero when long packets are not offered, which switches send_file_data to short packets.
    kermit->max_ext_packet_length = maxlx;
    vesk_log_info(kTag, "Established max len: %ld, max ext len: %ld", static_cast<long>(maxl),
                  static_cast<long>(maxlx));
    return true;
}

bool process_ack(kermit_t* kermit) {
    kermit_rx_t& rx = kermit->rx;
    // Each ACK moves the transfer one step: parameters lead to File, then data packets until EOF,
    // then Break, then done.
    switch (kermit->file_transfer_state) {
        case KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS:
            if (!take_parameters(kermit, rx.contents, rx.size)) return false;
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
            return send_simple(kermit, KERMIT_PACKET_TYPE_FILE, kFileName, strlen(kFileName));
        case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA:
            return send_file_data(kermit);
        case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF:
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_BREAK;
            return send_simple(kermit, KERMIT_PACKET_TYPE_BREAK, nullptr, 0);
        case KERMIT_FILE_TRANSFER_STATE_SEND_BREAK:
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
            vesk_log_info(kTag, "File transfer done");
            return true;
        // Covers IDLE and DONE, where no ACK is expected.
        default:
            vesk_log_error(kTag, "Invalid state for ACK packet: %d",
                           static_cast<int>(kermit->file_transfer_state));
            return false;
    }
}

bool process_packet(kermit_t* kermit) {
    kermit_rx_t& rx = kermit->rx;
    // The counter has already advanced past the packet being acknowledged, so a reply matches when
    // its number is one behind: the Send-Init goes out as 0, the counter becomes 1, and an ACK
    // numbered 0 passes.
    if ((rx.seq + 1) % 64 != kermit->seq_counter) {
        vesk_log_error(kTag, "Broken sequencing");
        return false;
    }
    if (rx.type == KERMIT_PACKET_TYPE_NAK) {
        vesk_log_error(kTag, "NAK received");
        return false;
    }
    if (rx.type != KERMIT_PACKET_TYPE_ACK) {
        vesk_log_error(kTag, "Unsupported packet type: '%c' (%02xh)",
                       rx.type >= 32 && rx.type < 127 ? rx.type : '?', rx.type);
        return false;
    }
    return process_ack(kermit);
}

// The parser stays in ERROR with `held` still set; feed_byte then returns false for every byte
// until kermit_reset_state replaces rx.
bool fail(kermit_rx_t& rx) {
    rx.state = KERMIT_PACKET_STATE_ERROR;
    return false;
}

bool feed_byte(kermit_t* kermit, uint8_t b) {
    kermit_rx_t& rx = kermit->rx;
    switch (rx.state) {
        case KERMIT_PACKET_STATE_WAIT_MARK:
            // Bytes before a MARK are ignored, which skips anything between packets.
            if (b == kMark) rx.state = KERMIT_PACKET_STATE_WAIT_LEN;
            return true;
        case KERMIT_PACKET_STATE_WAIT_LEN: {
            // A LEN of tochar(0), the long-form marker, gives n = 0 and is refused below, so only
            // short replies are accepted.
            const size_t n = unchar(b);
            // Until the Send-Init's ACK arrives, max_packet_length is still the maximum set by
            // kermit_reset_state.
            if (n > kermit->max_packet_length || n > kKermitMaxPacketLength) {
                vesk_log_error(kTag, "Invalid packet length: %u > %lu", static_cast<unsigned>(n),
                               static_cast<unsigned long>(kermit->max_packet_length));
                return fail(rx);
            }
            if (rx.held) {
                vesk_log_error(kTag, "Packet already allocated but not processed");
                return fail(rx);
            }
            if (n <= 2) {
                vesk_log_error(kTag, "Invalid packet length: %u < 3", static_cast<unsigned>(n));
                return fail(rx);
            }
            rx.held = true;
            // For example, a LEN of '%' (37) gives n = 5 and 2 data bytes; `len` counts down the
            // data bytes still to come.
            rx.size = n - 3;
            rx.len = rx.size;
            // The running sum starts with the LEN byte and adds SEQ, TYPE and the data, the same
            // span that send_packet sums.
            rx.sum = b;
            rx.state = KERMIT_PACKET_STATE_WAIT_SEQ;
            return true;
        }
        case KERMIT_PACKET_STATE_WAIT_SEQ:
            rx.seq = static_cast<uint8_t>(unchar(b) & 63);
            rx.sum = static_cast<uint8_t>(rx.sum + b);
            rx.state = KERMIT_PACKET_STATE_WAIT_TYPE;
            return true;
        case KERMIT_PACKET_STATE_WAIT_TYPE:
            rx.type = b;
            rx.sum = static_cast<uint8_t>(rx.sum + b);
            rx.state =
                rx.size > 0 ? KERMIT_PACKET_STATE_WAIT_CONTENTS : KERMIT_PACKET_STATE_WAIT_CHECKSUM;
            return true;
        case KERMIT_PACKET_STATE_WAIT_CONTENTS:
            if (b == kCr) {
                vesk_log_error(kTag, "Unexpected end of packet");
                return fail(rx);
            }
            // size - len is the next index: with a size of 2, the bytes land at 0, then at 1.
            rx.contents[rx.size - rx.len] = b;
            rx.sum = static_cast<uint8_t>(rx.sum + b);
            if (--rx.len == 0) rx.state = KERMIT_PACKET_STATE_WAIT_CHECKSUM;
            return true;
        case KERMIT_PACKET_STATE_WAIT_CHECKSUM:
            rx.checksum = b;
            rx.state = KERMIT_PACKET_STATE_WAIT_END;
            return true;
        case KERMIT_PACKET_STATE_WAIT_END: {
            if (b != kCr) {
                vesk_log_error(kTag, "Invalid end of packet");
                return fail(rx);
            }
            if (check_of_sum(rx.sum) != rx.checksum) {
                vesk_log_error(kTag, "Invalid block check: %02x, expected %02x", rx.checksum,
                               check_of_sum(rx.sum));
                return fail(rx);
            }
            // The packet is handled before `held` is cleared, and handling it may send the next
            // packet. The parser returns to WAIT_MARK even when handling fails, but the failure is
            // still returned.
            const bool ok = process_packet(kermit);
            rx.held = false;
            rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
            return ok;
        }
        // Reached in the ERROR state set by fail.
        default:
            vesk_log_error(kTag, "Error state");
            vesk_log_error(kTag, "Invalid state: %d", static_cast<int>(rx.state));
            return false;
    }
}

}  // namespace

// The single-character block check of a byte span, exposed for callers.
uint8_t kermit_block_check(const uint8_t* data, size_t size) {
    return check_of_sum(sum_of(data, size));
}

kermit_t* kermit_alloc(const kermit_io_t* io, void* context) {
    vesk_check(io != nullptr && io->src_file_read != nullptr && io->comms_send != nullptr);
    auto* kermit = static_cast<kermit_t*>(memmgr_calloc(1, sizeof(kermit_t)));
    kermit->io = io;
    kermit->io_context = context;
    kermit->tx_buffer = static_cast<uint8_t*>(memmgr_calloc(1, kTxBufferSize));
    kermit->read_buffer = static_cast<uint8_t*>(memmgr_calloc(1, kReadBufferSize));
    // Sets the counters, the offered maxima and both state machines.
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(kermit_t* kermit) {
    vesk_check(kermit != nullptr);
    memmgr_free(kermit->read_buffer);
    memmgr_free(kermit->tx_buffer);
    memmgr_free(kermit);
}

void kermit_reset_state(kermit_t* kermit) {
    vesk_check(kermit != nullptr);
    kermit->seq_counter = 0;
    // The maxima are what the Send-Init offers; take_parameters lowers them to the receiver's
    // values.
    kermit->max_packet_length = kKermitMaxPacketLength;
    kermit->max_ext_packet_length = kKermitMaxExtPacketLength;
    // Clears the parser, including `held` and any ERROR state.
    kermit->rx = kermit_rx_t{};
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
}

bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds) {
    // The transfer must be IDLE, so kermit_reset_state has to run before a second transfer can
    // start.
    vesk_check(kermit != nullptr && kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_IDLE);
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;
    const kermit_init_packet_t init = {
        .maxl = tochar(kermit->max_packet_length),
        .timo = tochar(timeout_seconds),
        .npad = tochar(0),
        .padc = 64,
        .eol = tochar(kCr),
        .qctl = kQctl,
        .qbin = 'N',
        .chkt = '1',
        .rept = ' ',
        .capas = tochar(kCapasLongPackets),
        .windo = tochar(0),
        .maxlx1 = tochar(kermit->max_ext_packet_length / 95),
        .maxlx2 = tochar(kermit->max_ext_packet_length % 95),
    };
    // The field order of the Send-Init data; take_parameters reads the ACK by the same positions.
    const uint8_t bytes[kKermitInitPacketSize] = {
        init.maxl, init.timo, init.npad,  init.padc,  init.eol,    init.qctl,  init.qbin,
        init.chkt, init.rept, init.capas, init.windo, init.maxlx1, init.maxlx2};
    return send_simple(kermit, KERMIT_PACKET_TYPE_INIT, bytes, sizeof bytes);
}

bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length) {
    vesk_check(kermit != nullptr && data != nullptr && length > 0);
    for (size_t i = 0; i < length; ++i)
        if (!feed_byte(kermit, data[i])) return false;
    return true;
}

bool kermit_is_active(const kermit_t* kermit) {
    // True in every state but DONE, including IDLE before kermit_start and a transfer stopped by
    // an error.
    return kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_DONE;
}
