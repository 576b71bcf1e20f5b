/*
 * Runs the "fetch" command: downloads a URL and either prints the response or saves it to a file
 * under /ext or /bkp. The download runs in the client's or loader's own thread. Its callbacks push
 * bytes into a stream buffer and progress statuses into a message queue, and set atomic done and
 * error flags. The command's thread drains both in fetch_run_loop until the download is finished
 * and nothing is left. fetch_command allocates the buffer and queue and frees them only after the
 * client or loader is freed.
 */
#include "cli_fetch_command.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include <cli/cli_args.h>
#include <fetch_file_save_path.h>
#include <fetch_loader.h>
#include <fetch_progress.h>
#include <vesk/core/check.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/vesk_stream_buffer.h>

namespace {

// Capacity of the stream buffer that carries response text and error lines from the download
// thread.
constexpr size_t kBufferSize = 4096;
// When 10 statuses are waiting, the status callback blocks until the loop takes one.
constexpr uint32_t kStatusQueueLength = 10;
// Each loop pass waits up to 200 ms for a status, which also sets the spinner's pace.
constexpr uint32_t kStatusWaitMs = 200;
constexpr size_t kPrintPiece = 256;
// Totals above 2048 bytes are shown in kB; for example total 5000 and received 2500 print as
// 2kB/4kB.
constexpr uint32_t kKilobyteUnitAbove = 2048;
// For example at 45 percent, 45 * 20 / 100 gives 9 '=' cells.
constexpr uint32_t kBarCells = 20;
constexpr const char kSpinner[] = "|/-\\";

// One run's state, shared with the download's thread through the buffer, the queue and the
// done flag only.
struct Fetch {
    VeskStreamBuffer* buffer_rx;
    VeskMessageQueue* status_queue;
    // Written in the download thread and read by the loop, so both flags are atomic.
    std::atomic<bool> done;
    std::atomic<bool> error;
};

void fetch_command_print_usage() {
    printf("Usage:\r\n");
    printf(
        "fetch <url> [path] - url: http(s)://host[:port]/path, path: a file under /ext or "
        "/bkp to save the response in\r\n");
}

void send_text(Fetch* fetch, const char* text, size_t length) {
    // Waits with no timeout for room, so the download thread stalls while the loop has not drained
    // the buffer.
    vesk_stream_buffer_send(fetch->buffer_rx, text, length, VeskWaitForever);
}

void send_error_line(Fetch* fetch, const char* text) {
    // A red "Error:" prefix, then a reset; the error flag is set after the line is queued.
    VeskString* line = vesk_string_alloc_printf("\033[31mError: \033[0m%s\r\n", text);
    send_text(fetch, vesk_string_get_cstr(line), vesk_string_size(line));
    vesk_string_free(line);
    fetch->error = true;
}

// The download client's callbacks (printed form), in its thread.
void fetch_client_callback_raw_data(const uint8_t* data, size_t size, void* context) {
    vesk_check(context);
    send_text(static_cast<Fetch*>(context), reinterpret_cast<const char*>(data), size);
}

void fetch_client_callback_header(const char* head, size_t length, void* context) {
    vesk_check(context);
    send_text(static_cast<Fetch*>(context), head, length);
}

void fetch_client_callback_error(const char* text, void* context) {
    vesk_check(context);
    send_error_line(static_cast<Fetch*>(context), text);
}

// The fetch loader's callbacks (saved form), in its thread.
void fetch_client_callback_status(FetchClientStatus status, void* context) {
    vesk_check(context);
    // The status is copied into the queue by value.
    vesk_message_queue_put(static_cast<Fetch*>(context)->status_queue, &status, VeskWaitForever);
}

void fetch_loader_callback_state(const VeskString* text, void* context) {
    vesk_check(context);
    // The loader's error lines carry the client's error texts; its other states are not shown.
    constexpr const char kError[] = "Error: ";
    const char* line = vesk_string_get_cstr(text);
    // Lines not starting with "Error: " are dropped; for example "Error: timeout\r\n" is sent as
    // "timeout".
    if (strncmp(line, kError, strlen(kError)) != 0) return;
    VeskString* reason = vesk_string_alloc_set_str(line + strlen(kError));
    vesk_string_trim(reason, "\r\n");
    send_error_line(static_cast<Fetch*>(context), vesk_string_get_cstr(reason));
    vesk_string_free(reason);
}

void fetch_loader_callback_done(FetchLoaderDoneStatus status, void* context) {
    vesk_check(context);
    auto* fetch = static_cast<Fetch*>(context);
    // The error flag is set before done, so the loop sees it once done ends the run.
    if (status != FetchLoaderDoneStatusSuccess) fetch->error = true;
    fetch->done = true;
}

void print_status(const FetchClientStatus& status) {
    const double speed = status.speed_bytes_per_sec / 1024.0;
    // When the total is unknown, only speed and kilobytes so far are shown. The leading \r and
    // trailing spaces overwrite the previous status line.
    if (status.total_download_size == 0) {
        printf("\033[42m\033[30m\rDownloaded: \033[0m%8.2fkB/s, Total: %zukB        ", speed,
               static_cast<size_t>(status.received_download_size / 1024));
        fflush(stdout);
        return;
    }
    size_t received = status.received_download_size;
    size_t total = status.total_download_size;
    const char* unit = "B";
    if (total > kKilobyteUnitAbove) {
        received /= 1024;
        total /= 1024;
        unit = "kB";
    }
    // The percentage uses the raw byte counts, not the divided ones.
    const uint32_t percent =
        fetch_progress_percent(status.received_download_size, status.total_download_size);
    printf("\033[42m\033[30m\rDownloaded: [%3u%%]\033[0m [", static_cast<unsigned>(percent));
    const uint32_t filled = percent * kBarCells / 100;
    for (uint32_t cell = 0; cell < kBarCells; ++cell) putchar(cell < filled ? '=' : ' ');
    printf("] %8.2f kB/s, %zu%s/%zu%s        ", speed, received, unit, total, unit);
    fflush(stdout);
}

// Bytes above 0x0F and line ends as they are, other control bytes as their hex value.
void print_received(Fetch* fetch) {
    uint8_t piece[kPrintPiece];
    size_t got;
    while ((got = vesk_stream_buffer_receive(fetch->buffer_rx, piece, sizeof piece, 0)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            const uint8_t byte = piece[i];
            // For example a tab byte (0x09) prints as " [09] ". Each byte is flushed as it goes
            // out.
            if (byte > 0x0F || byte == '\r' || byte == '\n') {
                putchar(byte);
            } else {
                printf(" [%02x] ", byte);
            }
            fflush(stdout);
        }
    }
}

// Until `finished` says the download is over and everything it sent is printed.
template <typename Finished>
void fetch_run_loop(Fetch* fetch, Finished finished) {
    bool waiting = true;
    size_t spinner = 0;
    // The loop keeps running after `finished` turns true until the buffer and queue are both
    // empty, so late output is not lost.
    while (!finished() || vesk_stream_buffer_bytes_available(fetch->buffer_rx) > 0 ||
           vesk_message_queue_get_count(fetch->status_queue) > 0) {
        FetchClientStatus status;
        // Statuses take priority, and `continue` drains them before any text.
        if (vesk_message_queue_get(fetch->status_queue, &status, kStatusWaitMs) == VeskStatusOk) {
            print_status(status);
            waiting = false;
            continue;
        }
        const bool empty = vesk_stream_buffer_bytes_available(fetch->buffer_rx) == 0;
        // The spinner shows only before the first status or text arrives, cycling through four
        // characters.
        if (empty && waiting) {
            printf("\rWaiting... %c", kSpinner[spinner++ % 4]);
            fflush(stdout);
            continue;
        }
        if (!empty && waiting) {
            // Blanks the spinner line so the first text starts on a clean line.
            printf("\r%22s\r", "");
            waiting = false;
        }
        print_received(fetch);
    }
}

bool fetch_to_file(Fetch* fetch, const char* url, const char* path) {
    if (!fetch_file_save_path_allowed(path)) {
        printf("\033[31mError: Failed to open file %s\r\n\033[0m", path);
        return false;
    }
    FetchLoader* loader = fetch_loader_alloc();
    fetch_loader_set_status_callback(loader, fetch_client_callback_status, fetch);
    fetch_loader_set_state_callback(loader, fetch_loader_callback_state, fetch);
    fetch_loader_set_done_callback(loader, fetch_loader_callback_done, fetch);
    // If the loader cannot start, both flags are set so the loop ends once it has drained.
    if (!fetch_loader_run(loader, url, path)) {
        fetch->error = true;
        fetch->done = true;
    }
    fetch_run_loop(fetch, [fetch] { return fetch->done.load(); });
    printf("\r\n");
    fetch_loader_free(loader);
    if (fetch->error) {
        printf("\033[31mError: Failed to save file to %s\r\n\033[0m", path);
        return false;
    }
    printf("\033[32mFile successfully saved to %s\r\n\033[0m", path);
    return true;
}

void fetch_to_output(Fetch* fetch, const char* url) {
    FetchClient* client = fetch_client_alloc();
    fetch_client_set_context(client, fetch);
    fetch_client_set_callback_raw_data(client, fetch_client_callback_raw_data);
    fetch_client_set_callback_header(client, fetch_client_callback_header);
    fetch_client_set_callback_error(client, fetch_client_callback_error);
    fetch_client_run(client, url);
    // Here the end is taken from the client, because no done callback is set in this mode.
    fetch_run_loop(fetch, [client] { return fetch_client_is_processing_done(client); });
    printf("\r\n");
    fetch_client_free(client);
}

}  // namespace

void fetch_command(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)context;
    VeskString* url = vesk_string_alloc();
    VeskString* path = vesk_string_alloc();
    if (!args_read_string_and_trim(args, url)) {
        fetch_command_print_usage();
    } else {
        if (strstr(vesk_string_get_cstr(url), "://") == nullptr) {
            VeskString* full = vesk_string_alloc_printf("http://%s", vesk_string_get_cstr(url));
            vesk_string_set(url, full);
            vesk_string_free(full);
        }
        Fetch fetch;
        fetch.buffer_rx = vesk_stream_buffer_alloc(kBufferSize, 1);
        fetch.status_queue =
            vesk_message_queue_alloc(kStatusQueueLength, sizeof(FetchClientStatus));
        fetch.done = false;
        fetch.error = false;
        // A second word selects save-to-file; without one, the response is printed.
        if (args_read_string_and_trim(args, path)) {
            fetch_to_file(&fetch, vesk_string_get_cstr(url), vesk_string_get_cstr(path));
        } else {
            fetch_to_output(&fetch, vesk_string_get_cstr(url));
        }
        // Freed only after the loop and the client or loader are done, because their callbacks
        // write into these.
        vesk_message_queue_free(fetch.status_queue);
        vesk_stream_buffer_free(fetch.buffer_rx);
    }
    vesk_string_free(path);
    vesk_string_free(url);
}
