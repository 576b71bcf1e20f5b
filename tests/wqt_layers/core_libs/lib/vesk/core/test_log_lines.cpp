// Log lines: their exact bytes, levels, colours and letters, level names, and whole lines when
// several threads log at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <vesk/core/log.h>
#include <vesk/core/thread.h>

#include "firmware_test_support.h"

using namespace vesk_test;

namespace {

// Bytes the log handed out, kept outside the firmware heap.
struct Capture {
    // One mebibyte of room; once it is full, later bytes are silently dropped rather than
    // overflowing.
    static constexpr size_t kSize = 1 << 20;
    char bytes[kSize];
    size_t size = 0;
    void clear() { size = 0; }
    std::string str() const { return std::string(bytes, size); }
};
// A single global so that the plain-function handler can reach it; the handler's context pointer
// is always passed as nullptr.
Capture g_capture;

void capture(const uint8_t* data, size_t size, void*) {
    // The copy is clamped to the space left: with 5 bytes free and a 10-byte piece, only the first
    // 5 are kept.
    size_t n = std::min(size, Capture::kSize - g_capture.size);
    memcpy(g_capture.bytes + g_capture.size, data, n);
    g_capture.size += n;
}

TEST(LogLine, ExactBytes) {
    g_capture.clear();
    run_firmware(
        [] {
            vesk_log_add_handler({capture, nullptr});
            vesk_log_info("Gui", "frame %d of %s", 7, "intro");
        },
        virtual_time(12345));
    // The leading number is the tick set by virtual_time. The rest of the line is the level
    // colour, the letter and tag in brackets, a reset, the message and CRLF.
    EXPECT_EQ(g_capture.str(), "12345 \x1b[0;32m[I][Gui] \x1b[0mframe 7 of intro\r\n");
}

struct LevelCase {
    VeskLogLevel stored;
    VeskLogLevel line;
    const char* expected;  // nullptr: dropped
};

class LogLevels : public ::testing::TestWithParam<LevelCase> {};

// A line prints when its level is at most the stored one, with its level's colour and letter.
TEST_P(LogLevels, FilterColourAndLetter) {
    const auto c = GetParam();
    g_capture.clear();
    // Kept in statics so that the capture-free lambda handed to run_firmware can read this case's
    // levels.
    static VeskLogLevel stored, line;
    stored = c.stored;
    line = c.line;
    run_firmware(
        [] {
            vesk_log_set_level(stored);
            vesk_log_add_handler({capture, nullptr});
            vesk_log_print_format(line, "T", "m");
        },
        virtual_time(1));
    // A nullptr expectation means the line was filtered out and the handler received no bytes at
    // all.
    EXPECT_EQ(g_capture.str(),
              c.expected ? std::string("1 ") + c.expected + "[T] \x1b[0mm\r\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogLevels,
    ::testing::Values(LevelCase{VeskLogLevelInfo, VeskLogLevelError, "\x1b[0;31m[E]"},
                      LevelCase{VeskLogLevelInfo, VeskLogLevelWarn, "\x1b[0;33m[W]"},
                      LevelCase{VeskLogLevelInfo, VeskLogLevelInfo, "\x1b[0;32m[I]"},
                      LevelCase{VeskLogLevelInfo, VeskLogLevelDebug, nullptr},
                      LevelCase{VeskLogLevelInfo, VeskLogLevelTrace, nullptr},
                      LevelCase{VeskLogLevelTrace, VeskLogLevelDebug, "\x1b[0;34m[D]"},
                      LevelCase{VeskLogLevelTrace, VeskLogLevelTrace, "\x1b[0;35m[T]"},
                      LevelCase{VeskLogLevelError, VeskLogLevelWarn, nullptr},
                      LevelCase{VeskLogLevelDefault, VeskLogLevelDebug,
                                nullptr},  // Default stores Info
                      LevelCase{VeskLogLevelTrace, VeskLogLevelNone, "\x1b[0m[ ]"}),
    [](const auto& info) {
        // Both start empty, so a level the table cannot name still gives a usable test name.
        const char* stored = "";
        const char* line = "";
        vesk_log_level_to_string(info.param.stored, &stored);
        vesk_log_level_to_string(info.param.line, &line);
        return std::string("Stored_") + stored + "_Line_" + line;
    });

TEST(LogLevelNames, ExactLookups) {
    VeskLogLevel level = VeskLogLevelNone;
    // The lookup is case sensitive: "Info" fails while "trace" matches.
    EXPECT_FALSE(vesk_log_level_from_string("Info", &level));
    EXPECT_TRUE(vesk_log_level_from_string("trace", &level));
    EXPECT_EQ(level, VeskLogLevelTrace);
    const char* text = nullptr;
    EXPECT_TRUE(vesk_log_level_to_string(VeskLogLevelWarn, &text));
    EXPECT_STREQ(text, "warn");
    // 9 lies past the last table entry, so no name is returned.
    EXPECT_FALSE(vesk_log_level_to_string(static_cast<VeskLogLevel>(9), &text));
    const char* names[] = {"default", "none", "error", "warn", "info", "debug", "trace"};
    // Each table index equals its enum value, from default at 0 to trace at 6.
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(VESK_LOG_LEVEL_DESCRIPTIONS[i].str, names[i]);
        EXPECT_EQ(VESK_LOG_LEVEL_DESCRIPTIONS[i].level, i);
    }
}

TEST(LogLevelDeathTest, AboveTraceIsACrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 7 is one past trace, so storing it trips a check, which ends the process with the crash exit
    // code.
    EXPECT_EXIT(run_firmware([] { vesk_log_set_level(static_cast<VeskLogLevel>(7)); }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
}

// Before the scheduler a line is printed if the lock is free; from an interrupt a line is
// formatted on the stack and goes out whole.
TEST(LogLine, BeforeTheSchedulerAndFromAnInterrupt) {
    g_capture.clear();
    // This first part runs without run_firmware: the port is started by hand on a manual clock at
    // tick 5, so the line is stamped "5".
    memmgr_reset();
    VeskPortConfig cfg = port_config(VeskPortClockManual, 5);
    vesk_port_init(&cfg);
    vesk_init();
    vesk_log_add_handler({capture, nullptr});
    vesk_log_warn("Boot", "early %u", 1u);
    // The port is shut down before run_firmware starts a fresh one, and the capture carries the
    // early line over into the final check.
    vesk_port_deinit();
    run_firmware(
        [] {
            vesk_log_add_handler({capture, nullptr});
            vesk_port_irq_run(
                16 + 61, [](void*) { vesk_log_error("Isr", "value %d", -3); }, nullptr);
        },
        virtual_time(9));
    EXPECT_EQ(g_capture.str(),
              "5 \x1b[0;33m[W][Boot] \x1b[0mearly 1\r\n9 \x1b[0;31m[E][Isr] \x1b[0mvalue -3\r\n");
}

// A long line from an interrupt is not cut: every byte of the message arrives.
TEST(LogLine, LongLineFromAnInterruptArrivesWhole) {
    g_capture.clear();
    // Static so the capture-free interrupt lambda can use it; 700 bytes followed by "|end" checks
    // that nothing is cut off.
    static const std::string message(700, 'x');
    run_firmware(
        [] {
            vesk_log_add_handler({capture, nullptr});
            vesk_port_irq_run(
                16 + 61, [](void*) { vesk_log_info("Isr", "%s|end", message.c_str()); }, nullptr);
        },
        virtual_time(3));
    EXPECT_EQ(g_capture.str(), "3 \x1b[0;32m[I][Isr] \x1b[0m" + message + "|end\r\n");
}

// Eight threads logging 500 lines each through a handler that gives the processor away after
// every piece: the log lock keeps every line whole.
TEST(LogLine, ConcurrentThreadsProduceWholeLines) {
    g_capture.clear();
    static int finished;
    finished = 0;
    run_firmware(
        [] {
            // Yielding after every piece invites another thread to write mid-line, so whole lines
            // can only come from the log's own locking.
            vesk_log_add_handler({[](const uint8_t* data, size_t size, void* ctx) {
                                      capture(data, size, ctx);
                                      taskYIELD();
                                  },
                                  nullptr});
            VeskThread* threads[8];
            for (int i = 0; i < 8; ++i) {
                // The thread index travels in the context pointer and is cast back to int inside
                // the thread.
                threads[i] = vesk_thread_alloc_ex(
                    "Logger", 1024,
                    [](void* ctx) -> int32_t {
                        for (int n = 0; n < 500; ++n) {
                            vesk_log_info("Task", "thread %d line %d",
                                          static_cast<int>(reinterpret_cast<intptr_t>(ctx)), n);
                        }
                        ++finished;
                        return 0;
                    },
                    reinterpret_cast<void*>(static_cast<intptr_t>(i)));
                vesk_thread_start(threads[i]);
            }
            // Each thread is joined before it is freed, so no thread is still logging when the
            // capture is checked.
            for (VeskThread* t : threads) {
                vesk_thread_join(t);
                vesk_thread_free(t);
            }
        },
        virtual_time());
    EXPECT_EQ(finished, 8);
    const std::string all = g_capture.str();
    // Each line is matched without its '\n' but with its '\r', because the split below happens
    // only on '\n'.
    const std::regex line(
        "^[0-9]+ \x1b\\[0;32m\\[I\\]\\[Task\\] \x1b\\[0mthread [0-7] line [0-9]+\r$");
    size_t lines = 0, start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        // A trailing fragment with no newline means a line was broken, so the test stops here.
        ASSERT_NE(end, std::string::npos);
        std::string one = all.substr(start, end - start);
        ASSERT_TRUE(std::regex_match(one, line)) << one;
        ++lines;
        start = end + 1;
    }
    // 8 threads times 500 lines gives 4000.
    EXPECT_EQ(lines, 4000u);
}

}  // namespace
