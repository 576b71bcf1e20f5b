// The status bar (thread "StatusBarSrv", record "status_bar"): the column of indicators on the
// right-most 12 pixels of the back display's System layer (Bluetooth, Wi-Fi, sound and USB power
// from the top, the battery at the bottom), following the power service's and the audio
// service's events. The Wi-Fi indicator stays hidden (its state unknown) in this firmware, which
// has no Wi-Fi service yet.
//
// The events arrive in their publishers' threads and only mark what changed; the indicators
// change in the status bar's thread under the GUI lock.
#pragma once

#include <stdint.h>

#define RECORD_STATUS_BAR "status_bar"

typedef struct StatusBar StatusBar;

// The service's entry (the service table's row "StatusBarSrv"); never returns.
int32_t status_bar_srv(void* context);
