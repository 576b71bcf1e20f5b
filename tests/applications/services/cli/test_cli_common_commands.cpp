// The common commands, byte for byte, run as a shell runs them: each in a thread of its own whose
// standard streams are a pipe, with the test as the terminal.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <cli_common_commands.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>

#include "cli_session_support.h"
#include "firmware_test_support.h"

namespace {

// The transcript every session below writes to; each test reads it with text() only after its run
// has ended.
vesk_test::CliTranscript g_out;

// Runs `command args` to its end with nothing typed: what it printed.
std::string run(CliCommandExecuteCallback command, const char* args,
                vesk_test::FirmwareConfig config = vesk_test::virtual_time()) {
    // The session is made and finished inside the firmware run, so the command has ended and its
    // output is complete before text() is read.
    vesk_test::run_firmware(
        [&] {
            vesk_test::CliSession session(&g_out, command, args);
            session.finish();
        },
        config);
    return g_out.text();
}

// A bare escape byte; the expectations below build terminal control sequences from it.
const std::string kEsc = "\033";
// Erase to end of line, then CR LF: how every line of the "top" table ends.
const std::string kEol = kEsc + "[0K\r\n";

TEST(CliCommonCommands, EchoPrintsItsArgumentsAndALineEnd) {
    // Spacing inside the arguments is kept as typed, and empty arguments still give the line end.
    EXPECT_EQ(run(cli_command_echo, "hello  world"), "hello  world\r\n");
    EXPECT_EQ(run(cli_command_echo, ""), "\r\n");
}

// Each case's fields by hand: 90061 s is 86400 + 3600 + 60 + 1, so one day, hour, minute and
// second.
TEST(CliCommonCommands, UptimeFieldsOnTheTick) {
    struct Case {
        uint32_t seconds;
        const char* expected;
    };
    const Case cases[] = {
        {0, "Uptime: 00d 00h 00m 00s"},
        {90061, "Uptime: 01d 01h 01m 01s"},
        {59 * 60 + 59, "Uptime: 00d 00h 59m 59s"},
        {40 * 86400 + 23 * 3600 + 7, "Uptime: 40d 23h 00m 07s"},
    };
    // Starting at c.seconds * 1000 + 500 ms, whole seconds are read as c.seconds, e.g. 90061500 ms
    // gives 90061 s.
    for (const Case& c : cases) {
        // The clock starts half a second into the second asked for; it moves only when every
        // thread waits, which the command does not do before it reads the tick.
        EXPECT_EQ(run(cli_command_uptime, "x", vesk_test::virtual_time(c.seconds * 1000u + 500u)),
                  c.expected)
            << c.seconds;
    }
}
// Only the total heap is steady enough to compare; the other five figures are checked for their
// shape alone.
TEST(CliCommonCommands, FreePrintsTheSixFigures) {
    size_t total = 0;
    vesk_test::run_firmware(
        [&] {
            // Read in the same run as the command, so both see the same heap.
            total = memmgr_get_total_heap();
            vesk_test::CliSession session(&g_out, cli_command_free, "ignored words");
            session.finish();
        },
        vesk_test::virtual_time());
    const std::string out = g_out.text();
    const std::regex shape(
        "Free heap size: [0-9]+\r\nTotal heap size: ([0-9]+)\r\nMinimum heap size: [0-9]+\r\n"
        "Maximum heap block: [0-9]+\r\nPool free: [0-9]+\r\nMaximum pool block: [0-9]+\r\n");
    std::smatch m;
    // regex_match needs the whole output to fit: exactly six lines in this order and nothing else.
    ASSERT_TRUE(std::regex_match(out, m, shape)) << out;
    EXPECT_EQ(m[1].str(), std::to_string(total));
}

TEST(CliCommonCommands, FreeBlocksPrintsOneLinePerBlock) {
    const std::string out = run(cli_command_free_blocks, "");
    ASSERT_FALSE(out.empty());
    // At least one line, each an address in lower-case hex and a decimal size.
    EXPECT_TRUE(std::regex_match(out, std::regex("(A 0x[0-9a-f]+ S [0-9]+\r\n)+"))) << out;
}

// One table: the three head lines, the column header, a row per thread, the clear to the end.
void expect_one_table(const std::string& table) {
    // The column header must match byte for byte, padding included.
    const std::string header =
        "AppID             Name                 State       Prio  Stack start  Stack  Stack Min"
        "    Heap  %CPU" +
        kEol;
    // Group 1 captures the thread count that says how many rows follow; the uptime is checked only
    // as "0h0m" plus seconds under virtual time.
    const std::regex head("Threads: ([0-9]+), ISR Time: [0-9]+\\.[0-9]{2}%, Uptime: 0h0m[0-9]+s" +
                          kEsc +
                          "\\[0K\r\nHeap: total [0-9]+, free [0-9]+, minimum [0-9]+, max "
                          "block [0-9]+" +
                          kEsc + "\\[0K\r\n" + kEsc + "\\[0K\r\n");
    std::smatch m;
    // match_continuous anchors the head at the very start of the table.
    ASSERT_TRUE(std::regex_search(table, m, head, std::regex_constants::match_continuous)) << table;
    const size_t threads = std::stoul(m[1].str());
    std::string rest = table.substr(m.length(0));
    ASSERT_EQ(rest.compare(0, header.size(), header), 0) << rest;
    rest = rest.substr(header.size());
    // Fixed column widths: 17, 20 and 10 characters of text, then right-aligned numbers and an
    // eight-digit stack address.
    const std::regex row(
        "[^\r\n]{17} [^\r\n]{20} [^\r\n]{10} [ 0-9]{5}   0x[0-9a-f]{8} [ 0-9]{6} "
        "[ 0-9]{10} [ 0-9]{7} [ .0-9]{5}" +
        kEsc + "\\[0K\r\n");
    // Exactly `threads` rows must follow, each consumed in turn.
    for (size_t i = 0; i < threads; ++i) {
        ASSERT_TRUE(std::regex_search(rest, m, row, std::regex_constants::match_continuous))
            << i << ": " << rest;
        rest = rest.substr(m.length(0));
    }
    // After the last row only the clear to the end of the screen may remain.
    EXPECT_EQ(rest, kEsc + "[0J");
}

TEST(CliCommonCommands, TopZeroPrintsOneTableWithoutCursorHome) {
    // With an interval of 0 the table is printed once and the cursor is not moved home first.
    const std::string out = run(cli_command_top, "0");
    ASSERT_EQ(out.rfind("Threads: ", 0), 0u) << out;
    expect_one_table(out);
    // The command's own thread, with no heap tracked, shows 0 in the Heap column.
    EXPECT_TRUE(std::regex_search(out, std::regex("\n[^\r\n]{17} cli_command +[A-Za-z]+ +[0-9]+   "
                                                  "0x[0-9a-f]{8} +[0-9]+ +[0-9]+       0 ")))
        << out;
}

TEST(CliCommonCommands, TopNegativePrintsCursorHomeAndOneTable) {
    // A negative interval also prints one table, but after a cursor home.
    const std::string out = run(cli_command_top, "-5");
    ASSERT_EQ(out.rfind(kEsc + "[1;1H", 0), 0u) << out;
    // The cursor home ESC [ 1 ; 1 H is six bytes, skipped before the table is checked.
    expect_one_table(out.substr(6));
}

TEST(CliCommonCommands, TopRefreshesEverySecondUntilCtrlC) {
    size_t passes = 0;
    vesk_test::run_firmware(
        [&] {
            // Arguments that are not a number fall back to the default interval rather than acting
            // like "0".
            vesk_test::CliSession session(&g_out, cli_command_top, "not-a-number");
            // Three passes at the default interval, then Ctrl+C.
            ASSERT_TRUE(session.wait_for("Uptime: 0h0m2s"));
            // Ctrl+C is byte 0x03.
            session.send("\x03");
            session.finish();
        },
        vesk_test::virtual_time());
    const std::string out = g_out.text();
    // Each pass starts with a cursor home, so counting them counts passes.
    for (size_t at = out.find(kEsc + "[1;1H"); at != std::string::npos;
         at = out.find(kEsc + "[1;1H", at + 1)) {
        ++passes;
    }
    EXPECT_GE(passes, 3u);
    // Passes at 0, 1 and 2 s make three; a fourth may start before the Ctrl+C is read.
    EXPECT_LE(passes, 4u);
}

// The list printed for any level name not known, compared byte for byte.
const char* const kLevelList =
    "<log> \xE2\x80\x94 start logging using the current level from the system settings\r\n"
    "<log error> \xE2\x80\x94 only critical errors and other important messages\r\n"
    "<log warn> \xE2\x80\x94 non-critical errors and warnings including <log error>\r\n"
    "<log info> \xE2\x80\x94 non-critical information including <log warn>\r\n"
    "<log default> \xE2\x80\x94 the default system log level (equivalent to <log info>)\r\n"
    "<log debug> \xE2\x80\x94 debug information including <log info> (may impact system "
    "performance)\r\n"
    "<log trace> \xE2\x80\x94 system traces including <log debug> (may impact system "
    "performance)\r\n";

TEST(CliCommonCommands, LogWithAnUnknownLevelListsTheLevelsAndChangesNothing) {
    // "Info" differs only in case from a known level and still gets the list, so names match
    // case-sensitively.
    for (const char* args : {"?", "Info", "verbose"}) {
        VeskLogLevel after = VeskLogLevelDefault;
        vesk_test::run_firmware(
            [&] {
                // Warn is set first so that an unchanged level can be told apart from the default.
                vesk_log_set_level(VeskLogLevelWarn);
                vesk_test::CliSession session(&g_out, cli_command_log, args);
                session.finish();
                after = vesk_log_get_level();
            },
            vesk_test::virtual_time());
        EXPECT_EQ(g_out.text(), kLevelList) << args;
        EXPECT_EQ(after, VeskLogLevelWarn) << args;
    }
}

const char* const kLogHead =
    "Use <log ?> to list available log levels\r\nPress CTRL+C to stop...\r\n";

TEST(CliCommonCommands, LogShowsTheLogAtTheLevelAskedAndRestoresTheLevel) {
    VeskLogLevel during = VeskLogLevelDefault, after = VeskLogLevelDefault;
    vesk_test::run_firmware(
        [&] {
            vesk_log_set_level(VeskLogLevelInfo);
            vesk_test::CliSession session(&g_out, cli_command_log, "debug");
            // Waiting for the head ensures the session is listening before the probe line is
            // logged.
            ASSERT_TRUE(session.wait_for("Press CTRL+C to stop...\r\n"));
            during = vesk_log_get_level();
            vesk_log_debug("Probe", "a debug line %d", 42);
            ASSERT_TRUE(session.wait_for("a debug line 42\r\n"));
            session.send("\x03");
            session.finish();
            after = vesk_log_get_level();
        },
        vesk_test::virtual_time());
    const std::string out = g_out.text();
    EXPECT_EQ(out.rfind(std::string("Current log level: debug\r\n") + kLogHead, 0), 0u) << out;
    // A debug line appears with its level letter and tag, then an attribute reset before the text.
    EXPECT_NE(out.find("[D][Probe] \033[0ma debug line 42\r\n"), std::string::npos) << out;
    EXPECT_EQ(during, VeskLogLevelDebug);
    // The level asked for holds only while the session runs; Ctrl+C restores the previous one.
    EXPECT_EQ(after, VeskLogLevelInfo);
}

TEST(CliCommonCommands, LogNoneShowsNothingAndWithoutLevelKeepsTheLevel) {
    VeskLogLevel after_none = VeskLogLevelDefault, after_plain = VeskLogLevelDefault;
    std::string plain;
    vesk_test::run_firmware(
        [&] {
            vesk_log_set_level(VeskLogLevelWarn);
            {
                vesk_test::CliSession session(&g_out, cli_command_log, "none");
                ASSERT_TRUE(session.wait_for("Press CTRL+C to stop...\r\n"));
                vesk_log_error("Probe", "not shown");
                // Even an error is filtered at "none", yet the session stays open.
                ASSERT_TRUE(session.still_running_after(300));
                session.send("\x03");
                session.finish();
            }
            after_none = vesk_log_get_level();
        },
        vesk_test::virtual_time());
    EXPECT_EQ(g_out.text(), std::string("Current log level: none\r\n") + kLogHead);
    EXPECT_EQ(after_none, VeskLogLevelWarn);

    vesk_test::run_firmware(
        [&] {
            vesk_log_set_level(VeskLogLevelWarn);
            // With no level named, the current level (warn here) is shown and used.
            vesk_test::CliSession session(&g_out, cli_command_log, "");
            ASSERT_TRUE(session.wait_for("Press CTRL+C to stop...\r\n"));
            vesk_log_warn("Probe", "shown");
            ASSERT_TRUE(session.wait_for("shown\r\n"));
            // Ending by hang-up instead of Ctrl+C also leaves the level as it was.
            session.hang_up();
            session.finish();
            after_plain = vesk_log_get_level();
        },
        vesk_test::virtual_time());
    EXPECT_EQ(g_out.text().rfind(std::string("Current log level: warn\r\n") + kLogHead, 0), 0u);
    EXPECT_EQ(after_plain, VeskLogLevelWarn);
}

// A log session whose client reads nothing never holds up the threads that log: what does not
// fit is dropped and counted, and the session says so once its client reads again.
struct Logger {
    // Enough lines at over sixty bytes each to overfill the session's pipe many times.
    static constexpr int kLines = 2000;
    int logged = 0;
    static int32_t body(void* context) {
        auto* self = static_cast<Logger*>(context);
        for (int i = 0; i < kLines; ++i) {
            vesk_log_info("Flood", "line %04d of the flood, long enough to fill the pipe fast", i);
            // Updated after each line, so a stalled flood leaves this below kLines.
            self->logged = i + 1;
        }
        return 0;
    }
};

TEST(CliCommonCommands, LogNeverStallsTheLoggingThreadsWhenItsClientStopsReading) {
    Logger logger;
    bool finished_in_time = false;
    vesk_test::run_firmware(
        [&] {
            vesk_test::CliSession::Options options;
            vesk_test::CliSession session(&g_out, cli_command_log, "", options);
            ASSERT_TRUE(session.wait_for("Press CTRL+C to stop...\r\n"));
            VeskThread* thread = vesk_thread_alloc_ex("Flood", 2048, Logger::body, &logger);
            vesk_thread_start(thread);
            // The watchdog: the flood must end while the session's client reads nothing.
            for (int t = 0; t < 5000 && vesk_thread_get_state(thread) != VeskThreadStateStopped;
                 ++t) {
                vesk_delay_tick(1);
            }
            finished_in_time = vesk_thread_get_state(thread) == VeskThreadStateStopped;
            vesk_thread_join(thread);
            vesk_thread_free(thread);
            // The client reads again: the tail of the log and the count of what was dropped.
            ASSERT_TRUE(session.wait_for(" bytes dropped]\r\n"));
            session.send("\x03");
            session.finish();
        },
        vesk_test::virtual_time());
    EXPECT_TRUE(finished_in_time);
    EXPECT_EQ(logger.logged, Logger::kLines);
    const std::string out = g_out.text();
    // The count must be at least 1: the leading digit excludes 0.
    EXPECT_TRUE(
        std::regex_search(out, std::regex("\\[\xE2\x80\xA6 [1-9][0-9]* bytes dropped\\]\r\n")))
        << out.substr(0, 400);
    // The flood's first line still arrives, so it is later output that is dropped.
    EXPECT_NE(out.find("line 0000 of the flood"), std::string::npos);
}

}  // namespace
