// The backup-SRAM record: its start-up (the clocks and the backup domain's write access before the
// record is looked at, the validation, the Debug flag), the flags and the boot mode, and the
// record's life in its file across resets and the loss of the backup domain.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <bkpsram_model.h>
#include <mcu/bkpsram.h>
#include <mcu/dbgmcu.h>
#include <mcu/pwr.h>
#include <mcu/rcc.h>
#include <rcc_model.h>
#include <vesk/core/log.h>
#include <vesk_hal_nvm.h>

#include "board_test_support.h"
#include "firmware_test_support.h"

using namespace board_test;

namespace {

uint8_t* bytes() {
    return bkpsram_model_memory();
}

void put_u32(size_t offset, uint32_t value) {
    memcpy(bytes() + offset, &value, 4);
}
uint32_t get_u32(size_t offset) {
    uint32_t v;
    memcpy(&v, bytes() + offset, 4);
    return v;
}

// The reset context with a fresh log, as at the start of main.
class Nvm : public ::testing::Test {
  protected:
    void SetUp() override { boot_reset_context(); }
    void TearDown() override { end_reset_context(); }
};

class NvmDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

// Start-up opens the record: the power controller's clock, the backup domain's write access and
// the backup SRAM's clock, before the record is read.
TEST_F(Nvm, StartUpClocksTheBackupSramAndOpensTheBackupDomain) {
    EXPECT_FALSE(rcc_model_peek(McuRccRegisterAhb1enr) & kRccAhb1enrBkpsramen);
    vesk_hal_nvm_init_early();
    EXPECT_TRUE(rcc_model_peek(McuRccRegisterAhb1enr) & kRccAhb1enrBkpsramen);
    EXPECT_TRUE(rcc_model_peek(McuRccRegisterAhb3enr) & kRccAhb3enrPwren);
    EXPECT_TRUE(mcu_pwr_backup_write_enabled());
    vesk_hal_nvm_set_boot_mode(VeskHalNvmBootModeUpdate);
    EXPECT_EQ(bytes()[12], VeskHalNvmBootModeUpdate) << "the write reached the backup SRAM";
}

// Any record whose magic or version differ is reset at start; a valid one is kept as it is.
TEST_F(Nvm, StartValidatesTheRecord) {
    struct Case {
        const char* label;
        uint32_t magic;
        uint32_t version;
        bool kept;
    };
    const Case cases[] = {
        {"dead backup supply (zeros)", 0, 0, false},
        {"right magic, version 2", VESK_HAL_NVM_MAGIC, 2, false},
        {"other magic", 0xB00B0004u, 1, false},
        {"valid", VESK_HAL_NVM_MAGIC, 1, true},
    };
    for (const Case& c : cases) {
        memset(bytes(), 0xA5, kMcuBkpsramSize);
        put_u32(0, c.magic);
        put_u32(4, c.version);
        put_u32(8, 1u << VeskHalNvmFlagStorageFormatInternal);
        bytes()[12] = VeskHalNvmBootModeUpdate;
        vesk_hal_nvm_init_early();
        EXPECT_EQ(get_u32(0), VESK_HAL_NVM_MAGIC) << c.label;
        EXPECT_EQ(get_u32(4), 1u) << c.label;
        EXPECT_EQ(vesk_hal_nvm_is_flag_set(VeskHalNvmFlagStorageFormatInternal), c.kept) << c.label;
        EXPECT_EQ(vesk_hal_nvm_get_boot_mode(),
                  c.kept ? VeskHalNvmBootModeUpdate : VeskHalNvmBootModeNormal)
            << c.label;
        if (!c.kept) {
            EXPECT_EQ(get_u32(8), 0u) << c.label;
            for (size_t i = 12; i < 24; ++i) EXPECT_EQ(bytes()[i], 0) << c.label << " byte " << i;
        }
        EXPECT_EQ(bytes()[24], 0xA5) << "bytes past the record are not the record's";
        end_reset_context();
        boot_reset_context();
    }
}

// The Debug flag: log level debug and the debug unit kept on in stop and standby; without it the
// default level (info) and the debug unit off there.
TEST_F(Nvm, DebugFlagSetsTheLogLevelAndTheDebugUnit) {
    vesk_hal_nvm_init_early();
    vesk_hal_nvm_set_flag(VeskHalNvmFlagDebug);
    vesk_hal_nvm_init_early();
    EXPECT_EQ(vesk_log_get_level(), VeskLogLevelDebug);
    EXPECT_TRUE(mcu_dbgmcu_get_low_power_debug());
    vesk_hal_nvm_reset_flag(VeskHalNvmFlagDebug);
    vesk_hal_nvm_init_early();
    EXPECT_EQ(vesk_log_get_level(), VeskLogLevelInfo);
    EXPECT_FALSE(mcu_dbgmcu_get_low_power_debug());
}

// Each flag is its own bit of the flags word: set, read back, reset, the others untouched.
TEST_F(Nvm, FlagsSetResetAndReadBack) {
    vesk_hal_nvm_init_early();
    vesk_hal_nvm_reset();
    const VeskHalNvmFlag flags[] = {VeskHalNvmFlagDebug, VeskHalNvmFlagDetailedFilename,
                                    VeskHalNvmFlagStorageFormatInternal,
                                    VeskHalNvmFlagRebootIntoShippingMode};
    uint32_t expected = 0;
    for (VeskHalNvmFlag f : flags) {
        vesk_hal_nvm_set_flag(f);
        expected |= 1u << f;
        EXPECT_EQ(get_u32(8), expected) << "flag " << int(f);
        EXPECT_TRUE(vesk_hal_nvm_is_flag_set(f));
    }
    for (VeskHalNvmFlag f : flags) {
        vesk_hal_nvm_reset_flag(f);
        expected &= ~(1u << f);
        EXPECT_EQ(get_u32(8), expected) << "flag " << int(f);
        EXPECT_FALSE(vesk_hal_nvm_is_flag_set(f));
    }
}

// The boot mode is byte 12; a reset of the record zeroes bytes 8 to 23 after the header.
TEST_F(Nvm, BootModeIsAByteAndTheResetZeroesTheRest) {
    vesk_hal_nvm_init_early();
    vesk_hal_nvm_set_boot_mode(VeskHalNvmBootModeUpdate);
    EXPECT_EQ(bytes()[12], 1);
    EXPECT_EQ(vesk_hal_nvm_get_boot_mode(), VeskHalNvmBootModeUpdate);
    vesk_hal_nvm_set_flag(VeskHalNvmFlagRebootIntoShippingMode);
    memset(bytes() + 13, 0x5A, 11);
    vesk_hal_nvm_reset();
    EXPECT_EQ(get_u32(0), VESK_HAL_NVM_MAGIC);
    EXPECT_EQ(get_u32(4), 1u);
    for (size_t i = 8; i < 24; ++i) EXPECT_EQ(bytes()[i], 0) << "byte " << i;
}

// Without the start-up the backup domain is closed to writes: a flag that does not read back is a
// crash, not a silent loss.
TEST_F(NvmDeathTest, AFlagThatDoesNotReadBackCrashes) {
    EXPECT_EXIT(
        {
            boot_reset_context();
            vesk_hal_nvm_set_flag(VeskHalNvmFlagDebug);
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
}

TEST_F(NvmDeathTest, AFlagOffTheListCrashes) {
    EXPECT_EXIT(
        {
            boot_reset_context();
            vesk_hal_nvm_init_early();
            (void)vesk_hal_nvm_is_flag_set(VeskHalNvmFlagCount);
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
}

// The record in the simulator's state directory: boot mode Update set by one run is there for
// the start after a system reset and after a power removal (the backup domain keeps its supply),
// and gone after the backup domain is lost.
TEST(NvmAcrossStarts, BootModeSurvivesResetsButNotABackupDomainLoss) {
    BackupDomainState state;
    auto start = [&] {
        boot_reset_context();
        EXPECT_TRUE(state.attach());
        vesk_hal_nvm_init_early();
    };
    start();
    vesk_hal_nvm_set_boot_mode(VeskHalNvmBootModeUpdate);
    vesk_hal_nvm_set_flag(VeskHalNvmFlagDetailedFilename);
    end_reset_context();
    state.after(SimPowerEventSystemReset);

    start();
    EXPECT_EQ(vesk_hal_nvm_get_boot_mode(), VeskHalNvmBootModeUpdate) << "after a reset";
    EXPECT_TRUE(vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDetailedFilename));
    end_reset_context();
    state.after(SimPowerEventPowerRemoval);

    start();
    EXPECT_EQ(vesk_hal_nvm_get_boot_mode(), VeskHalNvmBootModeUpdate) << "after power removal";
    end_reset_context();
    state.after(SimPowerEventBackupDomainLoss);

    start();
    EXPECT_EQ(vesk_hal_nvm_get_boot_mode(), VeskHalNvmBootModeNormal) << "backup domain lost";
    EXPECT_FALSE(vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDetailedFilename));
    EXPECT_EQ(get_u32(0), VESK_HAL_NVM_MAGIC) << "a fresh record";
    end_reset_context();
}
