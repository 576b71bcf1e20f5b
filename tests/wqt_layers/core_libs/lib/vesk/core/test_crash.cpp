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
#include <vesk/core/log.h>
#include <queue.h>

#include "kernel_test_support.h"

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
std::string report_regex(const std::string& place_and_message, bool watermark) {
    std::string re = "\r\n\x1b\\[0;31m\\[CRASH\\]" + place_and_message;
    for (int i = 0; i < 12; ++i) re += "\r\n\tr" + std::to_string(i) + " : [0-9a-f]+";
    re += "\r\n\tlr : [0-9a-f]+";
    if (watermark) re += "\r\n\tstack watermark: [0-9]+";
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

// In crash mode the oldest handler (the serial port, registered first) is served first.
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
        "\r\n\x1b\\[0;31m\\[CRASH\\]<newer>\\[main\\] Kernel is Dead");
}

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
