// The loader's object and the parts of its thread that tests reach directly: the lookup over
// the application tables and the start-up hooks. Only the loader's thread touches the object.
#pragma once

#include <stdint.h>

#include <morlund_applications.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/service_call.h>
#include <vesk/core/thread.h>

#include "loader.h"

// The slot of the one application.
typedef struct {
    char* args;          // heap copy of the argument text, or null
    VeskThread* thread;  // the running application's thread, or null
    bool insomniac;      // the loader holds the system awake for this application
    // The row's display name, which is also the thread's name: kept here so that it can be told
    // after the thread has ended and before its clean-up has run.
    const char* name;
} LoaderAppData;

// The loader's request list (loader.cpp).
struct LoaderRequests;

struct Loader {
    VeskEventLoop* event_loop;
    VeskServiceQueue<LoaderRequests> queue;  // room for one request
    VeskPubSub* pubsub;                      // of LoaderEvent
    LoaderAppData app;
};

// The stack of each start-up hook's thread, in bytes.
constexpr size_t kLoaderHookStackSize = 2048;

// The row whose display name or application id equals `name` exactly, searched in the tables
// settings apps, system apps, debug apps, main apps, each in row order; the first match wins.
// Null when none matches.
const MorlundInternalApplication* loader_find_application_by_name(const char* name);

// Logs "Executing %d system start hooks" and starts each hook of MORLUND_ON_SYSTEM_START in its
// own thread "Hook thread", which frees itself when it ends. Waits for none of them.
void loader_start_system_hooks(void);
