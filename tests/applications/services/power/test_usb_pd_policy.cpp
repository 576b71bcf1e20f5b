// The sink's protocol and policy against the scriptable source, on the bench's millisecond
// clock: the contracts each kind of source ends in, the PPS keep-alive over a minute, hard
// resets and the passive fallback, detach and re-attach, the CC-detected current without PD, and
// the answers to what the sink does not support (with the departures from a conforming sink it
// logs), and the retries it drops (a repeated MessageID).
#include <gtest/gtest.h>

#include <algorithm>

#include "usb_pd_bench.h"

namespace {

using Reports = std::vector<PdReport>;

PdSourceOffer fixed(uint32_t mv, uint32_t ma) {
    return {false, mv, mv, ma};
}
PdSourceOffer pps(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
    return {true, min_mv, max_mv, ma};
}

// A message from the source (a PD 3.0 DFP) of `type` and `id`, with `count` data objects.
std::vector<uint8_t> source_message(uint8_t type, uint8_t id, const uint32_t* objects = nullptr,
                                    uint8_t count = 0) {
    PdHeaderSop0 h = {};
    h.msg_type = type;
    h.power_role = PdPowerRoleSource;
    h.data_role = PdDataRoleDfp;
    h.revision = PdRevision30;
    h.msg_id = id;
    std::vector<uint8_t> bytes(kPdMessageBufferSize);
    bytes.resize(pd_message_write(h, objects, count, bytes.data()));
    return bytes;
}

struct Scenario {
    const char* name;
    std::vector<PdSourceOffer> offers;
    uint8_t cc_level;
    Reports reports;       // what the power service is told, in order
    uint32_t contract_mv;  // the source's contract at the end
    uint32_t requests;     // the Requests the source took
};

class PdScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(PdScenario, EndsInTheExpectedContract) {
    const Scenario& sc = GetParam();
    PdBench bench;
    bench.source.set_offers(sc.offers);
    bench.source.set_cc(1, sc.cc_level);
    bench.source.attach();
    bench.start();
    bench.run(5000);
    EXPECT_EQ(bench.reports, sc.reports) << bench.source.describe();
    EXPECT_EQ(bench.source.contract().voltage_mv, sc.contract_mv) << bench.source.describe();
    EXPECT_EQ(bench.source.requests(), sc.requests);
    EXPECT_EQ(bench.source.rejected(), 0u);
    EXPECT_EQ(bench.source.hard_resets_sent(), 0u);
    EXPECT_EQ(bench.source.duplicates(), 0u);
    // The start's hard reset reached the source once, so it negotiated from scratch.
    EXPECT_EQ(bench.source.hard_resets_received(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PdScenario,
    ::testing::Values(
        Scenario{"FiveVoltOnly", {fixed(5000, 3000)}, 3, {{5000, 3000}, {5000, 3000}}, 5000, 1},
        Scenario{"FiveThenNineVolt",
                 {fixed(5000, 3000), fixed(9000, 2000)},
                 3,
                 {{5000, 3000}, {5000, 3000}, {9000, 2000}},
                 9000,
                 2},
        Scenario{"NineVoltFromPps",
                 {fixed(5000, 3000), pps(3300, 11000, 3000)},
                 2,
                 {{5000, 1500}, {5000, 3000}, {9000, 3000}},
                 9000,
                 2},
        Scenario{"CurrentAboveThreeAmpsCapped",
                 {fixed(5000, 5000), fixed(9000, 5000), fixed(15000, 3000)},
                 3,
                 {{5000, 3000}, {5000, 3000}, {9000, 3000}},
                 9000,
                 2},
        Scenario{"NoNineVoltAnywhere",
                 {fixed(5000, 3000), fixed(15000, 3000), fixed(20000, 2250)},
                 1,
                 {{5000, 500}, {5000, 3000}},
                 5000,
                 1}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST(PdSink, PpsKeepAliveEveryTenSecondsWithoutNewReports) {
    PdBench bench;
    bench.source.set_offers({fixed(5000, 3000), pps(3300, 11000, 3000)});
    bench.source.attach();
    bench.start();
    bench.run(2000);
    ASSERT_EQ(bench.source.contract().voltage_mv, 9000u) << bench.source.describe();
    ASSERT_TRUE(bench.source.contract().pps);
    const Reports before = bench.reports;
    const uint32_t requests = bench.source.requests();
    bench.run(60000);
    // One repeat every 10 s, none reported again, and the source never ran into its PPS timeout.
    EXPECT_EQ(bench.keep_alives, 6u);
    EXPECT_EQ(bench.source.requests(), requests + 6);
    EXPECT_EQ(bench.reports, before);
    EXPECT_EQ(bench.source.hard_resets_sent(), 0u);
    EXPECT_EQ(bench.source.contract().voltage_mv, 9000u);
    EXPECT_EQ(bench.count_logged(PdLogRequestPps), 1u);  // the repeats are not logged
}

TEST(PdSink, WithoutKeepAliveTheSourceResetsThePpsContract) {
    // The source model's PPS timeout, which makes the keep-alive test mean something.
    PdBench bench;
    bench.source.set_offers({fixed(5000, 3000), pps(3300, 11000, 3000)});
    bench.source.attach();
    bench.start();
    bench.keep_alive_timer = false;
    bench.run(2000);
    ASSERT_TRUE(bench.source.contract().pps);
    bench.run(PdSourceModel::kPpsTimeoutMs);
    EXPECT_EQ(bench.source.hard_resets_sent(), 1u);
    EXPECT_EQ(bench.count_logged(PdLogHardReset), 1u);
}

TEST(PdSink, HardResetsAreSurvivedTwiceThenPassiveModeUntilReplug) {
    PdBench bench;
    bench.source.set_offers({fixed(5000, 3000), fixed(9000, 2000)});
    bench.source.set_cc(2, 2);
    bench.source.attach();
    bench.start();
    bench.run(2000);
    ASSERT_EQ(bench.source.contract().voltage_mv, 9000u);
    for (int i = 0; i < 2; ++i) {
        bench.source.hard_reset();
        bench.run(3000);
        EXPECT_EQ(bench.source.contract().voltage_mv, 9000u) << i;
    }
    EXPECT_FALSE(bench.logged(PdLogFallback));
    bench.reports.clear();
    bench.source.hard_reset();
    bench.run(3000);
    EXPECT_TRUE(bench.logged(PdLogFallback));
    EXPECT_EQ(bench.count_logged(PdLogHardReset), 3u);
    EXPECT_EQ(bench.reports, (Reports{{5000, 1500}}));
    EXPECT_FALSE(bench.rx_on);
    EXPECT_EQ(bench.sink.caps.cap_number, 0);
    EXPECT_EQ(bench.source.contract().voltage_mv, 0u);  // nothing is negotiated any more
    // A re-plug starts over.
    bench.source.detach();
    bench.cc_changed();
    bench.source.attach();
    bench.cc_changed();
    bench.run(3000);
    EXPECT_EQ(bench.source.contract().voltage_mv, 9000u) << bench.source.describe();
    EXPECT_EQ(bench.reports.back(), (PdReport{9000, 2000}));
}

TEST(PdSink, DetachFallsBackToTheUsbDefaultAndReattachNegotiates) {
    PdBench bench;
    bench.source.set_offers({fixed(5000, 3000), fixed(9000, 3000)});
    bench.source.attach();
    bench.start();
    bench.run(2000);
    bench.source.detach();
    bench.cc_changed();
    EXPECT_EQ(bench.reports.back(), (PdReport{5000, 500}));
    EXPECT_FALSE(bench.rx_on);
    EXPECT_EQ(bench.sink.caps.cc_line, 0);
    EXPECT_TRUE(bench.logged(PdLogCcChange));
    // Plugged in the other way round.
    bench.source.set_cc(2, 3);
    bench.source.attach();
    bench.cc_changed();
    bench.run(2000);
    EXPECT_EQ(bench.sink.caps.cc_line, 2);
    EXPECT_EQ(bench.reports.back(), (PdReport{9000, 3000}));
}

TEST(PdSink, WithoutPdTheCcLevelGivesTheCurrent) {
    struct Case {
        uint8_t cc1, cc2;
        PdReport report;
        uint8_t line;
    };
    const Case cases[] = {
        {0, 0, {5000, 500}, 0},  {1, 0, {5000, 500}, 1}, {2, 0, {5000, 1500}, 1},
        {0, 3, {5000, 3000}, 2}, {3, 3, {5000, 500}, 0}, {2, 1, {5000, 500}, 0},
    };
    for (const Case& c : cases) {
        PdSinkState sink;
        pd_sink_init(&sink);
        PdActions a;
        pd_sink_start(&sink, c.cc1, c.cc2, &a);
        EXPECT_TRUE(a.report);
        EXPECT_EQ((PdReport{a.report_mv, a.report_ma}), c.report) << +c.cc1 << " " << +c.cc2;
        EXPECT_EQ(sink.caps.cc_line, c.line);
        // A hard reset to start over only towards an attached source.
        EXPECT_EQ(a.tx_count, c.line != 0 ? 1 : 0);
        EXPECT_EQ(a.rx, c.line != 0 ? PdRxOn : PdRxOff);
    }
    // A source with no PD at all: the CC current stays, nothing is ever requested.
    PdBench bench;
    bench.source.set_offers({});
    bench.source.set_cc(1, 2);
    bench.source.attach();
    bench.start();
    bench.run(10000);
    EXPECT_EQ(bench.reports, (Reports{{5000, 1500}}));
    EXPECT_EQ(bench.source.requests(), 0u);
}

TEST(PdSink, RequestsNoCapabilitySatisfiesSendNothing) {
    PdBench bench;
    bench.source.set_offers({fixed(5000, 3000), fixed(9000, 2000)});
    bench.source.attach();
    bench.start();
    bench.run(2000);
    const uint32_t requests = bench.source.requests();
    bench.request(12000);
    bench.request(9000, 2500);
    bench.run(100);
    EXPECT_EQ(bench.source.requests(), requests);
    EXPECT_EQ(bench.source.contract().voltage_mv, 9000u);
    bench.nine_volt_policy = false;
    bench.request(5000, 1000);
    bench.run(100);
    EXPECT_EQ(bench.source.contract().current_ma, 1000u);
    EXPECT_EQ(bench.reports.back(), (PdReport{5000, 1000}));
}

TEST(PdSink, GetSinkCapIsAnsweredWithFiveAndNineVolts) {
    PdBench bench;
    bench.source.set_offers({fixed(5000, 3000)});
    bench.source.attach();
    bench.start();
    bench.run(2000);
    bench.source.send_control(PdMsgGetSinkCaps);
    bench.run(10);
    const auto& m = bench.source.messages_from_sink().back();
    const PdHeaderSop0 h = pd_header_unpack(static_cast<uint16_t>(m[0] | m[1] << 8));
    ASSERT_EQ(h.msg_type, PdMsgSinkCaps);
    ASSERT_EQ(h.nb_objects, 2);
    EXPECT_EQ(h.power_role, PdPowerRoleSink);
    EXPECT_EQ(h.data_role, PdDataRoleUfp);
    PdSourceCapability five = {}, nine = {};
    ASSERT_TRUE(pd_source_pdo_read(pd_object_at(m.data(), 0), &five));
    ASSERT_TRUE(pd_source_pdo_read(pd_object_at(m.data(), 1), &nine));
    EXPECT_EQ(five.voltage_max, 5000u);
    EXPECT_EQ(five.current_max, 3000u);
    EXPECT_EQ(nine.voltage_max, 9000u);
    EXPECT_EQ(nine.current_max, 3000u);
    EXPECT_NE(pd_object_at(m.data(), 0) & kPdPdoUsbDataCapable, 0u);
}

// What the sink refuses, and how, by the partner's revision.
TEST(PdSink, UnsupportedMessagesAreRefusedByRevision) {
    struct Case {
        const char* name;
        uint8_t revision;
        std::vector<uint8_t> message;  // header (and objects), id filled in by the source
        uint8_t answer;
        PdLogId logged;
    };
    const auto header = [](uint8_t type, uint8_t count, bool ext, uint8_t rev) {
        const unsigned raw =
            type | 1u << 5 | rev << 6 | 1u << 8 | count << 12 | (ext ? 1u : 0) << 15;
        return std::vector<uint8_t>{static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8)};
    };
    std::vector<Case> cases = {
        {"control rev 3.0", PdRevision30, header(9, 0, false, 2), PdMsgNotSupported,
         PdLogUnsupportedControl},
        {"control rev 2.0", PdRevision20, header(9, 0, false, 1), PdMsgReject,
         PdLogUnsupportedControl},
        {"data", PdRevision30, header(3, 1, false, 2), PdMsgNotSupported, PdLogUnsupportedData},
        {"extended", PdRevision30, header(5, 1, true, 2), PdMsgNotSupported, PdLogUnsupportedExt},
    };
    cases[2].message.insert(cases[2].message.end(), 4, 0);
    cases[3].message.insert(cases[3].message.end(), {4, 0, 1, 2});
    for (const Case& c : cases) {
        PdBench bench;
        bench.source.set_revision(c.revision);
        bench.source.set_offers({fixed(5000, 3000)});
        bench.source.attach();
        bench.start();
        bench.run(2000);
        bench.source.send_message(c.message);
        bench.run(10);
        const auto& m = bench.source.messages_from_sink().back();
        const PdHeaderSop0 h = pd_header_unpack(static_cast<uint16_t>(m[0] | m[1] << 8));
        EXPECT_EQ(h.msg_type, c.answer) << c.name;
        EXPECT_EQ(h.nb_objects, 0) << c.name;
        EXPECT_EQ(h.revision, c.revision) << c.name;
        EXPECT_TRUE(bench.logged(c.logged)) << c.name;
        EXPECT_EQ(bench.source.contract().voltage_mv, 5000u) << c.name;
    }
}

TEST(PdSink, MessagesWithABadLengthAreDroppedUnread) {
    PdSinkState sink;
    pd_sink_init(&sink);
    PdActions a;
    pd_sink_start(&sink, 3, 0, &a);
    // Source_Capabilities claiming two objects with one present, and one byte alone.
    const uint8_t short_caps[] = {0xa1, 0x21, 0x2c, 0x91, 0x01, 0x00};
    pd_sink_rx(&sink, 0, short_caps, sizeof short_caps, &a);
    EXPECT_EQ(a.tx_count, 0);
    EXPECT_EQ(sink.caps.cap_number, 0);
    ASSERT_EQ(a.log_count, 1);
    EXPECT_EQ(a.log[0].id, PdLogBadLength);
    uint8_t ack[2];
    EXPECT_FALSE(pd_good_crc_for(short_caps, sizeof short_caps, ack));
    pd_sink_rx(&sink, 0, short_caps, 1, &a);
    EXPECT_EQ(a.log[0].id, PdLogBadLength);
    // Another ordered set than SOP is not read either.
    pd_sink_rx(&sink, 1, short_caps, 2, &a);
    EXPECT_EQ(a.log[0].id, PdLogUnknownOrderedSet);
    pd_sink_rx_error(&sink, &a);
    EXPECT_EQ(a.log[0].id, PdLogRxError);
    EXPECT_STREQ(pd_log_format(PdLogRxError), "Rx error");
}

// The sink's departures from a conforming one, each logged: a later mend changes these.
TEST(PdSinkDepartures, SourceInTheUfpDataRoleIsNeverAcknowledged) {
    PdBench bench;
    bench.source.set_ufp_data_role(true);
    bench.source.set_offers({fixed(5000, 3000), fixed(9000, 3000)});
    bench.source.attach();
    bench.start();
    bench.run(3000);
    EXPECT_EQ(bench.good_crcs_sent, 0u);
    EXPECT_GT(bench.source.retries(), 0u);
    EXPECT_EQ(bench.source.requests(), 0u);
    EXPECT_TRUE(bench.logged(PdLogGapUfpIgnored));
    EXPECT_EQ(bench.reports, (Reports{{5000, 3000}}));
}

TEST(PdSinkDepartures, SoftResetIsAnsweredAsUnsupported) {
    PdBench bench;
    bench.source.set_offers({fixed(5000, 3000)});
    bench.source.attach();
    bench.start();
    bench.run(2000);
    bench.source.send_control(PdMsgSoftReset);
    bench.run(10);
    EXPECT_TRUE(bench.logged(PdLogGapSoftReset));
    EXPECT_EQ(bench.sent(PdMsgNotSupported, false), 1u);
}

TEST(PdSinkDepartures, MessageIdsSurviveAHardResetAndGoodCrcIdsAreNotChecked) {
    PdSinkState sink;
    pd_sink_init(&sink);
    PdActions a;
    pd_sink_start(&sink, 3, 0, &a);
    // A GoodCRC for id 5 while 0 was sent: counted all the same.
    const std::vector<uint8_t> good_crc = source_message(PdMsgGoodCrc, 5);
    pd_sink_rx(&sink, 0, good_crc.data(), good_crc.size(), &a);
    EXPECT_EQ(a.log[0].id, PdLogGapGoodCrcId);
    EXPECT_EQ(sink.tx_msg_id, 1);
    pd_sink_hard_reset(&sink, &a);
    EXPECT_EQ(sink.tx_msg_id, 1);
    ASSERT_EQ(a.log_count, 2);
    EXPECT_EQ(a.log[1].id, PdLogGapIdKept);
}

// A retry after a lost GoodCRC (the same MessageID again) is acknowledged but not acted on twice:
// the source's PS_RDY, sent again, is reported once; the messages after it, with new ids, are
// taken.
TEST(PdSinkDepartures, ARetriedMessageIsDroppedAndTheNextIsTaken) {
    PdBench bench;
    bench.nine_volt_policy = false;
    bench.source.set_offers({fixed(5000, 3000), fixed(9000, 2000)});
    bench.source.attach();
    bench.start();
    bench.lose_good_crc_for_control = PdMsgPsRdy;
    bench.run(2000);
    EXPECT_EQ(bench.good_crcs_lost, 1u);
    EXPECT_EQ(bench.source.retries(), 1u);
    EXPECT_EQ(bench.reports, (Reports{{5000, 3000}, {5000, 3000}}));  // attach, then the contract
    EXPECT_EQ(bench.count_logged(PdLogGapDuplicate), 1u);
    EXPECT_EQ(pd_log_level(PdLogGapDuplicate), PdLogLevelDebug);
    EXPECT_EQ(bench.source.contract().voltage_mv, 5000u) << "the retry's GoodCRC reached it";
    EXPECT_EQ(bench.source.hard_resets_sent(), 0u);
    bench.request(9000);
    bench.run(1000);
    EXPECT_EQ(bench.reports.back(), (PdReport{9000, 2000}));
    EXPECT_EQ(bench.source.contract().voltage_mv, 9000u);
    EXPECT_EQ(bench.count_logged(PdLogGapDuplicate), 1u);
}

// The stored id: the same Source_Capabilities twice is one Request; a hard reset, a Soft_Reset
// (itself never dropped) and a detach with a new attach forget it.
TEST(PdSinkDepartures, TheStoredIdIsForgottenAtResetsAndAttach) {
    const uint32_t pdo = 100u << 10 | 300u;  // fixed 5 V 3 A
    const std::vector<uint8_t> caps = source_message(PdMsgSourceCaps, 0, &pdo, 1);
    const std::vector<uint8_t> soft_reset = source_message(PdMsgSoftReset, 0);
    PdSinkState sink;
    pd_sink_init(&sink);
    PdActions a;
    pd_sink_start(&sink, 3, 0, &a);
    const auto requests_after = [&](const std::vector<uint8_t>& m) {
        pd_sink_rx(&sink, 0, m.data(), m.size(), &a);
        return a.tx_count;
    };
    EXPECT_EQ(requests_after(caps), 1);
    EXPECT_EQ(requests_after(caps), 0) << "a retry";
    ASSERT_EQ(a.log_count, 1);
    EXPECT_EQ(a.log[0].id, PdLogGapDuplicate);
    EXPECT_EQ(a.log[0].a, PdMsgSourceCaps);
    pd_sink_hard_reset(&sink, &a);
    EXPECT_EQ(requests_after(caps), 1) << "after a hard reset";
    pd_sink_rx(&sink, 0, soft_reset.data(), soft_reset.size(), &a);
    EXPECT_EQ(a.tx_count, 1) << "Soft_Reset with the stored id is still taken";
    EXPECT_TRUE(std::any_of(a.log, a.log + a.log_count,
                            [](const auto& l) { return l.id == PdLogGapSoftReset; }));
    EXPECT_EQ(requests_after(caps), 1) << "after a soft reset";
    pd_sink_cc_state(&sink, 0, 0, &a);
    pd_sink_cc_state(&sink, 3, 0, &a);
    EXPECT_EQ(requests_after(caps), 1) << "after a new attach";
}

TEST(PdSink, RefusedRequestLeavesThePassiveCurrent) {
    PdBench bench;
    bench.source.set_refuse_requests(true);
    bench.source.set_offers({fixed(5000, 3000), fixed(9000, 3000)});
    bench.source.set_cc(1, 2);
    bench.source.attach();
    bench.start();
    bench.run(2000);
    EXPECT_GE(bench.source.rejected(), 1u);
    EXPECT_EQ(bench.reports, (Reports{{5000, 1500}}));
    EXPECT_EQ(bench.sink.caps.cap_id_current, 0);
}

}  // namespace
