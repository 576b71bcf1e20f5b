// The NTB16 reader and builder: a table of blocks that break the format's rules (each refused
// with its reason and no datagram), blocks with several tables and datagrams, the blocks the
// device sends, of one datagram or several (never a multiple of the packet size), the NTB
// parameters, and a bounded seeded run of the fuzz target.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include <class/net/ncm_ntb.h>

// Defined in the fuzz target; the seeded test below calls it directly, so it has to be linked into
// this test binary.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian, low byte first, keeping only the low 16 bits of v: 0x1234 is stored as 0x34,
// 0x12.
void put16(Bytes& b, size_t at, size_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A block of `datagrams` (sizes), one table at 12 naming them, datagrams from 12 + table.
Bytes block(const std::vector<size_t>& datagrams) {
    // The table is 8 bytes plus one 4-byte pair per datagram, plus a zero pair that ends it. One
    // datagram gives 16, three give 24.
    const size_t table = 8 + 4 * (datagrams.size() + 1);
    const size_t table_len = (table + 3) & ~size_t{3};
    // The first datagram starts right after the table: for {60} that is 12 + 16 = 28.
    size_t at = 12 + table_len;
    Bytes b(at, 0);
    memcpy(&b[0], "NCMH", 4);
    put16(b, 4, 12);
    // Bytes 10 and 11 hold the first table's index. Inside the table, byte 18 is the next table's
    // index, left zero here, and the pairs start at byte 20.
    put16(b, 10, 12);
    memcpy(&b[12], "NCM0", 4);
    put16(b, 16, table_len < 16 ? 16 : table_len);
    for (size_t i = 0; i < datagrams.size(); ++i) {
        put16(b, 20 + 4 * i, at);
        put16(b, 22 + 4 * i, datagrams[i]);
        // Datagram i is filled with i + 1 so tests can tell the datagrams apart, for example
        // b[offset] == 3 for the third.
        b.resize(at + datagrams[i], static_cast<uint8_t>(i + 1));
        // Pads to a multiple of 4 before the next datagram: {60} ends at 88, which is already
        // aligned.
        at = (b.size() + 3) & ~size_t{3};
        b.resize(at, 0);
    }
    // The block length is written last, once all padding is in.
    put16(b, 8, b.size());
    return b;
}

// A size smaller than the vector acts as a shorter transfer of the same bytes; 1514 is the largest
// datagram allowed.
NcmNtbParsed parse(const Bytes& b, size_t size = SIZE_MAX) {
    NcmNtbParsed p;
    ncm_ntb16_parse(b.data(), size == SIZE_MAX ? b.size() : size, 1514, &p);
    return p;
}

TEST(NcmNtb, MalformedBlocksAreRefusedWithTheirReason) {
    const Bytes good = block({60});
    auto with = [&good](size_t at, size_t v, bool wide = false) {
        Bytes b = good;
        if (wide) {
            put16(b, at, v);
        } else {
            b[at] = static_cast<uint8_t>(v);
        }
        return b;
    };
    struct Case {
        const char* what;
        Bytes block;
        size_t size;
        NcmNtbError error;
    } cases[] = {
        {"shorter than a header", good, 11, NcmNtbError::Short},
        {"block signature", with(3, 'X'), SIZE_MAX, NcmNtbError::BadSignature},
        {"header length", with(4, 16), SIZE_MAX, NcmNtbError::BadHeaderLength},
        {"block length below a header", with(8, 8, true), SIZE_MAX, NcmNtbError::BadBlockLength},
        {"block length past the transfer", with(8, good.size() + 4, true), SIZE_MAX,
         NcmNtbError::Short},
        {"no table", with(10, 0, true), SIZE_MAX, NcmNtbError::BadTableIndex},
        {"table inside the header", with(10, 8, true), SIZE_MAX, NcmNtbError::BadTableIndex},
        {"table unaligned", with(10, 14, true), SIZE_MAX, NcmNtbError::BadTableIndex},
        {"table past the block", with(10, good.size(), true), SIZE_MAX, NcmNtbError::BadTableIndex},
        {"table signature (with CRC)", with(15, '1'), SIZE_MAX, NcmNtbError::BadSignature},
        {"table shorter than 16", with(16, 12, true), SIZE_MAX, NcmNtbError::BadTableLength},
        {"table unaligned length", with(16, 18, true), SIZE_MAX, NcmNtbError::BadTableLength},
        {"table past the block", with(16, 0x400, true), SIZE_MAX, NcmNtbError::BadTableLength},
        {"datagram past the block", with(22, 61, true), SIZE_MAX, NcmNtbError::BadDatagram},
        {"datagram index past the block", with(20, 0xFFF0, true), SIZE_MAX,
         NcmNtbError::BadDatagram},
        {"datagram of length 0", with(22, 0, true), SIZE_MAX, NcmNtbError::BadDatagram},
        {"datagram at index 0", with(20, 0, true), SIZE_MAX, NcmNtbError::BadDatagram},
        {"table chained to itself", with(18, 12, true), SIZE_MAX, NcmNtbError::TooMany},
    };
    // Every refusal must also list no datagram, so a block that fails part way through is not half
    // used.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const NcmNtbParsed p = parse(c.block, c.size);
        EXPECT_EQ(p.error, c.error);
        EXPECT_EQ(p.count, 0u);
    }
    // A datagram over the maximum segment, and an unterminated table.
    EXPECT_EQ(parse(block({1515})).error, NcmNtbError::BadDatagram);
    // The 16-byte table holds only two pairs. Making the second pair non-zero leaves no
    // terminating pair.
    Bytes open = block({60});
    put16(open, 16, 16);
    put16(open, 24, 12);  // the pair after the datagram is not zero
    put16(open, 26, 1);
    EXPECT_EQ(parse(open).error, NcmNtbError::Unterminated);
}

TEST(NcmNtb, BlocksWithSeveralDatagramsAndTables) {
    const Bytes b = block({42, 1514, 60});
    const NcmNtbParsed p = parse(b);
    ASSERT_EQ(p.error, NcmNtbError::None);
    ASSERT_EQ(p.count, 3u);
    EXPECT_EQ(p.datagrams[1].length, 1514);
    EXPECT_EQ(b[p.datagrams[2].offset], 3);
    // A second table chained after the first, naming one more datagram.
    Bytes two = block({42});
    const size_t second = two.size();
    two.resize(second + 16 + 20, 0);
    memcpy(&two[second], "NCM0", 4);
    put16(two, second + 4, 16);
    put16(two, second + 8, second + 16);
    put16(two, second + 10, 20);
    // Chains the first table to the second through byte 18 and then fixes the block length;
    // without both steps the second datagram is not read.
    put16(two, 18, second);
    put16(two, 8, two.size());
    const NcmNtbParsed q = parse(two);
    ASSERT_EQ(q.error, NcmNtbError::None);
    EXPECT_EQ(q.count, 2u);
    // More datagrams than one block gives.
    EXPECT_EQ(parse(block(std::vector<size_t>(kNcmNtbMaxDatagrams + 1, 14))).error,
              NcmNtbError::TooMany);
    EXPECT_EQ(parse(block(std::vector<size_t>(kNcmNtbMaxDatagrams, 14))).count,
              kNcmNtbMaxDatagrams);
}

TEST(NcmNtb, SingleDatagramBlocksNeverEndOnAFullPacket) {
    uint8_t b[2048];
    struct Case {
        size_t datagram, packet, length;
    } cases[] = {
        {60, 512, 88}, {1514, 512, 1542}, {484, 512, 513},  // 512 with the header: one pad byte
        {36, 64, 65},  {1514, 64, 1542},
    };
    // The cases place the block at the datagram plus 28 bytes, plus one pad byte when that sum is
    // a multiple of the packet size. 484 and 36 land on 512 and 64 and so get the pad byte.
    for (const Case& c : cases) {
        memset(b + kNcmNtbSingleDatagramOffset, 0xA5, c.datagram);
        const size_t n = ncm_ntb16_finish_single(b, sizeof b, 7, c.datagram, c.packet);
        EXPECT_EQ(n, c.length) << c.datagram;
        EXPECT_NE(n % c.packet, 0u);
        NcmNtbParsed p;
        ncm_ntb16_parse(b, n, 1514, &p);
        ASSERT_EQ(p.error, NcmNtbError::None);
        ASSERT_EQ(p.count, 1u);
        EXPECT_EQ(p.sequence, 7);
        EXPECT_EQ(p.datagrams[0].offset, kNcmNtbSingleDatagramOffset);
        EXPECT_EQ(p.datagrams[0].length, c.datagram);
    }
    EXPECT_EQ(ncm_ntb16_finish_single(b, 100, 0, 80, 512), 0u);  // does not fit
    // An empty datagram gets no block either.
    EXPECT_EQ(ncm_ntb16_finish_single(b, sizeof b, 0, 0, 512), 0u);
}

// Blocks of several datagrams as the device gathers them: each datagram where the builder put it,
// 4-byte aligned, read back by the reader; the block full when the next datagram (and the pad
// byte finishing may add) would not fit, or when the table is.
TEST(NcmNtb, BlocksOfSeveralDatagramsReadBackWhole) {
    struct Case {
        const char* name;
        std::vector<size_t> sizes;
        size_t capacity;
        size_t taken;  // how many of `sizes` fit
    };
    const Case cases[] = {
        {"two full frames and a small one", {1514, 1514, 61}, 4096, 3},
        {"a third full frame does not fit", {1514, 1514, 1514}, 4096, 2},
        {"odd sizes stay aligned", {61, 63, 1, 1513, 2}, 4096, 5},
        {"a host's smallest block", {1514, 300, 400}, 2048, 2},
        {"the table's limit", std::vector<size_t>(kNcmNtbInMaxDatagrams + 3, 60), 4096,
         kNcmNtbInMaxDatagrams},
    };
    for (const Case& c : cases) {
        Bytes b(c.capacity, 0xEE);
        NcmNtbBuilder builder;
        ncm_ntb16_begin(&builder);
        size_t taken = 0;
        for (size_t size : c.sizes) {
            // 0 means the datagram does not fit; an offset of 0 can never hold a datagram because
            // the header starts there.
            const size_t at = ncm_ntb16_place(&builder, size, c.capacity);
            if (at == 0) break;
            EXPECT_EQ(at % 4, 0u) << c.name;
            memset(&b[at], static_cast<int>(taken + 1), size);
            // A datagram has to be placed before it is added; finish then writes the header and
            // table in front of the datagrams.
            ncm_ntb16_add(&builder, at, size);
            ++taken;
        }
        EXPECT_EQ(taken, c.taken) << c.name;
        const size_t n = ncm_ntb16_finish(&builder, b.data(), 9, 512);
        ASSERT_GT(n, 0u) << c.name;
        EXPECT_LE(n, c.capacity) << c.name;
        EXPECT_NE(n % 512, 0u) << c.name;
        NcmNtbParsed p;
        ncm_ntb16_parse(b.data(), n, 1514, &p);
        ASSERT_EQ(p.error, NcmNtbError::None) << c.name;
        ASSERT_EQ(p.count, taken) << c.name;
        EXPECT_EQ(p.sequence, 9);
        for (size_t i = 0; i < taken; ++i) {
            EXPECT_EQ(p.datagrams[i].length, c.sizes[i]) << c.name << " " << i;
            const uint8_t* d = &b[p.datagrams[i].offset];
            EXPECT_TRUE(std::all_of(d, d + c.sizes[i], [i](uint8_t v) { return v == i + 1; }))
                << c.name << " " << i;
        }
    }
    // A builder with nothing added finishes to 0, so no empty block goes out. Size 0, and 200
    // bytes in 256, are both refused with 0.
    NcmNtbBuilder empty;
    ncm_ntb16_begin(&empty);
    uint8_t b[256];
    EXPECT_EQ(ncm_ntb16_finish(&empty, b, 0, 512), 0u);
    EXPECT_EQ(ncm_ntb16_place(&empty, 0, sizeof b), 0u);
    EXPECT_EQ(ncm_ntb16_place(&empty, 200, sizeof b), 0u);
}

TEST(NcmNtb, ParametersStructure) {
    uint8_t p[kNcmNtbParametersSize];
    ncm_ntb_parameters(p, 2048, 3200, 64);
    // 28 equals the length of want; 2048 sits at byte 4 as 0x00, 0x08, 3200 at byte 16 as 0x80,
    // 0x0C, and 64 at byte 26, all little-endian.
    const uint8_t want[] = {28, 0, 1,    0,    0x00, 0x08, 0, 0, 4, 0, 0, 0, 4,  0,
                            0,  0, 0x80, 0x0C, 0,    0,    4, 0, 0, 0, 4, 0, 64, 0};
    EXPECT_EQ(memcmp(p, want, sizeof want), 0);
}

TEST(NcmNtbFuzz, RandomAndMutatedBlocks) {
    // A fixed seed makes the run repeat exactly.
    std::mt19937 rng(51);
    Bytes input;
    for (int i = 0; i < 3000; ++i) {
        input.resize(rng() % 3300);
        for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    for (int i = 0; i < 3000; ++i) {
        Bytes b = block({rng() % 1514 + 1, rng() % 200 + 1});
        // Flips one bit in the first 32 bytes (header and table). A third of the time the block is
        // then cut short by a random amount, leaving at least 1 byte.
        b[rng() % 32] ^= static_cast<uint8_t>(1u << (rng() % 8));
        LLVMFuzzerTestOneInput(b.data(), b.size() - (rng() % 3 == 0 ? rng() % b.size() : 0));
    }
}

}  // namespace
