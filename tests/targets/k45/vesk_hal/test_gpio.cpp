// Pins and EXTI lines on the GPIO and EXTI models: the pin map, what each mode and pull sets, the
// argument crashes, one callback per line number, the pending order of the line handlers, and
// pins shared with the board's drivers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <exti_model.h>
#include <gpio_model.h>
#include <mcu/exti.h>
#include <mcu/pwr.h>
#include <vesk/core/critical.h>
#include <vesk/core/kernel.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_resources.h>

#include "board_test_support.h"
#include "firmware_test_support.h"

using namespace board_test;

namespace {

// Takes the pin number as the position of the lowest set bit in the mask, and the port as its
// index. For example, PB12 has mask 0x1000, so n ends at 12 and the result is {1, 12}.
GpioModelPin model_pin(const GpioPin& pin) {
    uint8_t n = 0;
    while (!(pin.pin & (1u << n))) ++n;
    return GpioModelPin{static_cast<uint8_t>(mcu_gpio_port_index(pin.port)), n};
}

// The EXTI slots are the firmware's and outlive a run: every line's slot emptied.
void empty_exti_slots() {
    // A slot belongs to a line number whatever the port, so removing through port A's pin n
    // empties line n for every port. Callbacks a former run left behind are gone after this.
    for (uint32_t n = 0; n < kMcuGpioPinCount; ++n) {
        const GpioPin pin = vesk_hal_resources_pin(&mcu_gpio_a, n);
        vesk_hal_gpio_remove_int_callback(&pin);
    }
}

// The reset context after the resources' early start-up (port clocks, EXTI lines).
void boot_pins() {
    // A fresh reset context, then the resources' early start-up. Emptying the slots comes last, so
    // no test starts with a callback left by the one before.
    boot_reset_context();
    vesk_hal_resources_init_early();
    empty_exti_slots();
}

// Firmware runs on virtual time. Before the scheduler starts, they power the host and do the same
// early start-up and slot emptying as boot_pins.
vesk_test::FirmwareConfig pins_config() {
    vesk_test::FirmwareConfig c = vesk_test::virtual_time();
    c.before_scheduler = [] {
        mcu_host_power_on();
        vesk_hal_resources_init_early();
        empty_exti_slots();
    };
    return c;
}

// Each call adds a driver named "board" on the host thread and sets its drive on the pin.
// Releasing lets the pin fall back to its pull or to the firmware's own drive.
void drive(GpioModelPin pin, GpioModelDrive d) {
    on_host_thread([&] { gpio_model_drive(gpio_model_add_driver("board"), pin, d); });
}

// Atomic because the callbacks run from the line handlers, as interrupt context, while the test
// reads the count.
std::atomic<int> g_calls{0};
void count_call(void*) {
    ++g_calls;
}

class GpioDeathTest : public ::testing::Test {
  protected:
    // With the threadsafe style, gtest re-executes the test binary for each death test's child
    // instead of forking the running threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

// Each board pin's port letter and bit number. The port index must equal the letter minus 'A', and
// the mask must be that single bit. For example, PH3 (audio enable) gives port index 7 and mask
// 0x0008.
TEST(GpioPins, PinMap) {
    struct Row {
        const GpioPin* pin;
        char port;
        uint8_t number;
    };
    const Row rows[] = {
        {&gpio_log_usart_tx, 'C', 3},
        {&gpio_log_usart_rx, 'C', 2},
        {&gpio_usart1_tx, 'B', 6},
        {&gpio_usart1_rx, 'B', 7},
        {&gpio_usart1_rts, 'B', 3},
        {&gpio_usart1_cts, 'B', 4},
        {&gpio_usart2_tx, 'A', 2},
        {&gpio_usart2_rx, 'A', 3},
        {&gpio_917_rst, 'A', 4},
        {&gpio_917_swo, 'C', 7},
        {&gpio_917_irq, 'A', 0},
        {&gpio_bq25798_irq, 'C', 6},
        {&gpio_sd_card_d0, 'C', 8},
        {&gpio_sd_card_d1, 'C', 9},
        {&gpio_sd_card_d2, 'C', 10},
        {&gpio_sd_card_d3, 'C', 11},
        {&gpio_sd_card_ck, 'C', 12},
        {&gpio_sd_card_cmd, 'D', 2},
        {&gpio_usb_dm, 'A', 11},
        {&gpio_usb_dp, 'A', 12},
        {&gpio_ucpd_cc1, 'A', 15},
        {&gpio_ucpd_cc2, 'B', 15},
        {&gpio_back_display_spi_sclk, 'A', 5},
        {&gpio_back_display_spi_sdin, 'A', 7},
        {&gpio_back_display_cs, 'A', 6},
        {&gpio_back_display_dc, 'C', 4},
        {&gpio_back_display_fr, 'C', 5},
        {&gpio_back_display_vcc_en, 'C', 0},
        {&gpio_i2c_scl, 'B', 8},
        {&gpio_i2c_sda, 'B', 9},
        {&gpio_front_display_power_en, 'B', 12},
        {&gpio_front_display_dclk_ospi_clk, 'B', 10},
        {&gpio_front_display_sdi_ospi_d0, 'B', 1},
        {&gpio_front_display_le_ospi_d1, 'B', 0},
        {&gpio_front_display_gclk, 'B', 2},
        {&gpio_front_display_scan_clk, 'B', 13},
        {&gpio_front_display_scan_sdi, 'C', 1},
        {&gpio_front_display_scan_latch, 'A', 1},
        {&gpio_i2s_sck, 'A', 8},
        {&gpio_i2s_fs, 'A', 9},
        {&gpio_i2s_sd, 'A', 10},
        {&gpio_audio_en, 'H', 3},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(mcu_gpio_port_index(r.pin->port), static_cast<uint32_t>(r.port - 'A'))
            << r.port << +r.number;
        EXPECT_EQ(r.pin->pin, 1u << r.number) << r.port << +r.number;
        EXPECT_EQ(vesk_hal_gpio_get_pin_num(r.pin), r.number);
    }
}

// get_pin_num returns the lowest set bit's position: 0x0030 gives 4. An empty mask gives 16, one
// past the last pin.
TEST(GpioPins, PinNumberOfAMask) {
    const struct {
        uint16_t mask;
        uint8_t number;
    } rows[] = {{0x0001, 0}, {0x8000, 15}, {0x0030, 4}, {0x0000, 16}};
    for (const auto& r : rows) {
        const GpioPin pin{&mcu_gpio_a, r.mask};
        EXPECT_EQ(vesk_hal_gpio_get_pin_num(&pin), r.number) << r.mask;
    }
}

// Each mode as the registers and the EXTI line see it.
TEST(GpioPins, ModesSetTheRegisters) {
    struct Row {
        GpioMode mode;
        GpioAltFn alt_fn;
        McuGpioMode register_mode;
        bool open_drain;
        bool rise, fall, event;
    };
    // One row per GpioMode. The trigger and event columns say which EXTI bits each mode sets. Only
    // the interrupt and event modes set a trigger, and only the event modes unmask the event.
    const Row rows[] = {
        {GpioModeInput, GpioAltFnUnused, McuGpioModeInput, false, false, false, false},
        {GpioModeOutputPushPull, GpioAltFnUnused, McuGpioModeOutput, false, false, false, false},
        {GpioModeOutputOpenDrain, GpioAltFnUnused, McuGpioModeOutput, true, false, false, false},
        {GpioModeAltFunctionPushPull, GpioAltFn7, McuGpioModeAlternate, false, false, false, false},
        {GpioModeAltFunctionOpenDrain, GpioAltFn4, McuGpioModeAlternate, true, false, false, false},
        {GpioModeAnalog, GpioAltFnUnused, McuGpioModeAnalog, false, false, false, false},
        {GpioModeInterruptRise, GpioAltFnUnused, McuGpioModeInput, false, true, false, false},
        {GpioModeInterruptFall, GpioAltFnUnused, McuGpioModeInput, false, false, true, false},
        {GpioModeInterruptRiseFall, GpioAltFnUnused, McuGpioModeInput, false, true, true, false},
        {GpioModeEventRise, GpioAltFnUnused, McuGpioModeInput, false, true, false, true},
        {GpioModeEventFall, GpioAltFnUnused, McuGpioModeInput, false, false, true, true},
        {GpioModeEventRiseFall, GpioAltFnUnused, McuGpioModeInput, false, true, true, true},
    };
    const GpioModelPin pb12 = model_pin(gpio_front_display_power_en);
    for (const Row& r : rows) {
        // A fresh reset context per row, so no row sees the line or registers a former row left.
        boot_pins();
        vesk_hal_gpio_init_ex(&gpio_front_display_power_en, r.mode, GpioPullNo, GpioSpeedVeryHigh,
                              r.alt_fn);
        const GpioModelPinState st = gpio_model_pin_state(pb12);
        EXPECT_EQ(st.mode, r.register_mode) << +r.mode;
        // GpioSpeedVeryHigh reads back from the model as speed 3.
        EXPECT_EQ(st.speed, 3u) << +r.mode;
        // Output type and alternate function are checked only for modes where the register uses
        // them.
        if (r.register_mode == McuGpioModeOutput || r.register_mode == McuGpioModeAlternate) {
            EXPECT_EQ(st.open_drain, r.open_drain) << +r.mode;
        }
        if (r.register_mode == McuGpioModeAlternate) {
            EXPECT_EQ(st.alternate, r.alt_fn) << +r.mode;
        }
        const ExtiModelLine line = exti_model_line(12);
        EXPECT_EQ(line.rising_trigger, r.rise) << +r.mode;
        EXPECT_EQ(line.falling_trigger, r.fall) << +r.mode;
        EXPECT_EQ(line.event_unmasked, r.event) << +r.mode;
        if (r.rise || r.fall) {
            // The line's port selection is 1 for port B. It is checked only when a trigger is set.
            EXPECT_EQ(line.source, 1u) << "routed to port B";
        }
        EXPECT_FALSE(line.interrupt_unmasked) << "opened by add_int_callback only";
        end_reset_context();
    }
}

// The pull, and the same pull for standby and shutdown in the power controller.
TEST(GpioPins, PullIsMirroredIntoTheStandbyPulls) {
    const struct {
        GpioPull pull;
        McuGpioPull register_pull;
        bool standby_up, standby_down;
    } rows[] = {
        {GpioPullUp, McuGpioPullUp, true, false},
        {GpioPullDown, McuGpioPullDown, false, true},
        {GpioPullNo, McuGpioPullNone, false, false},
    };
    // All rows share one boot. Each init must therefore clear the standby bit the previous pull
    // set: after the pull-up row, the pull-down row expects standby pull-up false.
    boot_pins();
    for (const auto& r : rows) {
        vesk_hal_gpio_init(&gpio_audio_en, GpioModeInput, r.pull, GpioSpeedLow);
        EXPECT_EQ(gpio_model_pin_state(model_pin(gpio_audio_en)).pull, r.register_pull);
        // PH3 is port index 7, pin 3, hence the arguments (7, 3).
        EXPECT_EQ(mcu_pwr_get_standby_pull_up(7, 3), r.standby_up) << +r.pull;
        EXPECT_EQ(mcu_pwr_get_standby_pull_down(7, 3), r.standby_down) << +r.pull;
    }
    end_reset_context();
}

TEST_F(GpioDeathTest, ArgumentCrashes) {
    struct Row {
        const char* text;
        void (*call)();
    };
    // Static, so the captureless lambdas below, which convert to plain function pointers, can use
    // them.
    static const GpioPin kNoPort = {nullptr, 1};
    static const GpioPin kNoBit = {&mcu_gpio_a, 0};
    static const GpioPin kTwoBits = {&mcu_gpio_a, 0x0003};
    // Each row runs in its own death-test child. The message is a regex, so the brackets of
    // "[CRASH][main]" are escaped below.
    const Row rows[] = {
        {"Invalid argument", [] { vesk_hal_gpio_init_simple(&kNoPort, GpioModeInput); }},
        {"Invalid argument", [] { vesk_hal_gpio_init_simple(&kNoBit, GpioModeInput); }},
        {"Invalid argument", [] { vesk_hal_gpio_init_simple(&kTwoBits, GpioModeInput); }},
        {"Invalid argument", [] { vesk_hal_gpio_init_simple(nullptr, GpioModeInput); }},
        {"Invalid argument",
         [] {
             vesk_hal_gpio_init(&gpio_audio_en, GpioModeInput, GpioPullNo,
                                static_cast<GpioSpeed>(4));
         }},
        {"Incorrect GpioPull",
         [] {
             vesk_hal_gpio_init(&gpio_audio_en, GpioModeInput, static_cast<GpioPull>(3),
                                GpioSpeedLow);
         }},
        {"Incorrect GpioMode",
         [] { vesk_hal_gpio_init_simple(&gpio_audio_en, static_cast<GpioMode>(12)); }},
        {"Invalid argument",
         [] { vesk_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain); }},
        {"Invalid argument",
         [] { vesk_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeAltFunctionPushPull); }},
        {"Invalid argument",
         [] {
             // An alternate-function mode without a real alternate function crashes. The two
             // init_simple rows above show the same for that helper.
             vesk_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo,
                                   GpioSpeedLow, GpioAltFnUnused);
         }},
        {"Invalid argument", [] { vesk_hal_gpio_enable_int_callback(&kTwoBits); }},
        {"vesk_check failed", [] { vesk_hal_gpio_add_int_callback(nullptr, count_call, nullptr); }},
        {"vesk_check failed",
         [] { vesk_hal_gpio_add_int_callback(&gpio_917_irq, nullptr, nullptr); }},
    };
    for (const Row& r : rows) {
        EXPECT_EXIT(
            {
                boot_pins();
                r.call();
            },
            ::testing::ExitedWithCode(vesk_test::kCrashExitCode),
            std::string("\\[CRASH\\]\\[main\\] ") + r.text)
            << r.text;
    }
}

// One callback per line number, whatever the port: PA0 and PB0 share line 0.
TEST_F(GpioDeathTest, SamePinNumberOnTwoPortsCrashes) {
    EXPECT_EXIT(
        {
            boot_pins();
            const GpioPin pb0 = vesk_hal_resources_pin(&mcu_gpio_b, 0);
            vesk_hal_gpio_init_simple(&gpio_917_irq, GpioModeInterruptFall);
            vesk_hal_gpio_add_int_callback(&gpio_917_irq, count_call, nullptr);
            vesk_hal_gpio_init_simple(&pb0, GpioModeInterruptFall);
            vesk_hal_gpio_add_int_callback(&pb0, count_call, nullptr);
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode),
        "\\[CRASH\\]\\[main\\] vesk_check failed");
}

// Opening, closing and emptying a line: closing clears what is pending; an emptied slot takes a
// callback again, from another port too.
TEST(GpioPins, EnableDisableAndRemove) {
    boot_pins();
    // Only its address is used, as the callback's context.
    static int token;
    const GpioModelPin pa0 = model_pin(gpio_917_irq);
    vesk_hal_gpio_init(&gpio_917_irq, GpioModeInterruptFall, GpioPullUp, GpioSpeedLow);
    vesk_hal_gpio_add_int_callback(&gpio_917_irq, count_call, &token);
    EXPECT_TRUE(exti_model_line(0).interrupt_unmasked);
    // PA0 has a pull-up, so driving it low is a falling edge and sets the falling pending bit.
    drive(pa0, GpioModelDriveLow);
    EXPECT_TRUE(exti_model_line(0).falling_pending);
    // Disabling masks the line and also clears what is pending, so nothing fires when it is
    // enabled again.
    vesk_hal_gpio_disable_int_callback(&gpio_917_irq);
    EXPECT_FALSE(exti_model_line(0).interrupt_unmasked);
    EXPECT_FALSE(exti_model_line(0).falling_pending);
    vesk_hal_gpio_enable_int_callback(&gpio_917_irq);
    EXPECT_TRUE(exti_model_line(0).interrupt_unmasked);
    // Removing masks the line as well as emptying the slot.
    vesk_hal_gpio_remove_int_callback(&gpio_917_irq);
    EXPECT_FALSE(exti_model_line(0).interrupt_unmasked);
    const GpioPin pb0 = vesk_hal_resources_pin(&mcu_gpio_b, 0);
    vesk_hal_gpio_init_simple(&pb0, GpioModeInterruptRise);
    vesk_hal_gpio_add_int_callback(&pb0, count_call, nullptr);
    EXPECT_EQ(exti_model_line(0).source, 1u);
    vesk_hal_gpio_remove_int_callback(&pb0);
    end_reset_context();
}

// Re-configured as an output, an interrupt pin closes its open line: mask, pending bits, triggers.
TEST(GpioPins, InterruptPinMadeAnOutputClosesItsLine) {
    boot_pins();
    const GpioModelPin pc6 = model_pin(gpio_bq25798_irq);
    // With both triggers and an open line, a high then a low pulse sets both pending bits.
    vesk_hal_gpio_init_simple(&gpio_bq25798_irq, GpioModeInterruptRiseFall);
    vesk_hal_gpio_add_int_callback(&gpio_bq25798_irq, count_call, nullptr);
    drive(pc6, GpioModelDriveHigh);
    drive(pc6, GpioModelDriveLow);
    ExtiModelLine line = exti_model_line(6);
    EXPECT_TRUE(line.rising_pending && line.falling_pending);
    drive(pc6, GpioModelDriveRelease);
    // Re-initialising as an output masks the line, clears both pending bits and drops both
    // triggers.
    vesk_hal_gpio_init_simple(&gpio_bq25798_irq, GpioModeOutputPushPull);
    line = exti_model_line(6);
    EXPECT_FALSE(line.interrupt_unmasked);
    EXPECT_FALSE(line.rising_pending);
    EXPECT_FALSE(line.falling_pending);
    EXPECT_FALSE(line.rising_trigger);
    EXPECT_FALSE(line.falling_trigger);
    // Driving the pin high is a rising edge, and it pends nothing once the triggers are gone.
    vesk_hal_gpio_write(&gpio_bq25798_irq, true);
    EXPECT_FALSE(exti_model_line(6).rising_pending) << "no trigger left";
    vesk_hal_gpio_remove_int_callback(&gpio_bq25798_irq);
    end_reset_context();
}

// An open-drain output lets go for a 1: the pull-up lifts the pin unless someone outside holds it
// low, and the pin reads what it carries.
TEST(GpioPins, OpenDrainPinPulledLowFromOutsideReadsLow) {
    boot_pins();
    const GpioModelPin pb12 = model_pin(gpio_front_display_power_en);
    // The latch is set to 1 first, so the pin is released, not driven low, when it becomes an
    // open-drain output.
    vesk_hal_gpio_write(&gpio_front_display_power_en, true);
    vesk_hal_gpio_init(&gpio_front_display_power_en, GpioModeOutputOpenDrain, GpioPullUp,
                       GpioSpeedLow);
    EXPECT_TRUE(vesk_hal_gpio_read(&gpio_front_display_power_en));
    drive(pb12, GpioModelDriveLow);
    EXPECT_FALSE(vesk_hal_gpio_read(&gpio_front_display_power_en));
    // An open-drain pin that lets go does not fight an outside low, so the model records no
    // contention.
    EXPECT_FALSE(gpio_model_pin_state(pb12).contention);
    drive(pb12, GpioModelDriveRelease);
    EXPECT_TRUE(vesk_hal_gpio_read(&gpio_front_display_power_en));
    // Writing 0 makes the firmware itself hold the line low.
    vesk_hal_gpio_write(&gpio_front_display_power_en, false);
    EXPECT_FALSE(gpio_model_level(pb12));
    end_reset_context();
}

// A line whose rising and falling edges are both pending calls its callback twice in one run of
// its handler, as interrupt context.
TEST(GpioPins, BothEdgesPendingGiveTwoCallbacks) {
    g_calls = 0;
    bool both_pending = false, in_isr = false;
    // The callback is a captureless lambda, so it reaches the test's local through this static
    // pointer.
    static bool* in_isr_out;
    in_isr_out = &in_isr;
    vesk_test::run_firmware(
        [&] {
            vesk_hal_gpio_init_simple(&gpio_bq25798_irq, GpioModeInterruptRiseFall);
            vesk_hal_gpio_add_int_callback(
                &gpio_bq25798_irq,
                [](void*) {
                    ++g_calls;
                    *in_isr_out = vesk_kernel_is_irq_or_masked();
                },
                nullptr);
            {
                // Interrupts stay held off while both edges are driven, so both pending bits are
                // set before the handler runs once.
                VeskCriticalSection critical;
                drive(model_pin(gpio_bq25798_irq), GpioModelDriveHigh);
                drive(model_pin(gpio_bq25798_irq), GpioModelDriveLow);
                both_pending = mcu_exti_is_rising_pending(6) && mcu_exti_is_falling_pending(6);
            }
            // Leaving the critical section and sleeping lets the line's handler run and serve both
            // edges.
            vesk_delay_ms(1);
            vesk_hal_gpio_remove_int_callback(&gpio_bq25798_irq);
        },
        pins_config());
    EXPECT_TRUE(both_pending);
    EXPECT_EQ(g_calls, 2);
    // vesk_kernel_is_irq_or_masked was true inside the callback, so it ran as interrupt context.
    EXPECT_TRUE(in_isr);
}

// An edge that comes while the callback runs is served by another run of the handler: its pending
// bit was cleared before the callback, not after.
TEST(GpioPins, EdgeDuringTheCallbackIsDeliveredOnceMore) {
    g_calls = 0;
    vesk_test::run_firmware(
        [&] {
            vesk_hal_gpio_init(&gpio_917_irq, GpioModeInterruptFall, GpioPullUp, GpioSpeedLow);
            vesk_hal_gpio_add_int_callback(
                &gpio_917_irq,
                [](void*) {
                    // Only the first call makes a new edge. Later calls just count, so the run
                    // ends after exactly one extra edge.
                    if (++g_calls > 1) return;
                    // The co-processor asks again while its first request is being served.
                    drive(model_pin(gpio_917_irq), GpioModelDriveRelease);
                    drive(model_pin(gpio_917_irq), GpioModelDriveLow);
                },
                nullptr);
            drive(model_pin(gpio_917_irq), GpioModelDriveLow);
            vesk_delay_ms(2);
            vesk_hal_gpio_remove_int_callback(&gpio_917_irq);
        },
        pins_config());
    // Two calls show that the new edge's pending bit survived, which holds only because the
    // handler cleared the bit before calling back.
    EXPECT_EQ(g_calls, 2);
}
