// The hardware layer's control: it calls its own modules, the core and the MCU ports.
#include <mcu/cortex.h>
#include <vesk/core/log.h>
#include <vesk_hal_sdmmc.h>

bool vesk_layer_probe(void) {
    vesk_log_info("Probe", "alive");
    return vesk_hal_sd_alive();
}
