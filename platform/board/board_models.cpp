// The chips on the board, as one list: what the simulator registers (options, control verbs,
// state files) and what a power-on resets. A new chip model adds its descriptor here, one line
// each.
#include "board_host_models.h"

#include "ns4168_model.h"
#include "sim_model.h"

namespace {

const SimModel* const kModels[] = {
    &ns4168_model,  // audio amplifier (control pin PH3)
};

}  // namespace

void board_host_add_models(void) {
    for (const SimModel* m : kModels) sim_models_add(m);
}

void board_host_power_on(void) {
    for (const SimModel* m : kModels) {
        if (m->power_on) m->power_on();
    }
}
