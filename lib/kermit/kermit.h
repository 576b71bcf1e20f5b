// A minimal Kermit sender, as the co-processor's ROM bootloader receives firmware images: a
// Send-Init negotiates the parameters, one file goes under the fixed name "FIRMWA.RPS" in long
// (extended-length) data packets with control-character prefixing and type-1 block checks,
// then an empty EOF and a Break close the transfer.
//
// It does no I/O of its own: the owner supplies a read function for the file and a send
// function for the line, and feeds it every byte received from the line. Received packets are
// answers (ACK, NAK) to the last packet sent; their block check is verified. There are no
// retransmissions or time-outs inside: a failure is returned and logged (tag "Kermit"), and the
// owner decides what follows (kermit_reset_state, then kermit_start again).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef enum : uint8_t {
    KERMIT_PACKET_TYPE_INIT = 'S',
    KERMIT_PACKET_TYPE_FILE = 'F',
    KERMIT_PACKET_TYPE_DATA = 'D',
    KERMIT_PACKET_TYPE_EOF = 'Z',
    KERMIT_PACKET_TYPE_BREAK = 'B',
    KERMIT_PACKET_TYPE_ACK = 'Y',
    KERMIT_PACKET_TYPE_NAK = 'N',
} kermit_packet_type_t;

typedef enum : uint8_t {
    KERMIT_PACKET_STATE_ERROR = 0,
    KERMIT_PACKET_STATE_WAIT_MARK = 1,
    KERMIT_PACKET_STATE_WAIT_LEN = 2,
    KERMIT_PACKET_STATE_WAIT_SEQ = 3,
    KERMIT_PACKET_STATE_WAIT_TYPE = 4,
    KERMIT_PACKET_STATE_WAIT_CONTENTS = 5,
    KERMIT_PACKET_STATE_WAIT_CHECKSUM = 6,
    KERMIT_PACKET_STATE_WAIT_END = 7,
} kermit_packet_state_t;

typedef enum : uint8_t {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME =
        2,  // not used: the name goes with the Send-Init's ACK
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
} kermit_file_transfer_state_t;

// The Send-Init's 13 parameter bytes, as sent.
typedef struct {
    uint8_t maxl, timo, npad, padc, eol, qctl, qbin, chkt, rept, capas, windo, maxlx1, maxlx2;
} kermit_init_packet_t;
constexpr size_t kKermitInitPacketSize = 13;

typedef struct {
    // Reads up to `size` bytes of the file; 0 at its end.
    size_t (*src_file_read)(void* context, uint8_t* buffer, size_t size);
    // Sends `size` bytes on the line; the bytes sent.
    size_t (*comms_send)(void* context, const uint8_t* data, size_t size);
} kermit_io_t;

constexpr size_t kKermitMaxPacketLength = 94;
constexpr size_t kKermitMaxExtPacketLength = 9024;

typedef struct {
    uint8_t contents[kKermitMaxPacketLength];  // the data of the packet being received
    bool held;                                 // a packet is being received or not processed
    uint8_t type;
    kermit_packet_state_t state;
    uint8_t seq;
    size_t size;  // its data bytes
    size_t len;   // data bytes still expected
    uint8_t checksum;
    uint8_t sum;  // the 8-bit sum of LEN through DATA as received
} kermit_rx_t;

typedef struct kermit_t {
    size_t max_packet_length;
    size_t max_ext_packet_length;
    uint8_t seq_counter;
    const kermit_io_t* io;
    void* io_context;
    kermit_rx_t rx;
    kermit_file_transfer_state_t file_transfer_state;
    uint8_t* tx_buffer;    // the packet being sent (a long packet at the most)
    uint8_t* read_buffer;  // the file's bytes of one data packet
} kermit_t;

// A sender in its reset state; a null io is a broken invariant.
kermit_t* kermit_alloc(const kermit_io_t* io, void* context);
void kermit_free(kermit_t* kermit);
// Sequence 0, lengths 94 and 9024, a received packet dropped, receiving from WAIT_MARK, IDLE.
void kermit_reset_state(kermit_t* kermit);
// From IDLE only: sends the Send-Init packet; true when all its bytes were sent.
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds);
// Feeds received bytes one by one, stopping at the first that fails; null data or a zero length
// is a broken invariant.
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length);
// The transfer is not DONE.
bool kermit_is_active(const kermit_t* kermit);

// Kermit's type-1 block check of `size` bytes: tochar((s + (s & 192) / 64) & 63), s their 8-bit
// sum.
uint8_t kermit_block_check(const uint8_t* data, size_t size);
