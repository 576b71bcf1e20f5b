// The co-processor's ROM bootloader on USART2, as the device's flasher meets it. It runs while
// the reset selected it (coproc_reset.h: the strap low at the reset's end): the link is silent
// meanwhile, and the next normal reset boots the firmware, which re-syncs the link.
//
// Its dialogue, in text at 115200 baud at first:
//   - any byte but 'U': "\r\nEnter 'U' to continue\r\n"; 'U': the menu with its version line
//     "BootLoader Version 1.0.3" and the entries, among them "B Change UART Baud Rate";
//   - 'b': the baud menu, one rate a line, ending "5 115200\r\n"; then a choice '0'-'5': a rate
//     not refused becomes the line's rate (words between different rates are garbled, as the
//     USART model does), and at the new rate each 'U' is answered by a 0x55 (for the device's
//     auto-baud) and "\r\nBaud Rate was updated successfully!\r\n", then by the menu again, which
//     ends "Enter Next Command\r\n"; a refused rate keeps 115200 and answers every byte with the
//     prompt above;
//   - 'B' (network-processor image) asks "Enter Wireless Image No(0-f)", '4' (MCU image)
//     "Enter M4 Image No(1-f)"; the slot's digit then "Send NWP firmware(*.rps) " or
//     "Send MCU firmware(*.rps)", and its Kermit receiver takes the file: it answers the
//     Send-Init with its parameters (long packets up to 9024), verifies every packet's check and
//     sequence, decodes the data, and after the Break's ACK gives its verdict: "Upgradation
//     Successful" or "Upgradation Failed", or says nothing.
// A received image is kept ("coproc_received_image.rps" in the state directory) and, on
// success, the version in its RPS header (offsets 12 and 44) becomes the shell's
// "sl_nwp_firmware".
//
// Switches (the verbs "coproc bootloader ..."): refuse-baud RATES (comma-separated, or "none"),
// verdict ok|fail|silent, chunking normal|split|merge (texts cut in two at their markers, or
// each answer sent with the next text in one write: the success line with the next menu, the
// Break's ACK with the verdict), kermit normal|nak|bad-seq|silent|ack13 (the next Data packet
// answered with a NAK or an ACK of a wrong sequence, nothing answered, or a Send-Init ACK of
// exactly 13 fields instead of the longer one). "coproc bootloader status" prints its state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sim_control.h"

// Booted into it (board event of the reset model): it takes USART2 as the line's peer.
void coproc_bootloader_start(void);
// Held in reset or booted into the firmware: it lets go of the line. Switches stay.
void coproc_bootloader_stop(void);

struct CoprocBootloaderStatus {
    bool running;
    uint32_t images;         // files received whole
    size_t last_image_size;  // bytes of the last one
    std::string last_version;
    uint32_t baud_rate;  // the line's rate now
};
CoprocBootloaderStatus coproc_bootloader_status(void);

bool coproc_bootloader_verb(const SimControlArgs& args, SimControlReply* reply);
