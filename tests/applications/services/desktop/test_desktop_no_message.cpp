// The desktop on tables without a message application: a failed start asks for "message" once,
// and the failure of "message" itself is logged and never asked for again (the desktop would
// otherwise go round starting and failing).
#include <gtest/gtest.h>

#include <string>

#include <desktop.h>
#include <morlund.h>
#include <vesk/core/record.h>

#include "desktop_test_apps.h"
#include "gui_test_support.h"
#include "input_switch_double.h"

namespace {

vesk_test::LogCapture g_log;

size_t count_of(const std::string& text, const char* what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(DesktopWithoutMessage, AFailedMessageIsNotAskedForAgain) {
    static bool steps[3];
    desktop_test::g_trace.count = 0;
    gui_test::with_gui(&g_log, [&](gui_test::GuiWorld&) {
        desktop_test::input_switch_double_start();
        morlund_init_services();
        auto* desktop = static_cast<Desktop*>(vesk_record_open(RECORD_DESKTOP));
        steps[0] = gui_test::wait_until([] { return desktop_test::g_trace.count == 1; });
        desktop_replace_current_app(desktop, "NoSuchApp", nullptr);
        steps[1] = gui_test::wait_until([] {
            return gui_test::without_colours(g_log.text())
                       .find("Error starting app: Application \"message\" not found") !=
                   std::string::npos;
        });
        vesk_delay_ms(1000);
        const std::string log = gui_test::without_colours(g_log.text());
        steps[2] = count_of(log, "Starting application 'message'") == 1 &&
                   count_of(log, "Error starting app") == 2;
        vesk_record_close(RECORD_DESKTOP);
    });
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(steps[i]) << "step " << i << "\n" << gui_test::without_colours(g_log.text());
    }
}

}  // namespace
