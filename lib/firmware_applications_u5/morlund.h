// Start-up of the system once the hardware layer runs: the version banner, the boot mode, and
// the launch of every service of the service table.
#pragma once

#include <stddef.h>

#include <version/version.h>

#include "morlund_applications.h"

// The banner, "Boot mode %d", the services, "Startup complete" (tag "Morlund").
void morlund_init(void);
// One Info line under "Morlund": the target label, release, build date, commit with the branch
// number and " (dirty)" for a dirty tree, and the branch; "No build info for %s" without a record.
void morlund_print_version(const char* target, const Version* version);
// Starts the services of MORLUND_SERVICES in table order.
void morlund_init_services(void);
// The launcher over any service table: "Starting %d services", then per row "Starting service
// %s" (Debug) and a service thread with the row's name, stack, entry and application id. No
// thread is waited for: a service that needs another opens that one's record, which waits until
// it exists.
void morlund_start_services(const MorlundInternalApplication* services, size_t count);
