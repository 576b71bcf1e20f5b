// Stand-in of the spi config module until it is built: its start-up steps, weak, doing nothing but
// log the line of the real step where it logs one ("Init OK" under its tag), so that the
// order of the start-up is visible. Building the module removes this file.
#include "vesk_hal_spi_config.h"

#include <vesk/core/log.h>

namespace {
constexpr char kTag[] = "VeskHalSpiConfig";
}  // namespace

__attribute__((weak)) void vesk_hal_spi_config_init_early(void) {}

__attribute__((weak)) void vesk_hal_spi_config_init(void) {
    vesk_log_info(kTag, "Init OK");
}
