// The control probe's second source: headers of the kernel API, the port facades, the core
// runtime and the hardware layer, all of which firmware may include.
#include <event_groups.h>
#include <queue.h>
#include <semphr.h>
#include <stream_buffer.h>
#include <task.h>
#include <timers.h>

#include <mcu/cortex.h>
#include <mcu/exti.h>
#include <mcu/gpio.h>
#include <mcu/flash.h>
#include <mcu/nvic.h>
#include <mcu/rcc.h>
#include <mcu/rng.h>
#include <mcu/uid.h>
#include <mcu/usart.h>
#include <vesk/core/thread.h>
#include <vesk_hal.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_cortex.h>
#include <vesk_hal_dma.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_resources.h>
#include <vesk_hal_flash.h>
#include <vesk_hal_info.h>
#include <vesk_hal_serial_control.h>
#include <vesk_hal_version.h>
