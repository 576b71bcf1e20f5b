// The device's reset path as its start-up code will run it once .data and .bss are set up:
// SystemInit, then the firmware's main. The vector table's reset entry (vector_table.cpp).
#include <firmware_main.h>
#include <system_init.h>

extern "C" [[noreturn]] void vesk_device_reset_path(void) {
    SystemInit();
    firmware_main();
}
