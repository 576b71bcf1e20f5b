// The Matter service's thread, its record, its requests and the frames from the co-processor;
// what it does is in matter.h.
#include "matter.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <intercom.h>
#include <storage.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/record.h>
#include <vesk/core/service_serve.h>
#include <vesk_hal_rtc.h>
#include <vesk_hal_version.h>

#include "matter_cd.h"

namespace {

constexpr char kTag[] = "MatterSrv";
// Four received frames can wait for the service thread; the receive thread drops any beyond that.
constexpr uint32_t kFrameQueueLength = 4;
// One pending request; vesk_service_call_bounded bounds how long a further caller waits.
constexpr uint32_t kRequestQueueLength = 1;
constexpr uint32_t kBackendReadyWaitMs = 5000;
constexpr uint32_t kPairingCodesWaitMs = 200;
// The first frame gets a long send timeout, later frames only kFrameSendMs.
constexpr uint32_t kFirstFrameSendMs = 5000;
constexpr uint32_t kFrameSendMs = 200;

// One frame as received, on its way to the service thread.
typedef struct {
    uint8_t bytes[kMatterIntercomFrameSize];
} MatterQueuedFrame;

// The requests, in the order of their types (GetSwitchState 0 ... GetFabrics 5); none points into
// its caller's memory.
struct MatterRequestGetSwitchState {
    using Reply = bool;
    static constexpr bool kBorrowsNothing = true;
};
struct MatterRequestSetSwitchState {
    using Reply = bool;
    static constexpr bool kBorrowsNothing = true;
    bool state;
};
struct MatterRequestSetSwitchStartupMode {
    using Reply = bool;
    static constexpr bool kBorrowsNothing = true;
    MatterSwitchStartupMode mode;
};
struct MatterRequestReset {
    using Reply = bool;
    static constexpr bool kBorrowsNothing = true;
};
struct MatterCommissionReply {
    size_t window_duration;  // 0: no codes
    MatterPairingCodes codes;
};
struct MatterRequestCommission {
    using Reply = MatterCommissionReply;
    static constexpr bool kBorrowsNothing = true;
};
struct MatterRequestGetFabrics {
    using Reply = MatterCommissionedFabrics;
    static constexpr bool kBorrowsNothing = true;
};

using MatterRequests = VeskServiceRequests<MatterRequestGetSwitchState, MatterRequestSetSwitchState,
                                           MatterRequestSetSwitchStartupMode, MatterRequestReset,
                                           MatterRequestCommission, MatterRequestGetFabrics>;

}  // namespace

// Every field but pubsub and cd is touched only in the service thread. `tx` is the one outgoing
// frame buffer, written and sent within a single handler.
struct Matter {
    VeskEventLoop* event_loop;
    VeskMessageQueue* frame_queue;  // MatterQueuedFrame, from "IntercomRxSrv"
    VeskServiceQueue<MatterRequests> request_queue;
    VeskPubSub* pubsub;
    IntercomChannel* intercom_ch;
    MatterCd cd;
    bool switch_state;
    MatterCommissionedFabrics fabrics;
    bool first_frame_sent;
    uint8_t tx[kMatterIntercomFrameSize];
};

namespace {

// ---- From the co-processor (thread "IntercomRxSrv": queues and returns).

void matter_forward_frame_to_thread(const uint8_t* data, size_t size, void* context) {
    auto* matter = static_cast<Matter*>(context);
    // Frames of any other size cannot be parsed and are dropped in the receive thread, before
    // queueing.
    if (size != kMatterIntercomFrameSize) {
        vesk_log_warn(kTag, "Frame of %zu bytes dropped", size);
        return;
    }
    // Timeout 0 keeps the receive thread from ever waiting for the service thread; a full queue
    // loses the frame.
    if (vesk_message_queue_put(matter->frame_queue, data, 0) != VeskStatusOk) {
        vesk_log_warn(kTag, "Frame dropped: queue full");
    }
}

// ---- In the service thread.

bool matter_send_frame(Matter* matter) {
    const uint32_t timeout = matter->first_frame_sent ? kFrameSendMs : kFirstFrameSendMs;
    // Set before the send, so even a failed first send makes later frames use the short timeout.
    matter->first_frame_sent = true;
    const size_t sent = intercom_tx(matter->intercom_ch, matter->tx, sizeof matter->tx, timeout);
    if (sent != sizeof matter->tx) {
        vesk_log_error(kTag, "%s not sent",
                       matter_intercom_frame_type_name(matter->tx[0] | matter->tx[1] << 8));
        return false;
    }
    return true;
}

bool matter_send_empty(Matter* matter, MatterIntercomFrameType type) {
    matter_frame_write_empty(type, matter->tx);
    return matter_send_frame(matter);
}

void publish(Matter* matter, const MatterEvent& event) {
    vesk_pubsub_publish(matter->pubsub, &event);
}

// A frame from the co-processor that nobody waits for: what it reports is kept and published.
void matter_apply_frame(Matter* matter, const MatterQueuedFrame& queued) {
    MatterIncomingFrame frame;
    const MatterFrameReadStatus status = matter_frame_read(queued.bytes, &frame);
    if (status == MatterFrameReadUnknownType) {
        vesk_log_error(kTag, "Other side is using a different Intercom protocol version");
        vesk_log_warn(kTag, "Frame of type %u dropped", static_cast<unsigned>(frame.type));
        return;
    }
    if (status != MatterFrameReadOk) {
        vesk_log_warn(kTag, "%s frame dropped: %s", matter_intercom_frame_type_name(frame.type),
                      matter_frame_read_status_text(status));
        return;
    }
    MatterEvent event{};
    switch (frame.type) {
        case MatterIntercomFrameTypeSwitchState:
            matter->switch_state = frame.switch_on;
            event.type = MatterEventTypeSwitchState;
            event.value = frame.switch_on;
            publish(matter, event);
            break;
        case MatterIntercomFrameTypeCommissionStatus:
            // The status and its time are kept for the fabric query. The fabric count below is
            // only stored, never published.
            matter->fabrics.last_status = frame.status;
            matter->fabrics.last_status_at = vesk_hal_rtc_get_timestamp_ms();
            event.type = MatterEventTypeCommissioning;
            event.status = frame.status;
            publish(matter, event);
            break;
        case MatterIntercomFrameTypeFabricCountUpdate:
            matter->fabrics.count = frame.fabric_count;
            break;
        default:
            // BackendReady after its wait, PairingCodes after theirs: too late to be used.
            vesk_log_warn(kTag, "%s nobody waits for, dropped",
                          matter_intercom_frame_type_name(frame.type));
            break;
    }
}

// Waits at most `timeout_ms` for a frame of `type`, blocked on the queue; a frame of another type
// that arrives meanwhile is applied as it would be at any other time, in its order.
bool matter_pick_frame_of_type(Matter* matter, MatterIntercomFrameType type, uint32_t timeout_ms,
                               MatterIncomingFrame* out) {
    // Unsigned tick differences stay correct across a tick counter wrap. Each wait uses only the
    // remaining limit - spent, so the total never exceeds timeout_ms.
    const uint32_t start = vesk_get_tick();
    const uint32_t limit = vesk_ms_to_ticks(timeout_ms);
    for (;;) {
        const uint32_t spent = vesk_get_tick() - start;
        if (spent >= limit) return false;
        MatterQueuedFrame queued;
        if (vesk_message_queue_get(matter->frame_queue, &queued, limit - spent) != VeskStatusOk)
            return false;
        // A matching frame is consumed here and never applied. Any other frame, including a
        // malformed one, goes through matter_apply_frame, so it is still stored or logged in
        // arrival order.
        if (matter_frame_read(queued.bytes, out) == MatterFrameReadOk && out->type == type)
            return true;
        matter_apply_frame(matter, queued);
    }
}

void matter_handle_frame(void* object, void* context) {
    auto* matter = static_cast<Matter*>(context);
    MatterQueuedFrame queued;
    // The event loop signals once for a non-empty queue. The zero-timeout loop drains every frame
    // queued so far.
    while (vesk_message_queue_get(static_cast<VeskMessageQueue*>(object), &queued, 0) ==
           VeskStatusOk) {
        matter_apply_frame(matter, queued);
    }
}

bool matter_send_initialization_and_await_ready(Matter* matter) {
    // calloc zeroes every field the frame writer reads but nothing below sets. The buffer is freed
    // as soon as the frame is serialised into tx.
    auto* init = static_cast<MatterInitialization*>(memmgr_calloc(1, sizeof(MatterInitialization)));
    matter_cd_prepare_initialization_frame(&matter->cd, init);
    init->hardware_version_num = vesk_hal_version_get_hw_version();
    const char* text = vesk_hal_version_get_hw_version_code();
    // A hardware version of 0 means none is known. Both the number and the text then switch to the
    // fallback pair, so they stay consistent.
    if (init->hardware_version_num == 0) {
        init->hardware_version_num = kMatterFallbackHardwareVersion;
        text = kMatterFallbackHardwareVersionText;
    }
    snprintf(init->hardware_version_str, sizeof init->hardware_version_str, "%s", text);
    matter_frame_write_initialization(*init, matter->tx);
    memmgr_free(init);
    if (!matter_send_frame(matter)) return false;
    MatterIncomingFrame frame;
    // Other frames arriving within the 5 s wait are applied as usual. A BackendReady that comes
    // later is dropped as unexpected.
    if (!matter_pick_frame_of_type(matter, MatterIntercomFrameTypeBackendReady, kBackendReadyWaitMs,
                                   &frame))
        return false;
    vesk_log_info(kTag, "Backend ready");
    return true;
}

// ---- The requests, in list order.

bool handle_get_switch_state(Matter* matter, MatterRequestGetSwitchState&) {
    // The cached state, updated by SwitchState frames and by the set request; no frame is
    // exchanged.
    return matter->switch_state;
}

bool handle_set_switch_state(Matter* matter, MatterRequestSetSwitchState& request) {
    // The cache is updated before the send and is not rolled back when the send fails.
    matter->switch_state = request.state;
    matter_frame_write_switch_state(request.state, matter->tx);
    return matter_send_frame(matter);
}

bool handle_set_switch_startup_mode(Matter* matter, MatterRequestSetSwitchStartupMode& request) {
    // Checked here too, because the request carries a mode value and is handled in this thread.
    if (request.mode >= MatterSwitchStartupModeMAX) return false;
    matter_frame_write_switch_startup_mode(request.mode, matter->tx);
    return matter_send_frame(matter);
}

bool handle_reset(Matter* matter, MatterRequestReset&) {
    return matter_send_empty(matter, MatterIntercomFrameTypeReset);
}

MatterCommissionReply handle_commission(Matter* matter, MatterRequestCommission&) {
    // A zeroed reply (window_duration 0) tells the caller that no codes came.
    MatterCommissionReply reply{};
    if (!matter_send_empty(matter, MatterIntercomFrameTypeCommission)) return reply;
    MatterIncomingFrame frame;
    if (!matter_pick_frame_of_type(matter, MatterIntercomFrameTypePairingCodes, kPairingCodesWaitMs,
                                   &frame)) {
        vesk_log_error(kTag, "Commissioning response timeout");
        return reply;
    }
    vesk_log_info(kTag, "Pairing codes received");
    reply.codes = frame.codes;
    // The window length is the constant, not a value from the co-processor's frame.
    reply.window_duration = kMatterCommissioningWindowS;
    return reply;
}

MatterCommissionedFabrics handle_get_fabrics(Matter* matter, MatterRequestGetFabrics&) {
    return matter->fabrics;
}

// The handlers must be listed in MatterRequests' order; each is bound to the request type at the
// same position.
constexpr auto kMatterHandlers =
    vesk_service_handlers<MatterRequests, handle_get_switch_state, handle_set_switch_state,
                          handle_set_switch_startup_mode, handle_reset, handle_commission,
                          handle_get_fabrics>();

// The loop, queues and handlers are set up before the intercom channel opens, so no frame arrives
// without a queue to take it. Initialisation runs here, before the record exists, so no request
// can interleave with it. A failed initialisation is only logged; the service still starts.
Matter* matter_srv_alloc() {
    auto* matter = static_cast<Matter*>(memmgr_calloc(1, sizeof(Matter)));
    matter->event_loop = vesk_event_loop_alloc();
    matter->frame_queue = vesk_message_queue_alloc(kFrameQueueLength, sizeof(MatterQueuedFrame));
    matter->request_queue = vesk_service_queue_alloc<MatterRequests>(kRequestQueueLength);
    matter->pubsub = vesk_pubsub_alloc();
    // MAX marks "no commissioning status received yet"; status_text maps it to null.
    matter->fabrics.last_status = MatterCommissioningStatusMAX;
    matter_cd_init(&matter->cd, static_cast<Storage*>(vesk_record_open(RECORD_STORAGE)));
    vesk_event_loop_subscribe_message_queue(matter->event_loop, matter->frame_queue,
                                            VeskEventLoopEventIn, matter_handle_frame, matter);
    vesk_service_serve_on_loop<kMatterHandlers>(matter->event_loop, matter->request_queue, matter);
    auto* intercom = static_cast<Intercom*>(vesk_record_open(RECORD_INTERCOM));
    matter->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdMatter,
                                                matter_forward_frame_to_thread, matter);
    if (!matter_send_initialization_and_await_ready(matter)) {
        vesk_log_error(kTag, "initialization timed out");
    }
    return matter;
}

template <typename Request>
bool call(Matter* matter, const Request& request, typename Request::Reply* reply) {
    vesk_check(matter != nullptr);
    if (vesk_service_call_bounded(matter->request_queue, request, reply,
                                  vesk_ms_to_ticks(kMatterCallTimeoutMs)))
        return true;
    vesk_log_error(kTag, "Request failed");
    return false;
}

}  // namespace

int32_t matter_srv(void*) {
    Matter* matter = matter_srv_alloc();
    vesk_record_create(RECORD_MATTER, matter);
    // The record becomes visible only after initialisation has finished or timed out; the loop
    // never returns.
    for (;;) vesk_event_loop_run(matter->event_loop);
}

bool matter_get_switch_state(Matter* matter, bool* state) {
    vesk_check(state != nullptr);
    return call(matter, MatterRequestGetSwitchState{}, state);
}

bool matter_set_switch_state(Matter* matter, bool state) {
    bool sent = false;
    // True only when the request was handled and the frame really went out.
    return call(matter, MatterRequestSetSwitchState{state}, &sent) && sent;
}

bool matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode) {
    vesk_check(mode < MatterSwitchStartupModeMAX);
    bool sent = false;
    return call(matter, MatterRequestSetSwitchStartupMode{mode}, &sent) && sent;
}

bool matter_factory_reset(Matter* matter) {
    bool sent = false;
    return call(matter, MatterRequestReset{}, &sent) && sent;
}

size_t matter_enable_commissioning(Matter* matter, VeskString* qr_code, VeskString* manual_code) {
    vesk_check(qr_code != nullptr && manual_code != nullptr);
    MatterCommissionReply reply{};
    // Returns 0 both when the call failed and when the co-processor sent no codes; the strings are
    // then left untouched.
    if (!call(matter, MatterRequestCommission{}, &reply) || reply.window_duration == 0) return 0;
    vesk_string_set_str(qr_code, reply.codes.qr_code);
    vesk_string_set_str(manual_code, reply.codes.manual_code);
    return reply.window_duration;
}

void matter_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* fabrics) {
    vesk_check(fabrics != nullptr);
    if (!call(matter, MatterRequestGetFabrics{}, fabrics)) {
        *fabrics = MatterCommissionedFabrics{0, MatterCommissioningStatusMAX, 0};
    }
}

VeskPubSub* matter_get_pubsub(Matter* matter) {
    vesk_check(matter != nullptr);
    return matter->pubsub;
}

void matter_get_wanted_cd_selection(Matter* matter, VeskString* name) {
    vesk_check(matter != nullptr && name != nullptr);
    matter_cd_get_wanted(&matter->cd, name);
}

void matter_get_de_facto_cd_selection(Matter* matter, VeskString* name) {
    vesk_check(matter != nullptr && name != nullptr);
    matter_cd_get_de_facto(&matter->cd, name);
}

bool matter_set_wanted_cd_selection(Matter* matter, const char* name) {
    vesk_check(matter != nullptr);
    return matter_cd_set_wanted(&matter->cd, name);
}

const char* matter_commissioning_status_text(MatterCommissioningStatus status) {
    switch (status) {
        case MatterCommissioningStatusStarted:
            return "started";
        case MatterCommissioningStatusComplete:
            return "complete";
        case MatterCommissioningStatusFailed:
            return "failed";
        default:
            // Null for any other value, including MatterCommissioningStatusMAX; callers skip
            // printing then.
            return nullptr;
    }
}
