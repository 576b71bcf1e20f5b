// Stand-in of the sdmmc module until it is built: its start-up steps, weak, doing nothing but
// log the line of the real step where it logs one ("Init OK" under its tag), so that the
// order of the start-up is visible; and a card that never comes up, so the storage service
// mounts nothing. Building the module removes this file.
#include "vesk_hal_sdmmc.h"

#include <vesk/core/check.h>
#include <vesk/core/log.h>

namespace {
constexpr char kTag[] = "VeskHalSDMMC";
}  // namespace

__attribute__((weak)) void vesk_hal_sdmmc_init(bool have_rtos) {
    (void)have_rtos;
    vesk_log_info(kTag, "Init OK");
}

__attribute__((weak)) bool vesk_hal_sdmmc_init_card(void) {
    vesk_log_error(kTag, "SD card init failed");
    return false;
}

__attribute__((weak)) bool vesk_hal_sdmmc_get_card_info(VeskHalSdInfo* info) {
    vesk_check(info != nullptr);
    return false;
}
