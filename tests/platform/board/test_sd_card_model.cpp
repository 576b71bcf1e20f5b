// The card models alone, on the SDMMC controller model, driven through the controller's port as
// the eMMC and SD protocols describe the exchanges: identification and the relative address of
// each kind, the registers, EXT_CSD switches, block and byte addressing, the programming time, the
// injected faults, and the image file behind the card.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <mcu/sdmmc.h>
#include <sd_card_model.h>
#include <sdmmc_model.h>
#include <sim_time.h>

#include "host_test_support.h"

namespace {

constexpr uint32_t kBlocks = 8192;  // 4 MiB
constexpr uint32_t kStateShift = 9;
constexpr uint32_t kReadyForData = 1u << 8;
constexpr uint32_t kCommandFlags =
    kMcuSdmmcCmdrend | kMcuSdmmcCmdsent | kMcuSdmmcCtimeout | kMcuSdmmcCcrcfail;

class SdCardModel : public ::testing::Test {
  protected:
    void SetUp() override {
        sdmmc_model.power_on();
        const McuSdmmcClock fast = {0, 4, false, true, false, true, false};
        mcu_sdmmc_set_clock(&fast);
        mcu_sdmmc_power_on();
    }
    void TearDown() override { sd_card_model_remove(); }

    void insert(const SdCardModelProfile& profile, uint64_t blocks = kBlocks) {
        std::string error;
        ASSERT_TRUE(sd_card_model_insert(profile, blocks, image().c_str(), &error)) << error;
    }
    std::string image() const { return dir_.file("card.img"); }

    // Sends a command; the command path's outcome flags.
    uint32_t cmd(uint8_t index, uint32_t arg, McuSdmmcResponse response = McuSdmmcResponseShort,
                 uint32_t flags = 0) {
        mcu_sdmmc_clear_status(kMcuSdmmcStaticFlags);
        mcu_sdmmc_send_command(index, arg, response, flags);
        return mcu_sdmmc_get_status() & kCommandFlags;
    }
    uint32_t r1(uint8_t index, uint32_t arg, uint32_t flags = 0) {
        EXPECT_EQ(cmd(index, arg, McuSdmmcResponseShort, flags), kMcuSdmmcCmdrend)
            << "CMD" << +index;
        return mcu_sdmmc_get_response(0);
    }
    uint32_t card_state(uint32_t rca) { return r1(13, rca << 16) >> kStateShift & 0xF; }

    // The data flags once the transfer has ended one way or another (or 0 after a second).
    uint32_t wait_data() {
        const uint64_t end = sim_time_ns() + 1000000000ull;
        const uint32_t done = kMcuSdmmcDataend | kMcuSdmmcDtimeout | kMcuSdmmcDcrcfail |
                              kMcuSdmmcIdmate | kMcuSdmmcRxoverr | kMcuSdmmcTxunderr;
        while (sim_time_ns() < end) {
            const uint32_t sta = mcu_sdmmc_get_status();
            if (sta & done) return sta & done;
        }
        return 0;
    }
    // A register sent through the FIFO after `index`.
    std::vector<uint8_t> read_register(uint8_t index, uint32_t arg, uint32_t size) {
        mcu_sdmmc_set_data_timeout(1000000);
        mcu_sdmmc_set_data_length(size);
        mcu_sdmmc_set_data_control(size, true);
        r1(index, arg, kMcuSdmmcCommandStartsData);
        std::vector<uint8_t> out;
        const uint64_t end = sim_time_ns() + 1000000000ull;
        while (out.size() < size && sim_time_ns() < end) {
            if (mcu_sdmmc_get_status() & kMcuSdmmcRxfifoe) continue;
            const uint32_t word = mcu_sdmmc_read_fifo();
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> 8 * i));
        }
        EXPECT_TRUE(mcu_sdmmc_get_status() & kMcuSdmmcDataend);
        mcu_sdmmc_clear_data_control();
        return out;
    }
    // A DMA transfer of `blocks` blocks with command `index` at `arg`; the data flags.
    uint32_t dma(uint8_t index, uint32_t arg, void* buffer, uint32_t blocks, bool to_host) {
        mcu_sdmmc_set_data_timeout(100000);
        mcu_sdmmc_set_data_length(blocks * 512);
        mcu_sdmmc_set_data_control(512, to_host);
        mcu_sdmmc_start_dma(buffer);
        const uint32_t status = r1(index, arg, kMcuSdmmcCommandStartsData);
        EXPECT_EQ(status & 0xFFF80000u, 0u) << std::hex << status;
        const uint32_t flags = wait_data();
        mcu_sdmmc_stop_dma();
        return flags;
    }

    // Identification of an eMMC up to the transfer state, with relative address 2.
    void emmc_to_transfer() {
        cmd(0, 0, McuSdmmcResponseNone);
        while (!(mcu_sdmmc_get_response(0) & 0x80000000u))
            cmd(1, 0xC0FF8000u, McuSdmmcResponseShortNoCrc);
        cmd(2, 0, McuSdmmcResponseLong);
        r1(3, 2u << 16);
        r1(7, 2u << 16);
    }
    uint32_t sd_to_transfer() {
        cmd(0, 0, McuSdmmcResponseNone);
        cmd(8, 0x1AA);
        do {
            r1(55, 0);
            cmd(41, 0xC1100000u, McuSdmmcResponseShortNoCrc);
        } while (!(mcu_sdmmc_get_response(0) & 0x80000000u));
        cmd(2, 0, McuSdmmcResponseLong);
        cmd(3, 0);
        const uint32_t rca = mcu_sdmmc_get_response(0) >> 16;
        r1(7, rca << 16);
        return rca;
    }

    vesk_test::HostTempDir dir_{"sdcard"};
};

std::vector<uint8_t> file_bytes(const std::string& path, uint64_t offset, size_t size) {
    std::vector<uint8_t> out(size);
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    fseek(f, static_cast<long>(offset), SEEK_SET);
    out.resize(fread(out.data(), 1, size, f));
    fclose(f);
    return out;
}

std::vector<uint8_t> pattern(uint32_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (uint32_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return v;
}

}  // namespace

// CMD1 answers busy until the card is ready, then the high-capacity OCR; the host assigns the
// relative address with CMD3 (the response is the status of the identification state); only the
// addressed card answers CMD9 and CMD13.
TEST_F(SdCardModel, EmmcIdentificationAndAssignedAddress) {
    insert(kSdCardModelEmmc);
    EXPECT_EQ(cmd(0, 0, McuSdmmcResponseNone), kMcuSdmmcCmdsent);
    std::vector<uint32_t> ocrs;
    for (int i = 0; i < 5; ++i) {
        cmd(1, 0xC0FF8000u, McuSdmmcResponseShortNoCrc);
        ocrs.push_back(mcu_sdmmc_get_response(0));
    }
    EXPECT_THAT(ocrs, ::testing::ElementsAre(0x00FF8080u, 0x00FF8080u, 0x00FF8080u, 0xC0FF8080u,
                                             0xC0FF8080u));
    EXPECT_EQ(cmd(2, 0, McuSdmmcResponseLong), kMcuSdmmcCmdrend);
    EXPECT_EQ(mcu_sdmmc_get_response(0) >> 24, 0x15u) << "manufacturer id";
    const uint32_t status = r1(3, 2u << 16);
    EXPECT_EQ(status >> kStateShift & 0xF, 2u) << "identification state";
    EXPECT_EQ(sd_card_model_rca(), 2u);
    EXPECT_EQ(cmd(13, 3u << 16), kMcuSdmmcCtimeout) << "another address";
    EXPECT_EQ(cmd(9, 2u << 16, McuSdmmcResponseLong), kMcuSdmmcCmdrend);
    EXPECT_EQ(mcu_sdmmc_get_response(0) >> 30, 3u) << "CSD structure in EXT_CSD";
    EXPECT_EQ(card_state(2), 3u) << "stand-by";
    r1(7, 2u << 16);
    EXPECT_EQ(card_state(2), 4u) << "transfer";
}

// EXT_CSD: the sector count and device type; CMD6 writes the bus width, high-speed timing and
// power class, keeps the card busy a moment, and answers a switch of another byte with
// SWITCH_ERROR in the next status.
TEST_F(SdCardModel, EmmcExtCsdAndSwitch) {
    insert(kSdCardModelEmmc);
    emmc_to_transfer();
    const std::vector<uint8_t> ext = read_register(8, 0, 512);
    ASSERT_EQ(ext.size(), 512u);
    EXPECT_EQ(ext[212] | ext[213] << 8 | ext[214] << 16 | ext[215] << 24,
              static_cast<int>(kBlocks));
    EXPECT_EQ(ext[196], 0x07);
    EXPECT_EQ(ext[183], 0);
    const uint64_t switched = sim_time_ns();
    r1(6, 0x03B70100u);
    EXPECT_EQ(sd_card_model_ext_csd(183), 1u);
    // Busy for 200 us of board time after the switch: a status read within that time shows it;
    // a loaded host may hold this thread past it, and then the card is back in transfer.
    const uint32_t after_switch = card_state(2);
    if (sim_time_ns() - switched < 200000) {
        EXPECT_EQ(after_switch, 7u) << "busy after the switch";
    } else {
        EXPECT_TRUE(after_switch == 7u || after_switch == 4u) << after_switch;
    }
    while (card_state(2) != 4u) {
    }
    r1(6, 0x03B90100u);
    EXPECT_EQ(sd_card_model_ext_csd(185), 1u);
    while (card_state(2) != 4u) {
    }
    r1(6, 0x03C40100u);
    while (card_state(2) != 4u) {
    }
    // The error shows in the status that follows the switch, once.
    uint32_t status = r1(6, 0x03C40100u);
    status = r1(13, 2u << 16);
    EXPECT_TRUE(status & (1u << 7)) << std::hex << status;
    EXPECT_EQ(sd_card_model_ext_csd(196), 0x07u) << "read-only byte unchanged";
}

// High-capacity cards take block numbers, the others byte addresses (512-aligned); the image file
// holds what was written at the block's offset, and survives the card being taken out and put
// back.
TEST_F(SdCardModel, AddressingAndTheImageFile) {
    struct Case {
        const char* label;
        const SdCardModelProfile* profile;
        uint32_t block;
        uint32_t argument;
    };
    const Case cases[] = {
        {"eMMC, high capacity", &kSdCardModelEmmc, 100, 100},
        {"eMMC, low capacity", &kSdCardModelEmmcLowCapacity, 100, 100 * 512},
        {"SDHC", &kSdCardModelSdhc, 2047, 2047},
        {"SDSC", &kSdCardModelSdsc, 2047, 2047 * 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        unlink(image().c_str());
        insert(*c.profile);
        const uint32_t rca =
            c.profile->kind == SdCardModelKindEmmc ? (emmc_to_transfer(), 2) : sd_to_transfer();
        alignas(4) uint8_t out[1024];
        const std::vector<uint8_t> data = pattern(1024, static_cast<uint8_t>(c.block));
        memcpy(out, data.data(), sizeof out);
        EXPECT_EQ(dma(25, c.argument, out, 2, false), kMcuSdmmcDataend);
        r1(12, 0);
        while (card_state(rca) != 4u) {
        }
        sd_card_model_remove();
        struct stat st {};
        ASSERT_EQ(stat(image().c_str(), &st), 0);
        EXPECT_EQ(st.st_size, static_cast<off_t>(kBlocks) * 512);
        EXPECT_EQ(file_bytes(image(), c.block * 512ull, data.size()), data);
        insert(*c.profile);
        if (c.profile->kind == SdCardModelKindEmmc)
            emmc_to_transfer();
        else
            sd_to_transfer();
        alignas(4) uint8_t in[512] = {};
        EXPECT_EQ(dma(17, c.argument + (c.profile->high_capacity ? 1 : 512), in, 1, true),
                  kMcuSdmmcDataend);
        EXPECT_TRUE(std::equal(data.begin() + 512, data.end(), in));
    }
}

// Addresses the card refuses: out of range, and a byte address that is not block aligned.
TEST_F(SdCardModel, RefusedAddresses) {
    insert(kSdCardModelEmmcLowCapacity);
    emmc_to_transfer();
    EXPECT_TRUE(r1(17, kBlocks * 512) & (1u << 31)) << "OUT_OF_RANGE";
    EXPECT_EQ(card_state(2), 4u) << "no transfer started";
    EXPECT_TRUE(r1(17, 100) & (1u << 30)) << "ADDRESS_MISALIGN";
    EXPECT_TRUE(r1(16, 1024) & (1u << 29)) << "BLOCK_LEN_ERROR";
}

// After a write the card programs for the set time: CMD13 reports the programming state without
// ready-for-data, then the transfer state.
TEST_F(SdCardModel, ProgrammingTimeAfterAWrite) {
    insert(kSdCardModelEmmc);
    emmc_to_transfer();
    sdmmc_model_clear_commands();
    sd_card_model_set_program_time_us(20000);
    alignas(4) uint8_t block[512] = {1, 2, 3};
    const uint64_t start = sim_time_ns();
    EXPECT_EQ(dma(24, 5, block, 1, false), kMcuSdmmcDataend);
    const uint32_t status = r1(13, 2u << 16);
    EXPECT_EQ(status >> kStateShift & 0xF, 7u);
    EXPECT_FALSE(status & kReadyForData);
    while (card_state(2) != 4u) {
    }
    EXPECT_GE(sim_time_ns() - start, 20000000u);
}

// The SD card: CMD8 answered by version 2 only; ACMD41 reports high capacity to a host that
// supports it, and a high-capacity card stays busy for one that does not; the card publishes its
// relative address; the SCR, the SD status and the high-speed switch come as data.
TEST_F(SdCardModel, SdIdentificationAndRegisters) {
    insert(kSdCardModelSdsc);
    cmd(0, 0, McuSdmmcResponseNone);
    EXPECT_EQ(cmd(8, 0x1AA), kMcuSdmmcCtimeout) << "version 1 does not know CMD8";
    sd_card_model_remove();
    insert(kSdCardModelSdhc);
    cmd(0, 0, McuSdmmcResponseNone);
    EXPECT_EQ(r1(8, 0x1AA), 0x1AAu);
    for (int i = 0; i < 10; ++i) {
        r1(55, 0);
        cmd(41, 0x00100000u, McuSdmmcResponseShortNoCrc);
    }
    EXPECT_FALSE(mcu_sdmmc_get_response(0) & 0x80000000u) << "busy without HCS";
    r1(55, 0);
    cmd(41, 0xC1100000u, McuSdmmcResponseShortNoCrc);
    EXPECT_EQ(mcu_sdmmc_get_response(0) & 0xC0000000u, 0xC0000000u) << "ready, CCS";
    cmd(2, 0, McuSdmmcResponseLong);
    EXPECT_EQ(cmd(3, 0), kMcuSdmmcCmdrend);
    const uint32_t rca = mcu_sdmmc_get_response(0) >> 16;
    EXPECT_NE(rca, 0u);
    EXPECT_EQ(cmd(9, rca << 16, McuSdmmcResponseLong), kMcuSdmmcCmdrend);
    EXPECT_EQ(mcu_sdmmc_get_response(0) >> 30, 1u) << "CSD version 2";
    r1(7, rca << 16);
    r1(55, rca << 16);
    const std::vector<uint8_t> scr = read_register(51, 0, 8);
    EXPECT_EQ(scr[1] & 0x0F, 0x05) << "1 and 4 bits";
    r1(55, rca << 16);
    EXPECT_TRUE(r1(6, 2) & (1u << 5)) << "APP_CMD";
    r1(55, rca << 16);
    const std::vector<uint8_t> status = read_register(13, 0, 64);
    EXPECT_EQ(status[0] >> 6, 2) << "4-bit bus";
    const std::vector<uint8_t> sw = read_register(6, 0x80FFFFF1u, 64);
    EXPECT_EQ(sw[16] & 0xF, 1) << "high speed selected";
}

// Injected faults, each as the controller sees it.
TEST_F(SdCardModel, InjectedFaults) {
    EXPECT_EQ(cmd(0, 0), kMcuSdmmcCtimeout) << "no card";
    insert(kSdCardModelEmmc);
    emmc_to_transfer();
    sd_card_model_fail_commands(1);
    EXPECT_EQ(cmd(13, 2u << 16), kMcuSdmmcCtimeout);
    EXPECT_EQ(cmd(13, 2u << 16), kMcuSdmmcCmdrend);
    sd_card_model_corrupt_responses(1);
    EXPECT_EQ(cmd(13, 2u << 16), kMcuSdmmcCcrcfail);
    alignas(4) uint8_t block[512];
    sd_card_model_corrupt_data(1);
    EXPECT_EQ(dma(17, 0, block, 1, true), kMcuSdmmcDcrcfail);
    mcu_sdmmc_clear_data_control();
    // A transfer the card never serves: the data time-out comes after its card clocks, and the
    // data path runs on until it is stopped.
    sd_card_model_stall_data(1);
    const uint64_t start = sim_time_ns();
    EXPECT_EQ(dma(18, 0, block, 4, true), kMcuSdmmcDtimeout);
    EXPECT_GE(sim_time_ns() - start, 100000u * 1000000000ull / 160000000u);
    EXPECT_TRUE(mcu_sdmmc_get_status() & kMcuSdmmcDpsmact);
    EXPECT_TRUE(sdmmc_model_data_path_running());
    cmd(12, 0, McuSdmmcResponseShort, kMcuSdmmcCommandStopsData);
    EXPECT_TRUE(mcu_sdmmc_get_status() & kMcuSdmmcDabort);
    EXPECT_FALSE(sdmmc_model_data_path_running());
    EXPECT_EQ(card_state(2), 4u);
    // Write protection: the write is refused and the image keeps its content.
    sd_card_model_set_write_protect(true);
    EXPECT_TRUE(r1(24, 9) & (1u << 26)) << "WP_VIOLATION";
    EXPECT_EQ(card_state(2), 4u);
    // An unaligned DMA buffer moves nothing.
    alignas(4) uint8_t buf[516] = {};
    EXPECT_EQ(dma(17, 0, buf + 1, 1, true), kMcuSdmmcIdmate);
}
