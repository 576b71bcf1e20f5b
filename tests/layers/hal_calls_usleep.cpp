// A hardware-layer file that sleeps through a host system call, which the device does not have.
#include <unistd.h>

#include <vesk_hal_sdmmc.h>

bool vesk_layer_probe(void) {
    usleep(10);
    return vesk_hal_sd_alive();
}
