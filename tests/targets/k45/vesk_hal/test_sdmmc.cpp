// The SD/eMMC driver and its disk glue on the SDMMC controller model with the card models: the
// eMMC's identification and bus set-up, the fall-back to an SD card, the capacity and identity of
// each kind, block transfers (single-block commands through the bounce block, one multi-block
// command with a stop for aligned buffers), the range check, the injected failures and the way
// back through a re-initialisation, the programming time, and the glue's ioctl table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include <mcu/sdmmc.h>
#include <sd_card_model.h>
#include <sdmmc_model.h>
#include <sim_events.h>
#include <sim_time.h>
#include <sim_trace.h>
#include <vesk/core/log.h>
#include <vesk_hal.h>
#include <vesk_hal_clock.h>
#include <vesk_hal_sdmmc.h>
#include <vesk_hal_sdmmc_fatfs.h>

#include "board_test_support.h"
#include "firmware_test_support.h"
#include "host_test_support.h"
#include "log_capture_support.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

constexpr uint32_t kBlocks = 16384;  // 8 MiB
constexpr uint32_t kTimeoutMs = 10000;

vesk_test::LogCapture g_log;

// The hardware layer started as on the device, the log at debug level into g_log, on the virtual
// clock that board time shares: the driver's waits of milliseconds (the card's power settling,
// its programming) are kernel waits, over which board time and the tick jump together.
vesk_test::FirmwareConfig board_config() {
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.time_jump = sim_events_jump;
    config.before_scheduler = [] {
        g_log.size = 0;
        mcu_host_power_on();
        vesk_log_add_handler({vesk_test::LogCapture::handler, &g_log});
        vesk_hal_init_early();
    };
    return config;
}

template <typename F>
void run_on_board(F body) {
    vesk_test::run_firmware(
        [&] {
            // The steps of the thread "Init" this driver needs (the whole start-up runs once per
            // process).
            vesk_hal_clock_init();
            vesk_hal_sdmmc_init(false);
            vesk_log_set_level(VeskLogLevelDebug);
            body();
        },
        board_config());
}

std::vector<std::string> log_messages() {
    return g_log.messages();
}

bool logged(const std::string& text) {
    return g_log.text().find(text) != std::string::npos;
}

// The commands the controller sent from `from` on, with their arguments.
std::vector<SdmmcModelCommand> commands_from(uint32_t from) {
    std::vector<SdmmcModelCommand> out;
    for (uint32_t i = from; i < sdmmc_model_command_count(); ++i)
        out.push_back(sdmmc_model_command(i));
    return out;
}

std::vector<uint32_t> arguments_of(uint8_t index) {
    std::vector<uint32_t> out;
    const uint32_t total = sdmmc_model_command_count();
    for (const SdmmcModelCommand& c :
         commands_from(total > kSdmmcModelCommandLog ? total - kSdmmcModelCommandLog : 0))
        if (c.index == index) out.push_back(c.argument);
    return out;
}

uint32_t count_of(const std::vector<SdmmcModelCommand>& commands, uint8_t index) {
    uint32_t n = 0;
    for (const SdmmcModelCommand& c : commands) n += c.index == index;
    return n;
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed ^ (i * 31 + (i >> 9)));
    return v;
}

class Sdmmc : public ::testing::Test {
  protected:
    void TearDown() override { sd_card_model_remove(); }
    void insert(const SdCardModelProfile& profile, uint64_t blocks = kBlocks) {
        std::string error;
        ASSERT_TRUE(sd_card_model_insert(profile, blocks, dir_.file("card.img").c_str(), &error))
            << error;
    }
    std::vector<uint8_t> image_blocks(uint64_t block, uint32_t count) {
        std::vector<uint8_t> out(count * 512u);
        FILE* f = fopen(dir_.file("card.img").c_str(), "rb");
        if (f == nullptr) return {};
        fseek(f, static_cast<long>(block * 512), SEEK_SET);
        out.resize(fread(out.data(), 1, out.size(), f));
        fclose(f);
        return out;
    }
    vesk_test::HostTempDir dir_{"sdmmc"};
};

}  // namespace

// The board's eMMC: identified at 400 kHz, given relative address 2, then switched to 4 bits,
// high speed and DDR, each after the power class it needs (all three differ from the card's),
// to 40 MHz; the block count from EXT_CSD and the identity in the eMMC's CID layout.
TEST_F(Sdmmc, EmmcFoundWithTheSwitchesInOrder) {
    insert(kSdCardModelEmmc);
    bool ok = false;
    VeskHalSdInfo info = {};
    McuSdmmcClock clock = {};
    run_on_board([&] {
        ok = vesk_hal_sdmmc_init_card();
        vesk_hal_sdmmc_get_card_info(&info);
        clock = mcu_sdmmc_get_clock();
    });
    ASSERT_TRUE(ok) << g_log.text();
    EXPECT_TRUE(logged("Found high capacity MMC"));
    EXPECT_FALSE(logged("MMC init failed"));
    EXPECT_THAT(arguments_of(6), ElementsAre(0x03BB0100u, 0x03B70100u, 0x03BB0200u, 0x03B90100u,
                                             0x03BB0300u, 0x03B70500u));
    EXPECT_THAT(arguments_of(3), ElementsAre(2u << 16));
    EXPECT_EQ(sd_card_model_rca(), 2u);
    EXPECT_THAT(arguments_of(1).front(), 0xC0FF8000u);
    EXPECT_EQ(info.type, VeskHalSdTypeMMCHighCapacity);
    EXPECT_EQ(info.logical_block_count, kBlocks);
    EXPECT_EQ(info.logical_block_size, 512u);
    EXPECT_EQ(clock.divider, 2u);
    EXPECT_EQ(clock.bus_width, 4u);
    EXPECT_TRUE(clock.ddr);
    EXPECT_TRUE(clock.bus_speed);
    EXPECT_EQ(sdmmc_model_card_clock_hz(), 40000000u);
    EXPECT_EQ(sd_card_model_ext_csd(183), 5u) << "4-bit DDR";
    EXPECT_EQ(sd_card_model_ext_csd(185), 1u) << "high-speed timing";
    EXPECT_EQ(sd_card_model_ext_csd(187), 3u) << "the DDR power class";
    // CID in the eMMC layout.
    EXPECT_EQ(info.manufacturer_id, 0x15u);
    EXPECT_STREQ(info.oem_id, "01");
    EXPECT_STREQ(info.product_name, "VM4G8");
    EXPECT_EQ(info.product_revision_major, 2u);
    EXPECT_EQ(info.product_revision_minor, 1u);
    EXPECT_EQ(info.product_serial_number, 0x1234ABCDu);
    EXPECT_EQ(info.manufacturing_month, 7u);
    EXPECT_EQ(info.manufacturing_year, 2024u);
}

uint64_t trace_time(const std::string& line) {
    const size_t at = line.find("\"t_ns\":");
    return at == std::string::npos ? 0 : strtoull(line.c_str() + at + 7, nullptr, 10);
}

// The card's power settles for 135 ms before the controller is powered, and 74 clocks of the
// 400 kHz identification clock (185 µs) pass before the first command.
TEST_F(Sdmmc, PowerSettlingAndTheClocksBeforeTheFirstCommand) {
    insert(kSdCardModelEmmc);
    board_test::TraceFile trace;
    uint64_t start = 0;
    bool identification_clock = false;  // divider 200 of 160 MHz
    run_on_board([&] {
        trace.start();
        start = sim_time_ns();
        vesk_hal_sdmmc_init_card();
        sim_trace_close();
    });
    uint64_t power = 0, first_command = 0;
    for (const std::string& line : trace.lines()) {
        if (power == 0 && line.find("\"sdmmc\",\"event\":\"power\"") != std::string::npos)
            power = trace_time(line);
        if (power != 0 && first_command == 0 &&
            line.find("\"sdmmc\",\"event\":\"command\"") != std::string::npos)
            first_command = trace_time(line);
        if (power == 0 &&
            line.find("\"event\":\"clock\",\"divider\":200,\"width\":1") != std::string::npos)
            identification_clock = true;
    }
    ASSERT_NE(power, 0u);
    ASSERT_NE(first_command, 0u);
    EXPECT_GE(power - start, 135000000u);
    EXPECT_GE(first_command - power, 185000u);
    EXPECT_TRUE(identification_clock) << "400 kHz on one data line before the power";
}

// A low-capacity eMMC whose power classes already match and that has no DDR: no power-class
// switch, 4 bits and high speed only; the capacity from the CSD and byte addresses on the bus.
TEST_F(Sdmmc, LowCapacityEmmcWithoutDdr) {
    insert(kSdCardModelEmmcLowCapacity);
    bool ok = false, read = false;
    VeskHalSdInfo info = {};
    uint32_t from = 0;
    alignas(4) static uint8_t block[512];
    run_on_board([&] {
        ok = vesk_hal_sdmmc_init_card();
        vesk_hal_sdmmc_get_card_info(&info);
        from = sdmmc_model_command_count();
        read = vesk_hal_sdmmc_read_blocks(block, 3, 1, kTimeoutMs);
    });
    ASSERT_TRUE(ok) << g_log.text();
    EXPECT_TRUE(logged("Found low capacity MMC"));
    EXPECT_THAT(arguments_of(6), ElementsAre(0x03B70100u, 0x03B90100u));
    EXPECT_EQ(info.type, VeskHalSdTypeMMCLowCapacity);
    EXPECT_EQ(info.logical_block_count, kBlocks);
    EXPECT_TRUE(read);
    EXPECT_EQ(commands_from(from).front().argument, 3u * 512);
}

// Without the eMMC, an SD card in its place: each kind's version, type, speed, bus clock (within
// the card's limits: 20 MHz by default, 40 MHz after the high-speed switch) and capacity,
// computed in 64 bits for a card whose CSD product passes 32 bits.
TEST_F(Sdmmc, FallsBackToTheSdCard) {
    SdCardModelProfile big_sc = kSdCardModelSdsc;
    big_sc.read_bl_len = 11;  // 4 GiB in the version 1 CSD
    struct Case {
        const char* label;
        SdCardModelProfile profile;
        uint64_t blocks;
        VeskHalSdVersion version;
        VeskHalSdType type;
        VeskHalSdSpeed speed;
        uint32_t clock_hz;
        uint32_t high_speed_switches;
    };
    const Case cases[] = {
        {"SDHC", kSdCardModelSdhc, kBlocks, VeskHalSdVersion2, VeskHalSdTypeHCXC,
         VeskHalSdSpeedHigh, 40000000, 1},
        {"SDSC", kSdCardModelSdsc, kBlocks, VeskHalSdVersion1, VeskHalSdTypeSC,
         VeskHalSdSpeedNormal, 20000000, 0},
        {"SDSC of 4 GiB", big_sc, 8388608, VeskHalSdVersion1, VeskHalSdTypeSC, VeskHalSdSpeedNormal,
         20000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        unlink(dir_.file("card.img").c_str());
        insert(c.profile, c.blocks);
        bool ok = false;
        VeskHalSdInfo info = {};
        McuSdmmcClock clock = {};
        run_on_board([&] {
            ok = vesk_hal_sdmmc_init_card();
            vesk_hal_sdmmc_get_card_info(&info);
            clock = mcu_sdmmc_get_clock();
        });
        ASSERT_TRUE(ok) << g_log.text();
        EXPECT_TRUE(logged("MMC init failed, trying SD card"));
        EXPECT_TRUE(logged(c.version == VeskHalSdVersion2
                               ? "Response to CMD8, assume SD card v2.x"
                               : "No response to CMD8, assume SD card v1.x"));
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.speed, c.speed);
        EXPECT_EQ(info.logical_block_count, c.blocks);
        EXPECT_EQ(clock.bus_width, 4u);
        EXPECT_EQ(sdmmc_model_card_clock_hz(), c.clock_hz);
        const std::vector<uint32_t> switches = arguments_of(6);
        EXPECT_EQ(std::count(switches.begin(), switches.end(), 0x80FFFFF1u), c.high_speed_switches);
        EXPECT_EQ(info.manufacturer_id, 0x03u);
        EXPECT_STREQ(info.oem_id, "SD");
        EXPECT_STREQ(info.product_name, "SC32G");
        EXPECT_EQ(info.product_serial_number, 0x0BADCAFEu);
        EXPECT_EQ(info.manufacturing_year, 2023u);
        EXPECT_EQ(info.manufacturing_month, 3u);
    }
}

TEST_F(Sdmmc, NoCardFails) {
    bool ok = true, alive = true;
    run_on_board([&] {
        ok = vesk_hal_sdmmc_init_card();
        alive = vesk_hal_sd_alive();
    });
    EXPECT_FALSE(ok);
    EXPECT_FALSE(alive);
    const std::vector<std::string> messages = log_messages();
    EXPECT_TRUE(logged("MMC init failed, trying SD card"));
    EXPECT_TRUE(logged("SD card init failed"));
}

// Reads: an unaligned buffer goes one block at a time through the bounce block (8 CMD17), an
// aligned one as one CMD18 and a stop; both give the image's bytes. Writes round-trip through the
// image both ways.
TEST_F(Sdmmc, TransfersAlignedAndUnaligned) {
    insert(kSdCardModelEmmc);
    const std::vector<uint8_t> data = pattern(8 * 512, 0x5A);
    alignas(4) static uint8_t buffer[8 * 512 + 4];
    std::vector<SdmmcModelCommand> unaligned_read, aligned_read, unaligned_write, aligned_write;
    bool ok[4] = {};
    std::vector<uint8_t> read_unaligned, read_aligned;
    run_on_board([&] {
        ASSERT_TRUE(vesk_hal_sdmmc_init_card());
        memcpy(buffer + 1, data.data(), data.size());
        uint32_t from = sdmmc_model_command_count();
        ok[0] = vesk_hal_sdmmc_write_blocks(buffer + 1, 100, 8, kTimeoutMs);
        unaligned_write = commands_from(from);
        memcpy(buffer, data.data(), data.size());
        from = sdmmc_model_command_count();
        ok[1] = vesk_hal_sdmmc_write_blocks(buffer, 200, 8, kTimeoutMs);
        aligned_write = commands_from(from);
        memset(buffer, 0, sizeof buffer);
        from = sdmmc_model_command_count();
        ok[2] = vesk_hal_sdmmc_read_blocks(buffer + 1, 200, 8, kTimeoutMs);
        unaligned_read = commands_from(from);
        read_unaligned.assign(buffer + 1, buffer + 1 + data.size());
        memset(buffer, 0, sizeof buffer);
        from = sdmmc_model_command_count();
        ok[3] = vesk_hal_sdmmc_read_blocks(buffer, 100, 8, kTimeoutMs);
        aligned_read = commands_from(from);
        read_aligned.assign(buffer, buffer + data.size());
    });
    for (bool b : ok) EXPECT_TRUE(b) << g_log.text();
    EXPECT_EQ(count_of(unaligned_write, 24), 8u);
    EXPECT_EQ(count_of(unaligned_write, 25), 0u);
    EXPECT_EQ(count_of(aligned_write, 25), 1u);
    EXPECT_EQ(count_of(aligned_write, 12), 1u);
    EXPECT_EQ(count_of(unaligned_read, 17), 8u);
    EXPECT_EQ(count_of(unaligned_read, 18), 0u);
    EXPECT_EQ(count_of(aligned_read, 18), 1u);
    EXPECT_EQ(count_of(aligned_read, 12), 1u);
    EXPECT_EQ(count_of(aligned_read, 17), 0u);
    EXPECT_EQ(read_unaligned, data);
    EXPECT_EQ(read_aligned, data);
    sd_card_model_remove();
    EXPECT_EQ(image_blocks(100, 8), data);
    EXPECT_EQ(image_blocks(200, 8), data);
}

// The last block reads; one past it, or a range whose end wraps 32 bits, fails without a command
// and leaves the card alive; a count of 0 succeeds without one.
TEST_F(Sdmmc, RangeCheck) {
    insert(kSdCardModelEmmc);
    alignas(4) static uint8_t buffer[2 * 512];
    bool last = false, past = true, wrap = true, none = false, alive = false;
    uint32_t sent = 0;
    run_on_board([&] {
        ASSERT_TRUE(vesk_hal_sdmmc_init_card());
        last = vesk_hal_sdmmc_read_blocks(buffer, kBlocks - 1, 1, kTimeoutMs);
        const uint32_t from = sdmmc_model_command_count();
        past = vesk_hal_sdmmc_read_blocks(buffer, kBlocks - 1, 2, kTimeoutMs);
        wrap = vesk_hal_sdmmc_write_blocks(buffer, 0xFFFFFFFFu, 2, kTimeoutMs);
        none = vesk_hal_sdmmc_read_blocks(buffer, kBlocks, 0, kTimeoutMs);
        sent = sdmmc_model_command_count() - from;
        alive = vesk_hal_sd_alive();
    });
    EXPECT_TRUE(last);
    EXPECT_FALSE(past);
    EXPECT_FALSE(wrap);
    EXPECT_TRUE(none);
    EXPECT_EQ(sent, 0u);
    EXPECT_TRUE(alive);
    EXPECT_TRUE(logged("Address out of range"));
}

// A data transfer the card never serves, failed by the controller's data time-out through the
// glue's read, or by the driver's own wait when that is shorter: false, the data path and the DMA
// stopped and the card told to stop; then "not ready" until the glue's initialisation brings the
// card up again.
TEST_F(Sdmmc, DataTimeOutStopsTheTransferUntilReinitialised) {
    struct Case {
        const char* label;
        bool through_glue;
        const char* log;
    };
    const Case cases[] = {
        {"controller's data time-out", true,
         "DMA operation error 0x00000008 for 4 blocks at 0x00000010"},
        {"driver's wait", false, "DMA operation timeout for 4 blocks at 0x00000010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        insert(kSdCardModelEmmc);
        alignas(4) static uint8_t buffer[4 * 512];
        bool failed = false, running = true, status_after = false, reinit = false;
        DSTATUS not_ready_status = 0, status_reinit = 1;
        DRESULT ioctl_not_ready = RES_OK;
        uint32_t stops = 0;
        run_on_board([&] {
            ASSERT_TRUE(vesk_hal_sdmmc_init_card());
            board_test::on_host_thread([] { sd_card_model_stall_data(1); });
            const uint32_t before = sd_card_model_stop_count();
            if (c.through_glue) {
                failed = kSdmmcDiskDriver.disk_read(0, buffer, 16, 4) == RES_ERROR;
            } else {
                failed = !vesk_hal_sdmmc_read_blocks(buffer, 16, 4, 5);
            }
            running = sdmmc_model_data_path_running();
            stops = sd_card_model_stop_count() - before;
            status_after = vesk_hal_sd_alive();
            not_ready_status = kSdmmcDiskDriver.disk_status(0);
            LBA_t sectors = 0;
            ioctl_not_ready = kSdmmcDiskDriver.disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
            status_reinit = kSdmmcDiskDriver.disk_initialize(0);
            reinit = vesk_hal_sdmmc_read_blocks(buffer, 16, 4, kTimeoutMs);
        });
        EXPECT_TRUE(failed);
        EXPECT_FALSE(running);
        EXPECT_EQ(stops, 1u);
        EXPECT_FALSE(status_after);
        EXPECT_EQ(not_ready_status, STA_NOINIT);
        EXPECT_EQ(ioctl_not_ready, RES_NOTRDY);
        EXPECT_EQ(status_reinit, 0);
        EXPECT_TRUE(reinit);
        EXPECT_TRUE(logged(c.log)) << g_log.text();
        sd_card_model_remove();
    }
}

// Each fault on the bus fails the transfer with its error, stops the data path and leaves the card
// not alive; the next read after a re-initialisation succeeds.
TEST_F(Sdmmc, BusFaultsFailTheTransfer) {
    struct Case {
        const char* label;
        void (*inject)();
        const char* log;
    };
    const Case cases[] = {
        {"command unanswered", [] { sd_card_model_fail_commands(1); },
         "SDMMC_CmdReadMultiBlock failed with error 0x80000000"},
        {"response CRC", [] { sd_card_model_corrupt_responses(1); },
         "SDMMC_CmdReadMultiBlock failed with error 0x00001000"},
        {"data CRC", [] { sd_card_model_corrupt_data(1); },
         "DMA operation error 0x00000002 for 2 blocks at 0x00000040"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        insert(kSdCardModelEmmc);
        alignas(4) static uint8_t buffer[2 * 512];
        bool failed = false, alive = true, running = true, again = false;
        run_on_board([&] {
            ASSERT_TRUE(vesk_hal_sdmmc_init_card());
            board_test::on_host_thread(c.inject);
            failed = !vesk_hal_sdmmc_read_blocks(buffer, 64, 2, kTimeoutMs);
            alive = vesk_hal_sd_alive();
            running = sdmmc_model_data_path_running();
            again = kSdmmcDiskDriver.disk_initialize(0) == 0 &&
                    vesk_hal_sdmmc_read_blocks(buffer, 64, 2, kTimeoutMs);
        });
        EXPECT_TRUE(failed);
        EXPECT_FALSE(alive);
        EXPECT_FALSE(running);
        EXPECT_TRUE(again);
        EXPECT_TRUE(logged(c.log)) << g_log.text();
        sd_card_model_remove();
    }
}

// The glue's initialisation reports a card it cannot bring up.
TEST_F(Sdmmc, GlueInitialisationReportsAMissingCard) {
    DSTATUS status = 0;
    run_on_board([&] { status = kSdmmcDiskDriver.disk_initialize(0); });
    EXPECT_EQ(status, STA_NOINIT);
}

// 64 blocks written while the card programs for 50 ms after the write: the transfer waits for the
// card in milliseconds and succeeds; the card is back in the transfer state.
TEST_F(Sdmmc, LongProgrammingTimeAfterAWrite) {
    insert(kSdCardModelEmmc);
    const std::vector<uint8_t> data = pattern(64 * 512, 0x33);
    alignas(4) static uint8_t buffer[64 * 512];
    bool ok = false, alive = false;
    run_on_board([&] {
        ASSERT_TRUE(vesk_hal_sdmmc_init_card());
        board_test::on_host_thread([] { sd_card_model_set_program_time_us(50000); });
        memcpy(buffer, data.data(), data.size());
        ok = kSdmmcDiskDriver.disk_write(0, buffer, 1000, 64) == RES_OK;
        alive = vesk_hal_sd_alive();
    });
    EXPECT_TRUE(ok) << g_log.text();
    EXPECT_TRUE(alive);
    EXPECT_EQ(sd_card_model_state(), 4u);
    sd_card_model_remove();
    EXPECT_EQ(image_blocks(1000, 64), data);
}

// Writes to a write-protected card fail and mark the card not alive.
TEST_F(Sdmmc, WriteProtectedCardFailsTheWrite) {
    insert(kSdCardModelEmmc);
    alignas(4) static uint8_t buffer[512];
    bool ok = true, alive = true;
    run_on_board([&] {
        ASSERT_TRUE(vesk_hal_sdmmc_init_card());
        board_test::on_host_thread([] { sd_card_model_set_write_protect(true); });
        ok = vesk_hal_sdmmc_write_blocks(buffer, 5, 1, kTimeoutMs);
        alive = vesk_hal_sd_alive();
    });
    EXPECT_FALSE(ok);
    EXPECT_FALSE(alive);
    EXPECT_TRUE(logged("sdmmc_write_blocks_dma failed with error 0x00000400")) << g_log.text();
}

// The ioctl table writes exactly its widths (guard bytes around each result stay as they were),
// answers unknown commands with a parameter error, and "not ready" for a card not alive.
TEST_F(Sdmmc, IoctlTable) {
    insert(kSdCardModelEmmc);
    struct Case {
        BYTE command;
        size_t width;
        uint32_t value;
    };
    const Case cases[] = {
        {GET_SECTOR_COUNT, 4, kBlocks},
        {GET_SECTOR_SIZE, 2, 512},
        {GET_BLOCK_SIZE, 4, kSdmmcEraseBlockSectors},
    };
    alignas(8) uint8_t out[3][12];
    DRESULT results[3] = {}, sync = RES_ERROR, unknown = RES_OK, before_init = RES_OK;
    run_on_board([&] {
        before_init = kSdmmcDiskDriver.disk_ioctl(0, GET_SECTOR_COUNT, out[0]);
        ASSERT_TRUE(vesk_hal_sdmmc_init_card());
        for (int i = 0; i < 3; ++i) {
            memset(out[i], 0xEE, sizeof out[i]);
            results[i] = kSdmmcDiskDriver.disk_ioctl(0, cases[i].command, out[i] + 4);
        }
        sync = kSdmmcDiskDriver.disk_ioctl(0, CTRL_SYNC, nullptr);
        uint32_t word = 0;
        unknown = kSdmmcDiskDriver.disk_ioctl(0, 77, &word);
    });
    EXPECT_EQ(before_init, RES_NOTRDY);
    EXPECT_EQ(sync, RES_OK);
    EXPECT_EQ(unknown, RES_PARERR);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], RES_OK);
        uint8_t expected[12];
        memset(expected, 0xEE, sizeof expected);
        for (size_t b = 0; b < cases[i].width; ++b)
            expected[4 + b] = static_cast<uint8_t>(cases[i].value >> 8 * b);
        EXPECT_THAT(out[i], ElementsAreArray(expected));
    }
}

// Linking writes each unit's drive prefix; only the two volumes' units exist.
TEST(SdmmcGlue, LinkWritesTheDrivePrefix) {
    char path0[4] = {}, path1[4] = {}, path2[4] = "xyz";
    EXPECT_TRUE(fatfs_init(path0, 0));
    EXPECT_TRUE(fatfs_init(path1, 1));
    EXPECT_FALSE(fatfs_init(path2, 2));
    EXPECT_STREQ(path0, "0:/");
    EXPECT_STREQ(path1, "1:/");
    EXPECT_STREQ(path2, "xyz");
}

// Before the kernel runs no interrupt is served (the boot-time update loader reads the card then):
// the transfers' ends are read from the status flags, with the data interrupts left masked, and
// each transfer ends as soon as the card is done, long before its time-out.
TEST_F(Sdmmc, BeforeTheKernelRunsTransfersCompleteFromTheStatusFlags) {
    insert(kSdCardModelEmmc);
    alignas(4) static uint8_t buffer[8 * 512];
    static bool ok;
    static uint32_t masks;
    static uint64_t took_ns;
    ok = false;
    masks = 0;
    static std::vector<uint8_t> data;
    data = pattern(sizeof buffer, 0x5c);
    vesk_test::FirmwareConfig config = board_config();
    static void (*early)() = config.before_scheduler;
    config.before_scheduler = [] {
        early();
        vesk_hal_clock_init();
        vesk_hal_sdmmc_init(false);
        const uint64_t start = sim_time_ns();
        memcpy(buffer, data.data(), sizeof buffer);
        ok = vesk_hal_sdmmc_init_card() && vesk_hal_sdmmc_write_blocks(buffer, 40, 8, kTimeoutMs);
        masks |= mcu_sdmmc_get_interrupt_mask();
        memset(buffer, 0, sizeof buffer);
        ok = ok && vesk_hal_sdmmc_read_blocks(buffer, 40, 8, kTimeoutMs) &&
             vesk_hal_sdmmc_read_blocks(buffer, 40, 1, kTimeoutMs) &&
             vesk_hal_sdmmc_read_blocks(buffer, 40, 8, kTimeoutMs);
        masks |= mcu_sdmmc_get_interrupt_mask();
        took_ns = sim_time_ns() - start;
    };
    vesk_test::run_firmware([] {}, config);
    EXPECT_TRUE(ok) << g_log.text();
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + sizeof buffer), data);
    EXPECT_EQ(masks, 0u);
    EXPECT_LT(took_ns, uint64_t{kTimeoutMs} * 1000000u) << "no transfer waited for its time-out";
    EXPECT_FALSE(logged("DMA operation timeout")) << g_log.text();
}

// With a kernel event flag in place of the polled word, transfers complete the same way.
TEST_F(Sdmmc, EventFlagCompletion) {
    insert(kSdCardModelEmmc);
    alignas(4) static uint8_t buffer[4 * 512];
    bool ok = false;
    run_on_board([&] {
        vesk_hal_sdmmc_init(true);
        ASSERT_TRUE(vesk_hal_sdmmc_init_card());
        ok = vesk_hal_sdmmc_write_blocks(buffer, 8, 4, kTimeoutMs) &&
             vesk_hal_sdmmc_read_blocks(buffer, 8, 4, kTimeoutMs);
        vesk_hal_sdmmc_init(false);
    });
    EXPECT_TRUE(ok) << g_log.text();
}
