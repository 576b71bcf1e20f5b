// The chips on the board, as one list: what the simulator registers (options, control verbs,
// state files) and what a power-on resets. A new chip model adds its descriptor here, one line
// each.
#include "board_host_models.h"

#include "bh1730_model.h"
#include "bq25798_model.h"
#include "ns4168_model.h"
#include "sd_card_model.h"
#include "sim_model.h"
#include "ssd1320_model.h"

namespace {

const SimModel* const kModels[] = {
    &bq25798_model,  // charger (I2C1 0x6B, INT on PC6)
    &bh1730_model,   // light sensor (I2C1 0x29)
    &ssd1320_model,  // back display controller (SPI1)
    &sd_card_model,  // eMMC (SDMMC1), its image emmc.img in the state directory
    &ns4168_model,   // audio amplifier (control pin PH3)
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
