// The SPI controller model (SPI1 as a master) and the device on its bus, as the chip models, the
// simulator and the tests see them. SPI2 is modelled only as the front display's row drivers use
// it: enabled, each byte its transmit DMA writes into TXDR reaches its device at once as an 8-bit
// frame (no clock rate, FIFO or pins).
//
// The controller. CFG1, CFG2 and the CRC polynomial take writes only while it is off (a write
// while it is on is ignored and traced "write-ignored"). Enabled (SPE) and started (CSTART), it
// sends each data frame written to TXDR: frames go out one after the other at the SPI clock (the
// kernel clock PCLK2 divided by MBR's 2 to 256), and the transmit FIFO holds 16 frames: TXP reads
// set while it has room, TXC once everything written has left. Frames written before the start
// wait in the FIFO. It works only with its bus clock on and out of reset (RCC APB2ENR/APB2RSTR
// bit 12); a reset clears its configuration. In transmit-only mode nothing is received, so the
// overrun flag never sets.
//
// The bus. SCK is PA5 and MOSI PA7 (alternate function 5); frames reach the device only while
// both pins are in that function (else they are traced "not-connected" and lost). Chip select and
// any other line (such as a data/command pin) are the device's own pins: it samples them on the
// pin model (gpio_model.h) as each frame arrives, and may subscribe to their edges.
//
// Chip-side API: a chip model attaches to the bus once, at the board's set-up:
//
//     void on_frame(void* panel, uint8_t byte, const SpiModelFormat* format) {
//         if (gpio_model_level(kCs)) return;              // not selected
//         const bool data = gpio_model_level(kDc);
//         ...
//     }
//     static const SpiModelDeviceOps kOps = {on_frame};
//     spi_model_attach(McuSpi1, "ssd1320", &kOps, &panel);
//
// A frame is handed over when the controller sends it, in the context that wrote it (or started
// the transfer), outside the model's lock: the callback returns at once, never blocks and never
// calls the SPI model; it may take its own lock, sample and drive pins and schedule board events.
// The format tells the device how the frame was clocked (mode, bit order, size, clock rate), so
// that it can refuse frames it would not read correctly.
//
// Trace: "enable" with the format when the controller is switched on, "not-connected",
// "write-ignored".
//
// Left out: reception (MISO, the receive FIFO), full and half duplex, hardware slave select, the
// CRC computation (the polynomial is stored), TSIZE-counted transfers, suspension, interrupts and
// DMA requests; the frames' bit timing within a frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mcu/spi.h>

#include "sim_model.h"

extern const SimModel spi_model;

struct SpiModelFormat {
    bool cpol;       // the clock idles high
    bool cpha;       // data sampled on the second edge
    bool lsb_first;  // bit order
    uint8_t bits;    // frame size
    uint32_t sck_hz;
};

struct SpiModelDeviceOps {
    void (*on_frame)(void* context, uint8_t byte, const SpiModelFormat* format);
};

// One device per bus; attaching again replaces it, a null `ops` detaches. `name` and `ops` must
// outlive the attachment.
void spi_model_attach(McuSpi spi, const char* name, const SpiModelDeviceOps* ops, void* context);

// The format the controller's configuration gives now (sck_hz 0 while it has no clock).
SpiModelFormat spi_model_format(McuSpi spi);
// Frames sent since power-on.
uint32_t spi_model_frames_sent(McuSpi spi);
