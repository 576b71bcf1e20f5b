// Host model of the SPI controller as a transmitting master, and of the device on its bus; what it
// models and leaves out is in spi_model.h.
#include "spi_model.h"

#include <mutex>

#include <mcu/rcc.h>
#include <mcu/spi.h>

#include "gpdma_model.h"
#include "gpio_model.h"
#include "rcc_model.h"
#include "sim_time.h"
#include "sim_trace.h"

namespace {

constexpr uint32_t kBusClockBit = 1u << 12;  // APB2ENR / APB2RSTR: SPI1
// Caps the frames queued before the transfer starts, and the number of frames that may still be on
// the bus before the controller reports no room.
constexpr size_t kFifoFrames = 16;
constexpr GpioModelPin kSck = gpio_model_pin('A', 5);
constexpr GpioModelPin kMosi = gpio_model_pin('A', 7);
constexpr uint8_t kSpiAltFn = 5;
// Only these CFG2 fields are kept; any other bits the firmware writes to CFG2 are dropped.
constexpr uint32_t kCfg2Fields = kMcuSpiCommMask | kMcuSpiMaster | kMcuSpiLsbFirst | kMcuSpiCpha |
                                 kMcuSpiCpol | kMcuSpiSoftwareSlaveSelect;

// SPI1 configuration; it is changed through configure(), so only while the controller is off,
// except hddir, which is taken at any time.
struct Registers {
    uint32_t cfg1_mbr;
    bool crc;
    uint32_t dsize;
    uint32_t cfg2;
    uint32_t hddir;
    uint32_t crc_polynomial;
};

// SPI1 state, guarded by mutex. Frames written after enable and before the start wait in waiting;
// once started they go straight to the bus and busy_until grows by one frame time for each.
struct State {
    std::mutex mutex;
    Registers regs = {};
    bool enabled = false;
    bool started = false;
    uint64_t busy_until = 0;  // board time the last frame written has left
    uint8_t waiting[kFifoFrames] = {};
    size_t waiting_count = 0;  // frames written before the start
    uint32_t frames_sent = 0;
    const char* device_name = nullptr;
    const SpiModelDeviceOps* ops = nullptr;
    void* context = nullptr;
};

State& state() {
    static State s;
    return s;
}

Registers reset_registers() {
    Registers r{};
    r.dsize = kMcuSpiDataSize8;
    r.crc_polynomial = 0x107;
    return r;
}

// frames_sent and the attached device survive this reset; only spi_power_on() clears the frame
// count.
void reset_controller(State& s) {
    s.regs = reset_registers();
    s.enabled = s.started = false;
    s.waiting_count = 0;
    s.busy_until = 0;
}

// While the reset bit is set, every access wipes the controller, so the firmware finds reset
// values once it releases the bit; with the bus clock off, accesses are ignored but the state is
// kept.
bool operational(State& s) {
    if (rcc_model_peek(McuRccRegisterApb2rstr) & kBusClockBit) {
        reset_controller(s);
        return false;
    }
    return rcc_model_peek(McuRccRegisterApb2enr) & kBusClockBit;
}

// PPRE2 values 0 to 3 leave HCLK undivided; 4 to 7 divide it by 2, 4, 8 and 16. Example: HCLK 160
// MHz with PPRE2 5 gives 160 MHz >> 2 = 40 MHz.
uint32_t pclk2_hz() {
    const uint32_t ppre2 = (rcc_model_peek(McuRccRegisterCfgr2) & kRccCfgr2Ppre2Mask) >> 8;
    const uint32_t hclk = rcc_model_hclk_hz();
    return ppre2 < 4 ? hclk : hclk >> (ppre2 - 3);
}

// With clock false, sck_hz is 0. The baud field n divides PCLK2 by 2^(n+1): with 40 MHz PCLK2, n 0
// gives 20 MHz and n 3 gives 2.5 MHz; dsize 7 gives 8-bit frames.
SpiModelFormat format_of(const State& s, bool clock) {
    SpiModelFormat f{};
    f.cpol = s.regs.cfg2 & kMcuSpiCpol;
    f.cpha = s.regs.cfg2 & kMcuSpiCpha;
    f.lsb_first = s.regs.cfg2 & kMcuSpiLsbFirst;
    f.bits = static_cast<uint8_t>(s.regs.dsize + 1);
    f.sck_hz =
        clock ? pclk2_hz() >> (((s.regs.cfg1_mbr & kMcuSpiBaudMask) >> kMcuSpiBaudShift) + 1) : 0;
    return f;
}

// Rounded up to whole nanoseconds: 8 bits at 10 MHz take 800 ns, and 8 bits at 3 MHz take 2667 ns.
// A zero clock makes each frame leave at once.
uint64_t frame_ns(const SpiModelFormat& f) {
    return f.sck_hz == 0 ? 0 : (uint64_t{f.bits} * 1000000000u + f.sck_hz - 1) / f.sck_hz;
}

// SCK and MOSI must both be in alternate mode with function 5; otherwise frames still count as
// sent but never reach the device.
bool connected() {
    for (GpioModelPin pin : {kSck, kMosi}) {
        const GpioModelPinState st = gpio_model_pin_state(pin);
        if (st.mode != McuGpioModeAlternate || st.alternate != kSpiAltFn) return false;
    }
    return true;
}

// Frames leaving the controller, handed to the device outside the lock.
struct Outgoing {
    uint8_t frames[kFifoFrames];
    size_t count = 0;
    SpiModelFormat format{};
    const SpiModelDeviceOps* ops = nullptr;
    void* context = nullptr;
};

// Each frame starts when the previous one has left, or now if the bus is idle, so busy_until marks
// when the last queued frame finishes. The caller holds the mutex, and the callers add at most
// kFifoFrames frames to one Outgoing.
void send_locked(State& s, uint8_t byte, Outgoing* out) {
    const uint64_t now = sim_time_ns();
    out->format = format_of(s, true);
    const uint64_t start = s.busy_until > now ? s.busy_until : now;
    s.busy_until = start + frame_ns(out->format);
    ++s.frames_sent;
    out->frames[out->count++] = byte;
    out->ops = s.ops;
    out->context = s.context;
}

// Called without the lock. Frames are dropped without a trace when no device or callback is
// attached, and with a trace when the pins are not routed; every frame is passed the format of the
// last frame sent.
void deliver(const Outgoing& out) {
    if (out.count == 0 || out.ops == nullptr || out.ops->on_frame == nullptr) return;
    if (!connected()) {
        SimTrace("spi", "not-connected").u32("frames", static_cast<uint32_t>(out.count)).emit();
        return;
    }
    for (size_t i = 0; i < out.count; ++i)
        out.ops->on_frame(out.context, out.frames[i], &out.format);
}

// A write while the controller is enabled is traced and dropped; a write while it is unclocked or
// held in reset is dropped without a trace.
template <typename F>
void configure(const char* what, F&& f) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (!operational(s)) return;
    if (s.enabled) {
        SimTrace("spi", "write-ignored").str("register", what).emit();
        return;
    }
    f(s.regs);
}

// SPI2: only what the row drivers' table needs. Enabled with its transmit DMA, each byte the DMA
// writes into TXDR goes to the device at once, as an 8-bit frame, MSB first.
struct Spi2 {
    std::mutex mutex;
    bool enabled = false;
    bool tx_dma = false;
    const SpiModelDeviceOps* ops = nullptr;
    void* context = nullptr;
    uint32_t frames = 0;
};

Spi2& spi2() {
    static Spi2 s;
    return s;
}

// SPI2's TXDR. DMA writes to this address reach spi2_dma_write through the mapping set up in
// mcu_spi_tx_data_register().
volatile uint8_t g_spi2_txdr;

// Frames count only while SPI2 is enabled; SPI2 has no bus timing and no pin check, and the device
// callback runs with the mutex released.
void spi2_write(uint8_t byte) {
    Spi2& s = spi2();
    const SpiModelDeviceOps* ops = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lk(s.mutex);
        if (!s.enabled) return;
        ++s.frames;
        ops = s.ops;
        context = s.context;
    }
    const SpiModelFormat format = {false, false, false, 8, 0};
    if (ops != nullptr && ops->on_frame != nullptr) ops->on_frame(context, byte, &format);
}

void spi2_dma_write(uint32_t value, uint8_t, void*) {
    spi2_write(static_cast<uint8_t>(value));
}

// Both controllers return to their reset state, but the attached devices stay attached.
void spi_power_on() {
    {
        Spi2& s2 = spi2();
        std::lock_guard lk(s2.mutex);
        s2.enabled = false;
        s2.tx_dma = false;
        s2.frames = 0;
    }
    State& s = state();
    std::lock_guard lk(s.mutex);
    reset_controller(s);
    s.frames_sent = 0;
}

}  // namespace

SIM_MODEL(spi_model) = {
    .name = "spi",
    .power_on = spi_power_on,
};

void mcu_spi_set_baud_prescaler(McuSpi spi, uint32_t mbr) {
    if (spi == McuSpi1)
        configure("cfg1.mbr", [&](Registers& r) { r.cfg1_mbr = mbr & kMcuSpiBaudMask; });
}

void mcu_spi_set_crc_enabled(McuSpi spi, bool enabled) {
    if (spi == McuSpi1) configure("cfg1.crcen", [&](Registers& r) { r.crc = enabled; });
}

void mcu_spi_set_data_size(McuSpi spi, uint32_t dsize) {
    if (spi != McuSpi1) return;
    configure("cfg1.dsize", [&](Registers& r) {
        // Field values below 3 are refused and the previous size is kept.
        r.dsize = (dsize & kMcuSpiDataSizeMask) < 3 ? r.dsize : dsize & kMcuSpiDataSizeMask;
    });
}

void mcu_spi_set_cfg2(McuSpi spi, uint32_t cfg2) {
    if (spi == McuSpi1) configure("cfg2", [&](Registers& r) { r.cfg2 = cfg2 & kCfg2Fields; });
}

void mcu_spi_set_half_duplex_direction(McuSpi spi, uint32_t hddir) {
    if (spi != McuSpi1) return;
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (operational(s)) s.regs.hddir = hddir & kMcuSpiHalfDuplexTx;
}

void mcu_spi_set_crc_polynomial(McuSpi spi, uint32_t polynomial) {
    if (spi == McuSpi1) configure("crcpoly", [&](Registers& r) { r.crc_polynomial = polynomial; });
}

// SPI2's enable does not depend on the bus clock or reset. For SPI1, switching off leaves
// busy_until as it is, so frames already on the bus still hold back tx_complete; the enable trace
// is emitted after the lock is released.
void mcu_spi_set_enabled(McuSpi spi, bool enabled) {
    if (spi == McuSpi2) {
        std::lock_guard lk(spi2().mutex);
        spi2().enabled = enabled;
        return;
    }
    if (spi != McuSpi1) return;
    State& s = state();
    SpiModelFormat f{};
    bool traced = false;
    {
        std::lock_guard lk(s.mutex);
        if (!operational(s) || s.enabled == enabled) return;
        s.enabled = enabled;
        if (!enabled) {
            // Switching off drops what the FIFO still holds and ends the transfer.
            s.started = false;
            s.waiting_count = 0;
            return;
        }
        f = format_of(s, true);
        traced = true;
    }
    if (traced) {
        SimTrace("spi", "enable")
            .u32("sck_hz", f.sck_hz)
            .u32("cpol", f.cpol)
            .u32("cpha", f.cpha)
            .u32("bits", f.bits)
            .flag("lsb_first", f.lsb_first)
            .emit();
    }
}

bool mcu_spi_is_enabled(McuSpi spi) {
    if (spi != McuSpi1) return false;
    State& s = state();
    std::lock_guard lk(s.mutex);
    return operational(s) && s.enabled;
}

// Needs the controller enabled as master. The queued frames go out in order, timed back to back
// from now, and later writes are sent at once.
void mcu_spi_start_master_transfer(McuSpi spi) {
    if (spi != McuSpi1) return;
    State& s = state();
    Outgoing out;
    {
        std::lock_guard lk(s.mutex);
        if (!operational(s) || !s.enabled || !(s.regs.cfg2 & kMcuSpiMaster)) return;
        s.started = true;
        for (size_t i = 0; i < s.waiting_count; ++i) send_locked(s, s.waiting[i], &out);
        s.waiting_count = 0;
    }
    deliver(out);
}

// After the start, the frames still on the bus are the remaining busy time divided by the frame
// time, rounded up: 2500 ns left at 800 ns per frame is 4 frames, so there is room.
bool mcu_spi_tx_space_available(McuSpi spi) {
    if (spi != McuSpi1) return false;
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (!operational(s) || !s.enabled) return false;
    if (!s.started) return s.waiting_count < kFifoFrames;
    const uint64_t now = sim_time_ns();
    const uint64_t per_frame = frame_ns(format_of(s, true));
    if (per_frame == 0 || s.busy_until <= now) return true;
    return (s.busy_until - now + per_frame - 1) / per_frame < kFifoFrames;
}

// False while frames still wait for the start, so writing before mcu_spi_start_master_transfer()
// keeps this false.
bool mcu_spi_tx_complete(McuSpi spi) {
    if (spi != McuSpi1) return false;
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (!operational(s)) return false;
    return s.waiting_count == 0 && sim_time_ns() >= s.busy_until;
}

// This model only transmits, so it never reports an overrun.
bool mcu_spi_overrun(McuSpi) {
    return false;
}

void mcu_spi_clear_overrun(McuSpi) {}

// Before the start, bytes beyond kFifoFrames are dropped without a trace.
void mcu_spi_write_data8(McuSpi spi, uint8_t byte) {
    if (spi != McuSpi1) return;
    State& s = state();
    Outgoing out;
    {
        std::lock_guard lk(s.mutex);
        if (!operational(s) || !s.enabled) return;
        if (!s.started) {
            if (s.waiting_count < kFifoFrames) s.waiting[s.waiting_count++] = byte;
            return;
        }
        send_locked(s, byte, &out);
    }
    deliver(out);
}

void mcu_spi_set_tx_dma(McuSpi spi, bool enabled) {
    if (spi != McuSpi2) return;
    std::lock_guard lk(spi2().mutex);
    spi2().tx_dma = enabled;
}

// The DMA mapping is registered once, on the first call, whichever controller is asked; only SPI2
// gets an address, and any other controller gets null.
volatile uint8_t* mcu_spi_tx_data_register(McuSpi spi) {
    static const bool mapped = [] {
        gpdma_model_map_register(&g_spi2_txdr, {nullptr, spi2_dma_write, nullptr});
        return true;
    }();
    (void)mapped;
    return spi == McuSpi2 ? &g_spi2_txdr : nullptr;
}

void spi_model_attach(McuSpi spi, const char* name, const SpiModelDeviceOps* ops, void* context) {
    if (spi == McuSpi2) {
        std::lock_guard lk(spi2().mutex);
        spi2().ops = ops;
        spi2().context = context;
        return;
    }
    if (spi != McuSpi1) return;
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.device_name = name;
    s.ops = ops;
    s.context = context;
}

// Reports sck_hz 0 while the controller is unclocked or held in reset; a call during reset also
// resets the controller through operational().
SpiModelFormat spi_model_format(McuSpi spi) {
    if (spi != McuSpi1) return {};
    State& s = state();
    std::lock_guard lk(s.mutex);
    return format_of(s, operational(s));
}

uint32_t spi_model_frames_sent(McuSpi spi) {
    if (spi == McuSpi2) {
        std::lock_guard lk(spi2().mutex);
        return spi2().frames;
    }
    if (spi != McuSpi1) return 0;
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.frames_sent;
}
