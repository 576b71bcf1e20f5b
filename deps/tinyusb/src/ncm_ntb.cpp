// NTB16 blocks taken apart and put together (see ncm_ntb.h).
#include "class/net/ncm_ntb.h"

#include <string.h>

namespace {

// The block header's signature, checked first by parse and written by put_header.
constexpr uint32_t kNth16Signature = 0x484D434Eu;  // "NCMH"
// The pointer table's signature; a table with any other is refused as BadSignature.
constexpr uint32_t kNdp16Signature = 0x304D434Eu;  // "NCM0": no frame check sequence

// Builds the 16-bit field from single bytes, low byte first, so a field needs no alignment and
// reads the same on any CPU byte order.
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Writes the low byte first; put32 writes two such halves, so 0x11223344 goes out as 44 33 22 11.
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// Reads the pointer table at `index`, appending its datagrams to `out`, which keeps what earlier
// tables added, and returns the next table's index through `next`; the result is None only when a
// zero entry ends the table.
NcmNtbError parse_table(const uint8_t* block, size_t block_length, size_t index,
                        size_t max_datagram, NcmNtbParsed* out, size_t* next) {
    // The table must sit past the block header, on a multiple of 4, with its 8-byte header inside
    // the block; index 14, for example, fails the alignment test.
    if (index < kNcmNth16Size || (index & 3) != 0 || index + 8 > block_length) {
        return NcmNtbError::BadTableIndex;
    }
    const uint8_t* table = block + index;
    if (get32(table) != kNdp16Signature) return NcmNtbError::BadSignature;
    const size_t length = get16(table + 4);
    // A length that is a multiple of 4 and fits in the block keeps every entry read below inside
    // `block_length`.
    if (length < kNcmNdp16MinSize || (length & 3) != 0 || index + length > block_length) {
        return NcmNtbError::BadTableLength;
    }
    *next = get16(table + 6);
    // Entries are 16-bit offset and size pairs from byte 8; a table of length 16 has entries at 8
    // and 12, and if neither is the zero pair the result is Unterminated.
    for (size_t at = 8; at + 4 <= length; at += 4) {
        const size_t offset = get16(table + at);
        const size_t size = get16(table + at + 2);
        if (offset == 0 && size == 0) return NcmNtbError::None;
        // Sums are taken in size_t from 16-bit values, so offset plus size cannot wrap.
        if (offset == 0 || size == 0 || size > max_datagram || offset + size > block_length) {
            return NcmNtbError::BadDatagram;
        }
        // Checked before the store, so `datagrams` is never written past its end.
        if (out->count == kNcmNtbMaxDatagrams) return NcmNtbError::TooMany;
        out->datagrams[out->count++] = {static_cast<uint16_t>(offset), static_cast<uint16_t>(size)};
    }
    return NcmNtbError::Unterminated;
}

// Checks the block header, then follows the chain of tables until a next index of zero; the table
// count cap also ends a chain that leads back to itself.
NcmNtbError parse(const uint8_t* block, size_t size, size_t max_datagram, NcmNtbParsed* out) {
    if (size < kNcmNth16Size) return NcmNtbError::Short;
    if (get32(block) != kNth16Signature) return NcmNtbError::BadSignature;
    if (get16(block + 4) != kNcmNth16Size) return NcmNtbError::BadHeaderLength;
    out->sequence = get16(block + 6);
    const size_t block_length = get16(block + 8);
    if (block_length < kNcmNth16Size) return NcmNtbError::BadBlockLength;
    // The header's length may be below the bytes received, which are then ignored, but not above
    // them; the checks after this use `block_length`.
    if (block_length > size) return NcmNtbError::Short;
    size_t index = get16(block + 10);
    // A header that names no table is no block.
    if (index == 0) return NcmNtbError::BadTableIndex;
    for (size_t tables = 0; index != 0; ++tables) {
        if (tables == kNcmNtbMaxTables) return NcmNtbError::TooMany;
        size_t next = 0;
        const NcmNtbError e = parse_table(block, block_length, index, max_datagram, out, &next);
        if (e != NcmNtbError::None) return e;
        index = next;
    }
    return NcmNtbError::None;
}

// The block's header and its one pointer table's header (the table right after the block's
// header, no table after it); the table, for its entries.
uint8_t* put_header(uint8_t* block, uint16_t sequence, size_t length, size_t table_length) {
    // The block length is cut to 16 bits here, so callers keep it within UINT16_MAX.
    put32(block, kNth16Signature);
    put16(block + 4, kNcmNth16Size);
    put16(block + 6, sequence);
    put16(block + 8, static_cast<uint16_t>(length));
    // The table index equals the header size: the table follows the header directly.
    put16(block + 10, kNcmNth16Size);
    uint8_t* table = block + kNcmNth16Size;
    put32(table, kNdp16Signature);
    put16(table + 4, static_cast<uint16_t>(table_length));
    // A next index of zero: this table is the block's only one.
    put16(table + 6, 0);
    return table;
}

}  // namespace

// The count starts at zero because the table parser appends; on any error it is zeroed again, so
// datagrams from tables that passed before a failing one are never delivered.
void ncm_ntb16_parse(const uint8_t* block, size_t size, size_t max_datagram, NcmNtbParsed* out) {
    out->count = 0;
    out->sequence = 0;
    out->error = parse(block, size, max_datagram, out);
    if (out->error != NcmNtbError::None) out->count = 0;
}

// Writes headers and a one-entry table around a datagram already placed at
// kNcmNtbSingleDatagramOffset; returns the block length, or 0 for an empty datagram or a block too
// long for `capacity` or 16 bits.
size_t ncm_ntb16_finish_single(uint8_t* block, size_t capacity, uint16_t sequence,
                               size_t datagram_size, size_t packet_size) {
    size_t length = kNcmNtbSingleDatagramOffset + datagram_size;
    // A length that is a multiple of the packet size gains one byte, so the last packet is short
    // and ends the transfer; with 512-byte packets, 1024 becomes 1025.
    if (packet_size != 0 && length % packet_size == 0) ++length;
    if (datagram_size == 0 || length > capacity || length > UINT16_MAX) return 0;
    // The added byte is zeroed only when it was added.
    if (length > kNcmNtbSingleDatagramOffset + datagram_size) block[length - 1] = 0;
    uint8_t* table = put_header(block, sequence, length, kNcmNdp16MinSize);
    put16(table + 8, kNcmNtbSingleDatagramOffset);
    put16(table + 10, static_cast<uint16_t>(datagram_size));
    put16(table + 12, 0);
    put16(table + 14, 0);
    return length;
}

// The builder records where datagrams go and writes no bytes; finish writes the headers and table
// in front of them.
void ncm_ntb16_begin(NcmNtbBuilder* builder) {
    builder->end = kNcmNtbInFirstDatagram;
    builder->count = 0;
}

// Rounds the end up to a multiple of 4, as ncm_ntb_parameters announces; end 1530 gives offset
// 1532, and a 1514-byte datagram fits a 4096 limit since 1532 + 1514 + 1 is 3047.
size_t ncm_ntb16_place(const NcmNtbBuilder* builder, size_t size, size_t capacity) {
    const size_t offset = (builder->end + 3) & ~size_t{3};
    if (builder->count == kNcmNtbInMaxDatagrams || size == 0 || size > UINT16_MAX ||
        capacity > UINT16_MAX || offset + size + 1 > capacity) {
        return 0;
    }
    return offset;
}

// Does not check room: callers first take the offset from ncm_ntb16_place, and the bytes between
// the old end and the offset are theirs to clear.
void ncm_ntb16_add(NcmNtbBuilder* builder, size_t offset, size_t size) {
    builder->datagrams[builder->count++] = {static_cast<uint16_t>(offset),
                                            static_cast<uint16_t>(size)};
    builder->end = offset + size;
}

// Returns 0 for a block without datagrams, which the caller then drops.
size_t ncm_ntb16_finish(const NcmNtbBuilder* builder, uint8_t* block, uint16_t sequence,
                        size_t packet_size) {
    if (builder->count == 0) return 0;
    size_t length = builder->end;
    if (packet_size != 0 && length % packet_size == 0) block[length++] = 0;
    // Clears the table so entries past `count` read as zero pairs and end the table.
    memset(block + kNcmNth16Size, 0, kNcmNtbInTableSize);
    uint8_t* table = put_header(block, sequence, length, kNcmNtbInTableSize);
    for (size_t i = 0; i < builder->count; ++i) {
        put16(table + 8 + 4 * i, builder->datagrams[i].offset);
        put16(table + 10 + 4 * i, builder->datagrams[i].length);
    }
    return length;
}

void ncm_ntb_parameters(uint8_t* out, uint32_t in_max_size, uint32_t out_max_size,
                        uint16_t out_max_datagrams) {
    // Cleared first so bytes 14 and 15, which no put below writes, go out as zero.
    memset(out, 0, kNcmNtbParametersSize);
    put16(out + 0, kNcmNtbParametersSize);
    put16(out + 2, 1);  // NTB16 only
    put32(out + 4, in_max_size);
    put16(out + 8, 4);   // wNdpInDivisor
    put16(out + 10, 0);  // wNdpInPayloadRemainder
    put16(out + 12, 4);  // wNdpInAlignment
    put32(out + 16, out_max_size);
    put16(out + 20, 4);  // wNdpOutDivisor
    put16(out + 22, 0);  // wNdpOutPayloadRemainder
    put16(out + 24, 4);  // wNdpOutAlignment
    put16(out + 26, out_max_datagrams);
}
