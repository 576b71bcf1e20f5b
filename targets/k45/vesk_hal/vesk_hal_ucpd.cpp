#include "vesk_hal_ucpd.h"

#include <string.h>

#include <mcu/pwr.h>
#include <mcu/ucpd.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/log.h>

#include "vesk_hal_bus.h"
#include "vesk_hal_gpio.h"
#include "vesk_hal_interrupt.h"
#include "vesk_hal_resources.h"

namespace {

constexpr char kTag[] = "VeskHalUCPD";

// The 16 MHz kernel clock undivided; bit periods of 300 kbit/s at a 600 kHz half-bit clock
// (16 MHz / 27), the transition window and the inter-frame gap of the physical layer.
constexpr McuUcpdConfiguration kConfiguration = {
    .psc_ucpdclk = 0,
    .transwin = 7,
    .ifrgap = 16,
    .hbitclkdiv = 26,
    .rx_ordered_sets = 1u << McuUcpdOrderedSetSop | kMcuUcpdRxOrderedSetHardReset,
};

constexpr uint32_t kTypecEvents = kMcuUcpdFlagTypecEvt1 | kMcuUcpdFlagTypecEvt2;
constexpr uint32_t kRxEvents = kMcuUcpdFlagRxne | kMcuUcpdFlagRxOrdDet | kMcuUcpdFlagRxMsgEnd |
                               kMcuUcpdFlagRxHrstDet | kMcuUcpdFlagRxOvr;
constexpr uint32_t kTxEnds = kMcuUcpdFlagTxMsgSent | kMcuUcpdFlagTxMsgDisc | kMcuUcpdFlagTxMsgAbt |
                             kMcuUcpdFlagHrstSent | kMcuUcpdFlagHrstDisc;
constexpr uint32_t kTxEvents = kMcuUcpdFlagTxis | kTxEnds;

struct VeskHalUcpd {
    VeskHalUcpdCallbacks callbacks;
    void* context;
    uint32_t interrupts;
    uint8_t rx_ordered_set;
    uint8_t rx_buf[kVeskHalUcpdMessageMax];
    size_t rx_len;
    uint8_t tx_buf[kVeskHalUcpdMessageMax];
    size_t tx_len;
    size_t tx_pos;
    bool tx_busy;
    bool tx_notify;
    bool initialized;
};

VeskHalUcpd g_ucpd = {};

void set_interrupts(uint32_t interrupts) {
    g_ucpd.interrupts = interrupts;
    mcu_ucpd_set_interrupts(interrupts);
}

void service_receiver(uint32_t flags) {
    if (flags & kMcuUcpdFlagRxOrdDet) {
        g_ucpd.rx_ordered_set = mcu_ucpd_rx_ordered_set();
        g_ucpd.rx_len = 0;
        mcu_ucpd_clear_flags(kMcuUcpdFlagRxOrdDet);
    }
    while (mcu_ucpd_get_flags() & kMcuUcpdFlagRxne) {
        const uint8_t byte = mcu_ucpd_read_rx_data();
        if (g_ucpd.rx_len < sizeof g_ucpd.rx_buf) g_ucpd.rx_buf[g_ucpd.rx_len++] = byte;
    }
    if (flags & kMcuUcpdFlagRxOvr) mcu_ucpd_clear_flags(kMcuUcpdFlagRxOvr);
    if (flags & kMcuUcpdFlagRxMsgEnd) {
        const bool error = flags & kMcuUcpdFlagRxErr;
        mcu_ucpd_clear_flags(kMcuUcpdFlagRxMsgEnd | kMcuUcpdFlagRxErr);
        if (error) {
            if (g_ucpd.callbacks.rx_error) g_ucpd.callbacks.rx_error(g_ucpd.context);
        } else if (g_ucpd.callbacks.received) {
            g_ucpd.callbacks.received(g_ucpd.rx_ordered_set, g_ucpd.rx_buf, g_ucpd.rx_len,
                                      g_ucpd.context);
        }
        g_ucpd.rx_len = 0;
    }
    if (flags & kMcuUcpdFlagRxHrstDet) {
        mcu_ucpd_clear_flags(kMcuUcpdFlagRxHrstDet);
        if (g_ucpd.callbacks.hard_reset_received)
            g_ucpd.callbacks.hard_reset_received(g_ucpd.context);
    }
}

void service_transmitter() {
    uint32_t flags = mcu_ucpd_get_flags();
    while ((flags & kMcuUcpdFlagTxis) && g_ucpd.tx_pos < g_ucpd.tx_len) {
        mcu_ucpd_write_tx_data(g_ucpd.tx_buf[g_ucpd.tx_pos++]);
        flags = mcu_ucpd_get_flags();
    }
    if (flags & kTxEnds) {
        mcu_ucpd_clear_flags(flags & kTxEnds);
        const bool notify = g_ucpd.tx_notify;
        g_ucpd.tx_busy = g_ucpd.tx_notify = false;
        if (notify && g_ucpd.callbacks.tx_done) g_ucpd.callbacks.tx_done(g_ucpd.context);
    }
}

void ucpd_isr(void*) {
    const uint32_t flags = mcu_ucpd_get_flags() & g_ucpd.interrupts;
    if (flags & kTypecEvents) {
        mcu_ucpd_clear_flags(flags & kTypecEvents);
        uint8_t cc1 = 0, cc2 = 0;
        vesk_hal_ucpd_cc_levels(&cc1, &cc2);
        if (g_ucpd.callbacks.cc_event) g_ucpd.callbacks.cc_event(cc1, cc2, g_ucpd.context);
    }
    if (flags & (kRxEvents | kMcuUcpdFlagRxErr)) service_receiver(flags);
    service_transmitter();
}

// Claims the transmitter; false when it is busy or no line is selected.
bool claim_transmitter(bool notify) {
    vesk_check(g_ucpd.initialized);
    VeskCriticalSection critical;
    if (g_ucpd.tx_busy || !(g_ucpd.interrupts & kMcuUcpdFlagRxMsgEnd)) return false;
    g_ucpd.tx_busy = true;
    g_ucpd.tx_notify = notify;
    return true;
}

}  // namespace

void vesk_hal_ucpd_init(const VeskHalUcpdCallbacks* callbacks, void* context) {
    vesk_check(callbacks != nullptr);
    // Set up anew after a reset of the peripheral: the slot is taken again.
    if (g_ucpd.initialized)
        vesk_hal_interrupt_set_isr_ex(VeskHalInterruptIdUCPD1, VeskHalInterruptPriorityHighest,
                                      nullptr, nullptr);
    memset(&g_ucpd, 0, sizeof g_ucpd);
    g_ucpd.callbacks = *callbacks;
    g_ucpd.context = context;
    vesk_hal_gpio_init_simple(&gpio_ucpd_cc1, GpioModeAnalog);
    vesk_hal_gpio_init_simple(&gpio_ucpd_cc2, GpioModeAnalog);
    vesk_hal_bus_enable(VeskHalBusUCPD1);
    mcu_pwr_set_ucpd_dead_battery_disabled(true);
    mcu_ucpd_enable(false);
    mcu_ucpd_configure(&kConfiguration);
    mcu_ucpd_enable(true);
    mcu_ucpd_set_sink();
    mcu_ucpd_clear_flags(0xFFFFFFFFu);
    mcu_ucpd_set_detectors(true, true);
    set_interrupts(kTypecEvents);
    vesk_hal_interrupt_set_isr_ex(VeskHalInterruptIdUCPD1, VeskHalInterruptPriorityHighest,
                                  ucpd_isr, nullptr);
    g_ucpd.initialized = true;
    vesk_log_print_format(VeskLogLevelDebug, kTag, "Init OK");
}

bool vesk_hal_ucpd_is_initialized(void) {
    return g_ucpd.initialized;
}

void vesk_hal_ucpd_cc_levels(uint8_t* cc1, uint8_t* cc2) {
    *cc1 = mcu_ucpd_cc_state(1);
    *cc2 = mcu_ucpd_cc_state(2);
}

void vesk_hal_ucpd_set_detectors(bool on) {
    vesk_check(g_ucpd.initialized);
    mcu_ucpd_set_detectors(on, on);
    VeskCriticalSection critical;
    set_interrupts(on ? g_ucpd.interrupts | kTypecEvents : g_ucpd.interrupts & ~kTypecEvents);
}

void vesk_hal_ucpd_rx_start(uint8_t line) {
    vesk_check(g_ucpd.initialized && (line == 1 || line == 2));
    mcu_ucpd_set_receiver(false);
    mcu_ucpd_select_line(line);
    mcu_ucpd_clear_flags(kRxEvents | kMcuUcpdFlagRxErr | kTxEnds);
    {
        VeskCriticalSection critical;
        g_ucpd.rx_len = 0;
        g_ucpd.tx_busy = false;
        set_interrupts(g_ucpd.interrupts | kRxEvents | kMcuUcpdFlagRxErr | kTxEvents);
    }
    mcu_ucpd_set_receiver(true);
}

void vesk_hal_ucpd_rx_stop(void) {
    vesk_check(g_ucpd.initialized);
    mcu_ucpd_set_receiver(false);
    bool notify;
    {
        VeskCriticalSection critical;
        set_interrupts(g_ucpd.interrupts & kTypecEvents);
        notify = g_ucpd.tx_notify;
        g_ucpd.tx_busy = g_ucpd.tx_notify = false;
    }
    mcu_ucpd_select_line(0);
    // A transmission cut short ends here for whoever waits for it.
    if (notify && g_ucpd.callbacks.tx_done) g_ucpd.callbacks.tx_done(g_ucpd.context);
}

bool vesk_hal_ucpd_transmit(const uint8_t* bytes, size_t size, bool notify) {
    vesk_check(bytes != nullptr && size > 0 && size <= kVeskHalUcpdMessageMax);
    if (!claim_transmitter(notify)) return false;
    memcpy(g_ucpd.tx_buf, bytes, size);
    g_ucpd.tx_len = size;
    g_ucpd.tx_pos = 0;
    mcu_ucpd_set_tx_ordered_set(McuUcpdOrderedSetSop);
    mcu_ucpd_set_tx_size(static_cast<uint16_t>(size));
    mcu_ucpd_send();
    return true;
}

bool vesk_hal_ucpd_transmit_hard_reset(bool notify) {
    if (!claim_transmitter(notify)) return false;
    g_ucpd.tx_len = g_ucpd.tx_pos = 0;
    mcu_ucpd_send_hard_reset();
    return true;
}
