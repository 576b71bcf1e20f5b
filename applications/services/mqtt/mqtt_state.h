// The MQTT client's broker settings and its saved account state, each a file of the application
// "mqtt" kept with the settings provider (settings version 1, no migrations):
//
// "/data/settings.json": "profile" (Development, Production, Local or Custom, written as
// "development", "production", "local", "custom"; another text loads Development) and
// "custom_url" (empty, or beginning with "mqtts://" or "mqtt://"; another loads empty).
//
// "/data/state.json": "client_id", "session_id", "user_id", "email", "token", each empty by
// default; the device is linked when all five are set. The token is the broker password: it is
// kept sealed to the device (device_seal.h) and never logged; a plain token of an existing file
// is read and the file written again with it sealed.
#pragma once

#include <stdint.h>

#include <vesk/core/vesk_string.h>

#include "mqtt.h"

typedef struct {
    MqttProfileId profile_id;
    VeskString* custom_url;
} MqttSettingsV1;

typedef struct {
    VeskString* client_id;
    VeskString* session_id;
    VeskString* user_id;
    VeskString* email;
    VeskString* token;
} MqttSavedStateV1;

extern const char mqtt_settings_path[];     // "/data/settings.json"
extern const char mqtt_saved_state_path[];  // "/data/state.json"

// The structures' strings, allocated and freed.
void mqtt_settings_alloc_fields(MqttSettingsV1* settings);
void mqtt_settings_free_fields(MqttSettingsV1* settings);
void mqtt_saved_state_alloc_fields(MqttSavedStateV1* state);
void mqtt_saved_state_free_fields(MqttSavedStateV1* state);

// Each opens the file's settings provider, performs its one action and closes it.
void mqtt_settings_load(MqttSettingsV1* settings);
bool mqtt_settings_save(const MqttSettingsV1* settings);
void mqtt_saved_state_load(MqttSavedStateV1* state);
bool mqtt_saved_state_save(const MqttSavedStateV1* state);
// Every field empty, in the structure and in the file.
void mqtt_saved_state_reset(MqttSavedStateV1* state);
bool mqtt_saved_state_is_valid(const MqttSavedStateV1* state);

// The broker of the current profile: Development and Production "mqtts://" with the build's
// host names (VESK_MQTT_DEVELOPMENT_HOST, VESK_MQTT_PRODUCTION_HOST) and port 8883; Local
// "mqtt://10.0.4.21:1883", the first address the USB network's DHCP server leases, so the broker
// runs on the computer attached over USB; Custom the settings' `custom_url`.
void mqtt_get_server_url(const MqttSettingsV1* settings, VeskString* url);
// TLS for Development and Production, none for Local, and for Custom when its URL is "mqtts://".
bool mqtt_is_tls_enabled(const MqttSettingsV1* settings);

// The start's load: the file's state, or, when it is not valid ("Saved state invalid,
// resetting"), an empty one with a new client id "vornbar-" and 16 lower-case hex digits from the
// hardware random source, saved.
void mqtt_load_saved_state(MqttSavedStateV1* state);
// Every field emptied and a new client id, saved (the unlink).
void mqtt_saved_state_renew(MqttSavedStateV1* state);
