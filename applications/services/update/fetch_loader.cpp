// The fetch loader; see fetch_loader.h.
#include "fetch_loader.h"

#include <inttypes.h>

#include <atomic>
#include <new>

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/thread.h>
#include <vesk/core/vesk_stream_buffer.h>

#include "fetch_file_save.h"

namespace {

constexpr char kTag[] = "FetchLoader";
constexpr size_t kStackSize = 2048;
// The client thread waits forever in fetch_loader_on_status when all 10 slots are full, so
// statuses are never lost; it is held back until this thread takes one.
constexpr uint32_t kStatusQueueLength = 10;
// Error texts from the client thread pass through this 512-byte buffer and are sent without
// waiting for space.
constexpr size_t kStateBufferSize = 512;
// Each loop round waits at most 200 ms for a status, so stop requests and queued error texts are
// checked at least that often.
constexpr uint32_t kStatusWaitMs = 200;
// Queued texts are read in 128-byte pieces, and each piece reaches the state callback on its own:
// a 300-byte text arrives as 128, 128 and 44 bytes.
constexpr size_t kStatePiece = 128;
// fetch_loader_forced_done checks every 100 ms for up to 5000 ms, which is 50 checks.
constexpr uint32_t kStopStepMs = 100;
constexpr uint32_t kStopWaitMs = 5000;

}  // namespace

// Used by three threads: the owner's, "FetchLoader" and "FetchClient". `error` and
// `stop_requested` are atomic because client callbacks and the owner set them while the loader
// thread reads them. The semaphore has a count of 1 while idle; fetch_loader_run takes it and the
// thread's stop releases it.
struct FetchLoader {
    VeskThread* thread;
    VeskSemaphore* is_processing_semaphore;
    VeskString* url;
    VeskString* path;
    FetchClient* fetch_client;
    // Non-null only while the loader thread runs; client data callbacks write through it.
    FetchFileSave* file_save;
    VeskMessageQueue* status_queue;
    VeskStreamBuffer* state_msg;
    std::atomic<bool> error;
    std::atomic<bool> stop_requested;
    FetchLoaderStatusCallback callback_status;
    void* callback_status_context;
    FetchLoaderStateCallback callback_state;
    void* callback_state_context;
    FetchLoaderDoneCallback callback_done;
    void* callback_done_context;
};

namespace {

// State texts from the loader thread itself go straight to the callback, wrapped in a temporary
// string that is freed right after the call.
void fetch_loader_state(FetchLoader* loader, const char* text) {
    if (loader->callback_state == nullptr) return;
    VeskString* string = vesk_string_alloc_set_str(text);
    loader->callback_state(string, loader->callback_state_context);
    vesk_string_free(string);
}

// The client's callbacks, in the thread "FetchClient".
void fetch_loader_on_status(FetchClientStatus status, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    vesk_message_queue_put(loader->status_queue, &status, VeskWaitForever);
}

// The error text crosses threads through the stream buffer, with an "Error: " prefix and a CRLF
// ending. The flag is set after the text is queued, and the loader thread reads it only after its
// loop ends.
void fetch_loader_on_error(const char* text, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    VeskString* line = vesk_string_alloc_printf("Error: %s\r\n", text);
    vesk_stream_buffer_send(loader->state_msg, vesk_string_get_cstr(line), vesk_string_size(line),
                            0);
    vesk_string_free(line);
    loader->error = true;
}

// Writes go to the file directly in the client thread. After the first error, any further data is
// dropped. A failed write sets the error and stops the request, so the download ends as Failure.
void fetch_loader_on_raw_data(const uint8_t* data, size_t size, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    if (data == nullptr || size == 0) {
        vesk_log_warn(kTag, "No data received for file write");
        return;
    }
    if (loader->error || loader->file_save == nullptr) return;
    if (!fetch_file_save_write(loader->file_save, data, size)) {
        loader->error = true;
        fetch_client_forced_done(loader->fetch_client);
    }
}

// Reads with no wait until the buffer is empty; each piece is logged and, when a state callback is
// set, passed to it.
void fetch_loader_drain_state(FetchLoader* loader) {
    char piece[kStatePiece];
    for (;;) {
        const size_t n = vesk_stream_buffer_receive(loader->state_msg, piece, sizeof piece, 0);
        if (n == 0) return;
        vesk_log_error(kTag, "Error: %.*s", static_cast<int>(n), piece);
        if (loader->callback_state) {
            VeskString* text = vesk_string_alloc_printf("%.*s", static_cast<int>(n), piece);
            loader->callback_state(text, loader->callback_state_context);
            vesk_string_free(text);
        }
    }
}

// Order: create the file, start the request unless a stop came first, and loop until the client is
// done and both the status queue and the text buffer are empty, so nothing queued late is lost.
// Then the file is removed or kept. If the file cannot be created, the error flag is set and the
// thread returns at once; the done status is then Failure, or Abort if a stop was requested.
int32_t fetch_loader_thread_callback(void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    vesk_log_debug(kTag, "Start");
    fetch_loader_state(loader, "Connecting to server...");
    const char* path = vesk_string_get_cstr(loader->path);
    loader->file_save = fetch_file_save_alloc(path);
    if (loader->file_save == nullptr) {
        vesk_log_error(kTag, "Failed to open file %s", path);
        loader->error = true;
        return 0;
    }
    // An abort that came while the file was being created needs no request.
    if (!loader->stop_requested) {
        fetch_client_run(loader->fetch_client, vesk_string_get_cstr(loader->url));
    }
    while (!fetch_client_is_processing_done(loader->fetch_client) ||
           vesk_stream_buffer_bytes_available(loader->state_msg) > 0 ||
           vesk_message_queue_get_count(loader->status_queue) > 0) {
        // Again each round: an abort may have come just before the request started.
        if (loader->stop_requested) fetch_client_forced_done(loader->fetch_client);
        FetchClientStatus status;
        if (vesk_message_queue_get(loader->status_queue, &status, kStatusWaitMs) == VeskStatusOk) {
            vesk_log_debug(kTag, "Status: %" PRIu32 "/%" PRIu32 " %" PRIu32,
                           status.received_download_size, status.total_download_size,
                           status.speed_bytes_per_sec);
            if (loader->callback_status) {
                loader->callback_status(status, loader->callback_status_context);
            }
        }
        fetch_loader_drain_state(loader);
    }
    // The file is kept only when there was neither an error nor a stop; this matches the done
    // status chosen in the stop callback.
    if (loader->error || loader->stop_requested) {
        fetch_file_save_remove(loader->file_save);
        vesk_log_error(kTag, "Error occurred during download");
    } else {
        vesk_log_debug(kTag, "File download complete to %s", path);
    }
    fetch_file_save_free(loader->file_save);
    // Cleared so that the check in fetch_loader_free holds once the thread has ended.
    loader->file_save = nullptr;
    vesk_log_debug(kTag, "Stopping thread");
    return 0;
}

// Runs as the loader thread stops. The thread object is freed here and the done status is chosen
// with Abort first, then Failure, then Success: a stop that also caused a failed write reports
// Abort.
void fetch_loader_thread_state_callback(VeskThread* thread, VeskThreadState state, void* context) {
    if (state != VeskThreadStateStopped) return;
    auto* loader = static_cast<FetchLoader*>(context);
    vesk_thread_free(thread);
    loader->thread = nullptr;
    vesk_log_debug(kTag, "Stop");
    const FetchLoaderDoneStatus done = loader->stop_requested ? FetchLoaderDoneStatusAbort
                                       : loader->error        ? FetchLoaderDoneStatusFailure
                                                              : FetchLoaderDoneStatusSuccess;
    // The callback's copy: the owner may free the loader from its own thread once it is told.
    const FetchLoaderDoneCallback callback = loader->callback_done;
    void* callback_context = loader->callback_done_context;
    // Released before the callback, so inside the callback the loader already counts as idle and
    // can be run again or freed.
    vesk_semaphore_release(loader->is_processing_semaphore);
    if (callback) callback(done, callback_context);
}

}  // namespace

FetchLoader* fetch_loader_alloc(void) {
    auto* loader = static_cast<FetchLoader*>(memmgr_calloc(1, sizeof(FetchLoader)));
    // The atomics are constructed in place because calloc memory holds no constructed objects.
    new (&loader->error) std::atomic<bool>(false);
    new (&loader->stop_requested) std::atomic<bool>(false);
    // Maximum 1, initial count 1: the loader starts idle, and the count is the running flag read
    // by forced_done and free.
    loader->is_processing_semaphore = vesk_semaphore_alloc(1, 1);
    loader->url = vesk_string_alloc();
    loader->path = vesk_string_alloc();
    loader->status_queue = vesk_message_queue_alloc(kStatusQueueLength, sizeof(FetchClientStatus));
    // A trigger level of 1 lets a receive return as soon as any byte has been queued.
    loader->state_msg = vesk_stream_buffer_alloc(kStateBufferSize, 1);
    loader->fetch_client = fetch_client_alloc();
    fetch_client_set_context(loader->fetch_client, loader);
    fetch_client_set_callback_raw_data(loader->fetch_client, fetch_loader_on_raw_data);
    fetch_client_set_callback_status(loader->fetch_client, fetch_loader_on_status);
    fetch_client_set_callback_error(loader->fetch_client, fetch_loader_on_error);
    return loader;
}

void fetch_loader_free(FetchLoader* loader) {
    vesk_check(loader);
    // Freeing requires an idle loader, so the thread and the client must both be finished.
    vesk_check(vesk_semaphore_get_count(loader->is_processing_semaphore) == 1);
    vesk_check(loader->thread == nullptr && loader->file_save == nullptr);
    fetch_client_free(loader->fetch_client);
    vesk_stream_buffer_free(loader->state_msg);
    vesk_message_queue_free(loader->status_queue);
    vesk_string_free(loader->path);
    vesk_string_free(loader->url);
    vesk_semaphore_free(loader->is_processing_semaphore);
    memmgr_free(loader);
}

void fetch_loader_set_status_callback(FetchLoader* loader, FetchLoaderStatusCallback callback,
                                      void* context) {
    vesk_check(loader);
    loader->callback_status = callback;
    loader->callback_status_context = context;
}

void fetch_loader_set_state_callback(FetchLoader* loader, FetchLoaderStateCallback callback,
                                     void* context) {
    vesk_check(loader);
    loader->callback_state = callback;
    loader->callback_state_context = context;
}

void fetch_loader_set_done_callback(FetchLoader* loader, FetchLoaderDoneCallback callback,
                                    void* context) {
    vesk_check(loader);
    loader->callback_done = callback;
    loader->callback_done_context = context;
}

void fetch_loader_set_max_size(FetchLoader* loader, uint32_t max_size) {
    vesk_check(loader);
    fetch_client_set_max_size(loader->fetch_client, max_size);
}

bool fetch_loader_run(FetchLoader* loader, const char* url, const char* path) {
    vesk_check(loader && url && path);
    // A zero wait makes a second run fail at once instead of blocking until the first one ends.
    if (vesk_semaphore_acquire(loader->is_processing_semaphore, 0) != VeskStatusOk) {
        vesk_log_warn(kTag, "Fetch loader is already running");
        return false;
    }
    vesk_string_set_str(loader->url, url);
    vesk_string_set_str(loader->path, path);
    // Both flags are reset before the thread starts, so one run's outcome never carries into the
    // next.
    loader->error = false;
    loader->stop_requested = false;
    vesk_log_debug(kTag, "Starting thread");
    loader->thread =
        vesk_thread_alloc_ex("FetchLoader", kStackSize, fetch_loader_thread_callback, loader);
    // The state callback and its context are set before the start, so the stop handling always
    // runs, even for a thread that ends at once.
    vesk_thread_set_state_callback(loader->thread, fetch_loader_thread_state_callback);
    vesk_thread_set_state_context(loader->thread, loader);
    vesk_thread_start(loader->thread);
    return true;
}

void fetch_loader_forced_done(FetchLoader* loader) {
    vesk_check(loader);
    if (vesk_semaphore_get_count(loader->is_processing_semaphore) == 1) return;  // not running
    // The request first, so that a download ending meanwhile still counts as aborted.
    loader->stop_requested = true;
    fetch_client_forced_done(loader->fetch_client);
    vesk_log_debug(kTag, "Waiting for fetch client to stop...");
    // Polls the running flag every 100 ms, returning as soon as the thread's stop has released the
    // semaphore.
    for (uint32_t waited = 0; waited < kStopWaitMs; waited += kStopStepMs) {
        if (vesk_semaphore_get_count(loader->is_processing_semaphore) == 1) return;
        vesk_log_debug(kTag, "Waiting stop...");
        vesk_delay_ms(kStopStepMs);
    }
    // After the 5000 ms the function returns even if the loader still runs; fetch_loader_free then
    // still requires the run to finish.
    if (vesk_semaphore_get_count(loader->is_processing_semaphore) != 1) {
        vesk_log_error(kTag, "Timeout waiting for fetch loader to stop");
    }
}
