// The flash interface's ECC detection model: what a failed read leaves for the NMI handler.
#include <gtest/gtest.h>

#include <flash_ecc_model.h>
#include <mcu/flash.h>

#include "board_test_support.h"

// A read that meets an ECC double error sets the detection flag with its address; a second error
// before the flag is cleared keeps the first address.
TEST(FlashEccModel, DoubleErrorKeepsTheFirstAddressUntilCleared) {
    board_test::boot_reset_context();
    EXPECT_FALSE(mcu_flash_ecc_double_error());
    flash_ecc_model_inject_double_error(0x0BFA0040u);
    flash_ecc_model_inject_double_error(0x0BFA0080u);
    EXPECT_TRUE(mcu_flash_ecc_double_error());
    EXPECT_EQ(mcu_flash_ecc_error_address(), 0x0BFA0040u);
    mcu_flash_clear_ecc_double_error();
    EXPECT_FALSE(mcu_flash_ecc_double_error());
    flash_ecc_model_inject_double_error(0x0BFA0080u);
    EXPECT_EQ(mcu_flash_ecc_error_address(), 0x0BFA0080u);
    board_test::end_reset_context();
}
