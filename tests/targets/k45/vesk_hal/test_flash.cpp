// The flash module on the flash controller model: OTP programming by quad words with its padding,
// the ranges it refuses without touching the area, the crashes on misuse and on a controller that
// misbehaves, and the option-byte fix-up across the reset it causes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include <flash_model.h>
#include <mcu/flash.h>
#include <vesk_hal_flash.h>

#include "board_test_support.h"
#include "firmware_test_support.h"
#include "host_test_support.h"
#include "otp_records_support.h"

using namespace board_test;
using ::testing::HasSubstr;

namespace {

constexpr uint32_t kBlock1 = 0x0BFA0000u;

std::vector<uint8_t> otp() {
    const volatile uint8_t* base = mcu_flash_otp_base();
    return std::vector<uint8_t>(base, base + kMcuOtpSize);
}

// The reset context on a new chip.
void boot_new_chip() {
    boot_reset_context();
    flash_model_new_chip();
}

class FlashDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST(Flash, BlockAddresses) {
    boot_new_chip();
    EXPECT_EQ(vesk_hal_flash_otp_get_block_address(VeskHalOtpBlockOtp1), 0x0BFA0000u);
    EXPECT_EQ(vesk_hal_flash_otp_get_block_address(VeskHalOtpBlockOtp2), 0x0BFA0080u);
    EXPECT_EQ(vesk_hal_flash_otp_get_block_address(VeskHalOtpBlockOtp3), 0x0BFA0100u);
    EXPECT_EQ(vesk_hal_flash_otp_get_block_address(VeskHalOtpBlockOtp4), 0x0BFA0180u);
    end_reset_context();
}

// 20 bytes take two quad words, the second padded with twelve 0xFF bytes; the controller is
// locked and out of programming afterwards.
TEST(Flash, TwentyBytesProgramTwoQuadWords) {
    boot_new_chip();
    const std::vector<uint8_t> data = otp_test::series(0x01, 20);
    TraceFile trace;
    trace.start();
    EXPECT_TRUE(vesk_hal_flash_program_otp_block(kBlock1 + 0x20, data.data(), data.size()));
    sim_trace_close();
    EXPECT_EQ(flash_model_quad_words_programmed(), 2u);
    const std::vector<uint8_t> area = otp();
    EXPECT_EQ(std::vector<uint8_t>(area.begin() + 0x20, area.begin() + 0x34), data);
    EXPECT_EQ(std::vector<uint8_t>(area.begin() + 0x34, area.begin() + 0x40),
              std::vector<uint8_t>(12, 0xFF));
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 0x20),
              std::vector<uint8_t>(0x20, 0xFF));
    EXPECT_EQ(std::vector<uint8_t>(area.begin() + 0x40, area.end()),
              std::vector<uint8_t>(kMcuOtpSize - 0x40, 0xFF));
    EXPECT_TRUE(mcu_flash_is_locked());
    EXPECT_EQ(mcu_flash_get_status() & (kFlashSrErrors | kFlashSrWdw), 0u);
    std::vector<std::string> programs;
    for (const std::string& line : trace.lines())
        if (line.find("\"flash\",\"event\":\"program\"") != std::string::npos)
            programs.push_back(line.substr(line.find("\"address\"")));
    EXPECT_THAT(programs, ::testing::ElementsAre("\"address\":\"0x0bfa0020\"}",
                                                 "\"address\":\"0x0bfa0030\"}"));
    end_reset_context();
}

// Ranges that are not blank are refused before anything is programmed: the area stays as it was.
TEST(Flash, ProgrammedWordsRefuseTheRange) {
    struct Case {
        const char* label;
        size_t programmed_at;  // offset of a word already programmed
        uint8_t value;
        uint32_t address;
        size_t length;
    };
    const Case cases[] = {
        {"a zero word in a 16-byte range", 8, 0x00, kBlock1, 16},
        {"a word in the last quad word's padding", 0x38, 0x5A, kBlock1 + 0x20, 20},
        {"the first word of a record's block", 0x80, 0x13, kBlock1 + 0x80, 10},
    };
    for (const Case& c : cases) {
        boot_new_chip();
        const uint8_t word[4] = {c.value, c.value, c.value, c.value};
        flash_model_write_otp(c.programmed_at, word, sizeof word);
        const std::vector<uint8_t> before = otp();
        const std::vector<uint8_t> data(c.length, 0x42);
        EXPECT_FALSE(vesk_hal_flash_program_otp_block(c.address, data.data(), data.size()))
            << c.label;
        EXPECT_EQ(otp(), before) << c.label;
        EXPECT_EQ(flash_model_quad_words_programmed(), 0u) << c.label;
        EXPECT_TRUE(mcu_flash_is_locked()) << c.label;
        end_reset_context();
    }
}

// A record programmed twice: the second time is refused and changes nothing.
TEST(Flash, RecordProgrammedTwiceIsRefused) {
    boot_new_chip();
    const std::vector<uint8_t> first = otp_test::otp2(100, 1, 2);
    const std::vector<uint8_t> second = otp_test::otp2(200, 0, 0);
    EXPECT_TRUE(vesk_hal_flash_otp_program(VeskHalOtpBlockOtp2, first.data(), first.size()));
    const std::vector<uint8_t> after_first = otp();
    EXPECT_EQ(std::vector<uint8_t>(after_first.begin() + 0x80, after_first.begin() + 0x8A), first);
    EXPECT_FALSE(vesk_hal_flash_otp_program(VeskHalOtpBlockOtp2, second.data(), second.size()));
    EXPECT_EQ(otp(), after_first);
    EXPECT_EQ(flash_model_quad_words_programmed(), 1u);
    end_reset_context();
}

// Misuse stops the system before the controller is touched.
TEST_F(FlashDeathTest, MisuseIsACheckFailure) {
    struct Case {
        const char* label;
        uint32_t address;
        size_t length;
        bool null_data;
    };
    const Case cases[] = {
        {"not aligned to 16 bytes", kBlock1 + 8, 8, false},
        {"below the area", kBlock1 - 16, 16, false},
        {"past the area's end", kBlock1 + 0x180, 129, false},
        {"at the area's end", kBlock1 + 0x200, 0, false},
        {"null data", kBlock1, 16, true},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                boot_new_chip();
                const uint8_t data[256] = {};
                vesk_hal_flash_program_otp_block(c.address, c.null_data ? nullptr : data, c.length);
            },
            ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed")
            << c.label;
    }
    EXPECT_EXIT(
        {
            boot_new_chip();
            vesk_hal_flash_otp_get_block_address(static_cast<VeskHalFlashOtpBlock>(5));
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
    EXPECT_EXIT(
        {
            boot_new_chip();
            vesk_hal_flash_unlock();
            vesk_hal_flash_unlock();
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
    EXPECT_EXIT(
        {
            boot_new_chip();
            vesk_hal_flash_ob_unlock();
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
}

// A controller that stays busy, and one that reports an error after a quad word.
TEST_F(FlashDeathTest, ControllerFaultsCrashWithTheirTexts) {
    EXPECT_EXIT(
        {
            boot_new_chip();
            on_host_thread([] { flash_model_set_busy_stuck(true); });
            const uint8_t data[16] = {};
            vesk_hal_flash_program_otp_block(kBlock1, data, sizeof data);
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "BSY timeout: QW pre-write");
    EXPECT_EXIT(
        {
            boot_new_chip();
            on_host_thread([] { flash_model_fail_next_operation(kFlashSrPgaerr); });
            const uint8_t data[16] = {};
            vesk_hal_flash_program_otp_block(kBlock1, data, sizeof data);
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "error: QW write");
}

namespace {

// A state directory shared with the death test's child (which runs the test again), found through
// the environment.
struct BoardDir {
    static constexpr char kVariable[] = "VESK_TEST_FLASH_BOARD_DIR";
    std::string path;
    bool owner = false;
    BoardDir() {
        if (const char* given = getenv(kVariable)) {
            path = given;
            return;
        }
        char tmpl[] = "/tmp/vesk_flash_board_XXXXXX";
        path = mkdtemp(tmpl);
        owner = true;
        setenv(kVariable, path.c_str(), 1);
    }
    ~BoardDir() {
        if (!owner) return;
        vesk_test::run_command("rm -rf " + vesk_test::shell_quote(path));
        unsetenv(kVariable);
    }
};

// The start-up of the thread "Init" as far as the flash module, on the board in `dir`.
void init_on_board(const std::string& dir, uint32_t option_bytes) {
    static std::string g_dir;
    static uint32_t g_options;
    g_dir = dir;
    g_options = option_bytes;
    vesk_test::FirmwareConfig config;
    config.before_scheduler = [] {
        mcu_host_power_on();
        std::string error;
        if (!flash_model_attach_dir(g_dir, g_options, &error)) abort();
        mcu_host_power_on();
    };
    vesk_test::run_firmware([] { vesk_hal_flash_init(); }, config);
}

size_t count(const std::vector<std::string>& lines, const std::string& part) {
    size_t n = 0;
    for (const std::string& l : lines) n += l.find(part) != std::string::npos;
    return n;
}

}  // namespace

// A chip as delivered has PA15's pull-up on: the first start clears it, programs and reloads the
// option bytes, which resets the device; the next start finds the bit clear and leaves the
// option bytes alone.
TEST_F(FlashDeathTest, OptionByteFixUpProgramsOnceAndResets) {
    BoardDir board;
    TraceFile trace;
    EXPECT_EXIT(
        {
            trace.start();
            init_on_board(board.path, kFlashModelDeliveredOptionBytes);
        },
        ::testing::ExitedWithCode(kMcuHostResetExitCode), "");
    const std::string options =
        vesk_test::run_command("od -An -tx4 " + board.path + "/option_bytes.bin").output;
    EXPECT_THAT(options, HasSubstr("0feff8aa")) << "PA15's pull-up off, the rest as delivered";
    std::vector<std::string> lines = trace.lines();
    EXPECT_EQ(count(lines, "\"event\":\"option-program\",\"optr\":\"0x0feff8aa\""), 1u);
    EXPECT_EQ(count(lines, "\"event\":\"option-load\""), 1u);
    EXPECT_EQ(count(lines, "\"cause\":\"option-bytes\""), 1u) << "the reset";

    // The next start: nothing to do, and the controller is not even unlocked.
    const size_t first_start = lines.size();
    trace.start();
    init_on_board(board.path, kFlashModelDeliveredOptionBytes);
    sim_trace_close();
    lines = trace.lines();
    ASSERT_GE(lines.size(), first_start);
    EXPECT_EQ(
        count({lines.begin() + static_cast<long>(first_start), lines.end()}, "\"model\":\"flash\""),
        0u);
    EXPECT_EQ(flash_model_stored_option_bytes(), kFlashModelBoardOptionBytes);
    flash_model_new_chip();
}

TEST_F(FlashDeathTest, OptionWriteErrorCrashes) {
    EXPECT_EXIT(
        {
            flash_model_new_chip(kFlashModelDeliveredOptionBytes);
            vesk_test::FirmwareConfig config;
            config.before_scheduler = [] {
                mcu_host_power_on();
                on_host_thread([] { flash_model_fail_next_operation(kFlashSrOptwerr); });
            };
            vesk_test::run_firmware([] { vesk_hal_flash_init(); }, config);
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "error: programming option bytes");
}
