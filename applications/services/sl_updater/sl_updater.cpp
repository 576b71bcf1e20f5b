// The co-processor's flasher: the bootloader dialogue, the idle watchdog and the upload.
#include "sl_updater.h"

#include <inttypes.h>
#include <string.h>

#include <intercom.h>
#include <kermit/kermit.h>
#include <storage.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/vesk_stream_buffer.h>
#include <vesk_hal_power.h>
#include <vesk_hal_serial.h>
#include <vesk_hal_serial_control.h>

// Indexed by the baud throttle: row 0 is the fastest rate, and higher throttles pick slower rows.
// Each row pairs the character sent at the bootloader's speed menu with the rate the local port
// then switches to.
const SlUpdaterBaudeRate sl_updater_baudrate[kSlUpdaterBaudRates] = {
    {'4', 921600}, {'3', 460800}, {'2', 230400}, {'5', 115200}, {'1', 38400}, {'0', 9600},
};

namespace {

constexpr char kTag[] = "SlUpdater";
// Capacity of the byte buffer between the receive interrupt and the loop; also the largest chunk
// one loop turn handles.
constexpr size_t kRxBufferSize = 512;
constexpr uint32_t kTickMs = 100;
// Silence of this length fails the dialogue, except for the one extension on_idle grants while
// waiting for the install.
constexpr uint32_t kIdleMs = 3000;
constexpr uint32_t kStartBaud = 115200;
constexpr uint32_t kAutoBaudMs = 13000;
constexpr uint32_t kTxTimeoutMs = 2000;
constexpr uint32_t kImageTypeDelayMs = 10;
constexpr uint8_t kKermitTimeoutSeconds = 2;
constexpr size_t kChunkMax = kRxBufferSize;

}  // namespace

// One flashing session's state, reused across runs; inner_run resets the dialogue fields.
// serial_handle is non-null only while a run is in progress, which run, probe and free check.
struct SlUpdater {
    VeskEventLoop* event_loop;
    VeskStreamBuffer* rx_buffer;
    VeskString* rx_string;           // received text not yet consumed
    // Borrowed from sl_update_probe's caller and cleared when the probe returns.
    VeskString* bootloader_version;  // the caller's, in probe mode
    VeskHalSerialHandle* serial_handle;
    VeskEventLoopTimer* idle_timer;
    Intercom* intercom;
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    File* firmware_file;
    kermit_t* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_context;
    bool install_timeout_set;
    uint32_t install_started;  // tick of the move to WaitInstall
    uint64_t file_size;
    uint64_t file_position;
    uint32_t rx_dropped;       // bytes the receive buffer had no room for
    bool stopped;              // the dialogue has ended (the loop is told to stop)
    uint8_t chunk[kChunkMax];  // the bytes being handled (off the caller's small stack)
    uint32_t idle_ticks;       // the idle watchdog's interval
};

namespace {

// ---- Kermit's I/O.

size_t kermit_read(void* context, uint8_t* buffer, size_t size) {
    auto* u = static_cast<SlUpdater*>(context);
    const size_t n = storage_file_read(u->firmware_file, buffer, size);
    u->file_position += n;
    // Kermit pulls the image through this. The divisor is file_size + 1 so an empty file cannot
    // divide by zero; 5000 of 10000 bytes gives 500000 / 10001 = 49 percent.
    if (u->progress_callback)
        u->progress_callback(SL_UPDATER_PROGRESS_PHASE_UPLOADING,
                             static_cast<uint8_t>(u->file_position * 100 / (u->file_size + 1)),
                             u->progress_context);
    return n;
}

size_t kermit_send(void* context, const uint8_t* data, size_t size) {
    auto* u = static_cast<SlUpdater*>(context);
    return vesk_hal_serial_tx(u->serial_handle, data, size, kTxTimeoutMs);
}

const kermit_io_t kKermitIo = {kermit_read, kermit_send};

// The idle watchdog from now on at `ticks` (a start request the loop applies at its next turn,
// so a chunk handled before then restarts it with the same interval).
void start_idle(SlUpdater* u, uint32_t ticks) {
    // The interval is remembered so restart_idle reuses it; once on_idle switches to the install
    // interval, later restarts use that one too.
    u->idle_ticks = ticks;
    vesk_event_loop_timer_start(u->idle_timer, ticks);
}

void restart_idle(SlUpdater* u) {
    start_idle(u, u->idle_ticks);
}

void send_text(SlUpdater* u, const char* text) {
    (void)vesk_hal_serial_tx(u->serial_handle, reinterpret_cast<const uint8_t*>(text), strlen(text),
                             kTxTimeoutMs);
}

void send_char(SlUpdater* u, char c) {
    const char text[2] = {c, 0};
    send_text(u, text);
}

void stop(SlUpdater* u, Si917BootloaderState state) {
    // The state is recorded before the loop is told to stop, so inner_run reads the outcome after
    // the loop returns; stopped also ends on_chunk's step loop at once.
    u->bootloader_state = state;
    u->stopped = true;
    vesk_log_info(kTag, "Stopping event loop, state: %d", static_cast<int>(state));
    vesk_event_loop_stop(u->event_loop);
}

// Whether `marker` has come; if so, the text up to its end is consumed.
bool seen(SlUpdater* u, const char* marker) {
    // The search covers all unconsumed text, so a marker split across two chunks is found once its
    // tail arrives.
    const size_t at = vesk_string_search_str(u->rx_string, marker, 0);
    if (at == VESK_STRING_FAILURE) return false;
    // Dropping the text through the marker keeps the next state from matching the same output
    // again.
    vesk_string_right(u->rx_string, at + strlen(marker));
    return true;
}

// The local rate to the throttle's row, then the bootloader's 0x55 frames measured.
bool change_local_baud(SlUpdater* u) {
    const SlUpdaterBaudeRate& row = sl_updater_baudrate[u->baud_throttle];
    // The speed request leaves at the old rate before the port is suspended for the new one.
    (void)vesk_hal_serial_tx_wait_complete(u->serial_handle, kTxTimeoutMs);
    vesk_hal_serial_set_baud_rate(u->serial_handle, row.rate);
    vesk_log_info(kTag, "Reference baud set %ld", static_cast<long>(row.rate));
    // 'U' is 0x55, the pattern the detection that follows measures.
    send_char(u, 'U');
    const bool detected = vesk_hal_serial_set_auto_baud_rate(
        u->serial_handle, VeskHalSerialAutoBaudRateMode0x55Frame, kAutoBaudMs);
    // The detection holds the loop: the silence it waited through is not the bootloader's.
    restart_idle(u);
    if (!detected) {
        vesk_log_error(kTag, "Baud rate auto set failed");
        return false;
    }
    vesk_log_info(kTag, "Baud rate auto set %ld",
                  static_cast<long>(vesk_hal_serial_get_baud_rate(u->serial_handle)));
    return true;
}

// One step of the text dialogue on what has come; true when it moved on (and may move again on
// the rest).
bool dialogue_step(SlUpdater* u) {
    // States run Init, Boot, ChangeBaudRate, ChangeBaudRateNewLeader (left by on_chunk),
    // ChangeBaudRateSuccess, SetImageType, SetImageSlot, KermitInit, KermitSend (driven by
    // on_chunk) and WaitInstall. Each case returns false until its prompt has come.
    const bool nwp = u->is_stack_image;
    switch (u->bootloader_state) {
        case Si917BootloaderStateInit:
            if (!seen(u, "Enter 'U'")) return false;
            send_char(u, 'U');
            vesk_log_info(kTag, "Leader sent: %c", 'U');
            u->bootloader_state = Si917BootloaderStateBoot;
            return true;
        case Si917BootloaderStateBoot: {
            if (u->bootloader_mode == Si917BootloaderModeProbe) {
                // Probe mode consumes nothing. It copies from the version label up to the carriage
                // return, and waits until that carriage return has arrived so that a line split
                // across chunks is not cut short.
                const size_t at = vesk_string_search_str(u->rx_string, "BootLoader Version", 0);
                if (at == VESK_STRING_FAILURE) return false;
                const size_t cr = vesk_string_search_char(u->rx_string, '\r', at);
                if (cr == VESK_STRING_FAILURE) return false;
                vesk_string_set_n(u->bootloader_version, u->rx_string, at, cr - at);
                vesk_log_info(kTag, "Probe success");
                // A probe succeeds as soon as the version is read; no upload follows.
                stop(u, Si917BootloaderStateInstallSuccess);
                return false;
            }
            if (!seen(u, "Change UART Baud Rate\r\n")) return false;
            send_char(u, 'b');
            vesk_log_info(kTag, "UART Baud Rate change request sent: %c", 'b');
            u->bootloader_state = Si917BootloaderStateChangeBaudRate;
            return true;
        }
        case Si917BootloaderStateChangeBaudRate: {
            // The speed choice goes out only once the menu's 115200 line has arrived.
            if (!seen(u, "5 115200\r\n")) return false;
            const SlUpdaterBaudeRate& row = sl_updater_baudrate[u->baud_throttle];
            const char choice[2] = {row.choice, 0};
            send_text(u, choice);
            vesk_log_info(kTag, "UART Baud Rate speed request sent: %s", choice);
            if (!change_local_baud(u)) {
                stop(u, Si917BootloaderStateInstallFail);
                return false;
            }
            u->bootloader_state = Si917BootloaderStateChangeBaudRateNewLeader;
            // Returning false leaves the rest of this chunk as text. The next chunk, the first at
            // the new rate, makes on_chunk send the new leader.
            return false;
        }
        case Si917BootloaderStateChangeBaudRateSuccess:
            if (!seen(u, "Baud Rate was updated successfully!")) return false;
            vesk_log_info(kTag, "BL baud rate set to %ld",
                          static_cast<long>(sl_updater_baudrate[u->baud_throttle].rate));
            u->bootloader_state = Si917BootloaderStateSetImageType;
            return true;
        case Si917BootloaderStateSetImageType: {
            if (!seen(u, "Enter Next Command")) return false;
            // This pause blocks the loop; bytes arriving meanwhile wait in the stream buffer.
            vesk_delay_ms(kImageTypeDelayMs);
            // A stack image takes type 'B' and slot '0', an M4 image type '4' and slot '1'.
            const char type = nwp ? 'B' : '4';
            send_char(u, type);
            vesk_log_info(kTag, "Image type set to: %c", type);
            u->bootloader_state = Si917BootloaderStateSetImageSlot;
            return true;
        }
        case Si917BootloaderStateSetImageSlot: {
            if (!seen(u, nwp ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)"))
                return false;
            const char slot = nwp ? '0' : '1';
            send_char(u, slot);
            vesk_log_info(kTag, "Image slot set to: %c", slot);
            u->bootloader_state = Si917BootloaderStateKermitInit;
            return true;
        }
        case Si917BootloaderStateKermitInit:
            if (!seen(u, nwp ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)"))
                return false;
            vesk_log_warn(kTag, "Kermit init");
            // KermitSend is set before Kermit starts, so on_chunk hands the bootloader's answers
            // to Kermit from now on.
            u->bootloader_state = Si917BootloaderStateKermitSend;
            // Text from before the transfer is dropped, so WaitInstall only matches output printed
            // after the upload.
            vesk_string_reset(u->rx_string);
            if (!kermit_start(u->kermit, kKermitTimeoutSeconds)) {
                vesk_log_error(kTag, "Kermit error");
                stop(u, Si917BootloaderStateInstallFail);
            }
            return false;
        case Si917BootloaderStateWaitInstall:
            // Either marker ends the run; other text stays and waits for more.
            if (seen(u, "Upgradation Successful")) {
                vesk_log_warn(kTag, "Install success");
                stop(u, Si917BootloaderStateInstallSuccess);
            } else if (seen(u, "Upgradation Failed")) {
                vesk_log_error(kTag, "Install failed");
                stop(u, Si917BootloaderStateInstallFail);
            }
            return false;
        default:
            vesk_log_error(kTag, "Invalid state: %d", static_cast<int>(u->bootloader_state));
            stop(u, Si917BootloaderStateInstallFail);
            return false;
    }
}

void append(SlUpdater* u, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (data[i] != 0) vesk_string_push_back(u->rx_string, static_cast<char>(data[i]));
}

void enter_wait_install(SlUpdater* u) {
    vesk_log_info(kTag, "Kermit upload complete");
    u->bootloader_state = Si917BootloaderStateWaitInstall;
    // The moment of entry, the base of on_tick's install progress.
    u->install_started = vesk_get_tick();
    if (u->progress_callback)
        u->progress_callback(SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0, u->progress_context);
}

// A received chunk: Kermit's bytes while the upload runs, the text dialogue otherwise; the
// bytes after the transfer's last answer are text again.
void on_chunk(SlUpdater* u, const uint8_t* data, size_t size) {
    // Any received bytes, Kermit's or text, restart the watchdog with its current interval.
    restart_idle(u);
    size_t at = 0;
    if (u->bootloader_state == Si917BootloaderStateKermitSend) {
        // Bytes are fed one at a time so feeding stops the moment the transfer ends; `at` then
        // marks where the bootloader's text begins in this chunk.
        while (at < size && kermit_is_active(u->kermit)) {
            if (!kermit_feed_serial_data(u->kermit, data + at, 1)) {
                vesk_log_error(kTag, "Kermit error");
                stop(u, Si917BootloaderStateInstallFail);
                return;
            }
            ++at;
        }
        // While the transfer is still running, the whole chunk belonged to Kermit.
        if (kermit_is_active(u->kermit)) return;
        enter_wait_install(u);
    }
    // The first bytes after the rate change trigger the new 'U'; this chunk's text is still
    // appended and matched below.
    if (u->bootloader_state == Si917BootloaderStateChangeBaudRateNewLeader) {
        send_char(u, 'U');
        vesk_log_info(kTag, "New Leader sent: %c", 'U');
        u->bootloader_state = Si917BootloaderStateChangeBaudRateSuccess;
    }
    append(u, data + at, size - at);
    // Steps repeat while each one moves on, so several prompts in one chunk are all answered.
    // KermitSend is excluded because its bytes are fed at the top of on_chunk; the loop body is
    // empty.
    while (!u->stopped && u->bootloader_state != Si917BootloaderStateKermitSend &&
           dialogue_step(u)) {
    }
}

void on_rx(void*, void* context) {
    auto* u = static_cast<SlUpdater*>(context);
    // A timeout of 0 takes whatever is buffered without waiting, up to the size of chunk.
    const size_t n = vesk_stream_buffer_receive(u->rx_buffer, u->chunk, sizeof u->chunk, 0);
    if (n > 0) on_chunk(u, u->chunk, n);
}

// The port's receive interrupt: every byte into the buffer; what finds no room is counted.
void on_serial_rx(VeskHalSerialHandle* handle, uint32_t events, void* context) {
    auto* u = static_cast<SlUpdater*>(context);
    if (!(events & VeskHalSerialRxEventData)) return;
    while (vesk_hal_serial_rx_available(handle)) {
        const uint8_t b = vesk_hal_serial_rx(handle);
        // The interrupt cannot wait for room, so a full buffer loses the byte; the count is logged
        // and cleared when the run ends.
        if (vesk_stream_buffer_send(u->rx_buffer, &b, 1, 0) != 1) ++u->rx_dropped;
    }
}

void on_idle(void* context) {
    auto* u = static_cast<SlUpdater*>(context);
    // The first expiry in WaitInstall switches the watchdog to install_timeout_seconds instead of
    // failing; 60 seconds becomes 60000 ms in ticks. Any later expiry, or one in another state,
    // fails the run.
    if (u->bootloader_state == Si917BootloaderStateWaitInstall && !u->install_timeout_set) {
        u->install_timeout_set = true;
        start_idle(u, vesk_ms_to_ticks(u->install_timeout_seconds * 1000u));
        vesk_log_info(kTag, "Setting install timeout to %d seconds", u->install_timeout_seconds);
        return;
    }
    vesk_log_warn(kTag, "Watchdog expired");
    stop(u, Si917BootloaderStateInstallFail);
}

void on_tick(void* context) {
    auto* u = static_cast<SlUpdater*>(context);
    if (u->bootloader_state != Si917BootloaderStateWaitInstall || u->progress_callback == nullptr)
        return;
    // The bar spans the install timeout plus one idle interval, the longest wait before on_idle
    // can fail it. With 60 s that is 63000 ms, and 31500 ms elapsed shows 50 percent.
    const uint32_t total = (u->install_timeout_seconds + kIdleMs / 1000) * 1000u;
    // Ticks are converted to ms through the ticks in one second; the unsigned subtraction still
    // holds across a wrap of the tick counter.
    uint32_t elapsed = (vesk_get_tick() - u->install_started) * 1000u / vesk_ms_to_ticks(1000);
    // The clamp keeps the percentage from going past 100.
    if (elapsed > total) elapsed = total;
    u->progress_callback(SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL,
                         static_cast<uint8_t>(elapsed * 100 / total), u->progress_context);
}

bool inner_run(SlUpdater* u, Si917BootloaderMode mode, uint8_t baud_throttle) {
    // Throttle 6, which the callers' checks allow, maps to row 5, the last of the six rows.
    u->baud_throttle = baud_throttle > 5 ? 5 : baud_throttle;
    // What the previous run left behind is reset here, so one updater can run several times.
    kermit_reset_state(u->kermit);
    vesk_string_reset(u->rx_string);
    vesk_stream_buffer_reset(u->rx_buffer);
    u->install_timeout_set = false;
    u->stopped = false;
    u->bootloader_mode = mode;
    u->bootloader_state = Si917BootloaderStateInit;
    // The watchdog covers the wait for the first byte as well.
    start_idle(u, vesk_ms_to_ticks(kIdleMs));

    u->intercom = static_cast<Intercom*>(vesk_record_open(RECORD_INTERCOM));
    intercom_error_handling_disable(u->intercom);
    u->serial_handle = vesk_hal_serial_control_acquire(VeskHalSerialIdUsart2);
    vesk_hal_serial_init(u->serial_handle, kStartBaud);
    // The callback is in place before reception starts, so the first bytes already go to the
    // buffer.
    vesk_hal_serial_set_callback(u->serial_handle, nullptr, on_serial_rx, u);
    vesk_hal_serial_async_rx_start(u->serial_handle, false);

    vesk_hal_power_reset_917(true);
    const uint8_t wake = 0x00;
    (void)vesk_hal_serial_tx(u->serial_handle, &wake, 1, kTxTimeoutMs);

    // Blocks until stop() is called from a callback; the whole dialogue runs inside this loop.
    vesk_event_loop_run(u->event_loop);

    // Teardown undoes the setup: watchdog, reset, intercom and port. serial_handle goes back to
    // null, which the entry checks of run, probe and free require.
    vesk_event_loop_timer_stop(u->idle_timer);
    vesk_hal_power_reset_917(false);
    intercom_error_handling_enable(u->intercom);
    vesk_record_close(RECORD_INTERCOM);
    vesk_hal_serial_async_rx_stop(u->serial_handle);
    vesk_hal_serial_set_callback(u->serial_handle, nullptr, nullptr, nullptr);
    vesk_hal_serial_deinit(u->serial_handle);
    vesk_hal_serial_control_release(u->serial_handle);
    u->serial_handle = nullptr;
    if (u->rx_dropped > 0) {
        vesk_log_warn(kTag, "Receive buffer full: %" PRIu32 " bytes dropped", u->rx_dropped);
        u->rx_dropped = 0;
    }
    // True only if stop recorded InstallSuccess, which is also how a probe reports success.
    return u->bootloader_state == Si917BootloaderStateInstallSuccess;
}

}  // namespace

SlUpdater* sl_updater_alloc(void) {
    vesk_log_info(kTag, "Starting");
    auto* u = static_cast<SlUpdater*>(memmgr_calloc(1, sizeof(SlUpdater)));
    u->event_loop = vesk_event_loop_alloc();
    // on_tick runs every 100 ms for the updater's whole life, but reports only while waiting for
    // the install.
    vesk_event_loop_tick_set(u->event_loop, vesk_ms_to_ticks(kTickMs), on_tick, u);
    u->rx_buffer = vesk_stream_buffer_alloc(kRxBufferSize, 1);
    vesk_event_loop_subscribe_stream_buffer(u->event_loop, u->rx_buffer, VeskEventLoopEventIn,
                                            on_rx, u);
    u->rx_string = vesk_string_alloc();
    // Periodic, so an expired watchdog keeps firing until a chunk restarts it or the loop stops.
    u->idle_timer =
        vesk_event_loop_timer_alloc(u->event_loop, on_idle, VeskEventLoopTimerTypePeriodic, u);
    u->kermit = kermit_alloc(&kKermitIo, u);
    // Storage stays open for the updater's lifetime and is closed in sl_updater_free.
    u->storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    return u;
}

void sl_updater_free(SlUpdater* u) {
    // Freeing while a run is still in progress is a broken invariant.
    vesk_check(u != nullptr && u->serial_handle == nullptr);
    vesk_record_close(RECORD_STORAGE);
    kermit_free(u->kermit);
    vesk_event_loop_timer_free(u->idle_timer);
    vesk_string_free(u->rx_string);
    // The buffer is unsubscribed before it is freed, so the loop no longer refers to it.
    vesk_event_loop_unsubscribe(u->event_loop, u->rx_buffer);
    vesk_stream_buffer_free(u->rx_buffer);
    vesk_event_loop_free(u->event_loop);
    memmgr_free(u);
    vesk_log_info(kTag, "Stopped");
}

void sl_updater_set_progress_callback(SlUpdater* u, SlUpdaterProgressCallback callback,
                                      void* context) {
    u->progress_callback = callback;
    u->progress_context = context;
}

bool sl_updater_run(SlUpdater* u, const char* firmware_path, bool is_stack_image,
                    uint8_t install_timeout_seconds, uint8_t baud_throttle) {
    // The throttle may be 0..6; inner_run maps 6 to the last row.
    vesk_check(u != nullptr && firmware_path != nullptr && u->serial_handle == nullptr &&
               baud_throttle <= 6);
    u->firmware_file = storage_file_alloc(u->storage);
    bool ok = false;
    if (!storage_file_open(u->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        vesk_log_error(kTag, "Failed to open firmware file");
    } else {
        u->file_size = storage_file_size(u->firmware_file);
        u->file_position = 0;
        u->is_stack_image = is_stack_image;
        u->install_timeout_seconds = install_timeout_seconds;
        ok = inner_run(u, Si917BootloaderModeDefault, baud_throttle);
    }
    // The file is closed and freed whether or not it opened, and firmware_file is cleared so no
    // later read uses it.
    storage_file_close(u->firmware_file);
    storage_file_free(u->firmware_file);
    u->firmware_file = nullptr;
    return ok;
}

bool sl_update_probe(SlUpdater* u, uint8_t baud_throttle, VeskString* version) {
    vesk_check(u != nullptr && version != nullptr && u->serial_handle == nullptr &&
               baud_throttle <= 6);
    // Read only by the Boot state in probe mode; it is cleared afterwards so the updater keeps no
    // pointer to the caller's string.
    u->bootloader_version = version;
    const bool ok = inner_run(u, Si917BootloaderModeProbe, baud_throttle);
    u->bootloader_version = nullptr;
    return ok;
}
