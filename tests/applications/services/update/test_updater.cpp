// The updater: its rules as tables, and the service on the RAM card with the power double: the
// session lock and the battery allowance, a bundle packed by tools/mkbundle taken through SHA-256,
// unpack and prepare with the states each step publishes, the files prepare leaves for the
// boot-time loader, bad bundles refused with nothing prepared, and the settings' ranges.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <vesk/core/record.h>
#include <vesk/core/state.h>
#include <vesk/core/thread.h>
#include <vesk_hal_nvm.h>
#include <vesk_hal_version.h>

#include "power_double.h"
#include "storage_test_support.h"
#include "factory_reset.h"
#include "host_test_support.h"
#include "updater.h"
#include "updater_session_config.h"

using namespace vesk_test;
using namespace storage_test;

// ---- The rules.

TEST(UpdaterRules, StatusTexts) {
    // Each status has a fixed text.
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusOk), "Success");
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusBusy), "Operation already in progress");
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusShaMismatch),
                 "SHA256 checksum verification failed");
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusUnknownFailure), "Unknown error");
    // 14 has no text of its own and gets the fallback.
    EXPECT_STREQ(updater_get_status_string(static_cast<UpdaterStatus>(14)), "Unknown error code");
}

// At 40 percent and above the update is always allowed. Below 40 it is allowed only when the debug
// flag and USB power are both present, even at a charge of 0.
TEST(UpdaterRules, BatteryAllowance) {
    struct Case {
        uint8_t charge;
        bool debug, usb;
        UpdaterStatus expected;
    };
    // Rows 39 and 40 bracket the threshold, and the 39 rows try each combination of debug and USB.
    const Case cases[] = {
        {39, false, false, UpdaterStatusBatteryLow},
        {39, true, false, UpdaterStatusBatteryLow},
        {39, false, true, UpdaterStatusBatteryLow},
        {39, true, true, UpdaterStatusOk},
        {40, false, false, UpdaterStatusOk},
        {40, true, true, UpdaterStatusOk},
        {0, true, true, UpdaterStatusOk},
        {100, false, false, UpdaterStatusOk},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(updater_allowance(c.charge, c.debug, c.usb), c.expected)
            << int(c.charge) << " debug " << c.debug << " usb " << c.usb;
    }
}

// Minutes of the day, with the start included and the end excluded. A start above the end wraps
// past midnight: 1380-120 covers 23:00 to 02:00. Equal ends give an empty window.
TEST(UpdaterRules, AutoupdateWindow) {
    struct Case {
        int start, end, minute;
        bool inside;
    };
    // {1380,120,120} is false because the end is excluded. {600,600,...} is empty at any minute.
    const Case cases[] = {
        {1380, 120, 30, true},   {1380, 120, 1410, true},  {1380, 120, 720, false},
        {1380, 120, 120, false}, {1380, 120, 1379, false}, {1380, 120, 1380, true},
        {120, 300, 120, true},   {120, 300, 299, true},    {120, 300, 300, false},
        {120, 300, 119, false},  {600, 600, 600, false},   {600, 600, 0, false},
        {0, 0, 0, false},        {0, 1439, 1438, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(updater_window_contains(c.start, c.end, c.minute), c.inside)
            << c.start << "-" << c.end << " at " << c.minute;
    }
}

// Versions are compared number by number, so 1.10 comes after 1.9. A missing part counts as 0, so
// "1.2" to "1.2.0" is not newer. A leading "v" is skipped.
TEST(UpdaterRules, VersionOrder) {
    struct Case {
        const char* active;
        const char* release;
        bool newer;
    };
    // An active version that cannot be read ("", "r123", "rc-build") is older than any readable
    // release. A release that cannot be read is never newer.
    const Case cases[] = {
        {"1.2.0", "1.2.1", true},  {"1.2.1", "1.2.0", false},   {"1.2.0", "1.2.0", false},
        {"1.9.0", "1.10.0", true}, {"1.10.0", "1.9.0", false},  {"1.2", "1.2.0", false},
        {"1.2", "1.2.1", true},    {"v1.2.0", "1.3.0", true},   {"2.0.0", "v1.9.9", false},
        {"", "0.0.1", true},       {"r123", "0.0.1", true},     {"rc-build", "1.0.0", true},
        {"1.0.0", "", false},      {"1.0.0", "nightly", false}, {"1.0.0-rc1", "1.0.1", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(updater_version_is_newer(c.active, c.release), c.newer)
            << "'" << c.active << "' -> '" << c.release << "'";
    }
}

// The buffer holds kUpdaterDetailMaxLength characters plus the terminator. A longer text is cut to
// 127 characters, and null gives an empty string.
TEST(UpdaterRules, DetailIsCutTo127Characters) {
    char detail[kUpdaterDetailMaxLength + 1];
    const std::string longer(200, 'x');
    updater_detail_set(detail, longer.c_str());
    EXPECT_EQ(std::string(detail), std::string(127, 'x'));
    updater_detail_set(detail, "short");
    EXPECT_STREQ(detail, "short");
    updater_detail_set(detail, nullptr);
    EXPECT_STREQ(detail, "");
}

// Exactly 64 lower-case hex digits. Upper case, 63 digits, a non-hex letter and null are all
// refused.
TEST(UpdaterRules, OnlyLowerCaseHexIsASha256Text) {
    const std::string lower(64, 'a');
    EXPECT_TRUE(updater_sha256_text_is_lower_hex(lower.c_str()));
    EXPECT_FALSE(updater_sha256_text_is_lower_hex(std::string(64, 'A').c_str()));
    EXPECT_FALSE(updater_sha256_text_is_lower_hex(std::string(63, 'a').c_str()));
    EXPECT_FALSE(updater_sha256_text_is_lower_hex(std::string(64, 'g').c_str()));
    EXPECT_FALSE(updater_sha256_text_is_lower_hex(nullptr));
}

// ---- The service.

namespace {

// Reads the whole file as bytes. A missing file gives an empty vector, which the tests assert
// against.
std::vector<char> read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A bundle packed by tools/mkbundle for `target`, with its SHA-256.
struct Bundle {
    std::vector<char> bytes;
    std::string sha;
};

// Packs a 3000-byte random stage and a three-byte DFU file with tools/mkbundle. The digest is
// whatever the tool prints, since the random stage changes it on every run.
Bundle make_bundle(uint8_t target) {
    char folder[] = "/tmp/updater_test_XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    // The stage sits beside the fw folder, matching the --stage and --dfu paths given below,
    // relative to staging.
    vesk_test::run_command("mkdir -p " + root + "/staging/fw && head -c 3000 /dev/urandom > " +
                           root + "/staging/stage.bin && printf dfu > " + root +
                           "/staging/fw/main.dfu");
    const std::string tool = std::string(VESK_PROJECT_DIR) + "/tools/mkbundle";
    Bundle bundle;
    // A nonzero exit is reported with the tool's output, and the bundle's bytes are then missing.
    const vesk_test::CommandResult packed = vesk_test::run_command(
        tool + " " + root + "/staging " + root + "/b.tgz --target " + std::to_string(target) +
        " --stage stage.bin --dfu fw/main.dfu --name 2.0.0");
    EXPECT_EQ(packed.status, 0) << packed.output;
    // The tool's standard output is the digest. One trailing line end is dropped so that 64
    // characters remain.
    bundle.sha = packed.output;
    if (!bundle.sha.empty() && bundle.sha.back() == '\n') bundle.sha.pop_back();
    bundle.bytes = read_host_file(root + "/b.tgz");
    vesk_test::run_command("rm -rf " + root);
    return bundle;
}

struct Seen {
    std::vector<UpdaterUpdateState> states;
};

// Copies each published state, so the order of events can be compared afterwards.
void on_state(const void* value, void* context) {
    static_cast<Seen*>(context)->states.push_back(*static_cast<const UpdaterUpdateState*>(value));
}

// Only the first 1024 bytes are read, enough for the pointer and the session file here.
std::string read_text(Storage* storage, const char* path) {
    char buffer[1024];
    const size_t n = storage_simply_read_entire_file(storage, path, buffer, sizeof buffer);
    return std::string(buffer, n);
}

// `text` without blanks, tabs and line ends.
std::string squeezed(const std::string& text) {
    // Blanks, tabs and line ends are dropped so that the session's members can be found whatever
    // the file's formatting.
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

// Filled inside the firmware run and checked after it, because the lambda captures nothing.
struct Results {
    UpdaterStatus low_battery, debug_no_usb, debug_usb, first, second, after_stop;
    UpdaterStatus upper_sha, sha, unpack, prepare;
    std::string manifest_path, pointer, session;
    std::vector<UpdaterUpdateState> states;
    UpdaterStatus garbage_unpack, garbage_prepare, tampered_prepare;
    bool pointer_after_tampered;
    bool settings_refused, settings_kept, settings_taken;
};

// Globals for the same reason, shared between the two service tests.
Bundle g_bundle;
Results g_results;

}  // namespace

// The order matters: the allowance first, then the session lock, then the good bundle through its
// steps, then the bad bundles, then the settings.
TEST(UpdaterService, SessionStepsAndRefusals) {
    static uint8_t target;
    run_firmware([] { target = vesk_hal_version_get_hw_target(); });
    // The bundle is packed for the device's own target, read in an earlier firmware run.
    g_bundle = make_bundle(target);
    ASSERT_EQ(g_bundle.sha.size(), 64u);
    ASSERT_FALSE(g_bundle.bytes.empty());

    run_firmware([] {
        Results& r = g_results;
        // NVM is set up before the debug and shipping flags are set or read.
        vesk_hal_nvm_init_early();
        // Static, so the card and the power double outlive the lambda while the service thread
        // still uses them.
        static Card card;
        Storage* storage = start_storage(&card);
        static power_test::PowerDouble power;
        power_test::power_double_start(&power);
        // The service is started first, and its record is opened only after.
        VeskThread* thread = vesk_thread_alloc_service("UpdaterSvc", 4096, updater_srv, nullptr);
        vesk_thread_set_appid(thread, "updater");
        vesk_thread_start(thread);
        auto* updater = static_cast<Updater*>(vesk_record_open(RECORD_UPDATER));

        // The allowance.
        power.info.charge = 39;
        // 39 percent with neither debug nor USB.
        r.low_battery = updater_session_start(updater);
        vesk_hal_nvm_set_flag(VeskHalNvmFlagDebug);
        // Debug without USB is still refused.
        r.debug_no_usb = updater_session_start(updater);
        power.usb_connected = true;
        // Both together are allowed, which opens a session that must be stopped before the lock is
        // tested.
        r.debug_usb = updater_session_start(updater);
        updater_session_stop(updater);
        // Both conditions are cleared and the charge set to exactly 40, the lowest level allowed
        // without them.
        vesk_hal_nvm_reset_flag(VeskHalNvmFlagDebug);
        power.usb_connected = false;
        power.info.charge = 40;

        // One session at a time.
        r.first = updater_session_start(updater);
        // A second start while the first session is open reports Busy. After a stop, a start
        // succeeds, and that session stays open for the steps below.
        r.second = updater_session_start(updater);
        updater_session_stop(updater);
        r.after_stop = updater_session_start(updater);

        // A good bundle through the steps.
        storage_simply_mkdir(storage, "/ext/update");
        storage_simply_write_entire_file(storage, UPDATER_BUNDLE_PATH, g_bundle.bytes.data(),
                                         g_bundle.bytes.size());
        static Seen seen;
        VeskStateSub* sub =
            vesk_state_subscribe(updater_get_update_state(updater), on_state, &seen);
        seen.states.clear();  // the value at the subscription
        std::string upper = g_bundle.sha;
        for (char& c : upper) c = static_cast<char>(toupper(c));
        // The upper-case digest is refused with ShaMismatch, yet still publishes its Begin and
        // Done pair. A null path means the bundle at UPDATER_BUNDLE_PATH, the only place it was
        // written.
        r.upper_sha = updater_verify_bundle_sha(updater, nullptr, upper.c_str());
        r.sha = updater_verify_bundle_sha(updater, nullptr, g_bundle.sha.c_str());
        VeskString* manifest = vesk_string_alloc();
        // With null paths, the default bundle is unpacked and the manifest's path is returned in
        // manifest.
        r.unpack = updater_unpack(updater, nullptr, nullptr, manifest);
        r.manifest_path = vesk_string_get_cstr(manifest);
        vesk_string_free(manifest);
        // Leaves the pointer at /ext/.sys_update.txt and the session file for the boot loader.
        r.prepare = updater_installation_prepare(updater, nullptr);
        vesk_state_unsubscribe(sub);
        r.states = seen.states;
        // The pointer names the staged manifest by its /ext path.
        r.pointer = read_text(storage, "/ext/.sys_update.txt");
        r.session = squeezed(read_text(storage, UPDATER_SESSION_FILE_PATH));

        // Bad bundles: nothing is prepared from them.
        storage_common_remove(storage, "/ext/.sys_update.txt");
        storage_common_remove(storage, UPDATER_SESSION_FILE_PATH);
        put(storage, "/ext/update/garbage.tar", "this is not an archive at all");
        // After this failed unpack, prepare no longer finds the manifest left by the earlier good
        // unpack.
        r.garbage_unpack = updater_unpack(updater, "/ext/update/garbage.tar", nullptr, nullptr);
        r.garbage_prepare = updater_installation_prepare(updater, nullptr);
        // The good bundle is unpacked again so that its stage can be altered. The result is not
        // checked.
        updater_unpack(updater, nullptr, nullptr, nullptr);
        // The stage no longer matches the manifest, so prepare must refuse it and write neither
        // file.
        put(storage, "/ext/update/staging/stage.bin", "changed after packing");
        r.tampered_prepare = updater_installation_prepare(updater, nullptr);
        // True if either the pointer or the session file exists.
        r.pointer_after_tampered = storage_file_exists(storage, "/ext/.sys_update.txt") ||
                                   storage_file_exists(storage, UPDATER_SESSION_FILE_PATH);
        updater_session_stop(updater);

        // The settings' ranges.
        UpdaterSettingsV1 settings;
        // The struct is initialised before the service's settings are read into it, and freed at
        // the end.
        updater_settings_init(&settings);
        updater_get_settings(updater, &settings);
        const int old_interval = settings.check_interval;
        // 3599999 is one below 3600000, the lowest interval taken.
        settings.check_interval = 3599999;
        // A refused set must leave the stored value unchanged, which is checked next.
        r.settings_refused = !updater_set_settings(updater, &settings);
        updater_get_settings(updater, &settings);
        r.settings_kept = settings.check_interval == old_interval;
        // The lowest value allowed must be stored and read back as given.
        settings.check_interval = 3600000;
        r.settings_taken = updater_set_settings(updater, &settings);
        updater_get_settings(updater, &settings);
        r.settings_taken = r.settings_taken && settings.check_interval == 3600000;
        updater_settings_free(&settings);
    });
    const Results& r = g_results;
    EXPECT_EQ(r.low_battery, UpdaterStatusBatteryLow);
    EXPECT_EQ(r.debug_no_usb, UpdaterStatusBatteryLow);
    EXPECT_EQ(r.debug_usb, UpdaterStatusOk);
    EXPECT_EQ(r.first, UpdaterStatusOk);
    EXPECT_EQ(r.second, UpdaterStatusBusy);
    EXPECT_EQ(r.after_stop, UpdaterStatusOk);

    EXPECT_EQ(r.upper_sha, UpdaterStatusShaMismatch);
    EXPECT_EQ(r.sha, UpdaterStatusOk);
    EXPECT_EQ(r.unpack, UpdaterStatusOk);
    EXPECT_EQ(r.manifest_path, UPDATER_MANIFEST_PATH);
    EXPECT_EQ(r.prepare, UpdaterStatusOk);
    EXPECT_EQ(r.pointer, "/ext/update/staging/update.json");
    EXPECT_NE(r.session.find("\"do_update_u5_firmware\":true"), std::string::npos) << r.session;
    EXPECT_NE(r.session.find("\"do_update_resources\":false"), std::string::npos) << r.session;
    EXPECT_NE(r.session.find("\"stage_sha256\""), std::string::npos) << r.session;

    // Begin (Busy) and Done (with the status) around each action, in order.
    struct Step {
        UpdaterUpdateEvent event;
        UpdaterUpdateAction action;
        UpdaterStatus status;
    };
    const Step expected[] = {
        {UpdaterUpdateEventActionBegin, UpdaterUpdateActionShaVerification, UpdaterStatusBusy},
        {UpdaterUpdateEventActionDone, UpdaterUpdateActionShaVerification,
         UpdaterStatusShaMismatch},
        {UpdaterUpdateEventActionBegin, UpdaterUpdateActionShaVerification, UpdaterStatusBusy},
        {UpdaterUpdateEventActionDone, UpdaterUpdateActionShaVerification, UpdaterStatusOk},
        {UpdaterUpdateEventActionBegin, UpdaterUpdateActionUnpack, UpdaterStatusBusy},
        {UpdaterUpdateEventActionDone, UpdaterUpdateActionUnpack, UpdaterStatusOk},
        {UpdaterUpdateEventActionBegin, UpdaterUpdateActionInstallationPrepare, UpdaterStatusBusy},
        {UpdaterUpdateEventActionDone, UpdaterUpdateActionInstallationPrepare, UpdaterStatusOk},
    };
    // Exactly eight states: no extra publication before, between or after the four actions.
    ASSERT_EQ(r.states.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < r.states.size(); ++i) {
        EXPECT_EQ(r.states[i].event, expected[i].event) << i;
        EXPECT_EQ(r.states[i].action, expected[i].action) << i;
        EXPECT_EQ(r.states[i].status, expected[i].status) << i;
    }

    // A text file is not an archive. The prepare that follows finds no manifest, and the changed
    // stage makes the manifest invalid.
    EXPECT_EQ(r.garbage_unpack, UpdaterStatusUnpackArchiveUnpackFailure);
    EXPECT_EQ(r.garbage_prepare, UpdaterStatusInstallationPrepareManifestNotFound);
    EXPECT_EQ(r.tampered_prepare, UpdaterStatusInstallationPrepareManifestInvalid);
    EXPECT_FALSE(r.pointer_after_tampered);

    EXPECT_TRUE(r.settings_refused);
    EXPECT_TRUE(r.settings_kept);
    EXPECT_TRUE(r.settings_taken);
}

// The factory reset: without a recovery bundle on /bkp it refuses before formatting and /ext keeps
// its files; with one it formats /ext, sets the shipping flag when asked and prepares the
// recovery installation.
TEST(UpdaterService, FactoryResetNeedsARecoveryBundleBeforeItFormats) {
    // The charge is set to 100 before the double starts, so the allowance never stops the session.
    static uint8_t target;
    run_firmware([] { target = vesk_hal_version_get_hw_target(); });
    g_bundle = make_bundle(target);
    ASSERT_FALSE(g_bundle.bytes.empty());

    // The results are static so that they can be checked after the firmware run.
    static UpdaterStatus without, with;
    static bool kept, wiped, shipping;
    static std::string pointer;
    run_firmware([] {
        vesk_hal_nvm_init_early();
        static Card card;
        Storage* storage = start_storage(&card);
        static power_test::PowerDouble power;
        power.info.charge = 100;
        power_test::power_double_start(&power);
        VeskThread* thread = vesk_thread_alloc_service("UpdaterSvc", 4096, updater_srv, nullptr);
        vesk_thread_set_appid(thread, "updater");
        vesk_thread_start(thread);
        auto* updater = static_cast<Updater*>(vesk_record_open(RECORD_UPDATER));
        put(storage, "/ext/keep.txt", "user data");
        storage_simply_mkdir(storage, "/ext/update");
        storage_simply_write_entire_file(storage, UPDATER_BUNDLE_PATH, g_bundle.bytes.data(),
                                         g_bundle.bytes.size());
        EXPECT_EQ(updater_session_start(updater), UpdaterStatusOk);

        // No recovery bundle is on /bkp yet, so the reset is refused before formatting, and
        // keep.txt must still be there.
        without = factory_reset_prepare(updater, false);
        kept = storage_file_exists(storage, "/ext/keep.txt");

        // /bkp is made writable so that the bundle can be unpacked into /bkp/recovery.
        storage_backup_set_readonly(storage, false);
        // The third argument is the destination: the recovery bundle goes to /bkp/recovery instead
        // of the staging folder.
        EXPECT_EQ(updater_unpack(updater, nullptr, "/bkp/recovery", nullptr), UpdaterStatusOk);
        // true asks for the shipping flag, checked below along with the formatted /ext.
        with = factory_reset_prepare(updater, true);
        wiped = !storage_file_exists(storage, "/ext/keep.txt");
        shipping = vesk_hal_nvm_is_flag_set(VeskHalNvmFlagRebootIntoShippingMode);
        pointer = read_text(storage, "/ext/.sys_update.txt");
        updater_session_stop(updater);
    });
    EXPECT_EQ(without, UpdaterStatusInstallationPrepareManifestNotFound);
    EXPECT_TRUE(kept);
    EXPECT_EQ(with, UpdaterStatusOk);
    EXPECT_TRUE(wiped);
    EXPECT_TRUE(shipping);
    EXPECT_EQ(pointer, "/bkp/recovery/update.json");
}
