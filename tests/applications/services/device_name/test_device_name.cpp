// The device name: the rule's table (accepted names, each refusal's reason), and the start-up hook
// with the storage service on the RAM card: a missing, a long and an invalid file, a change that
// is stored and announced once, and a refused change that leaves the file alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <device_name.h>
#include <device_name_validate.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/vesk_string.h>

#include "firmware_test_support.h"
#include "log_capture_support.h"
#include "storage_test_support.h"

using ::testing::HasSubstr;

namespace {

// The path on the card's /ext that the hook reads and writes; the tests read it back through
// card.ext to see what it left.
constexpr char kFile[] = "apps_data/settings/name.txt";

// One row of the rule's table; error is compared by EXPECT_STREQ, so it must match the reason
// exactly.
struct ValidateCase {
    std::string name;
    const char* error;  // null: accepted
};

}  // namespace

// The edges of the rule: 20 x's pass and 21 fail, " a " passes but "   " fails, and for
// "caf\xc3\xa9" the reason names only the first disallowed byte.
TEST(DeviceNameValidate, AcceptsOrGivesTheReason) {
    const std::vector<ValidateCase> cases = {
        {"Desk 7", nullptr},
        {"a", nullptr},
        {std::string(20, 'x'), nullptr},
        {"!()-_=+;:,.?'|@#$", nullptr},
        {"%^&*[]{}/\\<>\"", nullptr},
        {" a ", nullptr},
        {"", "Name is empty"},
        {std::string(21, 'x'), "Name exceeds 20 characters"},
        {"   ", "Name can't consist of only spaces"},
        {"bar~1", "Disallowed character: ~"},
        {"tab\there", "Disallowed character: \t"},
        {"caf\xc3\xa9", "Disallowed character: \xc3"},
    };
    struct Result {
        bool ok;
        // The reason is copied with snprintf, so it is cut at 63 characters; each expected reason
        // is shorter.
        char error[64];
    };
    // The results are static, so the firmware lambda can fill them and the checks after
    // run_firmware returns can still read them.
    static Result results[16];
    // Guards the fixed array of 16 results against a longer table.
    ASSERT_LE(cases.size(), 16u);
    vesk_test::run_firmware(
        [&] {
            VeskString* error = vesk_string_alloc();
            for (size_t i = 0; i < cases.size(); ++i) {
                // The error string is reset for each case, so one case's reason never carries into
                // the next.
                vesk_string_reset(error);
                results[i].ok =
                    device_name_validate(cases[i].name.data(), cases[i].name.size(), error);
                snprintf(results[i].error, sizeof(results[i].error), "%s",
                         vesk_string_get_cstr(error));
            }
            vesk_string_free(error);
        },
        vesk_test::virtual_time());
    for (size_t i = 0; i < cases.size(); ++i) {
        const ValidateCase& c = cases[i];
        // A name is accepted exactly when its row gives no reason.
        EXPECT_EQ(results[i].ok, c.error == nullptr) << "name \"" << c.name << "\"";
        if (c.error) {
            EXPECT_STREQ(results[i].error, c.error) << "name \"" << c.name << "\"";
        }
    }
}

namespace {

// A null stored means no file at all; "" means an empty file. The two give different log lines
// ("Unable to open file config" and "File is empty").
struct FileCase {
    const char* label;
    const char* stored;  // the file before the start (null: none)
    const char* name;    // the name got
    const char* file;    // the file afterwards
    const char* log;     // a line of the run
};

class DeviceNameFile : public ::testing::TestWithParam<FileCase> {};

// Runs the hook with the card's /ext holding `stored`, then body(device_name, card).
template <typename Body>
void with_device_name(vesk_test::LogCapture* log, const char* stored, Body&& body) {
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.priority = VeskThreadPriorityLow;
    vesk_test::run_firmware(
        [&] {
            // The handler is added inside the run, and the capture lives outside it, so the log
            // stays readable after the run.
            vesk_log_add_handler({vesk_test::LogCapture::handler, log});
            storage_test::Card card;
            // The directories and the file are made only when there is a stored name; in the
            // Missing case /ext stays empty.
            if (stored) {
                card.ext.put_dir("apps_data");
                card.ext.put_dir("apps_data/settings");
                card.ext.put_file(kFile, stored);
            }
            // Storage is started before the hook, whose reads of kFile are what the cases check.
            storage_test::start_storage(&card);
            device_name_startup();
            auto* device_name = static_cast<DeviceName*>(vesk_record_open(RECORD_DEVICE_NAME));
            body(device_name, card);
            vesk_record_close(RECORD_DEVICE_NAME);
        },
        config);
}

}  // namespace

TEST_P(DeviceNameFile, GivesTheStoredNameOrTheDefault) {
    const FileCase& c = GetParam();
    vesk_test::LogCapture log;
    // These are static so the body can fill them inside the run and the expectations can read them
    // after it.
    static char got[64], file[64];
    with_device_name(&log, c.stored, [&](DeviceName* device_name, storage_test::Card& card) {
        VeskString* name = vesk_string_alloc();
        device_name_get(device_name, name);
        snprintf(got, sizeof(got), "%s", vesk_string_get_cstr(name));
        vesk_string_free(name);
        // "(none)" would mean no file, which no case expects: even a missing or refused file ends
        // with the default written.
        snprintf(file, sizeof(file), "%s",
                 card.ext.exists(kFile) ? card.ext.content(kFile).c_str() : "(none)");
    });
    EXPECT_STREQ(got, c.name);
    EXPECT_STREQ(file, c.file);
    EXPECT_THAT(log.text(), HasSubstr(c.log));
    // Every case logs the name it settles on, including the fallbacks to "VORN Bar".
    EXPECT_THAT(log.text(), HasSubstr(std::string("Device name: ") + c.name));
}

// For example, ThirtyBytes: a 30-byte file gives the first 20 bytes as the name, yet the file
// keeps all 30 bytes. Invalid and OnlySpaces fall back to the default and the file is rewritten
// with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceNameFile,
    ::testing::Values(
        FileCase{"Missing", nullptr, "VORN Bar", "VORN Bar", "Unable to open file config"},
        FileCase{"Empty", "", "VORN Bar", "VORN Bar", "File is empty"},
        FileCase{"Stored", "Desk 7", "Desk 7", "Desk 7", "Device name: Desk 7"},
        FileCase{"ThirtyBytes", "abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrst",
                 "abcdefghijklmnopqrstuvwxyz0123", "Device name: abcdefghijklmnopqrst"},
        FileCase{"Invalid", "bad~name", "VORN Bar", "VORN Bar",
                 "Disallowed device name in storage"},
        FileCase{"OnlySpaces", "    ", "VORN Bar", "VORN Bar",
                 "Disallowed device name in storage"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.label; });

namespace {

char g_announced[4][32];
int g_announced_count = 0;

// The message is the new name as a VeskString. At most 4 are kept, but every announcement is
// counted, so extra ones still show in g_announced_count.
void on_change(const void* message, void*) {
    if (g_announced_count < 4) {
        snprintf(g_announced[g_announced_count], sizeof(g_announced[0]), "%s",
                 vesk_string_get_cstr(static_cast<const VeskString*>(message)));
    }
    ++g_announced_count;
}

}  // namespace

// A valid change is stored and announced once; a refused one gives its reason, leaves the file
// and announces nothing; a failing card gives "Failed to save name".
TEST(DeviceName, SetStoresAndAnnouncesOrRefuses) {
    vesk_test::LogCapture log;
    // The count is global, so it is reset before the subscription.
    g_announced_count = 0;
    static char file_after_good[32], file_after_bad[32], refused[64], failed[64];
    // Each flag starts opposite to its expected value, so a body that never ran fails the checks.
    bool good = false, bad = true, unsaved = true;
    with_device_name(&log, "Desk 7", [&](DeviceName* device_name, storage_test::Card& card) {
        VeskPubSubSubscription* sub =
            vesk_pubsub_subscribe(device_name_get_pubsub(device_name), on_change, nullptr);
        VeskString* name = vesk_string_alloc_set_str("Kitchen #2");
        VeskString* error = vesk_string_alloc();
        good = device_name_set(device_name, name, error);
        snprintf(file_after_good, sizeof(file_after_good), "%s", card.ext.content(kFile).c_str());
        // The error string is not reset between the set calls; each refusal overwrites it.
        vesk_string_set_str(name, "no~tilde");
        bad = device_name_set(device_name, name, error);
        snprintf(refused, sizeof(refused), "%s", vesk_string_get_cstr(error));
        snprintf(file_after_bad, sizeof(file_after_bad), "%s", card.ext.content(kFile).c_str());
        // While this is set, opening files on /ext fails, so the change to "Hall" cannot be saved.
        card.ext.failing_slot = storage_test::RamSlotFileOpen;
        card.ext.failing_times = -1;
        vesk_string_set_str(name, "Hall");
        unsaved = device_name_set(device_name, name, error);
        snprintf(failed, sizeof(failed), "%s", vesk_string_get_cstr(error));
        // Failing is switched off again before the body ends.
        card.ext.failing_times = 0;
        vesk_pubsub_unsubscribe(device_name_get_pubsub(device_name), sub);
        vesk_string_free(error);
        vesk_string_free(name);
    });
    EXPECT_TRUE(good);
    EXPECT_STREQ(file_after_good, "Kitchen #2");
    EXPECT_FALSE(bad);
    EXPECT_STREQ(refused, "Disallowed character: ~");
    EXPECT_STREQ(file_after_bad, "Kitchen #2");
    EXPECT_FALSE(unsaved);
    EXPECT_STREQ(failed, "Failed to save name");
    // Exactly one announcement: neither the refused change nor the unsaved one announces anything.
    EXPECT_EQ(g_announced_count, 1);
    EXPECT_STREQ(g_announced[0], "Kitchen #2");
    EXPECT_THAT(log.text(), HasSubstr("New name: Kitchen #2"));
}
