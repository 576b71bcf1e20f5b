// The front LED matrix's driver: the register code of the chip chain's stream (OCTOSPI1 in
// indirect write mode on two data lines, fed by a GPDMA1 channel) and of the row scan (TIM5 the
// scan line's timer, TIM8 the grey-scale clock burst it starts, a circular GPDMA1 list moving the
// row table into SPI2 and the row drivers, one byte per scan line). The sequencing (warm-up,
// Vsyncs, the row output's switch, the frames' synchronisation with the scan cycle) is
// led_driver_sequencer's; the interrupt bodies do what it returns.
//
// Lines: OCTOSPI1 CLK on PB10, IO0 (the chips' data) on PB1, IO1 (their latch enable) on PB0;
// TIM8's grey-scale clock on PB2; SPI2 SCK and MOSI (the row drivers' clock and data) on PB13 and
// PC1; TIM5's second channel (the row drivers' latch) on PA1.
//
// Interrupts: the frame DMA's completion (highest priority) and the row DMA's list completion, in
// the hardware layer's GPDMA slots; TIM5's compare, which the hardware layer's slot table has no
// slot for, is this driver's own vector TIM5_IRQHandler.
#include <string.h>

#include <mcu/gpdma.h>
#include <mcu/nvic.h>
#include <mcu/octospi.h>
#include <mcu/spi.h>
#include <mcu/tim.h>
#include <mcu/vectors.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>

#include "led_driver_sequencer.h"
#include "led_matrix_driver.h"
#include "led_matrix_tables.h"
#include "vesk_hal_bus.h"
#include "vesk_hal_dma.h"
#include "vesk_hal_gpio.h"
#include "vesk_hal_interrupt.h"
#include "vesk_hal_poll.h"
#include "vesk_hal_resources.h"

namespace {

constexpr char kTag[] = "LedMatrix";

// The stream: 160 MHz over 8 gives 20 MHz, 200 ns a byte (four clocks on two lines).
constexpr uint32_t kStreamPrescaler = 7;
// The scan: TIM5 at 160 MHz / 17, 180 counts a line (19.125 µs, a 24-line cycle 459 µs); the row
// drivers latch between the compares 170 and 176; TIM8 at 160 MHz / 11 gives 138 periods of two
// counts after each line's start.
constexpr uint32_t kScanPrescaler = 16;
constexpr uint32_t kScanPeriod = 180;
constexpr uint32_t kScanCompareVsync = 170;
constexpr uint32_t kScanCompareLatch = 176;
constexpr uint32_t kGclkPrescaler = 10;
constexpr uint32_t kGclkPeriod = 2;
constexpr uint32_t kGclkPulses = 138;
constexpr uint32_t kTim5Line = 48;

// The warm-up's pace, and the time a configuration stream or the warm-up may take at most.
constexpr uint32_t kWarmUpFrameMs = 5;
constexpr uint32_t kConfigTimeoutMs = 10;
constexpr uint32_t kWarmUpTimeoutMs = 200;

constexpr uint32_t kDmaErrors = kMcuGpdmaFlagDte | kMcuGpdmaFlagUle | kMcuGpdmaFlagUse;

}  // namespace

struct FrontDisplayDriver {
    uint8_t spi_buf[kLedDriverBufferSize];
    uint16_t gamma_lut[256];
    uint16_t index_lut[kLedDriverPixelSlots];
    uint32_t dma_channel;
    // refresh_count, vsync_count and the synchronisation with the scan.
    LedDriverSequencer sequencer;
    FrontDisplayCallback load_done_callback;
    void* callback_context;
    uint8_t config_stream[kLedDriverConfigStreamSize];
    volatile bool config_sent;  // the configuration stream's DMA has completed
    bool started;
};

struct FrontDisplayScan {
    McuGpdmaNode dma_link_node;
    uint32_t dma_channel;
    uint8_t scan_order_table[kLedScanLines];
    bool initialised;
};

namespace {

FrontDisplayDriver led_driver;
FrontDisplayScan led_scan;

// ---- The stream.

void stream_pins_init() {
    vesk_hal_gpio_init_ex(&gpio_front_display_dclk_ospi_clk, GpioModeAltFunctionPushPull,
                          GpioPullNo, GpioSpeedVeryHigh, GpioAltFn10);
    vesk_hal_gpio_init_ex(&gpio_front_display_sdi_ospi_d0, GpioModeAltFunctionPushPull, GpioPullNo,
                          GpioSpeedVeryHigh, GpioAltFn10);
    vesk_hal_gpio_init_ex(&gpio_front_display_le_ospi_d1, GpioModeAltFunctionPushPull, GpioPullNo,
                          GpioSpeedVeryHigh, GpioAltFn10);
}

void stream_pins_release() {
    vesk_hal_gpio_init_simple(&gpio_front_display_dclk_ospi_clk, GpioModeAnalog);
    vesk_hal_gpio_init_simple(&gpio_front_display_sdi_ospi_d0, GpioModeAnalog);
    vesk_hal_gpio_init_simple(&gpio_front_display_le_ospi_d1, GpioModeAnalog);
}

void stream_init() {
    vesk_hal_bus_enable(VeskHalBusOCTOSPI1);
    mcu_octospi_set_enabled(false);
    mcu_octospi_set_prescaler(kStreamPrescaler);
    mcu_octospi_set_indirect_write(kMcuOctospiFifoDepth / 2);
    mcu_octospi_set_data_phase(McuOctospiData2Lines);
    mcu_octospi_set_dma(true);
    mcu_octospi_clear_flags(kMcuOctospiFlagTc | kMcuOctospiFlagTe);
    mcu_octospi_set_enabled(true);
}

// Arms the frame DMA with `bytes` of `source` into the data register; the caller sets the
// transfer's length and enables the channel (a configuration stream at once, a frame at the scan
// cycle's start).
void stream_dma_arm(const uint8_t* source, uint32_t bytes) {
    const uint32_t channel = led_driver.dma_channel;
    vesk_check(!mcu_gpdma_channel_is_enabled(channel));
    mcu_gpdma_clear_flags(channel, kMcuGpdmaEventMask);
    const McuGpdmaTransfer transfer = {
        .source_width = 1,
        .source_increment = true,
        .source_port = 1,
        .destination_width = 1,
        .destination_increment = false,
        .destination_port = 0,
    };
    mcu_gpdma_set_transfer(channel, &transfer);
    mcu_gpdma_set_request(channel, kMcuGpdmaRequestOctospi1, McuGpdmaRequestDestinationPeripheral);
    mcu_gpdma_set_priority(channel, McuGpdmaPriorityHigh);
    mcu_gpdma_set_block_length(channel, bytes);
    mcu_gpdma_set_source(channel, source);
    mcu_gpdma_set_destination(channel, mcu_octospi_data_register());
    mcu_gpdma_set_linked_list(channel, nullptr);
    mcu_gpdma_set_interrupts(channel, kMcuGpdmaFlagTc | kDmaErrors);
}

// ---- The configuration.

// One register written to the three chips: the stream sent by DMA, waited for.
void led_driver_write_reg(LedDriverCommand command, uint16_t value1, uint16_t value2,
                          uint16_t value3) {
    led_driver_encode_config_stream(led_driver.config_stream, command, value1, value2, value3);
    led_driver.config_sent = false;
    stream_dma_arm(led_driver.config_stream, sizeof led_driver.config_stream);
    mcu_octospi_set_data_length(sizeof led_driver.config_stream);
    mcu_gpdma_channel_enable(led_driver.dma_channel);
    VeskHalPoll poll = vesk_hal_poll_start(kConfigTimeoutMs);
    while (!led_driver.config_sent) {
        if (!vesk_hal_poll_again(&poll)) {
            vesk_log_print_format(VeskLogLevelError, kTag, "Configuration stream %u timed out",
                                  static_cast<unsigned>(command));
            // Stopped, so that the next stream or frame can take the channel.
            mcu_gpdma_channel_abort(led_driver.dma_channel);
            return;
        }
    }
}

void front_display_driver_send_init() {
    led_driver_write_reg(LedDriverCmdWriteCfg1, 0x1730, 0x1730, 0x1730);
    led_driver_write_reg(LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF);
    led_driver_write_reg(LedDriverCmdWriteCfg3, 0x41F7, 0x41F7, 0x41F7);
    led_driver_write_reg(LedDriverCmdWriteCfg4, 0x4001, 0x4001, 0x4001);
    led_driver_write_reg(LedDriverCmdEnOp, 0, 0, 0);
}

// ---- Frames.

// Arms the frame in `spi_buf` for the start of the next scan cycle: the row DMA's completion (the
// cycle's end) is opened. False while a frame is in flight.
bool frame_arm() {
    VeskCriticalSection critical;
    if (!led_sequencer_arm(&led_driver.sequencer)) return false;
    stream_dma_arm(led_driver.spi_buf, sizeof led_driver.spi_buf);
    mcu_gpdma_clear_flags(led_scan.dma_channel, kMcuGpdmaFlagTc);
    mcu_gpdma_set_interrupts(led_scan.dma_channel, kMcuGpdmaFlagTc | kDmaErrors);
    return true;
}

// The warm-up given up: a black frame still waiting for its scan cycle is dropped, one on its
// way stopped with its stream, so that the caller's first frame can be sent (a send while a frame
// is in flight would stop the system) and is reported as any other.
void warm_up_give_up() {
    VeskCriticalSection critical;
    if (led_driver.sequencer.in_flight && !led_driver.sequencer.waiting_for_cycle) {
        mcu_gpdma_channel_abort(led_driver.dma_channel);
        mcu_octospi_abort();
    }
    led_sequencer_give_up_warm_up(&led_driver.sequencer);
}

// The frame DMA's completion, the highest priority.
void frame_dma_isr(void*) {
    const uint32_t channel = led_driver.dma_channel;
    const uint32_t flags = mcu_gpdma_get_flags(channel);
    mcu_gpdma_clear_flags(channel, flags & kMcuGpdmaEventMask);
    if (flags & kDmaErrors) vesk_crash("Front display DMA error");
    if (!(flags & kMcuGpdmaFlagTc)) return;
    if (!led_driver.sequencer.in_flight) {
        led_driver.config_sent = true;  // a configuration stream
        return;
    }
    const LedSequencerDone done = led_sequencer_frame_done(&led_driver.sequencer);
    if (done.rows_on) {
        memcpy(led_scan.scan_order_table, led_scan_order, sizeof led_scan.scan_order_table);
    }
    if (done.frame_done && led_driver.load_done_callback != nullptr) {
        led_driver.load_done_callback(led_driver.callback_context);
    }
}

// The row DMA's list completion: the scan cycle's last line has been shifted out.
void row_dma_isr(void*) {
    const uint32_t channel = led_scan.dma_channel;
    const uint32_t flags = mcu_gpdma_get_flags(channel);
    mcu_gpdma_clear_flags(channel, flags & kMcuGpdmaEventMask);
    if (flags & kDmaErrors) vesk_crash("Front display row DMA error");
    if (!(flags & kMcuGpdmaFlagTc)) return;
    mcu_gpdma_set_interrupts(channel, kDmaErrors);
    if (led_sequencer_cycle_end(&led_driver.sequencer)) {
        mcu_tim_clear_flags(McuTim5, kMcuTimFlagCc1);
        mcu_tim_set_dier(McuTim5, mcu_tim_get_dier(McuTim5) | kMcuTimFlagCc1);
    }
}

// ---- The row scan.

void scan_pins_init() {
    vesk_hal_gpio_init_ex(&gpio_front_display_gclk, GpioModeAltFunctionPushPull, GpioPullNo,
                          GpioSpeedVeryHigh, GpioAltFn3);
    vesk_hal_gpio_init_ex(&gpio_front_display_scan_clk, GpioModeAltFunctionPushPull, GpioPullNo,
                          GpioSpeedHigh, GpioAltFn5);
    vesk_hal_gpio_init_ex(&gpio_front_display_scan_sdi, GpioModeAltFunctionPushPull, GpioPullNo,
                          GpioSpeedHigh, GpioAltFn3);
    vesk_hal_gpio_init_ex(&gpio_front_display_scan_latch, GpioModeAltFunctionPushPull, GpioPullNo,
                          GpioSpeedHigh, GpioAltFn2);
}

void scan_pins_release() {
    vesk_hal_gpio_init_simple(&gpio_front_display_gclk, GpioModeAnalog);
    vesk_hal_gpio_init_simple(&gpio_front_display_scan_clk, GpioModeAnalog);
    vesk_hal_gpio_init_simple(&gpio_front_display_scan_sdi, GpioModeAnalog);
    vesk_hal_gpio_init_simple(&gpio_front_display_scan_latch, GpioModeAnalog);
}

}  // namespace

// TIM5's compare: the start of a scan cycle for a frame that waits for it. The hardware layer's
// interrupt slot table has no slot for TIM5, so the driver owns this vector itself.
extern "C" void TIM5_IRQHandler(void) {
    const uint32_t flags = mcu_tim_get_flags(McuTim5);
    mcu_tim_clear_flags(McuTim5, flags);
    if (!(flags & kMcuTimFlagCc1)) return;
    mcu_tim_set_dier(McuTim5, mcu_tim_get_dier(McuTim5) & ~kMcuTimFlagCc1);
    const LedSequencerCompare compare = led_sequencer_compare(&led_driver.sequencer);
    if (!compare.enable_dma) return;
    // One transfer: the Vsync byte (when one is due) written first, then the frame by DMA.
    mcu_octospi_set_data_length(sizeof led_driver.spi_buf + (compare.send_vsync ? 1 : 0));
    if (compare.send_vsync) mcu_octospi_write_data8(kLedDriverVsyncByte);
    mcu_gpdma_channel_enable(led_driver.dma_channel);
}

void front_display_scan_init(void) {
    vesk_check(!led_scan.initialised);
    memset(led_scan.scan_order_table, kLedScanRowsOff, sizeof led_scan.scan_order_table);
    scan_pins_init();

    vesk_hal_bus_enable(VeskHalBusSPI2);
    mcu_spi_set_enabled(McuSpi2, false);
    mcu_spi_set_baud_prescaler(McuSpi2, kMcuSpiBaudDiv16);
    mcu_spi_set_data_size(McuSpi2, kMcuSpiDataSize8);
    mcu_spi_set_cfg2(McuSpi2, kMcuSpiCommSimplexTx | kMcuSpiMaster | kMcuSpiSoftwareSlaveSelect);
    mcu_spi_set_tx_dma(McuSpi2, true);
    mcu_spi_set_enabled(McuSpi2, true);
    mcu_spi_start_master_transfer(McuSpi2);

    vesk_hal_bus_enable(VeskHalBusTIM5);
    mcu_tim_set_enabled(McuTim5, false);
    mcu_tim_set_prescaler(McuTim5, kScanPrescaler);
    mcu_tim_set_period(McuTim5, kScanPeriod - 1);
    mcu_tim_set_compare(McuTim5, 1, kScanCompareVsync);
    mcu_tim_set_compare(McuTim5, 2, kScanCompareLatch);
    mcu_tim_set_output(McuTim5, 1, McuTimOutputPwm2, true);
    mcu_tim_set_output(McuTim5, 2, McuTimOutputPwm2, true);
    mcu_tim_set_trigger_output(McuTim5, McuTimTriggerOutputUpdate);
    mcu_tim_generate_update(McuTim5);
    mcu_tim_set_dier(McuTim5, kMcuTimFlagUpdate << kMcuTimDmaShift);

    vesk_hal_bus_enable(VeskHalBusTIM8);
    mcu_tim_set_enabled(McuTim8, false);
    mcu_tim_set_prescaler(McuTim8, kGclkPrescaler);
    mcu_tim_set_period(McuTim8, kGclkPeriod - 1);
    mcu_tim_set_repetition(McuTim8, kGclkPulses - 1);
    mcu_tim_set_one_pulse(McuTim8, true);
    mcu_tim_set_compare(McuTim8, 4, kGclkPeriod / 2);
    mcu_tim_set_output(McuTim8, 4, McuTimOutputPwm1, true);
    mcu_tim_set_slave(McuTim8, McuTimSlaveTrigger, kMcuTimTrigger8FromTim5);
    mcu_tim_generate_update(McuTim8);
    mcu_tim_set_main_output(McuTim8, true);

    uint32_t channel = 0;
    vesk_check(vesk_hal_dma_allocate_gpdma_channel(&channel));
    led_scan.dma_channel = channel;
    const McuGpdmaTransfer transfer = {
        .source_width = 1,
        .source_increment = true,
        .source_port = 1,
        .destination_width = 1,
        .destination_increment = false,
        .destination_port = 0,
    };
    mcu_gpdma_set_transfer(channel, &transfer);
    mcu_gpdma_set_request(channel, kMcuGpdmaRequestTim5Update,
                          McuGpdmaRequestDestinationPeripheral);
    mcu_gpdma_set_priority(channel, McuGpdmaPriorityHigh);
    mcu_gpdma_set_link_port(channel, 0);
    mcu_gpdma_node_set(&led_scan.dma_link_node, sizeof led_scan.scan_order_table,
                       led_scan.scan_order_table, mcu_spi_tx_data_register(McuSpi2),
                       &led_scan.dma_link_node);
    mcu_gpdma_set_block_length(channel, 0);
    mcu_gpdma_set_linked_list(channel, &led_scan.dma_link_node);
    mcu_gpdma_set_interrupts(channel, kDmaErrors);
    vesk_hal_interrupt_set_isr_ex(vesk_hal_dma_get_gpdma_interrupt_id(channel),
                                  VeskHalInterruptPriorityHigh, row_dma_isr, nullptr);
    mcu_gpdma_channel_enable(channel);

    mcu_nvic_set_priority(kTim5Line, 0);
    mcu_nvic_clear_pending(kTim5Line);
    mcu_nvic_enable(kTim5Line);
    led_scan.initialised = true;
}

void front_display_scan_start(void) {
    vesk_check(led_scan.initialised);
    mcu_tim_set_enabled(McuTim5, true);
}

void front_display_scan_release(void) {
    if (!led_scan.initialised) return;
    mcu_nvic_disable(kTim5Line);
    mcu_tim_set_dier(McuTim5, 0);
    mcu_tim_set_enabled(McuTim5, false);
    mcu_tim_set_enabled(McuTim8, false);
    mcu_tim_set_main_output(McuTim8, false);
    vesk_hal_dma_free_gpdma_channel(led_scan.dma_channel);
    mcu_spi_set_enabled(McuSpi2, false);
    vesk_hal_bus_disable(VeskHalBusTIM8);
    vesk_hal_bus_disable(VeskHalBusTIM5);
    vesk_hal_bus_disable(VeskHalBusSPI2);
    scan_pins_release();
    led_scan.initialised = false;
}

void front_display_driver_init(uint8_t brightness) {
    vesk_check(!led_driver.started);
    memset(&led_driver, 0, sizeof led_driver);
    led_sequencer_reset(&led_driver.sequencer);
    led_driver_build_index_lut(led_driver.index_lut);
    led_driver_build_gamma_lut(led_driver.gamma_lut, brightness);
}

void front_display_driver_set_callback(FrontDisplayCallback callback, void* context) {
    VeskCriticalSection critical;
    led_driver.load_done_callback = callback;
    led_driver.callback_context = context;
}

void front_display_driver_start(void) {
    vesk_check(led_scan.initialised && !led_driver.started);
    stream_pins_init();
    stream_init();
    uint32_t channel = 0;
    vesk_check(vesk_hal_dma_allocate_gpdma_channel(&channel));
    led_driver.dma_channel = channel;
    vesk_hal_interrupt_set_isr_ex(vesk_hal_dma_get_gpdma_interrupt_id(channel),
                                  VeskHalInterruptPriorityHighest, frame_dma_isr, nullptr);
    led_driver.started = true;
    front_display_driver_send_init();

    // The warm-up: black frames every 5 ms, each with its Vsync, until the tenth is on the chips.
    memset(led_driver.spi_buf, 0, sizeof led_driver.spi_buf);
    const uint8_t black[kFrontDisplayFrameSize] = {};
    led_driver_encode_buffer(led_driver.spi_buf, black, led_driver.gamma_lut, led_driver.index_lut);
    VeskHalPoll poll = vesk_hal_poll_start(kWarmUpTimeoutMs);
    while (!led_sequencer_warm_up_finished(&led_driver.sequencer)) {
        frame_arm();
        vesk_delay_ms(kWarmUpFrameMs);
        if (!vesk_hal_poll_again(&poll)) {
            vesk_log_print_format(VeskLogLevelError, kTag, "Warm-up did not finish");
            warm_up_give_up();
            return;
        }
    }
}

void front_display_driver_release(void) {
    if (!led_driver.started) return;
    const uint32_t channel = led_driver.dma_channel;
    vesk_hal_dma_free_gpdma_channel(channel);
    mcu_octospi_abort();
    mcu_octospi_set_enabled(false);
    vesk_hal_bus_disable(VeskHalBusOCTOSPI1);
    stream_pins_release();
    VeskCriticalSection critical;
    led_sequencer_reset(&led_driver.sequencer);
    led_driver.started = false;
}

void front_display_driver_set_brightness(uint8_t brightness) {
    led_driver_build_gamma_lut(led_driver.gamma_lut, brightness);
}

void front_display_driver_send(const uint8_t* frame) {
    // One frame at a time: the buffer is never touched while a frame from it is in flight.
    vesk_check(frame != nullptr && led_driver.started && !led_driver.sequencer.in_flight);
    led_driver_encode_buffer(led_driver.spi_buf, frame, led_driver.gamma_lut, led_driver.index_lut);
    frame_arm();
}
