// The card on the SDMMC1 bus: the board's eMMC chip, or an SD card in its place, modelled at
// command level from the published eMMC and SD protocols over a sparse image file of its blocks.
//
// Modelled, for both kinds: the card states (idle, ready, identification, stand-by, transfer,
// sending data, receiving data, programming), the R1 card status with its current state, ready-
// for-data and error bits, CID and CSD, block reads and writes (CMD17/18/24/25, CMD12), block
// addressing for high-capacity cards and byte addressing for the others, and a programming time
// after each write during which the card is busy. For the eMMC: CMD1 with the operating
// conditions (busy for the first tries; sector access for high capacity), the relative address
// assigned by the host with CMD3, EXT_CSD read with CMD8 and written with CMD6 (bus width, high
// speed timing, power class; other bytes give a switch error). For the SD card: CMD8 (answered by
// version 2 cards only), ACMD41 with the capacity status, the relative address published by the
// card with CMD3, the SD status (ACMD13), the SCR (ACMD51), the bus width (ACMD6), the high-speed
// switch (CMD6).
//
// Fault injection: absent (nothing on the bus), commands unanswered, responses with a CRC error,
// a data transfer that the card never serves (the controller's data time-out runs), data with a
// CRC error, write protection. Left out: erase, lock and unlock, boot, RPMB and partitions of the
// eMMC, sleep, SPI mode, UHS signalling.
#pragma once

#include <stdint.h>

#include <string>

#include "sim_model.h"

typedef enum : uint8_t {
    SdCardModelKindEmmc = 0,
    SdCardModelKindSd = 1,
} SdCardModelKind;

struct SdCardModelProfile {
    SdCardModelKind kind;
    bool high_capacity;     // eMMC above 2 GiB (sector access), SDHC/SDXC
    bool sd_version2;       // SD: answers CMD8
    uint8_t read_bl_len;    // CSD READ_BL_LEN of byte-addressed cards (9, 10 or 11)
    uint32_t busy_tries;    // CMD1 / ACMD41 answered busy this many times first
    uint8_t device_type;    // eMMC EXT_CSD DEVICE_TYPE (bit 1 HS 52 MHz, bit 2 DDR 52 MHz)
    uint8_t power_class;    // eMMC EXT_CSD POWER_CLASS at power-on
    uint8_t pwr_cl_26_195;  // eMMC EXT_CSD power classes (high nibble 8-bit, low nibble 4-bit)
    uint8_t pwr_cl_52_195;
    uint8_t pwr_cl_ddr52_195;
    uint8_t uhs_speed_grade;  // SD status
    bool four_bit;            // SD SCR: 4-bit bus supported
};

// The profiles the tests and the simulator use: the board's 4 GiB eMMC (DDR capable, power
// classes to change), an eMMC of 1 GiB (low capacity, byte addressing), an SDHC card (version 2)
// and a 2 GiB standard-capacity card (version 1, READ_BL_LEN 10).
extern const SdCardModelProfile kSdCardModelEmmc;
extern const SdCardModelProfile kSdCardModelEmmcLowCapacity;
extern const SdCardModelProfile kSdCardModelSdhc;
extern const SdCardModelProfile kSdCardModelSdsc;

// Puts a card of `profile` with `blocks` blocks of 512 bytes on the bus, its content in the image
// file `path` (created sparse, or extended, to the card's size; an existing image keeps its
// content). False with the reason when the file cannot be used. The card starts in the idle state.
bool sd_card_model_insert(const SdCardModelProfile& profile, uint64_t blocks, const char* path,
                          std::string* error);
// The slot empty: every command times out.
void sd_card_model_remove(void);

// Fault injection, from model context: the next `count` commands are not answered; the next
// `count` responses carry a CRC error; the next `count` data transfers are never served by the
// card; the next `count` data transfers arrive with a CRC error; writes refused as
// write-protected; the programming time after each write.
void sd_card_model_fail_commands(uint32_t count);
void sd_card_model_corrupt_responses(uint32_t count);
void sd_card_model_stall_data(uint32_t count);
void sd_card_model_corrupt_data(uint32_t count);
void sd_card_model_set_write_protect(bool on);
void sd_card_model_set_program_time_us(uint32_t us);

// What the card shows, for tests: its current state (the R1 numbering: 0 idle ... 7
// programming), its relative address, an EXT_CSD byte, the stop commands it received.
uint32_t sd_card_model_state(void);
uint32_t sd_card_model_rca(void);
uint8_t sd_card_model_ext_csd(uint32_t index);
uint32_t sd_card_model_stop_count(void);

// The board's card in the simulator: the eMMC over emmc.img in the state directory
// (non-volatile): an image that exists keeps its size, a new one has --emmc-size bytes (4G by
// default) and holds both volumes as the factory prepares the card (emmc_factory.h), or nothing
// with --emmc=blank; verb "emmc".
extern const SimModel sd_card_model;
