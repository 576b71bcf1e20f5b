// The "/api" root of the local HTTP API: every API request passes its access check and version
// gate at the headers stage, then goes through the "/api" list; the root serves "version" and
// "access" itself, and the preflight (OPTIONS) is answered for every path below "/api".
//
// The "/api" list has a fixed order of rows (HttpApiRow). Each API module registers its row at
// its position (http_api_root_register, before the web server starts, from the module's start
// hook), so a later module adds its row without editing the root; a position nobody filled is
// left out, and its requests are answered as for an unknown route.
#pragma once

#include <mongoose.h>
#include <stdint.h>

#include "http_api_access.h"
#include "http_router.h"

// The API's version; its major number is the one the gate admits.
constexpr unsigned kHttpApiSemverMajor = 9;
constexpr unsigned kHttpApiSemverMinor = 0;
constexpr unsigned kHttpApiSemverPatch = 0;

// How long a route waits for a service it calls (milliseconds): the server's thread serves every
// client, so a service that does not answer in time gets the route 503.
constexpr uint32_t kHttpApiServiceWaitMs = 1000;

typedef enum : uint8_t {
    HttpApiRowVersion = 0,
    HttpApiRowAssets,
    HttpApiRowStorage,
    HttpApiRowDisplay,
    HttpApiRowAudio,
    HttpApiRowInput,
    HttpApiRowStatus,
    HttpApiRowWifi,
    HttpApiRowUpdate,
    HttpApiRowScreen,
    HttpApiRowScreenWs,
    HttpApiRowBle,
    HttpApiRowTime,
    HttpApiRowNameGet,
    HttpApiRowNamePost,
    HttpApiRowAccount,
    HttpApiRowVorn,
    HttpApiRowMatter,
    HttpApiRowCount,
} HttpApiRow;

// Places `row` at `position` of the "/api" list (the version row is the root's own).
void http_api_root_register(HttpApiRow position, const HttpHandler* row);
// Empties every position but the root's own (for tests that start the server again).
void http_api_root_unregister_all(void);

typedef struct {
    HttpHandlersList handlers;
    ApiAccessMode access_mode;
    VeskString* access_key;
    VeskString* allowed_origins;
} ApiRootCtx;

void* http_api_root_alloc(void);
void http_api_root_free(void* context);
bool http_api_root_callback(const VeskString* rest, struct mg_connection* c,
                            struct mg_http_message* hm, void* context);
bool http_api_root_hdr_callback(const VeskString* rest, struct mg_connection* c,
                                struct mg_http_message* hm, void* context);
bool http_api_options_hdr_callback(const VeskString* rest, struct mg_connection* c,
                                   struct mg_http_message* hm, void* context);
bool http_api_options_callback(const VeskString* rest, struct mg_connection* c,
                               struct mg_http_message* hm, void* context);

// Whether the client at the far end of `c` is the computer on the USB network: the connection
// was accepted on the USB interface's address and its peer holds one of the USB network's
// DHCP lease addresses.
bool http_api_is_usb_client(const struct mg_connection* c);
