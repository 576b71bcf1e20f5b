// The USB power delivery sink in the power service on the simulated board, on virtual time: the
// scriptable source on the USB-C port, whose VBUS feeds the charger's model (so it charges and
// the service starts the sink), and UCPD1's model with its bytes moved by the DMA model. Checked,
// for each kind of source: the contracts the sink reaches, the charger's input limit after each
// (register 0x06 = current / 10), pd_info; the two DMA channels the sink took and what they
// moved; VBUS following the contract on the charger's ADC and its removal at detach with the
// service's USB events; the PPS keep-alive over a simulated minute without new contracts and
// without the source's timeout; a detach; three hard resets and the passive fallback; a source
// without PD (the CC-detected current); nothing attached (a legacy adapter on VBUS), which leaves
// the service answering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gpdma_model.h>
#include <mcu/ucpd.h>
#include <sim_control.h>
#include <ucpd_model.h>
#include <usb_c_port_model.h>
#include <vesk/core/kernel.h>

#include "power_service_test_support.h"

using namespace power_test;

namespace {

struct Source {
    std::vector<PdSourceOffer> offers;
    uint8_t line = 1;
    uint8_t level = 3;
};

void plug(const Source& source) {
    static const Source* current;
    current = &source;
    on_board([] {
        usb_c_port_with_source([](PdSourceModel& s) {
            s.set_offers(current->offers);
            s.set_cc(current->line, current->level);
            s.attach();
        });
    });
}

template <typename F>
void with_source(F f) {
    static F* current;
    current = &f;
    on_board([] { usb_c_port_with_source([](PdSourceModel& s) { (*current)(s); }); });
}

PowerPdInfo pd_info_of(Power* power) {
    PowerPdInfo info;
    power_get_pd_info(power, &info);
    return info;
}

// Waits on virtual time, in steps of 50 ms, for at most `ms`.
template <typename Cond>
bool wait_for(Cond cond, uint32_t ms) {
    for (uint32_t waited = 0; waited < ms; waited += 50) {
        if (cond()) return true;
        vesk_delay_ms(50);
    }
    return cond();
}

constexpr uint32_t kNegotiationMs = 20000;

// The charger charges from the USB-C port's VBUS once a source is attached: the sink starts then.
Options charging() {
    Options options;
    options.virtual_clock = true;
    return options;
}

// Charging from a legacy adapter (no CC signalling), for a port with nothing on its CC lines.
Options charging_from_a_legacy_adapter() {
    Options options = charging();
    options.usb_plugged = true;
    return options;
}

struct ContractCase {
    const char* name;
    std::vector<PdSourceOffer> offers;
    uint32_t mv, ma;                 // the last contract
    uint16_t limit_register;         // 0x06 after it
    std::vector<std::string> modes;  // the contracts logged, in order
    uint32_t requests;               // the Requests the source took
    bool pps;
};

class UsbPdContract : public ::testing::TestWithParam<ContractCase> {};

TEST_P(UsbPdContract, EndsWithTheSourcesBestAndSetsTheInputLimit) {
    const ContractCase& c = GetParam();
    World world;
    PowerPdInfo info = {};
    uint16_t limit = 0;
    PdSourceContract contract = {};
    uint32_t requests = 0;
    with_power(&world, charging(), [&](Power* power) {
        plug({c.offers});
        wait_for([&] { return world.lines(c.modes.back()) == 1; }, kNegotiationMs);
        // The next second's contracts, if any, would show here.
        vesk_delay_ms(2000);
        info = pd_info_of(power);
        limit = model_reg16(0x06);
        with_source([&](PdSourceModel& s) {
            contract = s.contract();
            requests = s.requests();
        });
    });
    std::vector<std::string> modes;
    for (const std::string& m : world.log.messages())
        if (m.rfind("USB PD Mode:", 0) == 0) modes.push_back(m);
    // The attach's passive report comes first.
    ASSERT_FALSE(modes.empty()) << world.log.text();
    modes.erase(modes.begin());
    EXPECT_EQ(modes, c.modes) << world.log.text();
    EXPECT_EQ(info.voltage_set, c.mv);
    EXPECT_EQ(info.current_max, c.ma);
    EXPECT_EQ(info.cc_line, 1);
    EXPECT_EQ(info.passive_mode_current, 3000u);
    EXPECT_EQ(info.cap_number, c.offers.size());
    EXPECT_EQ(limit, c.limit_register);
    EXPECT_EQ(contract.voltage_mv, c.mv);
    EXPECT_EQ(contract.pps, c.pps);
    EXPECT_EQ(requests, c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, UsbPdContract,
    ::testing::Values(ContractCase{"FiveVoltsOnly",
                                   {{false, 5000, 5000, 3000}},
                                   5000,
                                   3000,
                                   300,
                                   {"USB PD Mode: 5.000V 3.000A"},
                                   1,
                                   false},
                      ContractCase{"FiveThenNineFixed",
                                   {{false, 5000, 5000, 3000}, {false, 9000, 9000, 2000}},
                                   9000,
                                   2000,
                                   200,
                                   {"USB PD Mode: 5.000V 3.000A", "USB PD Mode: 9.000V 2.000A"},
                                   2,
                                   false},
                      ContractCase{"NineThroughPps",
                                   {{false, 5000, 5000, 3000}, {true, 3300, 11000, 3000}},
                                   9000,
                                   3000,
                                   300,
                                   {"USB PD Mode: 5.000V 3.000A", "USB PD Mode: 9.000V 3.000A"},
                                   2,
                                   true},
                      ContractCase{"NoNineVoltsAnywhere",
                                   {{false, 5000, 5000, 3000}, {false, 15000, 15000, 3000}},
                                   5000,
                                   3000,
                                   300,
                                   {"USB PD Mode: 5.000V 3.000A"},
                                   1,
                                   false}),
    [](const ::testing::TestParamInfo<ContractCase>& info) { return info.param.name; });

// The PPS contract is kept alive every 10 s for a simulated minute: the source takes each
// repeat, never times out, and the power service hears of no new contract.
TEST(UsbPdSink, KeepsAPpsContractAliveWithoutNewReports) {
    World world;
    uint32_t requests_before = 0, requests_after = 0, resets = 0;
    size_t modes_before = 0, modes_after = 0;
    uint16_t limit = 0;
    with_power(&world, charging(), [&](Power*) {
        plug({{{false, 5000, 5000, 3000}, {true, 3300, 11000, 3000}}});
        wait_for([&] { return world.lines("USB PD Mode: 9.000V 3.000A") == 1; }, kNegotiationMs);
        with_source([&](PdSourceModel& s) { requests_before = s.requests(); });
        modes_before = world.lines("USB PD Mode: 9.000V 3.000A");
        vesk_delay_ms(60000);
        with_source([&](PdSourceModel& s) {
            requests_after = s.requests();
            resets = s.hard_resets_sent();
        });
        modes_after = world.lines("USB PD Mode: 9.000V 3.000A");
        limit = model_reg16(0x06);
    });
    EXPECT_EQ(modes_before, 1u) << world.log.text();
    EXPECT_EQ(modes_after, 1u);
    EXPECT_EQ(requests_after - requests_before, 6u);
    EXPECT_EQ(resets, 0u);
    EXPECT_EQ(limit, 300);
}

// A detach after a 9 V contract goes back to 5 V at the USB default; re-attaching on CC2 with a
// 1.5 A level negotiates again.
TEST(UsbPdSink, DetachFallsBackAndReattachNegotiatesAgain) {
    World world;
    uint16_t after_detach = 0, after_reattach = 0;
    PowerPdInfo detached = {}, reattached = {};
    const Source first{{{false, 5000, 5000, 3000}, {false, 9000, 9000, 2000}}};
    const Source second{{{false, 5000, 5000, 1500}}, 2, 2};
    with_power(&world, charging(), [&](Power* power) {
        plug(first);
        wait_for([&] { return pd_info_of(power).voltage_set == 9000; }, kNegotiationMs);
        with_source([](PdSourceModel& s) { s.detach(); });
        wait_for([&] { return pd_info_of(power).cc_line == 0; }, kNegotiationMs);
        detached = pd_info_of(power);
        after_detach = model_reg16(0x06);
        plug(second);
        wait_for([&] { return world.lines("USB PD Mode: 5.000V 1.500A") >= 2; }, kNegotiationMs);
        reattached = pd_info_of(power);
        after_reattach = model_reg16(0x06);
    });
    EXPECT_EQ(detached.voltage_set, 5000u) << world.log.text();
    EXPECT_EQ(detached.current_max, 500u);
    EXPECT_EQ(after_detach, 50);
    EXPECT_EQ(reattached.cc_line, 2);
    EXPECT_EQ(reattached.passive_mode_current, 1500u);
    EXPECT_EQ(reattached.cap_number, 1);
    EXPECT_EQ(after_reattach, 150);
    EXPECT_GE(world.lines("CC change line:0 level:0"), 1u);
    EXPECT_GE(world.lines("CC change line:2 level:2"), 1u);
}

// Three hard resets from the source: the sink gives PD up and stays at the CC line's current.
TEST(UsbPdSink, ThreeHardResetsFallBackToPassiveMode) {
    World world;
    uint16_t limit = 0;
    PowerPdInfo info = {};
    with_power(&world, charging(), [&](Power* power) {
        plug({{{false, 5000, 5000, 3000}, {false, 9000, 9000, 2000}}});
        for (int i = 0; i < 3; ++i) {
            const size_t resets = world.lines("HRST");
            wait_for(
                [&] {
                    uint8_t position = 0;
                    with_source([&](PdSourceModel& s) { position = s.contract().position; });
                    return position != 0;
                },
                kNegotiationMs);
            with_source([](PdSourceModel& s) { s.hard_reset(); });
            wait_for([&] { return world.lines("HRST") > resets; }, kNegotiationMs);
        }
        wait_for([&] { return world.lines("Fallback to passive mode") == 1; }, kNegotiationMs);
        vesk_delay_ms(3000);
        info = pd_info_of(power);
        limit = model_reg16(0x06);
    });
    EXPECT_EQ(world.lines("HRST"), 3u) << world.log.text();
    EXPECT_EQ(world.lines("Fallback to passive mode"), 1u);
    EXPECT_EQ(info.voltage_set, 5000u);
    EXPECT_EQ(info.current_max, 3000u);
    EXPECT_EQ(info.cap_number, 0);
    EXPECT_EQ(limit, 300);
}

// A USB-C source without Power Delivery: the current its CC level advertises.
TEST(UsbPdSink, ASourceWithoutPdGivesTheCcCurrent) {
    World world;
    uint16_t limit = 0;
    PowerPdInfo info = {};
    with_power(&world, charging(), [&](Power* power) {
        plug({{}, 1, 2});
        wait_for([&] { return pd_info_of(power).cc_line == 1; }, kNegotiationMs);
        vesk_delay_ms(3000);
        info = pd_info_of(power);
        limit = model_reg16(0x06);
    });
    EXPECT_EQ(info.voltage_set, 5000u) << world.log.text();
    EXPECT_EQ(info.current_max, 1500u);
    EXPECT_EQ(info.cap_number, 0);
    EXPECT_EQ(limit, 150);
}

// Nothing on the CC lines (a legacy adapter gives VBUS): the sink's start ends at its first poll
// without a type-C event, and the service goes on answering and refreshing.
TEST(UsbPdSink, NothingAttachedDoesNotBlockTheService) {
    World world;
    bool connected = false;
    PowerPdInfo info = {};
    with_power(&world, charging_from_a_legacy_adapter(), [&](Power* power) {
        wait_for([&] { return world.lines("Initializing USB PD") == 1; }, 5000);
        vesk_delay_ms(3000);
        connected = power_is_usb_connected(power);
        info = pd_info_of(power);
    });
    EXPECT_EQ(world.lines("Initializing USB PD"), 1u) << world.log.text();
    EXPECT_TRUE(connected);
    EXPECT_EQ(info.cc_line, 0);
    EXPECT_EQ(info.voltage_set, 5000u);
    EXPECT_EQ(info.current_max, 500u);
    EXPECT_EQ(info.passive_mode_current, 500u);
}

// The bytes go by DMA: the sink took two channels from the allocator at its start, paced by
// UCPD1's receive and transmit requests; every message it sent was one block of the transmit
// channel, and the receive channel, armed again for 32 bytes, moved what came in.
TEST(UsbPdSink, MovesItsBytesByTwoDmaChannels) {
    World world;
    SinkChannels channels = {};
    GpdmaModelChannel rx = {}, tx = {};
    UcpdModelState ucpd = {};
    with_power(&world, charging(), [&](Power* power) {
        plug({{{false, 5000, 5000, 3000}, {false, 9000, 9000, 2000}}});
        wait_for([&] { return pd_info_of(power).voltage_set == 9000; }, kNegotiationMs);
        vesk_delay_ms(1000);
        on_board([&] {
            channels = sink_channels();
            for (size_t i = 0; i < channels.count; ++i) {
                const GpdmaModelChannel c = gpdma_model_channel(channels.channel[i]);
                (c.request == kMcuGpdmaRequestUcpd1Rx ? rx : tx) = c;
            }
            ucpd = ucpd_model_state();
        });
    });
    ASSERT_EQ(channels.count, 2u) << world.log.text();
    EXPECT_EQ(rx.request, kMcuGpdmaRequestUcpd1Rx);
    EXPECT_EQ(rx.request_mode, McuGpdmaRequestSourcePeripheral);
    EXPECT_EQ(tx.request, kMcuGpdmaRequestUcpd1Tx);
    EXPECT_EQ(tx.request_mode, McuGpdmaRequestDestinationPeripheral);
    EXPECT_TRUE(ucpd.rx_dma);
    EXPECT_TRUE(ucpd.tx_dma);
    // Two Requests, their GoodCRCs' answers and the GoodCRCs of the source's five messages at
    // least (capabilities, Accept, PS_RDY, Accept, PS_RDY), each a block of its own.
    EXPECT_GE(tx.blocks, 7u);
    EXPECT_EQ(tx.blocks, ucpd.messages_sent);
    EXPECT_GE(tx.bytes, 2u * tx.blocks);
    // The capabilities (10 bytes) and the rest, read from RXDR by the channel alone: every byte
    // of each message that came (2 at least) but those that found RXDR still full. The channel
    // is armed again by the sink's interrupt at a message's end; on a host too loaded to run it
    // before the source's next message comes, that message overruns and the protocol's retries
    // go on, as they would on the device.
    EXPECT_GE(rx.bytes, 10u);
    EXPECT_GE(rx.bytes + ucpd.rx_bytes_lost, 10u + 2u * (ucpd.messages_received - 1))
        << ucpd.rx_bytes_lost << " bytes lost";
    EXPECT_TRUE(rx.enabled) << "armed for the next message";
    EXPECT_EQ(rx.block_length, 32u);
}

// VBUS comes from the port: the charger reads 5 V on its ADC once the source is attached, 9 V
// after the 9 V contract, nothing after the detach; the service hears of the USB connection both
// times, and its refresh shows the voltage.
TEST(UsbPdSink, VbusFollowsTheContractAndGoesWithTheDetach) {
    World world;
    PowerInfo attached = {}, nine = {}, detached = {};
    size_t events_attached = 0, events_detached = 0;
    bool connected_after = true;
    uint32_t vbus_nine = 0, vbus_detached = 1;
    with_power(&world, charging(), [&](Power* power) {
        plug({{{false, 5000, 5000, 3000}, {false, 9000, 9000, 2000}}});
        wait_for([&] { return power_is_usb_connected(power); }, kNegotiationMs);
        vesk_delay_ms(2500);  // refreshes with the ADC's readings
        attached = info_of(power);
        events_attached = world.count(PowerEventUsbConnectionStateUpdate);
        wait_for([&] { return pd_info_of(power).voltage_set == 9000; }, kNegotiationMs);
        vesk_delay_ms(2500);
        nine = info_of(power);
        vbus_nine = bq25798_model_vbus_mv();
        with_source([](PdSourceModel& s) { s.detach(); });
        wait_for([&] { return !power_is_usb_connected(power); }, kNegotiationMs);
        vesk_delay_ms(2500);
        detached = info_of(power);
        vbus_detached = bq25798_model_vbus_mv();
        connected_after = power_is_usb_connected(power);
        events_detached = world.count(PowerEventUsbConnectionStateUpdate);
    });
    EXPECT_NEAR(attached.voltage_usb, 5000.0f, 1.0f) << world.log.text();
    EXPECT_EQ(events_attached, 1u);
    EXPECT_EQ(vbus_nine, 9000u);
    EXPECT_NEAR(nine.voltage_usb, 9000.0f, 1.0f);
    EXPECT_EQ(vbus_detached, 0u);
    EXPECT_NEAR(detached.voltage_usb, 0.0f, 1.0f);
    EXPECT_FALSE(connected_after);
    EXPECT_EQ(events_detached, 2u);
}

// One receptacle: a legacy adapter plugged with the charger's control takes the PD source's place
// (the source detached, the sink falls back to no line), and attaching the source again takes
// the adapter's.
TEST(UsbPdSink, ALegacyAdapterAndThePdSourceShareTheReceptacle) {
    World world;
    bool source_after_legacy = true;
    uint32_t vbus_legacy = 0, vbus_source = 0;
    PowerPdInfo after_legacy = {};
    const Source source{{{false, 5000, 5000, 3000}, {false, 9000, 9000, 2000}}};
    with_power(&world, charging(), [&](Power* power) {
        plug(source);
        wait_for([&] { return pd_info_of(power).voltage_set == 9000; }, kNegotiationMs);
        on_board([] { bq25798_model_plug(Bq25798ModelSourceDcp); });
        wait_for([&] { return pd_info_of(power).cc_line == 0; }, kNegotiationMs);
        after_legacy = pd_info_of(power);
        vbus_legacy = bq25798_model_vbus_mv();
        with_source([&](PdSourceModel& s) { source_after_legacy = s.attached(); });
        plug(source);
        wait_for([&] { return pd_info_of(power).voltage_set == 9000; }, kNegotiationMs);
        vbus_source = bq25798_model_vbus_mv();
    });
    EXPECT_FALSE(source_after_legacy) << world.log.text();
    EXPECT_EQ(after_legacy.cc_line, 0);
    EXPECT_EQ(vbus_legacy, 5000u);
    EXPECT_EQ(vbus_source, 9000u);
}

}  // namespace

namespace {

std::string control(const std::string& line) {
    static std::string request, reply;
    request = line;
    on_board([] {
        SimControlReply r;
        reply = sim_control_execute(request, &r);
    });
    return reply;
}

// The control verb scripts the source as the tests' calls do: offers, attach on a line with a
// level, the status with the contract, and refusals of bad words.
TEST(UsbPdSink, TheControlVerbScriptsTheSource) {
    World world;
    std::string bad_offer, bad_line, status, detached;
    uint16_t limit = 0;
    with_power(&world, charging(), [&](Power* power) {
        on_board([] {
            sim_control_reset();
            sim_control_register(usb_c_port_model.verbs);
        });
        EXPECT_EQ(control("pd offers fixed:5000:3000 pps:5000:11000:2500"), "ok\n");
        bad_offer = control("pd offers fixed:5000");
        bad_line = control("pd attach cc3");
        EXPECT_EQ(control("pd attach cc2 1.5"), "ok\n");
        wait_for([&] { return pd_info_of(power).voltage_set == 9000; }, kNegotiationMs);
        limit = model_reg16(0x06);
        status = control("pd status");
        EXPECT_EQ(control("pd detach"), "ok\n");
        detached = control("pd status");
    });
    on_board([] { sim_control_reset(); });
    EXPECT_EQ(bad_offer, "error bad offer: fixed:5000\n");
    EXPECT_EQ(bad_line.rfind("error", 0), 0u) << bad_line;
    EXPECT_NE(status.find("attached 1 contract 9000 mV 2500 mA pos 2 pps"), std::string::npos)
        << status << world.log.text();
    EXPECT_EQ(limit, 250);
    EXPECT_NE(detached.find("attached 0"), std::string::npos) << detached;
}

}  // namespace
