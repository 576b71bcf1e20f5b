// The settings provider on the storage service over the RAM card: a table of fixture files
// loaded through a tree of every setting type, saves and resets, the migration table, secrets
// kept out of the log, files that cannot be read (never overwritten), and power removal between
// any two write calls of a save followed by a new start on the same card. What the firmware wrote
// is read back by Python's json module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <toolbox/storage/setting_provider.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>

#include "json_test_support.h"
#include "log_capture_support.h"
#include "storage_test_support.h"

using namespace vesk_test;
using namespace storage_test;
using json_test::KeptFile;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The path handed to setting_provider_alloc. kInner is the name the RamVolume helpers (put_file,
// keep, exists) use for the same file, which the provider reaches under "/ext" once start_storage
// has mounted the card.
constexpr char kPath[] = "/ext/settings.json";
constexpr char kInner[] = "settings.json";

// ---- The tree: one setting of each type, a named structure with a validator, two secrets.

typedef enum : uint8_t {
    // The values index kModeNames. ModeFast is the highest valid value and is the bound both
    // mode_serialize and mode_deserialize check against.
    ModeSlow = 0,
    ModeFast = 1,
} Mode;

// The nested structure the "inner" setting fills through the offsets in kInnerSettings.
// passphrase's 16 bytes match the max length 16 in kPassphrase, so 15 characters plus the
// terminator is the most it can hold.
struct InnerSettings {
    int level;
    char passphrase[16];
};

// The structure kSettings describes member by member through offsetof. name's 8 bytes match
// kName's max length. url and token are heap strings: settings_init allocates them and
// settings_deinit frees them, so each run must pair the two calls.
struct TestSettings {
    bool enabled;
    int count;
    float ratio;
    char name[8];
    VeskString* url;
    uint8_t mode;
    VeskString* token;
    InnerSettings inner;
};

// Accepts 0 through 100 inclusive. The fixture value 500 and the save of 500 both fall outside
// this range and are refused, which puts the default 10 in their place on load.
bool valid_count(const SettingProviderSetting*, int value) {
    return value >= 0 && value <= 100;
}
// Only negative ratios are refused, so the save case with -1 fails here while 0 would pass.
bool valid_ratio(const SettingProviderSetting*, float value) {
    return value >= 0;
}
// Refuses exactly the text "bad". Any other text that fits the 8-byte buffer passes, including the
// empty string.
bool valid_name(const SettingProviderSetting*, const char* value) {
    return strcmp(value, "bad") != 0;
}
bool valid_url(const SettingProviderSetting*, const VeskString* value) {
    return vesk_string_empty(value) || vesk_string_start_with_str(value, "http");
}
// Refuses only "refused-token", so the secrets cases can make a stored or saved token fail without
// touching any other setting.
bool valid_token(const SettingProviderSetting*, const VeskString* value) {
    return !vesk_string_equal_str(value, "refused-token");
}
// Refuses only "refused-secret", the passphrase the secrets cases store and save to make a refusal
// happen.
bool valid_passphrase(const SettingProviderSetting*, const char* value) {
    return strcmp(value, "refused-secret") != 0;
}
// Validates the whole nested structure after its members. Level 13 is refused whatever the
// passphrase, and the tables then expect both inner members back at their defaults (level 1,
// "factory-secret").
bool valid_inner(const SettingProviderSetting*, const void* value) {
    return static_cast<const InnerSettings*>(value)->level != 13;
}

// Indexed by the Mode values, so the order here must follow the enum: index 0 is "slow" and index
// 1 is "fast".
const char* const kModeNames[] = {"slow", "fast"};

// Rejects any byte above ModeFast before indexing kModeNames, which the save of mode 7 relies on
// to fail. For example, 1 is written as "fast".
bool mode_serialize(const SettingProviderSetting*, VeskString* out, const void* value) {
    const uint8_t mode = *static_cast<const uint8_t*>(value);
    if (mode > ModeFast) return false;
    vesk_string_set_str(out, kModeNames[mode]);
    return true;
}

// Linear search over the known names. On a match it stores the index, so "fast" gives 1. Unknown
// text such as "medium" returns false with the target untouched, and the table expects mode 0 and
// "slow" written back.
bool mode_deserialize(const SettingProviderSetting*, void* value, const VeskString* in) {
    for (uint8_t mode = 0; mode <= ModeFast; ++mode) {
        if (vesk_string_equal_str(in, kModeNames[mode])) {
            *static_cast<uint8_t*>(value) = mode;
            return true;
        }
    }
    return false;
}

// Interfaces are initialised positionally. The first field is always the default; most interfaces
// then give the validator. The bool interface gives only the default, true.
const SettingProviderSettingBoolInterface kEnabled = {true};
const SettingProviderSettingIntInterface kCount = {10, valid_count};
const SettingProviderSettingFloatInterface kRatio = {0.5f, valid_ratio};
// The third field is the max length, equal to sizeof TestSettings::name. The table shows "abcdefg"
// (7 characters) accepted and "abcdefgh" (8 characters, no room for the terminator) refused in
// favour of "dev".
const SettingProviderSettingStringInterface kName = {"dev", valid_name, 8};
const SettingProviderSettingVeskStringInterface kUrl = {"", valid_url};
// The custom interface points at this object and gives its size, so it must stay alive for as long
// as kMode is used, and its type must match the uint8_t mode field.
const uint8_t kModeDefault = ModeSlow;
const SettingProviderSettingCustomInterface kMode = {&kModeDefault, mode_serialize,
                                                     mode_deserialize, sizeof kModeDefault};
const SettingProviderSettingVeskStringInterface kToken = {"", valid_token};
// No validator, so any int is accepted for level by itself. Only valid_inner constrains it, and
// only by rejecting 13.
const SettingProviderSettingIntInterface kLevel = {1, nullptr};
// "factory-secret" is 14 characters and fits the 16-byte max length with its terminator. The
// secrets cases check this default never appears in the log.
const SettingProviderSettingStringInterface kPassphrase = {"factory-secret", valid_passphrase, 16};

// Each entry gives the JSON name, the interface, a third field left null, the offset within
// InnerSettings, the type, and a flag. The flag is true only for passphrase here and for token in
// kSettings, the two values the secrets test expects shown as "***".
const SettingProviderSetting kInnerSettings[] = {
    {"level", &kLevel, nullptr, offsetof(InnerSettings, level), SettingProviderSettingTypeInt,
     false},
    {"passphrase", &kPassphrase, nullptr, offsetof(InnerSettings, passphrase),
     SettingProviderSettingTypeString, true},
};
// The member count 2 must match the length of kInnerSettings. valid_inner runs on the whole
// InnerSettings.
const SettingProviderSettingStructureInterface kInnerInterface = {kInnerSettings, 2, valid_inner};

// The entry order is the order an accepted save or a reset writes the members, which is why
// kDefaultValues and kValidValuesCompact list them in this same sequence.
const SettingProviderSetting kSettings[] = {
    {"enabled", &kEnabled, nullptr, offsetof(TestSettings, enabled), SettingProviderSettingTypeBool,
     false},
    {"count", &kCount, nullptr, offsetof(TestSettings, count), SettingProviderSettingTypeInt,
     false},
    {"ratio", &kRatio, nullptr, offsetof(TestSettings, ratio), SettingProviderSettingTypeFloat,
     false},
    {"name", &kName, nullptr, offsetof(TestSettings, name), SettingProviderSettingTypeString,
     false},
    {"url", &kUrl, nullptr, offsetof(TestSettings, url), SettingProviderSettingTypeVeskString,
     false},
    {"mode", &kMode, nullptr, offsetof(TestSettings, mode), SettingProviderSettingTypeCustom,
     false},
    {"token", &kToken, nullptr, offsetof(TestSettings, token), SettingProviderSettingTypeVeskString,
     true},
    {"inner", &kInnerInterface, nullptr, offsetof(TestSettings, inner),
     SettingProviderSettingTypeStructure, false},
};
// The count 8 must match the eight entries of kSettings. The root has no validator of its own, so
// only member and inner validators can refuse a save.
const SettingProviderSettingStructureInterface kRootInterface = {kSettings, 8, nullptr};

// The same tree with its members straight in "values", or under "values"."settings".
const SettingProviderSetting kAnonymousRoot = {
    nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStructure, false};
// With the name "settings" the members sit one level down, under "values"."settings". The
// anonymous root has a null name and appears in the save logs as "anonymous".
const SettingProviderSetting kNamedRoot = {
    "settings", &kRootInterface, nullptr, 0, SettingProviderSettingTypeStructure, false};

// The defaults, as loaded and as written.
constexpr char kDefaultsLoaded[] =
    "enabled=1 count=10 ratio=0.5 name=dev url= mode=0 token= level=1 pass=factory-secret";
// The compact form the tables expect Python to print for a file of defaults: mode is written
// through mode_serialize as "slow", and the inner structure is nested.
constexpr char kDefaultValues[] =
    R"("enabled":true,"count":10,"ratio":0.5,"name":"dev","url":"","mode":"slow","token":"",)"
    R"("inner":{"level":1,"passphrase":"factory-secret"})";

// A complete, valid file and its values as loaded.
constexpr char kValidValues[] =
    R"("enabled": false, "count": 42, "ratio": 1.25, "name": "desk", "url": "http://x", )"
    R"("mode": "fast", "token": "tok", "inner": {"level": 3, "passphrase": "pw"})";
// What describe prints after loading kValidValues: false shows as 0 and mode "fast" as 1.
constexpr char kValidLoaded[] =
    "enabled=0 count=42 ratio=1.25 name=desk url=http://x mode=1 token=tok level=3 pass=pw";
// The same values as kValidValues without spaces, the form compared with what Python reads back
// from each written file.
constexpr char kValidValuesCompact[] =
    R"("enabled":false,"count":42,"ratio":1.25,"name":"desk","url":"http://x","mode":"fast",)"
    R"("token":"tok","inner":{"level":3,"passphrase":"pw"})";

// Wraps members in the stored layout. document(1, "\"a\": 1") gives {"version": 1, "values": {"a":
// 1}}.
std::string document(int version, const std::string& values) {
    return "{\"version\": " + std::to_string(version) + ", \"values\": {" + values + "}}";
}

// The spaceless twin of document, used only for expected readbacks. compact_document(3, "\"a\":1")
// gives {"version":3,"values":{"a":1}}.
std::string compact_document(int version, const std::string& values) {
    return "{\"version\":" + std::to_string(version) + ",\"values\":{" + values + "}}";
}

// `text` with `from` replaced by `to` (once; `from` must be there).
std::string with(std::string text, const std::string& from, const std::string& to) {
    // Only the first occurrence is replaced. When `from` is absent, the text comes back as it was.
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// ---- Running the provider on a fresh card.

struct Loaded {
    // 256 bytes is enough for the longest describe line these tests print. snprintf truncates
    // anything longer instead of overrunning.
    char text[256];
};

// Prints every setting on one line so a whole load compares as one string. Bool becomes 0 or 1,
// mode is printed as its number, and %g prints 1.25 and 0.5 without trailing zeros, matching
// kValidLoaded and kDefaultsLoaded.
void describe(const TestSettings& s, Loaded* out) {
    snprintf(out->text, sizeof out->text,
             "enabled=%d count=%d ratio=%g name=%s url=%s mode=%u token=%s level=%d pass=%s",
             s.enabled ? 1 : 0, s.count, static_cast<double>(s.ratio), s.name,
             vesk_string_get_cstr(s.url), s.mode, vesk_string_get_cstr(s.token), s.inner.level,
             s.inner.passphrase);
}

// A structure with values that no default has, so a load that leaves one alone shows.
void settings_init(TestSettings* s) {
    // Zeroing first gives enabled=false and an empty passphrase. The sentinels -7, "unset" and
    // mode 9 are values no default or fixture uses, so any field a load leaves alone shows up in
    // describe.
    memset(s, 0, sizeof *s);
    s->count = -7;
    s->ratio = -7;
    snprintf(s->name, sizeof s->name, "unset");
    // Both strings are allocated here because the structure holds only pointers. settings_deinit
    // frees them after the provider is done with the structure.
    s->url = vesk_string_alloc_set_str("unset");
    s->token = vesk_string_alloc_set_str("unset");
    s->mode = 9;
    s->inner.level = -7;
}

// Frees only the two heap strings. The rest of TestSettings is plain storage and needs no release.
void settings_deinit(TestSettings* s) {
    vesk_string_free(s->url);
    vesk_string_free(s->token);
}

// Everything one run of run_provider needs, filled positionally by the tests in field order.
struct RunPlan {
    const char* initial;  // the file; null: none
    // Runs after start_storage, so a failure it injects hits only the provider's calls and not the
    // mount.
    void (*setup)(RamVolume* volume);
    // The version the code under test supports, passed to setting_provider_alloc. Files with a
    // lower version go through the migrations.
    int version;
    // Steps passed to setting_provider_alloc together with migrations_count. The count must match
    // the array length, and null with 0 means no steps.
    const SettingProviderMigration* migrations;
    size_t migrations_count;
    // Either kAnonymousRoot or kNamedRoot. The same root is passed to both load and act.
    const SettingProviderSetting* root;
    // Between the load and the close; null: none. The result goes to `save_result`.
    bool (*act)(SettingProvider* provider, const SettingProviderSetting* root, TestSettings* s);
};

// Collected by run_provider into g_result, then compared by the tests.
struct RunResult {
    Loaded loaded;  // after the load
    Loaded acted;   // after the action
    // The value act returns. It stays false when there is no action, because the whole result is
    // reset before each run.
    bool save_result;
    // The return of setting_provider_close. The table expects false only when the file could not
    // be read.
    bool close_result;
    // The volume's write-call counter read at the end of the run. The tables expect 0 whenever
    // nothing is to be written.
    uint32_t write_calls;
    // Counted from just before setting_provider_alloc, so the opens made while the storage starts
    // are excluded. A run that only reads shows 1.
    uint32_t opens;
    // The "/ext" change timestamp taken before the clock jump at the start of the run. Equal
    // before and after means nothing on the volume changed.
    uint32_t timestamp_before;
    uint32_t timestamp_after;
    // The file's content after the run, compared with the initial text or handed to WrittenFiles.
    KeptFile file;
    bool leftovers;  // "<file>.tmp" or "<file>.old" remained
};

// The firmware body is a lambda without captures, so it reports through these globals and reaches
// the plan through the static current below.
LogCapture g_log;
RunResult g_result;

// Runs alloc, open, load, the action, close and free once on a fresh card with the log captured
// at debug level; the result in g_result, the log lines in g_log.
void run_provider(const RunPlan& plan) {
    // Set before every run_firmware call. It points at the caller's plan, which outlives the call.
    static const RunPlan* current;
    current = &plan;
    // The captured lines and the result from the previous run are cleared so no case sees
    // another's output.
    g_log.size = 0;
    g_result = RunResult{};
    run_firmware(
        [] {
            // Adds the handler inside the firmware run and at debug level, so the debug-level
            // lines such as "Migrating from" are captured too.
            vesk_log_add_handler({LogCapture::handler, &g_log});
            vesk_log_set_level(VeskLogLevelDebug);
            Card card;
            // The file is put on the card before the storage starts, so it is already there when
            // the volume is mounted.
            if (current->initial) card.ext.put_file(kInner, current->initial);
            Storage* storage = start_storage(&card);
            if (current->setup) current->setup(&card.ext);
            storage_common_timestamp(storage, "/ext", &g_result.timestamp_before);
            // Moves the card clock forward by 1000 seconds after the first timestamp is read. A
            // change made after this point can then be told apart by timestamp_after.
            card.card.rtc_seconds += 1000;
            const uint32_t opens_before = card.ext.calls[RamSlotFileOpen];
            TestSettings settings;
            settings_init(&settings);
            // alloc, open, load, act, close and free run in this order. The close comes last among
            // the provider calls that touch the card.
            SettingProvider* provider = setting_provider_alloc(
                kPath, current->version, current->migrations, current->migrations_count);
            setting_provider_open(provider);
            setting_provider_load(provider, current->root, &settings);
            describe(settings, &g_result.loaded);
            // The action sees the structure exactly as the load left it. The second describe below
            // records any change it makes.
            if (current->act) {
                g_result.save_result = current->act(provider, current->root, &settings);
            }
            describe(settings, &g_result.acted);
            // The fixture table expects files written with no action at all, so a repair or reset
            // that is pending after the load reaches the card during this close.
            g_result.close_result = setting_provider_close(provider);
            setting_provider_free(provider);
            settings_deinit(&settings);
            // Read after free and deinit, so any write made during teardown is counted too.
            g_result.write_calls = card.ext.write_calls;
            g_result.opens = card.ext.calls[RamSlotFileOpen] - opens_before;
            storage_common_timestamp(storage, "/ext", &g_result.timestamp_after);
            // The file is kept from the RamVolume directly rather than through the storage, so the
            // check sees the card's actual bytes.
            g_result.file.keep(card.ext, kInner);
            // Either name remaining means a replacement was left half done. Every case expects
            // this to be false.
            g_result.leftovers =
                card.ext.exists("settings.json.tmp") || card.ext.exists("settings.json.old");
        },
        virtual_time());
}

// The written files of a suite, checked by Python at its end: json.tool accepts each, and each
// reads back as expected.
struct WrittenFiles {
    // Parallel vectors: index i of each holds the case name, the written text and the expected
    // compact readback.
    std::vector<std::string> names, texts, expected;

    void add(const std::string& name, const std::string& text, const std::string& compact) {
        names.push_back(name);
        texts.push_back(text);
        expected.push_back(compact);
    }
    // json_tool_refusals must return an empty string, meaning every text was accepted. The size
    // assertion stops the loop before indexing past a short result.
    void check() const {
        EXPECT_EQ(json_test::json_tool_refusals(texts), "");
        const std::vector<std::string> got = json_test::python_json_compact(texts);
        ASSERT_EQ(got.size(), texts.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << names[i];
    }
};

// One row of the fixture table, run with version 1 and no migrations or action.
struct LoadCase {
    std::string name;
    const char* initial;  // null: no file
    void (*setup)(RamVolume* volume);
    const SettingProviderSetting* root;
    // The describe line expected right after the load.
    const char* loaded;
    std::vector<std::string> log_lines;  // each among the messages
    std::string written;                 // the file as Python prints it; empty: no write at all
    // The close result expected. It is false only in the two cases where reading the file failed.
    bool close_result;
};

// Sets the volume's failing slot and count for the rest of the run. The two I/O cases pass
// RamSlotFileOpen and RamSlotFileRead.
void fail_always(RamVolume* volume, RamSlot slot) {
    volume->failing_slot = slot;
    volume->failing_times = -1;
}

// The fixture table: what each file loads as, what is logged, and what the close writes.
TEST(SettingProvider, LoadsFixtureFiles) {
    // Every fixture below derives from this version-1 document by one edit made with `with`, so
    // each case differs from the valid file in exactly one member.
    static const std::string kValid = document(1, kValidValues);
    // A quoted number is not an int. The table expects count 10 in its place, and count written
    // after the other members.
    static const std::string kIntAsString = with(kValid, "\"count\": 42", "\"count\": \"42\"");
    // 7 characters plus the terminator fill the 8-byte name exactly. 319 adds one more character,
    // so that name no longer fits.
    static const std::string kLongestName = with(kValid, "\"desk\"", "\"abcdefg\"");
    static const std::string kTooLongName = with(kValid, "\"desk\"", "\"abcdefgh\"");
    // JSON 1 is not a bool, so the default true replaces it and enabled moves to the end of the
    // written values.
    static const std::string kBoolAsNumber = with(kValid, "\"enabled\": false", "\"enabled\": 1");
    // The member "extra" belongs to no setting. The cases check it is kept both when nothing is
    // rewritten and when a repair rewrites the file.
    static const std::string kExtra =
        document(1, std::string(kValidValues) + ", \"extra\": \"keep\"");
    static const std::string kExtraAndBad = with(kExtra, "\"count\": 42", "\"count\": \"42\"");
    static const std::string kCountRefused = with(kValid, "\"count\": 42", "\"count\": 500");
    static const std::string kRatioAsText = with(kValid, "\"ratio\": 1.25", "\"ratio\": \"1.25\"");
    static const std::string kUrlRefused = with(kValid, "\"http://x\"", "\"ftp://x\"");
    static const std::string kModeUnknown = with(kValid, "\"fast\"", "\"medium\"");
    // Removes the whole inner object together with its leading comma, so the document stays valid
    // JSON.
    static const std::string kInnerMissing =
        with(kValid, ", \"inner\": {\"level\": 3, \"passphrase\": \"pw\"}", "");
    static const std::string kInnerRefused = with(kValid, "\"level\": 3", "\"level\": 13");
    static const std::string kNewer = document(2, kValidValues);
    static const std::string kVersionText = with(kValid, "\"version\": 1", "\"version\": \"1\"");
    static const std::string kValuesArray = "{\"version\": 1, \"values\": [1, 2]}";
    // A 70 KiB token makes the file large enough for the provider to log "File too large" and fall
    // back to the defaults.
    static const std::string kTooLarge =
        with(kValid, "\"tok\"", "\"" + std::string(70 * 1024, 't') + "\"");
    static const std::string kNamed =
        "{\"version\": 1, \"values\": {\"settings\": {" + std::string(kValidValues) + "}}}";

    // The readback expected whenever the whole document is replaced by the defaults.
    static const std::string kDefaults = compact_document(1, kDefaultValues);
    static const std::string kValidCompact = compact_document(1, kValidValuesCompact);
    // A repaired member is written after the members that loaded fine, so count moves to the end:
    // …,"inner":{…},"count":10.
    static const std::string kCountLast =
        compact_document(1, with(kValidValuesCompact, "\"count\":42,", "") + ",\"count\":10");

    // The order of the cases does not matter: each run starts on a fresh card.
    static const LoadCase kCases[] = {
        {"missing file",
         nullptr,
         nullptr,
         &kAnonymousRoot,
         kDefaultsLoaded,
         {"Failed to open file for read: /ext/settings.json",
          "Resetting settings JSON, file: /ext/settings.json"},
         kDefaults,
         true},
        {"empty file",
         "",
         nullptr,
         &kAnonymousRoot,
         kDefaultsLoaded,
         {"Resetting settings JSON, file: /ext/settings.json"},
         kDefaults,
         true},
        {"complete and valid",
         kValid.c_str(),
         nullptr,
         &kAnonymousRoot,
         kValidLoaded,
         {"Version is up to date: v1, file: /ext/settings.json"},
         "",
         true},
        {"named root, complete and valid",
         kNamed.c_str(),
         nullptr,
         &kNamedRoot,
         kValidLoaded,
         {},
         "",
         true},
        {"newer version",
         kNewer.c_str(),
         nullptr,
         &kAnonymousRoot,
         kDefaultsLoaded,
         {"Stored version: v2 is newer than supported: v1, file: /ext/settings.json"},
         kDefaults,
         true},
        {"int stored as a string",
         kIntAsString.c_str(),
         nullptr,
         &kAnonymousRoot,
         "enabled=0 count=10 ratio=1.25 name=desk url=http://x mode=1 token=tok level=3 pass=pw",
         {"Failed to load \"count\" as int..."},
         kCountLast,
         true},
        {"string of max_length - 1 characters",
         kLongestName.c_str(),
         nullptr,
         &kAnonymousRoot,
         "enabled=0 count=42 ratio=1.25 name=abcdefg url=http://x mode=1 token=tok level=3 pass=pw",
         {},
         "",
         true},
        {"string of max_length characters",
         kTooLongName.c_str(),
         nullptr,
         &kAnonymousRoot,
         "enabled=0 count=42 ratio=1.25 name=dev url=http://x mode=1 token=tok level=3 pass=pw",
         {"Invalid \"name\" value: abcdefgh..."},
         compact_document(1, with(kValidValuesCompact, "\"desk\"", "\"dev\"")),
         true},
        {"bool given as 1",
         kBoolAsNumber.c_str(),
         nullptr,
         &kAnonymousRoot,
         "enabled=1 count=42 ratio=1.25 name=desk url=http://x mode=1 token=tok level=3 pass=pw",
         {"Failed to load \"enabled\" as bool..."},
         compact_document(
             1, with(kValidValuesCompact, "\"enabled\":false,", "") + ",\"enabled\":true"),
         true},
        {"extra members, nothing to repair",
         kExtra.c_str(),
         nullptr,
         &kAnonymousRoot,
         kValidLoaded,
         {},
         "",
         true},
        {"extra members survive a repairing load",
         kExtraAndBad.c_str(),
         nullptr,
         &kAnonymousRoot,
         "enabled=0 count=10 ratio=1.25 name=desk url=http://x mode=1 token=tok level=3 pass=pw",
         {"Failed to load \"count\" as int..."},
         compact_document(1, with(kValidValuesCompact, "\"count\":42,", "") +
                                 ",\"extra\":\"keep\",\"count\":10"),
         true},
        {"int refused by its validator",
         kCountRefused.c_str(),
         nullptr,
         &kAnonymousRoot,
         "enabled=0 count=10 ratio=1.25 name=desk url=http://x mode=1 token=tok level=3 pass=pw",
         {"Invalid \"count\" value: 500..."},
         compact_document(1, with(kValidValuesCompact, "42", "10")),
         true},
        {"float stored as text",
         kRatioAsText.c_str(),
         nullptr,
         &kAnonymousRoot,
         "enabled=0 count=42 ratio=0.5 name=desk url=http://x mode=1 token=tok level=3 pass=pw",
         {"Failed to load \"ratio\" as float..."},
         compact_document(1, with(kValidValuesCompact, "\"ratio\":1.25,", "") + ",\"ratio\":0.5"),
         true},
        {"string refused by its validator",
         kUrlRefused.c_str(),
         nullptr,
         &kAnonymousRoot,
         "enabled=0 count=42 ratio=1.25 name=desk url= mode=1 token=tok level=3 pass=pw",
         {"Invalid \"url\" value: ftp://x..."},
         compact_document(1, with(kValidValuesCompact, "\"http://x\"", "\"\"")),
         true},
        {"custom text refused",
         kModeUnknown.c_str(),
         nullptr,
         &kAnonymousRoot,
         "enabled=0 count=42 ratio=1.25 name=desk url=http://x mode=0 token=tok level=3 pass=pw",
         {"Invalid \"mode\" value..."},
         compact_document(1, with(kValidValuesCompact, "\"fast\"", "\"slow\"")),
         true},
        {"named structure missing",
         kInnerMissing.c_str(),
         nullptr,
         &kAnonymousRoot,
         "enabled=0 count=42 ratio=1.25 name=desk url=http://x mode=1 token=tok level=1 "
         "pass=factory-secret",
         {"Failed to load \"inner\" as structure..."},
         compact_document(1, with(kValidValuesCompact, "\"level\":3,\"passphrase\":\"pw\"",
                                  "\"level\":1,\"passphrase\":\"factory-secret\"")),
         true},
        {"structure refused by its validator",
         kInnerRefused.c_str(),
         nullptr,
         &kAnonymousRoot,
         "enabled=0 count=42 ratio=1.25 name=desk url=http://x mode=1 token=tok level=1 "
         "pass=factory-secret",
         {"Invalid \"inner\" value..."},
         compact_document(1, with(kValidValuesCompact, "\"level\":3,\"passphrase\":\"pw\"",
                                  "\"level\":1,\"passphrase\":\"factory-secret\"")),
         true},
        {"not JSON",
         "version = 1",
         nullptr,
         &kAnonymousRoot,
         kDefaultsLoaded,
         {"Missing or invalid JSON root object, file: /ext/settings.json"},
         kDefaults,
         true},
        {"root not an object",
         "[{\"version\": 1}]",
         nullptr,
         &kAnonymousRoot,
         kDefaultsLoaded,
         {"Missing or invalid JSON root object, file: /ext/settings.json"},
         kDefaults,
         true},
        {"version not a number",
         kVersionText.c_str(),
         nullptr,
         &kAnonymousRoot,
         kDefaultsLoaded,
         {"Missing or invalid \"version\" field, file: /ext/settings.json"},
         kDefaults,
         true},
        {"values not an object",
         kValuesArray.c_str(),
         nullptr,
         &kAnonymousRoot,
         kDefaultsLoaded,
         {"Missing or invalid \"values\" field, file: /ext/settings.json"},
         kDefaults,
         true},
        {"too large",
         kTooLarge.c_str(),
         nullptr,
         &kAnonymousRoot,
         kDefaultsLoaded,
         {"File too large: /ext/settings.json"},
         kDefaults,
         true},
        {"open fails with an I/O error",
         kValid.c_str(),
         [](RamVolume* v) { fail_always(v, RamSlotFileOpen); },
         &kAnonymousRoot,
         kDefaultsLoaded,
         {"Failed to open file for read: /ext/settings.json",
          "Not overwriting a file that could not be read: /ext/settings.json"},
         "",
         false},
        {"a read fails",
         kValid.c_str(),
         [](RamVolume* v) { fail_always(v, RamSlotFileRead); },
         &kAnonymousRoot,
         kDefaultsLoaded,
         {"Failed to read file: /ext/settings.json",
          "Not overwriting a file that could not be read: /ext/settings.json"},
         "",
         false},
    };
    WrittenFiles written;
    for (const LoadCase& c : kCases) {
        // Version 1, no migrations and no action: each case is just alloc, open, load and close.
        run_provider({c.initial, c.setup, 1, nullptr, 0, c.root, nullptr});
        const std::vector<std::string> lines = g_log.messages();
        EXPECT_STREQ(g_result.loaded.text, c.loaded) << c.name;
        // Contains checks that each expected line is among the messages, not that the lines are in
        // this order.
        for (const std::string& line : c.log_lines) EXPECT_THAT(lines, Contains(line)) << c.name;
        EXPECT_EQ(g_result.close_result, c.close_result) << c.name;
        EXPECT_FALSE(g_result.leftovers) << c.name;
        // An empty `written` means the provider must not write. 558 allows exactly one open, the
        // read.
        if (c.written.empty()) {
            // Nothing written: no write open at all, the volume's change timestamp unmoved.
            EXPECT_EQ(g_result.write_calls, 0u) << c.name;
            EXPECT_EQ(g_result.opens, 1u) << c.name;
            EXPECT_EQ(g_result.timestamp_after, g_result.timestamp_before) << c.name;
            // Even in the failing cases the file must be byte for byte the fixture, because the
            // provider refuses to overwrite a file it could not read.
            EXPECT_EQ(g_result.file.text(), c.initial) << c.name;
        } else {
            written.add(c.name, g_result.file.text(), c.written);
        }
    }
    // The Python check runs once for the whole table, after every case has added its file.
    written.check();
}

// ---- Saves and resets.

struct SaveCase {
    std::string name;
    const char* initial;
    const SettingProviderSetting* root;
    void (*change)(TestSettings* s);
    bool save_result;
    std::vector<std::string> log_lines;
    // The compact readback expected after the close.
    std::string written;  // empty: no write at all
};

// Each save validates the whole structure: a refusal leaves the document, and whether it is to
// be written, as they were; an accepted save writes the structure in table order.
TEST(SettingProvider, SavesValidateAndWriteTheStructure) {
    static const std::string kValid = document(1, kValidValues);
    static const std::string kExtra = document(1, std::string(kValidValues) + ", \"extra\": 1");
    // The named root has members before and after it. The expected readback shows extra and after
    // kept, with "settings" rewritten at the end.
    static const std::string kNamedExtra =
        "{\"version\": 1, \"values\": {\"extra\": 1, "
        "\"settings\": {" +
        std::string(kValidValues) + "}, \"after\": 2}}";
    static const std::string kValidCompact = compact_document(1, kValidValuesCompact);
    // A refused save (count 500, ratio -1, an unterminated or "bad" name, mode 7, level 13) must
    // leave the file untouched and log its member. Refusals inside the root add a second line for
    // "anonymous".
    static const SaveCase kCases[] = {
        {"an accepted change",
         kValid.c_str(),
         &kAnonymousRoot,
         [](TestSettings* s) { s->count = 20; },
         true,
         {},
         compact_document(1, with(kValidValuesCompact, "42", "20"))},
        {"an int refused",
         kValid.c_str(),
         &kAnonymousRoot,
         [](TestSettings* s) { s->count = 500; },
         false,
         {"Invalid \"count\" save attempt with value: 500", "Invalid \"anonymous\" save attempt"},
         ""},
        {"a float refused",
         kValid.c_str(),
         &kAnonymousRoot,
         [](TestSettings* s) { s->ratio = -1; },
         false,
         {"Invalid \"ratio\" save attempt with value: -1.000000"},
         ""},
        {"a string without its terminator",
         kValid.c_str(),
         &kAnonymousRoot,
         [](TestSettings* s) { memset(s->name, 'x', sizeof s->name); },
         false,
         {"Invalid \"name\" save attempt with value: xxxxxxxx"},
         ""},
        {"a string refused",
         kValid.c_str(),
         &kAnonymousRoot,
         [](TestSettings* s) { snprintf(s->name, sizeof s->name, "bad"); },
         false,
         {"Invalid \"name\" save attempt with value: bad"},
         ""},
        {"a custom value refused",
         kValid.c_str(),
         &kAnonymousRoot,
         [](TestSettings* s) { s->mode = 7; },
         false,
         {"Invalid \"mode\" save attempt"},
         ""},
        {"a structure refused",
         kValid.c_str(),
         &kAnonymousRoot,
         [](TestSettings* s) { s->inner.level = 13; },
         false,
         {"Invalid \"inner\" save attempt", "Invalid \"anonymous\" save attempt"},
         ""},
        {"a refusal after the open reset the file",
         nullptr,
         &kAnonymousRoot,
         [](TestSettings* s) { s->count = 500; },
         false,
         {},
         compact_document(1, kDefaultValues)},
        {"an anonymous root replaces every member",
         kExtra.c_str(),
         &kAnonymousRoot,
         [](TestSettings*) {},
         true,
         {},
         kValidCompact},
        {"a named root replaces its own member",
         kNamedExtra.c_str(),
         &kNamedRoot,
         [](TestSettings*) {},
         true,
         {},
         compact_document(
             1, std::string("\"extra\":1,\"after\":2,\"settings\":{") + kValidValuesCompact + "}")},
    };
    // Static for the same reason as run_provider's current: the action has no captures.
    static const SaveCase* current;
    WrittenFiles written;
    for (const SaveCase& c : kCases) {
        current = &c;
        // The action changes the loaded structure, then saves it, and returns the save result for
        // g_result.save_result.
        run_provider({c.initial, nullptr, 1, nullptr, 0, c.root,
                      [](SettingProvider* p, const SettingProviderSetting* root, TestSettings* s) {
                          current->change(s);
                          return setting_provider_save(p, root, s);
                      }});
        EXPECT_EQ(g_result.save_result, c.save_result) << c.name;
        // The close succeeds even after a refused save, since the refusal left the document as it
        // was.
        EXPECT_TRUE(g_result.close_result) << c.name;
        for (const std::string& line : c.log_lines) {
            EXPECT_THAT(g_log.messages(), Contains(line)) << c.name;
        }
        // The row with no file still expects the defaults written: the reset done by the load
        // stays pending even though the save after it was refused.
        if (c.written.empty()) {
            EXPECT_EQ(g_result.write_calls, 0u) << c.name;
            EXPECT_EQ(g_result.file.text(), c.initial) << c.name;
        } else {
            written.add(c.name, g_result.file.text(), c.written);
        }
    }
    written.check();
}

// A reset writes the defaults into the document (members of other trees stay) and, when given,
// into the structure.
TEST(SettingProvider, ResetWritesTheDefaults) {
    // The extra member belongs to no setting of the tree. The expected readback keeps it after the
    // defaults.
    static const std::string kExtra = document(1, std::string(kValidValues) + ", \"extra\": 1");
    static const std::string kExpected =
        compact_document(1, std::string(kDefaultValues) + ",\"extra\":1");
    WrittenFiles written;
    // With a structure, the reset also overwrites the loaded values, so the acted line equals
    // kDefaultsLoaded.
    run_provider({kExtra.c_str(), nullptr, 1, nullptr, 0, &kAnonymousRoot,
                  [](SettingProvider* p, const SettingProviderSetting* root, TestSettings* s) {
                      setting_provider_reset(p, root, s);
                      return true;
                  }});
    EXPECT_STREQ(g_result.acted.text, kDefaultsLoaded);
    written.add("with the structure", g_result.file.text(), kExpected);
    // With a null structure only the document is reset: the loaded values stay (kValidLoaded)
    // while the file still gets the defaults.
    run_provider({kExtra.c_str(), nullptr, 1, nullptr, 0, &kAnonymousRoot,
                  [](SettingProvider* p, const SettingProviderSetting* root, TestSettings*) {
                      setting_provider_reset(p, root, nullptr);
                      return true;
                  }});
    EXPECT_STREQ(g_result.acted.text, kValidLoaded);
    written.add("without the structure", g_result.file.text(), kExpected);
    written.check();
}

// ---- Migrations: code of version 3; step 2 renames "cnt" to "count", step 3 adds "ratio".

bool migrate_to_2(SettingProvider* provider) {
    cJSON* values = setting_provider_get_json_values(provider);
    cJSON* count = cJSON_DetachItemFromObjectCaseSensitive(values, "cnt");
    if (count == nullptr) return false;
    cJSON_AddItemToObject(values, "count", count);
    return true;
}

// Adds "ratio": 0.75 at the end of the values. It fails only if cJSON cannot add the item, and it
// does not check whether ratio already exists.
bool migrate_to_3(SettingProvider* provider) {
    return cJSON_AddNumberToObject(setting_provider_get_json_values(provider), "ratio", 0.75) !=
           nullptr;
}

// Always fails, to show that a failing step makes the provider reset to the defaults instead of
// running later steps.
bool migration_fails(SettingProvider*) {
    return false;
}

// Listed out of order (3 before 2), yet the run from version 1 logs v1→v2 and then v2→v3: each
// step is found by its target version, not by its position.
const SettingProviderMigration kMigrations[] = {{3, migrate_to_3}, {2, migrate_to_2}};
// Has no step to version 2, so a version-1 file gets "Missing migration from: v1 to: v2" and the
// defaults.
const SettingProviderMigration kStepTwoMissing[] = {{3, migrate_to_3}};
// Step 2 always fails. Step 3 is present but must never be logged as run.
const SettingProviderMigration kStepTwoFails[] = {{2, migration_fails}, {3, migrate_to_3}};

// One migration scenario, run with code version 3.
struct MigrationCase {
    std::string name;
    std::string initial;
    const SettingProviderMigration* migrations;
    size_t migrations_count;
    const char* loaded;
    std::vector<std::string> log_lines;
    // Lines that must not appear, showing that a step was skipped or never reached.
    std::vector<std::string> absent_lines;
    std::string written;  // empty: no write
};

TEST(SettingProvider, MigrationsBringOlderFilesUpToDate) {
    // A version-1 file: count is stored as "cnt" and there is no ratio at all.
    static const std::string kV1Values =
        with(with(kValidValues, "\"count\": 42", "\"cnt\": 42"), "\"ratio\": 1.25, ", "");
    static const std::string kV2Values = with(kValidValues, "\"ratio\": 1.25, ", "");
    // The readback after both steps, traced: step 2 appends count:42, then step 3 appends
    // ratio:0.75, so both follow inner.
    static const std::string kMigrated = compact_document(
        3, with(with(kValidValuesCompact, "\"count\":42,", ""), "\"ratio\":1.25,", "") +
               ",\"count\":42,\"ratio\":0.75");
    // From version 2 only step 3 runs, so only ratio moves to the end, with the value 0.75.
    static const std::string kV2Migrated =
        compact_document(3, with(kValidValuesCompact, "\"ratio\":1.25,", "") + ",\"ratio\":0.75");
    static const char kMigratedLoaded[] =
        "enabled=0 count=42 ratio=0.75 name=desk url=http://x mode=1 token=tok level=3 pass=pw";
    // A reset writes the code's version, 3, not the stored one.
    static const std::string kDefaults = compact_document(3, kDefaultValues);
    static const MigrationCase kCases[] = {
        {"from version 1",
         document(1, kV1Values),
         kMigrations,
         2,
         kMigratedLoaded,
         {"Migrating from: v1 to: v2...", "Migrating from: v2 to: v3..."},
         {},
         kMigrated},
        {"from version 2",
         document(2, kV2Values),
         kMigrations,
         2,
         kMigratedLoaded,
         {"Migrating from: v2 to: v3..."},
         {"Migrating from: v1 to: v2..."},
         kV2Migrated},
        {"up to date",
         document(3, kValidValues),
         kMigrations,
         2,
         kValidLoaded,
         {"Version is up to date: v3, file: /ext/settings.json"},
         {"Migrating from: v2 to: v3..."},
         ""},
        {"a step missing",
         document(1, kV1Values),
         kStepTwoMissing,
         1,
         kDefaultsLoaded,
         {"Missing migration from: v1 to: v2", "Resetting settings JSON, file: /ext/settings.json"},
         {"Migrating from: v2 to: v3..."},
         kDefaults},
        {"a step failing",
         document(1, kV1Values),
         kStepTwoFails,
         2,
         kDefaultsLoaded,
         {"Migrating from: v1 to: v2...",
          "Migration from: v1 to: v2 failed, file: /ext/settings.json",
          "Resetting settings JSON, file: /ext/settings.json"},
         {"Migrating from: v2 to: v3..."},
         kDefaults},
        {"a step that finds nothing to do fails",
         document(1, kV2Values),
         kMigrations,
         2,
         kDefaultsLoaded,
         {"Migration from: v1 to: v2 failed, file: /ext/settings.json"},
         {},
         kDefaults},
        {"from version 0",
         document(0, kV2Values),
         kMigrations,
         2,
         kDefaultsLoaded,
         {"Missing migration from: v0 to: v1"},
         {},
         kDefaults},
    };
    WrittenFiles written;
    for (const MigrationCase& c : kCases) {
        // Version 3 and the table's migrations, with the anonymous root and no action.
        run_provider({c.initial.c_str(), nullptr, 3, c.migrations, c.migrations_count,
                      &kAnonymousRoot, nullptr});
        const std::vector<std::string> lines = g_log.messages();
        EXPECT_STREQ(g_result.loaded.text, c.loaded) << c.name;
        for (const std::string& line : c.log_lines) EXPECT_THAT(lines, Contains(line)) << c.name;
        for (const std::string& line : c.absent_lines) {
            EXPECT_THAT(lines, Not(Contains(line))) << c.name;
        }
        if (c.written.empty()) {
            EXPECT_EQ(g_result.write_calls, 0u) << c.name;
        } else {
            written.add(c.name, g_result.file.text(), c.written);
        }
    }
    written.check();
}

// ---- Secrets.

struct SecretCase {
    std::string name;
    std::string initial;
    bool (*act)(SettingProvider* provider, const SettingProviderSetting* root, TestSettings* s);
    std::vector<std::string> log_lines;
    // Checked against the whole log text, not line by line.
    std::vector<std::string> secrets;  // none of them anywhere in the log
};

// 14 characters fit the 16-byte passphrase. valid_passphrase refuses the value, so the save fails
// and logs the attempt.
bool save_refused_passphrase(SettingProvider* p, const SettingProviderSetting* root,
                             TestSettings* s) {
    snprintf(s->inner.passphrase, sizeof s->inner.passphrase, "refused-secret");
    return setting_provider_save(p, root, s);
}

// Fills all 16 bytes with 'S' and leaves no terminator, so the save refuses the passphrase. The
// case then checks that no run of S reaches the log.
bool save_unterminated_passphrase(SettingProvider* p, const SettingProviderSetting* root,
                                  TestSettings* s) {
    memset(s->inner.passphrase, 'S', sizeof s->inner.passphrase);
    return setting_provider_save(p, root, s);
}

// Sets a value that valid_token refuses, so the save fails with the token in its log line.
bool save_refused_token(SettingProvider* p, const SettingProviderSetting* root, TestSettings* s) {
    vesk_string_set_str(s->token, "refused-token");
    return setting_provider_save(p, root, s);
}

// Values of secret settings show as "***" in every line the provider logs, whether refused
// on load or on save, over-long, or defaults; other values still show.
TEST(SettingProvider, SecretValuesNeverReachTheLog) {
    // Each case keeps the valid file except for one edit, or saves over it through an action.
    static const std::string kValid = document(1, kValidValues);
    static const SecretCase kCases[] = {
        {"an over-long stored passphrase",
         with(kValid, "\"pw\"", "\"a-passphrase-far-too-long-to-fit\""),
         nullptr,
         {"Invalid \"passphrase\" value: ***...", "Loading default for \"passphrase\": \"***\""},
         {"a-passphrase-far-too-long-to-fit", "factory-secret"}},
        {"a stored passphrase refused",
         with(kValid, "\"pw\"", "\"refused-secret\""),
         nullptr,
         {"Invalid \"passphrase\" value: ***..."},
         {"refused-secret", "factory-secret"}},
        {"a stored token refused",
         with(kValid, "\"tok\"", "\"refused-token\""),
         nullptr,
         {"Invalid \"token\" value: ***...", "Loading default for \"token\": \"***\""},
         {"refused-token"}},
        {"a refused passphrase saved",
         kValid,
         save_refused_passphrase,
         {"Invalid \"passphrase\" save attempt with value: ***"},
         {"refused-secret"}},
        {"an unterminated passphrase saved",
         kValid,
         save_unterminated_passphrase,
         {"Invalid \"passphrase\" save attempt with value: ***"},
         {"SSS"}},
        {"a refused token saved",
         kValid,
         save_refused_token,
         {"Invalid \"token\" save attempt with value: ***"},
         {"refused-token"}},
        {"the defaults of a missing file",
         "",
         nullptr,
         {"Loading default for \"passphrase\": \"***\"", "Loading default for \"name\": \"dev\""},
         {"factory-secret"}},
    };
    // A missing action (null act) runs just the load and close.
    for (const SecretCase& c : kCases) {
        run_provider({c.initial.c_str(), nullptr, 1, nullptr, 0, &kAnonymousRoot, c.act});
        const std::vector<std::string> lines = g_log.messages();
        for (const std::string& line : c.log_lines) EXPECT_THAT(lines, Contains(line)) << c.name;
        for (const std::string& secret : c.secrets) {
            // Checked against the whole joined log, so a secret embedded in any line fails the
            // case.
            EXPECT_THAT(g_log.text(), Not(HasSubstr(secret))) << c.name;
        }
    }
}

// ---- Power removal during a save.

struct CutState {
    RamVolumeImage image;
    uint32_t write_calls;
    KeptFile file;
};

// Filled by save_with_power_cut, then read by restart_and_load and the test.
CutState g_cut;

// First start: the provider saves count = 2 over `initial` (null: no file), with the power
// removed after `cut` write calls of the close (UINT32_MAX: never) and `torn` bytes of a write
// cut short still landing; the card's content is kept in g_cut.
void save_with_power_cut(const char* initial, uint32_t cut, uint32_t torn) {
    static const char* file;
    static uint32_t cut_after, torn_bytes;
    file = initial;
    cut_after = cut;
    torn_bytes = torn;
    run_firmware(
        [] {
            Card card;
            if (file) card.ext.put_file(kInner, file);
            start_storage(&card);
            TestSettings settings;
            settings_init(&settings);
            SettingProvider* provider = setting_provider_alloc(kPath, 1, nullptr, 0);
            setting_provider_open(provider);
            setting_provider_load(provider, &kAnonymousRoot, &settings);
            // count 2 differs from the old file's 1 and the default 10, so a later load shows
            // which file survived.
            settings.count = 2;
            setting_provider_save(provider, &kAnonymousRoot, &settings);
            // Zeroed only after the save, so the count and the cut armed below cover only the
            // close's writes. With cut = UINT32_MAX, g_cut.write_calls is the number of writes the
            // close makes.
            card.ext.write_calls = 0;
            card.ext.power_cut_after_writes = cut_after;
            card.ext.power_cut_torn_bytes = torn_bytes;
            setting_provider_close(provider);
            setting_provider_free(provider);
            settings_deinit(&settings);
            g_cut.write_calls = card.ext.write_calls;
            g_cut.file.keep(card.ext, kInner);
            // The image of the card as the power left it. vesk_check stops the run if it cannot be
            // saved.
            vesk_check(card.ext.save_image(&g_cut.image));
        },
        virtual_time());
}

// What the second start observed.
struct Restart {
    Loaded loaded;
    KeptFile file;
    bool leftovers;
};

// Second start on the kept content: open and load, as a service does after a reset.
Restart restart_and_load() {
    static Restart r;
    r = Restart{};
    run_firmware(
        [] {
            Card card;
            // Restores the volume from g_cut.image before the storage starts, as a new start on
            // the same card would find it.
            card.ext.load_image(g_cut.image);
            start_storage(&card);
            TestSettings settings;
            settings_init(&settings);
            SettingProvider* provider = setting_provider_alloc(kPath, 1, nullptr, 0);
            setting_provider_open(provider);
            setting_provider_load(provider, &kAnonymousRoot, &settings);
            setting_provider_free(provider);
            describe(settings, &r.loaded);
            settings_deinit(&settings);
            r.file.keep(card.ext, kInner);
            // A cut may leave ".tmp" or ".old" behind after the first start. The test requires
            // both gone once this open and load have run.
            r.leftovers =
                card.ext.exists("settings.json.tmp") || card.ext.exists("settings.json.old");
        },
        virtual_time());
    return r;
}

// Power removed between any two write calls of a save, and within each write (torn): the next
// start finds exactly the old file or exactly the new one, and no leftovers.
TEST(SettingProvider, PowerRemovalDuringASaveLeavesTheOldOrTheNewFile) {
    // The old file stores count 1, so a restart that loads count=1 found the old file.
    static const std::string kOld =
        document(1, with(kValidValues, "\"count\": 42", "\"count\": 1"));
    struct Scenario {
        const char* name;
        const char* initial;
    };
    const Scenario kScenarios[] = {{"over an old file", kOld.c_str()}, {"first save", nullptr}};
    for (const Scenario& scenario : kScenarios) {
        // A save without a cut: its write calls and the new file.
        save_with_power_cut(scenario.initial, UINT32_MAX, 0);
        const uint32_t writes = g_cut.write_calls;
        const std::string new_file = g_cut.file.text();
        // The loop below cuts after 0 through `writes` calls, so this bounds the number of runs.
        ASSERT_GE(writes, 3u) << scenario.name;
        const Restart clean = restart_and_load();
        const std::string new_loaded = clean.loaded.text;
        EXPECT_THAT(new_loaded, HasSubstr("count=2")) << scenario.name;
        std::vector<std::string> seen_files;
        // Every cut point from before the first write to after the last, each tried cleanly and
        // torn. For example, a 300-byte new file gives torn values of 0 and 150.
        for (uint32_t cut = 0; cut <= writes; ++cut) {
            for (uint32_t torn : {0u, static_cast<uint32_t>(new_file.size() / 2)}) {
                const std::string label = std::string(scenario.name) + ", cut after " +
                                          std::to_string(cut) + " writes, torn " +
                                          std::to_string(torn);
                save_with_power_cut(scenario.initial, cut, torn);
                const Restart r = restart_and_load();
                EXPECT_FALSE(r.leftovers) << label;
                // The old file intact must load count=1. With no initial file and none now, the
                // defaults must load. Any other outcome must be exactly the new file and its load.
                if (scenario.initial && r.file.text() == scenario.initial) {
                    EXPECT_THAT(std::string(r.loaded.text), HasSubstr("count=1")) << label;
                } else if (!scenario.initial && !r.file.exists) {
                    EXPECT_STREQ(r.loaded.text, kDefaultsLoaded) << label;
                } else {
                    EXPECT_EQ(r.file.text(), new_file) << label;
                    EXPECT_EQ(r.loaded.text, new_loaded) << label;
                }
                // Only files that exist are kept. The checks below need both outcomes present and
                // every surviving file to be valid JSON.
                if (r.file.exists) seen_files.push_back(r.file.text());
            }
        }
        // Both outcomes occur: the cuts fall before and after the new file takes the name.
        EXPECT_THAT(seen_files, Contains(new_file)) << scenario.name;
        if (scenario.initial) {
            EXPECT_THAT(seen_files, Contains(std::string(scenario.initial))) << scenario.name;
        }
        // json.tool must accept every surviving file, whether old or new.
        EXPECT_EQ(json_test::json_tool_refusals(seen_files), "") << scenario.name;
    }
}

}  // namespace
