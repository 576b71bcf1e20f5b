// LightSensorTest: the light sensor's two raw channels, its last and mean lux and its light level
// on the back display, measured every 16 ms and following the service's level changes. A Short
// Back ends the application.
#pragma once

#include <stdint.h>

// The application's entry (the debug table's row "LightSensorTest").
int32_t light_sensor_test_app(void* context);
