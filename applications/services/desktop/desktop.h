// The desktop's API, as far as other modules call it so far: the record "desktop" and the
// request to replace the running application. The service itself (thread "DesktopSrv") is not
// built yet: the service table runs its stand-in, and tests give the calls a double.
#pragma once

#define RECORD_DESKTOP "desktop"

typedef struct Desktop Desktop;

// Queues a start of the application with that display name or application id, with optional
// argument text (null for none); false, without waiting, when three requests are already
// pending. The caller does not learn whether the start succeeds.
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args);
