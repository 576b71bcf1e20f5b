// The protocol half of the SD/eMMC block driver, over the controller half
// (vesk_hal_sdmmc_controller.h): the command layer (each command with its response form and the
// card-status errors), the eMMC and SD identification and bus sequences, the register decoders,
// and the block transfers, each piece one DMA run with its command.
#include "vesk_hal_sdmmc.h"

#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/status.h>

#include "vesk_hal_poll.h"
#include "vesk_hal_sdmmc_controller.h"

namespace {

constexpr char kTag[] = "VeskHalSDMMC";
// Every transfer, the CMD16 block length and the capacity's block count use this size; g_bounce
// holds exactly one such block.
constexpr uint32_t kBlockSize = 512;
// Bounds the op-cond loops and the mmc_switch status loop by a count of commands rather than by
// time; no delay is taken between tries.
constexpr uint32_t kMaxPolls = 65535;
// Bounds the SD relative-address loop and the transfer-state waits that end each bring-up.
constexpr uint32_t kInitTimeoutMs = 5000;
// How long a wait for the card to leave its busy state spins before it polls once a tick: not at
// all. After a read the first look finds the card ready; after a write it programs its flash for
// a millisecond or more, which a spin of any shorter length would only burn.
constexpr uint32_t kProgrammingSpinUs = 0;
// SD bus clocks within the card's limits: 25 MHz by default, 50 MHz in high speed.
constexpr uint32_t kSdDefaultClockHz = 25000000;
constexpr uint32_t kSdHighSpeedClockHz = 50000000;

// Commands.
constexpr uint8_t kCmdGoIdle = 0;
// Command indices as sent on the bus: kCmdSendExtCsdOrIfCond is shared, reading the EXT_CSD on an
// eMMC and checking the interface condition on an SD card.
constexpr uint8_t kCmdSendOpCond = 1;
constexpr uint8_t kCmdAllSendCid = 2;
constexpr uint8_t kCmdRelativeAddress = 3;
constexpr uint8_t kCmdSwitch = 6;
constexpr uint8_t kCmdSelect = 7;
constexpr uint8_t kCmdSendExtCsdOrIfCond = 8;
constexpr uint8_t kCmdSendCsd = 9;
constexpr uint8_t kCmdStop = 12;
constexpr uint8_t kCmdSendStatus = 13;
constexpr uint8_t kCmdBlockLength = 16;
constexpr uint8_t kCmdReadSingle = 17;
constexpr uint8_t kCmdReadMulti = 18;
constexpr uint8_t kCmdWriteSingle = 24;
constexpr uint8_t kCmdWriteMulti = 25;
constexpr uint8_t kCmdAppCommand = 55;
// Application commands reuse the plain numbers (6, 13), so each one must follow a CMD55
// (app_command) to be taken as the application form.
constexpr uint8_t kAcmdBusWidth = 6;
constexpr uint8_t kAcmdSdStatus = 13;
constexpr uint8_t kAcmdOpCond = 41;
constexpr uint8_t kAcmdSendScr = 51;

// The op-cond arguments are sent unchanged on every try of the identification loops.
constexpr uint32_t kMmcOpCondArgument = 0xC0FF8000u;
constexpr uint32_t kSdOpCondArgument = 0xC1100000u;
// The card echoes this pattern in the low 12 bits of its CMD8 response; sd_identify takes an exact
// echo as a version 2 card.
constexpr uint32_t kSdIfCondArgument = 0x1AAu;
// CMD6 argument of sd_switch_high_speed; the card's 64-byte switch status answers it.
constexpr uint32_t kSdSwitchHighSpeed = 0x80FFFFF1u;
// The eMMC's relative address, which the host assigns.
constexpr uint32_t kMmcRca = 2;

// EXT_CSD switches: write byte `index` with `value`.
constexpr uint32_t mmc_switch_argument(uint32_t index, uint32_t value) {
    // 3 in bits 24-25 selects the write-byte access, the index goes in bits 16-23 and the value in
    // bits 8-15: for (187, 3) that is 0x03000000 | 0xBB0000 | 0x300 = 0x03BB0300. An index or
    // value above 255 would spill into the neighbouring field.
    return 3u << 24 | index << 16 | value << 8;
}
// These indices match the offsets of the named fields of CardExtendedCSDRegister, which the
// offsetof checks below keep in step.
constexpr uint32_t kExtCsdBusWidth = 183;
constexpr uint32_t kExtCsdHsTiming = 185;
constexpr uint32_t kExtCsdPowerClass = 187;
static_assert(mmc_switch_argument(kExtCsdBusWidth, 1) == 0x03B70100u);
static_assert(mmc_switch_argument(kExtCsdHsTiming, 1) == 0x03B90100u);
static_assert(mmc_switch_argument(kExtCsdBusWidth, 5) == 0x03B70500u);

// R1 card status.
constexpr uint32_t kR1ReadyForData = 1u << 8;
// Checked by mmc_switch after each CMD6: a set bit ends the switch with a general error.
constexpr uint32_t kR1SwitchError = 1u << 7;
// Tested in the status of CMD7 during SD identification; a locked card stops the bring-up.
constexpr uint32_t kR1LockedCard = 1u << 25;
// Maps one R1 status bit to its driver error flag; the flags are OR-ed, so one status can report
// several errors.
struct R1Error {
    uint32_t bit;
    uint32_t error;
};
// r1_errors walks all entries; bits not listed here (the state field in 9-12, ready-for-data,
// switch error, locked card) never count as errors.
constexpr R1Error kR1Errors[] = {
    {1u << 31, VeskHalSdErrorAddrOutOfRange},
    {1u << 30, VeskHalSdErrorAddrMisaligned},
    {1u << 29, VeskHalSdErrorBlockLenErr},
    {1u << 28, VeskHalSdErrorEraseSeqErr},
    {1u << 27, VeskHalSdErrorBadEraseParam},
    {1u << 26, VeskHalSdErrorWriteProtViolation},
    {1u << 24, VeskHalSdErrorLockUnlockFailed},
    {1u << 23, VeskHalSdErrorComCrcFailed},
    {1u << 22, VeskHalSdErrorIllegalCmd},
    {1u << 21, VeskHalSdErrorCardEccFailed},
    {1u << 20, VeskHalSdErrorCcErr},
    {1u << 19, VeskHalSdErrorGeneralUnknownErr},
    {1u << 18, VeskHalSdErrorStreamReadUnderrun},
    {1u << 17, VeskHalSdErrorStreamWriteOverrun},
    {1u << 16, VeskHalSdErrorCidCsdOverwrite},
    {1u << 15, VeskHalSdErrorWpEraseSkip},
    {1u << 14, VeskHalSdErrorCardEccDisabled},
    {1u << 13, VeskHalSdErrorEraseReset},
    {1u << 3, VeskHalSdErrorAkeSeqErr},
};

// The CSD, every field decoded (the layout of SD version 1 and of the eMMC; C_SIZE of SD version
// 2 in `device_size`).
struct CardCSDInfo {
    uint8_t csd_struct;
    uint8_t sys_spec_version;
    uint8_t taac;
    uint8_t nsac;
    uint8_t max_bus_clk_frec;
    uint16_t card_comd_classes;
    // The log2 of the read block length, used as a shift in decode_capacity for cards without
    // block addressing.
    uint8_t rd_block_len;
    uint8_t part_block_read;
    uint8_t wr_block_misalign;
    uint8_t rd_block_misalign;
    uint8_t dsr_impl;
    // Twelve bits from bits 73-62 on standard-capacity SD and eMMC, 22 bits from bits 69-48 on
    // HCXC cards.
    uint32_t device_size;
    // This field and the four after it are written only for cards other than HCXC; on HCXC cards
    // they keep whatever an earlier bring-up left.
    uint8_t max_rd_current_vdd_min;
    uint8_t max_rd_current_vdd_max;
    uint8_t max_wr_current_vdd_min;
    uint8_t max_wr_current_vdd_max;
    uint8_t device_size_mul;
    uint8_t erase_gr_size;
    uint8_t erase_gr_mul;
    uint8_t wr_protect_grsize;
    uint8_t wr_protect_grenable;
    uint8_t wr_speed_fact;
    uint8_t max_wr_bl_length;
    uint8_t write_block_pa_partial;
    uint8_t file_format_group;
    uint8_t copy_flag;
    uint8_t perm_wr_protect;
    uint8_t temp_wr_protect;
    uint8_t file_format;
    uint8_t ecc;
};

// The SD status (ACMD13).
struct CardStatus {
    // Filled from the big-endian bytes of the 64-byte SD status by sd_read_status.
    uint8_t data_bus_width;
    uint8_t secured_mode;
    uint16_t card_type;
    uint32_t protected_area_size;
    uint8_t speed_class;
    uint8_t performance_move;
    uint8_t allocation_unit_size;
    uint16_t erase_size;
    uint8_t erase_timeout;
    uint8_t erase_offset;
    // A nonzero value here or in uhs_allocation_unit_size marks an HCXC card as ultra-high speed.
    uint8_t uhs_speed_grade;
    uint8_t uhs_allocation_unit_size;
    uint8_t video_speed_class;
};

// The eMMC's EXT_CSD, byte for byte.
struct CardExtendedCSDRegister {
    // The reserved arrays pad each named byte to its EXT_CSD index so the card's 512 bytes can be
    // read straight into the struct.
    uint8_t reserved_0[183];
    uint8_t bus_width;  // 183
    uint8_t reserved_184;
    uint8_t hs_timing;  // 185
    uint8_t reserved_186;
    uint8_t power_class;  // 187
    uint8_t reserved_188[4];
    // Above 4, decode_cid counts the eMMC manufacturing year from 2013.
    uint8_t ext_csd_rev;  // 192
    uint8_t reserved_193;
    uint8_t csd_structure;  // 194
    uint8_t reserved_195;
    // mmc_config_speed tests bit 0x04 (used with a bus of 4 bits or more) and bit 0x02.
    uint8_t device_type;  // 196
    uint8_t reserved_197[3];
    // Each power-class byte holds two 4-bit classes: mmc_update_power_class takes the high nibble
    // for an 8-bit bus and the low one for 4 bits.
    uint8_t pwr_cl_52_195;  // 200
    uint8_t pwr_cl_26_195;  // 201
    uint8_t reserved_202[10];
    // Assembled little-endian in decode_capacity as the block count of a high-capacity eMMC.
    uint8_t sec_count[4];  // 212, little-endian
    uint8_t reserved_216[22];
    uint8_t pwr_cl_ddr52_195;  // 238
    uint8_t reserved_239[273];
};
// The size and offset checks keep the struct a byte-for-byte image of the register.
static_assert(sizeof(CardExtendedCSDRegister) == 512);
static_assert(offsetof(CardExtendedCSDRegister, bus_width) == 183);
static_assert(offsetof(CardExtendedCSDRegister, power_class) == 187);
static_assert(offsetof(CardExtendedCSDRegister, device_type) == 196);
static_assert(offsetof(CardExtendedCSDRegister, sec_count) == 212);
static_assert(offsetof(CardExtendedCSDRegister, pwr_cl_ddr52_195) == 238);

// The one card's state: filled by the bring-up, read by the transfers and
// vesk_hal_sdmmc_get_card_info.
struct SdMmc {
    CardCSDInfo csd;
    CardStatus status;
    VeskHalSdInfo info;
    uint32_t card_rca;
    // True only after a full bring-up succeeded; cleared at the start of every bring-up and by any
    // failed transfer.
    bool card_alive;
    // Received into directly by read_register, aligned to 4 bytes like the stack buffers that
    // read_register fills.
    alignas(4) CardExtendedCSDRegister ext_csd_reg;
    // The four words of the CMD2 response, words[0] holding bits 127-96, as bits() expects.
    uint32_t cid[4];
    uint32_t csd_raw[4];
};

// One global instance: the driver serves a single card.
SdMmc g_sd;
// One block for buffers that are not 4-byte aligned; transfer moves them through it a block at a
// time.
alignas(4) uint8_t g_bounce[kBlockSize];

// --- The command layer.

uint32_t r1_errors(uint32_t status) {
    uint32_t error = VeskHalSdErrorNone;
    for (const R1Error& e : kR1Errors)
        if (status & e.bit) error |= e.error;
    return error;
}

// A command with an R1 response: the errors of the card status too.
uint32_t command_r1(uint8_t index, uint32_t argument, uint32_t* status = nullptr,
                    uint32_t flags = 0) {
    // A controller error (time-out, CRC) returns before any response is read.
    const uint32_t error = sdmmc_controller_command(index, argument, McuSdmmcResponseShort, flags);
    if (error != VeskHalSdErrorNone) return error;
    // The status is handed out before the index check, so a caller gets it even when the check
    // fails.
    const uint32_t r1 = sdmmc_controller_response(0);
    if (status != nullptr) *status = r1;
    // A response naming a different command than the one sent counts as a general error, and its
    // status bits are not decoded.
    if (sdmmc_controller_response_command() != index) return VeskHalSdErrorGeneralUnknownErr;
    return r1_errors(r1);
}

// Long responses (CID, CSD) carry no command index, so only the controller's error is checked; the
// four words are copied most significant first.
uint32_t command_r2(uint8_t index, uint32_t argument, uint32_t words[4]) {
    const uint32_t error = sdmmc_controller_command(index, argument, McuSdmmcResponseLong);
    if (error != VeskHalSdErrorNone) return error;
    for (uint32_t i = 0; i < 4; ++i) words[i] = sdmmc_controller_response(i);
    return VeskHalSdErrorNone;
}

// CMD55 with the card's relative address in the upper 16 bits; it must come right before each
// application command.
uint32_t app_command(uint32_t rca) {
    const uint32_t error = command_r1(kCmdAppCommand, rca << 16);
    if (error != VeskHalSdErrorNone)
        vesk_log_error(kTag, "SDMMC_CmdAppCommand failed with error 0x%08x",
                       static_cast<unsigned>(error));
    return error;
}

uint32_t send_status(uint32_t* status) {
    // CMD13 addressed with the relative address; the status is written whenever the response
    // arrives.
    const uint32_t error = command_r1(kCmdSendStatus, g_sd.card_rca << 16, status);
    if (error != VeskHalSdErrorNone)
        vesk_log_error(kTag, "SDMMC_CmdSendStatus failed with error 0x%08x",
                       static_cast<unsigned>(error));
    return error;
}

// CMD12, which the controller half sends to end a multi-block transfer or one that failed.
uint32_t stop_transmission(uint32_t flags) {
    // The controller half passes its own flags through, so this command can be sent in the form it
    // needs.
    return command_r1(kCmdStop, 0, nullptr, flags);
}

// Reads a register's data (EXT_CSD, SD status, SCR, switch status) through the FIFO after the
// command that sends it; within 5 s.
uint32_t read_register(uint8_t index, uint32_t argument, uint8_t* out, uint32_t size) {
    // The receive is prepared before the command so data following straight after the response is
    // captured.
    sdmmc_controller_receive_setup(size);
    const uint32_t error = command_r1(index, argument, nullptr, kMcuSdmmcCommandStartsData);
    if (error != VeskHalSdErrorNone) {
        // A refused command leaves the prepared data path cleared so the next transfer starts from
        // nothing.
        sdmmc_controller_clear_data_path();
        return error;
    }
    return sdmmc_controller_receive(out, size);
}

// Polls the card status until the card is in the transfer state, within `timeout_ms`. After a
// write the card programs its flash for a millisecond or more: a card still busy at the first
// look is polled once a tick, with the processor given to the kernel in between.
bool wait_for_transfer_state(uint32_t timeout_ms) {
    // With a spin of 0 µs the first look is immediate and every later one waits a tick.
    VeskHalPoll poll = vesk_hal_poll_start_spinning(timeout_ms, kProgrammingSpinUs);
    for (;;) {
        uint32_t status = 0;
        // A failed CMD13 ends the wait at once, with no retry.
        if (send_status(&status) != VeskHalSdErrorNone) {
            vesk_log_error(kTag, "sdmmc_get_card_state failed");
            return false;
        }
        // The card state sits in bits 12-9 of the status: 0x00000900 gives (0x900 >> 9) & 0xF = 4.
        if ((status >> 9 & 0xF) == SdCardStateTransfer) return true;
        // False once the time-out has passed, so the caller sees the card as not ready.
        if (!vesk_hal_poll_again(&poll)) return false;
    }
}

// Extracts bits hi..lo of a 128-bit register held as four words, words[0] most significant,
// building the value from the top bit down. For (127, 126) it takes bit 31 then bit 30 of
// words[0]: value = b31 << 1 | b30. The field must be at most 32 bits wide and hi at least lo; the
// form `bit-- > lo` also ends cleanly when lo is 0.
uint32_t bits(const uint32_t words[4], uint32_t hi, uint32_t lo) {
    uint32_t value = 0;
    for (uint32_t bit = hi + 1; bit-- > lo;) {
        value = value << 1 | (words[3 - bit / 32] >> (bit % 32) & 1u);
    }
    return value;
}

// Needs g_sd.info.type set first: the type picks the layout of the capacity fields.
void decode_csd() {
    const uint32_t* w = g_sd.csd_raw;
    CardCSDInfo& c = g_sd.csd;
    c.csd_struct = static_cast<uint8_t>(bits(w, 127, 126));
    c.sys_spec_version = static_cast<uint8_t>(bits(w, 125, 122));
    c.taac = static_cast<uint8_t>(bits(w, 119, 112));
    c.nsac = static_cast<uint8_t>(bits(w, 111, 104));
    c.max_bus_clk_frec = static_cast<uint8_t>(bits(w, 103, 96));
    c.card_comd_classes = static_cast<uint16_t>(bits(w, 95, 84));
    c.rd_block_len = static_cast<uint8_t>(bits(w, 83, 80));
    c.part_block_read = static_cast<uint8_t>(bits(w, 79, 79));
    c.wr_block_misalign = static_cast<uint8_t>(bits(w, 78, 78));
    c.rd_block_misalign = static_cast<uint8_t>(bits(w, 77, 77));
    c.dsr_impl = static_cast<uint8_t>(bits(w, 76, 76));
    // eMMC types are not HCXC, so they take the version 1 layout below.
    const bool sd_v2 = g_sd.info.type == VeskHalSdTypeHCXC;
    if (sd_v2) {
        c.device_size = bits(w, 69, 48);
    } else {
        c.device_size = bits(w, 73, 62);
        c.max_rd_current_vdd_min = static_cast<uint8_t>(bits(w, 61, 59));
        c.max_rd_current_vdd_max = static_cast<uint8_t>(bits(w, 58, 56));
        c.max_wr_current_vdd_min = static_cast<uint8_t>(bits(w, 55, 53));
        c.max_wr_current_vdd_max = static_cast<uint8_t>(bits(w, 52, 50));
        c.device_size_mul = static_cast<uint8_t>(bits(w, 49, 47));
    }
    c.erase_gr_size = static_cast<uint8_t>(bits(w, 46, 46));
    c.erase_gr_mul = static_cast<uint8_t>(bits(w, 45, 39));
    c.wr_protect_grsize = static_cast<uint8_t>(bits(w, 38, 32));
    c.wr_protect_grenable = static_cast<uint8_t>(bits(w, 31, 31));
    c.wr_speed_fact = static_cast<uint8_t>(bits(w, 28, 26));
    c.max_wr_bl_length = static_cast<uint8_t>(bits(w, 25, 22));
    c.write_block_pa_partial = static_cast<uint8_t>(bits(w, 21, 21));
    c.file_format_group = static_cast<uint8_t>(bits(w, 15, 15));
    c.copy_flag = static_cast<uint8_t>(bits(w, 14, 14));
    c.perm_wr_protect = static_cast<uint8_t>(bits(w, 13, 13));
    c.temp_wr_protect = static_cast<uint8_t>(bits(w, 12, 12));
    c.file_format = static_cast<uint8_t>(bits(w, 11, 10));
    c.ecc = static_cast<uint8_t>(bits(w, 9, 8));
}

// The block count from the CSD (or the EXT_CSD), in 64-bit arithmetic: the CSD's fields come from
// the card and their product passes 32 bits on large standard-capacity cards. False when the card
// reports no blocks.
bool decode_capacity() {
    uint64_t blocks = 0;
    switch (g_sd.info.type) {
        case VeskHalSdTypeHCXC:
            // HCXC: (C_SIZE + 1) × 1024 blocks; C_SIZE 15159 gives 15160 × 1024 = 15,523,840
            // blocks.
            blocks = (static_cast<uint64_t>(g_sd.csd.device_size) + 1) * 1024;
            break;
        case VeskHalSdTypeMMCHighCapacity: {
            const uint8_t* s = g_sd.ext_csd_reg.sec_count;
            // The sector count is read from the EXT_CSD, so read_ext_csd must run before this.
            blocks = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
                     static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[3]) << 24;
            break;
        }
        default:
            // (C_SIZE + 1) << (C_SIZE_MULT + 2) << READ_BL_LEN bytes, divided into 512-byte
            // blocks: 4096 << 9 << 10 = 2^31 bytes = 4,194,304 blocks; READ_BL_LEN 11 gives 2^32
            // bytes, past 32 bits.
            blocks = ((static_cast<uint64_t>(g_sd.csd.device_size) + 1)
                      << (g_sd.csd.device_size_mul + 2) << g_sd.csd.rd_block_len) /
                     kBlockSize;
            break;
    }
    // Counts above 32 bits are clamped to the largest count the 32-bit field can hold.
    if (blocks > 0xFFFFFFFFu) blocks = 0xFFFFFFFFu;
    g_sd.info.logical_block_count = static_cast<uint32_t>(blocks);
    g_sd.info.logical_block_size = kBlockSize;
    // Callers turn a zero count into VeskHalSdErrorUnsupportedFeature.
    return blocks != 0;
}

// Writes the low n bytes of `value` as characters, most significant first, then a terminator, so
// `out` must hold n + 1 chars: value 0x4142 with n = 2 gives "AB".
void put_text(char* out, uint64_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<char>(value >> 8 * (n - 1 - i));
    out[n] = '\0';
}

// The CID in the layout of the card's kind.
void decode_cid() {
    const uint32_t* w = g_sd.cid;
    VeskHalSdInfo& info = g_sd.info;
    // The manufacturer ID is the top byte in both the eMMC and the SD layout.
    info.manufacturer_id = static_cast<uint8_t>(bits(w, 127, 120));
    const bool mmc =
        info.type == VeskHalSdTypeMMCLowCapacity || info.type == VeskHalSdTypeMMCHighCapacity;
    if (mmc) {
        // The eMMC OEM ID is one byte shown as two hex digits: 0x3A gives "3A".
        constexpr char kHex[] = "0123456789ABCDEF";
        const uint32_t oid = bits(w, 111, 104);
        info.oem_id[0] = kHex[oid >> 4];
        info.oem_id[1] = kHex[oid & 0xF];
        info.oem_id[2] = '\0';
        // Bits 103-64 are 40 bits, more than one bits() call returns, so they are joined from two
        // calls and written as 5 characters.
        put_text(info.product_name, static_cast<uint64_t>(bits(w, 103, 72)) << 8 | bits(w, 71, 64),
                 5);
        info.product_revision_major = static_cast<uint8_t>(bits(w, 55, 52));
        info.product_revision_minor = static_cast<uint8_t>(bits(w, 51, 48));
        info.product_serial_number = bits(w, 47, 16);
        info.manufacturing_month = static_cast<uint8_t>(bits(w, 15, 12));
        // The year counts from 2013 on cards of EXT_CSD revision 5 and later, from 1997 before.
        const uint32_t y = bits(w, 11, 8);
        // With revision 8 and y = 3 the year is 2016; with revision 4 and y = 3 it is 2000; y
        // above 12 always counts from 1997.
        info.manufacturing_year = static_cast<uint16_t>(
            g_sd.ext_csd_reg.ext_csd_rev > 4 && y <= 12 ? 2013 + y : 1997 + y);
        return;
    }
    // SD layout: a two-character OEM ID, then a 5-character name joined from 8 and 32 bits.
    put_text(info.oem_id, bits(w, 119, 104), 2);
    put_text(info.product_name, static_cast<uint64_t>(bits(w, 103, 96)) << 32 | bits(w, 95, 64), 5);
    info.product_revision_major = static_cast<uint8_t>(bits(w, 63, 60));
    info.product_revision_minor = static_cast<uint8_t>(bits(w, 59, 56));
    info.product_serial_number = bits(w, 55, 24);
    // An 8-bit count from 2000: 0x17 gives 2023.
    info.manufacturing_year = static_cast<uint16_t>(2000 + bits(w, 19, 12));
    info.manufacturing_month = static_cast<uint8_t>(bits(w, 11, 8));
}

// --- The eMMC sequence.

uint32_t read_ext_csd() {
    // CMD8 with data on an eMMC: the 512 bytes land straight in ext_csd_reg.
    return read_register(kCmdSendExtCsdOrIfCond, 0, reinterpret_cast<uint8_t*>(&g_sd.ext_csd_reg),
                         sizeof g_sd.ext_csd_reg);
}

// CMD6 writing an EXT_CSD byte, then the status polled until the card is ready for data.
uint32_t mmc_switch(uint32_t index, uint32_t value) {
    // Only the switch command's own errors end the call here; the card may still be busy with the
    // switch afterwards.
    uint32_t error = command_r1(kCmdSwitch, mmc_switch_argument(index, value));
    if (error != VeskHalSdErrorNone) return error;
    // Each poll is one CMD13, with no delay, until the card reports ready for data.
    for (uint32_t polls = 0; polls < kMaxPolls; ++polls) {
        uint32_t status = 0;
        error = command_r1(kCmdSendStatus, g_sd.card_rca << 16, &status);
        if (error != VeskHalSdErrorNone) return error;
        if (status & kR1SwitchError) return VeskHalSdErrorGeneralUnknownErr;
        if (status & kR1ReadyForData) return VeskHalSdErrorNone;
    }
    return VeskHalSdErrorTimeout;
}

enum class MmcMode { Default, HighSpeed, Ddr };

// The power class the bus width and speed need, written when it differs, then EXT_CSD read again.
uint32_t mmc_update_power_class(uint8_t width, MmcMode mode) {
    // A 1-bit bus needs no power class, so nothing is written.
    if (width == 1) return VeskHalSdErrorNone;
    const CardExtendedCSDRegister& ext = g_sd.ext_csd_reg;
    const uint8_t classes = mode == MmcMode::Ddr         ? ext.pwr_cl_ddr52_195
                            : mode == MmcMode::HighSpeed ? ext.pwr_cl_52_195
                                                         : ext.pwr_cl_26_195;
    // Class byte 0xA3 needs class 0xA on an 8-bit bus and 3 on a 4-bit bus.
    const uint8_t required = width == 8 ? classes >> 4 : classes & 0xF;
    if (required == ext.power_class) return VeskHalSdErrorNone;
    uint32_t error = mmc_switch(kExtCsdPowerClass, required);
    // Reading EXT_CSD again brings power_class up to date for later comparisons.
    if (error == VeskHalSdErrorNone) error = read_ext_csd();
    return error;
}

// The 512-byte block length, the last step of every bring-up and bus set-up; false (logged) when
// the card refuses it.
bool set_block_length() {
    // Every bring-up ends here, so every transfer moves 512-byte blocks.
    const uint32_t error = command_r1(kCmdBlockLength, kBlockSize);
    if (error != VeskHalSdErrorNone) {
        vesk_log_error(kTag, "SDMMC_CmdBlockLength failed with error 0x%08x",
                       static_cast<unsigned>(error));
        return false;
    }
    return true;
}
bool mmc_identify() {
    // CMD0 has no response; only a controller error stops the sequence here.
    uint32_t error = sdmmc_controller_command(kCmdGoIdle, 0, McuSdmmcResponseNone);
    uint32_t ocr = 0;
    // CMD1 is repeated until the OCR's bit 31 is set, up to kMaxPolls tries; a command error ends
    // the loop early.
    for (uint32_t tries = 0; error == VeskHalSdErrorNone && tries < kMaxPolls; ++tries) {
        error = sdmmc_controller_command(kCmdSendOpCond, kMmcOpCondArgument,
                                         McuSdmmcResponseShortNoCrc);
        ocr = sdmmc_controller_response(0);
        if (ocr & 0x80000000u) break;
    }
    // A card that never set bit 31 is logged as an invalid voltage range.
    if (error != VeskHalSdErrorNone || !(ocr & 0x80000000u)) {
        vesk_log_error(kTag, "sdmmc_mmc_power_on failed with error 0x%08x",
                       static_cast<unsigned>(
                           error != VeskHalSdErrorNone ? error : VeskHalSdErrorInvalidVoltRange));
        return false;
    }
    // Chosen by an exact match of the OCR's top byte: any other value, 0x80 for one, gives the
    // low-capacity type.
    if ((ocr >> 24) == 0xC0) {
        g_sd.info.type = VeskHalSdTypeMMCHighCapacity;
        vesk_log_debug(kTag, "Found high capacity MMC");
    } else {
        g_sd.info.type = VeskHalSdTypeMMCLowCapacity;
        vesk_log_debug(kTag, "Found low capacity MMC");
    }
    g_sd.info.version = VeskHalSdVersion2;
    // The host assigns the relative address; the response carries only the status.
    if (error == VeskHalSdErrorNone) error = command_r2(kCmdAllSendCid, 0, g_sd.cid);
    // CMD3 gives the card the host's address, kMmcRca << 16 = 0x20000.
    if (error == VeskHalSdErrorNone) error = command_r1(kCmdRelativeAddress, kMmcRca << 16);
    if (error == VeskHalSdErrorNone) g_sd.card_rca = kMmcRca;
    if (error == VeskHalSdErrorNone)
        error = command_r2(kCmdSendCsd, g_sd.card_rca << 16, g_sd.csd_raw);
    // CMD7 selects the card; the bus and speed steps that follow address it.
    if (error == VeskHalSdErrorNone) error = command_r1(kCmdSelect, g_sd.card_rca << 16);
    uint32_t status = 0;
    if (error == VeskHalSdErrorNone)
        error = command_r1(kCmdSendStatus, g_sd.card_rca << 16, &status);
    // The EXT_CSD must be read before decoding: decode_cid takes the revision from it and
    // decode_capacity the sector count.
    if (error == VeskHalSdErrorNone) error = read_ext_csd();
    if (error == VeskHalSdErrorNone) {
        // decode_csd runs before decode_capacity, which reads its fields for low-capacity cards.
        decode_csd();
        decode_cid();
        if (!decode_capacity()) error = VeskHalSdErrorUnsupportedFeature;
    }
    if (error == VeskHalSdErrorNone)
        error = command_r1(kCmdSendStatus, g_sd.card_rca << 16, &status);
    if (error != VeskHalSdErrorNone) {
        vesk_log_error(kTag, "sdmmc_mmc_init_card failed with error 0x%08x",
                       static_cast<unsigned>(error));
        return false;
    }
    return set_block_length();
}

bool mmc_wide_bus() {
    // The power class for a 4-bit bus at default speed is set before byte 183 switches the card to
    // 4 bits.
    uint32_t error = mmc_update_power_class(4, MmcMode::Default);
    if (error == VeskHalSdErrorNone) error = mmc_switch(kExtCsdBusWidth, 1);
    if (error != VeskHalSdErrorNone) {
        vesk_log_error(kTag, "SDMMC_CmdBusWidth failed with error 0x%08x",
                       static_cast<unsigned>(error));
        return false;
    }
    const McuSdmmcClock c = sdmmc_controller_clock();
    // Only the width changes; the divider, power save, bus speed and DDR settings are written back
    // as read.
    sdmmc_controller_set_clock(c.divider, 4, c.power_save, c.bus_speed, c.ddr);
    return true;
}

bool mmc_high_speed() {
    // The controller's current width picks the power class nibble.
    const uint8_t width = sdmmc_controller_clock().bus_width;
    uint32_t error = mmc_update_power_class(width, MmcMode::HighSpeed);
    if (error == VeskHalSdErrorNone) error = mmc_switch(kExtCsdHsTiming, 1);
    if (error != VeskHalSdErrorNone) return false;
    const uint32_t kernel_clock = sdmmc_controller_kernel_clock();
    // Kernel clocks above 52 MHz get kernel / 104 MHz + 1, others 0: 200 MHz gives 200 / 104 + 1 =
    // 2, 48 MHz gives 0.
    const uint32_t divider = kernel_clock > 52000000 ? kernel_clock / 104000000 + 1 : 0;
    // High speed is set with power save on and DDR off, at the width the bus already has.
    sdmmc_controller_set_clock(divider, width, true, true, false);
    return true;
}

bool mmc_ddr() {
    const McuSdmmcClock c = sdmmc_controller_clock();
    // Bus-width values 5 and 6 of EXT_CSD byte 183, where mmc_wide_bus wrote 1, select DDR at 4
    // and 8 bits.
    const uint32_t width = c.bus_width == 8 ? 6 : 5;
    uint32_t error = mmc_update_power_class(c.bus_width, MmcMode::Ddr);
    if (error == VeskHalSdErrorNone) error = mmc_switch(kExtCsdBusWidth, width);
    if (error != VeskHalSdErrorNone) return false;
    // Only the bus speed and DDR flags change; the divider from high speed stays.
    sdmmc_controller_set_clock(c.divider, c.bus_width, c.power_save, true, true);
    return true;
}

bool mmc_config_speed() {
    const uint8_t type = g_sd.ext_csd_reg.device_type;
    bool ok = true;
    // With 4 bits or more and bit 0x04, high speed comes first, and DDR follows only when high
    // speed left a nonzero divider, that is a kernel clock above 52 MHz.
    if (sdmmc_controller_clock().bus_width >= 4 && (type & 0x04)) {
        ok = mmc_high_speed();
        if (ok && sdmmc_controller_clock().divider != 0) ok = mmc_ddr();
    } else if (type & 0x02) {
        ok = mmc_high_speed();
    }
    // Even a card left at default speed must reach the transfer state within 5 s.
    return ok && wait_for_transfer_state(kInitTimeoutMs);
}

bool sdmmc_init_mmc() {
    // Each attempt starts from the identification power-up of the controller.
    sdmmc_controller_power_on_for_identification();
    if (!mmc_identify()) {
        vesk_log_error(kTag, "sdmmc_init_mmc failed");
        return false;
    }
    if (!mmc_wide_bus()) {
        vesk_log_error(kTag, "sdmmc_mmc_wide_bus_mode failed");
        return false;
    }
    if (!mmc_config_speed()) {
        vesk_log_error(kTag, "sdmmc_mmc_config_speed_bus_mode failed");
        return false;
    }
    return true;
}

// --- The SD sequence.

bool sd_identify() {
    // CMD0 then CMD8: an exact echo of the pattern marks version 2; no echo or a failed CMD8 means
    // version 1.
    uint32_t error = sdmmc_controller_command(kCmdGoIdle, 0, McuSdmmcResponseNone);
    if (error == VeskHalSdErrorNone &&
        sdmmc_controller_command(kCmdSendExtCsdOrIfCond, kSdIfCondArgument,
                                 McuSdmmcResponseShort) == VeskHalSdErrorNone &&
        (sdmmc_controller_response(0) & 0xFFFu) == kSdIfCondArgument) {
        vesk_log_debug(kTag, "Response to CMD8, assume SD card v2.x");
        g_sd.info.version = VeskHalSdVersion2;
    } else {
        vesk_log_debug(kTag, "No response to CMD8, assume SD card v1.x");
        g_sd.info.version = VeskHalSdVersion1;
        // A second CMD0 resets the card after the failed CMD8 before the op-cond loop.
        error = sdmmc_controller_command(kCmdGoIdle, 0, McuSdmmcResponseNone);
    }
    uint32_t ocr = 0;
    // CMD55 with address 0 (none is assigned yet) then ACMD41, repeated until the OCR's bit 31 is
    // set.
    for (uint32_t tries = 0; error == VeskHalSdErrorNone && tries < kMaxPolls; ++tries) {
        error = command_r1(kCmdAppCommand, 0);
        if (error == VeskHalSdErrorNone)
            error = sdmmc_controller_command(kAcmdOpCond, kSdOpCondArgument,
                                             McuSdmmcResponseShortNoCrc);
        ocr = sdmmc_controller_response(0);
        if (ocr & 0x80000000u) break;
    }
    if (error != VeskHalSdErrorNone || !(ocr & 0x80000000u)) {
        vesk_log_error(kTag, "sdmmc_power_on failed with error 0x%08x",
                       static_cast<unsigned>(
                           error != VeskHalSdErrorNone ? error : VeskHalSdErrorInvalidVoltRange));
        return false;
    }
    // OCR bit 30 separates HCXC from standard-capacity cards and so the addressing of every later
    // transfer.
    g_sd.info.type = (ocr & 0x40000000u) ? VeskHalSdTypeHCXC : VeskHalSdTypeSC;
    if (error == VeskHalSdErrorNone) error = command_r2(kCmdAllSendCid, 0, g_sd.cid);
    g_sd.card_rca = 0;
    VeskHalPoll poll = vesk_hal_poll_start(kInitTimeoutMs);
    // CMD3 is repeated until the card publishes a nonzero address in the upper 16 bits of its
    // response, within 5 s.
    while (error == VeskHalSdErrorNone && g_sd.card_rca == 0) {
        error = sdmmc_controller_command(kCmdRelativeAddress, 0, McuSdmmcResponseShort);
        if (error == VeskHalSdErrorNone) g_sd.card_rca = sdmmc_controller_response(0) >> 16;
        if (g_sd.card_rca == 0 && !vesk_hal_poll_again(&poll)) error = VeskHalSdErrorTimeout;
    }
    if (error == VeskHalSdErrorNone)
        error = command_r2(kCmdSendCsd, g_sd.card_rca << 16, g_sd.csd_raw);
    // CSD and CID are decoded before the card is selected, so a zero capacity stops the bring-up
    // before CMD7.
    if (error == VeskHalSdErrorNone) {
        decode_csd();
        decode_cid();
        if (!decode_capacity()) error = VeskHalSdErrorUnsupportedFeature;
    }
    uint32_t status = 0;
    // The status of CMD7 is kept for the lock check below.
    if (error == VeskHalSdErrorNone) error = command_r1(kCmdSelect, g_sd.card_rca << 16, &status);
    if (error == VeskHalSdErrorNone && (status & kR1LockedCard)) {
        vesk_log_error(kTag, "SD Card unlock failed");
        error = VeskHalSdErrorLockUnlockFailed;
    }
    if (error != VeskHalSdErrorNone) {
        vesk_log_error(kTag, "sdmmc_init_card failed with error 0x%08x",
                       static_cast<unsigned>(error));
        return false;
    }
    return set_block_length();
}

bool sd_read_status() {
    // The 64-byte SD status; only the first 16 bytes are decoded below.
    alignas(4) uint8_t s[64];
    uint32_t error = app_command(g_sd.card_rca);
    if (error == VeskHalSdErrorNone) error = read_register(kAcmdSdStatus, 0, s, sizeof s);
    if (error != VeskHalSdErrorNone) {
        vesk_log_error(kTag, "SDMMC_CmdStatusRegister failed with error 0x%08x",
                       static_cast<unsigned>(error));
        return false;
    }
    CardStatus& c = g_sd.status;
    // Multi-byte fields are big-endian: bytes 2-3 give card_type, bytes 4-7 the protected area
    // size.
    c.data_bus_width = static_cast<uint8_t>(s[0] >> 6);
    c.secured_mode = static_cast<uint8_t>(s[0] >> 5 & 1);
    c.card_type = static_cast<uint16_t>(s[2] << 8 | s[3]);
    c.protected_area_size = static_cast<uint32_t>(s[4]) << 24 | static_cast<uint32_t>(s[5]) << 16 |
                            static_cast<uint32_t>(s[6]) << 8 | s[7];
    c.speed_class = s[8];
    c.performance_move = s[9];
    c.allocation_unit_size = static_cast<uint8_t>(s[10] >> 4);
    c.erase_size = static_cast<uint16_t>(s[11] << 8 | s[12]);
    c.erase_timeout = static_cast<uint8_t>(s[13] >> 2);
    c.erase_offset = static_cast<uint8_t>(s[13] & 3);
    c.uhs_speed_grade = static_cast<uint8_t>(s[14] >> 4);
    c.uhs_allocation_unit_size = static_cast<uint8_t>(s[14] & 0xF);
    c.video_speed_class = s[15];
    // Cards other than HCXC are always normal speed; HCXC cards are ultra-high when either UHS
    // field is nonzero, otherwise high.
    if (g_sd.info.type != VeskHalSdTypeHCXC) {
        g_sd.info.speed = VeskHalSdSpeedNormal;
    } else if (c.uhs_speed_grade != 0 || c.uhs_allocation_unit_size != 0) {
        g_sd.info.speed = VeskHalSdSpeedUltraHigh;
    } else {
        g_sd.info.speed = VeskHalSdSpeedHigh;
    }
    return true;
}

// The smallest divider that keeps the card clock at or below `limit_hz`.
uint32_t sd_divider(uint32_t limit_hz) {
    // A ceiling division: kernel 200 MHz with a 25 MHz limit gives (200M + 50M - 1) / 50M = 4,
    // with 50 MHz gives 2.
    return (sdmmc_controller_kernel_clock() + 2 * limit_hz - 1) / (2 * limit_hz);
}

// Switches the card to high speed (CMD6, group 1 function 1); true when it reports the switch.
bool sd_switch_high_speed() {
    alignas(4) uint8_t status[64];
    // The low nibble of byte 16 is the function group 1 took; 1 means the card switched.
    if (read_register(kCmdSwitch, kSdSwitchHighSpeed, status, sizeof status) != VeskHalSdErrorNone)
        return false;
    return (status[16] & 0xF) == 1;
}

bool sd_wide_bus() {
    // SCR byte 1, bit 0x04, tells whether the card takes a 4-bit bus; without it the bus stays at
    // 1 bit.
    alignas(4) uint8_t scr[8];
    uint32_t error = app_command(g_sd.card_rca);
    if (error == VeskHalSdErrorNone) error = read_register(kAcmdSendScr, 0, scr, sizeof scr);
    if (error != VeskHalSdErrorNone) {
        vesk_log_error(kTag, "sdmmc_find_scr failed with error 0x%08x",
                       static_cast<unsigned>(error));
        return false;
    }
    uint8_t width = 1;
    if (scr[1] & 0x04) {
        error = app_command(g_sd.card_rca);
        // ACMD6 argument 2 sets the card's 4-bit bus; the controller follows only after the card
        // accepted.
        if (error == VeskHalSdErrorNone) error = command_r1(kAcmdBusWidth, 2);
        if (error != VeskHalSdErrorNone) {
            vesk_log_error(kTag, "sdmmc_wide_bus_enable failed with error 0x%08x",
                           static_cast<unsigned>(error));
            return false;
        }
        width = 4;
    }
    // Within the card's limits: 25 MHz by default; 50 MHz once the card has switched to high
    // speed (version 2 cards of the high and ultra-high classes; the board has no 1.8 V signalling
    // for the ultra-high speed modes).
    uint32_t divider = sd_divider(kSdDefaultClockHz);
    bool high = false;
    // The switch is tried only on version 2 cards above normal speed; a refused or failed switch
    // keeps the 25 MHz divider.
    if (g_sd.info.speed != VeskHalSdSpeedNormal && g_sd.info.version == VeskHalSdVersion2 &&
        sd_switch_high_speed()) {
        divider = sd_divider(kSdHighSpeedClockHz);
        high = true;
    }
    // The controller's width and clock change only after the card has taken its new settings.
    sdmmc_controller_set_clock(divider, width, true, high, false);
    // CMD16 again after the bus changes, as in every bring-up.
    return set_block_length();
}

bool sdmmc_init_sdcard() {
    sdmmc_controller_power_on_for_identification();
    if (!sd_identify()) {
        vesk_log_error(kTag, "sdmmc_init_card failed");
        return false;
    }
    // The SD status decides info.speed, which sd_wide_bus needs for its high-speed choice.
    if (!sd_read_status()) {
        vesk_log_error(kTag, "sd_mmc_get_card_status failed");
        return false;
    }
    if (!sd_wide_bus()) {
        vesk_log_error(kTag, "sdmmc_config_wide_bus_operation failed");
        return false;
    }
    // The card must be back in the transfer state before the bring-up counts as done.
    if (!wait_for_transfer_state(kInitTimeoutMs)) {
        vesk_log_error(kTag, "sdmmc_wait_for_transfer_state failed");
        return false;
    }
    return true;
}

// --- Transfers.

bool block_addressing() {
    // High-capacity kinds are addressed by block number; the others by byte.
    return g_sd.info.type == VeskHalSdTypeHCXC || g_sd.info.type == VeskHalSdTypeMMCHighCapacity;
}

// One piece: `count` blocks at `address` in one DMA run with one command.
bool transfer_piece(bool write, uint8_t* buffer, uint32_t address, uint32_t count,
                    uint32_t timeout_ms) {
    const char* op = write ? "sdmmc_write_blocks_dma" : "sdmmc_read_blocks_dma";
    // More than one block uses the multi-block commands, which CMD12 ends.
    const bool multi = count > 1;
    // The DMA run is prepared before the command starts the data.
    sdmmc_controller_transfer_setup(buffer, count * kBlockSize, write, multi);
    // On byte-addressed cards block 10 becomes byte 5120.
    const uint32_t argument = block_addressing() ? address : address * kBlockSize;
    const uint8_t index = write ? (multi ? kCmdWriteMulti : kCmdWriteSingle)
                                : (multi ? kCmdReadMulti : kCmdReadSingle);
    const uint32_t error = command_r1(index, argument, nullptr, kMcuSdmmcCommandStartsData);
    if (error != VeskHalSdErrorNone) {
        if (write) {
            vesk_log_error(kTag, "sdmmc_write_blocks_dma failed with error 0x%08x",
                           static_cast<unsigned>(error));
        } else {
            vesk_log_error(kTag,
                           multi ? "SDMMC_CmdReadMultiBlock failed with error 0x%08x"
                                 : "SDMMC_CmdReadSingleBlock failed with error 0x%08x",
                           static_cast<unsigned>(error));
        }
        vesk_log_error(kTag, "%s call failed for %lu blocks at 0x%08lx", op,
                       static_cast<unsigned long>(count), static_cast<unsigned long>(address));
        // The command failed before any DMA was armed.
        sdmmc_controller_stop_data_path(false);
        return false;
    }
    // Armed only after the card accepted the command.
    sdmmc_controller_transfer_armed();
    // Returns either the time-out status or a set of event bits.
    const int32_t events = sdmmc_controller_transfer_wait(timeout_ms);
    if (events == VeskStatusErrorTimeout) {
        vesk_log_error(kTag, "DMA operation timeout for %lu blocks at 0x%08lx",
                       static_cast<unsigned long>(count), static_cast<unsigned long>(address));
        sdmmc_controller_stop_data_path(true);
        return false;
    }
    if (events & SdMmcDmaEventError) {
        vesk_log_error(kTag, "DMA operation error 0x%08x for %lu blocks at 0x%08lx",
                       static_cast<unsigned>(sdmmc_controller_transfer_error()),
                       static_cast<unsigned long>(count), static_cast<unsigned long>(address));
        return false;
    }
    // The card may still be programming: the caller's time-out, in milliseconds.
    if (!wait_for_transfer_state(timeout_ms)) {
        vesk_log_error(kTag,
                       "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
                       static_cast<unsigned long>(count), static_cast<unsigned long>(address));
        return false;
    }
    return true;
}

bool transfer(bool write, uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    // A zero count succeeds without touching the card or the controller.
    if (count == 0) return true;
    // The sum is taken in 64 bits so address 0xFFFFFFFF with count 2 cannot wrap below the block
    // count.
    if (static_cast<uint64_t>(address) + count > g_sd.info.logical_block_count) {
        vesk_log_error(kTag, "Address out of range");
        return false;
    }
    // The controller may send CMD12 through this hook during the loop; it is detached on both
    // outcomes.
    sdmmc_controller_attach(stop_transmission);
    bool ok = true;
    while (ok && count > 0) {
        // Steps of 512 bytes keep the alignment, so an aligned buffer goes in one piece and an
        // unaligned one goes block by block through g_bounce.
        const bool aligned = (reinterpret_cast<uintptr_t>(buffer) & 3u) == 0;
        const uint32_t piece = aligned ? count : 1;
        uint8_t* target = aligned ? buffer : g_bounce;
        // A write fills the bounce block before the run.
        if (!aligned && write) memcpy(g_bounce, buffer, kBlockSize);
        ok = transfer_piece(write, target, address, piece, timeout_ms);
        // A read copies out only after the run succeeded.
        if (ok && !aligned && !write) memcpy(buffer, g_bounce, kBlockSize);
        buffer += piece * kBlockSize;
        address += piece;
        count -= piece;
    }
    sdmmc_controller_detach();
    // Any failed piece marks the card dead until vesk_hal_sdmmc_init_card succeeds again.
    if (!ok) g_sd.card_alive = false;
    return ok;
}

}  // namespace

// The card is not alive until vesk_hal_sdmmc_init_card succeeds.
void vesk_hal_sdmmc_init(bool have_rtos) {
    sdmmc_controller_init(have_rtos);
    g_sd.card_alive = false;
    vesk_log_info(kTag, "Init OK");
}

bool vesk_hal_sdmmc_init_card(void) {
    // Cleared first, so any failure below leaves the card marked dead.
    g_sd.card_alive = false;
    sdmmc_controller_bring_up();
    const VeskHalSdInfo blank = {};
    g_sd.info = blank;
    // eMMC first; on failure the info is cleared and the power cut so the SD attempt starts from a
    // fresh card state.
    if (!sdmmc_init_mmc()) {
        vesk_log_error(kTag, "MMC init failed, trying SD card");
        g_sd.info = blank;
        sdmmc_controller_power_off();
        if (!sdmmc_init_sdcard()) {
            vesk_log_error(kTag, "SD card init failed");
            return false;
        }
    }
    g_sd.card_alive = true;
    return true;
}

bool vesk_hal_sdmmc_get_card_info(VeskHalSdInfo* info) {
    // A null pointer fails the check; the copy is made whether or not the card is alive.
    vesk_check(info != nullptr);
    *info = g_sd.info;
    return true;
}

bool vesk_hal_sd_alive(void) {
    // Set by a successful bring-up, cleared by a failed transfer.
    return g_sd.card_alive;
}

bool vesk_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count,
                                uint32_t timeout_ms) {
    return transfer(false, buffer, address, count, timeout_ms);
}

// The const is dropped only to share transfer with reads.
bool vesk_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count,
                                 uint32_t timeout_ms) {
    // The DMA only reads from the buffer of a write.
    return transfer(true, const_cast<uint8_t*>(buffer), address, count, timeout_ms);
}
