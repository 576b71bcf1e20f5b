// Host model of the card on the SDMMC1 bus (sd_card_model.h): the eMMC and SD command sets, the
// card's registers, the data of block transfers over a memory-mapped sparse image.
#include "sd_card_model.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>

#include "emmc_factory.h"
#include "sdmmc_model.h"
#include "sim_context.h"
#include "sim_control.h"
#include "sim_mapped_file.h"
#include "sim_options.h"
#include "sim_state.h"
#include "sim_time.h"
#include "sim_trace.h"

// attach inserts kSdCardModelEmmc; the other profiles serve callers of sd_card_model_insert.
const SdCardModelProfile kSdCardModelEmmc = {
    SdCardModelKindEmmc, true, false, 9, 3, 0x07, 0x00, 0x11, 0x22, 0x33, 0, true};
const SdCardModelProfile kSdCardModelEmmcLowCapacity = {
    SdCardModelKindEmmc, false, false, 9, 1, 0x03, 0x00, 0x00, 0x00, 0x00, 0, true};
const SdCardModelProfile kSdCardModelSdhc = {
    SdCardModelKindSd, true, true, 9, 2, 0, 0, 0, 0, 0, 0, true};
const SdCardModelProfile kSdCardModelSdsc = {
    SdCardModelKindSd, false, false, 10, 2, 0, 0, 0, 0, 0, 0, true};

namespace {

// Every transfer, image offset and standard-capacity byte address is counted in 512-byte blocks.
constexpr uint32_t kBlock = 512;
constexpr uint32_t kEmmcRca = 0;  // until the host assigns one
// After an eMMC CMD6 the card stays in PRG for 200 µs of simulated time.
constexpr uint64_t kSwitchBusyNs = 200000;

// Card states (R1 CURRENT_STATE).
enum CardState : uint32_t {
    kIdle = 0,
    kReady = 1,
    kIdent = 2,
    kStby = 3,
    kTran = 4,
    kData = 5,
    kRcv = 6,
    kPrg = 7,
};

// R1 card status bits.
constexpr uint32_t kOutOfRange = 1u << 31;
constexpr uint32_t kAddressMisalign = 1u << 30;
constexpr uint32_t kBlockLenError = 1u << 29;
constexpr uint32_t kWpViolation = 1u << 26;
constexpr uint32_t kComCrcError = 1u << 23;
constexpr uint32_t kIllegalCommand = 1u << 22;
constexpr uint32_t kReadyForData = 1u << 8;
constexpr uint32_t kSwitchError = 1u << 7;
constexpr uint32_t kAppCmd = 1u << 5;

// EXT_CSD bytes.
constexpr uint32_t kExtBusWidth = 183;
constexpr uint32_t kExtHsTiming = 185;
constexpr uint32_t kExtPowerClass = 187;
constexpr uint32_t kExtRev = 192;
constexpr uint32_t kExtCsdStructure = 194;
constexpr uint32_t kExtDeviceType = 196;
constexpr uint32_t kExtPwrCl52 = 200;
constexpr uint32_t kExtPwrCl26 = 201;
constexpr uint32_t kExtSecCount = 212;
constexpr uint32_t kExtPwrClDdr52 = 238;

// What card_read or card_write serves next: nothing, a register buffer at reg, or image blocks
// starting at block.
enum class Pending : uint8_t { None, Register, Blocks };

// All card state sits in one struct under State's mutex, so insert and remove can swap it in a
// single assignment.
struct Card {
    bool present = false;
    SdCardModelProfile profile = {};
    uint8_t* image = nullptr;
    uint64_t blocks = 0;
    uint32_t state = kIdle;
    // Commands are addressed by comparing bits 31:16 of their argument with this value.
    uint32_t rca = 0;
    bool app_cmd = false;
    // Compared with profile.busy_tries: CMD1 or ACMD41 reports busy until that many tries have
    // passed.
    uint32_t op_cond_tries = 0;
    // The bits gather across commands and r1 clears them once reported.
    uint32_t errors = 0;  // reported in the next R1
    uint32_t block_len = kBlock;
    // current_state ends PRG once the simulated time reaches this value.
    uint64_t busy_until_ns = 0;
    std::array<uint32_t, 4> cid = {};
    std::array<uint32_t, 4> csd = {};
    std::array<uint8_t, 512> ext_csd = {};
    std::array<uint8_t, 64> sd_status = {};
    std::array<uint8_t, 64> switch_status = {};
    std::array<uint8_t, 8> scr = {};
    // The data of the command in progress.
    Pending pending = Pending::None;
    // Points into ext_csd, sd_status, switch_status or scr of this same Card.
    const uint8_t* reg = nullptr;
    uint32_t reg_size = 0;
    uint64_t block = 0;
    bool multi = false;
    // Faults.
    uint32_t fail_commands = 0;
    uint32_t corrupt_responses = 0;
    uint32_t stall_data = 0;
    uint32_t corrupt_data = 0;
    bool write_protect = false;
    uint64_t program_ns = 1000000;
    // The number of CMD12 stops accepted, readable through sd_card_model_stop_count.
    uint32_t stops = 0;
};

struct State {
    std::mutex mutex;
    Card card;
};

// A function-local static, built on first use and shared by the bus callbacks and the control
// functions.
State& state() {
    static State s;
    return s;
}

// Sets bits hi..lo of a 128-bit register held as four words, bits 127:96 in word 0.
void put_bits(std::array<uint32_t, 4>& reg, uint32_t hi, uint32_t lo, uint64_t value) {
    // Value bit 0 lands at lo. Bit 127 maps to word 0, bit 31, and bit 8 maps to word 3, bit 8.
    for (uint32_t bit = lo; bit <= hi; ++bit, value >>= 1) {
        const uint32_t word = 3 - bit / 32;
        const uint32_t mask = 1u << (bit % 32);
        reg[word] = (value & 1) ? (reg[word] | mask) : (reg[word] & ~mask);
    }
}

// The chars of a text, most significant first, as a number of `n` bytes.
uint64_t text_bits(const char* text, uint32_t n) {
    uint64_t v = 0;
    // n must be at most 8 to fit the result; text_bits("AB", 2) is 0x4142, and no terminator is
    // read.
    for (uint32_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(text[i]);
    return v;
}

// Registers are rebuilt from the profile and blocks on insert and on an eMMC CMD0, which discards
// any EXT_CSD bytes that CMD6 changed.
void make_registers(Card& c) {
    const SdCardModelProfile& p = c.profile;
    c.cid = {};
    c.csd = {};
    if (p.kind == SdCardModelKindEmmc) {
        // eMMC CID: MID, CBX (1: BGA), OID (8 bits), PNM (6 characters), PRV, PSN, MDT.
        put_bits(c.cid, 127, 120, 0x15);
        put_bits(c.cid, 113, 112, 1);
        put_bits(c.cid, 111, 104, 0x01);
        put_bits(c.cid, 103, 56, text_bits("VM4G8E", 6));
        put_bits(c.cid, 55, 48, 0x21);
        put_bits(c.cid, 47, 16, 0x1234ABCDu);
        put_bits(c.cid, 15, 12, 7);  // July
        put_bits(c.cid, 11, 8, 11);  // 2024 with EXT_CSD_REV above 4
        // eMMC CSD: structure 3 (in EXT_CSD), MMC system version 4, 26 MHz, READ_BL_LEN 9; C_SIZE
        // all ones above 2 GiB.
        put_bits(c.csd, 127, 126, 3);
        put_bits(c.csd, 125, 122, 4);
        put_bits(c.csd, 103, 96, 0x32);
        put_bits(c.csd, 83, 80, 9);
        // With C_SIZE_MULT 7 and READ_BL_LEN 9 the size is (C_SIZE + 1) × 512 blocks, so 131072
        // blocks (64 MiB) give 255; a high-capacity card puts its size in SEC_COUNT instead.
        const uint64_t c_size = p.high_capacity ? 0xFFF : c.blocks / 512 - 1;
        put_bits(c.csd, 73, 62, c_size);
        put_bits(c.csd, 49, 47, 7);
        put_bits(c.csd, 25, 22, 9);
        c.ext_csd = {};
        c.ext_csd[kExtRev] = 8;
        c.ext_csd[kExtCsdStructure] = 2;
        c.ext_csd[kExtDeviceType] = p.device_type;
        c.ext_csd[kExtPowerClass] = p.power_class;
        c.ext_csd[kExtPwrCl26] = p.pwr_cl_26_195;
        c.ext_csd[kExtPwrCl52] = p.pwr_cl_52_195;
        c.ext_csd[kExtPwrClDdr52] = p.pwr_cl_ddr52_195;
        // SEC_COUNT is stored little-endian in bytes 212..215, and it is zero when the CSD carries
        // the size.
        const uint32_t sectors = p.high_capacity ? static_cast<uint32_t>(c.blocks) : 0;
        for (int i = 0; i < 4; ++i)
            c.ext_csd[kExtSecCount + i] = static_cast<uint8_t>(sectors >> 8 * i);
        return;
    }
    // SD CID: MID, OID (2 characters), PNM (5), PRV, PSN, MDT (year from 2000, month).
    put_bits(c.cid, 127, 120, 0x03);
    put_bits(c.cid, 119, 104, text_bits("SD", 2));
    put_bits(c.cid, 103, 64, text_bits("SC32G", 5));
    put_bits(c.cid, 63, 56, 0x80);
    put_bits(c.cid, 55, 24, 0x0BADCAFEu);
    put_bits(c.cid, 19, 12, 23);
    put_bits(c.cid, 11, 8, 3);
    if (p.high_capacity) {
        // CSD version 2: C_SIZE counts 512 KiB units.
        put_bits(c.csd, 127, 126, 1);
        put_bits(c.csd, 103, 96, 0x32);
        put_bits(c.csd, 83, 80, 9);
        // 1024 blocks make 512 KiB, so a 32 GiB image of 67108864 blocks gives C_SIZE 65535.
        put_bits(c.csd, 69, 48, c.blocks / 1024 - 1);
    } else {
        // CSD version 1: (C_SIZE + 1) × 2^(C_SIZE_MULT + 2) blocks of 2^READ_BL_LEN bytes.
        put_bits(c.csd, 103, 96, 0x32);
        put_bits(c.csd, 83, 80, p.read_bl_len);
        // The bytes per C_SIZE step, 2^(7 + 2) << READ_BL_LEN: with READ_BL_LEN 10 that is 524288,
        // so a 1 GiB image gives C_SIZE 2047.
        const uint64_t unit = (1ull << (7 + 2)) << p.read_bl_len;
        put_bits(c.csd, 73, 62, c.blocks * kBlock / unit - 1);
        put_bits(c.csd, 49, 47, 7);
    }
    c.scr = {};
    c.scr[0] = 0x02;                      // SCR structure 0, physical layer version 2.00
    c.scr[1] = p.four_bit ? 0x05 : 0x01;  // bus widths: 1 and 4 bits
    c.sd_status = {};
    c.sd_status[8] = 0x04;   // speed class 10
    c.sd_status[10] = 0x90;  // AU size 9 (4 MiB)
    c.sd_status[14] = static_cast<uint8_t>(p.uhs_speed_grade << 4);
}

uint32_t current_state(Card& c, uint64_t now) {
    // PRG ends here, on the next look after busy_until_ns, so busy time needs no timer; every
    // command handler calls this first.
    if (c.state == kPrg && now >= c.busy_until_ns) c.state = kTran;
    return c.state;
}

// R1: the errors gathered since the last status, the state the command found, ready for data.
uint32_t r1(Card& c, uint32_t found_state, uint32_t extra = 0) {
    uint32_t status = c.errors | extra | found_state << 9;
    if (found_state != kPrg && found_state != kRcv && found_state != kData) status |= kReadyForData;
    if (c.app_cmd) status |= kAppCmd;
    c.errors = 0;
    return status;
}

void short_response(SdmmcModelResponse* out, uint32_t value) {
    out->present = true;
    out->words[0] = value;
}

void long_response(SdmmcModelResponse* out, const std::array<uint32_t, 4>& reg) {
    out->present = true;
    for (int i = 0; i < 4; ++i) out->words[i] = reg[i];
}

// The card moves to DATA, and card_read then delivers the buffer once and returns the card to
// TRAN.
void send_register(Card& c, const uint8_t* reg, uint32_t size) {
    c.pending = Pending::Register;
    c.reg = reg;
    c.reg_size = size;
    c.state = kData;
}

// CMD17/18/24/25: the address checked and the transfer opened; false (with the error bits) when
// it cannot start.
bool open_blocks(Card& c, uint32_t argument, bool multi, uint32_t* error) {
    uint64_t block = argument;
    if (!c.profile.high_capacity) {
        if (argument % kBlock != 0) {
            *error = kAddressMisalign;
            return false;
        }
        block = argument / kBlock;
    }
    if (block >= c.blocks) {
        *error = kOutOfRange;
        return false;
    }
    c.pending = Pending::Blocks;
    c.block = block;
    c.multi = multi;
    return true;
}

// The eMMC command set.
void emmc_command(Card& c, uint64_t now, uint8_t index, uint32_t arg, SdmmcModelResponse* out) {
    const uint32_t st = current_state(c, now);
    // Before CMD3, rca is kEmmcRca, so an argument with zero in bits 31:16 addresses the card.
    const bool addressed = (arg >> 16) == c.rca;
    switch (index) {
        case 0:
            c.state = kIdle;
            c.errors = 0;
            c.rca = kEmmcRca;
            c.op_cond_tries = 0;
            c.pending = Pending::None;
            make_registers(c);
            return;
        case 1:
            if (st != kIdle && st != kReady) break;
            // With busy_tries 3, the first three CMD1s answer with bit 31 clear and the fourth
            // moves the card to READY; high-capacity cards add bit 30.
            if (++c.op_cond_tries <= c.profile.busy_tries) {
                short_response(out, 0x00FF8080u);
                return;
            }
            c.state = kReady;
            short_response(out, 0x80FF8080u | (c.profile.high_capacity ? 0x40000000u : 0));
            return;
        case 2:
            if (st != kReady) break;
            c.state = kIdent;
            long_response(out, c.cid);
            return;
        case 3:
            // The host assigns the relative address; the response is the status.
            if (st != kIdent || (arg >> 16) == 0) break;
            // The response is built before the address and state change, so it reports IDENT.
            short_response(out, r1(c, st));
            c.rca = arg >> 16;
            c.state = kStby;
            return;
        case 9:
            if (st != kStby || !addressed) break;
            long_response(out, c.csd);
            return;
        case 7:
            if (st == kStby && addressed) {
                short_response(out, r1(c, st));
                c.state = kTran;
            } else if (!addressed && (st == kTran || st == kStby)) {
                c.state = kStby;
            }
            return;
        case 13:
            if (st == kIdle || st == kReady || st == kIdent || !addressed) break;
            short_response(out, r1(c, st));
            return;
        case 8:
            if (st != kTran) break;
            short_response(out, r1(c, st));
            send_register(c, c.ext_csd.data(), static_cast<uint32_t>(c.ext_csd.size()));
            return;
        case 6: {
            if (st != kTran) break;
            // Access sits at bits 25:24, the byte index at 23:16 and the value at 15:8; 0x03B90100
            // writes 1 to byte 185.
            const uint32_t access = arg >> 24 & 3, byte = arg >> 16 & 0xFF, value = arg >> 8 & 0xFF;
            short_response(out, r1(c, st));
            const bool writable =
                byte == kExtBusWidth || byte == kExtHsTiming || byte == kExtPowerClass;
            // Only a write-byte access (3) to bus width, HS timing or power class takes effect;
            // anything else sets SWITCH_ERROR for the next status, though the card still goes
            // busy.
            if (access != 3 || !writable) {
                c.errors |= kSwitchError;
            } else {
                c.ext_csd[byte] = static_cast<uint8_t>(value);
                SimTrace("card", "switch").u32("index", byte).u32("value", value).emit();
            }
            c.state = kPrg;
            c.busy_until_ns = now + kSwitchBusyNs;
            return;
        }
        default:
            return;  // the common commands
    }
    c.errors |= kIllegalCommand;
}

// The SD command set (CMD55 marks the next command as an application command).
void sd_command(Card& c, uint64_t now, uint8_t index, uint32_t arg, SdmmcModelResponse* out) {
    const uint32_t st = current_state(c, now);
    const bool addressed = (arg >> 16) == c.rca;
    // The APP_CMD flag is consumed here, so it applies only to the command right after CMD55.
    const bool app = c.app_cmd;
    c.app_cmd = false;
    if (app) {
        switch (index) {
            case 41: {
                if (st != kIdle) break;
                const bool hcs = arg & 0x40000000u;
                // A high-capacity card stays busy for a host that does not support it.
                const bool ready =
                    ++c.op_cond_tries > c.profile.busy_tries && (!c.profile.high_capacity || hcs);
                uint32_t ocr = 0x00FF8000u;
                if (ready) {
                    ocr |= 0x80000000u | (c.profile.high_capacity ? 0x40000000u : 0);
                    c.state = kReady;
                }
                short_response(out, ocr);
                return;
            }
            case 6:
                if (st != kTran) break;
                short_response(out, r1(c, st, kAppCmd));
                // Width code 2 selects four bits; a profile without four_bit flags ILLEGAL_COMMAND
                // for the next R1, yet the status byte still records the request.
                if ((arg & 3) == 2 && !c.profile.four_bit) c.errors |= kIllegalCommand;
                c.sd_status[0] = (arg & 3) == 2 ? 0x80 : 0x00;
                return;
            case 13:
                if (st != kTran) break;
                short_response(out, r1(c, st, kAppCmd));
                send_register(c, c.sd_status.data(), static_cast<uint32_t>(c.sd_status.size()));
                return;
            case 51:
                if (st != kTran) break;
                short_response(out, r1(c, st, kAppCmd));
                send_register(c, c.scr.data(), static_cast<uint32_t>(c.scr.size()));
                return;
            default:
                // An unknown application command is handled like the ordinary command with the
                // same index.
                break;  // the same index as an ordinary command
        }
    }
    switch (index) {
        case 0:
            // Unlike the eMMC reset, this leaves the registers as they are.
            c.state = kIdle;
            c.errors = 0;
            c.rca = 0;
            c.op_cond_tries = 0;
            c.pending = Pending::None;
            return;
        case 8:
            if (st != kIdle || !c.profile.sd_version2) break;
            // Echoes the argument's low 12 bits; a card without sd_version2 treats the command as
            // illegal and gives no response.
            short_response(out, arg & 0xFFFu);
            return;
        case 55:
            // Accepted with any address in IDLE, and only with its own address elsewhere. The flag
            // is set before r1, so the response already carries APP_CMD.
            if (st != kIdle && !addressed) break;
            c.app_cmd = true;
            short_response(out, r1(c, st));
            return;
        case 2:
            if (st != kReady) break;
            c.state = kIdent;
            long_response(out, c.cid);
            return;
        case 3: {
            // The card publishes its relative address (R6: address, then status bits).
            if (st != kIdent && st != kStby) break;
            // The address is always 0xAAAA, and a repeat from STBY publishes the same one.
            c.rca = 0xAAAA;
            const uint32_t status = r1(c, st);
            // R6 moves status bit 23 to 15, bit 22 to 14 and bit 19 to 13, and keeps bits 12:0.
            short_response(out, c.rca << 16 | (status >> 8 & 0xC000u) | (status >> 6 & 0x2000u) |
                                    (status & 0x1FFFu));
            c.state = kStby;
            return;
        }
        case 9:
            if (st != kStby || !addressed) break;
            long_response(out, c.csd);
            return;
        case 7:
            if (st == kStby && addressed) {
                short_response(out, r1(c, st));
                c.state = kTran;
            } else if (!addressed && (st == kTran || st == kStby)) {
                c.state = kStby;
            }
            return;
        case 13:
            if (st == kIdle || st == kReady || st == kIdent || !addressed) break;
            short_response(out, r1(c, st));
            return;
        case 6:
            // SWITCH_FUNC: group 1 function 1 is high speed; mode 1 switches.
            if (st != kTran || !c.profile.sd_version2) break;
            short_response(out, r1(c, st));
            c.switch_status = {};
            c.switch_status[0] = 0x00;
            c.switch_status[1] = 0x64;   // 100 mA
            c.switch_status[13] = 0x03;  // group 1: default and high speed
            // Byte 16 reports function 1 when the argument's group 1 field is 1; the mode bit 31
            // only adds a trace, and the card's state is unchanged.
            c.switch_status[16] = (arg & 0xF) == 1 ? 1 : 0;
            if ((arg & 0x80000000u) && (arg & 0xF) == 1) SimTrace("card", "high-speed").emit();
            send_register(c, c.switch_status.data(), static_cast<uint32_t>(c.switch_status.size()));
            return;
        default:
            return;
    }
    c.errors |= kIllegalCommand;
}

// What both kinds share: block length, block transfers, stop, the status of the current state.
bool common_command(Card& c, uint64_t now, uint8_t index, uint32_t arg, SdmmcModelResponse* out) {
    const uint32_t st = current_state(c, now);
    switch (index) {
        case 16:
            if (st != kTran) return false;
            // Only a 512-byte length is accepted; any other value sets BLOCK_LEN_ERROR in this
            // response, and the length stays 512.
            short_response(out, r1(c, st, arg == kBlock ? 0 : kBlockLenError));
            return true;
        case 17:
        case 18: {
            if (st != kTran) return false;
            uint32_t error = 0;
            const bool open = open_blocks(c, arg, index == 18, &error);
            // An address error is reported in the same response, and the card then stays in TRAN.
            short_response(out, r1(c, st, error));
            if (open) c.state = kData;
            return true;
        }
        case 24:
        case 25: {
            if (st != kTran) return false;
            // Write protection is checked before the address, and open_blocks is skipped when it
            // applies.
            uint32_t error = c.write_protect ? kWpViolation : 0;
            const bool open = error == 0 && open_blocks(c, arg, index == 25, &error);
            short_response(out, r1(c, st, error));
            if (open) c.state = kRcv;
            return true;
        }
        case 12:
            if (st != kData && st != kRcv) return false;
            ++c.stops;
            short_response(out, r1(c, st));
            c.pending = Pending::None;
            // A stopped write programs for program_ns in PRG, while a stopped read goes straight
            // back to TRAN.
            if (st == kRcv) {
                c.state = kPrg;
                c.busy_until_ns = now + c.program_ns;
            } else {
                c.state = kTran;
            }
            return true;
        default:
            return false;
    }
}

void card_command(void*, uint8_t index, uint32_t argument, SdmmcModelResponse* out) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    Card& c = s.card;
    if (!c.present) return;
    // A failed command leaves out the response altogether, and the card's state does not change.
    if (c.fail_commands > 0) {
        --c.fail_commands;
        SimTrace("card", "command-timeout").u32("index", index).emit();
        return;
    }
    const uint64_t now = sim_time_ns();
    const bool app = c.app_cmd;
    // Just after CMD55, an SD command bypasses common_command so that sd_command sees and clears
    // the flag; a command that common_command handles clears the flag here.
    if (!(app && c.profile.kind == SdCardModelKindSd) &&
        common_command(c, now, index, argument, out)) {
        c.app_cmd = false;
    } else if (c.profile.kind == SdCardModelKindEmmc) {
        emmc_command(c, now, index, argument, out);
    } else {
        sd_command(c, now, index, argument, out);
    }
    // Only a command that produced a response can have its CRC marked bad.
    if (out->present && c.corrupt_responses > 0) {
        --c.corrupt_responses;
        out->crc_error = true;
        SimTrace("card", "response-crc").u32("index", index).emit();
    }
}

// A stall is taken before a CRC error, and one transfer consumes at most one fault.
SdmmcModelData take_fault(Card& c) {
    if (c.stall_data > 0) {
        --c.stall_data;
        SimTrace("card", "data-stall").emit();
        return SdmmcModelDataStall;
    }
    if (c.corrupt_data > 0) {
        --c.corrupt_data;
        return SdmmcModelDataCrcError;
    }
    return SdmmcModelDataOk;
}

SdmmcModelData card_read(void*, uint8_t* data, uint32_t size) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    Card& c = s.card;
    if (!c.present || c.state != kData || c.pending == Pending::None) return SdmmcModelDataStall;
    const SdmmcModelData fault = take_fault(c);
    if (fault == SdmmcModelDataStall) return fault;
    if (c.pending == Pending::Register) {
        // At most reg_size bytes are copied, and the rest of a larger buffer is left untouched.
        memcpy(data, c.reg, size < c.reg_size ? size : c.reg_size);
        c.pending = Pending::None;
        c.state = kTran;
        return fault;
    }
    // Reading 4096 bytes from block 10 covers 8 blocks and leaves block at 18. A single-block read
    // must be exactly one block, and a multi-block read stays in DATA until CMD12.
    const uint32_t count = size / kBlock;
    if (c.block + count > c.blocks || (!c.multi && count != 1)) {
        c.errors |= kOutOfRange;
        return SdmmcModelDataStall;
    }
    memcpy(data, c.image + c.block * kBlock, static_cast<size_t>(count) * kBlock);
    c.block += count;
    if (!c.multi) {
        c.pending = Pending::None;
        c.state = kTran;
    }
    return fault;
}

SdmmcModelData card_write(void*, const uint8_t* data, uint32_t size) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    Card& c = s.card;
    if (!c.present || c.state != kRcv || c.pending != Pending::Blocks) return SdmmcModelDataStall;
    const SdmmcModelData fault = take_fault(c);
    // A CRC fault here, unlike on a read, returns before the copy, so that data never reaches the
    // image.
    if (fault != SdmmcModelDataOk) return fault;
    const uint32_t count = size / kBlock;
    if (c.block + count > c.blocks || (!c.multi && count != 1)) {
        c.errors |= kOutOfRange;
        return SdmmcModelDataStall;
    }
    memcpy(c.image + c.block * kBlock, data, static_cast<size_t>(count) * kBlock);
    SimTrace("card", "write").u64("block", c.block).u32("count", count).emit();
    c.block += count;
    // A single write programs at once, while a multi-block write stays in RCV until CMD12.
    if (!c.multi) {
        c.pending = Pending::None;
        c.state = kPrg;
        c.busy_until_ns = sim_time_ns() + c.program_ns;
    }
    return SdmmcModelDataOk;
}

// The callbacks ignore their context pointer and all work on state().
const SdmmcModelCard kBusCard = {card_command, card_read, card_write, nullptr};

void unmap(Card& c) {
    if (c.image == nullptr) return;
    // The length must be the same blocks × 512 that was mapped.
    sim_mapped_file_close(c.image, c.blocks * kBlock);
    c.image = nullptr;
}

// The simulator's card: the board's eMMC.
constexpr char kImageFile[] = "emmc.img";
constexpr uint64_t kDefaultEmmcBytes = 4ull << 30;
std::string g_size_option;

// Decimal with an optional K, M or G binary suffix and nothing after it; "512M" gives 536870912,
// while "1.5G" or "" give 0.
uint64_t parse_size(const std::string& text) {
    char* end = nullptr;
    uint64_t value = strtoull(text.c_str(), &end, 10);
    if (end == text.c_str()) return 0;
    switch (*end) {
        case 'G':
            value <<= 30;
            ++end;
            break;
        case 'M':
            value <<= 20;
            ++end;
            break;
        case 'K':
            value <<= 10;
            ++end;
            break;
        default:
            break;
    }
    return *end == '\0' ? value : 0;
}

// Whether a new card comes blank (--emmc=blank) rather than as the factory prepared it.
bool g_blank = false;

// A new card of `bytes` at `path`, laid out and formatted by the factory (emmc_factory.h), with
// the build's asset pack (tools/mkassets) on its volumes.
bool factory_card(const std::string& path, uint64_t bytes, std::string* error) {
    if (bytes < emmc_factory_min_bytes()) {
        *error = "--emmc-size=" + g_size_option + " is too small for the card's two volumes (" +
                 std::to_string(emmc_factory_min_bytes() >> 20) +
                 " MiB or more); --emmc=blank gives a smaller card, blank";
        return false;
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool made = fd >= 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    if (fd >= 0) close(fd);
    char message[512] = "";
    if (!made ||
        !emmc_factory_prepare(path.c_str(), VESK_ASSET_PACK_DIR, message, sizeof message)) {
        unlink(path.c_str());
        *error = "cannot prepare a new " + path + ": " + (made ? message : strerror(errno));
        return false;
    }
    return true;
}

// An image that exists (kept from an earlier run, or made by the image tool) gives the card its
// size; a new one has --emmc-size and holds what the factory put there, or nothing with
// --emmc=blank.
bool attach(std::string* error) {
    uint64_t bytes = kDefaultEmmcBytes;
    // apply_size has already accepted this text, so the result is not 0.
    if (!g_size_option.empty()) bytes = parse_size(g_size_option);
    struct stat st {};
    const std::string path = sim_state_path(kImageFile);
    if (stat(path.c_str(), &st) == 0 && st.st_size >= static_cast<off_t>(kBlock)) {
        bytes = static_cast<uint64_t>(st.st_size);
    } else if (!g_blank) {
        unlink(path.c_str());  // a file too short to be a card is none
        if (!factory_card(path, bytes, error)) return false;
    }
    return sd_card_model_insert(kSdCardModelEmmc, bytes / kBlock, path.c_str(), error);
}

// Writes the mapped image back to its file under the card's lock.
void flush() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (s.card.image != nullptr) sim_mapped_file_sync(s.card.image, s.card.blocks * kBlock);
}

bool emmc_verb(const SimControlArgs& args, SimControlReply* reply) {
    uint32_t n = 0;
    // Each fault verb sets its counter to N and does not add to it.
    if (args.size() == 3 && args[0] == "fault" && sim_control_parse_u32(args[2], 1000000, &n)) {
        if (args[1] == "command-timeout")
            sd_card_model_fail_commands(n);
        else if (args[1] == "crc")
            sd_card_model_corrupt_responses(n);
        else if (args[1] == "data-timeout")
            sd_card_model_stall_data(n);
        else if (args[1] == "data-crc")
            sd_card_model_corrupt_data(n);
        else
            return reply->usage();
        return reply->ok();
    }
    bool on = false;
    if (args.size() == 2 && args[0] == "write-protect" && sim_control_parse_on_off(args[1], &on)) {
        sd_card_model_set_write_protect(on);
        return reply->ok();
    }
    if (args.size() == 2 && args[0] == "program-time" &&
        sim_control_parse_u32(args[1], 10000000, &n)) {
        sd_card_model_set_program_time_us(n);
        return reply->ok();
    }
    if (args.size() == 1 && args[0] == "status") {
        char text[64];
        snprintf(text, sizeof text, "state %u rca 0x%04x",
                 static_cast<unsigned>(sd_card_model_state()),
                 static_cast<unsigned>(sd_card_model_rca()));
        return reply->ok(text);
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"emmc",
     "emmc fault command-timeout|crc|data-timeout|data-crc N   the next N commands or transfers "
     "fail\n"
     "emmc write-protect on|off\n"
     "emmc program-time US         busy time after each write\n"
     "emmc status                  the card's state and relative address",
     emmc_verb},
};

// At least 64 MiB, in whole MiB: "4G" passes, "100K" fails, and text that does not parse gives 0
// and fails.
bool apply_size(const std::string& value, void*, std::string* expected) {
    const uint64_t bytes = parse_size(value);
    if (bytes < (64u << 20) || bytes % (1u << 20) != 0) {
        *expected = "a size of at least 64M in whole MiB, as 4G or 512M";
        return false;
    }
    g_size_option = value;
    return true;
}

bool apply_emmc(const std::string& value, void*, std::string* expected) {
    if (value != "blank") {
        *expected = "blank";
        return false;
    }
    g_blank = true;
    return true;
}

const SimOption kOptions[] = {
    {"emmc-size", "  --emmc-size=SIZE      the eMMC's capacity when emmc.img is new (default 4G)\n",
     apply_size, nullptr, false},
    {"emmc",
     "  --emmc=blank          a new emmc.img is blank (by default it holds both volumes, as the\n"
     "                        factory prepares the card)\n",
     apply_emmc, nullptr, false},
};

const SimStateFile kFiles[] = {{kImageFile, SimLifetimeNonVolatile}};

}  // namespace

SIM_MODEL(sd_card_model) = {
    .name = "emmc",
    .kind = SimModelKindBoard,
    .options = kOptions,
    .verbs = kVerbs,
    .state_files = kFiles,
    .attach = attach,
    .flush = flush,
};

bool sd_card_model_insert(const SdCardModelProfile& profile, uint64_t blocks, const char* path,
                          std::string* error) {
    // The file is mapped before the lock is taken, so a failure leaves any current card in place.
    void* map = sim_mapped_file_open(path, blocks * kBlock);
    if (map == nullptr) {
        *error = std::string("cannot use ") + path + ": " + strerror(errno);
        return false;
    }
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        // Any previous card is unmapped and replaced by a fresh one in IDLE, with its registers
        // built for this profile and size.
        unmap(s.card);
        s.card = Card{};
        s.card.present = true;
        s.card.profile = profile;
        s.card.image = static_cast<uint8_t*>(map);
        s.card.blocks = blocks;
        make_registers(s.card);
    }
    // The bus gets the card only after the lock is released.
    sdmmc_model_set_card(&kBusCard);
    return true;
}

void sd_card_model_remove(void) {
    // The bus drops the card before its image is unmapped.
    sdmmc_model_set_card(nullptr);
    State& s = state();
    std::lock_guard lk(s.mutex);
    unmap(s.card);
    s.card = Card{};
}

void sd_card_model_fail_commands(uint32_t count) {
    sim_require_model_context("sd_card_model_fail_commands");
    std::lock_guard lk(state().mutex);
    state().card.fail_commands = count;
}

void sd_card_model_corrupt_responses(uint32_t count) {
    sim_require_model_context("sd_card_model_corrupt_responses");
    std::lock_guard lk(state().mutex);
    state().card.corrupt_responses = count;
}

void sd_card_model_stall_data(uint32_t count) {
    sim_require_model_context("sd_card_model_stall_data");
    std::lock_guard lk(state().mutex);
    state().card.stall_data = count;
}

void sd_card_model_corrupt_data(uint32_t count) {
    sim_require_model_context("sd_card_model_corrupt_data");
    std::lock_guard lk(state().mutex);
    state().card.corrupt_data = count;
}

void sd_card_model_set_write_protect(bool on) {
    sim_require_model_context("sd_card_model_set_write_protect");
    std::lock_guard lk(state().mutex);
    state().card.write_protect = on;
}

void sd_card_model_set_program_time_us(uint32_t us) {
    sim_require_model_context("sd_card_model_set_program_time_us");
    std::lock_guard lk(state().mutex);
    // Microseconds are widened before the multiplication, so 10000000 µs gives 10^10 ns.
    state().card.program_ns = static_cast<uint64_t>(us) * 1000;
}

uint32_t sd_card_model_state(void) {
    std::lock_guard lk(state().mutex);
    // A PRG state whose busy time has passed reads as TRAN.
    return current_state(state().card, sim_time_ns());
}

uint32_t sd_card_model_rca(void) {
    std::lock_guard lk(state().mutex);
    return state().card.rca;
}

uint8_t sd_card_model_ext_csd(uint32_t index) {
    std::lock_guard lk(state().mutex);
    // An index past the 512 EXT_CSD bytes reads as 0.
    return index < 512 ? state().card.ext_csd[index] : 0;
}

uint32_t sd_card_model_stop_count(void) {
    std::lock_guard lk(state().mutex);
    return state().card.stops;
}
