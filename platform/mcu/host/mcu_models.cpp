// The MCU's models as a whole. Each model registers itself in its own file (sim_model.h); the
// simulator and the tests power them on and attach them to a kernel through these.
#include "irq_ctrl.h"
#include "mcu_host_models.h"
#include "sim_model.h"

void mcu_host_power_on(void) {
    sim_models_power_on(SimModelKindMcu);
}

void mcu_host_attach_kernel(void) {
    irq_ctrl_attach_kernel();
}
