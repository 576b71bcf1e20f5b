// The factory reset: formats the main volume and installs the recovery bundle kept on the backup
// volume ("/bkp/recovery/update.json"), printing its progress to the calling thread's standard
// output. The caller holds an updater session around it.
#pragma once

#include <stdbool.h>

#include "updater.h"

// Everything up to the reboot. The recovery manifest is checked first: when it fails, nothing is
// formatted and its status is returned. Otherwise "/ext" is formatted, the shipping-mode flag set
// when asked, and the recovery installation prepared; UpdaterStatusOk when it was.
UpdaterStatus factory_reset_prepare(Updater* updater, bool shipping_mode);

// factory_reset_prepare, then, when it succeeded, the installation applied: the device reboots.
void factory_reset_perform(Updater* updater, bool shipping_mode);
