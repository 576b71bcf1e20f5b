// The "power" command through a pipe, on the power service, the charger's model and the RAM card
// (virtual time): `power info` for one fixture of the charger (the battery, its load and
// temperature, the die temperature, two faults) as a golden text; pd_info before any contract;
// the usage lines of every sub-command for missing and bad words; charging on and off and the
// charge current limit in the charger's registers; the co-processor's reboots; `power off` on USB
// power, which retries until Ctrl+C or the end of the session.
#include <gtest/gtest.h>

#include <string>

#include <gpio_model.h>

#include "cli_session_support.h"
#include "power_cli.h"
#include "power_service_test_support.h"
#include "usb_c_port_model.h"

using namespace power_test;

namespace {

vesk_test::CliTranscript g_cli_output;

struct Host {
    virtual ~Host() = default;
    virtual void run(vesk_test::CliSession& session) { (void)session; }
};

// "power <args>" once the service has refreshed `seconds` times; what it printed.
// `before` runs on the board first (a source plugged into the USB-C port).
std::string power_output(World* world, Options options, const char* args, Host* host = nullptr,
                         uint32_t seconds = 3, void (*before)() = nullptr) {
    options.virtual_clock = true;
    static Host none;
    static Host* current;
    static const char* command_args;
    static uint32_t wait_ms;
    static void (*on_board_first)();
    current = host ? host : &none;
    command_args = args;
    wait_ms = seconds * kRefreshMs + kRefreshMs / 2;
    on_board_first = before;
    with_power(world, options, [](Power*) {
        if (on_board_first != nullptr) on_board(on_board_first);
        vesk_delay_ms(wait_ms);
        vesk_test::CliSession::Options session_options;
        session_options.thread_name = "power";
        vesk_test::CliSession session(&g_cli_output, power_cli_command, command_args,
                                      session_options);
        current->run(session);
        session.finish();
    });
    return g_cli_output.text();
}

const char kInfoGolden[] =
    "state                         : discharging\r\n"
    "BAT.level                     : 47%\r\n"
    "BAT.voltage                   : 3670 mV\r\n"
    "BAT.current                   : -300 mA\r\n"
    "BAT.NTC                       : 55.4%\r\n"
    "USB.voltage                   : 0 mV\r\n"
    "USB.current                   : 0 mA\r\n"
    "USB.current_limit             : 500 mA\r\n"
    "charger.enabled               : 1\r\n"
    "charger.current_limit         : 1500 mA\r\n"
    "charger.temperature           : 41.0C\r\n"
    "charger.status_raw            : 00, 00, 01, 00, 00\r\n"
    "charger.fault_raw             : 40, 04\r\n"
    "charger.fault.IBAT_REG        : 0\r\n"
    "charger.fault.VBUS_OVP        : 1\r\n"
    "charger.fault.VBAT_OVP        : 0\r\n"
    "charger.fault.IBUS_OCP        : 0\r\n"
    "charger.fault.IBAT_OCP        : 0\r\n"
    "charger.fault.CONV_OCP        : 0\r\n"
    "charger.fault.VAC2_OVP        : 0\r\n"
    "charger.fault.VAC1_OVP        : 0\r\n"
    "charger.fault.VSYS_SHORT      : 0\r\n"
    "charger.fault.VSYS_OVP        : 0\r\n"
    "charger.fault.OTG_OVP         : 0\r\n"
    "charger.fault.OTG_UVP         : 0\r\n"
    "charger.fault.THERM_SHUT      : 1\r\n";

// The fixture: a 3700 mV cell under a 300 mA load (3670 mV at the terminals through its 100 mOhm,
// 47 % on the load tables), at 30 °C (55.4 % of REGN on the thermistor's divider), the die at
// 41 °C, no adapter, VBUS_OVP and TSHUT set.
TEST(PowerCli, InfoForOneChargerFixture) {
    World world;
    Options options;
    options.battery_mv = 3700;
    options.load_ma = 300;
    options.battery_celsius = 30;
    options.die_celsius = 41;
    options.faults = 1u << 6 | 1u << 10;  // VBUS_OVP, THERM_SHUT
    EXPECT_EQ(power_output(&world, options, "info"), kInfoGolden);
}

TEST(PowerCli, PdInfoBeforeAnyContract) {
    World world;
    EXPECT_EQ(power_output(&world, {}, "pd_info"),
              "PD.cc_line                    : 0\r\n"
              "PD.passive_current_limit      : 0 mA\r\n"
              "PD.voltage                    : 0 mV\r\n"
              "PD.current                    : 0 mA\r\n"
              "PD.mode_id                    : 0\r\n"
              "PD.capabilities_number        : 0\r\n");
}

// After a 9 V contract through a PPS capability: the contract, the line and every capability in
// the source's order.
TEST(PowerCli, PdInfoListsTheSourcesCapabilities) {
    World world;
    Options options;
    options.usb_plugged = true;  // charging, so the sink starts
    const std::string out = power_output(&world, options, "pd_info", nullptr, 8, [] {
        usb_c_port_with_source([](PdSourceModel& s) {
            s.set_offers({{false, 5000, 5000, 3000}, {true, 3300, 11000, 3000}});
            s.set_cc(1, 3);
            s.attach();
        });
    });
    EXPECT_EQ(out,
              "PD.cc_line                    : 1\r\n"
              "PD.passive_current_limit      : 3000 mA\r\n"
              "PD.voltage                    : 9000 mV\r\n"
              "PD.current                    : 3000 mA\r\n"
              "PD.mode_id                    : 2\r\n"
              "PD.capabilities_number        : 2\r\n"
              "PD.cap_1                      : FIX 5000 mV 3000 mA\r\n"
              "PD.cap_2                      : PPS 3300-11000 mV 3000 mA\r\n")
        << world.log.text();
}

const char kUsage[] =
    "Usage:\r\n"
    "power <cmd> <args>\r\n"
    "Cmd list:\r\n"
    "\tinfo\t - power information\r\n"
    "\toff\t - shutdown power\r\n"
    "\treboot\t - reboot\r\n"
    "\tboot\t - reboot to DFU bootloader\r\n"
    "\tch\t - charge on/off\r\n"
    "\tch_current\t - charge current limit\r\n"
    "\tpd_info\t - USB PD info\r\n"
    "\tpd_set\t - Request USB PD profile\r\n";

struct UsageCase {
    const char* name;
    const char* args;
    std::string output;
};

class PowerCliUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(PowerCliUsage, PrintsTheUsageLine) {
    World world;
    EXPECT_EQ(power_output(&world, {}, GetParam().args, nullptr, 0), GetParam().output);
}

std::string usage(const std::string& command, const std::string& word, const std::string& args) {
    return command + ": illegal option -- " + word + "\r\nusage: " + command + " " + args;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerCliUsage,
    ::testing::Values(
        UsageCase{"NoWord", "", kUsage}, UsageCase{"UnknownWord", "shutdown", kUsage},
        UsageCase{"PdListDoesNothing", "pd_list", ""},
        UsageCase{"RebootOther", "reboot dfu", usage("power reboot", "dfu", "<sw|hw|u5|917>")},
        UsageCase{"BootNoWord", "boot", usage("power boot", "", "<u5|917>")},
        UsageCase{"BootOther", "boot sw", usage("power boot", "sw", "<u5|917>")},
        UsageCase{"ChargeNoWord", "ch", usage("power ch", "", "<1|0>")},
        UsageCase{"ChargeTwo", "ch 2", usage("power ch", "2", "<1|0>")},
        UsageCase{"ChargeCurrentAbove", "ch_current 1501",
                  usage("power ch_current", "1501", "<ma>")},
        UsageCase{"ChargeCurrentZero", "ch_current 0", usage("power ch_current", "0", "<ma>")},
        UsageCase{"ChargeCurrentText", "ch_current many",
                  usage("power ch_current", "many", "<ma>")},
        UsageCase{"PdSetZero", "pd_set 0", usage("power", "pd_set", "<mv>")},
        UsageCase{"PdSetAbove", "pd_set 20001", usage("power", "pd_set", "<mv>")},
        UsageCase{"PdSetNoWord", "pd_set", usage("power", "pd_set", "<mv>")}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// Charging off and on (EN_CHG, 0x0F bit 5) and the charge current limit (0x03, 10 mA steps).
TEST(PowerCli, ChargingAndItsCurrentLimitReachTheCharger) {
    struct Case {
        const char* args;
        uint8_t reg;
        uint16_t mask;
        uint16_t value;
    };
    for (const Case& c :
         {Case{"ch 0", 0x0F, 0x20, 0x00}, Case{"ch 1", 0x0F, 0x20, 0x20},
          Case{"ch_current 1000", 0x03, 0x1FF, 100}, Case{"ch_current 700", 0x03, 0x1FF, 70}}) {
        World world;
        EXPECT_EQ(power_output(&world, {}, c.args, nullptr, 0), "") << c.args;
        const uint16_t now = c.reg == 0x03 ? model_reg16(c.reg) : bq25798_model_register(c.reg);
        EXPECT_EQ(now & c.mask, c.value) << c.args;
    }
}

TEST(PowerCli, CoProcessorReboots) {
    struct Case {
        const char* args;
        bool strap;
    };
    for (const Case& c : {Case{"reboot 917", true}, Case{"boot 917", false}}) {
        World world;
        static GpioModelSubscription subscription;
        g_reset_pin = {};
        board_test::on_host_thread([] {
            subscription = gpio_model_subscribe(gpio_model_pin('A', 4), on_reset_pin, nullptr);
        });
        EXPECT_EQ(power_output(&world, {}, c.args, nullptr, 0), "") << c.args;
        board_test::on_host_thread([] { gpio_model_unsubscribe(subscription); });
        EXPECT_EQ(g_reset_pin.rises, 1) << c.args;
        EXPECT_EQ(g_reset_pin.strap_at_rise, c.strap) << c.args;
    }
}

// On USB power `power off` says what to do and keeps trying, once a second, until Ctrl+C or the
// end of the session.
TEST(PowerCli, OffOnUsbPowerRetriesUntilCtrlCOrHangUp) {
    struct Stop : Host {
        bool ctrl_c;
        bool running_after = false;
        explicit Stop(bool c) : ctrl_c(c) {}
        void run(vesk_test::CliSession& session) override {
            running_after = session.still_running_after(3500);
            if (ctrl_c) {
                session.send("\x03");
            } else {
                session.hang_up();
            }
        }
    };
    for (bool ctrl_c : {true, false}) {
        World world;
        Options options;
        options.usb_plugged = true;
        Stop stop(ctrl_c);
        EXPECT_EQ(power_output(&world, options, "off", &stop), "Disconnect USB for shutdown\r\n");
        EXPECT_TRUE(stop.running_after) << ctrl_c;
        EXPECT_EQ(world.lines("Storage shutdown done"), 0u);
        EXPECT_EQ(bq25798_model_register(0x11) & 0x06, 0);
    }
}

}  // namespace
