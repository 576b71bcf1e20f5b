// Port of the SPI controllers (this chip's SPI with FIFOs): the configuration registers CFG1
// (baud-rate divider, CRC, data size) and CFG2 (communication mode, master, clock polarity and
// phase, bit order, slave-select management), CR1 (enable, master transfer start, half-duplex
// direction), the CRC polynomial, the status flags (SR), their clears (IFCR) and the transmit data
// register (TXDR).
//
// Values are the controllers' own register fields, in place (the constants below), so that a
// configuration can be kept as a record of field values. CFG1, CFG2 and the polynomial may change
// only while the controller is off. The controller answers only while its bus clock runs (RCC
// APB2ENR SPI1EN, APB1ENR1 SPI2EN): without it writes are lost and reads give zero.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    McuSpi1 = 0,
    McuSpi2 = 1,
    McuSpiCount = 2,
} McuSpi;

// GPDMA1 request line (REQSEL) of SPI2's transmitter.
constexpr uint32_t kMcuGpdmaRequestSpi2Tx = 9;

// CFG1.MBR: the SPI clock is the kernel clock divided by 2 to 256.
constexpr uint32_t kMcuSpiBaudShift = 28;
constexpr uint32_t kMcuSpiBaudMask = 7u << kMcuSpiBaudShift;
constexpr uint32_t kMcuSpiBaudDiv2 = 0u << kMcuSpiBaudShift;
constexpr uint32_t kMcuSpiBaudDiv4 = 1u << kMcuSpiBaudShift;
constexpr uint32_t kMcuSpiBaudDiv8 = 2u << kMcuSpiBaudShift;
constexpr uint32_t kMcuSpiBaudDiv16 = 3u << kMcuSpiBaudShift;
constexpr uint32_t kMcuSpiBaudDiv256 = 7u << kMcuSpiBaudShift;
// CFG1.CRCEN.
constexpr uint32_t kMcuSpiCrcEnable = 1u << 22;
// CFG1.DSIZE: bits per data frame minus one (3-31).
constexpr uint32_t kMcuSpiDataSizeMask = 0x1Fu;
constexpr uint32_t kMcuSpiDataSize8 = 7u;
// CFG2.COMM: full duplex, transmit only, receive only, half duplex.
constexpr uint32_t kMcuSpiCommShift = 17;
constexpr uint32_t kMcuSpiCommMask = 3u << kMcuSpiCommShift;
constexpr uint32_t kMcuSpiCommFullDuplex = 0u << kMcuSpiCommShift;
constexpr uint32_t kMcuSpiCommSimplexTx = 1u << kMcuSpiCommShift;
constexpr uint32_t kMcuSpiCommSimplexRx = 2u << kMcuSpiCommShift;
constexpr uint32_t kMcuSpiCommHalfDuplex = 3u << kMcuSpiCommShift;
// CFG2.MASTER, LSBFRST, CPHA, CPOL, SSM.
constexpr uint32_t kMcuSpiMaster = 1u << 22;
constexpr uint32_t kMcuSpiLsbFirst = 1u << 23;
constexpr uint32_t kMcuSpiCpha = 1u << 24;  // data sampled on the second clock edge
constexpr uint32_t kMcuSpiCpol = 1u << 25;  // the clock idles high
constexpr uint32_t kMcuSpiSoftwareSlaveSelect = 1u << 26;
// CR1.HDDIR: in half duplex, the controller transmits (set) or receives.
constexpr uint32_t kMcuSpiHalfDuplexTx = 1u << 11;

// CFG1 fields: MBR, CRCEN (with the CRC length equal to the data size), DSIZE.
void mcu_spi_set_baud_prescaler(McuSpi spi, uint32_t mbr);
void mcu_spi_set_crc_enabled(McuSpi spi, bool enabled);
void mcu_spi_set_data_size(McuSpi spi, uint32_t dsize);
// CFG2 fields under kMcuSpiCommMask | kMcuSpiMaster | kMcuSpiLsbFirst | kMcuSpiCpha |
// kMcuSpiCpol | kMcuSpiSoftwareSlaveSelect, replaced by `cfg2`.
void mcu_spi_set_cfg2(McuSpi spi, uint32_t cfg2);
// CR1.HDDIR.
void mcu_spi_set_half_duplex_direction(McuSpi spi, uint32_t hddir);
// CRCPOLY.
void mcu_spi_set_crc_polynomial(McuSpi spi, uint32_t polynomial);
// CR1.SPE; CR1.CSTART: a master starts transferring what the FIFO holds and what follows.
void mcu_spi_set_enabled(McuSpi spi, bool enabled);
bool mcu_spi_is_enabled(McuSpi spi);
void mcu_spi_start_master_transfer(McuSpi spi);

// SR.TXP: the transmit FIFO has room for a data frame. SR.TXC: everything written has been sent.
// SR.OVR: a received frame was lost (the receive FIFO was full).
bool mcu_spi_tx_space_available(McuSpi spi);
bool mcu_spi_tx_complete(McuSpi spi);
bool mcu_spi_overrun(McuSpi spi);
// IFCR.OVRC.
void mcu_spi_clear_overrun(McuSpi spi);

// TXDR, written with one byte (an 8-bit access).
void mcu_spi_write_data8(McuSpi spi, uint8_t byte);
// CFG1.TXDMAEN: the transmit FIFO's requests go to the DMA, which writes TXDR (its address here)
// with one byte a beat.
void mcu_spi_set_tx_dma(McuSpi spi, bool enabled);
volatile uint8_t* mcu_spi_tx_data_register(McuSpi spi);
