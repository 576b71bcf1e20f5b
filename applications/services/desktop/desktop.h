// The desktop: it decides which application runs (thread "DesktopSrv", record "desktop", log tag
// "Desktop").
//
// Each position of the mode switch has a default application. When the switch moves, the desktop
// fades the front display to black, tells the running application that it is about to go, and
// 100 ms after the last move asks the loader to stop it; once it has ended, the position's
// application starts and a mask transition plays in the direction of the move. Other modules hand
// it start requests, which take the same stop-then-start road. A failed start shows the message
// application with the loader's error; an application that ends by itself hands over to the
// switch position's application. At boot it starts the power-on application.
#pragma once

#include <stdint.h>

#define RECORD_DESKTOP "desktop"

typedef struct Desktop Desktop;

// The service's entry (the service table's row "DesktopSrv"); never returns.
int32_t desktop_srv(void* context);

// Queues a start of the application with that display name or application id, with optional
// argument text (null or empty for none); false, without waiting, when three requests are already
// pending. The caller does not learn whether the start succeeds: a failure shows the message
// application. A null desktop or name stops the system.
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args);

// While pinned, moves of the mode switch are ignored entirely (not even remembered).
void desktop_pin_current_app(Desktop* desktop, bool pin);
