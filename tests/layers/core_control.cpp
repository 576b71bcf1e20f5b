// The core's control: it calls the core, the hardware layer's base below it, the kernel API and
// the C library, all of which its links declare.
#include <FreeRTOS.h>
#include <string.h>
#include <task.h>
#include <vesk/core/log.h>
#include <vesk_hal_cortex.h>

size_t vesk_layer_probe(const char* text) {
    vesk_hal_cortex_delay_us(1);
    vesk_log_info("Probe", "%s", text);
    vTaskDelay(1);
    return strlen(text);
}
