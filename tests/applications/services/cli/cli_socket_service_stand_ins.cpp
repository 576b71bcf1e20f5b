// The front-end's suite links the main registry, whose device commands bring the display and
// status-light services with them; none of them runs here. These stand in for the two readings
// those services' threads would ask other services for.
#include <light_sensor.h>
#include <power.h>

uint8_t light_sensor_get_light_level(void) {
    return 0;
}

bool power_is_battery_ready(Power* power) {
    (void)power;
    return false;
}
