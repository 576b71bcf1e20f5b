// Serial control and the log port: the log goes to USART6 once routed there, moves out of the
// way while another owner holds the port, and comes back at its baud rate when released.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <mcu_host_models.h>
#include <vesk/core/log.h>
#include <vesk_hal_serial_control.h>

#include "firmware_test_support.h"

using namespace vesk_test;

namespace {

// What left USART6's transmitter, and the port's openings.
struct Line {
    char bytes[8192];
    size_t size = 0;
    int openings = 0;
    uint32_t baud = 0;
    std::string text() const { return std::string(bytes, size); }
};
Line g_line;

const McuHostUsartSink kSink = {
    [](uint32_t baud, void*) {
        ++g_line.openings;
        g_line.baud = baud;
    },
    [](const uint8_t* data, size_t n, void*) {
        for (size_t i = 0; i < n && g_line.size < sizeof g_line.bytes; ++i)
            g_line.bytes[g_line.size++] = data[i];
    },
    nullptr,
    nullptr,
};

FirmwareConfig quiet() {
    FirmwareConfig config;
    config.log_to_stderr = false;
    return config;
}

}  // namespace

// One run: serial control exists once per boot.
TEST(SerialControl, LogPortFollowsOwnership) {
    mcu_host_usart_set_sink(McuUsart6, &kSink);
    static Trace trace;
    run_firmware(
        [] {
            vesk_hal_serial_control_init();
            vesk_log_info("Test", "before routing");
            vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUsart6, 230400);
            vesk_log_info("Test", "on the port");

            VeskHalSerialHandle* owned = vesk_hal_serial_control_acquire(VeskHalSerialIdUsart6);
            trace.addf("acquired %s", owned ? "yes" : "no");
            trace.addf("again %s",
                       vesk_hal_serial_control_acquire(VeskHalSerialIdUsart6) ? "yes" : "no");
            vesk_log_info("Test", "while owned");
            vesk_hal_serial_control_release(owned);
            vesk_log_info("Test", "after release");

            vesk_hal_serial_control_set_logging_config(VeskHalSerialIdMax, 230400);
            vesk_log_info("Test", "detached");
        },
        quiet());
    mcu_host_usart_set_sink(McuUsart6, nullptr);

    EXPECT_THAT(trace.list(), ::testing::ElementsAre("acquired yes", "again no"));
    const std::string text = g_line.text();
    EXPECT_EQ(text.find("before routing"), std::string::npos);
    EXPECT_NE(text.find("[I][Test] \x1b[0mon the port\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("while owned"), std::string::npos);
    EXPECT_NE(text.find("after release"), std::string::npos);
    EXPECT_EQ(text.find("detached"), std::string::npos);
    EXPECT_EQ(g_line.openings, 2);
    EXPECT_EQ(g_line.baud, 230400u);
}

TEST(SerialControlDeathTest, LogBaudRateOutOfRange) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (uint32_t baud : {9599u, 4000001u}) {
        EXPECT_EXIT(run_firmware([baud] {
                        vesk_hal_serial_control_init();
                        vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUsart6, baud);
                    }),
                    ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed")
            << baud;
    }
}
