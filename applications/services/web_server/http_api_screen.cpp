// The screen routes; see http_api_screen.h.
#include "http_api_screen.h"

#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>
#include <gui.h>
#include <toolbox/json_field.h>
#include <toolbox/rle.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/list.h>
#include <vesk/core/log.h>
#include <vesk/core/mutex.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

#include "http_api_root.h"
#include "http_reply.h"
#include "network.h"
#include "screen_frame.h"

namespace {

constexpr char kTag[] = "ApiScreen";
constexpr size_t kFrameThreadStackSize = 1024;
// The wait is short on purpose: the frame thread and the "WebSrv" sender each give up and skip a
// frame rather than block on the other.
constexpr uint32_t kFrameMutexWaitMs = 10;
// One past both display ids (0 front, 1 back). It marks a client that has not chosen yet, selects
// the idle counter in count_of, and stands for "nothing to send" from the frame thread.
constexpr uint8_t kNoDisplay = 2;
// The RLE block for the front display is 3 bytes, one RGB888 pixel.
constexpr size_t kFrontBlockSize = 3;
constexpr size_t kBackBlockSize = 2;

// The values index kModeNames, so the order of the enumerators must match that array.
typedef enum : uint8_t {
    ApiStreamingModeIdle = 0,
    ApiStreamingModeSingleScreen = 1,
    ApiStreamingModeDualScreen = 2,
} ApiStreamingMode;

// The heartbeat cycle: Idle or Active becomes RequestingPing when the timer fires, and WaitingPong
// once the ping is sent. A pong, or a ping from the client, returns it to Idle or Active. A second
// timer tick while still waiting sets Invalid, and the connection is closed.
typedef enum : uint8_t {
    StreamClientStateIdle = 0,
    StreamClientStateActive = 1,
    StreamClientStateRequestingPing = 2,
    StreamClientStateWaitingPong = 3,
    StreamClientStateInvalid = 4,
} StreamClientState;

struct ApiStreamingCtx;

// One per websocket. It is allocated in api_streaming_client_connection_open and freed in
// api_streaming_client_connection_close, and while it lives it is both a member of the clients
// list and the connection's context.
struct StreamClientCtx {
    VeskListLink<StreamClientCtx> link;
    struct mg_connection* conn;  // used on "WebSrv" only
    unsigned long conn_id;       // what "FrameUpd" wakes
    struct mg_timer* heartbeat_timer;
    // Stays kNoDisplay until the first valid choice. Through count_of it also decides which of the
    // three counters holds this client.
    uint8_t display_id;
    StreamClientState state;
    ApiStreamingCtx* context;
};

typedef VeskList<StreamClientCtx, &StreamClientCtx::link> StreamClientList;

// One per "screen/ws" row, shared by "WebSrv" and "FrameUpd". clients_lock guards the list, the
// three counts and the mode. mutex guards display_id, both buffers and frame_size.
struct ApiStreamingCtx {
    VeskMutex* clients_lock;
    StreamClientList clients;
    // Each client sits in exactly one of these three counters, chosen by its display_id, so the
    // three add up to the length of the list.
    uint8_t idle_clients_count;
    uint8_t front_clients_count;
    uint8_t back_clients_count;
    ApiStreamingMode mode;
    VeskMutex* mutex;
    VeskThread* thread;
    // Set by "WebSrv" in api_streaming_stop_thread and polled by the frame thread once per loop.
    volatile bool stop;
    Gui* gui;
    // Refreshed on every connection open. The frame thread passes it to mg_wakeup.
    struct mg_mgr* mgr;
    uint8_t display_id;
    // Length of the compressed frame held in compressed_buffer; it stays 0 until a frame has been
    // compressed since the thread started.
    size_t frame_size;
    uint8_t* compressed_buffer;
    uint8_t* raw_buffer;
};

// ---- The single frame --------------------------------------------------------------------------

bool screen_get(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                void*) {
    // Only the exact "screen" path is served here; a longer rest returns false so other rows can
    // take the request.
    if (vesk_string_size(rest) != 0) return false;
    char value[3];
    // The 3-byte buffer holds one character, its terminator and a spare byte. Only a length of
    // exactly 1 passes, so "01", "", "2" or a missing variable all get 400.
    const int n = mg_http_get_var(&hm->query, "display", value, sizeof value);
    if (n != 1 || (value[0] != '0' && value[0] != '1')) {
        http_reply_error(c, hm, 400, "Wrong display");
        return true;
    }
    // The GUI is a service of its own: this thread never waits for one that does not run.
    if (!vesk_record_exists(RECORD_GUI)) {
        http_reply_error(c, hm, 503, "Display not available");
        return true;
    }
    Gui* gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    // A single buffer of kScreenBackFrameSize bytes receives either display's copy;
    // screen_frame_copy returns how many bytes it filled.
    auto* frame = static_cast<uint8_t*>(malloc(kScreenBackFrameSize));
    // '0' maps to 0 (front) and '1' to 1 (back).
    const auto display = static_cast<GuiDisplayId>(value[0] - '0');
    const size_t len = screen_frame_copy(gui, display, frame);
    // The GUI record is closed as soon as the copy is made, before the base64 reply is formatted.
    vesk_record_close(RECORD_GUI);
    // The 32 spare bytes leave room for the 25-character content-type line appended below.
    char headers[kHttpReplyHeadersSize + 32];
    http_reply_headers(hm, false, headers, kHttpReplyHeadersSize);
    strcat(headers, "Content-Type: image/bmp\r\n");
    // %M with mg_print_base64 encodes len bytes; for example the 3456 front bytes become 4608
    // base64 characters, followed by "\r\n".
    mg_http_reply(c, 200, headers, "%M\r\n", mg_print_base64, len, frame);
    free(frame);
    return true;
}

// ---- The frame thread --------------------------------------------------------------------------

constexpr const char* kModeNames[] = {"Idle", "SingleScreen", "DualScreen"};

// Under clients_lock.
void api_streaming_update_mode(ApiStreamingCtx* ctx) {
    // The previous mode is kept only so that a log line is written when the mode actually changes.
    const ApiStreamingMode before = ctx->mode;
    // For example, one front client and no back client gives SingleScreen; one of each gives
    // DualScreen. Idle clients never affect the mode.
    if (ctx->front_clients_count > 0 && ctx->back_clients_count > 0) {
        ctx->mode = ApiStreamingModeDualScreen;
    } else if (ctx->front_clients_count > 0 || ctx->back_clients_count > 0) {
        ctx->mode = ApiStreamingModeSingleScreen;
    } else {
        ctx->mode = ApiStreamingModeIdle;
    }
    if (ctx->mode != before) vesk_log_info(kTag, "Streaming mode %s", kModeNames[ctx->mode]);
}

// Runs on "FrameUpd" after each pause and picks the display that the next grab copies.
void api_streaming_update_display_id(ApiStreamingCtx* ctx) {
    ApiStreamingMode mode;
    bool front_watched;
    {
        VeskMutexLock lock(ctx->clients_lock);
        mode = ctx->mode;
        front_watched = ctx->front_clients_count > 0;
    }
    // If the frame mutex is busy, the display stays unchanged for another round.
    if (vesk_mutex_acquire(ctx->mutex, kFrameMutexWaitMs) != VeskStatusOk) return;
    // DualScreen alternates the display every round (front, back, front, ...), so each display is
    // grabbed on every other pause.
    if (mode == ApiStreamingModeDualScreen) {
        ctx->display_id =
            ctx->display_id == GuiDisplayIdFront ? GuiDisplayIdBack : GuiDisplayIdFront;
    } else if (mode == ApiStreamingModeSingleScreen) {
        // SingleScreen points at whichever display has clients. Idle leaves display_id as it was.
        ctx->display_id = front_watched ? GuiDisplayIdFront : GuiDisplayIdBack;
    }
    // The raw buffer is cleared on every round, even when the display stays the same.
    memset(ctx->raw_buffer, 0, kApiStreamingRawSize);
    vesk_mutex_release(ctx->mutex);
}

// Grabs and compresses the current display's frame; its display, or kNoDisplay when it did not
// fit or the frame buffers were busy.
uint8_t api_streaming_grab_frame(ApiStreamingCtx* ctx) {
    // If "WebSrv" holds the mutex while sending, the grab gives up after kFrameMutexWaitMs and
    // nothing is woken this round.
    if (vesk_mutex_acquire(ctx->mutex, kFrameMutexWaitMs) != VeskStatusOk) return kNoDisplay;
    const auto display = static_cast<GuiDisplayId>(ctx->display_id);
    const size_t len = screen_frame_copy(ctx->gui, display, ctx->raw_buffer);
    const size_t block = display == GuiDisplayIdFront ? kFrontBlockSize : kBackBlockSize;
    // Compresses into the 7000-byte buffer and returns false when the result does not fit; such a
    // frame wakes no client.
    const bool fits = rle_compress(ctx->raw_buffer, len, ctx->compressed_buffer,
                                   kApiStreamingCompressedSize, block, &ctx->frame_size);
    vesk_mutex_release(ctx->mutex);
    return fits ? static_cast<uint8_t>(display) : kNoDisplay;
}

int32_t api_streaming_frame_update_thread(void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    // The network record and the thread's network state are held for the thread's whole life and
    // released in reverse order after the loop; this thread calls mg_wakeup below.
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    while (!ctx->stop) {
        bool watched;
        {
            VeskMutexLock lock(ctx->clients_lock);
            // While every client is still idle, or none is connected, nothing is grabbed.
            watched = ctx->mode != ApiStreamingModeIdle;
        }
        const uint8_t display = watched ? api_streaming_grab_frame(ctx) : kNoDisplay;
        if (display != kNoDisplay) {
            VeskMutexLock lock(ctx->clients_lock);
            // Only the clients of the grabbed display are woken. The payload is the single display
            // byte, which api_streaming_client_send_frame checks against its client.
            for (StreamClientCtx* client = ctx->clients.front(); client != nullptr;
                 client = StreamClientList::next(client)) {
                if (client->display_id == display) {
                    mg_wakeup(ctx->mgr, client->conn_id, &display, sizeof display);
                }
            }
        }
        // The pause comes before the display switch, so the first grab after a start uses the
        // front display set in api_streaming_start_thread.
        vesk_delay_ms(kApiStreamingFramePauseMs);
        api_streaming_update_display_id(ctx);
    }
    network_deinit_current_thread();
    vesk_record_close(RECORD_NETWORK);
    return 0;
}

// On "WebSrv", with no client yet.
void api_streaming_start_thread(ApiStreamingCtx* ctx) {
    // The GUI record stays open while the thread runs and is closed in api_streaming_stop_thread.
    ctx->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    ctx->compressed_buffer = static_cast<uint8_t*>(calloc(1, kApiStreamingCompressedSize));
    ctx->raw_buffer = static_cast<uint8_t*>(calloc(1, kApiStreamingRawSize));
    // Every start, including a restart after all clients left, begins with the front display.
    ctx->display_id = GuiDisplayIdFront;
    ctx->frame_size = 0;
    ctx->stop = false;
    ctx->thread = vesk_thread_alloc_ex("FrameUpd", kFrameThreadStackSize,
                                       api_streaming_frame_update_thread, ctx);
    vesk_thread_start(ctx->thread);
}

// On "WebSrv", after the last client left, without clients_lock: the thread takes it.
void api_streaming_stop_thread(ApiStreamingCtx* ctx) {
    ctx->stop = true;
    // The join comes before the buffers are freed and the GUI record is closed, because the thread
    // uses them until it leaves its loop. The join can wait up to one pause plus one grab.
    vesk_thread_join(ctx->thread);
    vesk_thread_free(ctx->thread);
    ctx->thread = nullptr;
    vesk_record_close(RECORD_GUI);
    ctx->gui = nullptr;
    free(ctx->compressed_buffer);
    free(ctx->raw_buffer);
    ctx->compressed_buffer = nullptr;
    ctx->raw_buffer = nullptr;
}

// ---- The websocket clients (all on "WebSrv") ---------------------------------------------------

StreamClientCtx* client_of(struct mg_connection* c) {
    // This holds only after api_streaming_client_connection_open has replaced the row context with
    // the client.
    return static_cast<StreamClientCtx*>(http_connection_context(c)->context);
}

void send_text(struct mg_connection* c, const char* text) {
    mg_ws_send(c, text, strlen(text), WEBSOCKET_OP_TEXT);
}

// A ping to send or a client to close.
void api_streaming_client_serve_heartbeat(StreamClientCtx* client) {
    if (client->state == StreamClientStateRequestingPing) {
        // An empty ping.
        mg_ws_send(client->conn, "", 0, WEBSOCKET_OP_PING);
        client->state = StreamClientStateWaitingPong;
    } else if (client->state == StreamClientStateInvalid) {
        vesk_log_info(kTag, "Client %lu did not answer its ping", client->conn_id);
        // Marks the connection closing; api_streaming_client_connection_close then runs as its
        // close handler.
        client->conn->is_closing = 1;
    }
}

// The repeating timer callback, every kApiStreamingHeartbeatMs on "WebSrv". Trace: the first tick
// sets RequestingPing, a ping is sent and the state becomes WaitingPong. A pong within 10 s
// restores Active or Idle. Otherwise the next tick finds WaitingPong, sets Invalid and closes the
// client.
void api_streaming_heartbeat(void* arg) {
    auto* client = static_cast<StreamClientCtx*>(arg);
    if (client->state == StreamClientStateWaitingPong ||
        client->state == StreamClientStateInvalid) {
        client->state = StreamClientStateInvalid;
    } else {
        client->state = StreamClientStateRequestingPing;
    }
    api_streaming_client_serve_heartbeat(client);
}

void api_streaming_client_send_frame(struct mg_connection* c, const void* data, size_t len) {
    StreamClientCtx* client = client_of(c);
    // A pending ping or close is served on every wakeup as well as on the timer.
    api_streaming_client_serve_heartbeat(client);
    // Frames go only to Active clients, and only for a wakeup that carries the one display byte; a
    // client waiting for a pong gets none.
    if (client->state != StreamClientStateActive || len != 1) return;
    const uint8_t display = *static_cast<const uint8_t*>(data);
    // The client may have switched display since the thread woke it.
    if (display != client->display_id) return;
    // A client that has not taken the last frame yet skips this one.
    if (c->send.len >= kApiStreamingCompressedSize) return;
    ApiStreamingCtx* ctx = client->context;
    if (vesk_mutex_acquire(ctx->mutex, kFrameMutexWaitMs) != VeskStatusOk) return;
    // Checked again under the mutex, because in DualScreen the thread may already have moved on
    // and overwritten compressed_buffer with the other display's frame.
    if (ctx->display_id == display && ctx->frame_size > 0) {
        mg_ws_send(c, ctx->compressed_buffer, ctx->frame_size, WEBSOCKET_OP_BINARY);
    }
    vesk_mutex_release(ctx->mutex);
}

// The display a text asks for: 0 or 1, kNoDisplay for a missing or other value; false when the
// text is no JSON at all.
bool requested_display(const struct mg_str* text, uint8_t* display) {
    // The length is passed explicitly because websocket data is not null-terminated.
    cJSON* root = cJSON_ParseWithLength(text->buf, text->len);
    if (root == nullptr) return false;
    // Exactly 0 or 1: no fraction is taken for a display.
    double number = -1;
    uint8_t value = kNoDisplay;
    // For example, {"display":1} gives 1, while {"display":0.5}, a missing field or a value that
    // is not a number leaves kNoDisplay.
    if (json_field_read_number<double>(root, "display", &number) == JsonFieldStatusOk &&
        (number == 0 || number == 1)) {
        value = static_cast<uint8_t>(number);
    }
    cJSON_Delete(root);
    *display = value;
    return true;
}

// Any other value, including kNoDisplay, selects the idle counter.
uint8_t* count_of(ApiStreamingCtx* ctx, uint8_t display) {
    switch (display) {
        case GuiDisplayIdFront:
            return &ctx->front_clients_count;
        case GuiDisplayIdBack:
            return &ctx->back_clients_count;
        default:
            return &ctx->idle_clients_count;
    }
}

void api_streaming_client_choose(StreamClientCtx* client, uint8_t display) {
    ApiStreamingCtx* ctx = client->context;
    const char* answer;
    {
        VeskMutexLock lock(ctx->clients_lock);
        // Choosing the same display again changes neither the counts nor the state.
        if (client->display_id == display) {
            answer = "Same screen ignore";
        } else {
            answer = client->display_id == kNoDisplay ? "Start streaming..." : "Change screen";
            // The client moves between counters. For a first choice of front, idle goes 1 to 0,
            // front goes 0 to 1, and the mode goes from Idle to SingleScreen.
            --*count_of(ctx, client->display_id);
            ++*count_of(ctx, display);
            client->display_id = display;
            // Active is what lets api_streaming_client_send_frame send to this client.
            client->state = StreamClientStateActive;
            api_streaming_update_mode(ctx);
        }
    }
    // The answer is sent after clients_lock is released.
    send_text(client->conn, answer);
}

void api_streaming_client_on_message(struct mg_connection* c, struct mg_ws_message* wm) {
    StreamClientCtx* client = client_of(c);
    // The low four bits of the flags are the websocket opcode.
    switch (wm->flags & 0x0F) {
        case WEBSOCKET_OP_PING:
        case WEBSOCKET_OP_PONG:
            // Either kind of control frame counts as the answer, but only while a ping is
            // outstanding. Pushing the timer's expiry delays the next heartbeat by a full period
            // from now.
            if (client->state == StreamClientStateRequestingPing ||
                client->state == StreamClientStateWaitingPong) {
                client->state = client->display_id == kNoDisplay ? StreamClientStateIdle
                                                                 : StreamClientStateActive;
                client->heartbeat_timer->expire = mg_millis() + kApiStreamingHeartbeatMs;
            }
            return;
        case WEBSOCKET_OP_TEXT:
            break;
        default:
            return;  // close frames are the layer's; binary ones carry nothing for us
    }
    uint8_t display;
    if (!requested_display(&wm->data, &display)) {
        vesk_log_warn(kTag, "Client %lu sent a text that is no JSON", client->conn_id);
        c->is_closing = 1;
        return;
    }
    // While a ping is outstanding a display choice is refused, and the state is left unchanged.
    if (client->state != StreamClientStateIdle && client->state != StreamClientStateActive) {
        send_text(c, "Unknown client state");
    } else if (display == kNoDisplay) {
        send_text(c, "Wrong display value");
    } else {
        api_streaming_client_choose(client, display);
    }
}

void api_streaming_client_connection_open(struct mg_connection* c, struct mg_http_message*) {
    ConnectionContext* cc = http_connection_context(c);
    auto* ctx = static_cast<ApiStreamingCtx*>(cc->context);
    // calloc leaves the list link zeroed before push_back.
    auto* client = static_cast<StreamClientCtx*>(calloc(1, sizeof(StreamClientCtx)));
    client->conn = c;
    client->conn_id = c->id;
    client->display_id = kNoDisplay;
    client->state = StreamClientStateIdle;
    client->context = ctx;
    // A repeating timer on the connection's manager; it is freed in
    // api_streaming_client_connection_close before the client itself.
    client->heartbeat_timer = mg_timer_add(c->mgr, kApiStreamingHeartbeatMs, MG_TIMER_REPEAT,
                                           api_streaming_heartbeat, client);
    // From here on the connection's context is the client, not the row context; client_of depends
    // on this.
    cc->context = client;
    ctx->mgr = c->mgr;
    // The first client starts the thread. Start and stop both run only on "WebSrv", so the check
    // of thread needs no lock.
    if (ctx->thread == nullptr) api_streaming_start_thread(ctx);
    VeskMutexLock lock(ctx->clients_lock);
    ctx->clients.push_back(client);
    // A new client is counted as idle until it chooses a display, so the mode does not change yet.
    ctx->idle_clients_count++;
    vesk_log_info(kTag, "Client %lu connected", client->conn_id);
}

void api_streaming_client_connection_close(struct mg_connection* c) {
    ConnectionContext* cc = http_connection_context(c);
    StreamClientCtx* client = client_of(c);
    ApiStreamingCtx* ctx = client->context;
    bool last;
    {
        VeskMutexLock lock(ctx->clients_lock);
        // Removal, the count, the mode and the "last client" test all happen under one lock, so
        // the frame thread never sees them half updated.
        ctx->clients.remove(client);
        --*count_of(ctx, client->display_id);
        api_streaming_update_mode(ctx);
        last = ctx->clients.empty();
    }
    // The timer is freed before the client because its callback dereferences the client.
    mg_timer_free(&c->mgr->timers, client->heartbeat_timer);
    vesk_log_info(kTag, "Client %lu left", client->conn_id);
    free(client);
    // Zeroing drops the handlers and the context, so no hook of this module runs on the connection
    // again.
    memset(cc, 0, sizeof *cc);
    if (last) api_streaming_stop_thread(ctx);
}

// ---- The rows ----------------------------------------------------------------------------------

void* api_streaming_alloc(void) {
    // calloc starts the thread pointer as null, all counts at zero and the mode as Idle.
    auto* ctx = static_cast<ApiStreamingCtx*>(calloc(1, sizeof(ApiStreamingCtx)));
    ctx->clients_lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    ctx->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    ctx->display_id = GuiDisplayIdFront;
    return ctx;
}

size_t clients_count(ApiStreamingCtx* ctx) {
    VeskMutexLock lock(ctx->clients_lock);
    // Idle clients count too, so connections that have not yet chosen a display still use up the
    // kApiStreamingMaxClients places.
    return static_cast<size_t>(ctx->idle_clients_count) + ctx->front_clients_count +
           ctx->back_clients_count;
}

bool screen_ws(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
               void* context) {
    // Only the exact path with a websocket upgrade is taken; anything else falls through to other
    // rows.
    if (vesk_string_size(rest) != 0 || !http_is_websocket_upgrade(hm)) return false;
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    // With 4 clients connected, a fifth gets 400.
    if (clients_count(ctx) >= kApiStreamingMaxClients) {
        http_reply_error(c, hm, 400, "Exceed max clients count");
        return true;
    }
    if (!vesk_record_exists(RECORD_GUI)) {
        http_reply_error(c, hm, 503, "Display not available");
        return true;
    }
    ConnectionContext* cc = http_connection_context(c);
    // The hooks are set before the upgrade. on_open then runs api_streaming_client_connection_open
    // while the context is still the row's ApiStreamingCtx.
    cc->ws.on_open = api_streaming_client_connection_open;
    cc->ws.on_message = api_streaming_client_on_message;
    cc->on_close = api_streaming_client_connection_close;
    cc->on_wakeup = api_streaming_client_send_frame;
    cc->context = ctx;
    mg_ws_upgrade(c, hm, nullptr);
    return true;
}

// This row has no context: no alloc and no free.
const HttpHandler kScreenRow = {
    .uri = "screen",
    .method = "GET",
    .type = HttpHandlerCustom,
    .custom = {nullptr, nullptr, screen_get, nullptr},
};

// The alloc creates the shared streaming context; the free slot is null.
const HttpHandler kScreenWsRow = {
    .uri = "screen/ws",
    .method = "GET",
    .type = HttpHandlerCustom,
    .custom = {api_streaming_alloc, nullptr, screen_ws, nullptr},
};

}  // namespace

void http_api_screen_on_system_start(void) {
    http_api_root_register(HttpApiRowScreen, &kScreenRow);
    http_api_root_register(HttpApiRowScreenWs, &kScreenWsRow);
}
