// The timer service's two profile slot files on a real FAT volume: the storage service runs on
// its FAT back end over an image made by sfdisk and mkfs.fat, the slots load and save in a
// thread of the timer service's application id, and what they wrote is taken out with mtools,
// read by `python3 -m json.tool` and Python's json module, and the volume checked by fsck.fat.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "fat_card.h"
#include "fat_test_support.h"
#include "json_test_support.h"
#include "vorn_timer_common.h"
#include "vorn_timer_profile.h"
#include "vorn_timer_settings.h"

using namespace fat_test;
using namespace storage_test;

namespace {

const std::vector<PartitionFormat> kLayout = {{4096, "-F 12"}, {32768, "-F 16 -s 1"}};
constexpr int kExt = 2;

const char* const kFiles[] = {"::/apps_data/vorn_timer/settings_vorn.json",
                              "::/apps_data/vorn_timer/settings_custom.json"};

// One firmware run with the storage service on the disk, `body` in a thread whose application
// id is the timer service's, so that "/data" is the service's folder.
template <typename Body>
void as_timer_service(Body&& body) {
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.appid = "vorn_timer";
    vesk_test::run_firmware(
        [&] {
            start_fat_storage();
            body();
        },
        config);
    release_fat_volumes();
}

// The text of a file on the main volume, or "" when mtools cannot take it out.
std::string file_text(const TestDisk& disk, const char* file) {
    const CommandResult r = run("mtype " + disk.mtools(kExt) + " " + file);
    return r.status == 0 ? r.output : std::string();
}

void put_file(const TestDisk& disk, const TempDir& dir, const char* file, const std::string& text) {
    const std::string host = dir.file("put.json");
    write_host_file(host, std::vector<uint8_t>(text.begin(), text.end()));
    run("mmd " + disk.mtools(kExt) + " ::/apps_data ::/apps_data/vorn_timer");
    const CommandResult r = run("mcopy -o " + disk.mtools(kExt) + " " + quote(host) + " " + file);
    ASSERT_EQ(r.status, 0) << r.output;
}

// The slot 0 file the defaults give, compact.
const std::string kVornDefaultFile =
    R"({"version":1,"values":{"profile":{"app_config":{"theme_name":"vorn","is_smart_home_enabled":true,"is_show_work_only_enabled":false},)"
    R"("timer_config":"{\"type\":\"INTERVAL\",\"interval_work_ms\":1200000,\"interval_rest_ms\":300000,\"interval_work_cycles_count\":3,\"is_autostart_enabled\":false}",)"
    R"("metadata":{"sort_order":-1,"title":"vorn","id":"00000000-0000-0000-0000-000000000000"},"timestamp_ms":"0"},"is_demo_mode_enabled":false}})";

const std::string kCustomDefaultFile =
    R"({"version":1,"values":{"profile":{"app_config":{"theme_name":"keep_out","is_smart_home_enabled":true,"is_show_work_only_enabled":true},)"
    R"("timer_config":"{\"type\":\"INFINITE\"}",)"
    R"("metadata":{"sort_order":-1,"title":"custom","id":"00000000-0000-0000-0000-000000000001"},"timestamp_ms":"0"},"is_demo_mode_enabled":false}})";

// A complete slot 0 file that differs from the defaults everywhere.
const std::string kComplete =
    R"({"version":1,"values":{"profile":{"app_config":{"theme_name":"forest","is_smart_home_enabled":false,"is_show_work_only_enabled":true},)"
    R"("timer_config":"{\"type\":\"SIMPLE\",\"total_time_ms\":900000}",)"
    R"("metadata":{"sort_order":7,"title":"Reading","id":"0123abcd-4567-89ef-ABCD-0123456789EF"},"timestamp_ms":"1767225600123"},"is_demo_mode_enabled":true}})";

std::string with(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

bool is_vorn_default(const VornTimerSettings& s) {
    const VornTimerSettings& d = vorn_timer_settings_v1_defaults[VornTimerProfileIdVorn];
    return memcmp(&s.profile.app_config, &d.profile.app_config, sizeof(VornAppConfig)) == 0 &&
           s.profile.timer_config.mode == VornTimerModeInterval &&
           s.profile.timer_config.interval.work_time_ms == 1200000 &&
           s.profile.timer_config.interval.rest_time_ms == 300000 &&
           s.profile.timer_config.interval.cycles_count == 3 &&
           !s.profile.timer_config.interval.is_autostart_enabled &&
           s.profile.metadata.sort_order == -1 && strcmp(s.profile.metadata.title, "vorn") == 0 &&
           strcmp(s.profile.metadata.card_id, d.profile.metadata.card_id) == 0 &&
           s.profile.timestamp_ms == 0 && !s.is_demo_mode_enabled;
}

// A card without slot files: slot 0 is an Interval timer of 20 min work, 5 min rest and 3 cycles,
// slot 1 an Infinite timer with theme "keep_out" and work-only display, and both files are
// written, readable by json.tool, with exactly the defaults.
TEST(VornTimerSettings, AFreshCardGivesBothSlotsTheirDefaults) {
    TempDir dir;
    TestDisk disk(dir, kLayout);
    static VornTimerSettings slots[2];
    as_timer_service([] {
        vorn_timer_settings_load(&slots[0], VornTimerProfileIdVorn);
        vorn_timer_settings_load(&slots[1], VornTimerProfileIdCustom);
    });
    EXPECT_TRUE(is_vorn_default(slots[0]));
    const VornTimerProfile& custom = slots[1].profile;
    EXPECT_EQ(custom.timer_config.mode, VornTimerModeInfinite);
    EXPECT_STREQ(custom.app_config.theme_name, "keep_out");
    EXPECT_TRUE(custom.app_config.is_show_work_only_enabled);
    EXPECT_TRUE(custom.app_config.is_smart_home_enabled);
    EXPECT_STREQ(custom.metadata.title, "custom");
    EXPECT_STREQ(custom.metadata.card_id, "00000000-0000-0000-0000-000000000001");

    for (int slot = 0; slot < 2; ++slot) {
        const CommandResult r =
            run("mtype " + disk.mtools(kExt) + " " + kFiles[slot] + " | python3 -m json.tool");
        EXPECT_EQ(r.status, 0) << r.output;
    }
    const std::vector<std::string> files =
        json_test::python_json_compact({file_text(disk, kFiles[0]), file_text(disk, kFiles[1])});
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], kVornDefaultFile);
    EXPECT_EQ(files[1], kCustomDefaultFile);
    EXPECT_EQ(disk.fsck(kExt).status, 0) << disk.fsck(kExt).output;
}

struct Damaged {
    const char* name;
    std::string text;  // what slot 0's file holds before the load
    // What the load must give, and the file it must leave ("" for unchanged).
    bool (*check)(const VornTimerSettings&);
    std::string after;
};

bool kept_complete(const VornTimerSettings& s) {
    const VornTimerProfile& p = s.profile;
    return strcmp(p.app_config.theme_name, "forest") == 0 && !p.app_config.is_smart_home_enabled &&
           p.app_config.is_show_work_only_enabled && p.timer_config.mode == VornTimerModeSimple &&
           p.timer_config.simple.total_time_ms == 900000 && p.metadata.sort_order == 7 &&
           strcmp(p.metadata.title, "Reading") == 0 &&
           strcmp(p.metadata.card_id, "0123abcd-4567-89ef-ABCD-0123456789EF") == 0 &&
           p.timestamp_ms == 1767225600123 && s.is_demo_mode_enabled;
}

std::vector<Damaged> damaged_files() {
    const std::string config = R"("timer_config":"{\"type\":\"SIMPLE\",\"total_time_ms\":900000}")";
    return {
        {"timer_config that is not JSON", with(kComplete, config, R"("timer_config":"{\"type\":")"),
         is_vorn_default, kVornDefaultFile},
        {"timer_config of an unknown type",
         with(kComplete, config, R"("timer_config":"{\"type\":\"FOO\"}")"), is_vorn_default,
         kVornDefaultFile},
        {"SIMPLE timer_config without its member",
         with(kComplete, config, R"("timer_config":"{\"type\":\"SIMPLE\"}")"), is_vorn_default,
         kVornDefaultFile},
        {"empty id", with(kComplete, "0123abcd-4567-89ef-ABCD-0123456789EF", ""), is_vorn_default,
         kVornDefaultFile},
        {"no profile at all", R"({"version":1,"values":{}})", is_vorn_default, kVornDefaultFile},
        {"not JSON", "{\"version\":1,", is_vorn_default, kVornDefaultFile},
        {"a newer version", with(kComplete, R"("version":1)", R"("version":2)"), is_vorn_default,
         kVornDefaultFile},
        // An empty theme alone is repaired to the slot default's theme; the rest stays.
        {"empty theme", with(kComplete, R"("theme_name":"forest")", R"("theme_name":"")"),
         [](const VornTimerSettings& s) {
             VornTimerSettings expected = s;
             strcpy(expected.profile.app_config.theme_name, "forest");
             return strcmp(s.profile.app_config.theme_name, "vorn") == 0 && kept_complete(expected);
         },
         with(kComplete, R"("theme_name":"forest")", R"("theme_name":"vorn")")},
        {"time stamp of letters",
         with(kComplete, R"("timestamp_ms":"1767225600123")", R"("timestamp_ms":"abc")"),
         [](const VornTimerSettings& s) {
             VornTimerSettings expected = s;
             expected.profile.timestamp_ms = 1767225600123;
             return s.profile.timestamp_ms == 0 && kept_complete(expected);
         },
         with(kComplete, R"("timestamp_ms":"1767225600123")", R"("timestamp_ms":"0")")},
        {"time stamp with trailing letters",
         with(kComplete, R"("timestamp_ms":"1767225600123")", R"("timestamp_ms":"12x")"),
         [](const VornTimerSettings& s) { return s.profile.timestamp_ms == 0; },
         with(kComplete, R"("timestamp_ms":"1767225600123")", R"("timestamp_ms":"0")")},
        {"complete file", kComplete, kept_complete, ""},
        {"negative time stamp", with(kComplete, R"("1767225600123")", R"("-5")"),
         [](const VornTimerSettings& s) { return s.profile.timestamp_ms == -5; }, ""},
    };
}

// Each damaged slot file loads as the slot rules say and leaves the file they give; a complete
// file loads without a write (the volume's bytes stay as they were).
TEST(VornTimerSettings, DamagedFilesLoadAsTheSlotRulesSay) {
    TempDir dir;
    TestDisk disk(dir, kLayout);
    const std::vector<Damaged> rows = damaged_files();
    std::vector<std::string> texts;  // per row the file it left and the one expected
    for (const Damaged& row : rows) {
        SCOPED_TRACE(row.name);
        put_file(disk, dir, kFiles[0], row.text);
        const std::vector<uint8_t> before = read_host_file(disk.image());
        static VornTimerSettings slot;
        slot = {};
        as_timer_service([] { vorn_timer_settings_load(&slot, VornTimerProfileIdVorn); });
        EXPECT_TRUE(row.check(slot));
        if (row.after.empty()) {
            EXPECT_TRUE(read_host_file(disk.image()) == before) << "the load wrote the volume";
        }
        texts.push_back(file_text(disk, kFiles[0]));
        texts.push_back(row.after.empty() ? row.text : row.after);
        const CommandResult r = disk.fsck(kExt);
        EXPECT_EQ(r.status, 0) << r.output;
    }
    const std::vector<std::string> compacted = json_test::python_json_compact(texts);
    ASSERT_EQ(compacted.size(), texts.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(compacted[2 * i], compacted[2 * i + 1]) << rows[i].name;
        EXPECT_NE(compacted[2 * i], "not JSON") << rows[i].name;
    }
}

// Every profile the service can accept (valid by the document rules) survives a save and the
// next load: nothing is replaced by the defaults, a negative time stamp reads back, and an empty
// theme alone is repaired to the slot default's.
TEST(VornTimerSettings, AnAcceptedProfileSurvivesTheNextLoad) {
    TempDir dir;
    TestDisk disk(dir, kLayout);
    static VornTimerSettings saved[3], loaded[3];
    static bool written[3];
    for (auto& s : saved) s = vorn_timer_settings_v1_defaults[VornTimerProfileIdCustom];
    VornTimerProfile& interval = saved[0].profile;
    interval.timer_config.mode = VornTimerModeInterval;
    interval.timer_config.interval = {28800000, 300000, 35, true};
    strcpy(interval.metadata.title, std::string(128, 'T').c_str());
    strcpy(interval.metadata.card_id, "FFFFFFFF-0000-4000-8000-ABCDEFabcdef");
    strcpy(interval.app_config.theme_name, std::string(64, 'x').c_str());
    interval.timestamp_ms = -1;
    interval.metadata.sort_order = INT32_MIN;
    saved[0].is_demo_mode_enabled = true;
    VornTimerProfile& simple = saved[1].profile;
    simple.timer_config.mode = VornTimerModeSimple;
    simple.timer_config.simple.total_time_ms = 0;
    simple.app_config.theme_name[0] = '\0';  // accepted; repaired to "keep_out"
    simple.timestamp_ms = INT64_MAX;
    saved[2].profile.timestamp_ms = 1767225600123;
    ASSERT_TRUE(vorn_timer_profile_is_valid(&saved[0].profile));
    as_timer_service([] {
        for (int i = 0; i < 3; ++i) {
            written[i] = vorn_timer_settings_save(&saved[i], VornTimerProfileIdCustom);
            vorn_timer_settings_load(&loaded[i], VornTimerProfileIdCustom);
        }
    });
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(written[i]);
        VornTimerSettings expected = saved[i];
        if (expected.profile.app_config.theme_name[0] == '\0') {
            strcpy(expected.profile.app_config.theme_name, "keep_out");
        }
        const VornTimerProfile &a = expected.profile, &b = loaded[i].profile;
        EXPECT_STREQ(b.app_config.theme_name, a.app_config.theme_name);
        EXPECT_EQ(b.app_config.is_smart_home_enabled, a.app_config.is_smart_home_enabled);
        EXPECT_EQ(b.app_config.is_show_work_only_enabled, a.app_config.is_show_work_only_enabled);
        EXPECT_EQ(b.timer_config.mode, a.timer_config.mode);
        EXPECT_EQ(b.timer_config.interval.work_time_ms, a.timer_config.interval.work_time_ms);
        if (a.timer_config.mode == VornTimerModeInterval) {
            EXPECT_EQ(b.timer_config.interval.rest_time_ms, a.timer_config.interval.rest_time_ms);
            EXPECT_EQ(b.timer_config.interval.cycles_count, a.timer_config.interval.cycles_count);
            EXPECT_EQ(b.timer_config.interval.is_autostart_enabled,
                      a.timer_config.interval.is_autostart_enabled);
        }
        EXPECT_EQ(b.metadata.sort_order, a.metadata.sort_order);
        EXPECT_STREQ(b.metadata.title, a.metadata.title);
        EXPECT_STREQ(b.metadata.card_id, a.metadata.card_id);
        EXPECT_EQ(b.timestamp_ms, a.timestamp_ms);
        EXPECT_EQ(loaded[i].is_demo_mode_enabled, expected.is_demo_mode_enabled);
    }
    EXPECT_EQ(disk.fsck(kExt).status, 0);
}

TEST(VornTimerSettings, ASlotOutsideTheTwoStopsTheSystem) {
    EXPECT_EXIT(vesk_test::run_firmware([] {
                    VornTimerSettings s = {};
                    vorn_timer_settings_v1_apply_defaults(&s, VornTimerProfileIdMax);
                }),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
}

}  // namespace
