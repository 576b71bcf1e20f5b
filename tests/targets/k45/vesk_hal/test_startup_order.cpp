// The hardware layer's start-up as main and the thread "Init" run it: a log handler installed
// before vesk_hal_init_early sees each module's line, in the fixed order (the modules still to
// come are stand-ins that log their real step's tag).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mcu/rcc.h>
#include <rcc_model.h>
#include <vesk_hal.h>

#include "firmware_test_support.h"
#include "board_test_support.h"
#include "log_capture_support.h"

using namespace board_test;

namespace {

vesk_test::LogCapture g_log;

// "[I][Tag] " of each captured line, in order.
std::vector<std::string> tags_and_messages() {
    std::vector<std::string> out;
    const std::string all = g_log.text();
    size_t pos = 0;
    while ((pos = all.find("[I][", pos)) != std::string::npos) {
        const size_t tag_end = all.find(']', pos + 4);
        const size_t msg = all.find("\x1b[0m", tag_end);
        const size_t eol = all.find("\r\n", msg);
        out.push_back(all.substr(pos + 4, tag_end - pos - 4) + ": " +
                      all.substr(msg + 4, eol - msg - 4));
        pos = eol;
    }
    return out;
}

}  // namespace

TEST(StartUpOrder, InitOkLinesInTheFixedOrder) {
    vesk_test::FirmwareConfig config;
    config.log_to_stderr = false;
    config.before_scheduler = [] {
        mcu_host_power_on();
        vesk_log_add_handler({vesk_test::LogCapture::handler, &g_log});
        vesk_hal_init_early();
    };
    uint32_t hclk = 0;
    vesk_test::run_firmware(
        [&] {
            vesk_hal_init();
            hclk = rcc_model_hclk_hz();
        },
        config);
    EXPECT_THAT(
        tags_and_messages(),
        ::testing::ElementsAre(
            // vesk_hal_init_early
            "VeskHalOs: Init OK",
            "VeskHalVersion: OTP1: empty, OTP2: empty, OTP3: empty, OTP4: empty",
            // vesk_hal_init
            "MPU: Initialization successful", "VeskHalClock: Init OK", "VeskHalNvm: Init OK",
            "VeskHalSDMMC: Init OK", "VeskHalRtc: Init OK", "VeskHalInterrupt: Init OK",
            "VeskHalSpiConfig: Init OK", "VeskHalI2c: Init OK", "VeskHalSAI: Init OK"));
    EXPECT_EQ(hclk, 160000000u);
    EXPECT_EQ(rcc_model_reserved_writes(), 0u);
}
