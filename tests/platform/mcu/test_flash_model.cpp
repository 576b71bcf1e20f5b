// The flash controller model alone, driven through its port as the chip's reference manual
// describes the controller: the key sequences, quad-word programming of the OTP area with its
// flags and errors, the option bytes, the files behind them, and the unique id from the board's
// configuration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <flash_model.h>
#include <mcu/flash.h>
#include <mcu/uid.h>
#include <sim_time.h>
#include <mcu_host_models.h>
#include <sim_board_config.h>
#include <sim_control.h>
#include <uid_model.h>

#include "host_test_support.h"

namespace {

constexpr uint32_t kOtp = kMcuOtpAddress;

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<uint8_t> otp_bytes(size_t offset, size_t size) {
    const volatile uint8_t* base = mcu_flash_otp_base();
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = base[offset + i];
    return out;
}

void unlock() {
    mcu_flash_write_key(kFlashKey1);
    mcu_flash_write_key(kFlashKey2);
}

void wait_not_busy() {
    while (mcu_flash_get_status() & kFlashSrBsy) {
    }
}

void store_quad_word(uint32_t address, const uint32_t (&words)[4]) {
    for (int i = 0; i < 4; ++i) mcu_flash_program_word(address + 4 * i, words[i]);
}

class FlashModel : public ::testing::Test {
  protected:
    void SetUp() override {
        flash_model_new_chip();
        mcu_host_power_on();
    }
};

}  // namespace

TEST_F(FlashModel, KeysOpenTheControlRegisterInOrderOnly) {
    EXPECT_TRUE(mcu_flash_is_locked()) << "locked at reset";
    EXPECT_TRUE(mcu_flash_is_option_locked());
    unlock();
    EXPECT_FALSE(mcu_flash_is_locked());
    mcu_flash_lock();
    EXPECT_TRUE(mcu_flash_is_locked());

    // The keys the other way round: locked until the next reset, the right keys no longer help.
    mcu_flash_write_key(kFlashKey2);
    mcu_flash_write_key(kFlashKey1);
    unlock();
    EXPECT_TRUE(mcu_flash_is_locked());
    mcu_host_power_on();
    unlock();
    EXPECT_FALSE(mcu_flash_is_locked()) << "a reset ends the lock-up";
}

TEST_F(FlashModel, OptionKeysNeedTheControlRegisterOpen) {
    mcu_flash_write_option_key(kFlashOptionKey1);
    mcu_flash_write_option_key(kFlashOptionKey2);
    EXPECT_TRUE(mcu_flash_is_option_locked()) << "ignored while the flash is locked";
    unlock();
    mcu_flash_write_option_key(kFlashOptionKey1);
    mcu_flash_write_option_key(kFlashOptionKey2);
    EXPECT_FALSE(mcu_flash_is_option_locked());
    mcu_flash_lock();
    EXPECT_TRUE(mcu_flash_is_option_locked()) << "LOCK locks the option bytes too";
}

namespace {

// The programming times of the chip's data sheet (a quad word, the option bytes).
constexpr uint64_t kQuadWordProgrammingNs = 100000;
constexpr uint64_t kOptionProgrammingNs = 5000000;

// BSY, judged on the board's time: set while the programming time since `started` has not
// passed, which a host that ran the test late may have let pass before the read.
bool busy_or_past(uint32_t status, uint64_t started, uint64_t programming_ns) {
    return (status & kFlashSrBsy) || sim_time_ns() - started >= programming_ns;
}

}  // namespace

// Four word stores make a quad word: WDW while it is partial, then BSY for the programming and
// EOP at its end; the data is in the OTP area.
TEST_F(FlashModel, QuadWordProgrammingFlags) {
    unlock();
    mcu_flash_set_programming(true);
    const uint32_t words[4] = {0x03021337u, 0x11223344u, 0x55667788u, 0x99AABBCCu};
    for (int i = 0; i < 3; ++i) {
        mcu_flash_program_word(kOtp + 16 + 4 * i, words[i]);
        EXPECT_TRUE(mcu_flash_get_status() & kFlashSrWdw) << "word " << i;
    }
    EXPECT_EQ(otp_bytes(16, 16), std::vector<uint8_t>(16, 0xFF)) << "nothing before the fourth";
    const uint64_t started = sim_time_ns();
    mcu_flash_program_word(kOtp + 28, words[3]);
    const uint32_t status = mcu_flash_get_status();
    EXPECT_FALSE(status & kFlashSrWdw);
    EXPECT_TRUE(busy_or_past(status, started, kQuadWordProgrammingNs));
    wait_not_busy();
    EXPECT_EQ(mcu_flash_get_status(), kFlashSrEop);
    mcu_flash_clear_status(kFlashSrEop);
    EXPECT_EQ(mcu_flash_get_status(), 0u);
    const std::vector<uint8_t> expected = {0x37, 0x13, 0x02, 0x03, 0x44, 0x33, 0x22, 0x11,
                                           0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB, 0xAA, 0x99};
    EXPECT_EQ(otp_bytes(16, 16), expected);
    EXPECT_EQ(otp_bytes(0, 16), std::vector<uint8_t>(16, 0xFF));
    EXPECT_EQ(flash_model_quad_words_programmed(), 1u);
}

// Each faulty sequence sets its error flag and programs nothing.
TEST_F(FlashModel, ProgrammingErrorsLeaveTheAreaAlone) {
    struct Case {
        const char* label;
        void (*steps)();
        uint32_t flag;
    };
    static const Case kCases[] = {
        {"store without PG",
         [] {
             unlock();
             store_quad_word(kOtp, {0, 0, 0, 0});
         },
         kFlashSrPgserr},
        {"store outside the OTP area",
         [] {
             unlock();
             mcu_flash_set_programming(true);
             mcu_flash_program_word(kOtp + kMcuOtpSize, 0);
         },
         kFlashSrWrperr},
        {"store not word aligned",
         [] {
             unlock();
             mcu_flash_set_programming(true);
             mcu_flash_program_word(kOtp + 2, 0);
         },
         kFlashSrPgaerr},
        {"words of two quad words",
         [] {
             unlock();
             mcu_flash_set_programming(true);
             mcu_flash_program_word(kOtp, 1);
             mcu_flash_program_word(kOtp + 16, 2);
         },
         kFlashSrPgaerr},
        {"PG cleared with a partial quad word",
         [] {
             unlock();
             mcu_flash_set_programming(true);
             mcu_flash_program_word(kOtp, 1);
             mcu_flash_set_programming(false);
         },
         kFlashSrPgserr},
        {"burst programming",
         [] {
             unlock();
             mcu_flash_set_burst(true);
             mcu_flash_set_programming(true);
             store_quad_word(kOtp, {1, 2, 3, 4});
         },
         kFlashSrPgserr},
    };
    for (const Case& c : kCases) {
        flash_model_new_chip();
        mcu_host_power_on();
        c.steps();
        wait_not_busy();
        const uint32_t status = mcu_flash_get_status();
        EXPECT_EQ(status & kFlashSrErrors, c.flag) << c.label;
        EXPECT_FALSE(status & kFlashSrWdw) << c.label << ": the buffer is dropped";
        EXPECT_EQ(otp_bytes(0, kMcuOtpSize), std::vector<uint8_t>(kMcuOtpSize, 0xFF)) << c.label;
        EXPECT_EQ(flash_model_quad_words_programmed(), 0u) << c.label;
    }
}

// A quad word that is not blank takes only zeros; an error flag left set refuses the next
// programming until it is cleared.
TEST_F(FlashModel, ProgrammedQuadWordTakesOnlyZeros) {
    const uint8_t written[4] = {0x12, 0x34, 0x56, 0x78};
    flash_model_write_otp(4, written, sizeof written);
    unlock();
    mcu_flash_set_programming(true);
    store_quad_word(kOtp, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
    EXPECT_EQ(mcu_flash_get_status() & kFlashSrErrors, kFlashSrProgerr);
    EXPECT_EQ(otp_bytes(4, 4), std::vector<uint8_t>(written, written + 4));

    store_quad_word(kOtp, {0, 0, 0, 0});
    EXPECT_EQ(mcu_flash_get_status() & kFlashSrErrors, kFlashSrProgerr | kFlashSrPgserr)
        << "the earlier error is still set";
    mcu_flash_clear_status(kFlashSrErrors);
    store_quad_word(kOtp, {0, 0, 0, 0});
    wait_not_busy();
    EXPECT_EQ(mcu_flash_get_status() & kFlashSrErrors, 0u);
    EXPECT_EQ(otp_bytes(0, 16), std::vector<uint8_t>(16, 0x00));
}

TEST_F(FlashModel, InjectedFaults) {
    unlock();
    mcu_flash_set_programming(true);
    flash_model_fail_next_operation(kFlashSrOperr);
    store_quad_word(kOtp, {1, 2, 3, 4});
    EXPECT_EQ(mcu_flash_get_status() & kFlashSrErrors, kFlashSrOperr);
    EXPECT_EQ(otp_bytes(0, 16), std::vector<uint8_t>(16, 0xFF));
    flash_model_set_busy_stuck(true);
    EXPECT_TRUE(mcu_flash_get_status() & kFlashSrBsy);
    flash_model_set_busy_stuck(false);
    EXPECT_FALSE(mcu_flash_get_status() & kFlashSrBsy);
}

// The option register takes writes only with both locks open; OPTSTRT stores it once the
// programming time has passed.
TEST_F(FlashModel, OptionProgrammingStoresTheRegister) {
    flash_model_set_stored_option_bytes(kFlashModelDeliveredOptionBytes);
    EXPECT_EQ(mcu_flash_get_option_register(), kFlashModelDeliveredOptionBytes);
    const uint32_t cleared = kFlashModelDeliveredOptionBytes & ~kFlashOptrPa15Pupen;
    unlock();
    mcu_flash_set_option_register(cleared);
    EXPECT_EQ(mcu_flash_get_option_register(), kFlashModelDeliveredOptionBytes)
        << "ignored while the option bytes are locked";
    mcu_flash_write_option_key(kFlashOptionKey1);
    mcu_flash_write_option_key(kFlashOptionKey2);
    mcu_flash_set_option_register(cleared);
    EXPECT_EQ(mcu_flash_get_option_register(), cleared);
    EXPECT_EQ(flash_model_stored_option_bytes(), kFlashModelDeliveredOptionBytes);
    const uint64_t started = sim_time_ns();
    mcu_flash_start_option_programming();
    EXPECT_TRUE(busy_or_past(mcu_flash_get_status(), started, kOptionProgrammingNs));
    wait_not_busy();
    EXPECT_EQ(mcu_flash_get_status(), kFlashSrEop);
    EXPECT_EQ(flash_model_stored_option_bytes(), cleared);
    mcu_host_power_on();
    EXPECT_EQ(mcu_flash_get_option_register(), cleared) << "loaded at reset";
}

// Loading the option bytes resets the device: the run ends with the reset's exit code.
TEST(FlashModelDeathTest, OptionLoadResetsTheDevice) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            flash_model_new_chip();
            mcu_host_power_on();
            unlock();
            mcu_flash_write_option_key(kFlashOptionKey1);
            mcu_flash_write_option_key(kFlashOptionKey2);
            mcu_flash_launch_option_load();
        },
        ::testing::ExitedWithCode(kMcuHostResetExitCode), "");
}

// In files: a new otp.bin is blank, option_bytes.bin holds the board's value, and what is
// programmed is in the file at once.
TEST(FlashModelFiles, AreaAndOptionBytesLiveInTheirFiles) {
    vesk_test::HostTempDir dir;
    std::string error;
    ASSERT_TRUE(flash_model_attach_dir(dir.path(), 0x12345678u, &error)) << error;
    mcu_host_power_on();
    EXPECT_EQ(read_file(dir.file("otp.bin")), std::string(kMcuOtpSize, '\xFF'));
    EXPECT_EQ(read_file(dir.file("option_bytes.bin")), "\x78\x56\x34\x12");
    EXPECT_EQ(mcu_flash_get_option_register(), 0x12345678u);
    unlock();
    mcu_flash_set_programming(true);
    store_quad_word(kOtp + 0x1F0, {0x44434241u, 0, 0, 0});
    EXPECT_EQ(read_file(dir.file("otp.bin")).substr(0x1F0, 5), std::string("ABCD\0", 5));

    // Attached again (the next start): the content is kept and the value given is not used.
    flash_model_new_chip();
    ASSERT_TRUE(flash_model_attach_dir(dir.path(), 0, &error)) << error;
    EXPECT_EQ(otp_bytes(0x1F0, 4), (std::vector<uint8_t>{'A', 'B', 'C', 'D'}));
    EXPECT_EQ(mcu_flash_get_option_register(), 0x12345678u);
    flash_model_new_chip();
}

TEST(FlashModelVerbs, OtpDumpAndOptions) {
    flash_model_new_chip(kFlashModelDeliveredOptionBytes);
    mcu_host_power_on();
    sim_control_reset();
    sim_control_register(flash_model.verbs);
    const uint8_t record[] = {0x13, 0x37, 0x01, 0x01};
    flash_model_write_otp(0x80, record, sizeof record);
    auto execute = [](const char* line) {
        SimControlReply reply;
        return sim_control_execute(line, &reply);
    };
    const std::string dump = execute("otp dump");
    std::vector<std::string> lines;
    for (size_t start = 0, nl; (nl = dump.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(dump.substr(start, nl - start));
    ASSERT_EQ(lines.size(), 33u) << dump;
    EXPECT_EQ(lines[0], "0bfa0000: ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff");
    EXPECT_EQ(lines[8], "0bfa0080: 13 37 01 01 ff ff ff ff ff ff ff ff ff ff ff ff");
    EXPECT_EQ(lines[31].substr(0, 9), "0bfa01f0:");
    EXPECT_EQ(lines[32], "ok");
    EXPECT_EQ(execute("flash options"), "ok optr 0x1feff8aa stored 0x1feff8aa pa15-pullup on\n");
    EXPECT_THAT(execute("otp erase"), ::testing::StartsWith("error"));
}

// The unique id comes from the board's configuration, or is the default id; a malformed one is
// refused with the key named.
TEST(UidModel, FromTheBoardsConfiguration) {
    vesk_test::HostTempDir dir;
    std::string error;
    const SimModel* uid = &uid_model;
    auto read_uid = [] {
        std::vector<uint8_t> out(kMcuUidSize);
        for (size_t i = 0; i < kMcuUidSize; ++i) out[i] = mcu_uid_base()[i];
        return out;
    };
    sim_board_config_reset();
    ASSERT_TRUE(uid->attach(&error)) << error;
    EXPECT_EQ(read_uid(), std::vector<uint8_t>(kSimBoardDefaultUid, kSimBoardDefaultUid + 12));

    write_file(dir.file("board.conf"), "# a board\nuid = 00112233445566778899AaBb\n");
    ASSERT_TRUE(sim_board_config_load(dir.file("board.conf"), &error)) << error;
    ASSERT_TRUE(uid->attach(&error)) << error;
    EXPECT_EQ(read_uid(), (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                0x88, 0x99, 0xAA, 0xBB}));
    EXPECT_TRUE(sim_board_config_unread().empty());

    for (const char* bad :
         {"uid = 0011", "uid = 00112233445566778899aabbcc", "uid = 00112233445566778899aabg"}) {
        write_file(dir.file("board.conf"), bad);
        ASSERT_TRUE(sim_board_config_load(dir.file("board.conf"), &error));
        EXPECT_FALSE(uid->attach(&error)) << bad;
        EXPECT_THAT(error, ::testing::HasSubstr("board.conf: uid")) << bad;
    }
    sim_board_config_reset();
}
