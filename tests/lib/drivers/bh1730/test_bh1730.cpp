// The BH1730 driver against the sensor's model on the I2C bus: the initialisation's writes and its
// stop at a failed one, the lux of each branch of the formula (never below zero), and reads that
// fail leaving their outputs untouched.
#include <gtest/gtest.h>

#include <bh1730.h>
#include <bh1730_model.h>
#include <board_host_models.h>
#include <i2c_model.h>

#include "board_test_support.h"
#include "hal_test_support.h"

using namespace board_test;

namespace {

constexpr uint64_t kMs = 1000000;
VeskHalI2cBusHandle* const kBus = &vesk_hal_i2c_handle_1;
constexpr uint8_t kAddress = 0x29 << 1;
constexpr uint32_t kTimeoutMs = 20;

void nack(I2cModelNackPoint point) {
    on_host_thread([point] { i2c_model_inject_nack(McuI2c1, 0x29, point, 1); });
}

// The sensor showing fixed counts from its next integration on.
void show_counts(uint16_t data0, uint16_t data1) {
    on_host_thread([=] {
        bh1730_model_set_counts(data0, data1);
        bh1730_model_elapse(210 * kMs);
    });
}

// Each test's body runs on the hardware layer.
class Bh1730 : public ::testing::Test {
  protected:
    void TearDown() override {
        on_host_thread([] { i2c_model_clear_injections(McuI2c1); });
    }
};

// Death tests start the board inside their statements: the parent stays a host thread.
class Bh1730DeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST_F(Bh1730, InitPowersOnWithTheTimingAndGain) {
    vesk_test::run_on_hal([&] {
        vesk_test::print_on_host();
        vesk_hal_i2c_acquire(kBus);
        ASSERT_TRUE(vesk_hal_i2c_write_reg_8(kBus, kAddress, 0x81, 0x50, kTimeoutMs));
        ASSERT_TRUE(vesk_hal_i2c_write_reg_8(kBus, kAddress, 0x87, 0x02, kTimeoutMs));
        vesk_hal_i2c_release(kBus);
        EXPECT_TRUE(bh1730_init(kBus));
        EXPECT_EQ(bh1730_model_register(0x00), 0x03);
        EXPECT_EQ(bh1730_model_register(0x01), 0xDA);
        EXPECT_EQ(bh1730_model_register(0x07), 0x00);
        uint16_t raw = 0xFFFF;
        EXPECT_TRUE(bh1730_read_raw_data0(kBus, &raw));
        EXPECT_EQ(raw, 0) << "before the first integration";
    });
}

TEST_F(Bh1730, InitStopsAtTheFirstFailedWrite) {
    vesk_test::run_on_hal([&] {
        vesk_test::print_on_host();
        vesk_hal_i2c_acquire(kBus);
        ASSERT_TRUE(vesk_hal_i2c_write_reg_8(kBus, kAddress, 0x81, 0x50, kTimeoutMs));
        vesk_hal_i2c_release(kBus);
        nack(I2cModelNackData);
        EXPECT_FALSE(bh1730_init(kBus));
        EXPECT_EQ(bh1730_model_register(0x00), 0x00);
        EXPECT_EQ(bh1730_model_register(0x01), 0x50) << "no write after the failed one";
        EXPECT_TRUE(bh1730_init(kBus)) << "the bus was released";
    });
}

// One row per branch of the formula; D0 = 1000 and D1 = 100 give about 1017 lux.
TEST_F(Bh1730, LuxOfEachBranch) {
    vesk_test::run_on_hal([&] {
        vesk_test::print_on_host();
        ASSERT_TRUE(bh1730_init(kBus));
        struct Row {
            uint16_t data0;
            uint16_t data1;
            float lux;
        };
        const float scale = 102.6f / 102.5696f;
        const Row rows[] = {
            {1000, 100, (1290.0f - 273.3f) * scale},  // ratio 0.1
            {1000, 400, (795.0f - 343.6f) * scale},   // 0.4
            {1000, 800, (510.0f - 276.0f) * scale},   // 0.8
            {1000, 1500, (276.0f - 195.0f) * scale},  // 1.5
            {100, 213, 0.0f},                         // 2.13: outside the formula
            {1000, 2125, 0.0f},                       // 2.125: the formula dips under zero
            {0, 50, 0.0f},                            // no visible light
        };
        for (const Row& row : rows) {
            show_counts(row.data0, row.data1);
            float lux = -1;
            ASSERT_TRUE(bh1730_read_lux(kBus, &lux));
            EXPECT_NEAR(lux, row.lux, 0.5f) << row.data0 << ", " << row.data1;
        }
        EXPECT_NEAR(bh1730_lux_from_counts(1000, 100), 1017.0f, 0.5f);
    });
}

TEST_F(Bh1730, FailedReadsLeaveTheOutputUntouched) {
    vesk_test::run_on_hal([&] {
        vesk_test::print_on_host();
        ASSERT_TRUE(bh1730_init(kBus));
        show_counts(1000, 100);
        float lux = -1;
        nack(I2cModelNackAddress);
        EXPECT_FALSE(bh1730_read_lux(kBus, &lux));
        EXPECT_EQ(lux, -1);
        uint16_t raw = 7;
        nack(I2cModelNackAddress);
        EXPECT_FALSE(bh1730_read_raw_data1(kBus, &raw));
        EXPECT_EQ(raw, 7);
        EXPECT_TRUE(bh1730_read_raw_data1(kBus, &raw));
        EXPECT_EQ(raw, 100);
    });
}

TEST_F(Bh1730DeathTest, NullArgumentsCrash) {
    void (*const calls[])() = {
        [] { bh1730_init(nullptr); },
        [] { bh1730_read_lux(kBus, nullptr); },
        [] { bh1730_read_raw_data0(kBus, nullptr); },
    };
    for (auto call : calls) {
        EXPECT_EXIT(
            {
                vesk_test::FirmwareConfig config = vesk_test::virtual_time();
                config.log_to_stderr = true;
                vesk_test::run_on_hal(call, config);
            },
            ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
    }
}
