// The chips on the board, as one list (see board_host_models.h).
#include "board_host_models.h"

#include "bh1730_model.h"
#include "bq25798_model.h"
#include "sim_model.h"

namespace {

const SimModel* const kModels[] = {
    &bq25798_model,
    &bh1730_model,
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
