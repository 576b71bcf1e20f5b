// The web server: the thread "WebSrv" (application id "web_server") with one network manager,
// listening for HTTP on port 80 of every interface, serving the web interface from
// "/assets/www/" and routing every request below "/api" through the "/api" root
// (http_api_root.h). Other modules reach the manager through web_srv_get_mgr, from this thread,
// to add timers, and from any thread to send wake-ups to its connections. Its connections have an
// idle time-out and a limit (http_connections.h).
#pragma once

#include <mongoose.h>
#include <stdint.h>

// The thread body: binds the thread to the IP stack, prepares the manager and serves forever.
int32_t web_srv_start(void* context);
struct mg_mgr* web_srv_get_mgr(void);

// The server on a manager that is already initialised (the thread's, or a test's on the
// in-memory transport): its wake-up channel, the root routes and the listener on `url`. Once.
void web_server_serve(struct mg_mgr* mgr, const char* url);
