// The USB power delivery sink on UCPD1 (power_usb_pd.h), its bytes moved by two GPDMA1 channels
// taken at Start (vesk_hal_ucpd.h): the interrupt and the two kernel timers
// only post events (and the interrupt acknowledges with GoodCRC at once); the handler, in the
// loop of "PowerSrv", hands each event to the protocol and policy (usb_pd_policy.h) and carries
// out what it answers: the receiver, the keep-alive timer, the messages, the report to the power
// service and the log.
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/mutex.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/timer.h>
#include <vesk_hal_dma.h>
#include <vesk_hal_ucpd.h>

#include "power_usb_pd.h"

namespace {

constexpr char kTag[] = "UsbPD";
constexpr uint32_t kQueueLength = 16;
constexpr uint32_t kCcPollMs = 500;
// How long a message may wait for the transmitter (one message and its GoodCRC take about
// 1 ms on the wire).
constexpr uint32_t kTxIdleWaitMs = 100;
constexpr uint8_t kOrderedSetSop = 0;

enum PdEventId : uint8_t {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
};

struct PdMessage {
    PdEventId event;
    union {
        struct {
            uint8_t cc1, cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t size;
            uint8_t data[kPdMessageBufferSize];
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
};

}  // namespace

struct PowerUsbPd {
    VeskMessageQueue* message_queue;
    VeskTimer* cc_poll_timer;
    VeskTimer* pps_keep_alive_timer;
    VeskSemaphore* tx_idle_sem;
    VeskMutex* cap_mutex;
    PdSinkState sink;  // caps, the request, the line, the message id, the partner's revision ...
    // UCPD1's receive and transmit channels, from the GPDMA1 allocator at Start.
    uint32_t rx_dma_ch;
    uint32_t tx_dma_ch;
    uint8_t cc_irq_last[2];
    Power* power;
    bool start_posted;
    // Start came and the first type-C event (or the first poll, whichever is first) has not.
    bool awaiting_first_cc;
};

namespace {

bool post(PowerUsbPd* pd, const PdMessage& message) {
    return vesk_message_queue_put(pd->message_queue, &message, 0) == VeskStatusOk;
}

// ---- Interrupt context.

void on_cc_event(uint8_t cc1, uint8_t cc2, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    // The lines settle before the next poll switches the detectors on again.
    vesk_hal_ucpd_set_detectors(false);
    if (cc1 == pd->cc_irq_last[0] && cc2 == pd->cc_irq_last[1]) return;
    pd->cc_irq_last[0] = cc1;
    pd->cc_irq_last[1] = cc2;
    PdMessage m = {};
    m.event = PdEventIdCCState;
    m.cc_state = {cc1, cc2};
    post(pd, m);
}

void on_received(uint8_t ordered_set, const uint8_t* bytes, size_t size, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdMessage m = {};
    m.event = PdEventIdRxDone;
    m.rx_done.ord_set_type = ordered_set;
    m.rx_done.size =
        static_cast<uint8_t>(size < sizeof m.rx_done.data ? size : sizeof m.rx_done.data);
    memcpy(m.rx_done.data, bytes, m.rx_done.size);
    // A message that does not fit is lost, and then not acknowledged: the source sends it again.
    if (!post(pd, m)) return;
    uint8_t ack[kPdHeaderSize];
    if (ordered_set == kOrderedSetSop && pd_good_crc_for(bytes, size, ack))
        vesk_hal_ucpd_transmit(ack, sizeof ack, false);
}

void on_rx_error(void* context) {
    PdMessage m = {};
    m.event = PdEventIdRxError;
    post(static_cast<PowerUsbPd*>(context), m);
}

void on_hard_reset(void* context) {
    PdMessage m = {};
    m.event = PdEventIdHrst;
    post(static_cast<PowerUsbPd*>(context), m);
}

void on_tx_done(void* context) {
    vesk_semaphore_release(static_cast<PowerUsbPd*>(context)->tx_idle_sem);
}

constexpr VeskHalUcpdCallbacks kCallbacks = {
    .cc_event = on_cc_event,
    .received = on_received,
    .rx_error = on_rx_error,
    .hard_reset_received = on_hard_reset,
    .tx_done = on_tx_done,
};

// ---- Timer task.

void on_cc_poll(void* context) {
    PdMessage m = {};
    m.event = PdEventIdCCPoll;
    post(static_cast<PowerUsbPd*>(context), m);
}

void on_keep_alive(void* context) {
    PdMessage m = {};
    m.event = PdEventIdPpsKeepAlive;
    post(static_cast<PowerUsbPd*>(context), m);
}

// ---- The thread "PowerSrv".

void log_actions(const PdActions& a) {
    for (uint8_t i = 0; i < a.log_count; ++i) {
        const VeskLogLevel level =
            pd_log_level(a.log[i].id) == PdLogLevelDebug ? VeskLogLevelDebug : VeskLogLevelWarn;
        vesk_log_print_format(level, kTag, pd_log_format(a.log[i].id),
                              static_cast<unsigned>(a.log[i].a), static_cast<unsigned>(a.log[i].b));
    }
}

// Every message but GoodCRC waits for the transmitter, which its end gives back.
void transmit(PowerUsbPd* pd, const PdTransmission& tx) {
    if (vesk_semaphore_acquire(pd->tx_idle_sem, vesk_ms_to_ticks(kTxIdleWaitMs)) != VeskStatusOk) {
        vesk_log_print_format(VeskLogLevelWarn, kTag, "Transmitter busy, message dropped");
        return;
    }
    // A GoodCRC the interrupt is sending holds the transmitter for its few bytes.
    for (uint32_t tries = 0; tries < kTxIdleWaitMs; ++tries) {
        const bool started = tx.hard_reset ? vesk_hal_ucpd_transmit_hard_reset(true)
                                           : vesk_hal_ucpd_transmit(tx.bytes, tx.size, true);
        if (started) return;
        vesk_delay_ms(1);
    }
    vesk_semaphore_release(pd->tx_idle_sem);
    vesk_log_print_format(VeskLogLevelWarn, kTag, "Transmitter busy, message dropped");
}

void carry_out(PowerUsbPd* pd, const PdActions& a) {
    log_actions(a);
    if (a.rx == PdRxOn) vesk_hal_ucpd_rx_start(a.rx_line);
    if (a.rx == PdRxOff) vesk_hal_ucpd_rx_stop();
    if (a.keep_alive == PdTimerStart)
        vesk_timer_start(pd->pps_keep_alive_timer, vesk_ms_to_ticks(kPdKeepAliveMs));
    if (a.keep_alive == PdTimerStop) vesk_timer_stop(pd->pps_keep_alive_timer);
    for (uint8_t i = 0; i < a.tx_count; ++i) transmit(pd, a.tx[i]);
    if (a.report) power_on_usb_pd_update(pd->power, a.report_mv, a.report_ma);
}

// Runs one of the protocol's calls on the state under the mutex, then carries out its answer.
template <typename Call>
void step(PowerUsbPd* pd, Call call) {
    PdActions a;
    vesk_mutex_acquire(pd->cap_mutex, VeskWaitForever);
    call(&pd->sink, &a);
    vesk_mutex_release(pd->cap_mutex);
    carry_out(pd, a);
}

void remember_levels(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    VeskCriticalSection critical;
    pd->cc_irq_last[0] = cc1;
    pd->cc_irq_last[1] = cc2;
}

// The first type-C event came, or the first poll did without one (nothing attached): the sink
// starts with the levels the lines show.
void begin(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    pd->awaiting_first_cc = false;
    remember_levels(pd, cc1, cc2);
    vesk_hal_ucpd_set_detectors(false);
    step(pd, [cc1, cc2](PdSinkState* s, PdActions* a) { pd_sink_start(s, cc1, cc2, a); });
}

void on_start(PowerUsbPd* pd) {
    if (!vesk_hal_dma_allocate_gpdma_channel(&pd->rx_dma_ch) ||
        !vesk_hal_dma_allocate_gpdma_channel(&pd->tx_dma_ch))
        vesk_crash("UsbPD: no free DMA channel");
    vesk_hal_ucpd_init(&kCallbacks, pd, pd->rx_dma_ch, pd->tx_dma_ch);
    pd->awaiting_first_cc = true;
    vesk_timer_start(pd->cc_poll_timer, vesk_ms_to_ticks(kCcPollMs));
}

// Every 500 ms the detectors come back on, and a change they missed while off is taken now.
void on_poll(PowerUsbPd* pd) {
    uint8_t cc1 = 0, cc2 = 0;
    vesk_hal_ucpd_cc_levels(&cc1, &cc2);
    if (pd->awaiting_first_cc) {
        begin(pd, cc1, cc2);
        return;
    }
    bool changed;
    {
        VeskCriticalSection critical;
        changed = cc1 != pd->cc_irq_last[0] || cc2 != pd->cc_irq_last[1];
    }
    if (changed) {
        remember_levels(pd, cc1, cc2);
        step(pd, [cc1, cc2](PdSinkState* s, PdActions* a) { pd_sink_cc_state(s, cc1, cc2, a); });
    }
    vesk_hal_ucpd_set_detectors(true);
}

void handle(PowerUsbPd* pd, const PdMessage& m) {
    switch (m.event) {
        case PdEventIdStart:
            on_start(pd);
            return;
        case PdEventIdCCPoll:
            on_poll(pd);
            return;
        case PdEventIdCCState: {
            const uint8_t cc1 = m.cc_state.cc1, cc2 = m.cc_state.cc2;
            if (pd->awaiting_first_cc) {
                begin(pd, cc1, cc2);
                return;
            }
            step(pd,
                 [cc1, cc2](PdSinkState* s, PdActions* a) { pd_sink_cc_state(s, cc1, cc2, a); });
            return;
        }
        case PdEventIdRxDone:
            step(pd, [&m](PdSinkState* s, PdActions* a) {
                pd_sink_rx(s, m.rx_done.ord_set_type, m.rx_done.data, m.rx_done.size, a);
            });
            return;
        case PdEventIdRxError:
            step(pd, [](PdSinkState* s, PdActions* a) { pd_sink_rx_error(s, a); });
            return;
        case PdEventIdHrst:
            step(pd, [](PdSinkState* s, PdActions* a) { pd_sink_hard_reset(s, a); });
            return;
        case PdEventIdRequest: {
            if (!pd->sink.started) return;
            const uint32_t mv = m.request_power.voltage_mv, ma = m.request_power.current_ma;
            step(pd, [mv, ma](PdSinkState* s, PdActions* a) { pd_sink_request(s, mv, ma, a); });
            return;
        }
        case PdEventIdPpsKeepAlive:
            step(pd, [](PdSinkState* s, PdActions* a) { pd_sink_keep_alive(s, a); });
            return;
    }
}

}  // namespace

PowerUsbPd* power_usb_pd_alloc(Power* power, VeskMessageQueue** queue) {
    vesk_check(power != nullptr && queue != nullptr);
    auto* pd = static_cast<PowerUsbPd*>(memmgr_calloc(1, sizeof(PowerUsbPd)));
    pd->power = power;
    pd->message_queue = vesk_message_queue_alloc(kQueueLength, sizeof(PdMessage));
    pd->cc_poll_timer = vesk_timer_alloc(on_cc_poll, VeskTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = vesk_timer_alloc(on_keep_alive, VeskTimerTypeOnce, pd);
    pd->tx_idle_sem = vesk_semaphore_alloc(1, 1);
    pd->cap_mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    pd_sink_init(&pd->sink);
    *queue = pd->message_queue;
    return pd;
}

void power_usb_pd_start(PowerUsbPd* pd) {
    vesk_check(pd != nullptr && !pd->start_posted);
    pd->start_posted = true;
    PdMessage m = {};
    m.event = PdEventIdStart;
    // Nothing else posts before Start (the peripheral and the timers are not running yet).
    vesk_check(post(pd, m));
}

void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    vesk_check(pd != nullptr);
    PdMessage m = {};
    m.event = PdEventIdRequest;
    m.request_power = {voltage_mv, current_ma};
    // Asked from the loop that empties the queue: waiting for room would wait for itself.
    if (!post(pd, m))
        vesk_log_print_format(VeskLogLevelWarn, kTag, "Request for %lu mV lost",
                              static_cast<unsigned long>(voltage_mv));
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    vesk_check(pd != nullptr && caps != nullptr);
    vesk_mutex_acquire(pd->cap_mutex, VeskWaitForever);
    *caps = pd->sink.caps;
    vesk_mutex_release(pd->cap_mutex);
}

void power_usb_pd_msg_handler(void* object, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    vesk_check(pd != nullptr);
    PdMessage m;
    while (vesk_message_queue_get(static_cast<VeskMessageQueue*>(object), &m, 0) == VeskStatusOk) {
        handle(pd, m);
    }
}
