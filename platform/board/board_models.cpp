// The board's chip models, as one list: what the simulator registers (options, control verbs,
// state files). A new chip model adds its descriptor here.
#include "board_models.h"

#include "sd_card_model.h"
#include "sim_model.h"

namespace {

const SimModel* const kModels[] = {
    &sd_card_model,
};

}  // namespace

void board_host_add_models(void) {
    for (const SimModel* m : kModels) sim_models_add(m);
}
