// Serial control and the log port: the log goes to USART6 once routed there, moves out of the
// way while another owner holds the port, and comes back at its baud rate when released.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <usart_model.h>
#include <vesk/core/log.h>
#include <vesk_hal_serial_control.h>

#include "firmware_test_support.h"
#include "serial_test_support.h"

using namespace vesk_test;

namespace {

// Peer on the far end of USART6: its text gathers everything the port sent, and its openings count
// how many times the port was set up for a user; the test attaches it before boot and detaches it
// after.
serial_test::Peer g_line;

}  // namespace

// One run: serial control exists once per boot.
TEST(SerialControl, LogPortFollowsOwnership) {
    g_line.attach(McuUsart6);
    // These are static because the firmware lambda captures nothing, so results can only come out
    // through statics that the checks below read.
    static Trace trace;
    static uint32_t baud_while_attached = 0;
    // Starts true so the check below passes only if the assignment inside the firmware ran and
    // read false.
    static bool initialized_while_owned = true;
    run_firmware(
        [] {
            vesk_hal_serial_control_init();
            // Logged before any logging config, so it must not reach the peer.
            vesk_log_info("Test", "before routing");
            vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUsart6, 230400);
            vesk_log_info("Test", "on the port");

            VeskHalSerialHandle* owned = vesk_hal_serial_control_acquire(VeskHalSerialIdUsart6);
            trace.addf("acquired %s", owned ? "yes" : "no");
            // A second acquire while the port is held returns null instead of sharing it.
            trace.addf("again %s",
                       vesk_hal_serial_control_acquire(VeskHalSerialIdUsart6) ? "yes" : "no");
            // The acquire ends the log's use of the port, so the owner gets it uninitialised.
            initialized_while_owned = vesk_hal_serial_is_initialized(owned);
            // While someone else holds the port, log lines are not written to it.
            vesk_log_info("Test", "while owned");
            // The owner uses the port and gives it back uninitialised or not: both are fine.
            vesk_hal_serial_init(owned, 115200);
            vesk_hal_serial_tx(owned, reinterpret_cast<const uint8_t*>("owner\n"), 6, 100);
            vesk_hal_serial_control_release(owned);
            vesk_log_info("Test", "after release");
            // Read after the release, while the log holds the port again; it must reflect the
            // log's 230400, not the owner's 115200.
            baud_while_attached = usart_model_line(McuUsart6).baud_rate;

            // This owner never initialises the port before giving it back, and the log must still
            // reopen it afterwards.
            VeskHalSerialHandle* again = vesk_hal_serial_control_acquire(VeskHalSerialIdUsart6);
            vesk_hal_serial_control_release(again);

            // VeskHalSerialIdMax as the log port takes logging off USART6, after which the port is
            // left disabled.
            vesk_hal_serial_control_set_logging_config(VeskHalSerialIdMax, 230400);
            vesk_log_info("Test", "detached");
            trace.addf("enabled after detach %d", usart_model_line(McuUsart6).enabled);
        },
        serial_test::config());
    g_line.detach();

    EXPECT_THAT(trace.list(),
                ::testing::ElementsAre("acquired yes", "again no", "enabled after detach 0"));
    EXPECT_FALSE(initialized_while_owned) << "the log's use of the port ended at the acquire";
    const std::string text = g_line.text();
    EXPECT_EQ(text.find("before routing"), std::string::npos);
    EXPECT_NE(text.find("[I][Test] \x1b[0mon the port\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("while owned"), std::string::npos);
    EXPECT_NE(text.find("owner\n"), std::string::npos);
    EXPECT_NE(text.find("after release"), std::string::npos);
    EXPECT_EQ(text.find("detached"), std::string::npos);
    EXPECT_EQ(g_line.openings, 4) << "log, owner, log again, log after the second owner";
    // 160 MHz / 694: the nearest the baud register gets to 230400.
    EXPECT_EQ(baud_while_attached, 230547u);
}

// Each rate must trip a check when used as the log's rate; every value runs in its own child
// process.
TEST(SerialControlDeathTest, LogBaudRateOutOfRange) {
    // The threadsafe style re-runs the test binary for each death, so the firmware's threads start
    // fresh in the child.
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

TEST(SerialControlDeathTest, MisuseCrashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_firmware([] {
                    vesk_hal_serial_control_init();
                    // Initialising serial control twice is a crash, not a no-op.
                    vesk_hal_serial_control_init();
                }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
    EXPECT_EXIT(run_firmware([] {
                    vesk_hal_serial_control_init();
                    // Releasing a null handle trips a check.
                    vesk_hal_serial_control_release(nullptr);
                }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
    EXPECT_EXIT(run_firmware(
                    [] {
                        vesk_hal_serial_control_init();
                        VeskHalSerialHandle* h =
                            vesk_hal_serial_control_acquire(VeskHalSerialIdUsart2);
                        vesk_hal_serial_control_release(h);
                        // Releasing a handle that is already released trips a check.
                        vesk_hal_serial_control_release(h);
                    },
                    serial_test::config(true)),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
}
