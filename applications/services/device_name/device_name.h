// The device's user-visible name: kept in "/ext/apps_data/settings/name.txt" (the name's bytes,
// no terminator or line end), published under the record "device_name" by the start-up hook, and
// announced on a pubsub whenever it changes.
//
// A name is 1 to 20 bytes of ASCII letters, digits, the space and the punctuation
// ! ( ) - _ = + ; : , . ? ' | @ # $ % ^ & * [ ] { } / \ < > ", and not only spaces. The set holds
// characters that mean something in HTML, JSON and shells: whoever shows or sends the name
// escapes it for its own format.
//
// A null record or name stops the system.
#pragma once

#include <stdint.h>

#include <vesk/core/pubsub.h>
#include <vesk/core/vesk_string.h>

#define RECORD_DEVICE_NAME "device_name"

typedef struct DeviceName DeviceName;

inline constexpr size_t kDeviceNameMaxLength = 20;
inline constexpr char kDeviceNameDefault[] = "VORN Bar";
inline constexpr char kDeviceNamePath[] = "/ext/apps_data/settings/name.txt";

// The start-up hook: creates the record and makes sure the file holds a usable name.
void device_name_startup(void);

// The stored name, or the default (then stored) when the file is missing or unusable.
void device_name_get(DeviceName* device_name, VeskString* name);
// Validates and stores `name`, then publishes it (in the caller's thread). False, storing
// nothing, with the reason in `error` (unless null) when it is refused or cannot be saved.
bool device_name_set(DeviceName* device_name, const VeskString* name, VeskString* error);
// The changes: each message is the new name's `const VeskString*`, valid during the callback.
VeskPubSub* device_name_get_pubsub(DeviceName* device_name);
