// The amplifier's driver on the pin model, in real time, against the amplifier's model: the pulse
// train of each filter setting as the pin shows it (its rising edges, the first after a low of at
// least 120 µs, lows and highs of at least 5 µs, 10 ms before power_on returns), what the
// amplifier makes of it, the pin low for off, and a value that is no filter.
//
// The host may stop the firmware's thread for a while even inside the critical section, which
// stretches a low or a high; a train stretched past the amplifier's thresholds is tried again
// (the pin's own record shows it), and the amplifier's verdict is checked on an undisturbed one.
#include <gtest/gtest.h>

#include <algorithm>

#include <board_host_models.h>
#include <gpio_model.h>
#include <mcu/cortex.h>
#include <ns4168.h>
#include <ns4168_model.h>
#include <sim_time.h>
#include <vesk_hal.h>
#include <vesk_hal_resources.h>

#include "firmware_test_support.h"

namespace {

constexpr uint64_t kUs = 1000;
uint64_t g_cycle_ns;  // one cycle of the core clock, rounded up
constexpr GpioModelPin kPin = gpio_model_pin('H', 3);
constexpr int kAttempts = 5;

struct Setting {
    Ns4168Hpf hpf;
    uint32_t filter_hz;
};
constexpr Setting kSettings[] = {
    {Ns4168Hpf_28Hz, 28},     {Ns4168Hpf_40Hz, 40},     {Ns4168Hpf_65Hz, 65},
    {Ns4168Hpf_120Hz, 120},   {Ns4168Hpf_240Hz, 240},   {Ns4168Hpf_458Hz, 458},
    {Ns4168Hpf_910Hz, 910},   {Ns4168Hpf_1820Hz, 1820}, {Ns4168Hpf_3500Hz, 3500},
    {Ns4168Hpf_6600Hz, 6600}, {Ns4168Hpf_20Hz, 20},
};
constexpr size_t kCount = sizeof kSettings / sizeof kSettings[0];

// The pin's edges during one power_on, as a subscriber of the pin sees them (fixed room: the
// handler runs in the firmware's context).
struct EdgeLog {
    GpioModelEdge edges[64];
    size_t count;
};
EdgeLog g_log;

void on_edge(const GpioModelEdge* edge, void*) {
    if (g_log.count < 64) g_log.edges[g_log.count++] = *edge;
}

// One train as the pin showed it.
struct Train {
    uint32_t rising;
    uint64_t start_low_ns;
    uint64_t min_low_ns, max_low_ns;
    uint64_t min_high_ns, max_high_ns;
    uint64_t last_rise_ns;
};

Train train_of(const EdgeLog& log) {
    Train t{0, 0, UINT64_MAX, 0, UINT64_MAX, 0, 0};
    uint64_t fall = 0, rise = 0;
    for (size_t i = 0; i < log.count; ++i) {
        const GpioModelEdge& e = log.edges[i];
        if (!e.level) {
            if (t.rising > 0) {
                t.min_high_ns = std::min(t.min_high_ns, e.t_ns - rise);
                t.max_high_ns = std::max(t.max_high_ns, e.t_ns - rise);
            }
            fall = e.t_ns;
            continue;
        }
        if (t.rising == 0) {
            t.start_low_ns = e.t_ns - fall;
        } else {
            t.min_low_ns = std::min(t.min_low_ns, e.t_ns - fall);
            t.max_low_ns = std::max(t.max_low_ns, e.t_ns - fall);
        }
        ++t.rising;
        rise = t.last_rise_ns = e.t_ns;
    }
    return t;
}

bool undisturbed(const Train& t) {
    return t.rising < 2 ||
           (t.max_low_ns < kNs4168ModelTrainLowNs && t.max_high_ns < kNs4168ModelLatchNs);
}

struct Attempt {
    Train train;
    Ns4168ModelState amplifier;
    uint64_t returned_ns;  // board time power_on returned
};

vesk_test::FirmwareConfig config(bool log_to_stderr = false) {
    vesk_test::FirmwareConfig c;
    c.clock = VeskPortClockWall;
    c.log_to_stderr = log_to_stderr;
    c.before_scheduler = [] {
        mcu_host_power_on();
        board_host_power_on();
        vesk_hal_init_early();
    };
    return c;
}

}  // namespace

TEST(Ns4168, EachFilterSettingOnTheAmplifier) {
    static Attempt attempts[kCount][kAttempts];
    static int used[kCount];
    static bool low_after_init, on_before_off, on_after_off;
    const GpioModelSubscription sub = gpio_model_subscribe(kPin, on_edge, nullptr);
    vesk_test::run_firmware(
        [] {
            NS4168* amp = ns4168_alloc(&gpio_audio_en);
            ns4168_init(amp);
            low_after_init = !gpio_model_level(kPin);
            // The core clock the cycle counter runs at (the reset clock here: no clock set-up).
            g_cycle_ns = (1000000000u + mcu_core_get_clock_hz() - 1) / mcu_core_get_clock_hz();
            for (size_t i = 0; i < kCount; ++i) {
                for (used[i] = 0; used[i] < kAttempts;) {
                    g_log.count = 0;
                    ns4168_power_on(amp, kSettings[i].hpf);
                    Attempt& a = attempts[i][used[i]++];
                    a = {train_of(g_log), ns4168_model_state(), sim_time_ns()};
                    if (undisturbed(a.train)) break;
                }
            }
            on_before_off = ns4168_model_state().on;
            ns4168_power_off(amp);
            const uint64_t off_ns = sim_time_ns();
            vesk_delay_ms(2);
            // The amplifier as it is 2 ms after the driver returned, however late the host lets
            // the firmware's delay end or early its tick falls: the pin held low since.
            on_after_off = ns4168_model_state_at(std::max(sim_time_ns(), off_ns + 2000 * kUs)).on;
        },
        config());
    gpio_model_unsubscribe(sub);

    EXPECT_TRUE(low_after_init);
    for (size_t i = 0; i < kCount; ++i) {
        const Setting& s = kSettings[i];
        for (int n = 0; n < used[i]; ++n) {
            const Attempt& a = attempts[i][n];
            EXPECT_EQ(a.train.rising, static_cast<uint32_t>(s.hpf)) << s.filter_hz;
            // The driver counts its waits in cycles of the core clock, and a wait that starts
            // within a cycle counts that cycle whole: on the board's time base each low and high
            // lasts its microseconds' cycles, so in nanoseconds up to one cycle less.
            EXPECT_GE(a.train.start_low_ns, 120 * kUs - g_cycle_ns) << s.filter_hz;
            if (s.hpf > 1) {
                EXPECT_GE(a.train.min_low_ns, 5 * kUs - g_cycle_ns) << s.filter_hz;
                EXPECT_GE(a.train.min_high_ns, 5 * kUs - g_cycle_ns) << s.filter_hz;
            }
            EXPECT_GE(a.returned_ns - a.train.last_rise_ns, 10000 * kUs) << s.filter_hz;
        }
        const Attempt& last = attempts[i][used[i] - 1];
        ASSERT_TRUE(undisturbed(last.train)) << s.filter_hz << ": every attempt was stretched";
        EXPECT_TRUE(last.amplifier.on) << s.filter_hz;
        EXPECT_EQ(last.amplifier.pulses, static_cast<uint32_t>(s.hpf)) << s.filter_hz;
        EXPECT_EQ(last.amplifier.filter_hz, s.filter_hz);
        EXPECT_EQ(last.amplifier.start_low_ns, last.train.start_low_ns) << s.filter_hz;
        EXPECT_EQ(last.amplifier.last_rise_ns, last.train.last_rise_ns) << s.filter_hz;
    }
    EXPECT_TRUE(on_before_off);
    EXPECT_FALSE(on_after_off);
    EXPECT_FALSE(gpio_model_level(kPin));
}

TEST(Ns4168DeathTest, ValueThatIsNoFilterCrashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(vesk_test::run_firmware(
                    [] {
                        NS4168* amp = ns4168_alloc(&gpio_audio_en);
                        ns4168_init(amp);
                        ns4168_power_on(amp, static_cast<Ns4168Hpf>(2));
                    },
                    config(true)),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
}
