/*
 * Drives the six serial ports. A fixed table gives each port its peripheral, pins, interrupt, DMA
 * requests and bus. vesk_hal_serial_init allocates the port's state into g_serial, where serial_of
 * finds it for every later call until vesk_hal_serial_deinit frees it. Bytes move in one of three
 * ways: polled through the FIFO status bits, received by interrupt through serial_isr, or by DMA
 * on two channels per port whose completions reach serial_dma_isr. Framing, baud, pin and
 * flow-control changes run with the port disabled through with_port_suspended, and each enable or
 * disable waits in wait_status for the port's acknowledge.
 */
#include "vesk_hal_serial.h"

#include <stdlib.h>

#include <mcu/gpdma.h>
#include <mcu/rcc.h>
#include <mcu/usart.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/status.h>
#include <vesk/core/thread.h>

#include "vesk_hal_bus.h"
#include "vesk_hal_cortex.h"
#include "vesk_hal_dma.h"
#include "vesk_hal_gpio.h"
#include "vesk_hal_interrupt.h"
#include "vesk_hal_resources.h"

namespace {

// The supported baud range, the same for every port; vesk_hal_serial_baud_registers checks a rate
// against it before computing registers.
constexpr uint32_t kMinBaudRate = 10;
constexpr uint32_t kMaxBaudRate = 20000000;
// Above this rate the port oversamples by 8 instead of 16.
constexpr uint32_t kMaxOversampling16BaudRate = 10000000;
// The system clock, every port's kernel clock.
constexpr uint32_t kKernelClockHz = 160000000;
// How long the port may take to acknowledge an enable, a disable or a FIFO flush.
constexpr uint32_t kAcknowledgeTimeoutMs = 10;

// Indexes into a resource row's gpio array; VeskHalSerialPinCount is that array's length, not a
// pin.
typedef enum : uint8_t {
    VeskHalSerialPinTx = 0,
    VeskHalSerialPinRx = 1,
    VeskHalSerialPinRts = 2,
    VeskHalSerialPinCts = 3,
    VeskHalSerialPinCount = 4,
} VeskHalSerialPin;

// One port's fixed hardware: the alternate function its pins take, its interrupt, the DMA request
// lines for its transmit and receive channels, and the bus clock to enable.
typedef struct {
    McuUsart periph;
    GpioAltFn alt_fn;
    const GpioPin* gpio[VeskHalSerialPinCount];  // null where the port has no pin
    VeskHalInterruptId irq;
    uint32_t tx_dma_request;
    uint32_t rx_dma_request;
    VeskHalBus bus;
} VeskHalSerialResources;

// Indexed by the handle's id, so row i belongs to serial id i. The rows with empty braces have
// every pin null: the pin helpers skip them and flow control returns at once, so those ports get
// no pin set up here.
const VeskHalSerialResources kResources[VeskHalSerialIdMax] = {
    {McuUsart1,
     GpioAltFn7,
     {&gpio_usart1_tx, &gpio_usart1_rx, &gpio_usart1_rts, &gpio_usart1_cts},
     VeskHalInterruptIdUsart1,
     25,
     24,
     VeskHalBusUSART1},
    {McuUsart2,
     GpioAltFn7,
     {&gpio_usart2_tx, &gpio_usart2_rx, nullptr, nullptr},
     VeskHalInterruptIdUsart2,
     27,
     26,
     VeskHalBusUSART2},
    {McuUsart3, GpioAltFn7, {}, VeskHalInterruptIdUsart3, 29, 28, VeskHalBusUSART3},
    {McuUart4, GpioAltFn8, {}, VeskHalInterruptIdUart4, 31, 30, VeskHalBusUART4},
    {McuUart5, GpioAltFn8, {}, VeskHalInterruptIdUart5, 33, 32, VeskHalBusUART5},
    {McuUsart6,
     GpioAltFn7,
     {&gpio_log_usart_tx, &gpio_log_usart_rx, nullptr, nullptr},
     VeskHalInterruptIdUsart6,
     122,
     121,
     VeskHalBusUSART6},
};

// A port's state, allocated zeroed by vesk_hal_serial_init, so the callbacks start null,
// report_errors false and direction none until set. It is shared with the interrupt handlers,
// which get it as their context.
struct VeskHalSerial {
    VeskHalSerialHandle* handle;
    const VeskHalSerialResources* periph_ptr;
    VeskHalSerialRxCallback rx_callback;
    VeskHalSerialTxCallback tx_callback;
    void* callback_context;
    uint32_t dma_rx_channel;
    uint32_t dma_tx_channel;
    bool report_errors;                // the owner asked for the receive errors
    VeskHalSerialDirection direction;  // the directions enabled
};

// Non-null for an id only between vesk_hal_serial_init and vesk_hal_serial_deinit; a second init
// of the same id fails its check.
VeskHalSerial* g_serial[VeskHalSerialIdMax] = {};

// Crashes on a null handle, an id out of range or a port not yet initialized, so every public call
// that starts here can use the result without further checks.
VeskHalSerial* serial_of(VeskHalSerialHandle* handle) {
    if (handle == nullptr) vesk_crash("Serial: handle is NULL");
    vesk_check(handle->id < VeskHalSerialIdMax);
    VeskHalSerial* serial = g_serial[handle->id];
    if (serial == nullptr) vesk_crash("Serial: handle is not initialized");
    return serial;
}

McuUsart periph_of(const VeskHalSerial* serial) {
    return serial->periph_ptr->periph;
}

// A time-out in milliseconds on the cycle counter, of any length; none for VeskWaitForever.
struct Wait {
    bool forever;
    VeskHalCortexDeadline deadline;

    // VeskWaitForever never reads the cycle counter: the deadline stays default and expired()
    // always returns false, so such a wait can last without end.
    explicit Wait(uint32_t timeout_ms)
        : forever(timeout_ms == VeskWaitForever),
          deadline(forever ? VeskHalCortexDeadline{} : vesk_hal_cortex_deadline_get(timeout_ms)) {}
    bool expired() { return !forever && vesk_hal_cortex_deadline_is_expired(&deadline); }
};

// Waits until the status bits of `mask` read `want`; a port that never gets there crashes. The
// time-out is taken before each look, so a caller held up past it (by interrupts, by threads
// above it) still looks once more before it gives up.
void wait_status(McuUsart port, uint32_t mask, uint32_t want) {
    Wait wait(kAcknowledgeTimeoutMs);
    for (;;) {
        const bool late = wait.expired();
        if ((mcu_usart_get_status(port) & mask) == want) return;
        if (late) vesk_crash("Serial: port does not acknowledge");
    }
}

// A null pin is a pin the port lacks; it is left alone.
void pin_analog(const GpioPin* pin) {
    if (pin) vesk_hal_gpio_init(pin, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
}

// Uses the alternate function from the port's own resource row.
void pin_alternate(const VeskHalSerial* serial, const GpioPin* pin, GpioPull pull) {
    if (pin) {
        vesk_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, pull, GpioSpeedHigh,
                              serial->periph_ptr->alt_fn);
    }
}

// The system clock as the port's kernel clock.
void select_kernel_clock(McuUsart port) {
    // The clock-select registers hold fields for several ports and are read, masked and written
    // back, so the critical section keeps another writer from slipping in between.
    VeskCriticalSection critical;
    if (port == McuUsart6) {
        const uint32_t v = mcu_rcc_read(McuRccRegisterCcipr2) & ~kRccCcipr2Usart6selMask;
        mcu_rcc_write(McuRccRegisterCcipr2, v | (kRccUsartselSysclk << kRccCcipr2Usart6selShift));
    } else {
        // Two bits per port, at twice the port's enum value: a port whose value is 2 uses bits 4
        // and 5. USART6 sits in the other register with its own mask and shift.
        const uint32_t shift = 2u * port;
        const uint32_t v = mcu_rcc_read(McuRccRegisterCcipr1) & ~(kRccCcipr1UsartselMask << shift);
        mcu_rcc_write(McuRccRegisterCcipr1, v | (kRccUsartselSysclk << shift));
    }
}

// Prescaler index (into kMcuUsartPrescalerDividers) for q, the ratio of kernel clock to baud
// rate over the baud register's reach.
uint32_t prescaler_for(uint32_t q) {
    // Picks the smallest listed divider not below q + 1. For 10 baud without oversampling by 8, q
    // = 16,000,000 >> 16 = 244, which gives index 11 (/256).
    if (q < 2) return q;     // /1, /2
    if (q < 4) return 2;     // /4
    if (q < 6) return 3;     // /6
    if (q < 8) return 4;     // /8
    if (q < 10) return 5;    // /10
    if (q < 12) return 6;    // /12
    if (q < 16) return 7;    // /16
    if (q < 32) return 8;    // /32
    if (q < 64) return 9;    // /64
    if (q < 128) return 10;  // /128
    return 11;               // /256
}

// A channel that does not stop in time crashes rather than being reprogrammed while it runs.
void stop_channel(uint32_t channel) {
    if (!vesk_hal_dma_stop_gpdma_channel(channel, kAcknowledgeTimeoutMs))
        vesk_crash("Serial: DMA channel does not stop");
}

// Zero fails the check; lengths above the channel's block limit crash.
void check_dma_length(size_t size) {
    vesk_check(size > 0);
    if (size > kMcuGpdmaMaxBlockLength) vesk_crash("Serial: DMA transfer too long");
}

// The port's DMA interrupt, on both channels' slots.
void serial_dma_isr(void* context) {
    // Registered on both channels' interrupts, so it looks at both transfer-complete flags on
    // every call. Each finished channel is stopped before its callback runs.
    auto* serial = static_cast<VeskHalSerial*>(context);
    if (mcu_gpdma_get_flags(serial->dma_rx_channel) & kMcuGpdmaFlagTc) {
        stop_channel(serial->dma_rx_channel);
        if (serial->rx_callback) {
            serial->rx_callback(serial->handle, VeskHalSerialRxEventData, serial->callback_context);
        }
    }
    if (mcu_gpdma_get_flags(serial->dma_tx_channel) & kMcuGpdmaFlagTc) {
        stop_channel(serial->dma_tx_channel);
        if (serial->tx_callback) {
            serial->tx_callback(serial->handle, VeskHalSerialTxEventComplete,
                                serial->callback_context);
        }
    }
}

// The port's interrupt: the receive events of the status flags.
void serial_isr(void* context) {
    auto* serial = static_cast<VeskHalSerial*>(context);
    const McuUsart port = periph_of(serial);
    const uint32_t status = mcu_usart_get_status(port);
    uint32_t events = 0;
    // Data waiting is reported whether or not errors were asked for.
    if (status & kMcuUsartIsrRxfne) events |= VeskHalSerialRxEventData;
    struct ErrorEvent {
        uint32_t flag;
        uint32_t event;
    };
    // Each receive error flag of the status and the event it maps to.
    static constexpr ErrorEvent kErrors[] = {
        {kMcuUsartIsrFe, VeskHalSerialRxEventFrameError},
        {kMcuUsartIsrNe, VeskHalSerialRxEventNoiseError},
        {kMcuUsartIsrPe, VeskHalSerialRxEventParityError},
        {kMcuUsartIsrOre, VeskHalSerialRxEventOverrunError},
    };
    uint32_t seen = 0;
    for (const ErrorEvent& e : kErrors) {
        if ((status & e.flag) == 0) continue;
        // Every error flag that is set is cleared below, even when the owner did not ask for
        // errors, so a stale error never shows up in a later interrupt.
        seen |= e.flag;
        if (serial->report_errors) events |= e.event;
    }
    if (seen) mcu_usart_clear_flags(port, seen);
    // With no events, or no receive callback, the interrupt ends without telling anyone.
    if (events != 0 && serial->rx_callback)
        serial->rx_callback(serial->handle, events, serial->callback_context);
}

// A DMA channel for one direction of the port: byte-wide, paced by the port's request, low
// priority with mid weight, memory and linked-list items through port 1; its transfer-complete
// interrupt on the port's DMA handler.
uint32_t set_up_dma(VeskHalSerial* serial, bool transmit) {
    // Running out of DMA channels crashes; init takes two per port.
    uint32_t channel = 0;
    if (!vesk_hal_dma_allocate_gpdma_channel(&channel)) vesk_crash("Serial: no free DMA channel");
    const VeskHalSerialResources& r = *serial->periph_ptr;
    const McuGpdmaTransfer transfer = transmit ? McuGpdmaTransfer{1, true, 1, 1, false, 0}
                                               : McuGpdmaTransfer{1, false, 0, 1, true, 1};
    mcu_gpdma_set_transfer(channel, &transfer);
    if (transmit) {
        mcu_gpdma_set_request(channel, r.tx_dma_request, McuGpdmaRequestDestinationPeripheral);
        mcu_gpdma_set_destination(channel, mcu_usart_tdr_address(r.periph));
    } else {
        mcu_gpdma_set_request(channel, r.rx_dma_request, McuGpdmaRequestSourcePeripheral);
        mcu_gpdma_set_source(channel, mcu_usart_rdr_address(r.periph));
    }
    mcu_gpdma_set_priority(channel, McuGpdmaPriorityLowMidWeight);
    mcu_gpdma_set_link_port(channel, 1);
    // Both of a port's channels point at serial_dma_isr with the port's state as context, and only
    // transfer-complete raises it.
    vesk_hal_interrupt_set_isr(vesk_hal_dma_get_gpdma_interrupt_id(channel), serial_dma_isr,
                               serial);
    mcu_gpdma_set_interrupts(channel, kMcuGpdmaFlagTc);
    return channel;
}

// Stops the channel before detaching its handler and freeing it, so no transfer or interrupt
// outlives the channel's release.
void tear_down_dma(uint32_t channel) {
    stop_channel(channel);
    vesk_hal_interrupt_set_isr(vesk_hal_dma_get_gpdma_interrupt_id(channel), nullptr, nullptr);
    vesk_hal_dma_free_gpdma_channel(channel);
}

// Runs `change` with the port disabled, enabling it again when it was enabled.
template <typename F>
void with_port_suspended(VeskHalSerialHandle* handle, F&& change) {
    // A port that was disabled stays disabled afterward. During init, the setters run before the
    // first resume.
    const bool enabled = vesk_hal_serial_is_enabled(handle);
    if (enabled) vesk_hal_serial_suspend(handle);
    change();
    if (enabled) vesk_hal_serial_resume(handle);
}

}  // namespace

// The slot in g_serial is filled before the DMA setup and the setters, because each of them looks
// the port up through serial_of. The transmit and receive direction is set before the final
// resume, so that resume waits for both acknowledges. The start ends with both FIFOs flushed.
void vesk_hal_serial_init(VeskHalSerialHandle* handle, uint32_t baud_rate) {
    vesk_check(handle != nullptr);
    if (handle->id >= VeskHalSerialIdMax) vesk_crash("Invalid serial id");
    // A port initialized twice fails here.
    vesk_check(g_serial[handle->id] == nullptr);
    auto* serial = static_cast<VeskHalSerial*>(calloc(1, sizeof(VeskHalSerial)));
    vesk_check(serial != nullptr);
    serial->handle = handle;
    serial->periph_ptr = &kResources[handle->id];
    g_serial[handle->id] = serial;
    serial->dma_tx_channel = set_up_dma(serial, true);
    serial->dma_rx_channel = set_up_dma(serial, false);
    const McuUsart port = periph_of(serial);
    select_kernel_clock(port);
    vesk_hal_bus_enable(serial->periph_ptr->bus);
    vesk_hal_serial_set_transfer_direction(handle, VeskHalSerialDirectionTxRx);
    vesk_hal_serial_set_config(handle, VeskHalSerialConfigDataBits8, VeskHalSerialConfigParityNone,
                               VeskHalSerialConfigStopBits_1);
    vesk_hal_serial_set_baud_rate(handle, baud_rate);
    vesk_hal_serial_set_hw_flow_control(handle, VeskHalSerialHwFlowControlNone);
    mcu_usart_set_fifo_thresholds(port, 0, 0);
    mcu_usart_set_fifo_enabled(port, true);
    vesk_hal_serial_resume(handle);
    vesk_hal_serial_clear(handle, VeskHalSerialDirectionTxRx);
}

// The teardown reverses init. The port is disabled, and its DMA requests and interrupts are turned
// off together, before the channels and the handler are released. Setting the direction to none
// parks the TX and RX pins in analog mode. The slot is cleared only after that, because these
// steps still use serial_of.
void vesk_hal_serial_deinit(VeskHalSerialHandle* handle) {
    vesk_check(handle != nullptr);
    if (handle->id >= VeskHalSerialIdMax) vesk_crash("Invalid serial id");
    VeskHalSerial* serial = serial_of(handle);
    const McuUsart port = periph_of(serial);
    vesk_hal_serial_suspend(handle);
    {
        VeskCriticalSection critical;
        mcu_usart_set_tx_dma(port, false);
        mcu_usart_set_rx_dma(port, false);
        mcu_usart_set_rx_interrupt(port, false);
        mcu_usart_set_error_interrupt(port, false);
    }
    tear_down_dma(serial->dma_tx_channel);
    tear_down_dma(serial->dma_rx_channel);
    vesk_hal_interrupt_set_isr(serial->periph_ptr->irq, nullptr, nullptr);
    vesk_hal_serial_set_transfer_direction(handle, VeskHalSerialDirectionNone);
    vesk_hal_bus_disable(serial->periph_ptr->bus);
    g_serial[handle->id] = nullptr;
    free(serial);
}

// Only the handle and its id are checked; the port's hardware state is not read.
bool vesk_hal_serial_is_initialized(VeskHalSerialHandle* handle) {
    vesk_check(handle != nullptr && handle->id < VeskHalSerialIdMax);
    return g_serial[handle->id] != nullptr;
}

// The handle is not used, which lets vesk_hal_serial_baud_registers pass null.
bool vesk_hal_serial_is_baud_rate_supported(VeskHalSerialHandle* handle, uint32_t baud_rate) {
    (void)handle;
    return baud_rate >= kMinBaudRate && baud_rate <= kMaxBaudRate;
}

// Worked example at 115200: not by 8, ratio 1388, and 1388 >> 16 = 0 gives prescaler /1. brr =
// (160,000,000 + 57,600) / 115,200 = 1389. At 20,000,000 the port oversamples by 8: ratio 8 gives
// prescaler 0, div = (320,000,000 + 10,000,000) / 20,000,000 = 16, and brr = 0x10. Both divisions
// round to nearest.
VeskHalSerialBaudRegisters vesk_hal_serial_baud_registers(uint32_t baud_rate) {
    vesk_check(vesk_hal_serial_is_baud_rate_supported(nullptr, baud_rate));
    const bool by_8 = baud_rate > kMaxOversampling16BaudRate;
    const uint32_t ratio = kKernelClockHz / baud_rate;
    const uint32_t prescaler = prescaler_for(by_8 ? ratio >> 15 : ratio >> 16);
    const uint64_t clock = kKernelClockHz / kMcuUsartPrescalerDividers[prescaler];
    uint32_t brr;
    if (by_8) {
        const uint32_t div = static_cast<uint32_t>((2 * clock + baud_rate / 2) / baud_rate);
        // Oversampling by 8 takes a doubled divider whose low four bits are shifted right by one,
        // so the lowest bit of div is lost.
        brr = (div & 0xFFF0u) | ((div & 0x000Fu) >> 1);
    } else {
        brr = static_cast<uint32_t>((clock + baud_rate / 2) / baud_rate);
    }
    return VeskHalSerialBaudRegisters{by_8, prescaler, brr};
}

// The inverse of vesk_hal_serial_baud_registers. A prescaler out of range reads as the largest
// divider, and a zero divider gives 0 rather than a division by zero. Example: brr 1389 at /1
// gives 160,000,000 / 1389 = 115,190.
uint32_t vesk_hal_serial_baud_rate_of(VeskHalSerialBaudRegisters registers) {
    const uint32_t divider =
        kMcuUsartPrescalerDividers[registers.prescaler < kMcuUsartPrescalerCount
                                       ? registers.prescaler
                                       : kMcuUsartPrescalerCount - 1];
    const uint64_t clock = kKernelClockHz / divider;
    if (registers.by_8) {
        const uint32_t div = (registers.brr & 0xFFF0u) | ((registers.brr & 0x0007u) << 1);
        return div ? static_cast<uint32_t>(2 * clock / div) : 0;
    }
    return registers.brr ? static_cast<uint32_t>(clock / registers.brr) : 0;
}

// The registers are computed, and unsupported rates rejected, before the port is suspended.
void vesk_hal_serial_set_baud_rate(VeskHalSerialHandle* handle, uint32_t baud_rate) {
    VeskHalSerial* serial = serial_of(handle);
    const VeskHalSerialBaudRegisters registers = vesk_hal_serial_baud_registers(baud_rate);
    const McuUsart port = periph_of(serial);
    with_port_suspended(handle, [&] {
        // A rate set replaces a detected one: no measurement when the port is enabled again.
        mcu_usart_set_auto_baud(port, false, McuUsartAutoBaudStartBit);
        mcu_usart_set_oversampling_by_8(port, registers.by_8);
        mcu_usart_set_prescaler(port, registers.prescaler);
        mcu_usart_set_baud_register(port, registers.brr);
    });
}

// Reports the rate the registers actually make, so it may differ from the one set by rounding
// (115200 reads back as 115190).
uint32_t vesk_hal_serial_get_baud_rate(VeskHalSerialHandle* handle) {
    const McuUsart port = periph_of(serial_of(handle));
    return vesk_hal_serial_baud_rate_of(VeskHalSerialBaudRegisters{
        mcu_usart_get_oversampling_by_8(port), mcu_usart_get_prescaler(port),
        mcu_usart_get_baud_register(port)});
}

// The three tables are indexed by the enum values, and the range checks below keep every index
// inside them.
void vesk_hal_serial_set_config(VeskHalSerialHandle* handle, VeskHalSerialConfigDataBits data_bits,
                                VeskHalSerialConfigParity parity,
                                VeskHalSerialConfigStopBits stop_bits) {
    const McuUsart port = periph_of(serial_of(handle));
    static constexpr McuUsartWordLength kWords[] = {McuUsartWordLength7, McuUsartWordLength8,
                                                    McuUsartWordLength9};
    static constexpr McuUsartParity kParities[] = {McuUsartParityNone, McuUsartParityEven,
                                                   McuUsartParityOdd};
    static constexpr McuUsartStopBits kStops[] = {McuUsartStopBits0_5, McuUsartStopBits1,
                                                  McuUsartStopBits1_5, McuUsartStopBits2};
    if (data_bits > VeskHalSerialConfigDataBits9) vesk_crash("Serial: Invalid data bits");
    if (parity > VeskHalSerialConfigParityOdd) vesk_crash("Serial: Invalid parity");
    if (stop_bits > VeskHalSerialConfigStopBits_2) vesk_crash("Serial: Invalid stop bits");
    with_port_suspended(handle, [&] {
        mcu_usart_set_parity(port, kParities[parity]);
        mcu_usart_set_word_length(port, kWords[data_bits]);
        mcu_usart_set_stop_bits(port, kStops[stop_bits]);
    });
}

// The directions are kept so that vesk_hal_serial_resume knows which acknowledges to wait for. TX
// is driven with no pull and RX has a pull-up; a direction turned off parks its pin in analog
// mode.
void vesk_hal_serial_set_transfer_direction(VeskHalSerialHandle* handle,
                                            VeskHalSerialDirection direction) {
    VeskHalSerial* serial = serial_of(handle);
    if (direction > VeskHalSerialDirectionTxRx) vesk_crash("Serial: Invalid transfer direction");
    const GpioPin* tx = serial->periph_ptr->gpio[VeskHalSerialPinTx];
    const GpioPin* rx = serial->periph_ptr->gpio[VeskHalSerialPinRx];
    const bool transmit = direction & VeskHalSerialDirectionTx;
    const bool receive = direction & VeskHalSerialDirectionRx;
    if (transmit) {
        pin_alternate(serial, tx, GpioPullNo);
    } else {
        pin_analog(tx);
    }
    if (receive) {
        pin_alternate(serial, rx, GpioPullUp);
    } else {
        pin_analog(rx);
    }
    serial->direction = direction;
    mcu_usart_set_direction(periph_of(serial), transmit, receive);
}

// Ports without both an RTS and a CTS pin return here: the mode, once range-checked, is ignored
// and the port is left as it was.
void vesk_hal_serial_set_hw_flow_control(VeskHalSerialHandle* handle,
                                         VeskHalSerialHwFlowControl mode) {
    VeskHalSerial* serial = serial_of(handle);
    if (mode > VeskHalSerialHwFlowControlRtsCts) vesk_crash("Serial: Invalid flow control");
    const GpioPin* rts = serial->periph_ptr->gpio[VeskHalSerialPinRts];
    const GpioPin* cts = serial->periph_ptr->gpio[VeskHalSerialPinCts];
    if (rts == nullptr || cts == nullptr) return;
    const bool use_rts = mode & VeskHalSerialHwFlowControlRts;
    const bool use_cts = mode & VeskHalSerialHwFlowControlCts;
    with_port_suspended(handle, [&] {
        if (use_rts) {
            pin_alternate(serial, rts, GpioPullNo);
        } else {
            pin_analog(rts);
        }
        // The CTS pin on its alternate function, so that the port sees the peer's signal.
        if (use_cts) {
            pin_alternate(serial, cts, GpioPullUp);
        } else {
            pin_analog(cts);
        }
        mcu_usart_set_flow_control(periph_of(serial), use_rts, use_cts);
    });
}

// Waits until both the transmit and the receive acknowledge read 0, and crashes after the
// acknowledge time-out.
void vesk_hal_serial_suspend(VeskHalSerialHandle* handle) {
    const McuUsart port = periph_of(serial_of(handle));
    mcu_usart_set_enabled(port, false);
    wait_status(port, kMcuUsartIsrTeack | kMcuUsartIsrReack, 0);
}

// Must follow vesk_hal_serial_set_transfer_direction. A port whose direction is none waits on an
// empty mask and returns at once.
void vesk_hal_serial_resume(VeskHalSerialHandle* handle) {
    VeskHalSerial* serial = serial_of(handle);
    const McuUsart port = periph_of(serial);
    mcu_usart_set_enabled(port, true);
    // Only the enabled directions acknowledge: a transmit-only port never sets REACK.
    uint32_t acknowledges = 0;
    if (serial->direction & VeskHalSerialDirectionTx) acknowledges |= kMcuUsartIsrTeack;
    if (serial->direction & VeskHalSerialDirectionRx) acknowledges |= kMcuUsartIsrReack;
    wait_status(port, acknowledges, acknowledges);
}

// Reads the port's enable bit from the hardware, not any saved state.
bool vesk_hal_serial_is_enabled(VeskHalSerialHandle* handle) {
    return mcu_usart_is_enabled(periph_of(serial_of(handle)));
}

// The critical section keeps the interrupt handlers from seeing a new callback paired with the old
// context.
void vesk_hal_serial_set_callback(VeskHalSerialHandle* handle, VeskHalSerialTxCallback tx_callback,
                                  VeskHalSerialRxCallback rx_callback, void* context) {
    VeskHalSerial* serial = serial_of(handle);
    VeskCriticalSection critical;
    serial->tx_callback = tx_callback;
    serial->rx_callback = rx_callback;
    serial->callback_context = context;
}

// Returns the number of bytes put into the transmit FIFO, which is less than size when the
// time-out runs out while the FIFO is full. The bytes may still be in the FIFO;
// vesk_hal_serial_tx_wait_complete waits for it to empty.
size_t vesk_hal_serial_tx(VeskHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                          uint32_t timeout_ms) {
    const McuUsart port = periph_of(serial_of(handle));
    vesk_check(buffer != nullptr && size > 0);
    Wait wait(timeout_ms);
    for (size_t sent = 0; sent < size; ++sent) {
        while ((mcu_usart_get_status(port) & kMcuUsartIsrTxfnf) == 0) {
            if (wait.expired()) return sent;
        }
        mcu_usart_write_data(port, buffer[sent]);
    }
    return size;
}

// Returns true once the transmit FIFO is empty (TXFE), false if the time-out expires first.
bool vesk_hal_serial_tx_wait_complete(VeskHalSerialHandle* handle, uint32_t timeout_ms) {
    const McuUsart port = periph_of(serial_of(handle));
    Wait wait(timeout_ms);
    while ((mcu_usart_get_status(port) & kMcuUsartIsrTxfe) == 0) {
        if (wait.expired()) return false;
    }
    return true;
}

// True while the receive FIFO holds at least one word.
bool vesk_hal_serial_rx_available(VeskHalSerialHandle* handle) {
    return (mcu_usart_get_status(periph_of(serial_of(handle))) & kMcuUsartIsrRxfne) != 0;
}

// Reads the data register without looking at RXFNE; vesk_hal_serial_rx_available tells whether a
// word is waiting.
uint8_t vesk_hal_serial_rx(VeskHalSerialHandle* handle) {
    return static_cast<uint8_t>(mcu_usart_read_data(periph_of(serial_of(handle))));
}

// The transmit flush waits for TXFE and crashes if the port has not emptied the FIFO within the
// acknowledge time-out.
void vesk_hal_serial_clear(VeskHalSerialHandle* handle, VeskHalSerialDirection direction) {
    const McuUsart port = periph_of(serial_of(handle));
    if (direction & VeskHalSerialDirectionTx) {
        mcu_usart_request(port, kMcuUsartRqrTxfrq);
        wait_status(port, kMcuUsartIsrTxfe, kMcuUsartIsrTxfe);
    }
    // The receive flush empties the FIFO at once. No wait for RXFNE to read 0 after it: on a live
    // line the next word may come in right after the flush, and it is the caller's to read.
    if (direction & VeskHalSerialDirectionRx) mcu_usart_request(port, kMcuUsartRqrRxfrq);
}

// report_errors is stored before the handler is attached, so the first interrupt already knows
// whether to pass errors on. Without it, the error interrupt stays off, but errors seen alongside
// received data are still cleared.
void vesk_hal_serial_async_rx_start(VeskHalSerialHandle* handle, bool report_errors) {
    VeskHalSerial* serial = serial_of(handle);
    const McuUsart port = periph_of(serial);
    VeskCriticalSection critical;
    serial->report_errors = report_errors;
    vesk_hal_interrupt_set_isr(serial->periph_ptr->irq, serial_isr, serial);
    mcu_usart_set_rx_interrupt(port, true);
    mcu_usart_set_error_interrupt(port, report_errors);
}

// The interrupt sources are turned off before the handler is detached, inside one critical
// section.
void vesk_hal_serial_async_rx_stop(VeskHalSerialHandle* handle) {
    VeskHalSerial* serial = serial_of(handle);
    const McuUsart port = periph_of(serial);
    VeskCriticalSection critical;
    mcu_usart_set_rx_interrupt(port, false);
    mcu_usart_set_error_interrupt(port, false);
    vesk_hal_interrupt_set_isr(serial->periph_ptr->irq, nullptr, nullptr);
}

// Any transfer still running is cut off: the port's transmit request goes off and the channel is
// stopped before being reprogrammed. The DMA keeps reading the buffer after this returns, until
// the transmit-complete callback.
void vesk_hal_serial_dma_tx(VeskHalSerialHandle* handle, const uint8_t* buffer, size_t size) {
    VeskHalSerial* serial = serial_of(handle);
    vesk_check(buffer != nullptr);
    check_dma_length(size);
    const McuUsart port = periph_of(serial);
    VeskCriticalSection critical;
    mcu_usart_set_tx_dma(port, false);
    stop_channel(serial->dma_tx_channel);
    mcu_gpdma_set_block_length(serial->dma_tx_channel, static_cast<uint32_t>(size));
    mcu_gpdma_set_source(serial->dma_tx_channel, buffer);
    mcu_gpdma_channel_enable(serial->dma_tx_channel);
    mcu_usart_set_tx_dma(port, true);
}

// Like the transmit start: a running receive is abandoned. The buffer is written after return, and
// the data event arrives through serial_dma_isr once size bytes have come in.
void vesk_hal_serial_dma_rx_start(VeskHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    VeskHalSerial* serial = serial_of(handle);
    vesk_check(buffer != nullptr);
    check_dma_length(size);
    const McuUsart port = periph_of(serial);
    VeskCriticalSection critical;
    mcu_usart_set_rx_dma(port, false);
    stop_channel(serial->dma_rx_channel);
    mcu_gpdma_set_block_length(serial->dma_rx_channel, static_cast<uint32_t>(size));
    mcu_gpdma_set_destination(serial->dma_rx_channel, buffer);
    mcu_gpdma_channel_enable(serial->dma_rx_channel);
    mcu_usart_set_rx_dma(port, true);
}

// The bytes received so far stay in the buffer; no callback is made.
void vesk_hal_serial_dma_rx_stop(VeskHalSerialHandle* handle) {
    VeskHalSerial* serial = serial_of(handle);
    VeskCriticalSection critical;
    mcu_usart_set_rx_dma(periph_of(serial), false);
    stop_channel(serial->dma_rx_channel);
}

// The port is disabled, detection is turned on and requested, and the port is enabled again. The
// call then polls the done flag, yielding to other threads between looks. It returns false on
// time-out, leaving detection on, and false when the port flags the measurement as failed.
// vesk_hal_serial_set_baud_rate turns detection off again.
bool vesk_hal_serial_set_auto_baud_rate(VeskHalSerialHandle* handle,
                                        VeskHalSerialAutoBaudRateMode mode, uint32_t timeout_ms) {
    const McuUsart port = periph_of(serial_of(handle));
    vesk_check(mode <= VeskHalSerialAutoBaudRateMode0x55Frame);
    vesk_hal_serial_suspend(handle);
    mcu_usart_set_auto_baud(port, true, static_cast<McuUsartAutoBaudMode>(mode));
    mcu_usart_request(port, kMcuUsartRqrAbrrq);
    // Enabled with detection on, the port measures the next frame it receives.
    vesk_hal_serial_resume(handle);
    Wait wait(timeout_ms);
    uint32_t status;
    while (((status = mcu_usart_get_status(port)) & kMcuUsartIsrAbrf) == 0) {
        if (wait.expired()) return false;
        vesk_thread_yield();
    }
    return (status & kMcuUsartIsrAbre) == 0;
}
