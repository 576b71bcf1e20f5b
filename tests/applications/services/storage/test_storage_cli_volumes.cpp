// format and mkfs of the "storage" command through a pipe: the y/n question (other keys
// ignored, the end of the pipe ends it silently), the results, and the reset of the backup-SRAM
// record and the reboot through the power service that follow a new file system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <bkpsram_model.h>
#include <vesk_hal_nvm.h>

#include "power_double.h"
#include "storage_cli_test_support.h"

using namespace vesk_test;
using namespace storage_test;
using power_test::PowerDouble;

namespace {

const std::string kFormatPrompt =
    "Formatting \"/ext\", All data will be lost! Are you sure (y/n)?\r\n";

// keys is sent after the prompt; hang_up then closes the pipe; formats is the expected number of
// format calls on both volumes together.
struct FormatCase {
    const char* name;
    const char* args;
    const char* keys;
    bool hang_up;
    std::string output;
    uint32_t formats;
};

class StorageCliFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(StorageCliFormat, AsksFirst) {
    // Static because the lambdas below capture nothing; c is reassigned on each run.
    static FormatCase c;
    c = GetParam();
    static uint32_t formats;
    static bool file_left;
    run_storage_command(
        c.args, [](Card& card, Storage*) { card.ext.put_file("old.txt", "old"); },
        [](CliSession& session, Card&) {
            // Waits for the question so the keys cannot be read before it is asked.
            session.wait_for("(y/n)?\r\n");
            session.send(c.keys);
            // Confirms that the keys sent have not ended the command before the pipe is closed
            // under it.
            if (c.hang_up) {
                session.still_running_after(20);
                session.hang_up();
            }
        },
        [](Card& card) {
            // Counts both volumes, so a format that reaches the wrong one still breaks the
            // expected count.
            formats = card.ext.calls[RamSlotFormat] + card.bkp.calls[RamSlotFormat];
            file_left = card.ext.exists("old.txt");
        });
    EXPECT_EQ(g_cli_output.text(), c.output);
    EXPECT_EQ(formats, c.formats);
    // old.txt on /ext is gone only when /ext was really formatted; formatting /bkp, or not
    // formatting at all, leaves it.
    EXPECT_EQ(file_left, c.formats == 0 || std::string(c.args) != "format /ext");
}

// Keys other than y, Y, n and N, including CR and LF, are skipped. "abc" answers nothing, so after
// the hang-up only the prompt was printed. On the read-only /bkp a yes prints the wait line and
// then "access denied", and no format is called.
INSTANTIATE_TEST_SUITE_P(
    Cases, StorageCliFormat,
    ::testing::Values(
        FormatCase{"OtherKeysIgnoredThenNo", "format /ext", "xq1\r\nn", false,
                   kFormatPrompt + "Cancelled.\r\n", 0},
        FormatCase{"UpperCaseNo", "format /ext", "N", false, kFormatPrompt + "Cancelled.\r\n", 0},
        FormatCase{"OtherKeysIgnoredThenYes", "format /ext", "zY", false,
                   kFormatPrompt +
                       "Formatting, please wait...\r\nPatition was successfully formatted.\r\n",
                   1},
        FormatCase{"PipeEndReturnsSilently", "format /ext", "abc", true, kFormatPrompt, 0},
        FormatCase{"LockedBackupVolume", "format /bkp", "y", false,
                   "Formatting \"/bkp\", All data will be lost! Are you sure (y/n)?\r\n"
                   "Formatting, please wait...\r\nStorage error: access denied\r\n",
                   0}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

const std::string kMkfsPrompt =
    "Creating filesystem on \"/\". All data will be lost and device will be rebooted! Are you "
    "sure (y/n)?\r\n";

// Filled by the inspection step of run_mkfs. answered_tick is taken just before the keys are sent,
// so reboot_tick minus answered_tick gives a lower bound on the delay before the reboot.
struct MkfsResult {
    int partitions_calls;
    int reboots;
    PowerRebootMode mode;
    uint32_t answered_tick;
    uint32_t reboot_tick;
    bool debug_flag_after;
    uint32_t magic_after;
};

MkfsResult g_mkfs;

// The start-up's part that makes the backup-SRAM record usable (its clocks, the backup domain
// open for writes), on a fresh board.
vesk_test::FirmwareConfig with_backup_sram() {
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.before_scheduler = [] {
        mcu_host_power_on();
        vesk_hal_nvm_init_early();
    };
    return config;
}

// `mkfs <path>` answered with `keys`, the backup volume unlocked or not, the debug flag set in
// the backup-SRAM record before.
void run_mkfs(const char* args, const char* keys, bool unlock, bool hang_up = false,
              FS_Error partitions_result = FSE_OK) {
    // Static because the lambdas capture nothing; they are reassigned on each call.
    static const char* s_keys;
    static bool s_unlock, s_hang_up;
    static FS_Error s_partitions_result;
    s_keys = keys;
    s_unlock = unlock;
    s_hang_up = hang_up;
    s_partitions_result = partitions_result;
    // Cleared so that no value from an earlier run can satisfy this run's checks.
    g_mkfs = {};
    run_storage_command(
        args,
        [](Card& card, Storage* storage) {
            // The card answers the repartitioning with this result, which lets a case make it fail
            // with FSE_INTERNAL.
            card.card.partitions_result = s_partitions_result;
            static PowerDouble power;
            // Reset and started on each run, so reboots counts only this run's requests.
            power = {};
            power_test::power_double_start(&power);
            // Resets the record and then sets the debug flag, so a cleared flag afterwards shows
            // that mkfs reset the record.
            vesk_hal_nvm_reset();
            vesk_hal_nvm_set_flag(VeskHalNvmFlagDebug);
            // /bkp stays read-only unless the case unlocks it.
            if (s_unlock) storage_backup_set_readonly(storage, false);
        },
        [](CliSession& session, Card&) {
            session.wait_for("(y/n)?\r\n");
            g_mkfs.answered_tick = vesk_get_tick();
            session.send(s_keys);
            if (s_hang_up) {
                session.still_running_after(20);
                session.hang_up();
            }
        },
        [](Card& card) {
            g_mkfs.partitions_calls = card.card.partitions_calls;
            g_mkfs.reboots = power_test::g_power->reboots;
            g_mkfs.mode = power_test::g_power->last_mode;
            g_mkfs.reboot_tick = power_test::g_power->last_reboot_tick;
            g_mkfs.debug_flag_after = vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDebug);
            // Reads the magic straight from the modelled memory rather than through the NVM calls,
            // to check the stored header itself.
            g_mkfs.magic_after = reinterpret_cast<NvmData*>(bkpsram_model_memory())->header.magic;
        },
        with_backup_sram());
}

// Yes: the card is repartitioned, the lines are printed, the backup-SRAM record is reset, and
// after 100 ms the power service is asked for a normal reboot.
TEST(StorageCliMkfs, SuccessResetsTheRecordAndReboots) {
    run_mkfs("mkfs /", "y", true);
    EXPECT_EQ(g_cli_output.text(), kMkfsPrompt +
                                       "Creating filesystem, please wait...\r\n"
                                       "Filesystem was successfully created.\r\n"
                                       "Rebooting...\r\n");
    EXPECT_EQ(g_mkfs.partitions_calls, 1);
    EXPECT_EQ(g_mkfs.reboots, 1);
    EXPECT_EQ(g_mkfs.mode, PowerRebootNormal);
    // The 100 ms is checked as at least 100 ticks between the answer and the reboot request.
    EXPECT_GE(g_mkfs.reboot_tick - g_mkfs.answered_tick, 100u);
    EXPECT_FALSE(g_mkfs.debug_flag_after);
    // The reset leaves a valid record with the right magic; only its flags are cleared.
    EXPECT_EQ(g_mkfs.magic_after, VESK_HAL_NVM_MAGIC);
}

struct MkfsRefusedCase {
    const char* name;
    const char* args;
    const char* keys;
    bool unlock;
    bool hang_up;
    // What the card answers to the repartitioning; partitions_calls is how many times it must be
    // asked.
    FS_Error partitions_result;
    std::string output;
    int partitions_calls;
};

class StorageCliMkfsRefused : public ::testing::TestWithParam<MkfsRefusedCase> {};

// No, the end of the pipe, a refused repartitioning: no reboot, the record untouched.
TEST_P(StorageCliMkfsRefused, NeitherResetsNorReboots) {
    const MkfsRefusedCase c = GetParam();
    run_mkfs(c.args, c.keys, c.unlock, c.hang_up, c.partitions_result);
    EXPECT_EQ(g_cli_output.text(), c.output);
    EXPECT_EQ(g_mkfs.partitions_calls, c.partitions_calls);
    EXPECT_EQ(g_mkfs.reboots, 0);
    // The flag set before the command is still there, so the record was never reset.
    EXPECT_TRUE(g_mkfs.debug_flag_after);
}

const std::string kMkfsWait = "Creating filesystem, please wait...\r\n";

// "?n" shows that other keys are skipped before a no. Locked /bkp and a path other than "/" both
// print the wait line and then their error without asking the card. Only RepartitioningFails
// reaches the card once and prints the internal error. None of the cases reboots.
INSTANTIATE_TEST_SUITE_P(
    Cases, StorageCliMkfsRefused,
    ::testing::Values(
        MkfsRefusedCase{"No", "mkfs /", "?n", true, false, FSE_OK, kMkfsPrompt + "Cancelled.\r\n",
                        0},
        MkfsRefusedCase{"PipeEnd", "mkfs /", "x", true, true, FSE_OK, kMkfsPrompt, 0},
        MkfsRefusedCase{"BackupVolumeLocked", "mkfs /", "Y", false, false, FSE_OK,
                        kMkfsPrompt + kMkfsWait + "Storage error: access denied\r\n", 0},
        MkfsRefusedCase{"RepartitioningFails", "mkfs /", "y", true, false, FSE_INTERNAL,
                        kMkfsPrompt + kMkfsWait + "Storage error: internal error\r\n", 1},
        MkfsRefusedCase{"PathNotTheRoot", "mkfs /ext", "y", true, false, FSE_OK,
                        "Creating filesystem on \"/ext\". All data will be lost and device will "
                        "be rebooted! Are you sure (y/n)?\r\n" +
                            kMkfsWait + "Storage error: invalid name/path\r\n",
                        0}),
    [](const ::testing::TestParamInfo<MkfsRefusedCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
