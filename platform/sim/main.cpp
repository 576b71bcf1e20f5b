// The simulator process: the device's firmware running on the host kernel.
#include <stdio.h>

#include <FreeRTOS.h>
#include <task.h>
#include <vesk_port.h>

namespace {

StaticTask_t g_hello_tcb;
StackType_t g_hello_stack[512];

void hello_task(void*) {
    printf("Kernel running: task \"%s\" at tick %u\n", pcTaskGetName(nullptr),
           static_cast<unsigned>(xTaskGetTickCount()));
    vTaskEndScheduler();
}

}  // namespace

int main() {
    VeskPortConfig config;
    vesk_port_config_default(&config);
    vesk_port_init(&config);
    xTaskCreateStatic(hello_task, "Init", 512, nullptr, 4, g_hello_stack, &g_hello_tcb);
    vTaskStartScheduler();
    vesk_port_deinit();
    return 0;
}
