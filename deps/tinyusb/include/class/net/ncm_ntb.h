// NCM transfer blocks in the 16-bit format (NTB16): taking a block from the host apart into its
// datagrams, and putting a block of one or several datagrams together. Pure logic over byte
// buffers.
//
// A block is its header (NTH16: "NCMH", header length 12, sequence, block length, index of the
// first datagram pointer table), one or more pointer tables (NDP16: "NCM0", table length, index
// of the next table, then index/length pairs ended by a pair of zeros) and the datagrams. All
// fields are little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t kNcmNth16Size = 12;
constexpr size_t kNcmNdp16MinSize = 16;
// The most datagrams taken from one block, and the most pointer tables followed in one block.
constexpr size_t kNcmNtbMaxDatagrams = 64;
constexpr size_t kNcmNtbMaxTables = 8;
// Where the datagram of a block built by ncm_ntb16_finish_single starts.
constexpr size_t kNcmNtbSingleDatagramOffset = kNcmNth16Size + kNcmNdp16MinSize;
// The size of the reply to the class request GET_NTB_PARAMETERS.
constexpr size_t kNcmNtbParametersSize = 28;

enum class NcmNtbError : uint8_t {
    None,
    Short,            // smaller than a header, or than its block length says
    BadSignature,     // not "NCMH", or a table not "NCM0"
    BadHeaderLength,  // a header length other than 12
    BadBlockLength,   // a block length below the header's size
    BadTableIndex,    // a table that starts inside the header, unaligned, or past the block
    BadTableLength,   // a table shorter than 16 bytes, unaligned or past the block
    Unterminated,     // a table without its pair of zeros
    BadDatagram,      // a datagram that is empty, over the limit, or reaches past the block
    TooMany,          // more datagrams, or tables, than are taken from one block
};

struct NcmNtbDatagram {
    uint16_t offset;
    uint16_t length;
};

struct NcmNtbParsed {
    NcmNtbError error;
    uint16_t sequence;
    size_t count;
    NcmNtbDatagram datagrams[kNcmNtbMaxDatagrams];
};

// Takes the block of `size` bytes apart; every datagram it lists lies inside the block and is
// 1 to `max_datagram` bytes long. On an error `count` is 0 and nothing of the block is to be used.
void ncm_ntb16_parse(const uint8_t* block, size_t size, size_t max_datagram, NcmNtbParsed* out);

// Writes the header and the pointer table of a block whose one datagram of `datagram_size`
// bytes is already at kNcmNtbSingleDatagramOffset, and returns the block's length: rounded up so
// that it is never a multiple of `packet_size` (a transfer that ends on a short packet needs no
// zero-length packet). 0 when it does not fit in `capacity`.
size_t ncm_ntb16_finish_single(uint8_t* block, size_t capacity, uint16_t sequence,
                               size_t datagram_size, size_t packet_size);

// A block towards the host put together from several datagrams: the header, one pointer table
// with room for kNcmNtbInMaxDatagrams, then the datagrams, each at 4-byte alignment. The caller
// asks where a datagram goes (ncm_ntb16_place), writes it there and adds it; finishing writes the
// header and the table.
constexpr size_t kNcmNtbInMaxDatagrams = 32;
constexpr size_t kNcmNtbInTableSize = 8 + 4 * (kNcmNtbInMaxDatagrams + 1);
constexpr size_t kNcmNtbInFirstDatagram = kNcmNth16Size + kNcmNtbInTableSize;

struct NcmNtbBuilder {
    size_t end;    // past the last datagram
    size_t count;  // datagrams added
    NcmNtbDatagram datagrams[kNcmNtbInMaxDatagrams];
};

void ncm_ntb16_begin(NcmNtbBuilder* builder);
// Where a datagram of `size` bytes (1 to 65535) would start in a block of `capacity` bytes, with
// room for the byte that finishing may add; 0 when it does not fit or the table is full.
size_t ncm_ntb16_place(const NcmNtbBuilder* builder, size_t size, size_t capacity);
// Records the datagram of `size` bytes written at `offset` (as ncm_ntb16_place gave it).
void ncm_ntb16_add(NcmNtbBuilder* builder, size_t offset, size_t size);
// Writes the header and the table into `block` and returns the block's length, never a multiple
// of `packet_size` (as ncm_ntb16_finish_single); 0 for a block without datagrams.
size_t ncm_ntb16_finish(const NcmNtbBuilder* builder, uint8_t* block, uint16_t sequence,
                        size_t packet_size);

// The NTB parameters structure (kNcmNtbParametersSize bytes): NTB16 only, the block sizes in
// each direction, 4-byte alignment of tables and datagrams, at most `out_max_datagrams` per
// block from the host.
void ncm_ntb_parameters(uint8_t* out, uint32_t in_max_size, uint32_t out_max_size,
                        uint16_t out_max_datagrams);
