// The download client: one GET request over HTTP or HTTPS with the network layer, in a thread
// "FetchClient" of its own, handing out the response head, the raw body, progress and errors
// through callbacks that run in that thread.
//
// A request ends with an error text (the error callback) when the connection fails, the server
// is silent for 5 s ("Inactivity timeout"), the CA bundle of an https url cannot be read
// ("Failed to read CA certificate bundle"), the status is 400 or more, the body exceeds the
// caller's bound, or the connection closes before a response head or before the body has the
// length the head gave. A request that ends without an error text delivered its whole body; one
// whose body reached the length the head gave ends there, even if the server keeps the
// connection open.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The CA bundle an https request trusts.
#define FETCH_CLIENT_CA_BUNDLE_PATH "/ext/apps_assets/ca/cacert.pem"

// The User-Agent header's text: a build setting, a desktop browser's.
#ifndef FETCH_CLIENT_USER_AGENT
#define FETCH_CLIENT_USER_AGENT                                                            \
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 " \
    "Safari/537.36"
#endif

// The body bound of a client that was given none: the largest bundle the device takes.
constexpr uint32_t kFetchClientDefaultMaxSize = 100u * 1024u * 1024u;

struct FetchClientStatus {
    uint32_t total_download_size;  // from the head's Content-Length; 0 when unknown
    uint32_t received_download_size;
    uint32_t speed_bytes_per_sec;
};

typedef void (*FetchClientRawDataCallback)(const uint8_t* data, size_t size, void* context);
typedef void (*FetchClientHeaderCallback)(const char* head, size_t length, void* context);
typedef void (*FetchClientErrorCallback)(const char* text, void* context);
typedef void (*FetchClientStatusCallback)(FetchClientStatus status, void* context);

struct FetchClient;

FetchClient* fetch_client_alloc(void);
// Not while a request runs.
void fetch_client_free(FetchClient* client);

void fetch_client_set_context(FetchClient* client, void* context);
void fetch_client_set_callback_raw_data(FetchClient* client, FetchClientRawDataCallback callback);
void fetch_client_set_callback_header(FetchClient* client, FetchClientHeaderCallback callback);
void fetch_client_set_callback_error(FetchClient* client, FetchClientErrorCallback callback);
void fetch_client_set_callback_status(FetchClient* client, FetchClientStatusCallback callback);
// The largest body taken (kFetchClientDefaultMaxSize unless set); a longer one ends the request
// with an error. Not while a request runs.
void fetch_client_set_max_size(FetchClient* client, uint32_t max_size);

// Starts the request in the thread "FetchClient". Not while a request runs.
void fetch_client_run(FetchClient* client, const char* url);
// Asks the running request to close its connection.
void fetch_client_forced_done(FetchClient* client);
// True while no request runs.
bool fetch_client_is_processing_done(FetchClient* client);
