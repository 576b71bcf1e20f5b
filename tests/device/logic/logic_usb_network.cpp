// The USB network's pure logic on the device: NTB16 blocks taken apart (a good one, malformed
// ones refused with no datagram) and put together, of one datagram or several, and the
// function's descriptors (sizes, the other-speed type, strings cut at 32 characters, the WebUSB
// URL for the default host name).
#include <string.h>

#include <class/net/ncm_ntb.h>
#include <usb_network_descriptors.h>

#include "logic_test.h"

namespace {

uint8_t g_block[128];

size_t one_datagram_block(size_t datagram) {
    memset(g_block, 0, sizeof g_block);
    memset(g_block + kNcmNtbSingleDatagramOffset, 0x5A, datagram);
    // Sequence 3 and packet size 64; the return is the block's length, including any pad byte.
    return ncm_ntb16_finish_single(g_block, sizeof g_block, 3, datagram, 64);
}

}  // namespace

LOGIC_CASE(UsbNtb, BuiltBlockParsesBack) {
    const size_t n = one_datagram_block(60);
    // 88 = 28 + 60: the datagram starts 28 bytes in and ends the block.
    LOGIC_EXPECT_EQ(n, 88u);
    NcmNtbParsed p;
    ncm_ntb16_parse(g_block, n, 1514, &p);
    LOGIC_EXPECT(p.error == NcmNtbError::None);
    LOGIC_EXPECT_EQ(p.count, 1u);
    LOGIC_EXPECT_EQ(p.sequence, 3u);
    LOGIC_EXPECT_EQ(p.datagrams[0].offset, kNcmNtbSingleDatagramOffset);
    LOGIC_EXPECT_EQ(p.datagrams[0].length, 60u);
    // A block that would end on a full packet gets one pad byte.
    LOGIC_EXPECT_EQ(one_datagram_block(36), 65u);
}

LOGIC_CASE(UsbNtb, BlockOfSeveralDatagramsParsesBack) {
    static uint8_t block[512];
    NcmNtbBuilder builder;
    ncm_ntb16_begin(&builder);
    const size_t sizes[] = {61, 100, 3};
    for (size_t i = 0; i < 3; ++i) {
        // place returns the 4-aligned offset for the next datagram, or 0 when it has no room; add
        // then records it.
        const size_t at = ncm_ntb16_place(&builder, sizes[i], sizeof block);
        LOGIC_EXPECT(at != 0 && at % 4 == 0);
        memset(block + at, static_cast<int>(i + 1), sizes[i]);
        ncm_ntb16_add(&builder, at, sizes[i]);
    }
    LOGIC_EXPECT_EQ(ncm_ntb16_place(&builder, 400, sizeof block), 0u);  // no room left
    const size_t n = ncm_ntb16_finish(&builder, block, 5, 64);
    LOGIC_EXPECT(n != 0 && n % 64 != 0);
    NcmNtbParsed p;
    ncm_ntb16_parse(block, n, 1514, &p);
    LOGIC_EXPECT(p.error == NcmNtbError::None);
    LOGIC_EXPECT_EQ(p.count, 3u);
    LOGIC_EXPECT_EQ(p.datagrams[1].length, 100u);
    // The third datagram was filled with 3, so its first byte at the parsed offset reads 3.
    LOGIC_EXPECT_EQ(block[p.datagrams[2].offset], 3u);
}

LOGIC_CASE(UsbNtb, MalformedBlocksAreRefused) {
    struct Case {
        size_t at;
        uint8_t value;
        NcmNtbError error;
    };
    // Each case changes one byte of a good 88-byte block: the block and table signatures at 0 and
    // 12, block length 200 at 8, the table index at 10, the table length at 16, the datagram index
    // at 20, length 61 at 22 (28 + 61 runs one past 88), and the header length at 4.
    const Case cases[] = {
        {0, 'X', NcmNtbError::BadSignature},  {12, 'X', NcmNtbError::BadSignature},
        {8, 200, NcmNtbError::Short},         {10, 100, NcmNtbError::BadTableIndex},
        {16, 8, NcmNtbError::BadTableLength}, {22, 61, NcmNtbError::BadDatagram},
        {20, 0xF0, NcmNtbError::BadDatagram}, {4, 16, NcmNtbError::BadHeaderLength},
    };
    for (const Case& c : cases) {
        const size_t n = one_datagram_block(60);
        g_block[c.at] = c.value;
        NcmNtbParsed p;
        ncm_ntb16_parse(g_block, n, 1514, &p);
        LOGIC_EXPECT(p.error == c.error);
        LOGIC_EXPECT_EQ(p.count, 0u);
    }
    NcmNtbParsed p;
    // 11 bytes fall short of the 12-byte block header.
    ncm_ntb16_parse(g_block, 11, 1514, &p);
    LOGIC_EXPECT(p.error == NcmNtbError::Short);
}

LOGIC_CASE(UsbDescriptors, SizesAndOtherSpeed) {
    const uint8_t* hs = usb_network_descriptor_configuration(true);
    const uint8_t* fs = usb_network_descriptor_configuration(false);
    LOGIC_EXPECT_EQ(hs[2] | (hs[3] << 8), 94);
    LOGIC_EXPECT_EQ(fs[2] | (fs[3] << 8), 94);
    // The bulk endpoints' packet size: 512 at high speed, 64 at full speed.
    LOGIC_EXPECT_EQ(hs[94 - 2] << 8 | hs[94 - 3], 512);
    LOGIC_EXPECT_EQ(fs[94 - 2] << 8 | fs[94 - 3], 64);
    uint8_t other[kUsbConfigurationSize];
    usb_network_descriptor_other_speed(true, other);
    // Type 7 is the other-speed configuration; past its first two bytes it matches the full-speed
    // one.
    LOGIC_EXPECT_EQ(other[1], 7u);
    LOGIC_EXPECT_EQ(memcmp(other + 2, fs + 2, kUsbConfigurationSize - 2), 0);
    const uint8_t* bos = usb_network_descriptor_bos();
    // A BOS total length of 64 with three capabilities.
    LOGIC_EXPECT_EQ(bos[2], 64u);
    LOGIC_EXPECT_EQ(bos[4], 3u);
    const uint8_t* set = usb_network_descriptor_msos20_set();
    // The MS OS 2.0 set totals 178 bytes and names WINNCM as the compatible ID.
    LOGIC_EXPECT_EQ(set[8] | (set[9] << 8), 178);
    LOGIC_EXPECT_EQ(memcmp(set + 30, "WINNCM", 6), 0);
    const uint8_t* device = usb_network_descriptor_device();
    // USB 2.1, which a BOS needs, and device class 0xEF for interface association.
    LOGIC_EXPECT_EQ(device[2] | (device[3] << 8), 0x0210);
    LOGIC_EXPECT_EQ(device[4], 0xEFu);
}

LOGIC_CASE(UsbDescriptors, StringsAndUrl) {
    uint16_t s[33];
    // String 0 is the language list: length 4, type 3, then US English 0x0409.
    LOGIC_EXPECT_EQ(usb_network_descriptor_string(0, nullptr, s), 1u);
    LOGIC_EXPECT_EQ(s[0], 0x0304u);
    LOGIC_EXPECT_EQ(s[1], 0x0409u);
    const char long_text[] = "0123456789012345678901234567890123456789";
    // Text is cut at 32 characters: 0x42 = 66 bytes = 2 + 32 × 2, and the last character, index
    // 31, is '1'.
    LOGIC_EXPECT_EQ(usb_network_descriptor_string(2, long_text, s), 32u);
    LOGIC_EXPECT_EQ(s[0], 0x0342u);
    LOGIC_EXPECT_EQ(s[32], static_cast<uint16_t>('1'));
    const uint8_t id[] = {0x01, 0xAB, 0x00, 0xFF};
    char hex[9];
    usb_network_hex_text(id, sizeof id, false, hex);
    LOGIC_EXPECT_STREQ(hex, "01ab00ff");
    usb_network_hex_text(id, sizeof id, true, hex);
    LOGIC_EXPECT_STREQ(hex, "01AB00FF");
    uint8_t url[255];
    LOGIC_EXPECT_EQ(usb_network_url_descriptor("vornbar", url, sizeof url), 16u);
    LOGIC_EXPECT_EQ(url[0], 16u);
    LOGIC_EXPECT_EQ(url[1], 3u);
    LOGIC_EXPECT_EQ(url[2], 0u);
    LOGIC_EXPECT_EQ(memcmp(url + 3, "vornbar.local", 13), 0);
    char name[248];
    memset(name, 'a', sizeof name);
    name[246] = '\0';
    // 246 characters plus .local and the 3 header bytes reach 255, the top of the one-byte length;
    // one character more returns 0.
    LOGIC_EXPECT_EQ(usb_network_url_descriptor(name, url, sizeof url), 255u);
    name[246] = 'a';
    name[247] = '\0';
    LOGIC_EXPECT_EQ(usb_network_url_descriptor(name, url, sizeof url), 0u);
}
