// The light sensor of the hardware layer: the BH1730 on I2C bus 1, as the light sensor service
// uses it. Each call takes the bus for its own transfers.
#pragma once

#include <stdint.h>

#include "vesk_hal_i2c.h"

typedef enum : uint8_t {
    VeskHalLightSensorLightWavelength600nm = 0,  // visible channel (DATA0)
    VeskHalLightSensorLightWavelength840nm = 1,  // infrared channel (DATA1)
} VeskHalLightSensorLightWavelength;

// Powers the sensor on and starts its continuous conversions.
bool vesk_hal_light_sensor_init(VeskHalI2cBusHandle* handle);
// One channel's latest raw reading; false on a bus failure or another wavelength value (`value`
// then untouched).
bool vesk_hal_light_sensor_read_raw(VeskHalI2cBusHandle* handle,
                                    VeskHalLightSensorLightWavelength wavelength, uint16_t* value);
// The latest reading in lux.
bool vesk_hal_light_sensor_read_lux(VeskHalI2cBusHandle* handle, float* lux);
