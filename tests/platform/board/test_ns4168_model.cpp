// The amplifier's model on its own: pulse trains given to its decoder as edges at chosen board
// times, and what it makes of them: the count latched after a millisecond high, the filter of each
// count the chip knows, counts it does not know, glitches, a new train and the switch-off, and the
// timings of the train as it was seen.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include <board_host_models.h>
#include <ns4168_model.h>

#include "board_test_support.h"

namespace {

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;

class Ns4168Model : public ::testing::Test {
  protected:
    void SetUp() override {
        board_test::boot_reset_context(false);
        board_host_power_on();
    }
    void TearDown() override { board_test::end_reset_context(); }

    // The pin goes to `level` `after_ns` after the previous edge (the first after t = 1 s).
    void edge(bool level, uint64_t after_ns) {
        t_ += after_ns;
        const GpioModelEdge e{gpio_model_pin('H', 3), level, t_, "test"};
        ns4168_model_edge(&e);
    }
    // The firmware's train: a low of `start_low`, high, then `pulses` − 1 lows of `low` between
    // highs of `high`; the pin stays high.
    void train(uint32_t pulses, uint64_t start_low = 120 * kUs, uint64_t low = 5 * kUs,
               uint64_t high = 5 * kUs) {
        edge(false, high);
        edge(true, start_low);
        for (uint32_t p = 1; p < pulses; ++p) {
            edge(false, high);
            edge(true, low);
        }
    }
    Ns4168ModelState at(uint64_t after_last_edge_ns) const {
        return ns4168_model_state_at(t_ + after_last_edge_ns);
    }

    uint64_t t_ = 1000 * kMs;
};

}  // namespace

// Each count the chip knows selects its filter once the pin has been high for a millisecond; 2
// and 13 are no filter, and the amplifier stays off.
TEST_F(Ns4168Model, CountLatchedAfterAMillisecondHighSelectsItsFilter) {
    struct Case {
        uint32_t pulses;
        uint32_t filter_hz;
    };
    for (const Case c : std::initializer_list<Case>{{1, 28},
                                                    {2, 0},
                                                    {3, 40},
                                                    {4, 65},
                                                    {5, 120},
                                                    {6, 240},
                                                    {7, 458},
                                                    {8, 910},
                                                    {9, 1820},
                                                    {10, 3500},
                                                    {11, 6600},
                                                    {12, 20},
                                                    {13, 0}}) {
        board_host_power_on();
        train(c.pulses);
        const Ns4168ModelState counting = at(kNs4168ModelLatchNs - 1);
        EXPECT_FALSE(counting.on) << c.pulses;
        EXPECT_EQ(counting.trains, 0u) << c.pulses;
        EXPECT_EQ(counting.train_pulses, c.pulses);
        const Ns4168ModelState latched = at(kNs4168ModelLatchNs);
        EXPECT_EQ(latched.trains, 1u) << c.pulses;
        EXPECT_EQ(latched.pulses, c.pulses);
        EXPECT_EQ(latched.filter_hz, c.filter_hz) << c.pulses;
        EXPECT_EQ(latched.on, c.filter_hz != 0) << c.pulses;
    }
}

// The timings of the train as the pin showed it.
TEST_F(Ns4168Model, KeepsTheTrainsTimings) {
    edge(true, 0);
    edge(false, 5 * kMs);
    edge(true, 150 * kUs);
    edge(false, 6 * kUs);
    edge(true, 5 * kUs);
    edge(false, 9 * kUs);
    edge(true, 20 * kUs);
    const Ns4168ModelState s = at(2 * kMs);
    EXPECT_EQ(s.train_pulses, 3u);
    EXPECT_EQ(s.start_low_ns, 150 * kUs);
    EXPECT_EQ(s.min_low_ns, 5 * kUs);
    EXPECT_EQ(s.max_low_ns, 20 * kUs);
    EXPECT_EQ(s.min_high_ns, 6 * kUs);
    EXPECT_EQ(s.max_high_ns, 9 * kUs);
    EXPECT_EQ(s.last_rise_ns - s.first_rise_ns, 40 * kUs);
    EXPECT_EQ(s.filter_hz, 40u);
}

// Lows shorter than a train's start count as pulses, however stretched; one that long starts the
// count again.
TEST_F(Ns4168Model, LowsUpToTheStartThresholdCountLongerOnesRestart) {
    train(3, 120 * kUs, kNs4168ModelTrainLowNs - 1);
    EXPECT_EQ(at(kNs4168ModelLatchNs).pulses, 3u);
    board_host_power_on();
    train(3, 120 * kUs, kNs4168ModelTrainLowNs);
    const Ns4168ModelState s = at(kNs4168ModelLatchNs);
    EXPECT_EQ(s.pulses, 1u) << "the last long low started a train of one";
    EXPECT_EQ(s.start_low_ns, kNs4168ModelTrainLowNs);
}

// On: a short low is a glitch; a long low silences it at once, switches it off after a
// millisecond, and a new train selects another filter.
TEST_F(Ns4168Model, GlitchNewTrainAndSwitchOff) {
    train(4);
    ASSERT_TRUE(at(kNs4168ModelLatchNs).on);
    edge(false, 2 * kMs);
    EXPECT_TRUE(at(kNs4168ModelTrainLowNs - 1).on) << "a low may still be a glitch";
    edge(true, 10 * kUs);
    EXPECT_TRUE(at(5 * kMs).on);
    EXPECT_EQ(at(5 * kMs).pulses, 4u);

    train(1, 200 * kUs);
    EXPECT_FALSE(at(0).on) << "silent while a new train counts";
    const Ns4168ModelState again = at(kNs4168ModelLatchNs);
    EXPECT_TRUE(again.on);
    EXPECT_EQ(again.filter_hz, 28u);
    EXPECT_EQ(again.trains, 2u);

    edge(false, 3 * kMs);
    EXPECT_FALSE(at(kNs4168ModelTrainLowNs).on);
    EXPECT_FALSE(at(kNs4168ModelOffNs).on);
    edge(true, 5 * kMs);
    const Ns4168ModelState restarted = at(kNs4168ModelLatchNs);
    EXPECT_TRUE(restarted.on) << "a pin raised after a switch-off starts a train of one";
    EXPECT_EQ(restarted.trains, 3u);
    EXPECT_EQ(restarted.filter_hz, 28u);
}
