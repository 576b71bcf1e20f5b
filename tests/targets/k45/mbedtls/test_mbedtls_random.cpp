// mbedTLS's external random source: the bytes asked for, from the hardware generator.
#include <gtest/gtest.h>

#include <string.h>

#include <mbedtls_random.h>
#include <rng_model.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_random.h>

#include "firmware_test_support.h"

TEST(MbedtlsRandom, FillsWhatIsAskedAndReportsItsLength) {
    // Static, so the captureless lambda run under the firmware can write results that the
    // assertions read after run_firmware returns.
    static int32_t status = -1;
    static size_t length = 0;
    static uint32_t words = 0;
    static bool untouched = false, filled = false;
    vesk_test::FirmwareConfig config;
    config.before_scheduler = [] {
        mcu_host_power_on();
        vesk_hal_bus_init_early();
    };
    vesk_test::run_firmware(
        [] {
            vesk_hal_random_init();
            uint8_t buffer[16];
            // The 0xA5 fill is how the loops below tell which bytes the call wrote.
            memset(buffer, 0xA5, sizeof buffer);
            const uint32_t before = rng_model_words_read();
            status = mbedtls_psa_external_get_random(nullptr, buffer, 10, &length);
            // The word count is taken as a difference, so earlier reads do not count: 10 bytes at
            // four per word rounds up to 3 words.
            words = rng_model_words_read() - before;
            untouched = true;
            // Bytes 10 to 15 must keep the fill, so no more than the length asked is written.
            for (size_t i = 10; i < sizeof buffer; ++i) untouched = untouched && buffer[i] == 0xA5;
            filled = false;
            // Only one byte needs to differ, since a random byte may itself equal 0xA5.
            for (size_t i = 0; i < 10; ++i) filled = filled || buffer[i] != 0xA5;
        },
        config);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(words, 3u) << "four bytes from each word";
    EXPECT_TRUE(untouched);
    EXPECT_TRUE(filled);
}
