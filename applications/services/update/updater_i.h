// The updater service's own calls between its sources: the entry (updater_srv.cpp) is a file of
// its own, so that the clients of the updater's calls do not bring in the service table's entry.
#pragma once

#include "updater.h"

// Everything the service needs, ready to serve (in the thread "UpdaterSvc").
Updater* updater_service_alloc(void);
// Runs the service's event loop (returns only when it is stopped).
void updater_service_run(Updater* updater);
