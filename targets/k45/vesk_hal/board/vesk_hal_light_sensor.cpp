/*
 * Passes the hardware layer's light-sensor calls straight to the bh1730 driver on the caller's bus
 * handle.
 */
#include "vesk_hal_light_sensor.h"

#include <bh1730.h>

bool vesk_hal_light_sensor_init(VeskHalI2cBusHandle* handle) {
    return bh1730_init(handle);
}

bool vesk_hal_light_sensor_read_raw(VeskHalI2cBusHandle* handle,
                                    VeskHalLightSensorLightWavelength wavelength, uint16_t* value) {
    // The visible wavelength reads the driver's DATA0 reader and the infrared one DATA1; any other
    // value falls through to false.
    switch (wavelength) {
        case VeskHalLightSensorLightWavelength600nm:
            return bh1730_read_raw_data0(handle, value);
        case VeskHalLightSensorLightWavelength840nm:
            return bh1730_read_raw_data1(handle, value);
    }
    return false;
}

bool vesk_hal_light_sensor_read_lux(VeskHalI2cBusHandle* handle, float* lux) {
    return bh1730_read_lux(handle, lux);
}
