// The Kermit sender on the device: the Send-Init's bytes, a data packet's prefix encoding after
// the receiver's parameters, and the refusal of an answer out of sequence. Memory and the log are
// this file's: an arena emptied before each case, and the last line logged.
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <kermit/kermit.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>

#include "logic_test.h"

namespace {

// memmgr_calloc carves blocks from this arena, and memmgr_free gives nothing back, so reset()
// rewinds it before each case.
alignas(8) unsigned char arena[16 * 1024];
size_t arena_used = 0;
char last_line[96];

uint8_t sent[256];
size_t sent_size = 0;
// The offset in sent where the most recent packet starts.
size_t last_packet = 0;
const uint8_t kFile[] = {0x0D, 0x23, 0x7F, 0x8D, 0xFF};
size_t file_at = 0;

// Hands out the next min(size, remaining) bytes of kFile, and 0 once all five are read.
size_t read_file(void*, uint8_t* buffer, size_t size) {
    size_t n = sizeof kFile - file_at;
    if (n > size) n = size;
    memcpy(buffer, kFile + file_at, n);
    file_at += n;
    return n;
}

// Refuses a packet with 0 when it would overflow sent; otherwise appends it and notes where it
// starts.
size_t send_bytes(void*, const uint8_t* data, size_t size) {
    if (sent_size + size > sizeof sent) return 0;
    last_packet = sent_size;
    memcpy(sent + sent_size, data, size);
    sent_size += size;
    return size;
}

const kermit_io_t kIo = {read_file, send_bytes};

void reset() {
    arena_used = 0;
    sent_size = 0;
    last_packet = 0;
    file_at = 0;
    last_line[0] = 0;
}

// Builds an ACK the way the receiver would: mark, length, sequence, type 'Y', the data, a block
// check from the length through the data, then a carriage return. Length and sequence are offset
// by 32, so 13 data bytes give 16 + 32 = 48, and the data must stay within 26 bytes to fit p.
bool feed_ack(kermit_t* kermit, uint8_t seq, const char* data) {
    uint8_t p[32];
    const size_t n = strlen(data);
    p[0] = 0x01;
    p[1] = static_cast<uint8_t>(n + 3 + 32);
    p[2] = static_cast<uint8_t>(seq + 32);
    p[3] = 'Y';
    memcpy(p + 4, data, n);
    p[4 + n] = kermit_block_check(p + 1, 3 + n);
    p[5 + n] = 0x0D;
    return kermit_feed_serial_data(kermit, p, n + 6);
}

}  // namespace

void* memmgr_calloc(size_t count, size_t size) {
    // Rounds each request up to a multiple of 8 (3 x 5 = 15 becomes 16), keeping blocks 8-aligned
    // in the arena; returns nullptr once the arena is full.
    const size_t n = (count * size + 7) & ~static_cast<size_t>(7);
    if (arena_used + n > sizeof arena) return nullptr;
    void* block = arena + arena_used;
    arena_used += n;
    memset(block, 0, n);
    return block;
}

void memmgr_free(void*) {}

void vesk_log_vprint_format(VeskLogLevel, const char*, const char* format, va_list args) {
    // Keeps only the last formatted line, cut to 95 characters, for the cases to compare.
    vsnprintf(last_line, sizeof last_line, format, args);
}

LOGIC_CASE(Kermit, SendInitAndEncoding) {
    reset();
    kermit_t* kermit = kermit_alloc(&kIo, nullptr);
    LOGIC_EXPECT(kermit_start(kermit, 2));
    // Only the first 17 of the 19 bytes sent are compared, leaving the last two out.
    LOGIC_EXPECT_EQ(sent_size, 19u);
    LOGIC_EXPECT(memcmp(sent,
                        "\x01"
                        "0 S~\" @-#N1 \" ~~",
                        17) == 0);
    LOGIC_EXPECT(feed_ack(kermit, 0, "~* @-#N1 \" ~~"));
    LOGIC_EXPECT_STREQ(last_line, "Established max len: 94, max ext len: 9024");
    LOGIC_EXPECT(feed_ack(kermit, 1, ""));
    // The second ACK lets the data packet go out. Its type is at offset 3, and its data starts
    // seven bytes in as kFile prefix-encoded, so 0x0D becomes '#' then 'M' (0x0D XOR 0x40).
    const uint8_t expected[] = {'#', 'M', '#', '#', '#', '?', '#', 0xCD, 0xFF};
    LOGIC_EXPECT_EQ(sent[last_packet + 3], 'D');
    LOGIC_EXPECT(memcmp(sent + last_packet + 7, expected, sizeof expected) == 0);
    kermit_free(kermit);
}

LOGIC_CASE(Kermit, AnAnswerOutOfSequenceFails) {
    reset();
    kermit_t* kermit = kermit_alloc(&kIo, nullptr);
    LOGIC_EXPECT(kermit_start(kermit, 2));
    // The Send-Init went out as sequence 0, so an ACK numbered 7 is refused.
    LOGIC_EXPECT(!feed_ack(kermit, 7, "~* @-#N1 \" ~~"));
    LOGIC_EXPECT_STREQ(last_line, "Broken sequencing");
    kermit_free(kermit);
}
