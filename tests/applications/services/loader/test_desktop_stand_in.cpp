// The desktop's stand-in over the loader and the test tables: a replace request ends the running
// application and starts the one asked for; a name no row has, or a running application that
// keeps running, is logged and nothing else changes.
#include <gtest/gtest.h>

#include <string>

#include <desktop.h>
#include <loader.h>
#include <morlund.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

#include "firmware_test_support.h"
#include "loader_test_apps.h"
#include "log_capture_support.h"

using loader_test::g_app_thread;
using loader_test::g_trace;

namespace {

vesk_test::LogCapture g_log;

template <typename F>
bool wait_until(F done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        vesk_delay_tick(1);
    }
    return done();
}

bool logged(const char* text) {
    return g_log.text().find(text) != std::string::npos;
}

}  // namespace

TEST(DesktopStandIn, ReplacesThroughTheLoader) {
    g_trace.count = 0;
    g_log.size = 0;
    static bool steps[6];
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.priority = VeskThreadPriorityHigh;
    vesk_test::run_firmware(
        [] {
            vesk_log_add_handler({vesk_test::LogCapture::handler, &g_log});
            morlund_init_services();
            auto* desktop = static_cast<Desktop*>(vesk_record_open(RECORD_DESKTOP));
            auto* loader = static_cast<Loader*>(vesk_record_open(RECORD_LOADER));
            // Nothing runs: the application starts at once.
            desktop_replace_current_app(desktop, "Loop Until Exit", nullptr);
            steps[0] = wait_until([] { return g_trace.has("loop runs"); });
            // One runs: it is asked to exit, and the new one starts after its end.
            desktop_replace_current_app(desktop, "exit_at_once", "x");
            steps[1] = wait_until([] { return g_trace.has("run exit_at_once x 0"); }) &&
                       g_trace.has("loop ended");
            desktop_replace_current_app(desktop, "Nope", nullptr);
            steps[2] = wait_until([] { return logged("Application \"Nope\" not found"); });
            // An application that does not take the exit signal keeps running.
            g_app_thread = nullptr;
            desktop_replace_current_app(desktop, "No Signal Handler", nullptr);
            steps[3] = wait_until([] { return g_app_thread != nullptr; });
            desktop_replace_current_app(desktop, "Power On", nullptr);
            steps[4] =
                wait_until([] { return logged("has no signal handler; Power On not started"); });
            vesk_delay_tick(10);
            steps[5] = loader_is_locked(loader) && !g_trace.has("run power_on null 0");
            vesk_thread_flags_set(g_app_thread, loader_test::kEndFlag);
        },
        config);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(steps[i]) << "step " << i << "\n" << g_log.text();
}
