// The USB power delivery sink's wire formats and protocol on the device's instruction set: the
// header's bit fields, source PDOs and requests, the message reader's refusals, the GoodCRC rule,
// and one negotiation from attach to a 9 V contract with the hard-reset fallback.
#include <usb_pd_policy.h>
#include <usb_pd_wire.h>

#include "logic_test.h"

namespace {

// Builds a message as a source in the DFP data role would send it, with revision 3.0. It is
// written through pd_message_write into `out`, and the return value is its size in bytes.
size_t source_message(uint8_t type, uint8_t id, const uint32_t* objects, uint8_t count,
                      uint8_t* out) {
    PdHeaderSop0 h = {};
    h.msg_type = type;
    h.power_role = PdPowerRoleSource;
    h.data_role = PdDataRoleDfp;
    h.revision = PdRevision30;
    h.msg_id = id;
    return pd_message_write(h, objects, count, out);
}

}  // namespace

LOGIC_CASE(UsbPd, HeaderAndObjects) {
    PdHeaderSop0 h = {};
    h.msg_type = PdMsgRequest;
    h.revision = PdRevision30;
    h.msg_id = 5;
    h.nb_objects = 1;
    // Per the USB PD header layout: type 2 in the low five bits (0x02), revision 3.0 as 2 in bits
    // 6-7 (0x80), id 5 in bits 9-11 (0xA00) and one object in bits 12-14 (0x1000), which sum to
    // 0x1a82.
    LOGIC_EXPECT_EQ(pd_header_pack(h), 0x1a82u);
    // 0x9fe1 has bit 15 set (extended), 1 in bits 12-14, 7 in bits 9-11, bit 8 set, 3 in bits 6-7,
    // bit 5 set and 1 in the low bits.
    const PdHeaderSop0 back = pd_header_unpack(0x9fe1);
    LOGIC_EXPECT_EQ(back.msg_type, 1u);
    LOGIC_EXPECT_EQ(back.data_role, 1u);
    LOGIC_EXPECT_EQ(back.revision, 3u);
    LOGIC_EXPECT_EQ(back.power_role, 1u);
    LOGIC_EXPECT_EQ(back.msg_id, 7u);
    LOGIC_EXPECT_EQ(back.nb_objects, 1u);
    LOGIC_EXPECT(back.extended);
    PdSourceCapability cap = {};
    LOGIC_EXPECT(pd_source_pdo_read(pd_fixed_pdo(9000, 5000), &cap));
    LOGIC_EXPECT_EQ(cap.voltage_max, 9000u);
    // The 5000 mA asked for reads back as 3000, so the fixed PDO's current is capped.
    LOGIC_EXPECT_EQ(cap.current_max, 3000u);
    LOGIC_EXPECT(pd_source_pdo_read(pd_pps_apdo(3300, 11000, 3000), &cap));
    LOGIC_EXPECT(!cap.is_fixed);
    LOGIC_EXPECT_EQ(cap.voltage_min, 3300u);
    LOGIC_EXPECT_EQ(cap.voltage_max, 11000u);
    // This object is not accepted as a source capability, so the read fails.
    LOGIC_EXPECT(!pd_source_pdo_read(0x8000'0000u, &cap));
    // Object position 2 goes in bits 28-30. The 2000 mA is 200 in 10 mA units, written in both the
    // operating field (bits 10-19) and the maximum field (bits 0-9).
    LOGIC_EXPECT_EQ(pd_request_fixed(2, 2000), 0x2300'0000u | 200u << 10 | 200u);
    // For PPS the 9000 mV is 450 in 20 mV units at bit 9, and the 3000 mA is 60 in 50 mA units.
    LOGIC_EXPECT_EQ(pd_request_pps(3, 9000, 3000), 0x3300'0000u | 450u << 9 | 60u);
}

LOGIC_CASE(UsbPd, ReaderRefusals) {
    uint8_t bytes[kPdMessageBufferSize];
    const uint32_t pdo = pd_fixed_pdo(5000, 3000);
    const size_t size = source_message(PdMsgSourceCaps, 0, &pdo, 1, bytes);
    PdMessageView view;
    LOGIC_EXPECT_EQ(pd_message_parse(bytes, size, &view), PdParseOk);
    LOGIC_EXPECT_EQ(view.objects[0], pdo);
    // One byte short of the header's object count is a length mismatch.
    LOGIC_EXPECT_EQ(pd_message_parse(bytes, size - 1, &view), PdParseLengthWrong);
    // A single byte cannot even hold the header.
    LOGIC_EXPECT_EQ(pd_message_parse(bytes, 1, &view), PdParseTooShort);
    // Sets bit 15 of the little-endian header, the extended flag, which the parser refuses.
    bytes[1] |= 0x80;
    LOGIC_EXPECT_EQ(pd_message_parse(bytes, size, &view), PdParseExtended);
    uint8_t ack[2];
    // The GoodCRC rule still acknowledges the extended message, because it looks at the header and
    // not at the parse result.
    LOGIC_EXPECT(pd_good_crc_for(bytes, size, ack));
    bytes[0] &= static_cast<uint8_t>(~0x20);  // the UFP data role: not acknowledged
    LOGIC_EXPECT(!pd_good_crc_for(bytes, size, ack));
}

LOGIC_CASE(UsbPd, NegotiationAndFallback) {
    PdSinkState s;
    pd_sink_init(&s);
    PdActions a;
    // At attach the sink reports the 1500 mA the CC line offers. Its first transmission is a hard
    // reset.
    pd_sink_start(&s, 0, PdCClineLevel1500ma, &a);
    LOGIC_EXPECT(a.report);
    LOGIC_EXPECT_EQ(a.report_ma, 1500u);
    LOGIC_EXPECT(a.tx_count == 1 && a.tx[0].hard_reset);
    const uint32_t pdos[2] = {pd_fixed_pdo(5000, 3000), pd_fixed_pdo(9000, 2000)};
    uint8_t bytes[kPdMessageBufferSize];
    pd_sink_rx(&s, 0, bytes, source_message(PdMsgSourceCaps, 0, pdos, 2, bytes), &a);
    LOGIC_EXPECT_EQ(s.caps.cap_number, 2u);
    LOGIC_EXPECT_EQ(a.tx_count, 1u);
    // With two capabilities offered, the first request picks object 1, the 5 V PDO.
    LOGIC_EXPECT_EQ(pd_request_pdo_id(pd_object_at(a.tx[0].bytes, 0)), 1u);
    // The GoodCRC, Accept and PS_RDY steps must come in this order, with ids 0, 1 and 2, before
    // the contract is reported.
    pd_sink_rx(&s, 0, bytes, source_message(PdMsgGoodCrc, 0, nullptr, 0, bytes), &a);
    pd_sink_rx(&s, 0, bytes, source_message(PdMsgAccept, 1, nullptr, 0, bytes), &a);
    pd_sink_rx(&s, 0, bytes, source_message(PdMsgPsRdy, 2, nullptr, 0, bytes), &a);
    LOGIC_EXPECT(a.report);
    LOGIC_EXPECT_EQ(a.report_mv, 5000u);
    LOGIC_EXPECT_EQ(a.report_ma, 3000u);
    // Asking for 9000 mV selects object 2 from the stored capabilities.
    pd_sink_request(&s, 9000, 0, &a);
    LOGIC_EXPECT_EQ(pd_request_pdo_id(pd_object_at(a.tx[0].bytes, 0)), 2u);
    const PdHeaderSop0 h =
        pd_header_unpack(static_cast<uint16_t>(a.tx[0].bytes[0] | a.tx[0].bytes[1] << 8));
    // The new request is the sink's second message, so its id has advanced from 0 to 1.
    LOGIC_EXPECT_EQ(h.msg_id, 1u);
    // After three hard resets the sink falls back to the CC line's current. It stops receiving and
    // forgets the capabilities.
    for (int i = 0; i < 3; ++i) pd_sink_hard_reset(&s, &a);
    LOGIC_EXPECT(a.report);
    LOGIC_EXPECT_EQ(a.report_ma, 1500u);
    LOGIC_EXPECT_EQ(a.rx, PdRxOff);
    LOGIC_EXPECT_EQ(s.caps.cap_number, 0u);
}
