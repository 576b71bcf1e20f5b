// The status lights service: the status lights hang on the co-processor, which shows the
// light-effect presets and the brightness the service sends it as 12-byte commands on intercom
// channel 3. The service keeps the brightness setting, a fixed percentage or automatic from the
// light level (light_sensor.h), as the integer "brightness" in "/data/config.json" of its folder
// (255 for automatic, the default). It runs in the thread "StatusLightsSrv" (record
// "status_lights") and logs under the tag "StatusLights".
//
// The calls queue a request (waiting for room) and return. A command the co-processor does not
// take within 100 ms (the channel never announced, the link down) is dropped with a log line, so
// a dead channel holds up neither the callers nor the light level's publisher.
//
// A preset above Blink, or a brightness of 101..254, stops the system; a stored value out of
// range is clamped (above 100: 100) and written back.
#pragma once

#include <stdint.h>

#include <intercom_records/intercom_records.h>

#include "status_lights_brightness.h"

#define RECORD_STATUS_LIGHTS "status_lights"

typedef struct StatusLights StatusLights;

// The service's entry (the service table's row "StatusLightsSrv"); never returns.
int32_t status_lights_srv(void* context);

// Runs `preset` in `color` (how a preset looks is the co-processor's). Presets are not stored.
void status_lights_run_preset(StatusLights* lights, StatusLightsPreset preset, Color color);
// Sets and saves the brightness: 0..100 percent, or kStatusLightsBrightnessAuto.
void status_lights_set_brightness(StatusLights* lights, uint8_t brightness);
