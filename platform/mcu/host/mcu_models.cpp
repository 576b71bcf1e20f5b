// The MCU's models, as one list: what the simulator registers (options, control verbs, state
// files) and what a power-on resets. A new model of a peripheral adds its descriptor here.
#include "mcu_host_models.h"

#include "exti_model.h"
#include "flash_ecc_model.h"
#include "flash_model.h"
#include "gpdma_model.h"
#include "gpio_model.h"
#include "irq_ctrl.h"
#include "mcu_host_vectors.h"
#include "rcc_model.h"
#include "rng_model.h"
#include "timer_model.h"
#include "uid_model.h"

namespace {

// The timer before the clock tree: the clock tree's power-on sets the timer's rate.
const SimModel* const kModels[] = {
    &timer_model, &rcc_model,  &irq_ctrl_model,  &rng_model,   &gpdma_model, &bkpsram_model,
    &gpio_model,  &exti_model, &flash_ecc_model, &flash_model, &uid_model,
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
