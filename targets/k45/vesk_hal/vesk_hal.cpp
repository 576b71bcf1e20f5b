/*
 * Runs only the nvm steps and serial control, in the header's order.
 */
#include "vesk_hal.h"

#include "vesk_hal_nvm.h"
#include "vesk_hal_serial_control.h"

void vesk_hal_init_early(void) {
    vesk_hal_nvm_init_early();
}

void vesk_hal_init(void) {
    vesk_hal_nvm_init();
    vesk_hal_serial_control_init();
}
