// Port of the USB Type-C and Power Delivery interface UCPD1: the type-C detectors of the two CC
// lines, the physical layer of Power Delivery (ordered sets, coding and CRC in the peripheral)
// and its byte registers, field by field.
//
// Sink set-up: CFG1 (prescalers, the ordered sets the receiver detects) while the peripheral is
// disabled, then UCPDEN; CR presents Rd on both lines (ANAMODE sink, CCENABLE both) and switches
// the detectors and the receiver. A received message sets RXORDDET at its ordered set, RXNE for
// each byte in RXDR, then RXMSGEND (with RXERR when its CRC or coding failed); RX_ORDSETR and
// RX_PAYSZR say what came. A transmission is TX_ORDSETR and TX_PAYSZR, then TXSEND; TXIS asks for
// each byte in TXDR, and TXMSGSENT (or TXMSGDISC/TXMSGABT) ends it. TXHRST sends a Hard Reset
// (HRSTSENT). Flags are cleared through ICR; IMR enables them as the interrupt's sources.
//
// With CFG1.RXDMAEN and CFG1.TXDMAEN the bytes go by DMA instead: RXNE raises the receive request
// and TXIS the transmit request to GPDMA1, whose channels read RXDR and write TXDR (their
// addresses below); the interrupt keeps the message events (RXORDDET, RXMSGEND, TXMSGSENT ...).
#pragma once

#include <stdint.h>

// The interrupt line of UCPD1 on the controller.
constexpr uint32_t kMcuUcpd1Line = 106;

// GPDMA1 request lines (REQSEL) of UCPD1: the transmitter (TXIS) and the receiver (RXNE).
constexpr uint32_t kMcuGpdmaRequestUcpd1Tx = 90;
constexpr uint32_t kMcuGpdmaRequestUcpd1Rx = 91;

// SR (and IMR, ICR: the same bits).
constexpr uint32_t kMcuUcpdFlagTxis = 1u << 0;
constexpr uint32_t kMcuUcpdFlagTxMsgDisc = 1u << 1;
constexpr uint32_t kMcuUcpdFlagTxMsgSent = 1u << 2;
constexpr uint32_t kMcuUcpdFlagTxMsgAbt = 1u << 3;
constexpr uint32_t kMcuUcpdFlagHrstDisc = 1u << 4;
constexpr uint32_t kMcuUcpdFlagHrstSent = 1u << 5;
constexpr uint32_t kMcuUcpdFlagTxUnd = 1u << 6;
constexpr uint32_t kMcuUcpdFlagRxne = 1u << 8;
constexpr uint32_t kMcuUcpdFlagRxOrdDet = 1u << 9;
constexpr uint32_t kMcuUcpdFlagRxHrstDet = 1u << 10;
constexpr uint32_t kMcuUcpdFlagRxOvr = 1u << 11;
constexpr uint32_t kMcuUcpdFlagRxMsgEnd = 1u << 12;
constexpr uint32_t kMcuUcpdFlagRxErr = 1u << 13;
constexpr uint32_t kMcuUcpdFlagTypecEvt1 = 1u << 14;
constexpr uint32_t kMcuUcpdFlagTypecEvt2 = 1u << 15;

// RX_ORDSETR.RXORDSET / TX_ORDSETR codes.
typedef enum : uint8_t {
    McuUcpdOrderedSetSop = 0,
    McuUcpdOrderedSetSop1 = 1,
    McuUcpdOrderedSetSop2 = 2,
    McuUcpdOrderedSetSop1Debug = 3,
    McuUcpdOrderedSetSop2Debug = 4,
    McuUcpdOrderedSetCableReset = 5,
    McuUcpdOrderedSetSopExt1 = 6,
    McuUcpdOrderedSetSopExt2 = 7,
} McuUcpdOrderedSet;

// CFG1: the kernel clock's prescalers, the ordered sets the receiver detects (RXORDSETEN, a
// bit of its own per ordered set, bit 3 the Hard Reset) and the DMA requests (RXDMAEN, TXDMAEN).
typedef struct {
    uint8_t psc_ucpdclk;  // 0..7: the clock divided by 2^n
    uint8_t transwin;     // TRANSWIN: bit periods - 1
    uint8_t ifrgap;       // IFRGAP: inter-frame gap - 1
    uint8_t hbitclkdiv;   // HBITCLKDIV: half-bit clock divider - 1
    uint16_t rx_ordered_sets;
    bool rx_dma;  // RXDMAEN: RXNE requests the receive channel (kMcuGpdmaRequestUcpd1Rx)
    bool tx_dma;  // TXDMAEN: TXIS requests the transmit channel (kMcuGpdmaRequestUcpd1Tx)
} McuUcpdConfiguration;
constexpr uint16_t kMcuUcpdRxOrderedSetHardReset = 1u << 3;
void mcu_ucpd_configure(const McuUcpdConfiguration* configuration);
// CFG1.UCPDEN.
void mcu_ucpd_enable(bool enabled);

// CR: the sink role (Rd on both lines), the type-C detectors of each line (CCxTCDIS clear: on),
// the line the physical layer uses (PHYCCSEL: 1 CC1, 2 CC2) and the receiver (PHYRXEN).
void mcu_ucpd_set_sink(void);
void mcu_ucpd_set_detectors(bool cc1, bool cc2);
void mcu_ucpd_select_line(uint8_t line);
void mcu_ucpd_set_receiver(bool enabled);

// SR.TYPEC_VSTATE_CC1/CC2 as a sink reads them: 0 nothing, 1 default USB, 2 1.5 A, 3 3.0 A.
uint8_t mcu_ucpd_cc_state(uint8_t line);

uint32_t mcu_ucpd_get_flags(void);
void mcu_ucpd_clear_flags(uint32_t flags);
void mcu_ucpd_set_interrupts(uint32_t flags);

// Reception: the ordered set of the message (RX_ORDSETR.RXORDSET), the bytes of its payload
// received so far (RX_PAYSZR, header included, CRC not), and RXDR (a read takes the byte and
// clears RXNE until the next comes; a byte arriving while RXNE is still set is lost: RXOVR).
uint8_t mcu_ucpd_rx_ordered_set(void);
uint16_t mcu_ucpd_rx_size(void);
uint8_t mcu_ucpd_read_rx_data(void);
// RXDR's address, as the receive channel's source.
const volatile void* mcu_ucpd_rxdr_address(void);

// Transmission: TX_ORDSETR, TX_PAYSZR, CR.TXSEND (TXMODE 0: a message), TXDR, CR.TXHRST.
void mcu_ucpd_set_tx_ordered_set(McuUcpdOrderedSet ordered_set);
void mcu_ucpd_set_tx_size(uint16_t size);
void mcu_ucpd_send(void);
void mcu_ucpd_write_tx_data(uint8_t byte);
void mcu_ucpd_send_hard_reset(void);
// TXDR's address, as the transmit channel's destination.
volatile void* mcu_ucpd_txdr_address(void);
