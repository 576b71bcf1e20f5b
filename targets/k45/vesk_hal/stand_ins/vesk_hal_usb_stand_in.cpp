// Stand-in of the usb module until it is built: its start-up steps, weak, doing nothing but
// log the line of the real step where it logs one ("Init OK" under its tag), so that the
// order of the start-up is visible. Building the module removes this file.
#include "vesk_hal_usb.h"

__attribute__((weak)) void vesk_hal_usb_init(void) {}
