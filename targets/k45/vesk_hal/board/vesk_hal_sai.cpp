/*
 * Drives SAI1 block A as a looping mono output through one GPDMA channel, with all state in g_sai.
 * Init selects the kernel clock, programs the block and allocates the channel; set_buffer and
 * set_callback fill g_sai; start arms the self-linked DMA node and then enables the block, and
 * stop undoes both before powering the amplifier off. The channel's interrupt reaches g_sai
 * through its context pointer. Each enable, disable and suspend is confirmed by polling with a
 * bound scaled to the kernel clock.
 */
#include "vesk_hal_sai.h"

#include <mcu/gpdma.h>
#include <mcu/rcc.h>
#include <mcu/sai.h>
#include <ns4168.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/log.h>

#include "vesk_hal_bus.h"
#include "vesk_hal_clock.h"
#include "vesk_hal_dma.h"
#include "vesk_hal_interrupt.h"
#include "vesk_hal_resources.h"

namespace {

constexpr char kTag[] = "VeskHalSAI";
constexpr McuSaiBlock kBlock = McuSai1A;
// 44,100 Hz × 256: the master clock the divider aims at.
constexpr uint64_t kTargetMasterClockHz = 11289600;
constexpr uint32_t kTargetFrameRateHz = 44100;
constexpr uint32_t kMasterClockPerFrame = 256;
// The enable bit's and the channel's acknowledgement: polls per 7,000 Hz of kernel clock.
constexpr uint32_t kPollDivisor = 7000;
constexpr uint32_t kPollsPerDivisor = 4;
// Half transfer and transfer complete drive the callback; the other four are the errors of
// kDmaErrors, which crash.
constexpr uint32_t kDmaInterrupts = kMcuGpdmaFlagTc | kMcuGpdmaFlagHt | kMcuGpdmaFlagTo |
                                    kMcuGpdmaFlagUse | kMcuGpdmaFlagUle | kMcuGpdmaFlagDte;

// The module object. The channel reloads the buffer from `dma_item` at every block end, and the
// item names itself as the next one, so the block repeats for ever.
struct VeskHalSai {
    VeskHalSaiCallback callback;
    void* callback_context;
    uint32_t dma_channel;
    const int16_t* dma_data_ptr;
    uint32_t dma_data_size;  // bytes
    NS4168* ns4168;
    McuGpdmaNode dma_item;
    bool initialized;  // init went through: the DMA channel is this module's
};

// The single instance, zero-initialised, so initialized starts false and the callback null until
// they are set.
VeskHalSai g_sai = {};

// Errors of the channel in the order the interrupt tests them, with their crash texts.
struct DmaError {
    uint32_t flag;
    const char* text;
};
constexpr DmaError kDmaErrors[] = {
    {kMcuGpdmaFlagTo, "SAI DMA trigger overrun"},
    {kMcuGpdmaFlagUse, "SAI DMA user setting error Hi"},
    {kMcuGpdmaFlagUle, "SAI DMA user setting error Lo"},
    {kMcuGpdmaFlagDte, "SAI DMA data transfer error"},
};

// The bound scales with the SAI kernel clock: at 160 MHz, 160,000,000 / 7,000 = 22,857, times 4 is
// 91,428 polls; below 7,000 Hz it is 0 and every wait fails at once.
uint32_t poll_count() {
    return vesk_hal_clock_get_freq(VeskHalClockHwSAI1) / kPollDivisor * kPollsPerDivisor;
}

template <typename Done>
bool poll_until(Done done) {
    for (uint32_t left = poll_count(); left > 0; --left) {
        if (done()) return true;
    }
    return false;
}

// Writes the enable bit, then waits for the readback, so callers know the block has really changed
// state before they program or feed it.
bool set_enabled(bool enabled) {
    mcu_sai_enable(kBlock, enabled);
    return poll_until([enabled] { return mcu_sai_is_enabled(kBlock) == enabled; });
}

void check_initialized() {
    if (!g_sai.initialized) vesk_crash("SAI is not initialized");
}

constexpr const GpioPin* kPins[] = {&gpio_i2s_sd, &gpio_i2s_fs, &gpio_i2s_sck};

void configure_pins() {
    for (const GpioPin* pin : kPins)
        vesk_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow,
                              GpioAltFn13);
}

// Block A as the amplifier takes it (see the header).
void program_block(uint32_t divider) {
    const McuSaiConfiguration configuration = {
        .mode = McuSaiModeMasterTransmitter,
        .protocol = McuSaiProtocolFree,
        .data_size = McuSaiDataSize16,
        .lsb_first = false,
        .changes_on_falling_edge = true,
        .sync = McuSaiSyncAsynchronous,
        .mono = true,
        .output_drive = false,
        .no_divider = false,
        .master_clock_divider = static_cast<uint8_t>(divider),
        .oversampling_512 = false,
    };
    mcu_sai_configure(kBlock, &configuration);
    const McuSaiControl control = {McuSaiFifoThresholdEmpty, McuSaiCompandingNone, false};
    mcu_sai_set_control(kBlock, &control);
    const McuSaiFrame frame = {
        .length = 32,
        .active_length = 16,
        .channel_side = true,
        .active_high = false,
        .before_first_bit = true,
    };
    mcu_sai_set_frame(kBlock, &frame);
    const McuSaiSlots slots = {
        .first_bit_offset = 0, .size = McuSaiSlotSize16, .count = 2, .enabled = 0x3};
    mcu_sai_set_slots(kBlock, &slots);
}

}  // namespace

// Works in tenths to round without floats. At 160 MHz q = 141, giving 14; at 157 MHz q = 139,
// giving 13 + 1 = 14, whose 43,806 Hz is nearer 44,100 than 13's 47,175 Hz. A kernel clock below
// 10,160,640 Hz gives 0.
uint32_t vesk_hal_sai_master_clock_divider(uint32_t kernel_hz) {
    const uint64_t q = static_cast<uint64_t>(kernel_hz) * 10 / kTargetMasterClockHz;
    return static_cast<uint32_t>(q / 10 + (q % 10 == 9 ? 1 : 0));
}

bool vesk_hal_sai_init(void) {
    // 1. Kernel clock, peripheral clock, pins.
    {
        // The register holds other clock selections too; only the SAI1 field is replaced, and the
        // critical section keeps a concurrent read-modify-write from losing a change.
        VeskCriticalSection critical;
        mcu_rcc_write(
            McuRccRegisterCcipr2,
            (mcu_rcc_read(McuRccRegisterCcipr2) & ~kRccCcipr2Sai1selMask) | kRccCcipr2Sai1selPll1P);
    }
    vesk_hal_bus_enable(VeskHalBusSAI1);
    configure_pins();
    // 2. The amplifier, off.
    g_sai.ns4168 = ns4168_alloc(&gpio_audio_en);
    ns4168_init(g_sai.ns4168);
    // 3. Block A disabled before it is programmed.
    if (!vesk_hal_sai_disable()) {
        vesk_log_error(kTag, "vesk_hal_sai_disable failed");
        return false;
    }
    // 4. The block's own clocks, no synchronisation given to the other SAI; the divider.
    mcu_sai_set_sync_output(McuSaiSyncOutputNone);
    const uint32_t kernel_hz = vesk_hal_clock_get_freq(VeskHalClockHwSAI1);
    const uint32_t divider = vesk_hal_sai_master_clock_divider(kernel_hz);
    // Rejects the 0 a slow kernel clock gives and any value the block's divider field cannot hold.
    vesk_check(divider >= 1 && divider <= kMcuSaiMaxMasterClockDivider);
    const uint64_t per_frame = static_cast<uint64_t>(divider) * kMasterClockPerFrame;
    // Ten times the frame rate in integer arithmetic for the log: 1,600,000,000 / 3,584 = 446,428
    // at 160 MHz with divider 14.
    const auto rate_x10 =
        static_cast<unsigned long>(static_cast<uint64_t>(kernel_hz) * 10 / per_frame);
    vesk_log_info(kTag, "mckdiv: %lu, real_freq: %lu", static_cast<unsigned long>(divider),
                  rate_x10);
    // Only feeds the logged error: 44,642.86 Hz against 44,100 Hz is +1.23%.
    const float rate = static_cast<float>(kernel_hz) / static_cast<float>(per_frame);
    vesk_log_info(kTag, "error: %.2f%%",
                  static_cast<double>((rate - kTargetFrameRateHz) / kTargetFrameRateHz * 100.0f));
    // 5. The block's format and divider, PDM off, the DMA channel, the block's DMA requests.
    program_block(divider);
    mcu_sai_set_pdm(false);
    vesk_hal_sai_init_dma();
    // DMA requests are turned on only after the channel and its interrupt exist; the block itself
    // stays disabled until start.
    mcu_sai_set_dma(kBlock, true);
    // Set last, so any earlier return or crash leaves the module marked uninitialised.
    g_sai.initialized = true;
    vesk_log_info(kTag, "vesk_hal_sai_init done");
    return true;
}

void vesk_hal_sai_init_dma(void) {
    uint32_t channel = 0;
    vesk_check(vesk_hal_dma_allocate_gpdma_channel(&channel));
    g_sai.dma_channel = channel;
    // Enables the channel's interrupt sources, then attaches vesk_hal_sai_isr with &g_sai as
    // context, which is how the handler reaches the module's state.
    mcu_gpdma_set_interrupts(channel, kDmaInterrupts);
    vesk_hal_interrupt_set_isr_ex(vesk_hal_dma_get_gpdma_interrupt_id(channel),
                                  VeskHalInterruptPriorityNormal, vesk_hal_sai_isr, &g_sai);
}

void vesk_hal_sai_set_buffer(const int16_t* buffer, uint32_t depth) {
    vesk_check(buffer != nullptr);
    vesk_check(depth != 0);
    // The channel's block length register keeps 16 bits.
    vesk_check(depth <= kMcuGpdmaMaxBlockLength / sizeof(int16_t));
    g_sai.dma_data_ptr = buffer;
    g_sai.dma_data_size = depth * sizeof(int16_t);
}

void vesk_hal_sai_set_callback(VeskHalSaiCallback callback, void* context) {
    // Both fields change inside the critical section, so the interrupt handler never calls a new
    // callback with the old context.
    VeskCriticalSection critical;
    g_sai.callback = callback;
    g_sai.callback_context = context;
}

void vesk_hal_sai_start(void) {
    check_initialized();
    ns4168_power_on(g_sai.ns4168, Ns4168Hpf_65Hz);
    // Inside the critical section the channel is armed before the block is enabled, so the block's
    // first DMA request finds the channel already running.
    VeskCriticalSection critical;
    vesk_hal_sai_start_dma();
    vesk_check(vesk_hal_sai_enable());
}

void vesk_hal_sai_stop(void) {
    check_initialized();
    {
        VeskCriticalSection critical;
        // The block stops requesting data before the channel is suspended; the amplifier goes off
        // only after both, outside the critical section.
        vesk_check(vesk_hal_sai_disable());
        vesk_check(vesk_hal_sai_stop_dma());
    }
    ns4168_power_off(g_sai.ns4168);
}

void vesk_hal_sai_start_dma(void) {
    check_initialized();
    vesk_check(g_sai.dma_data_ptr != nullptr && g_sai.dma_data_size != 0);
    const uint32_t channel = g_sai.dma_channel;
    vesk_check(!mcu_gpdma_channel_is_enabled(channel));
    volatile uint32_t* data_register = mcu_sai_data_register(kBlock);
    const McuGpdmaTransfer transfer = {
        .source_width = sizeof(int16_t),
        .source_increment = true,
        .source_port = 1,
        .destination_width = sizeof(int16_t),
        .destination_increment = false,
        .destination_port = 0,
    };
    mcu_gpdma_set_transfer(channel, &transfer);
    mcu_gpdma_set_request(channel, kMcuGpdmaRequestSai1A, McuGpdmaRequestDestinationPeripheral);
    mcu_gpdma_set_priority(channel, McuGpdmaPriorityHigh);
    mcu_gpdma_set_link_port(channel, 0);
    mcu_gpdma_set_block_length(channel, g_sai.dma_data_size);
    mcu_gpdma_set_source(channel, g_sai.dma_data_ptr);
    mcu_gpdma_set_destination(channel, data_register);
    // The first block comes from the channel registers set just above; the self-linked node
    // supplies only the reloads, so both name the same buffer and size.
    mcu_gpdma_node_set(&g_sai.dma_item, g_sai.dma_data_size, g_sai.dma_data_ptr, data_register,
                       &g_sai.dma_item);
    mcu_gpdma_set_linked_list(channel, &g_sai.dma_item);
    mcu_gpdma_channel_enable(channel);
}

bool vesk_hal_sai_stop_dma(void) {
    check_initialized();
    const uint32_t channel = g_sai.dma_channel;
    if (!mcu_gpdma_channel_is_enabled(channel)) return true;
    mcu_gpdma_channel_suspend(channel, true);
    // Suspends first and waits for the suspended flag before the abort; on timeout the channel is
    // left suspended and false is returned, which stop turns into a crash.
    if (!poll_until([channel] { return (mcu_gpdma_get_flags(channel) & kMcuGpdmaFlagSusp) != 0; }))
        return false;
    mcu_gpdma_channel_abort(channel);
    // A half or a whole block that ended before the suspension calls back no more.
    mcu_gpdma_clear_flags(channel, kMcuGpdmaFlagHt | kMcuGpdmaFlagTc | kMcuGpdmaFlagSusp);
    return true;
}

bool vesk_hal_sai_enable(void) {
    return set_enabled(true);
}

bool vesk_hal_sai_disable(void) {
    return set_enabled(false);
}

void vesk_hal_sai_isr(void* context) {
    auto* sai = static_cast<VeskHalSai*>(context);
    const uint32_t channel = sai->dma_channel;
    const uint32_t flags = mcu_gpdma_get_flags(channel);
    // Half transfer is handled before transfer complete, so when both are set in one entry the
    // callback sees them in playing order.
    if (flags & kMcuGpdmaFlagHt) {
        mcu_gpdma_clear_flags(channel, kMcuGpdmaFlagHt);
        if (sai->callback) sai->callback(VeskHalSaiEventHalfTransfer, sai->callback_context);
    }
    if (flags & kMcuGpdmaFlagTc) {
        mcu_gpdma_clear_flags(channel, kMcuGpdmaFlagTc);
        if (sai->callback) sai->callback(VeskHalSaiEventTransferComplete, sai->callback_context);
    }
    // Errors are tested after the callbacks; the first set flag in table order is cleared and
    // crashes, so later error flags are never reached.
    for (const DmaError& e : kDmaErrors) {
        if (flags & e.flag) {
            mcu_gpdma_clear_flags(channel, e.flag);
            vesk_crash(e.text);
        }
    }
}
