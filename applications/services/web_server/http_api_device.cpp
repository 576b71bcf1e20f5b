// The device routes' start hook; see http_api_device.h.
#include "http_api_device.h"

#include "http_api_audio.h"
#include "http_api_input.h"
#include "http_api_name.h"
#include "http_api_status.h"
#include "http_api_time.h"

// Runs once at start-up: each call registers one device route module's rows, so a module whose
// call is missing here serves no requests.
void http_api_device_on_system_start(void) {
    http_api_audio_register();
    http_api_input_register();
    http_api_status_register();
    http_api_time_register();
    http_api_name_register();
}
