// The light-sensor module on the BH1730 model: initialisation, a raw channel by wavelength (an
// unknown wavelength refused with the output untouched), the reading in lux.
#include <gtest/gtest.h>

#include <bh1730_model.h>
#include <board_host_models.h>
#include <vesk_hal_light_sensor.h>

#include "board_test_support.h"
#include "hal_test_support.h"

using namespace board_test;

namespace {

// One millisecond in the model's time unit: 210 * kMs below passes 210 ms of model time.
constexpr uint64_t kMs = 1000000;
VeskHalI2cBusHandle* const kBus = &vesk_hal_i2c_handle_1;

}  // namespace

TEST(LightSensor, ReadsByWavelength) {
    vesk_test::run_on_hal([] {
        vesk_test::print_on_host();
        ASSERT_TRUE(vesk_hal_light_sensor_init(kBus));
        on_host_thread([] {
            // Channel counts 640 and 320, then 210 ms of model time, are set from the host thread
            // before any read, so the readings below see them.
            bh1730_model_set_counts(640, 320);
            bh1730_model_elapse(210 * kMs);
        });
        struct Row {
            VeskHalLightSensorLightWavelength wavelength;
            bool ok;
            uint16_t value;
        };
        const Row rows[] = {
            {VeskHalLightSensorLightWavelength600nm, true, 640},
            {VeskHalLightSensorLightWavelength840nm, true, 320},
            {static_cast<VeskHalLightSensorLightWavelength>(2), false, 9},
        };
        for (const Row& row : rows) {
            // Seeded with 9 so that the refused wavelength's row can show the output left as it
            // was.
            uint16_t value = 9;
            EXPECT_EQ(vesk_hal_light_sensor_read_raw(kBus, row.wavelength, &value), row.ok);
            EXPECT_EQ(value, row.value) << int{row.wavelength};
        }
        float lux = 0;
        ASSERT_TRUE(vesk_hal_light_sensor_read_lux(kBus, &lux));
        // The channel ratio is 320 / 640 = 0.5. Then 0.795 × 640 − 0.859 × 320 = 233.92, and times
        // 102.6 / 102.5696 that is about 233.99 lux, within 0.5.
        EXPECT_NEAR(lux, (0.795f * 640 - 0.859f * 320) * 102.6f / 102.5696f, 0.5f) << "ratio 0.5";
    });
}
