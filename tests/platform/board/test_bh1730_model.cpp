// The BH1730 model alone, through raw transactions on the I2C1 port: the command byte, data that
// reads 0 until the first integration has ended, integration time and gain scaling the counts, the
// one-time mode, and the light scenario turned into counts that the datasheet's formula gives back.
#include <gtest/gtest.h>

#include <bh1730_model.h>
#include <board_host_models.h>
#include <sim_events.h>

#include "board_test_support.h"
#include "i2c_port_test_support.h"

using namespace board_test;

namespace {

constexpr uint8_t kSensor = 0x29;
constexpr uint64_t kMs = 1000000;

struct Counts {
    uint16_t data0;
    uint16_t data1;
};

Counts counts() {
    uint8_t b[4] = {};
    EXPECT_TRUE(i2c_port_test::read_regs(kSensor, 0x94, b, 4));
    return {static_cast<uint16_t>(b[0] | b[1] << 8), static_cast<uint16_t>(b[2] | b[3] << 8)};
}

void write(uint8_t reg, uint8_t value) {
    EXPECT_TRUE(i2c_port_test::write_regs(kSensor, 0x80 | reg, {value}));
}

void elapse(uint64_t ns) {
    on_host_thread([ns] { bh1730_model_elapse(ns); });
}

// The datasheet's lux at gain x1, from counts of an integration of `ms`.
double lux_of(Counts c, double ms) {
    const double d0 = c.data0, d1 = c.data1;
    if (d0 == 0) return 0;
    const double r = d1 / d0;
    double lux = 0;
    if (r < 0.26) {
        lux = 1.290 * d0 - 2.733 * d1;
    } else if (r < 0.55) {
        lux = 0.795 * d0 - 0.859 * d1;
    } else if (r < 1.09) {
        lux = 0.510 * d0 - 0.345 * d1;
    } else if (r < 2.13) {
        lux = 0.276 * d0 - 0.130 * d1;
    }
    return lux * 102.6 / ms;
}

class Bh1730Model : public ::testing::Test {
  protected:
    void SetUp() override {
        boot_reset_context();
        board_host_power_on();
        i2c_port_test::bring_up();
    }
    void TearDown() override { end_reset_context(); }
};

}  // namespace

// With timing 0x00 an integration takes 691 ms: the board time the test itself takes stays well
// inside the margins.
TEST_F(Bh1730Model, DataReadsZeroUntilTheFirstIntegrationHasEnded) {
    on_host_thread([] { bh1730_model_set_counts(1000, 100); });
    EXPECT_EQ(i2c_port_test::read_reg(kSensor, 0x92), 0x71) << "part id";
    write(0x01, 0x00);
    write(0x00, 0x03);
    EXPECT_EQ(counts().data0, 0);
    elapse(600 * kMs);
    EXPECT_EQ(counts().data0, 0) << "2.8 us x 964 x 256";
    EXPECT_EQ(i2c_port_test::read_reg(kSensor, 0x80) & 0x10, 0) << "ADC_VALID";
    elapse(100 * kMs);
    const Counts c = counts();
    EXPECT_EQ(c.data0, 1000);
    EXPECT_EQ(c.data1, 100);
    EXPECT_EQ(i2c_port_test::read_reg(kSensor, 0x80), 0x13);
}

TEST_F(Bh1730Model, LightScenarioGivesCountsTheFormulaTurnsBack) {
    write(0x00, 0x03);
    const double ratios[] = {0.1, 0.4, 0.8, 1.5};
    for (double r : ratios) {
        on_host_thread([r] { bh1730_model_set_light(500, r); });
        elapse(210 * kMs);
        const Counts c = counts();
        EXPECT_NEAR(static_cast<double>(c.data1) / c.data0, r, 0.01);
        EXPECT_NEAR(lux_of(c, 102.5696), 500, 5) << "ratio " << r;
    }
}

// Counts grow with the gain and the integration time; they saturate at 65535.
TEST_F(Bh1730Model, GainAndIntegrationTimeScaleTheCounts) {
    on_host_thread([] { bh1730_model_set_light(100, 0.3); });
    write(0x00, 0x03);
    elapse(110 * kMs);
    const uint16_t x1 = counts().data0;
    struct Row {
        uint8_t gain;
        uint8_t timing;
        double factor;
    };
    const Row rows[] = {{1, 0xDA, 2}, {2, 0xDA, 64}, {0, 0xB6, 74.0 / 38}, {3, 0x00, 0}};
    for (const Row& row : rows) {
        write(0x07, row.gain);
        write(0x01, row.timing);
        elapse(800 * kMs);
        const uint16_t d0 = counts().data0;
        if (row.factor == 0) {
            EXPECT_EQ(d0, 65535) << "saturated";
        } else {
            EXPECT_NEAR(d0, x1 * row.factor, row.factor + 1) << "gain " << int{row.gain};
        }
    }
}

TEST_F(Bh1730Model, OneTimeModeStopsAfterOneIntegration) {
    on_host_thread([] { bh1730_model_set_counts(400, 40); });
    write(0x00, 0x0B);
    elapse(110 * kMs);
    EXPECT_EQ(counts().data0, 400);
    EXPECT_EQ(i2c_port_test::read_reg(kSensor, 0x80), 0x19) << "ADC_EN cleared, ADC_VALID";
    on_host_thread([] { bh1730_model_set_counts(800, 80); });
    elapse(300 * kMs);
    EXPECT_EQ(counts().data0, 400) << "no further integration";
}

// An integration shows the light of its whole time: one under way at a change shows the old.
// Integrations of 691 ms (timing 0x00) keep the test's own time inside the margins.
TEST_F(Bh1730Model, ChangeDuringAnIntegrationShowsFromTheNextOne) {
    on_host_thread([] { bh1730_model_set_counts(100, 10); });
    write(0x01, 0x00);
    write(0x00, 0x03);
    elapse(750 * kMs);
    EXPECT_EQ(counts().data0, 100);
    on_host_thread([] { bh1730_model_set_counts(200, 20); });
    elapse(700 * kMs);
    EXPECT_EQ(counts().data0, 100) << "the second integration began before the change";
    elapse(700 * kMs);
    EXPECT_EQ(counts().data0, 200);
}

TEST_F(Bh1730Model, CommandByteRules) {
    EXPECT_FALSE(i2c_port_test::write_regs(kSensor, 0x01, {0x50})) << "without the command bit";
    EXPECT_FALSE(i2c_port_test::write_regs(kSensor, 0xA1, {0x50})) << "transaction 01";
    write(0x01, 0x50);
    write(0x07, 0x02);
    EXPECT_EQ(i2c_port_test::read_reg(kSensor, 0x81), 0x50);
    const uint8_t reset = 0xE4;
    EXPECT_TRUE(i2c_port_test::write(kSensor, &reset, 1));
    EXPECT_EQ(i2c_port_test::read_reg(kSensor, 0x81), 0xDA);
    EXPECT_EQ(i2c_port_test::read_reg(kSensor, 0x87), 0x00);
}
