// The fault and oscillator handlers: the decoded text of each fault status, byte for byte, before
// the crash report; the FPU line; the two sources of the NMI (the HSE's clock security, which
// resets, and the flash's ECC double error, which crashes instead of taking the NMI for ever); the
// LSE's clock security, which resets unless the crystal still runs. The clock-security failures
// come through the control channel's verb, as from outside the simulator.
#include <gtest/gtest.h>

#include <string>

#include <flash_ecc_model.h>
#include <irq_ctrl.h>
#include <mcu/rcc.h>
#include <mcu/scb.h>
#include <mcu_host_vectors.h>
#include <rcc_model.h>
#include <scb_model.h>
#include <sim_control.h>
#include <vesk/core/kernel.h>
#include <vesk_hal_interrupt.h>
#include <vesk_port.h>

#include "board_test_support.h"
#include "firmware_test_support.h"
#include "log_capture_support.h"

using namespace board_test;

namespace {

// `text` as a regular expression that matches it literally.
std::string literally(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\.[](){}*+?|^$").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

constexpr char kRed[] = "\r\n\x1b[0;31m";
constexpr char kReset[] = "\x1b[0m";

// The control channel's verbs of the clock model, from the model side.
void control(const char* request) {
    on_host_thread([request] {
        sim_control_reset();
        sim_control_register(rcc_model.verbs);
        SimControlReply reply;
        sim_control_execute(request, &reply);
        sim_control_reset();
    });
}

vesk_test::FirmwareConfig with_lse_running() {
    vesk_test::FirmwareConfig c = vesk_test::virtual_time();
    c.log_to_stderr = true;
    c.before_scheduler = [] {
        mcu_host_power_on();
        open_backup_domain();
        mcu_rcc_write(McuRccRegisterBdcr, kRccBdcrLseon);
        vesk_hal_interrupt_init();
    };
    return c;
}

class FaultDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

// Synthetic fault status (as the core leaves it), the fault taken through the vector table as a
// host fault is → the exact text block, then the crash in the fault exception with its message.
TEST_F(FaultDeathTest, FaultStatusTexts) {
    struct Row {
        uint32_t exception;
        uint32_t cfsr;
        uint32_t address;
        std::string text;
        const char* crash;
    };
    const std::string mem = std::string(kRed) + "\r\nMem fault:\r\n";
    const std::string bus = std::string(kRed) + "\r\nBus fault:\r\n";
    const std::string usage = std::string(kRed) + "\r\nUsage fault\r\n";
    const Row rows[] = {
        {4, kScbCfsrDaccviol | kScbCfsrMmarvalid, 0x10,
         mem + " - data access violation\r\n -- at 0x00000010\r\n -- NULL pointer dereference" +
             kReset + "\r\n",
         "[ISR MemMgmt] MemManage"},
        {4, kScbCfsrDaccviol | kScbCfsrMmarvalid, 0x20001000,
         mem +
             " - data access violation\r\n -- at 0x20001000\r\n -- MPU fault, possibly stack "
             "overflow" +
             kReset + "\r\n",
         "[ISR MemMgmt] MemManage"},
        {4, kScbCfsrIaccviol | kScbCfsrMmarvalid, 0x000FFFFF,
         mem +
             " - instruction access violation\r\n -- at 0x000fffff\r\n -- NULL pointer "
             "dereference" +
             kReset + "\r\n",
         "[ISR MemMgmt] MemManage"},
        {4, kScbCfsrMmarvalid, 0x00100000,
         mem + " -- at 0x00100000\r\n -- MPU fault, possibly stack overflow" + kReset + "\r\n",
         "[ISR MemMgmt] MemManage"},
        {4,
         kScbCfsrIaccviol | kScbCfsrDaccviol | kScbCfsrMunstkerr | kScbCfsrMstkerr |
             kScbCfsrMlsperr,
         0,
         mem +
             " - lazy stacking for exception entry\r\n - stacking for exception entry\r\n - "
             "unstacking for exception return\r\n - data access violation\r\n - instruction "
             "access violation\r\n" +
             kReset + "\r\n",
         "[ISR MemMgmt] MemManage"},
        {5, kScbCfsrPreciserr | kScbCfsrBfarvalid, 0,
         bus + " - precise data access\r\n -- at 0x00000000\r\n -- NULL pointer dereference" +
             kReset + "\r\n",
         "[ISR BusFault] BusFault"},
        {5, kScbCfsrPreciserr | kScbCfsrBfarvalid, 0x40036400,
         bus + " - precise data access\r\n -- at 0x40036400\r\n" + kReset + "\r\n",
         "[ISR BusFault] BusFault"},
        {5,
         kScbCfsrIbuserr | kScbCfsrPreciserr | kScbCfsrImpreciserr | kScbCfsrUnstkerr |
             kScbCfsrStkerr | kScbCfsrLsperr,
         0,
         bus +
             " - lazy stacking for exception entry\r\n - stacking for exception entry\r\n - "
             "unstacking for exception return\r\n - imprecise data access\r\n - precise data "
             "access\r\n - instruction\r\n" +
             kReset + "\r\n",
         "[ISR BusFault] BusFault"},
        // No CR LF after the usage fault's colour reset: the report's own CR LF follows.
        {6,
         kScbCfsrUndefinstr | kScbCfsrInvstate | kScbCfsrInvpc | kScbCfsrNocp | kScbCfsrStkof |
             kScbCfsrUnaligned | kScbCfsrDivbyzero,
         0,
         usage +
             " - division by zero\r\n - unaligned access\r\n - stack overflow\r\n - no "
             "coprocessor\r\n - invalid PC\r\n - invalid state\r\n - undefined "
             "instruction\r\n" +
             kReset,
         "[ISR UsageFault] UsageFault"},
        {6, kScbCfsrDivbyzero, 0, usage + " - division by zero\r\n" + kReset,
         "[ISR UsageFault] UsageFault"},
    };
    for (const Row& r : rows) {
        EXPECT_EXIT(
            {
                boot_reset_context();
                scb_host_record_fault(r.cfsr, r.address, r.address);
                mcu_host_vector_fault(r.exception);
            },
            ::testing::ExitedWithCode(vesk_test::kCrashExitCode),
            literally(r.text + kRed + "[CRASH]" + r.crash) + "\r\n")
            << r.text;
    }
}

TEST_F(FaultDeathTest, HardFaultAndTheFpuLine) {
    EXPECT_EXIT(
        {
            boot_reset_context();
            mcu_host_vector_fault(3);
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode),
        "\\[CRASH\\]\\[ISR HardFault\\] HardFault");
    // A floating-point exception interrupt would only come if its enables were left on.
    EXPECT_EXIT(vesk_test::run_firmware(
                    [] {
                        on_host_thread([] { irq_ctrl_raise(95); });
                        vesk_delay_ms(1);
                    },
                    with_lse_running()),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode),
                "\\[CRASH\\]\\[ISR FPU\\] FpuFault");
}

// A flash read that met an ECC double error: the NMI names the address and crashes (its flag
// would take the NMI again at once, for ever, if it returned).
TEST_F(FaultDeathTest, FlashEccDoubleErrorCrashesWithItsAddress) {
    EXPECT_EXIT(vesk_test::run_firmware(
                    [] {
                        on_host_thread([] { flash_ecc_model_inject_double_error(0x0BFA0040u); });
                        vesk_delay_ms(1);
                    },
                    with_lse_running()),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode),
                "\\[E\\]\\[VeskHalInterrupt\\] .*Flash ECC double error at 0x0bfa0040\r\n.*"
                "\\[CRASH\\]\\[ISR NMI\\] Flash ECC double error");
}

// An HSE failure reported by its clock security: logged, then a system reset.
TEST_F(FaultDeathTest, HseClockSecurityResetsTheSystem) {
    EXPECT_EXIT(vesk_test::run_firmware(
                    [] {
                        control("rcc hse-css");
                        vesk_delay_ms(1);
                    },
                    with_lse_running()),
                ::testing::ExitedWithCode(kMcuHostResetExitCode),
                "\\[E\\]\\[VeskHalInterrupt\\] .*HSE CSS fired: resetting system");
}

// An LSE failure with the crystal stopped: logged, then a system reset.
TEST_F(FaultDeathTest, LseClockSecurityWithTheCrystalStoppedResets) {
    EXPECT_EXIT(vesk_test::run_firmware(
                    [] {
                        control("rcc lse-css stopped");
                        vesk_delay_ms(1);
                    },
                    with_lse_running()),
                ::testing::ExitedWithCode(kMcuHostResetExitCode),
                "\\[E\\]\\[VeskHalInterrupt\\] .*LSE CSS fired: resetting system");
}

// An LSE failure with the crystal found running: logged, the clock security re-armed, no reset.
TEST(ClockSecurity, LseFoundAliveIsLoggedAndRearmed) {
    static vesk_test::LogCapture log;
    log.size = 0;
    vesk_test::FirmwareConfig config = with_lse_running();
    config.log_to_stderr = false;
    config.before_scheduler = [] {
        mcu_host_power_on();
        open_backup_domain();
        mcu_rcc_write(McuRccRegisterBdcr, kRccBdcrLseon | kRccBdcrLsecsson);
        vesk_hal_interrupt_init();
        vesk_log_add_handler({vesk_test::LogCapture::handler, &log});
    };
    bool after = false;
    vesk_test::run_firmware(
        [&] {
            control("rcc lse-css alive");
            vesk_delay_ms(1);
            after = true;
        },
        config);
    EXPECT_TRUE(after);
    EXPECT_NE(log.text().find("[E][VeskHalInterrupt] \x1b[0mLSE CSS fired: but LSE is alive"),
              std::string::npos)
        << log.text();
    EXPECT_TRUE(rcc_model_peek(McuRccRegisterBdcr) & kRccBdcrLsecsson);
}

// An NMI with neither source set returns.
TEST(ClockSecurity, NmiWithoutASourceReturns) {
    bool after = false;
    vesk_test::run_firmware(
        [&] {
            on_host_thread([] { irq_ctrl_raise_nmi(); });
            vesk_delay_ms(1);
            after = true;
        },
        vesk_test::virtual_time());
    EXPECT_TRUE(after);
}
