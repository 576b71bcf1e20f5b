// The download client on the network layer; see fetch_client.h.
#include "fetch_client.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>

#include <mongoose.h>
#include <mongoose_fs.h>
#include <network.h>
#include <vesk_hal_cortex.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/thread.h>
#include <vesk/core/vesk_string.h>

#include "fetch_progress.h"

namespace {

constexpr char kTag[] = "FetchClient";
constexpr size_t kStackSize = 8192;
// Five seconds with no body bytes, counted from the connection's start or from the last chunk, end
// the run with "Inactivity timeout".
constexpr uint32_t kActivityTimeoutUs = 5'000'000;
// The poll waits up to this long per loop, so a forced exit or a timeout is noticed within about a
// second.
constexpr int kPollMs = 1000;
// Every 96th body chunk recomputes the speed over the bytes since the previous report and calls
// the status callback.
constexpr uint32_t kStatusEveryPackets = 96;
// A larger CA bundle is refused before it is read.
constexpr size_t kCaBundleMaxSize = 512u * 1024u;

}  // namespace

// One download at a time. fetch_client_run takes is_processing_semaphore and starts a worker
// thread that owns mgr and connection. fetch_client_end releases done_poll_semaphore to stop the
// worker's poll loop. The thread's stop returns is_processing_semaphore.
struct FetchClient {
    VeskThread* thread;
    struct mg_mgr mgr;
    struct mg_connection* connection;  // while the request's connection lives
    VeskSemaphore* done_poll_semaphore;
    VeskSemaphore* is_processing_semaphore;
    VeskString* url;
    FetchClientStatus status;
    uint64_t received;  // the whole body so far (the status holds it in 32 bits)
    uint32_t max_size;
    uint32_t started_raw_ticks;       // at the head, for the speed on close
    uint32_t started_download_ticks;  // the start of the current speed interval
    uint64_t delta_received_bytes;
    uint32_t count_receive_packets;
    VeskHalCortexTimer activity_timer;
    // Set by fetch_client_forced_done from another thread and read by the worker, hence atomic.
    std::atomic<bool> exit;
    bool headers_done;  // the head was handed out; the body flows raw
    bool length_known;
    bool ended;  // the end was signalled (error or close); later events change nothing
    FetchClientRawDataCallback callback_raw_data;
    FetchClientHeaderCallback callback_header;
    FetchClientErrorCallback callback_error;
    FetchClientStatusCallback callback_status;
    void* context;
};

namespace {

// Only the first end in a run releases the semaphore, so later close or error events cannot post a
// second release.
void fetch_client_end(FetchClient* client) {
    if (client->ended) return;
    client->ended = true;
    vesk_semaphore_release(client->done_poll_semaphore);
}

// Reports at most one error per run: once ended is set, repeats are ignored. It marks the
// connection for closing, and the close event that follows finds ended set and does nothing more.
void fetch_client_fail(FetchClient* client, struct mg_connection* c, const char* text) {
    if (client->ended) return;
    vesk_log_error(kTag, "%s", text);
    if (client->callback_error) client->callback_error(text, client->context);
    c->is_closing = 1;
    fetch_client_end(client);
}

void fetch_client_report_status(FetchClient* client) {
    if (client->callback_status) client->callback_status(client->status, client->context);
}

// The CA bundle through the network layer's file system, ending in a zero; its length, 0 when it
// is missing, empty, too large or short.
size_t fetch_client_read_ca(char** out) {
    *out = nullptr;
    struct mg_fs* fs = http_fs_get();
    size_t size = 0;
    // The file must report MG_FS_READ and a size from 1 byte up to kCaBundleMaxSize; otherwise 0
    // is returned and nothing is allocated.
    if ((fs->st(FETCH_CLIENT_CA_BUNDLE_PATH, &size, nullptr) & MG_FS_READ) == 0 || size == 0 ||
        size > kCaBundleMaxSize) {
        return 0;
    }
    void* fd = fs->op(FETCH_CLIENT_CA_BUNDLE_PATH, MG_FS_READ);
    if (fd == nullptr) return 0;
    // One byte more than the file, for the terminating zero written below.
    auto* text = static_cast<char*>(memmgr_malloc(size + 1));
    const size_t read = fs->rd(fd, text, size);
    fs->cl(fd);
    if (read != size) {
        memmgr_free(text);
        return 0;
    }
    text[size] = '\0';
    *out = text;
    return size;
}

void fetch_client_send_request(FetchClient* client, struct mg_connection* c) {
    const char* url = vesk_string_get_cstr(client->url);
    const struct mg_str host = mg_url_host(url);
    // An HTTP/1.0 request. When no Content-Length comes, only the connection's close ends the
    // body, in fetch_client_on_close.
    mg_printf(c, "GET %s HTTP/1.0\r\nHost: %.*s\r\nUser-Agent: %s\r\nAccept: */*\r\n\r\n",
              mg_url_uri(url), static_cast<int>(host.len), host.buf, FETCH_CLIENT_USER_AGENT);
}

void fetch_client_on_connect(FetchClient* client, struct mg_connection* c) {
    const char* url = vesk_string_get_cstr(client->url);
    // Plain HTTP sends at once. For HTTPS the request waits for MG_EV_TLS_HS, whose case sends it.
    if (!mg_url_is_ssl(url)) {
        fetch_client_send_request(client, c);
        return;
    }
    char* ca = nullptr;
    const size_t ca_len = fetch_client_read_ca(&ca);
    if (ca_len == 0) {
        fetch_client_fail(client, c, "Failed to read CA certificate bundle");
        return;
    }
    const struct mg_tls_opts opts = {mg_str_n(ca, ca_len), mg_url_host(url)};
    mg_tls_init(c, &opts);  // parses the bundle; a failure is an MG_EV_ERROR
    memmgr_free(ca);
}

// Raw body bytes at the start of the receive buffer.
void fetch_client_update_on_data_cb(FetchClient* client, struct mg_connection* c) {
    // The head was removed in fetch_client_on_headers, so the whole receive buffer is body; each
    // call consumes all of it.
    const size_t size = c->recv.len;
    if (size == 0 || client->ended) return;
    client->activity_timer = vesk_hal_cortex_timer_get(kActivityTimeoutUs);
    client->received += size;
    // The cap applies to the running total, so a body without a Content-Length, or longer than
    // announced, is also stopped. Example: max_size 1000, 900 already received, a 200-byte chunk
    // gives 1100, so the run fails and the chunk never reaches the raw-data callback.
    if (client->received > client->max_size) {
        char text[64];
        snprintf(text, sizeof text, "Download larger than %lu bytes",
                 static_cast<unsigned long>(client->max_size));
        mg_iobuf_del(&c->recv, 0, size);
        fetch_client_fail(client, c, text);
        return;
    }
    // Past the cap check, received is at most max_size, a uint32_t, so the cast keeps the value.
    client->status.received_download_size = static_cast<uint32_t>(client->received);
    client->delta_received_bytes += size;
    if (++client->count_receive_packets % kStatusEveryPackets == 0) {
        const uint32_t now = vesk_get_tick();
        client->status.speed_bytes_per_sec =
            fetch_progress_speed(client->delta_received_bytes, now - client->started_download_ticks,
                                 vesk_kernel_get_tick_frequency());
        client->delta_received_bytes = 0;
        client->started_download_ticks = now;
        fetch_client_report_status(client);
    }
    // The pointer is valid only during the call, since the bytes are deleted right after it.
    if (client->callback_raw_data) client->callback_raw_data(c->recv.buf, size, client->context);
    mg_iobuf_del(&c->recv, 0, size);
    // The whole body is here: a server that keeps the connection open is not waited for.
    if (client->length_known && client->received >= client->status.total_download_size) {
        c->is_closing = 1;
    }
}

void fetch_client_on_headers(FetchClient* client, struct mg_connection* c,
                             struct mg_http_message* hm) {
    // Only the first headers event of a run counts.
    if (client->headers_done || client->ended) return;
    client->headers_done = true;
    // The header callback runs before the status check, so it also sees the head of an error
    // response.
    if (client->callback_header)
        client->callback_header(hm->head.buf, hm->head.len, client->context);
    client->started_raw_ticks = vesk_get_tick();
    client->started_download_ticks = client->started_raw_ticks;
    const int code = mg_http_status(hm);
    char text[64];
    // Only codes of 400 and up fail; lower codes, 3xx included, go on to the body.
    if (code >= 400) {
        snprintf(text, sizeof text, "HTTP error %d", code);
        fetch_client_fail(client, c, text);
        return;
    }
    struct mg_str* length = mg_http_get_header(hm, "Content-Length");
    size_t total = 0;
    // A missing or unparsable Content-Length leaves length_known false; the body then runs until
    // close, and only the running cap limits it.
    if (length != nullptr && mg_to_size_t(*length, &total)) {
        if (total > client->max_size) {
            snprintf(text, sizeof text, "Download larger than %lu bytes",
                     static_cast<unsigned long>(client->max_size));
            fetch_client_fail(client, c, text);
            return;
        }
        client->length_known = true;
        client->status.total_download_size = static_cast<uint32_t>(total);
    }
    // From here on the body flows raw to the data handler, the bytes already read first.
    const size_t head = hm->head.len;
    // Clearing the protocol handler stops HTTP parsing, so later MG_EV_READ bytes reach
    // fetch_client_update_on_data_cb raw.
    c->pfn = nullptr;
    mg_iobuf_del(&c->recv, 0, head);
    // Body bytes that arrived together with the head are handed out now, not on the next read.
    fetch_client_update_on_data_cb(client, c);
}

void fetch_client_on_close(FetchClient* client, struct mg_connection* c) {
    // Cleared first, so the poll loop never marks or fails a connection the manager has closed.
    client->connection = nullptr;
    if (client->ended) return;
    if (!client->headers_done) {
        // After a forced exit, a close before any head ends the run without an error callback.
        if (!client->exit) {
            fetch_client_fail(client, c, "Connection closed without a response");
        }
        fetch_client_end(client);
        return;
    }
    // The final speed covers the whole body, from the head to the close.
    client->status.speed_bytes_per_sec =
        fetch_progress_speed(client->received, vesk_get_tick() - client->started_raw_ticks,
                             vesk_kernel_get_tick_frequency());
    fetch_client_report_status(client);
    // Example: Content-Length 1000 with 600 received gives "Incomplete body: 600 of 1000 bytes". A
    // forced exit skips this error.
    if (client->length_known && client->received < client->status.total_download_size &&
        !client->exit) {
        char text[80];
        snprintf(text, sizeof text, "Incomplete body: %lu of %lu bytes",
                 static_cast<unsigned long>(client->received),
                 static_cast<unsigned long>(client->status.total_download_size));
        fetch_client_fail(client, c, text);
    }
    fetch_client_end(client);
}

void fetch_client_mg_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* client = static_cast<FetchClient*>(c->fn_data);
    switch (ev) {
        case MG_EV_CONNECT:
            fetch_client_on_connect(client, c);
            break;
        case MG_EV_TLS_HS:
            fetch_client_send_request(client, c);
            break;
        case MG_EV_HTTP_HDRS:
            fetch_client_on_headers(client, c, static_cast<struct mg_http_message*>(ev_data));
            break;
        case MG_EV_READ:
            // Before the head, the HTTP handler still parses the bytes, so raw reads are ignored.
            if (client->headers_done) fetch_client_update_on_data_cb(client, c);
            break;
        case MG_EV_HTTP_MSG:
            // A complete message without the headers step: nothing to hand out.
            c->is_closing = 1;
            fetch_client_end(client);
            break;
        case MG_EV_ERROR:
            fetch_client_fail(client, c, static_cast<const char*>(ev_data));
            break;
        case MG_EV_CLOSE:
            fetch_client_on_close(client, c);
            break;
        default:
            break;
    }
}

int32_t fetch_client_thread_callback(void* context) {
    auto* client = static_cast<FetchClient*>(context);
    // Drains a release left over from the previous run, for example one posted by a timeout after
    // the loop had already stopped. The next release can then only come from this run's
    // fetch_client_end.
    vesk_semaphore_acquire(client->done_poll_semaphore, 0);
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    mg_mgr_init(&client->mgr);
    client->connection = mg_http_connect(&client->mgr, vesk_string_get_cstr(client->url),
                                         fetch_client_mg_handler, client);
    // Creation failure reaches only the error callback: no status is reported and the end
    // semaphore is not touched before cleanup.
    if (client->connection == nullptr) {
        const char* text = "Failed to create connection";
        vesk_log_error(kTag, "%s", text);
        if (client->callback_error) client->callback_error(text, client->context);
    } else {
        client->activity_timer = vesk_hal_cortex_timer_get(kActivityTimeoutUs);
        for (;;) {
            if (vesk_semaphore_acquire(client->done_poll_semaphore, 0) == VeskStatusOk) break;
            // On timeout the live connection is failed, which reports the error. If it has already
            // closed, the loop just stops.
            if (vesk_hal_cortex_timer_is_expired(client->activity_timer)) {
                if (client->connection != nullptr) {
                    fetch_client_fail(client, client->connection, "Inactivity timeout");
                }
                break;
            }
            // A forced exit only marks the connection; the close event then ends the run.
            if (client->exit && client->connection != nullptr) client->connection->is_closing = 1;
            mg_mgr_poll(&client->mgr, kPollMs);
            vesk_thread_yield();
        }
    }
    client->ended = true;  // the manager's close of the connection is no end of its own
    mg_mgr_free(&client->mgr);
    client->connection = nullptr;
    network_deinit_current_thread();
    vesk_record_close(RECORD_NETWORK);
    return 0;
}

// Runs when the worker stops: the thread is freed and the permit returned, which
// fetch_client_is_processing_done reads as done.
void fetch_client_thread_state_callback(VeskThread* thread, VeskThreadState state, void* context) {
    if (state != VeskThreadStateStopped) return;
    auto* client = static_cast<FetchClient*>(context);
    vesk_thread_free(thread);
    client->thread = nullptr;
    vesk_semaphore_release(client->is_processing_semaphore);
}

}  // namespace

FetchClient* fetch_client_alloc(void) {
    auto* client = static_cast<FetchClient*>(memmgr_calloc(1, sizeof(FetchClient)));
    // memmgr_calloc constructs nothing, so the atomic is constructed in place.
    new (&client->exit) std::atomic<bool>(false);
    client->done_poll_semaphore = vesk_semaphore_alloc(1, 1);
    client->is_processing_semaphore = vesk_semaphore_alloc(1, 1);
    client->url = vesk_string_alloc();
    client->max_size = kFetchClientDefaultMaxSize;
    return client;
}

void fetch_client_free(FetchClient* client) {
    vesk_check(client);
    // Freeing is allowed only when no run holds the permit.
    vesk_check(fetch_client_is_processing_done(client));
    vesk_semaphore_free(client->done_poll_semaphore);
    vesk_semaphore_free(client->is_processing_semaphore);
    vesk_string_free(client->url);
    memmgr_free(client);
}

void fetch_client_set_context(FetchClient* client, void* context) {
    vesk_check(client);
    client->context = context;
}

void fetch_client_set_callback_raw_data(FetchClient* client, FetchClientRawDataCallback callback) {
    vesk_check(client);
    client->callback_raw_data = callback;
}

void fetch_client_set_callback_header(FetchClient* client, FetchClientHeaderCallback callback) {
    vesk_check(client);
    client->callback_header = callback;
}

void fetch_client_set_callback_error(FetchClient* client, FetchClientErrorCallback callback) {
    vesk_check(client);
    client->callback_error = callback;
}

void fetch_client_set_callback_status(FetchClient* client, FetchClientStatusCallback callback) {
    vesk_check(client);
    client->callback_status = callback;
}

void fetch_client_set_max_size(FetchClient* client, uint32_t max_size) {
    vesk_check(client);
    // The worker reads max_size during a run, so it may change only between runs.
    vesk_check(fetch_client_is_processing_done(client));
    client->max_size = max_size;
}

void fetch_client_run(FetchClient* client, const char* url) {
    vesk_check(client && url);
    // The permit is taken without waiting: starting a second run while one is active is a broken
    // invariant.
    vesk_check(vesk_semaphore_acquire(client->is_processing_semaphore, 0) == VeskStatusOk);
    vesk_string_set_str(client->url, url);
    // Per-run state is reset before the thread starts, because the worker and its events read it
    // from the first event on.
    client->status = {};
    client->received = 0;
    client->delta_received_bytes = 0;
    client->count_receive_packets = 0;
    client->exit = false;
    client->headers_done = false;
    client->length_known = false;
    client->ended = false;
    client->thread =
        vesk_thread_alloc_ex("FetchClient", kStackSize, fetch_client_thread_callback, client);
    vesk_thread_set_state_callback(client->thread, fetch_client_thread_state_callback);
    vesk_thread_set_state_context(client->thread, client);
    vesk_thread_start(client->thread);
}

void fetch_client_forced_done(FetchClient* client) {
    vesk_check(client);
    // Only sets the flag. The worker sees it within about one poll, closes the connection, and the
    // run ends without an "Incomplete body" or "closed without a response" error.
    client->exit = true;
}

bool fetch_client_is_processing_done(FetchClient* client) {
    vesk_check(client);
    // A count of 1 means no run holds the permit: the worker has stopped or never started.
    return vesk_semaphore_get_count(client->is_processing_semaphore) == 1;
}
