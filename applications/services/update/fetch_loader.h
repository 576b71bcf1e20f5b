// The fetch loader: one download of a url into a file on /ext or /bkp, in a thread
// "FetchLoader" that hands progress and state texts to its owner and tells it at the end whether
// the file is complete. One loader serves one download: allocate, run, wait for the done
// callback, free. Logs under "FetchLoader".
#pragma once

#include <stdint.h>

#include <vesk/core/vesk_string.h>

#include "fetch_client.h"

typedef enum {
    FetchLoaderDoneStatusSuccess = 0,
    FetchLoaderDoneStatusFailure = 1,
    FetchLoaderDoneStatusAbort = 2,
} FetchLoaderDoneStatus;

// In the thread "FetchLoader".
typedef void (*FetchLoaderStatusCallback)(FetchClientStatus status, void* context);
typedef void (*FetchLoaderStateCallback)(const VeskString* text, void* context);
// As the loader's thread stops; the file is kept only on success.
typedef void (*FetchLoaderDoneCallback)(FetchLoaderDoneStatus status, void* context);

struct FetchLoader;

FetchLoader* fetch_loader_alloc(void);
// Not running, no thread and no sink left.
void fetch_loader_free(FetchLoader* loader);

void fetch_loader_set_status_callback(FetchLoader* loader, FetchLoaderStatusCallback callback,
                                      void* context);
void fetch_loader_set_state_callback(FetchLoader* loader, FetchLoaderStateCallback callback,
                                     void* context);
void fetch_loader_set_done_callback(FetchLoader* loader, FetchLoaderDoneCallback callback,
                                    void* context);
// The largest body the download takes (kFetchClientDefaultMaxSize unless set); a longer one
// ends as Failure. Not while running.
void fetch_loader_set_max_size(FetchLoader* loader, uint32_t max_size);

// Starts downloading `url` into `path`; false (with a warning) while a run is active.
bool fetch_loader_run(FetchLoader* loader, const char* url, const char* path);
// Aborts a running download (the done status is then Abort and the file is removed), waiting up
// to 5000 ms for the loader to finish.
void fetch_loader_forced_done(FetchLoader* loader);
