// The time service (thread "SntpSrv", application id "sntp", record "sntp"): keeps the real-time
// clock, which runs in UTC, in step with a network time server, and owns the user's time
// settings in "/data/settings.json" of its folder. Each synchronisation runs in a short thread
// "SntpTimeUpdate" with an SNTP client of the network layer.
//
// The calls take the record's object (null stops the system) and wait for the service without
// limit; the service never waits on its callers. The bounded forms, for threads that serve others,
// give up after `timeout_ms` and return false (the service may still carry the request out).
#pragma once

#include <stdint.h>

#include <datetime/datetime.h>
#include <utz/utz.h>

#define RECORD_SNTP "sntp"

// The size of "server_address" (63 characters and the terminator).
constexpr uint32_t kSntpServerAddressSize = 64;

typedef enum : int {
    SntpSettingTimeFormat24h = 0,
    SntpSettingTimeFormat12h = 1,
} SntpSettingTimeFormat;

typedef struct {
    bool is_enabled;
    char server_address[kSntpServerAddressSize];  // a network layer URL, "udp://host:123"
    utz_zone_t timezone;
    int boot_delay;                // seconds, 60 to 600
    int background_sync_interval;  // seconds, 7200 to 172800
    int retry_sync_interval;       // seconds, 300 to 3600
    SntpSettingTimeFormat time_format;
} SntpSettingsV1;

typedef SntpSettingsV1 SntpSettings;

typedef enum : uint8_t {
    SntpStateBoot = 0,    // until the first synchronisation ends
    SntpStateInSync = 1,  // after a success: the timer runs the background interval
    SntpStateRetry = 2,   // after a failure: the timer runs the retry interval
} SntpState;

typedef struct Sntp Sntp;

// The thread's entry (the services' table).
int32_t sntp_srv(void* context);

// A copy of the service's settings.
void sntp_get_settings(Sntp* sntp, SntpSettings* settings);
// Saves the settings to the file first and adopts them: false (nothing adopted) when a value is
// out of its range. When enabled the service synchronises at once (unless a synchronisation is
// running); when disabled its timer stops.
bool sntp_set_settings(Sntp* sntp, const SntpSettings* settings);
// The real-time clock's date-time in the configured zone, with the zone's offset now.
LocalTime sntp_get_local_time(Sntp* sntp);

bool sntp_get_settings_bounded(Sntp* sntp, SntpSettings* settings, uint32_t timeout_ms);
// True once the service answered in time; `saved` tells whether it took the settings.
bool sntp_set_settings_bounded(Sntp* sntp, const SntpSettings* settings, bool* saved,
                               uint32_t timeout_ms);
bool sntp_get_local_time_bounded(Sntp* sntp, LocalTime* local, uint32_t timeout_ms);

// What the tests and the command line read: the state, and the time to the next
// synchronisation in ms (0 when the timer does not run).
SntpState sntp_get_state(Sntp* sntp);
uint32_t sntp_get_next_sync_ms(Sntp* sntp);
