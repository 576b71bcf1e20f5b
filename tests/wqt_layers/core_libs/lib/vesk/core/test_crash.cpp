// The crash routine: its report, byte by byte, from every place a crash can happen; host faults
// turned into the device's fault reports; the halt policies; and the log's crash mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <mcu_host.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <queue.h>

#include "kernel_test_support.h"
#include "log_capture_support.h"

using namespace vesk_test;

namespace {

constexpr uint32_t kUsart1Exception = 16 + 61;

void to_stderr(const uint8_t* data, size_t size, void*) {
    (void)!write(2, data, size);
}

// A fresh kernel and log in the reset context, with the log going to stderr.
void boot_log() {
    VeskPortConfig cfg = port_config(VeskPortClockManual);
    vesk_port_init(&cfg);
    vesk_log_init();
    vesk_log_add_handler({to_stderr, nullptr});
    mcu_host_set_halt_policy(McuHostHaltExit, nullptr);
}

// The report's fixed frame: the red [CRASH] header with place and message, twelve registers and
// lr, then (optionally) the watermark, the heap lines, the handler's text, the halt line and the
// colour reset.
// A thread's watermark is the least free part of its declared stack: the threads of these tests
// declare at most 4 KiB, so the figure has at most four digits (the host stack's would have more).
std::string report_regex(const std::string& place_and_message, bool watermark) {
    std::string re = "\r\n\x1b\\[0;31m\\[CRASH\\]" + place_and_message;
    for (int i = 0; i < 12; ++i) re += "\r\n\tr" + std::to_string(i) + " : [0-9a-f]+";
    re += "\r\n\tlr : [0-9a-f]+";
    if (watermark) re += "\r\n\tstack watermark: [0-9]{1,4}";
    re +=
        "\r\n\t     heap total: [0-9]+\r\n\t      heap free: [0-9]+\r\n\t heap watermark: "
        "[0-9]+\r\n\n";
    re += "No additional crash handler defined\\.\r\n";
    re += "\r\nSystem halted\\. Connect debugger for more info\r\n\x1b\\[0m\r\n";
    return re;
}

class CrashDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Where the crash happens decides the place; the message code decides the text; a thread's
// report carries its stack watermark, an interrupt's and the reset context's do not.
TEST_F(CrashDeathTest, ReportBeforeTheScheduler) {
    EXPECT_EXIT(
        {
            boot_log();
            vesk_crash(nullptr);
        },
        ::testing::ExitedWithCode(kMcuHostHaltExitCode),
        report_regex("\\[main\\] Fatal Error", false));
}

TEST_F(CrashDeathTest, ReportInATask) {
    EXPECT_EXIT(
        {
            static TestTask t1;
            VeskPortConfig cfg = port_config(VeskPortClockManual);
            vesk_port_test_run(cfg, [] {
                vesk_log_init();
                vesk_log_add_handler({to_stderr, nullptr});
                t1.start("T1", 17, [] { vesk_check(1 + 1 == 3); });
            });
        },
        ::testing::ExitedWithCode(kMcuHostHaltExitCode),
        report_regex("\\[T1\\] vesk_check failed", true));
}

TEST_F(CrashDeathTest, ReportInAnInterrupt) {
    EXPECT_EXIT(
        {
            VeskPortConfig cfg = port_config(VeskPortClockManual);
            vesk_port_test_run(cfg, [] {
                vesk_log_init();
                vesk_log_add_handler({to_stderr, nullptr});
                vesk_port_irq_run(
                    kUsart1Exception, [](void*) { vesk_assert(false); }, nullptr);
            });
        },
        ::testing::ExitedWithCode(kMcuHostHaltExitCode),
        report_regex("\\[ISR USART1\\] vesk_assert failed", false));
}

TEST_F(CrashDeathTest, InterruptWithoutANameShowsItsNumber) {
    EXPECT_EXIT(
        {
            VeskPortConfig cfg = port_config(VeskPortClockManual);
            vesk_port_test_run(cfg, [] {
                vesk_log_init();
                vesk_log_add_handler({to_stderr, nullptr});
                vesk_port_irq_run(
                    16 + 200, [](void*) { vesk_crash("Kernel is Dead"); }, nullptr);
            });
        },
        ::testing::ExitedWithCode(kMcuHostHaltExitCode),
        report_regex("\\[ISR 216\\] Kernel is Dead", false));
}

// A write through a null-ish pointer in a task is a memory-management fault: the decoded fault
// report, then the crash from the fault exception.
TEST_F(CrashDeathTest, NullWriteIsAMemManageFault) {
    EXPECT_EXIT(
        {
            mcu_host_install_fault_handlers();
            VeskPortConfig cfg = port_config(VeskPortClockManual);
            vesk_port_test_run(cfg, [] {
                vesk_log_init();
                vesk_log_add_handler({to_stderr, nullptr});
                volatile uintptr_t address = 0x10;  // hidden from the optimiser
                *reinterpret_cast<volatile int*>(address) = 1;
            });
        },
        ::testing::ExitedWithCode(kMcuHostHaltExitCode),
        "\r\n\x1b\\[0;31m\r\nMem fault:\r\n - data access violation\r\n -- at 0x00000010\r\n"
        " -- NULL pointer dereference\x1b\\[0m\r\n\r\n\x1b\\[0;31m\\[CRASH\\]\\[ISR MemMgmt\\] "
        "MemManage");
}

// Running off the end of a task's stack hits its guard page, far from address zero.
TEST_F(CrashDeathTest, StackOverflowIsReportedAsAnMpuFault) {
    EXPECT_EXIT(
        {
            mcu_host_install_fault_handlers();
            VeskPortConfig cfg = port_config(VeskPortClockManual);
            static TestTask victim;
            vesk_port_test_run(cfg, [] {
                vesk_log_init();
                vesk_log_add_handler({to_stderr, nullptr});
                victim.start("Victim", 17, [] {
                    void* low;
                    size_t size;
                    vesk_port_task_host_stack(nullptr, &low, &size);
                    *(static_cast<volatile char*>(low) - 8) = 0;
                });
            });
        },
        ::testing::ExitedWithCode(kMcuHostHaltExitCode),
        " -- MPU fault, possibly stack overflow\x1b\\[0m\r\n.*\\[CRASH\\]\\[ISR MemMgmt\\] "
        "MemManage");
}

// A broken kernel invariant (here a queue of items sent no item) ends in the crash routine.
TEST_F(CrashDeathTest, KernelAssertion) {
    EXPECT_EXIT(
        {
            VeskPortConfig cfg = port_config(VeskPortClockManual);
            vesk_port_test_run(cfg, [] {
                vesk_log_init();
                vesk_log_add_handler({to_stderr, nullptr});
                static StaticQueue_t buffer;
                static uint32_t storage[1];
                QueueHandle_t q = xQueueCreateStatic(1, sizeof(uint32_t),
                                                     reinterpret_cast<uint8_t*>(storage), &buffer);
                xQueueSend(q, nullptr, 0);
            });
        },
        ::testing::ExitedWithCode(kMcuHostHaltExitCode),
        "\\[CRASH\\]\\[TestBody\\] FreeRTOS Assert");
}

// An abort inside a host library (here the C library's own) ends in the crash routine.
TEST_F(CrashDeathTest, HostAbortIsAnAbortHandlerCrash) {
    EXPECT_EXIT(
        {
            mcu_host_install_fault_handlers();
            VeskPortConfig cfg = port_config(VeskPortClockManual);
            vesk_port_test_run(cfg, [] {
                vesk_log_init();
                vesk_log_add_handler({to_stderr, nullptr});
                raise(SIGABRT);
            });
        },
        ::testing::ExitedWithCode(kMcuHostHaltExitCode), "\\[CRASH\\]\\[TestBody\\] AbortHandler");
}

// Firmware calling the C library's abort reaches the crash routine through the link-time wrap.
TEST_F(CrashDeathTest, FirmwareAbortIsAnAbortHandlerCrash) {
    EXPECT_EXIT(
        {
            VeskPortConfig cfg = port_config(VeskPortClockManual);
            vesk_port_test_run(cfg, [] {
                vesk_log_init();
                vesk_log_add_handler({to_stderr, nullptr});
                abort();
            });
        },
        ::testing::ExitedWithCode(kMcuHostHaltExitCode), "\\[CRASH\\]\\[TestBody\\] AbortHandler");
}

// A crash while another task is half-way through writing to the log (holding the log lock)
// still prints the whole report.
TEST_F(CrashDeathTest, ReportIsPrintedWhileAnotherTaskHoldsTheLogLock) {
    EXPECT_EXIT(
        {
            VeskPortConfig cfg = port_config(VeskPortClockManual);
            static TestTask logger;
            static volatile bool stall = false;
            vesk_port_test_run(cfg, [] {
                vesk_log_init();
                vesk_log_add_handler({[](const uint8_t* data, size_t size, void*) {
                                          (void)!write(2, data, size);
                                          if (stall) vTaskDelay(1000);  // preempted mid-line
                                      },
                                      nullptr});
                logger.start("Logger", 15, [] {
                    stall = true;
                    vesk_log_puts("half a line");
                });
                vesk_port_advance(1);  // the logger takes the lock and stalls in its handler
                stall = false;
                vesk_crash("out of memory");
            });
        },
        ::testing::ExitedWithCode(kMcuHostHaltExitCode),
        "half a line.*\\[CRASH\\]\\[TestBody\\] out of memory");
}

// In crash mode the report goes to one handler after the other, each getting it whole: without
// a marked serial port, oldest first (the serial port is registered first at start-up).
TEST_F(CrashDeathTest, CrashReportGoesToTheOldestHandlerFirst) {
    EXPECT_EXIT(
        {
            boot_log();  // the serial-port stand-in, first
            vesk_log_add_handler({[](const uint8_t*, size_t, void*) {
                                      static bool once = false;
                                      if (!once) (void)!write(2, "<newer>", 7);
                                      once = true;
                                  },
                                  nullptr});
            vesk_crash("Kernel is Dead");
        },
        ::testing::ExitedWithCode(kMcuHostHaltExitCode),
        "^" + report_regex("\\[main\\] Kernel is Dead", false) +
            "<newer>host backtrace of the crash:");
}

// A log handler that fails a check is dropped in crash mode: the report its failure starts goes
// whole to the serial port and then whole to every other handler; the failing handler is called
// once more (it fails again) and never after.
TEST_F(CrashDeathTest, AHandlerThatFailsIsDroppedAndTheReportGoesOn) {
    static LogCapture newest;  // shown on standard error when the halted process exits
    EXPECT_EXIT(
        {
            boot_log();  // the serial-port stand-in, first
            mcu_host_set_halt_policy(McuHostHaltExit, [] {
                (void)!write(2, "<newest>", 8);
                (void)!write(2, newest.bytes, newest.size);
            });
            vesk_log_add_handler({[](const uint8_t*, size_t, void*) {
                                      (void)!write(2, "<fails>", 7);
                                      vesk_check(false);
                                  },
                                  nullptr});
            vesk_log_add_handler({LogCapture::handler, &newest});
            vesk_log_puts("line");
        },
        ::testing::ExitedWithCode(kMcuHostHaltExitCode),
        "^<fails>" + report_regex("\\[main\\] vesk_check failed", false) +
            "<fails>host backtrace of the crash:.*<newest>line" +
            report_regex("\\[main\\] vesk_check failed", false) + "$");
}

// The serial log port gets the whole report before any other handler is called: a handler that
// cannot drain with interrupts masked (here it ends the process where it would hang) costs the
// serial port nothing. The port is the handler marked as such, wherever it stands in the list.
TEST_F(CrashDeathTest, TheSerialPortGetsTheWholeReportFirst) {
    EXPECT_EXIT(
        {
            VeskPortConfig cfg = port_config(VeskPortClockManual);
            cfg.watchdog_ms = 0;  // the process ends in the handler, which may take the host long
            vesk_port_test_run(cfg, [] {
                vesk_log_init();
                const VeskLogHandlerCallback stuck = [](const uint8_t*, size_t, void*) {
                    if (!vesk_kernel_is_irq_or_masked()) return;
                    (void)!write(2, "<stuck>", 7);
                    _exit(3);
                };
                static char older[] = "older", newer[] = "newer";
                vesk_log_add_handler({stuck, older});
                vesk_log_add_port_handler({to_stderr, nullptr});
                vesk_log_add_handler({stuck, newer});
                vesk_crash("Kernel is Dead");
            });
        },
        ::testing::ExitedWithCode(3),
        "^" + report_regex("\\[TestBody\\] Kernel is Dead", true) + "<stuck>$");
}

// A handler that shows its tag on its first call in crash mode.
struct Tagged {
    char tag;
    bool shown;
};
Tagged g_a{'A', false}, g_b{'B', false}, g_p{'P', false}, g_q{'Q', false};

void show_tag_once(const uint8_t*, size_t, void* context) {
    auto* t = static_cast<Tagged*>(context);
    if (!vesk_kernel_is_irq_or_masked() || t->shown) return;
    t->shown = true;
    (void)!write(2, &t->tag, 1);
}

VeskLogHandler tagged(Tagged& t) {
    return {show_tag_once, &t};
}

struct CrashOrderCase {
    const char* name;
    void (*handlers)();
    const char* order;  // the tags in the order the handlers get the report
};

void PrintTo(const CrashOrderCase& c, std::ostream* os) {
    *os << c.name;
}

class CrashOrderDeathTest : public ::testing::TestWithParam<CrashOrderCase> {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The report goes to the log port first (the handler last added as the port; without one the
// oldest), then to the others from the oldest on.
TEST_P(CrashOrderDeathTest, LogPortFirstThenOldestFirst) {
    static CrashOrderCase c;
    c = GetParam();
    EXPECT_EXIT(
        {
            VeskPortConfig cfg = port_config(VeskPortClockManual);
            vesk_port_test_run(cfg, [] {
                vesk_log_init();
                mcu_host_set_halt_policy(McuHostHaltExit, nullptr);
                c.handlers();
                vesk_crash("Kernel is Dead");
            });
        },
        ::testing::ExitedWithCode(kMcuHostHaltExitCode),
        std::string("^") + c.order + "host backtrace of the crash:");
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, CrashOrderDeathTest,
    ::testing::Values(CrashOrderCase{"NoPortOldestFirst",
                                     [] {
                                         vesk_log_add_handler(tagged(g_a));
                                         vesk_log_add_handler(tagged(g_b));
                                         vesk_log_add_handler(tagged(g_q));
                                     },
                                     "ABQ"},
                      CrashOrderCase{"MarkedPortFirst",
                                     [] {
                                         vesk_log_add_handler(tagged(g_a));
                                         vesk_log_add_port_handler(tagged(g_p));
                                         vesk_log_add_handler(tagged(g_b));
                                     },
                                     "PAB"},
                      CrashOrderCase{"TheLastPortTakesTheMark",
                                     [] {
                                         vesk_log_add_port_handler(tagged(g_p));
                                         vesk_log_add_handler(tagged(g_a));
                                         vesk_log_add_port_handler(tagged(g_q));
                                     },
                                     "QPA"},
                      CrashOrderCase{"ARemovedPortLeavesTheOldestFirst",
                                     [] {
                                         vesk_log_add_handler(tagged(g_a));
                                         vesk_log_add_port_handler(tagged(g_p));
                                         vesk_log_add_handler(tagged(g_b));
                                         vesk_log_remove_handler(tagged(g_p));
                                     },
                                     "AB"},
                      CrashOrderCase{"ADuplicatePortIsRefusedAndMarksNothing",
                                     [] {
                                         vesk_log_add_handler(tagged(g_a));
                                         vesk_log_add_handler(tagged(g_b));
                                         if (!vesk_log_add_port_handler(tagged(g_b)))
                                             (void)!write(2, "refused:", 8);
                                     },
                                     "refused:AB"}),
    [](const auto& info) { return info.param.name; });

// The halt policy keeps the process alive (idle) after the report, until it is killed.
TEST(CrashHalt, StayPolicyKeepsTheProcessAlive) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], 2);
        boot_log();
        mcu_host_set_halt_policy(McuHostHaltStay, nullptr);
        vesk_crash("Fatal Error");
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    while (out.find("System halted") == std::string::npos) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(out.find("System halted. Connect debugger for more info"), std::string::npos);
    // For 500 ms after the report the process stays (its host backtrace may still arrive).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    bool ended = false;
    while (!ended) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{fds[0], POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) > 0)
            ended = read(fds[0], buf, sizeof buf) <= 0;
    }
    EXPECT_FALSE(ended) << "the halted process closed its output";
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the halted process ended by itself";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(fds[0]);
}

}  // namespace
