// The GPIO and EXTI models on their own, driven through the ports as the chip's
// reference manual describes the registers and through the chip-side API as the board's chips use
// it: a pin's level from everything attached to it, the input data register, timestamped edges for
// subscribers and the trace, the EXTI lines' pending bits and requests, and the control verb.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <exti_model.h>
#include <gpio_model.h>
#include <irq_ctrl.h>
#include <mcu/exti.h>
#include <mcu/gpio.h>
#include <mcu/nvic.h>
#include <mcu/rcc.h>
#include <sim_control.h>

#include "board_test_support.h"

using board_test::on_host_thread;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

constexpr GpioModelPin kPb12 = gpio_model_pin('B', 12);
constexpr GpioModelPin kPc6 = gpio_model_pin('C', 6);

// The reset context with every port's clock on.
void boot_with_port_clocks() {
    board_test::boot_reset_context();
    mcu_rcc_write(McuRccRegisterAhb2enr1, mcu_rcc_read(McuRccRegisterAhb2enr1) | 0x3FFu);
}

void drive(const char* driver, GpioModelPin pin, GpioModelDrive d) {
    on_host_thread([&] { gpio_model_drive(gpio_model_add_driver(driver), pin, d); });
}

struct Recorded {
    std::vector<GpioModelEdge> edges;
};

void record_edge(const GpioModelEdge* edge, void* context) {
    static_cast<Recorded*>(context)->edges.push_back(*edge);
}

}  // namespace

// At reset every pin is analog but the debug port's: PA13 and PA15 pulled up, PA14 down.
TEST(GpioModel, ResetStateAndTheInputBufferOfAnalogPins) {
    boot_with_port_clocks();
    EXPECT_EQ(gpio_model_pin_state(gpio_model_pin('A', 13)).mode, McuGpioModeAlternate);
    EXPECT_TRUE(gpio_model_level(gpio_model_pin('A', 13)));
    EXPECT_FALSE(gpio_model_level(gpio_model_pin('A', 14)));
    EXPECT_TRUE(gpio_model_level(gpio_model_pin('B', 4)));
    EXPECT_EQ(mcu_gpio_read_idr(&mcu_gpio_a) & 0xE000u, 0xA000u);
    EXPECT_EQ(gpio_model_pin_state(kPb12).mode, McuGpioModeAnalog);

    drive("board", kPb12, GpioModelDriveHigh);
    EXPECT_TRUE(gpio_model_level(kPb12)) << "the pin is high";
    EXPECT_EQ(mcu_gpio_read_idr(&mcu_gpio_b) & (1u << 12), 0u) << "analog: the buffer is off";
    mcu_gpio_set_mode(&mcu_gpio_b, 12, McuGpioModeInput);
    EXPECT_NE(mcu_gpio_read_idr(&mcu_gpio_b) & (1u << 12), 0u);
    board_test::end_reset_context();
}

// The level of a pin from the MCU's output, the drivers outside and the pulls.
TEST(GpioModel, LevelFromEverythingAttachedToThePin) {
    struct Case {
        const char* what;
        McuGpioMode mode;
        bool open_drain;
        McuGpioPull pull;
        bool latch;
        GpioModelDrive outside_a;
        GpioModelDrive outside_b;
        bool level;
        bool contention;
    };
    constexpr GpioModelDrive kNone = GpioModelDriveRelease;
    const Case cases[] = {
        {"push-pull high", McuGpioModeOutput, false, McuGpioPullNone, true, kNone, kNone, true},
        {"push-pull low", McuGpioModeOutput, false, McuGpioPullUp, false, kNone, kNone, false},
        {"open-drain released, pulled up", McuGpioModeOutput, true, McuGpioPullUp, true, kNone,
         kNone, true},
        {"open-drain released, pulled low outside (wired-AND)", McuGpioModeOutput, true,
         McuGpioPullUp, true, GpioModelDriveLow, kNone, false},
        {"open-drain pulling, outside pull-up", McuGpioModeOutput, true, McuGpioPullNone, false,
         GpioModelDrivePullUp, kNone, false},
        {"input: the outside pull beats the MCU's", McuGpioModeInput, false, McuGpioPullDown, false,
         GpioModelDrivePullUp, kNone, true},
        {"input driven high", McuGpioModeInput, false, McuGpioPullNone, false, GpioModelDriveHigh,
         kNone, true},
        {"input, MCU pull-up", McuGpioModeInput, false, McuGpioPullUp, false, kNone, kNone, true},
        {"analog: no MCU pull", McuGpioModeAnalog, false, McuGpioPullUp, false, kNone, kNone,
         false},
        {"push-pull high against an outside low", McuGpioModeOutput, false, McuGpioPullNone, true,
         GpioModelDriveLow, kNone, false, true},
        {"two outside drivers disagree", McuGpioModeInput, false, McuGpioPullNone, false,
         GpioModelDriveHigh, GpioModelDriveLow, false, true},
        {"opposite outside pulls: the level stays where the first took it", McuGpioModeInput, false,
         McuGpioPullDown, false, GpioModelDrivePullUp, GpioModelDrivePullDown, true},
    };
    for (const Case& c : cases) {
        boot_with_port_clocks();  // PB12 starts analog and low
        drive("a", kPb12, c.outside_a);
        drive("b", kPb12, c.outside_b);
        mcu_gpio_write_bsrr(&mcu_gpio_b, c.latch ? 1u << 12 : 1u << 28);
        mcu_gpio_set_open_drain(&mcu_gpio_b, 12, c.open_drain);
        mcu_gpio_set_pull(&mcu_gpio_b, 12, c.pull);
        mcu_gpio_set_mode(&mcu_gpio_b, 12, c.mode);
        const GpioModelPinState st = gpio_model_pin_state(kPb12);
        EXPECT_EQ(st.level, c.level) << c.what;
        EXPECT_EQ(st.contention, c.contention) << c.what;
        EXPECT_EQ(st.output, c.latch) << c.what;
        if (c.mode != McuGpioModeAnalog) {
            EXPECT_EQ((mcu_gpio_read_idr(&mcu_gpio_b) >> 12) & 1u, c.level ? 1u : 0u) << c.what;
        }
        board_test::end_reset_context();
    }
}

// Without its clock a port ignores writes and reads zero.
TEST(GpioModel, PortWithoutItsClockIgnoresWrites) {
    board_test::boot_reset_context();
    mcu_gpio_set_mode(&mcu_gpio_c, 6, McuGpioModeOutput);
    mcu_gpio_write_bsrr(&mcu_gpio_c, 1u << 6);
    EXPECT_EQ(gpio_model_pin_state(kPc6).mode, McuGpioModeAnalog);
    EXPECT_FALSE(gpio_model_pin_state(kPc6).output);
    mcu_rcc_write(McuRccRegisterAhb2enr1, mcu_rcc_read(McuRccRegisterAhb2enr1) | (1u << 2));
    mcu_gpio_set_mode(&mcu_gpio_c, 6, McuGpioModeInput);
    mcu_gpio_set_pull(&mcu_gpio_c, 6, McuGpioPullUp);
    EXPECT_NE(mcu_gpio_read_idr(&mcu_gpio_c), 0u);
    mcu_rcc_write(McuRccRegisterAhb2enr1, mcu_rcc_read(McuRccRegisterAhb2enr1) & ~(1u << 2));
    EXPECT_EQ(mcu_gpio_read_idr(&mcu_gpio_c), 0u);
    board_test::end_reset_context();
}

// Every change of a level reaches the pin's subscribers, in order, with its board time and who
// caused it, and the trace; writes that change nothing are no edges.
TEST(GpioModel, EdgesAreTimestampedForSubscribersAndTheTrace) {
    board_test::TraceFile trace;
    trace.start();
    boot_with_port_clocks();
    Recorded seen;
    const GpioModelSubscription sub = gpio_model_subscribe(kPb12, record_edge, &seen);
    mcu_gpio_write_bsrr(&mcu_gpio_b, 1u << 12);
    mcu_gpio_set_mode(&mcu_gpio_b, 12, McuGpioModeOutput);  // rises: firmware
    mcu_gpio_write_bsrr(&mcu_gpio_b, 1u << 12);             // no change
    drive("board", kPb12, GpioModelDriveLow);               // contention: low
    drive("board", kPb12, GpioModelDriveRelease);           // high again
    gpio_model_unsubscribe(sub);
    mcu_gpio_write_bsrr(&mcu_gpio_b, 1u << 28);
    sim_trace_close();
    ASSERT_EQ(seen.edges.size(), 3u);
    EXPECT_TRUE(seen.edges[0].level);
    EXPECT_STREQ(seen.edges[0].by, "firmware");
    EXPECT_FALSE(seen.edges[1].level);
    EXPECT_STREQ(seen.edges[1].by, "board");
    EXPECT_TRUE(seen.edges[2].level);
    EXPECT_GT(seen.edges[0].t_ns, 0u);
    EXPECT_LE(seen.edges[0].t_ns, seen.edges[1].t_ns);
    EXPECT_LE(seen.edges[1].t_ns, seen.edges[2].t_ns);
    EXPECT_GE(gpio_model_pin_state(kPb12).last_edge_ns, seen.edges[2].t_ns)
        << "the last edge came after the subscription ended";

    std::vector<std::string> edges;
    for (const std::string& line : trace.lines()) {
        if (line.find("\"gpio\"") == std::string::npos) continue;
        if (line.find("\"edge\"") != std::string::npos ||
            line.find("\"contention\"") != std::string::npos)
            edges.push_back(line.substr(line.find("\"event\"")));
    }
    EXPECT_THAT(
        edges, ElementsAre("\"event\":\"edge\",\"pin\":\"PB12\",\"level\":1,\"by\":\"firmware\"}",
                           "\"event\":\"contention\",\"pin\":\"PB12\"}",
                           "\"event\":\"edge\",\"pin\":\"PB12\",\"level\":0,\"by\":\"board\"}",
                           "\"event\":\"edge\",\"pin\":\"PB12\",\"level\":1,\"by\":\"board\"}",
                           "\"event\":\"edge\",\"pin\":\"PB12\",\"level\":0,\"by\":\"firmware\"}"));
    board_test::end_reset_context();
    mcu_host_power_on();
    EXPECT_EQ(gpio_model_pin_state(kPb12).last_edge_ns, 0u) << "power-on forgets";
}

// A chip answers an edge at once by driving another pin, from inside its handler.
TEST(GpioModel, SubscriberDrivesAnotherPinFromItsHandler) {
    boot_with_port_clocks();
    static GpioModelDriverId chip;
    chip = gpio_model_add_driver("chip");
    const GpioModelSubscription sub = gpio_model_subscribe(
        kPb12,
        [](const GpioModelEdge* edge, void*) {
            gpio_model_drive(chip, kPc6, edge->level ? GpioModelDriveRelease : GpioModelDriveLow);
        },
        nullptr);
    mcu_gpio_set_mode(&mcu_gpio_c, 6, McuGpioModeInput);
    mcu_gpio_set_pull(&mcu_gpio_c, 6, McuGpioPullUp);
    drive("board", kPb12, GpioModelDriveHigh);
    EXPECT_TRUE(gpio_model_level(kPc6));
    drive("board", kPb12, GpioModelDriveLow);
    EXPECT_FALSE(gpio_model_level(kPc6));
    EXPECT_EQ(mcu_gpio_read_idr(&mcu_gpio_c) & (1u << 6), 0u);
    gpio_model_unsubscribe(sub);
    board_test::end_reset_context();
}

// An EXTI line takes the selected edges of the routed port's pin: the pending bit whatever the
// mask, the request to the interrupt controller only while the interrupt is unmasked (and when it
// is unmasked with a bit pending). An analog pin has no input buffer and makes no edge there.
TEST(ExtiModel, SelectedEdgesOfTheRoutedPinPendAndRequest) {
    boot_with_port_clocks();
    constexpr uint32_t kLine = 6, kIrq = 11 + 6;
    mcu_gpio_set_mode(&mcu_gpio_c, 6, McuGpioModeInput);
    mcu_exti_set_source(kLine, 2);  // port C
    mcu_exti_set_falling_trigger(kLine, true);

    drive("chip", kPc6, GpioModelDriveHigh);  // a rising edge: not selected
    EXPECT_FALSE(exti_model_line(kLine).rising_pending);
    drive("chip", kPc6, GpioModelDriveLow);
    EXPECT_TRUE(mcu_exti_is_falling_pending(kLine)) << "pending while masked";
    EXPECT_FALSE(irq_ctrl_line(kIrq).pending);
    mcu_exti_set_interrupt_unmasked(kLine, true);
    EXPECT_TRUE(irq_ctrl_line(kIrq).pending) << "unmasked with a bit pending";
    mcu_nvic_clear_pending(kIrq);
    mcu_exti_clear_falling_pending(kLine);

    drive("chip", kPc6, GpioModelDriveHigh);
    drive("chip", kPc6, GpioModelDriveLow);
    EXPECT_TRUE(mcu_exti_is_falling_pending(kLine));
    EXPECT_TRUE(irq_ctrl_line(kIrq).pending) << "requested by a model's edge";
    mcu_nvic_clear_pending(kIrq);
    mcu_exti_clear_falling_pending(kLine);

    // The firmware's own output makes the edge: requested from firmware context.
    mcu_gpio_write_bsrr(&mcu_gpio_c, 1u << 6);
    drive("chip", kPc6, GpioModelDriveRelease);
    mcu_gpio_set_mode(&mcu_gpio_c, 6, McuGpioModeOutput);
    mcu_gpio_write_bsrr(&mcu_gpio_c, 1u << 22);
    EXPECT_TRUE(mcu_exti_is_falling_pending(kLine));
    EXPECT_TRUE(irq_ctrl_line(kIrq).pending);
    mcu_nvic_clear_pending(kIrq);
    mcu_exti_clear_falling_pending(kLine);

    // Another port routed to the line, or the pin analog: no edge reaches it.
    mcu_gpio_write_bsrr(&mcu_gpio_c, 1u << 6);
    mcu_exti_set_source(kLine, 0);
    mcu_gpio_write_bsrr(&mcu_gpio_c, 1u << 22);
    mcu_exti_set_source(kLine, 2);
    mcu_gpio_write_bsrr(&mcu_gpio_c, 1u << 6);
    mcu_gpio_set_mode(&mcu_gpio_c, 6, McuGpioModeAnalog);
    drive("chip", kPc6, GpioModelDriveLow);
    EXPECT_FALSE(mcu_exti_is_falling_pending(kLine));
    EXPECT_FALSE(irq_ctrl_line(kIrq).pending);
    board_test::end_reset_context();
}

// The control channel's verb: drive, read and status of a pin named as on the board.
TEST(GpioModel, ControlVerb) {
    boot_with_port_clocks();
    sim_control_reset();
    sim_control_register(gpio_model.verbs);
    mcu_gpio_set_mode(&mcu_gpio_b, 12, McuGpioModeOutput);
    mcu_gpio_set_open_drain(&mcu_gpio_b, 12, true);
    mcu_gpio_set_pull(&mcu_gpio_b, 12, McuGpioPullUp);
    mcu_gpio_write_bsrr(&mcu_gpio_b, 1u << 12);
    std::vector<std::string> replies;
    on_host_thread([&] {
        for (const char* request : {"pin PB12 read", "pin PB12 drive low", "pin PB12 read",
                                    "pin PB12 status", "pin PB12 drive release", "pin PB12 read",
                                    "pin PK1 read", "pin PB16 read", "pin PB12 drive sideways"}) {
            SimControlReply reply;
            replies.push_back(sim_control_execute(request, &reply));
        }
    });
    ASSERT_EQ(replies.size(), 9u);
    EXPECT_EQ(replies[0], "ok 1\n");
    EXPECT_EQ(replies[1], "ok\n");
    EXPECT_EQ(replies[2], "ok 0\n");
    EXPECT_EQ(replies[3],
              "ok mode output type open-drain pull up speed 0 af 0 out 1 level 0 contention 0\n");
    EXPECT_EQ(replies[5], "ok 1\n");
    for (size_t i = 6; i < 9; ++i) EXPECT_THAT(replies[i], HasSubstr("error")) << i;
    sim_control_reset();
    board_test::end_reset_context();
}

// A resistor fitted on the board pulls like an outside pull, stays through power-on, and fitting
// it reports no edge.
TEST(GpioModel, FittedResistorIsPartOfTheWiring) {
    constexpr GpioModelPin kPd5 = gpio_model_pin('D', 5);
    boot_with_port_clocks();
    Recorded rec;
    const GpioModelSubscription sub = gpio_model_subscribe(kPd5, record_edge, &rec);
    gpio_model_fit_resistor(kPd5, GpioModelDrivePullUp);
    const bool fitted = gpio_model_level(kPd5);
    mcu_gpio_set_mode(&mcu_gpio_d, 5, McuGpioModeInput);
    mcu_gpio_set_pull(&mcu_gpio_d, 5, McuGpioPullDown);  // the MCU's weak pull loses
    const bool against_the_mcu = gpio_model_level(kPd5);
    drive("board", kPd5, GpioModelDriveLow);
    const bool driven = gpio_model_level(kPd5);
    mcu_host_power_on();
    const bool after_power_on = gpio_model_level(kPd5);
    gpio_model_fit_resistor(kPd5, GpioModelDriveRelease);
    gpio_model_unsubscribe(sub);
    EXPECT_TRUE(fitted);
    EXPECT_TRUE(against_the_mcu);
    EXPECT_FALSE(driven);
    EXPECT_TRUE(after_power_on);
    ASSERT_EQ(rec.edges.size(), 1u);  // the drive low only
    EXPECT_FALSE(rec.edges[0].level);
    board_test::end_reset_context();
}

TEST(GpioModel, PinNames) {
    GpioModelPin pin{};
    EXPECT_TRUE(gpio_model_parse_pin("PJ15", &pin));
    EXPECT_TRUE(pin == gpio_model_pin('J', 15));
    char name[5];
    gpio_model_pin_name(pin, name);
    EXPECT_STREQ(name, "PJ15");
    for (const char* bad : {"", "P", "PA", "PK0", "PA16", "PA01", "pa1", "PA1x", "XA1"})
        EXPECT_FALSE(gpio_model_parse_pin(bad, &pin)) << bad;
}
