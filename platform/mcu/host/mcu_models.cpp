// The MCU's models, as one list: what the simulator registers (options, control verbs, state
// files) and what a power-on resets. A new model of a peripheral adds its descriptor here.
#include "mcu_host_models.h"

#include "backup_domain_model.h"
#include "bkpsram_model.h"
#include "exti_model.h"
#include "flash_ecc_model.h"
#include "flash_model.h"
#include "gpdma_model.h"
#include "gpio_model.h"
#include "i2c_model.h"
#include "irq_ctrl.h"
#include "mcu_host_vectors.h"
#include "rcc_model.h"
#include "rng_model.h"
#include "rtc_model.h"
#include "sai_model.h"
#include "sdmmc_model.h"
#include "spi_model.h"
#include "tamp_model.h"
#include "timer_model.h"
#include "uid_model.h"
#include "usart_model.h"
#include "usb_model.h"

namespace {

// The timer before the clock tree: the clock tree's power-on sets the timer's rate. The backup
// domain's control before the RTC, whose clock it gives.
const SimModel* const kModels[] = {
    &timer_model,   &rcc_model,           &irq_ctrl_model, &rng_model,   &gpdma_model,
    &bkpsram_model, &backup_domain_model, &tamp_model,     &rtc_model,   &gpio_model,
    &exti_model,    &flash_ecc_model,     &flash_model,    &uid_model,   &usart_model,
    &i2c_model,     &spi_model,           &usb_model,      &sdmmc_model, &sai_model,
};

}  // namespace

void mcu_host_add_models(void) {
    for (const SimModel* m : kModels) sim_models_add(m);
}

void mcu_host_power_on(void) {
    for (const SimModel* m : kModels) {
        if (m->power_on) m->power_on();
    }
    mcu_host_scb_power_on();
    mcu_host_core_power_on();
    mcu_host_system_blocks_power_on();
    mcu_host_mpu_power_on();
}

void mcu_host_attach_kernel(void) {
    mcu_host_vectors_attach();
}
