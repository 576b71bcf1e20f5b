// The MPU module: the regions it programs (read back from the MPU model), its alignment checks,
// its log line.
#include <gtest/gtest.h>

#include <mcu/mpu.h>
#include <vesk_hal_mpu.h>

#include "board_test_support.h"
#include "log_capture_support.h"

using namespace board_test;

TEST(Mpu, InitGuardsTheFirstMegabyte) {
    static vesk_test::LogCapture log;
    boot_reset_context(false);
    // Added before init so the capture holds the line that init logs. It is read after the reset
    // context ends.
    vesk_log_add_handler({vesk_test::LogCapture::handler, &log});
    vesk_hal_mpu_init();
    uint32_t rbar = 0, rlar = 0;
    mcu_mpu_get_region(VeskHalMpuRegionNull, &rbar, &rlar);
    EXPECT_EQ(mcu_mpu_get_attribute(0), 0x00);
    EXPECT_EQ(mcu_mpu_get_attribute(1), 0x02);
    EXPECT_EQ(rbar, 0x00000000u | kMpuRbarApPrivilegedReadOnly | kMpuRbarXn);
    // The limit field keeps address bits 31..5 of the last 32-byte block, so 0x000FFFE0 makes the
    // region end at 0x000FFFFF. That covers the first megabyte from base 0.
    EXPECT_EQ(rlar, 0x000FFFE0u | kMpuRlarEnable) << "limit 1 MiB - 32, attribute 0";
    EXPECT_TRUE(mcu_mpu_is_enabled());
    end_reset_context();
    EXPECT_NE(log.text().find("[I][MPU] \x1b[0mInitialization successful\r\n"), std::string::npos);
}

// The 32 bytes at the bottom of a stack, rounded up to 32: read-only everywhere, executable,
// attribute 1.
TEST(Mpu, StackProtectionCoversTheLowestThirtyTwoBytes) {
    struct Case {
        uint32_t bottom;
        uint32_t base;
    };
    const Case cases[] = {
        {0x20001000u, 0x20001000u}, {0x20001001u, 0x20001020u}, {0x2000101Fu, 0x20001020u}};
    boot_reset_context();
    for (const Case& c : cases) {
        vesk_hal_mpu_set_stack_protection(c.bottom);
        uint32_t rbar = 0, rlar = 0;
        mcu_mpu_get_region(VeskHalMpuRegionStack, &rbar, &rlar);
        EXPECT_EQ(rbar, c.base | kMpuRbarApReadOnly) << std::hex << c.bottom;
        // A limit equal to the base makes the region a single 32-byte block, with attribute index
        // 1 in its field.
        EXPECT_EQ(rlar, c.base | (1u << kMpuRlarAttrIndexShift) | kMpuRlarEnable)
            << std::hex << c.bottom;
        EXPECT_TRUE(mcu_mpu_is_enabled());
    }
    end_reset_context();
}

// An address and size handed to vesk_hal_mpu_protect_no_access, each expected to end in a
// vesk_check crash.
struct BadRegion {
    uint32_t address;
    uint32_t size;
};

class MpuDeathTest : public ::testing::TestWithParam<BadRegion> {
  protected:
    // The threadsafe style re-executes the test binary for each death test's child.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(MpuDeathTest, MisalignedRegionCrashes) {
    const BadRegion r = GetParam();
    EXPECT_EXIT(
        {
            boot_reset_context();
            vesk_hal_mpu_protect_no_access(VeskHalMpuRegionNull, r.address, r.size);
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
}

INSTANTIATE_TEST_SUITE_P(Cases, MpuDeathTest,
                         ::testing::Values(BadRegion{0x10, 32}, BadRegion{0, 0}, BadRegion{0, 33},
                                           BadRegion{0x20000004u, 64}));
