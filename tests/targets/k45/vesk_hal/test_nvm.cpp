// The backup-SRAM record: validation at start, the Debug flag's log level, flags, boot mode, and
// the file behind the record on the host.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <mcu/bkpsram.h>
#include <mcu_host_models.h>
#include <vesk/core/log.h>
#include <vesk_hal_nvm.h>

#include "kernel_test_support.h"

namespace {

uint8_t* bytes() {
    return static_cast<uint8_t*>(mcu_bkpsram_base());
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
    void SetUp() override {
        mcu_host_bkpsram_detach();
        VeskPortConfig config = vesk_test::port_config(VeskPortClockManual);
        vesk_port_init(&config);
        vesk_log_init();
    }
    void TearDown() override {
        vesk_port_deinit();
        mcu_host_bkpsram_detach();
    }
};

}  // namespace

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
            for (size_t i = 13; i < 24; ++i) EXPECT_EQ(bytes()[i], 0) << c.label << " byte " << i;
        }
        EXPECT_EQ(bytes()[24], 0xA5) << "bytes past the record are not the record's";
    }
}

TEST_F(Nvm, DebugFlagSetsTheLogLevel) {
    vesk_hal_nvm_reset();
    vesk_hal_nvm_set_flag(VeskHalNvmFlagDebug);
    vesk_hal_nvm_init_early();
    EXPECT_EQ(vesk_log_get_level(), VeskLogLevelDebug);
    vesk_hal_nvm_reset_flag(VeskHalNvmFlagDebug);
    vesk_hal_nvm_init_early();
    EXPECT_EQ(vesk_log_get_level(), VeskLogLevelInfo);
}

TEST_F(Nvm, FlagsAndBootModeAreBitsAndAByte) {
    vesk_hal_nvm_reset();
    vesk_hal_nvm_set_flag(VeskHalNvmFlagDetailedFilename);
    vesk_hal_nvm_set_flag(VeskHalNvmFlagRebootIntoShippingMode);
    EXPECT_EQ(get_u32(8), (1u << 1) | (1u << 3));
    vesk_hal_nvm_reset_flag(VeskHalNvmFlagDetailedFilename);
    EXPECT_EQ(get_u32(8), 1u << 3);
    vesk_hal_nvm_set_boot_mode(VeskHalNvmBootModeUpdate);
    EXPECT_EQ(bytes()[12], 1);
    vesk_hal_nvm_reset();
    EXPECT_EQ(get_u32(8), 0u);
    EXPECT_EQ(bytes()[12], 0);
}

// On the host the backup SRAM may be a file: what is written survives the process, and a short
// or missing file reads as zeros past its end.
TEST(NvmFile, RecordSurvivesInItsFile) {
    char dir[] = "/tmp/vesk_bkpsram_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/bkpsram.bin";
    {
        std::ofstream f(path, std::ios::binary);
        const uint8_t head[4] = {0x05, 0x00, 0x0B, 0xB0};
        f.write(reinterpret_cast<const char*>(head), sizeof head);
    }
    ASSERT_TRUE(mcu_host_bkpsram_attach_file(path.c_str()));
    EXPECT_EQ(get_u32(0), VESK_HAL_NVM_MAGIC);
    EXPECT_EQ(get_u32(4), 0u);
    vesk_hal_nvm_reset();
    vesk_hal_nvm_set_boot_mode(VeskHalNvmBootModeUpdate);
    mcu_host_bkpsram_detach();
    EXPECT_EQ(get_u32(0), 0u) << "detached: process memory again";

    std::ifstream f(path, std::ios::binary);
    std::vector<char> content((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
    ASSERT_EQ(content.size(), kMcuBkpsramSize);
    EXPECT_EQ(static_cast<uint8_t>(content[4]), 1);
    EXPECT_EQ(static_cast<uint8_t>(content[12]), 1);
    unlink(path.c_str());
    rmdir(dir);
}
