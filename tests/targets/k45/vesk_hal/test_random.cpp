// The random-number module on the RNG model: its clocks, how many words a request consumes, the
// seed-error recovery, and a generator that never delivers ending in a crash with a text.
#include <gtest/gtest.h>

#include <string.h>

#include <mcu/rcc.h>
#include <rcc_model.h>
#include <rng_model.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_random.h>

#include "firmware_test_support.h"
#include "board_test_support.h"

using namespace board_test;

namespace {

// The models at power-on, then what the test injects (from a host thread: the model side).
void (*g_inject)() = nullptr;

vesk_test::FirmwareConfig config(void (*inject)() = nullptr) {
    g_inject = inject;
    vesk_test::FirmwareConfig c;
    c.before_scheduler = [] {
        mcu_host_power_on();
        if (g_inject) on_host_thread(g_inject);
        vesk_hal_bus_init_early();
    };
    return c;
}

}  // namespace

// Start-up clocks the generator from HSI48 (which it starts) and seeds srand with one word.
TEST(Random, InitStartsHsi48AndTakesOneWord) {
    uint32_t cr = 0, ccipr2 = 0, ahb2 = 0, words = 0;
    vesk_test::run_firmware(
        [&] {
            vesk_hal_random_init();
            cr = rcc_model_peek(McuRccRegisterCr);
            ccipr2 = rcc_model_peek(McuRccRegisterCcipr2);
            ahb2 = rcc_model_peek(McuRccRegisterAhb2enr1);
            words = rng_model_words_read();
        },
        config());
    EXPECT_TRUE(cr & kRccCrHsi48on);
    EXPECT_TRUE(cr & kRccCrHsi48rdy);
    EXPECT_EQ(ccipr2 & kRccCcipr2RngselMask, kRccCcipr2RngselHsi48);
    EXPECT_TRUE(ahb2 & (1u << 18)) << "the generator's bus clock";
    EXPECT_EQ(words, 1u);
}

// Four bytes per word, the last word giving what remains.
TEST(Random, FillTakesFourBytesPerWord) {
    struct Case {
        uint32_t len;
        uint32_t words;
    };
    static constexpr Case kCases[] = {{0, 0}, {1, 1}, {4, 1}, {7, 2}, {8, 2}, {9, 3}};
    uint32_t used[6] = {};
    bool past_end_untouched = true;
    bool filled = true;
    vesk_test::run_firmware(
        [&] {
            vesk_hal_random_init();
            for (size_t i = 0; i < 6; ++i) {
                uint8_t buf[16];
                memset(buf, 0xA5, sizeof buf);
                const uint32_t before = rng_model_words_read();
                vesk_hal_random_fill_buf(buf, kCases[i].len);
                used[i] = rng_model_words_read() - before;
                for (size_t b = kCases[i].len; b < sizeof buf; ++b)
                    past_end_untouched = past_end_untouched && buf[b] == 0xA5;
            }
            // 64 bytes of 0xA5 would take 2^-512 luck.
            uint8_t big[64];
            memset(big, 0xA5, sizeof big);
            vesk_hal_random_fill_buf(big, sizeof big);
            filled = false;
            for (uint8_t b : big) filled = filled || b != 0xA5;
        },
        config());
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(used[i], kCases[i].words) << kCases[i].len << " bytes";
    EXPECT_TRUE(past_end_untouched);
    EXPECT_TRUE(filled);
}

// A seed error: the flag is cleared and 12 words are discarded, then a good word comes.
TEST(Random, SeedErrorDiscardsTwelveWords) {
    uint32_t words = 0;
    vesk_test::run_firmware(
        [&] {
            vesk_hal_random_init();
            words = rng_model_words_read();
        },
        config(rng_model_inject_seed_error));
    EXPECT_EQ(words, 13u);
}

class RandomDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A clock error that does not go away: the read gives up with a text instead of hanging the
// start-up.
TEST_F(RandomDeathTest, PersistentClockErrorEndsInACrash) {
    EXPECT_EXIT(vesk_test::run_firmware([] { vesk_hal_random_init(); },
                                        config([] { rng_model_set_clock_error(true); })),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode),
                "\\[TestBody\\] RNG read timeout");
}

TEST_F(RandomDeathTest, NullBufferCrashes) {
    EXPECT_EXIT(vesk_test::run_firmware(
                    [] {
                        vesk_hal_random_init();
                        vesk_hal_random_fill_buf(nullptr, 4);
                    },
                    config()),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
}
