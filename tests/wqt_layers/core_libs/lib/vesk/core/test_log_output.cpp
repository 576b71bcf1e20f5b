// The log's output path: handlers, their order, and the interrupt rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mcu_host.h>
#include <vesk/core/log.h>

#include "kernel_test_support.h"

using namespace vesk_test;
using ::testing::ElementsAre;

namespace {

constexpr uint32_t kIsrException = 16 + 61;

Trace g_trace;

void record(const uint8_t* data, size_t size, void* context) {
    g_trace.addf("%s:%.*s", static_cast<const char*>(context), static_cast<int>(size),
                 reinterpret_cast<const char*>(data));
}

// Handlers are called newest first; an equal handler is refused; removal takes every equal one.
TEST(LogOutput, HandlersOrderDuplicatesAndRemoval) {
    g_trace.count = 0;
    static char a[] = "A", b[] = "B";
    bool first = false, dup = true, removed = false, removed_again = true;
    vesk_port_test_run(port_config(VeskPortClockManual), [&] {
        vesk_log_init();
        first = vesk_log_add_handler({record, a});
        dup = vesk_log_add_handler({record, a});
        vesk_log_add_handler({record, b});
        vesk_log_puts("one");
        removed = vesk_log_remove_handler({record, b});
        removed_again = vesk_log_remove_handler({record, b});
        vesk_log_puts("two");
    });
    EXPECT_TRUE(first);
    EXPECT_FALSE(dup);
    EXPECT_TRUE(removed);
    EXPECT_FALSE(removed_again);
    EXPECT_THAT(g_trace.list(), ElementsAre("B:one", "A:one", "A:two"));
}

char g_handler_b[] = "B";

void record_and_leave(const uint8_t* data, size_t size, void* context) {
    record(data, size, context);
    vesk_log_remove_handler({record_and_leave, context});
    vesk_log_remove_handler({record, g_handler_b});
}

// A handler may remove itself, or another handler, while it is being called: the handlers not
// removed still get the bytes of that call, and the removed ones get nothing more.
TEST(LogOutput, HandlersRemovedDuringTheirCall) {
    g_trace.count = 0;
    static char a[] = "A", c[] = "C";
    vesk_port_test_run(port_config(VeskPortClockManual), [&] {
        vesk_log_init();
        vesk_log_add_handler({record, a});
        vesk_log_add_handler({record, g_handler_b});
        vesk_log_add_handler(
            {record_and_leave, c});  // called first: takes itself off, and B after it
        vesk_log_puts("one");
        vesk_log_puts("two");
    });
    EXPECT_THAT(g_trace.list(), ElementsAre("C:one", "A:one", "A:two"));
}

// Output from an interrupt goes straight to the handlers, unless a thread holds the log lock at
// that moment: then it is dropped without error.
TEST(LogOutput, InterruptOutputIsDroppedWhileAThreadHoldsTheLock) {
    g_trace.count = 0;
    static char serial[] = "S";
    static volatile bool stall;
    stall = false;
    TestTask logger;
    vesk_port_test_run(port_config(VeskPortClockManual), [&] {
        vesk_log_init();
        vesk_log_add_handler({[](const uint8_t* data, size_t size, void* ctx) {
                                  record(data, size, ctx);
                                  if (stall) vTaskDelay(10);  // the logger is preempted mid-line
                              },
                              serial});
        vesk_port_irq_run(
            kIsrException, [](void*) { vesk_log_puts("isr-free"); }, nullptr);
        logger.start("logger", 15, [] {
            stall = true;
            vesk_log_puts("line");
            stall = false;
        });
        vesk_port_advance(1);
        vesk_port_irq_run(
            kIsrException, [](void*) { vesk_log_puts("isr-held"); }, nullptr);
        vesk_port_advance(20);
        vesk_port_irq_run(
            kIsrException, [](void*) { vesk_log_puts("isr-after"); }, nullptr);
    });
    EXPECT_THAT(g_trace.list(), ElementsAre("S:isr-free", "S:line", "S:isr-after"));
}

struct NumberCase {
    uint32_t value;
    const char* decimal;
    const char* hex;
};

class LogNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(LogNumbers, DecimalAndHexWithoutPrefixOrLeadingZeros) {
    const auto c = GetParam();
    g_trace.count = 0;
    static char tag[] = "N";
    vesk_port_test_run(port_config(VeskPortClockManual), [&] {
        vesk_log_init();
        vesk_log_add_handler({record, tag});
        vesk_log_putu32(c.value);
        vesk_log_puthex32(c.value);
    });
    EXPECT_THAT(g_trace.list(),
                ElementsAre(std::string("N:") + c.decimal, std::string("N:") + c.hex));
}

INSTANTIATE_TEST_SUITE_P(Values, LogNumbers,
                         ::testing::Values(NumberCase{0, "0", "0"}, NumberCase{16, "16", "10"},
                                           NumberCase{0xDEADBEEF, "3735928559", "deadbeef"},
                                           NumberCase{UINT32_MAX, "4294967295", "ffffffff"}),
                         [](const auto& info) { return std::string("Hex_") + info.param.hex; });

TEST(LogOutputDeathTest, NullTextIsACrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            vesk_port_test_run(port_config(VeskPortClockManual), [] {
                vesk_log_init();
                vesk_log_add_handler(
                    {[](const uint8_t* d, size_t n, void*) { (void)!write(2, d, n); }, nullptr});
                vesk_log_puts(nullptr);
            });
        },
        ::testing::ExitedWithCode(kMcuHostHaltExitCode),
        "\\[CRASH\\]\\[TestBody\\] vesk_check failed");
}

}  // namespace
