// The timer application's pieces without the GUI, as tables of cases: theme reading on the
// storage service over the RAM card (what is read, what is refused, and that a read writes
// nothing), the theme picker's model and the scan that fills it, the timer set-up's values, the
// start argument, the card's time text, and run_later with its cancel on an event loop in virtual
// time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <storage.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>

#include "firmware_test_support.h"
#include "log_capture_support.h"
#include "run_later.h"
#include "storage_test_support.h"
#include "theme_picker_model.h"
#include "vorn_app_arguments.h"
#include "vorn_app_texts.h"
#include "vorn_setup_timer_values.h"
#include "vorn_theme.h"
#include "vorn_theme_scan.h"

namespace {

constexpr char kThemes[] = "/ext/apps_assets/vorn/themes";
// The JSON has no closing brace, so reading this theme fails to parse; the tests then check that
// the file is left exactly as written.
constexpr char kBroken[] = "{\"bg_path\": \"/ext/apps_assets/vorn/themes/broken/bg.bin\"";

// A file to put on the card, as its full path and its whole content.
struct ThemeFile {
    const char* path;
    const char* text;
};

// The themes folder of the card.
const ThemeFile kFiles[] = {
    {"/ext/apps_assets/vorn/themes/image/theme.json",
     "{\"bg_path\": \"/ext/apps_assets/vorn/themes/image/bg.bin\"}"},
    {"/ext/apps_assets/vorn/themes/image/bg.bin", "B"},
    {"/ext/apps_assets/vorn/themes/picture/theme.json",
     "{\"bg_path\": \"/ext/apps_assets/vorn/themes/picture/bg.png\"}"},
    {"/ext/apps_assets/vorn/themes/picture/bg.png", "P"},
    {"/ext/apps_assets/vorn/themes/moving/theme.json",
     "{\"bg_path\": \"/ext/apps_assets/vorn/themes/moving/bg.anim\"}"},
    {"/ext/apps_assets/vorn/themes/moving/bg.anim", "A"},
    {"/ext/apps_assets/vorn/themes/lottie/theme.json",
     "{\"bg_path\": \"/ext/apps_assets/vorn/themes/lottie/bg.json\"}"},
    {"/ext/apps_assets/vorn/themes/lottie/bg.json", "{}"},
    {"/ext/apps_assets/vorn/themes/no_key/theme.json", "{\"background\": \"bg.bin\"}"},
    {"/ext/apps_assets/vorn/themes/not_text/theme.json", "{\"bg_path\": 7}"},
    {"/ext/apps_assets/vorn/themes/no_bg/theme.json",
     "{\"bg_path\": \"/ext/apps_assets/vorn/themes/no_bg/bg.bin\"}"},
    {"/ext/apps_assets/vorn/themes/broken/theme.json", kBroken},
    {"/ext/apps_assets/vorn/themes/broken/bg.bin", "B"},
    {"/ext/apps_assets/vorn/x/theme.json", "{\"bg_path\": \"/ext/apps_assets/vorn/x/bg.bin\"}"},
    {"/ext/apps_assets/vorn/x/bg.bin", "B"},
};
// The folders made under the themes folder. "empty" gets no files, so it has no theme.json.
// "missing" is never made. "x" lies outside the themes folder.
const char* const kFolders[] = {"image",    "picture", "moving", "lottie", "no_key",
                                "not_text", "no_bg",   "broken", "empty"};

// One theme read: the name passed in, whether the read should succeed, the background and type
// afterwards, and a debug line the log must contain.
struct ThemeCase {
    const char* name;
    bool read;
    const char* bg_path;  // after the read (the earlier theme's on a failure)
    VornThemeFileType type;
    const char* log;  // a debug line the read leaves, or null
};

// The default theme's background. Every failed read below leaves it, because each read starts from
// a fresh default theme.
constexpr char kDefaultBg[] = "/ext/apps_assets/vorn/animations/indicator_vorn_72x16.anim";

// Successful reads map .bin and .png to image and .anim to animation. A .json background is
// refused by its type. Names with separators, "..", a tab, empty or 70 characters long are
// refused, and no log line is required for them. "../x" would reach a valid theme in the x folder,
// so its refusal comes from the name check, not from a missing file.
const ThemeCase kThemeCases[] = {
    {"vorn", true, kDefaultBg, VornThemeFileTypeAnim, nullptr},
    {"image", true, "/ext/apps_assets/vorn/themes/image/bg.bin", VornThemeFileTypeImage, nullptr},
    {"picture", true, "/ext/apps_assets/vorn/themes/picture/bg.png", VornThemeFileTypeImage,
     nullptr},
    {"moving", true, "/ext/apps_assets/vorn/themes/moving/bg.anim", VornThemeFileTypeAnim, nullptr},
    {"lottie", false, kDefaultBg, VornThemeFileTypeAnim,
     "Failed to parse file type from path /ext/apps_assets/vorn/themes/lottie/bg.json"},
    {"missing", false, kDefaultBg, VornThemeFileTypeAnim, nullptr},
    {"empty", false, kDefaultBg, VornThemeFileTypeAnim,
     "Failed to open config file: /ext/apps_assets/vorn/themes/empty/theme.json"},
    {"no_key", false, kDefaultBg, VornThemeFileTypeAnim, "Failed to read bg_path key"},
    {"not_text", false, kDefaultBg, VornThemeFileTypeAnim, "Failed to read bg_path key"},
    {"no_bg", false, kDefaultBg, VornThemeFileTypeAnim,
     "Failed to find file /ext/apps_assets/vorn/themes/no_bg/bg.bin"},
    {"broken", false, kDefaultBg, VornThemeFileTypeAnim,
     "Failed to open config file: /ext/apps_assets/vorn/themes/broken/theme.json"},
    {"../x", false, kDefaultBg, VornThemeFileTypeAnim, nullptr},
    {"a/b", false, kDefaultBg, VornThemeFileTypeAnim, nullptr},
    {"a\\b", false, kDefaultBg, VornThemeFileTypeAnim, nullptr},
    {"..", false, kDefaultBg, VornThemeFileTypeAnim, nullptr},
    {"tab\there", false, kDefaultBg, VornThemeFileTypeAnim, nullptr},
    {"", false, kDefaultBg, VornThemeFileTypeAnim, nullptr},
    {"0123456789012345678901234567890123456789012345678901234567890123456789", false, kDefaultBg,
     VornThemeFileTypeAnim, nullptr},
};

// One read's outcome, copied out of the theme before the theme is freed.
struct ThemeResult {
    bool read;
    std::string name, bg_path;
    VornThemeFileType type;
};

// Everything gathered inside the firmware run and checked after it returns.
struct ThemeRun {
    std::vector<ThemeResult> results;
    std::string broken_after;
    bool empty_json_created = false;
    bool missing_folder_created = false;
};

TEST(VornAppTables, ThemesAreReadWithoutWritingAndUnsafeNamesAreRefused) {
    static storage_test::Card card;
    static vesk_test::LogCapture log;
    ThemeRun run;
    vesk_test::run_firmware([&] {
        Storage* storage = storage_test::start_storage(&card);
        // Each level is made separately, parents before children.
        storage_simply_mkdir(storage, "/ext/apps_assets");
        storage_simply_mkdir(storage, "/ext/apps_assets/vorn");
        storage_simply_mkdir(storage, kThemes);
        storage_simply_mkdir(storage, "/ext/apps_assets/vorn/x");
        for (const char* folder : kFolders) {
            storage_simply_mkdir(storage, (std::string(kThemes) + "/" + folder).c_str());
        }
        for (const ThemeFile& file : kFiles) storage_test::put(storage, file.path, file.text);
        // Debug level, and the handler is added only after the card is filled, so the captured
        // text holds what the reads log.
        vesk_log_set_level(VeskLogLevelDebug);
        vesk_log_add_handler({vesk_test::LogCapture::handler, &log});
        for (const ThemeCase& c : kThemeCases) {
            // A fresh default theme for each case, so a failed read shows whether it left the name
            // and background untouched.
            VornTheme* theme = vorn_theme_alloc_default();
            ThemeResult result;
            result.read = vorn_theme_read(theme, c.name);
            VornThemeInfo info;
            vorn_theme_get_info(theme, &info);
            result.name = info.name;
            result.bg_path = info.bg_path;
            result.type = info.bg_type;
            run.results.push_back(result);
            vorn_theme_free(theme);
        }
        // Zero-filled and larger than kBroken, so the text read back stays terminated.
        char text[256] = {};
        storage_simply_read_entire_file(storage, "/ext/apps_assets/vorn/themes/broken/theme.json",
                                        text, sizeof(text));
        run.broken_after = text;
        // Neither the "empty" folder's theme.json nor the "missing" folder may exist after the
        // reads.
        run.empty_json_created =
            storage_file_exists(storage, "/ext/apps_assets/vorn/themes/empty/theme.json");
        run.missing_folder_created =
            storage_dir_exists(storage, "/ext/apps_assets/vorn/themes/missing");
    });
    ASSERT_EQ(run.results.size(), std::size(kThemeCases));
    const std::string text = log.text();
    for (size_t i = 0; i < std::size(kThemeCases); ++i) {
        const ThemeCase& c = kThemeCases[i];
        const ThemeResult& r = run.results[i];
        EXPECT_EQ(r.read, c.read) << c.name;
        // A failed read keeps the default name "vorn"; a successful one takes the folder name.
        EXPECT_EQ(r.name, c.read ? c.name : "vorn") << c.name;
        EXPECT_EQ(r.bg_path, c.bg_path) << c.name;
        EXPECT_EQ(r.type, c.type) << c.name;
        // Only the cases that name a line are checked; the others may log anything.
        if (c.log != nullptr) {
            EXPECT_NE(text.find(c.log), std::string::npos) << c.log;
        }
    }
    EXPECT_EQ(run.broken_after, kBroken) << "a broken theme.json is left as it was";
    EXPECT_FALSE(run.empty_json_created) << "a read created theme.json";
    EXPECT_FALSE(run.missing_folder_created);
    // No captured line mentions the x folder, so no path was built from "../x".
    EXPECT_EQ(text.find("/ext/apps_assets/vorn/x"), std::string::npos)
        << "a path was built from \"../x\"";
}

// A default theme is "vorn". vorn_theme_alloc gives a theme that compares unequal to it. alloc_set
// copies a theme, and vorn_theme_set overwrites one.
TEST(VornAppTables, ThemeCopiesAndComparisons) {
    struct Seen {
        bool default_is_default, copy_equal, copy_is_default, other_equal;
        std::string copy_name;
    } seen = {};
    vesk_test::run_firmware([&] {
        VornTheme* theme = vorn_theme_alloc_default();
        VornTheme* copy = vorn_theme_alloc_set(theme);
        VornTheme* empty = vorn_theme_alloc();
        seen.default_is_default = vorn_theme_is_default(theme);
        seen.copy_equal = vorn_theme_is_equal(theme, copy);
        seen.copy_is_default = vorn_theme_is_default(copy);
        seen.other_equal = vorn_theme_is_equal(theme, empty);
        seen.copy_name = vorn_theme_get_name(copy);
        vorn_theme_set(copy, empty);
        // The copy must have been default before the set and must no longer be default after being
        // set from the empty theme.
        seen.copy_is_default = seen.copy_is_default && !vorn_theme_is_default(copy);
        vorn_theme_free(theme);
        vorn_theme_free(copy);
        vorn_theme_free(empty);
    });
    EXPECT_TRUE(seen.default_is_default);
    EXPECT_TRUE(seen.copy_equal);
    EXPECT_TRUE(seen.copy_is_default);
    EXPECT_FALSE(seen.other_equal);
    EXPECT_EQ(seen.copy_name, "vorn");
}

// The model stores copies. Changing theme after adding it leaves the first and third items named
// "vorn". Duplicates are kept, and the empty theme's name is "".
TEST(VornAppTables, ThemePickerModelKeepsCopiesInOrder) {
    struct Seen {
        size_t count;
        std::string names[3];
        int32_t index_of_default, index_of_second, index_of_missing;
    } seen = {};
    vesk_test::run_firmware([&] {
        ThemePickerModel* model = theme_picker_model_alloc();
        VornTheme* theme = vorn_theme_alloc_default();
        VornTheme* other = vorn_theme_alloc();
        theme_picker_model_add_item(model, theme);
        theme_picker_model_add_item(model, other);
        theme_picker_model_add_item(model, theme);
        vorn_theme_set(theme, other);  // the model keeps its own copies
        seen.count = theme_picker_model_get_item_count(model);
        // Bounded by 3 so that a model with more items cannot overrun names.
        for (size_t i = 0; i < seen.count && i < 3; ++i) {
            seen.names[i] = vorn_theme_get_name(theme_picker_model_get_item(model, i));
        }
        VornTheme* lookup = vorn_theme_alloc_default();
        // A default theme matches items 0 and 2; the index returned is the first match. An empty
        // model returns -1.
        seen.index_of_default = theme_picker_model_get_item_index(model, lookup);
        seen.index_of_second = theme_picker_model_get_item_index(model, other);
        ThemePickerModel* empty = theme_picker_model_alloc();
        seen.index_of_missing = theme_picker_model_get_item_index(empty, lookup);
        theme_picker_model_free(empty);
        theme_picker_model_free(model);
        vorn_theme_free(lookup);
        vorn_theme_free(theme);
        vorn_theme_free(other);
    });
    EXPECT_EQ(seen.count, 3u);
    EXPECT_EQ(seen.names[0], "vorn");
    EXPECT_EQ(seen.names[1], "");
    EXPECT_EQ(seen.names[2], "vorn");
    EXPECT_EQ(seen.index_of_default, 0) << "the first of two";
    EXPECT_EQ(seen.index_of_second, 1);
    EXPECT_EQ(seen.index_of_missing, -1);
}

// 64 bytes: the longest theme name; one more is too long.
constexpr char kLongestName[] = "t123456789012345678901234567890123456789012345678901234567890123";
// 65 characters, one past kVornThemeNameMaxLength, which the static_assert fixes at 64 through
// kLongestName's size.
constexpr char kTooLongName[] = "t1234567890123456789012345678901234567890123456789012345678901234";

TEST(VornAppTables, ThemeScanListsReadableFoldersInOrderAndWritesNothing) {
    static storage_test::Card card;
    static_assert(sizeof(kLongestName) == kVornThemeNameMaxLength + 1);
    // Both long-named folders get a valid theme.json and background, so only the length of the
    // name separates them.
    const std::string longest = std::string(kThemes) + "/" + kLongestName;
    const std::string too_long = std::string(kThemes) + "/" + kTooLongName;
    struct Seen {
        std::vector<std::string> names;
        std::vector<std::string> listed;  // the folder's entries in the card's order
        std::string broken_after;
        bool empty_json_created;
    } seen = {};
    vesk_test::run_firmware([&] {
        Storage* storage = storage_test::start_storage(&card);
        storage_simply_mkdir(storage, "/ext/apps_assets");
        storage_simply_mkdir(storage, "/ext/apps_assets/vorn");
        storage_simply_mkdir(storage, kThemes);
        // A theme folder named like the default theme is not listed twice.
        for (const char* folder : {"moving", "broken", "vorn", "empty", "image", "lottie"}) {
            storage_simply_mkdir(storage, (std::string(kThemes) + "/" + folder).c_str());
        }
        // The same card files as the read test. "lottie" fails on its .json background, "broken"
        // on its parse, "empty" on having no theme.json, and the 65-character folder on its name.
        for (const ThemeFile& file : kFiles) storage_test::put(storage, file.path, file.text);
        for (const std::string& folder : {longest, too_long}) {
            storage_simply_mkdir(storage, folder.c_str());
            storage_test::put(storage, (folder + "/theme.json").c_str(),
                              ("{\"bg_path\": \"" + folder + "/bg.bin\"}").c_str());
            storage_test::put(storage, (folder + "/bg.bin").c_str(), "B");
        }
        // A theme.json placed directly in the themes folder is a file, not a theme folder, and
        // must not be listed.
        storage_test::put(storage, (std::string(kThemes) + "/theme.json").c_str(), "{}");
        ThemePickerModel* model = theme_picker_model_alloc();
        vorn_theme_scan(model);
        for (size_t i = 0; i < theme_picker_model_get_item_count(model); ++i) {
            seen.names.push_back(vorn_theme_get_name(theme_picker_model_get_item(model, i)));
        }
        theme_picker_model_free(model);
        // Lists the themes folder's entries in the card's order, from which the expected order is
        // derived.
        File* dir = storage_file_alloc(storage);
        storage_dir_open(dir, kThemes);
        char name[128];
        while (storage_dir_read(dir, nullptr, name, sizeof(name))) seen.listed.push_back(name);
        storage_dir_close(dir);
        storage_file_free(dir);
        char text[256] = {};
        storage_simply_read_entire_file(storage, "/ext/apps_assets/vorn/themes/broken/theme.json",
                                        text, sizeof(text));
        seen.broken_after = text;
        seen.empty_json_created =
            storage_file_exists(storage, "/ext/apps_assets/vorn/themes/empty/theme.json");
    });
    // The readable ones after the default theme, in the folder's order.
    std::vector<std::string> expected = {"vorn"};
    // Default first, then the three readable folders in the order the card lists them. The "vorn"
    // folder is not added again.
    for (const std::string& name : seen.listed) {
        if (name == "moving" || name == "image" || name == kLongestName) expected.push_back(name);
    }
    // Guards that the listing really held all three readable folders, so an empty listing cannot
    // pass.
    EXPECT_EQ(expected.size(), 4u);
    EXPECT_EQ(seen.names, expected);
    EXPECT_EQ(seen.broken_after, kBroken) << "the scan rewrote a broken theme.json";
    EXPECT_FALSE(seen.empty_json_created) << "the scan created theme.json";
}

// With no themes folder on the card, the scan still offers the default theme alone.
TEST(VornAppTables, ThemeScanWithoutThemesFolderOffersTheDefaultTheme) {
    static storage_test::Card card;
    std::vector<std::string> names;
    vesk_test::run_firmware([&] {
        storage_test::start_storage(&card);
        ThemePickerModel* model = theme_picker_model_alloc();
        vorn_theme_scan(model);
        for (size_t i = 0; i < theme_picker_model_get_item_count(model); ++i) {
            names.push_back(vorn_theme_get_name(theme_picker_model_get_item(model, i)));
        }
        theme_picker_model_free(model);
    });
    EXPECT_EQ(names, std::vector<std::string>{"vorn"});
}

// The bit for an item in a visibility mask; ids must stay below 32.
constexpr uint32_t item(VarItemListId id) {
    return 1u << id;
}

// Mode and ShowWork are in every mode's set. Simple adds Time. Interval adds Work, Rest, Cycles
// and Autostart.
constexpr uint32_t kOffItems = item(VarItemListIdMode) | item(VarItemListIdShowWork);
constexpr uint32_t kSimpleItems = kOffItems | item(VarItemListIdTime);
constexpr uint32_t kIntervalItems = kOffItems | item(VarItemListIdWork) | item(VarItemListIdRest) |
                                    item(VarItemListIdCycles) | item(VarItemListIdAutostart);

// DemoMode is added only when debug is on. VornTimerModeMax, an unset mode, gets the same items as
// Off.
TEST(VornAppTables, SetupTimerShowsTheModesItemsAndDemoModeOnlyWithDebug) {
    const struct {
        VornTimerMode mode;
        bool debug;
        uint32_t items;
    } cases[] = {
        {VornTimerModeInfinite, false, kOffItems},
        {VornTimerModeInfinite, true, kOffItems | item(VarItemListIdDemoMode)},
        {VornTimerModeSimple, false, kSimpleItems},
        {VornTimerModeSimple, true, kSimpleItems | item(VarItemListIdDemoMode)},
        {VornTimerModeInterval, false, kIntervalItems},
        {VornTimerModeInterval, true, kIntervalItems | item(VarItemListIdDemoMode)},
        {VornTimerModeMax, false, kOffItems},  // an unset mode shows as Off
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vorn_setup_timer_visible_items(c.mode, c.debug), c.items)
            << static_cast<int>(c.mode) << " debug " << c.debug;
    }
}

// Only the mode and the simple total are set; the rest of the slot is zero.
VornSetupTimerSlot simple_slot(uint32_t total_ms) {
    VornSetupTimerSlot slot = {};
    slot.timer_config.mode = VornTimerModeSimple;
    slot.timer_config.simple.total_time_ms = total_ms;
    return slot;
}

// The interval fields in order: work and rest in ms, cycles, autostart.
VornSetupTimerSlot interval_slot(uint32_t work_ms, uint32_t rest_ms, uint32_t cycles,
                                 bool autostart) {
    VornSetupTimerSlot slot = {};
    slot.timer_config.mode = VornTimerModeInterval;
    slot.timer_config.interval = {work_ms, rest_ms, cycles, autostart};
    return slot;
}

// Reading turns ms into whole minutes: 3600000 ms gives 60 and 90000 ms gives 1, rounded down.
// Items the slot's mode does not use show the defaults 20, 20, 5 and 3. An Off slot gives mode 0
// with every default.
TEST(VornAppTables, SetupTimerValuesComeFromTheSlotAndGoBackIntoIt) {
    VornSetupTimerSlot with_switches = interval_slot(25 * 60000, 5 * 60000, 4, true);
    with_switches.is_show_work_only_enabled = true;
    with_switches.is_demo_mode_enabled = true;
    const struct {
        const char* name;
        VornSetupTimerSlot slot;
        VornSetupTimerValues values;  // Mode Time Work Rest Cycles Autostart ShowWork DemoMode
    } cases[] = {
        {"Simple 60 min", simple_slot(3600000), {{1, 60, 20, 5, 3, 0, 0, 0}}},
        {"Simple 90 s rounds down", simple_slot(90000), {{1, 1, 20, 5, 3, 0, 0, 0}}},
        {"Interval 25/5 x 4 autostart",
         interval_slot(25 * 60000, 5 * 60000, 4, true),
         {{2, 20, 25, 5, 4, 1, 0, 0}}},
        {"Interval with the switches", with_switches, {{2, 20, 25, 5, 4, 1, 1, 1}}},
        {"Off", VornSetupTimerSlot{}, {{0, 20, 20, 5, 3, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        VornSetupTimerValues values;
        vorn_setup_timer_values_read(&values, &c.slot);
        for (uint32_t id = 0; id < VarItemListIdMax; ++id) {
            EXPECT_EQ(values.values[id], c.values.values[id]) << c.name << " item " << id;
        }
    }

    // Written back: minutes become milliseconds; the other mode's configuration stays.
    VornSetupTimerSlot slot = interval_slot(25 * 60000, 5 * 60000, 4, true);
    // Mode 1 (simple) with 30 minutes is written as 30 × 60000 = 1800000 ms. ShowWork 1 and
    // DemoMode 0 become the two switches.
    VornSetupTimerValues values = {{1, 30, 0, 0, 0, 0, 1, 0}};
    vorn_setup_timer_values_write(&values, &slot);
    EXPECT_EQ(slot.timer_config.mode, VornTimerModeSimple);
    EXPECT_EQ(slot.timer_config.simple.total_time_ms, 1800000u);
    EXPECT_TRUE(slot.is_show_work_only_enabled);
    EXPECT_FALSE(slot.is_demo_mode_enabled);
    // Mode 2 (interval): work 480 minutes becomes 28800000 ms, rest 5 becomes 300000 ms, and 35
    // cycles and autostart are taken as they are.
    values = {{2, 0, 480, 5, 35, 1, 0, 1}};
    vorn_setup_timer_values_write(&values, &slot);
    EXPECT_EQ(slot.timer_config.mode, VornTimerModeInterval);
    EXPECT_EQ(slot.timer_config.interval.work_time_ms, 480u * 60000);
    EXPECT_EQ(slot.timer_config.interval.rest_time_ms, 300000u);
    EXPECT_EQ(slot.timer_config.interval.cycles_count, 35u);
    EXPECT_TRUE(slot.timer_config.interval.is_autostart_enabled);
    EXPECT_TRUE(slot.is_demo_mode_enabled);
}

// Starting from all 9s, a reset sets only the mode and puts every other item back to 20, 20, 5, 3,
// 0, 0, 0, whichever mode is chosen.
TEST(VornAppTables, SetupTimerModeChangeStartsFromTheSameValues) {
    for (VornTimerMode mode : {VornTimerModeInfinite, VornTimerModeSimple, VornTimerModeInterval}) {
        VornSetupTimerValues values = {{9, 9, 9, 9, 9, 9, 9, 9}};
        vorn_setup_timer_values_reset(&values, mode);
        const VornSetupTimerValues expected = {{static_cast<int32_t>(mode), 20, 20, 5, 3, 0, 0, 0}};
        for (uint32_t id = 0; id < VarItemListIdMax; ++id) {
            EXPECT_EQ(values.values[id], expected.values[id]) << static_cast<int>(mode);
        }
    }
}

// Null, empty and unknown words give Normal and Vorn. "timercustom" gives both Timer and Custom,
// so each word is found within the text without needing spaces.
TEST(VornAppTables, ArgumentsChooseRunModeAndPreset) {
    const struct {
        const char* arguments;
        VornAppRunMode run_mode;
        VornAppPresetId preset_id;
    } cases[] = {
        {nullptr, VornAppRunModeNormal, VornAppPresetIdVorn},
        {"", VornAppRunModeNormal, VornAppPresetIdVorn},
        {"custom", VornAppRunModeNormal, VornAppPresetIdCustom},
        {"timer", VornAppRunModeTimer, VornAppPresetIdVorn},
        {"custom timer", VornAppRunModeTimer, VornAppPresetIdCustom},
        {"timercustom", VornAppRunModeTimer, VornAppPresetIdCustom},
        {"other", VornAppRunModeNormal, VornAppPresetIdVorn},
    };
    for (const auto& c : cases) {
        // Both outputs start opposite to the Normal/Vorn result, so every case proves that both
        // were written.
        VornAppRunMode run_mode = VornAppRunModeTimer;
        VornAppPresetId preset_id = VornAppPresetIdCustom;
        vorn_process_arguments(c.arguments, &run_mode, &preset_id);
        EXPECT_EQ(run_mode, c.run_mode) << (c.arguments ? c.arguments : "(none)");
        EXPECT_EQ(preset_id, c.preset_id) << (c.arguments ? c.arguments : "(none)");
    }
}

// Below an hour the text is MM:SS with two-digit minutes. From 3600 s it is H:MM:SS with unpadded
// hours: 3661 s is 1:01:01. 86400 s shows 24:00:00 and does not wrap to 0.
TEST(VornAppTables, TimeLeftTextBelowAndFromAnHour) {
    const struct {
        uint32_t seconds;
        const char* text;
    } cases[] = {{0, "00:00"},      {1, "00:01"},        {1199, "19:59"},
                 {1200, "20:00"},   {3599, "59:59"},     {3600, "1:00:00"},
                 {3661, "1:01:01"}, {86399, "23:59:59"}, {86400, "24:00:00"}};
    for (const auto& c : cases) {
        char text[16];
        vorn_format_time_left(text, sizeof(text), c.seconds);
        EXPECT_STREQ(text, c.text) << c.seconds;
    }
}

// Each delayed call records the tick it ran at; the last one stops the loop.
struct Later {
    // The loop the calls run on, stopped by the last call.
    VeskEventLoop* loop;
    // The tick when the calls were scheduled; ran_at holds ticks elapsed since then.
    uint32_t start;
    uint32_t ran_at[3];
    // Run counts by slot: 0 for the 100 ms call, 1 for the cancelled 200 ms call, 2 for the 500 ms
    // call that stops the loop.
    uint32_t runs[3];
};

// Three calls are scheduled at 100, 200 and 500 ms, and the 200 ms one is cancelled before the
// loop runs. In virtual time the loop returns only when the 500 ms call stops it.
TEST(VornAppTables, RunLaterCallsOnceAfterItsDelayAndNotWhenCancelled) {
    Later later = {};
    vesk_test::run_firmware(
        [&] {
            later.loop = vesk_event_loop_alloc();
            later.start = vesk_get_tick();
            RunLater* first = run_later(
                later.loop,
                [](void* c) {
                    auto* l = static_cast<Later*>(c);
                    l->ran_at[0] = vesk_get_tick() - l->start;
                    ++l->runs[0];
                },
                &later, 100);
            RunLater* cancelled = run_later(
                later.loop, [](void* c) { ++static_cast<Later*>(c)->runs[1]; }, &later, 200);
            RunLater* stop = run_later(
                later.loop,
                [](void* c) {
                    auto* l = static_cast<Later*>(c);
                    l->ran_at[2] = vesk_get_tick() - l->start;
                    ++l->runs[2];
                    // Makes vesk_event_loop_run return, so the handles can be cancelled and the
                    // loop freed.
                    vesk_event_loop_stop(l->loop);
                },
                &later, 500);
            run_later_cancel(cancelled);
            vesk_event_loop_run(later.loop);
            // Cancelling calls that have already run, and cancelling null, are both exercised
            // before the loop is freed.
            run_later_cancel(first);
            run_later_cancel(stop);
            run_later_cancel(nullptr);
            vesk_event_loop_free(later.loop);
        },
        vesk_test::virtual_time());
    EXPECT_EQ(later.runs[0], 1u);
    // The first call ran once, no earlier than its delay and before the 500 ms stop.
    EXPECT_GE(later.ran_at[0], 100u);
    EXPECT_LT(later.ran_at[0], 500u);
    EXPECT_EQ(later.runs[1], 0u) << "a cancelled call ran";
    EXPECT_EQ(later.runs[2], 1u);
    EXPECT_GE(later.ran_at[2], 500u);
}

}  // namespace
