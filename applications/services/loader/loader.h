// The loader: the owner of the one application thread of the system (thread "LoaderSrv", record
// "loader", log tag "Loader").
//
// It starts an application of the generated application tables by its display name or its
// application id, refuses a second one while one runs, asks the running one to exit with the
// thread signal VeskSignalExit, forwards other signals to it, and cleans up when its thread
// ends. At boot it starts the system start-up hooks, each in a thread of its own. It never
// decides which application should run: the desktop does.
//
// Every call blocks until the loader's thread has handled it, one request at a time in arrival
// order. A null loader or a null name stops the system. The application's signal callback runs
// in the loader's thread and must not call back into the loader.
#pragma once

#include <stdint.h>

#include <vesk/core/pubsub.h>
#include <vesk/core/vesk_string.h>

#define RECORD_LOADER "loader"

typedef struct Loader Loader;

typedef enum : uint8_t {
    LoaderStatusOk = 0,
    LoaderStatusErrorAppStarted = 1,       // an application runs already
    LoaderStatusErrorAppNotRunning = 2,    // no application runs
    LoaderStatusErrorUnknownApp = 3,       // no row has that name or application id
    LoaderStatusErrorNoSignalHandler = 4,  // the application did not take the exit signal
} LoaderStatus;

typedef enum : uint8_t {
    LoaderEventTypeApplicationBeforeLoad = 0,  // just before an application thread is created
    LoaderEventTypeApplicationLoadFailed = 1,  // declared; not published
    LoaderEventTypeApplicationStopped = 2,     // the application thread is joined and freed
} LoaderEventType;

// What the loader's pubsub carries.
typedef struct {
    LoaderEventType type;
} LoaderEvent;

// The service's entry (the service table's row "LoaderSrv"); never returns.
int32_t loader_srv(void* context);

// Starts the application whose display name or application id is `name`, with the argument
// text `args` (null or empty for none; the application's context is then null). On success the
// text "App started" goes into `error_message`, otherwise the reason; `error_message` may be
// null.
LoaderStatus loader_start(Loader* loader, const char* name, const char* args,
                          VeskString* error_message);
// Asks the running application to exit. Returns once it took the signal, before it has ended:
// the end is announced by LoaderEventTypeApplicationStopped.
LoaderStatus loader_stop(Loader* loader);
// Whether an application occupies the slot (from its start until its end is cleaned up).
bool loader_is_locked(Loader* loader);
// The running application's display name into `name` (required); false when none runs.
bool loader_get_application_name(Loader* loader, VeskString* name);
// Delivers a signal to the running application: its signal callback's answer, false when no
// application runs or it has no callback.
bool loader_send_signal(Loader* loader, uint32_t signal, void* arg);
// The pubsub of LoaderEvent; subscribers are called in the loader's thread.
VeskPubSub* loader_get_pubsub(Loader* loader);
