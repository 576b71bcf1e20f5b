// The USB power delivery sink's reader of received messages against arbitrary bytes from the
// source: the parser and the GoodCRC rule read only the bytes they are given (a copy of exactly
// that size, so the sanitizer sees a read past it), and the sink, fed the input as a message
// after an attach and after a Source_Capabilities, keeps its capabilities within bounds and sends
// only whole messages.
//
// Built two ways: as a libFuzzer target (usb_pd_message_fuzz in tests/fuzz, which
// `./dev.sh check` runs for a bounded time), and inside the suite, where test_usb_pd_message_fuzz
// feeds it a fixed number of seeded random and mutated inputs.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <usb_pd_policy.h>
#include <usb_pd_wire.h>

namespace {

void require(bool condition) {
    if (!condition) abort();
}

void check_actions(const PdActions& a) {
    require(a.tx_count <= sizeof a.tx / sizeof a.tx[0]);
    for (uint8_t i = 0; i < a.tx_count; ++i) {
        if (a.tx[i].hard_reset) continue;
        const PdHeaderSop0 h =
            pd_header_unpack(static_cast<uint16_t>(a.tx[i].bytes[0] | a.tx[i].bytes[1] << 8));
        require(a.tx[i].size == kPdHeaderSize + kPdObjectSize * h.nb_objects);
        require(h.power_role == PdPowerRoleSink && !h.extended);
    }
    require(a.log_count <= sizeof a.log / sizeof a.log[0]);
}

void check_sink(const PdSinkState& s) {
    require(s.caps.cap_number <= kPdCapsMax);
    for (uint8_t i = 0; i < s.caps.cap_number; ++i) {
        require(s.caps.cap[i].current_max <= 3000);
        require(s.caps.cap[i].pdo_id >= 1 && s.caps.cap[i].pdo_id <= kPdObjectsMax);
    }
    require(s.tx_msg_id < 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* bytes = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (size) memcpy(bytes, data, size);

    PdMessageView view;
    const PdParseResult parsed = pd_message_parse(bytes, size, &view);
    if (parsed == PdParseOk) {
        require(size == kPdHeaderSize + kPdObjectSize * view.header.nb_objects);
        // Written again, it is the same message.
        uint8_t again[kPdMessageBufferSize];
        require(pd_message_write(view.header, view.objects, view.header.nb_objects, again) == size);
        require(memcmp(again, bytes, size) == 0);
    }
    uint8_t ack[kPdHeaderSize];
    if (pd_good_crc_for(bytes, size, ack)) {
        require(parsed == PdParseOk || parsed == PdParseExtended);
        const PdHeaderSop0 h = pd_header_unpack(static_cast<uint16_t>(ack[0] | ack[1] << 8));
        require(h.msg_type == PdMsgGoodCrc && h.nb_objects == 0 && h.msg_id == view.header.msg_id);
    }

    // The input to an attached sink, fresh and after a source offered 5 V and 9 V.
    PdSinkState sink;
    pd_sink_init(&sink);
    PdActions a;
    pd_sink_start(&sink, PdCClineLevel3000ma, 0, &a);
    const uint8_t ord_set = size > 0 ? static_cast<uint8_t>(data[0] % 8 == 1 ? 1 : 0) : 0;
    pd_sink_rx(&sink, ord_set, bytes, size, &a);
    check_actions(a);
    check_sink(sink);

    pd_sink_init(&sink);
    pd_sink_start(&sink, 0, PdCClineLevel1500ma, &a);
    PdHeaderSop0 h = {};
    h.msg_type = PdMsgSourceCaps;
    h.power_role = PdPowerRoleSource;
    h.data_role = PdDataRoleDfp;
    h.revision = PdRevision30;
    const uint32_t pdos[2] = {pd_fixed_pdo(5000, 3000), pd_fixed_pdo(9000, 2000)};
    uint8_t caps[kPdMessageBufferSize];
    pd_sink_rx(&sink, 0, caps, pd_message_write(h, pdos, 2, caps), &a);
    pd_sink_rx(&sink, 0, bytes, size, &a);
    check_actions(a);
    check_sink(sink);
    pd_sink_request(&sink, 9000, 0, &a);
    check_actions(a);
    pd_sink_keep_alive(&sink, &a);
    check_actions(a);

    free(bytes);
    return 0;
}
