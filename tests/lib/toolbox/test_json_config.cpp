// Configuration files on the storage service over the RAM card: reads with and without defaults,
// writes, files that are missing, empty, not JSON or not an object, files that cannot be read
// (left untouched), failed writes, the one-call helpers and the recovery of a cut replace. What
// the firmware wrote is read back by Python's json module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include <toolbox/storage/json_config.h>
#include <vesk/core/memmgr.h>

#include "json_test_support.h"
#include "storage_test_support.h"

using namespace vesk_test;
using namespace storage_test;
using json_test::KeptFile;

namespace {

// The path the firmware opens; the RAM card's volume holds the same file as kInner.
constexpr char kPath[] = "/ext/config.json";
constexpr char kInner[] = "config.json";

// What the accesses of a case report, as text ("Missing 50 | Ok 20").
struct Outcome {
    // Filled in place by add; size counts the characters written so far.
    char text[512];
    size_t size = 0;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        // Every entry after the first is preceded by " | ", giving texts such as "Ok | Ok".
        if (size) size += snprintf(text + size, sizeof text - size, " | ");
        size += vsnprintf(text + size, sizeof text - size, format, args);
        va_end(args);
    }
    // Built from size, not from a terminating null.
    std::string str() const { return std::string(text, size); }
};

const char* status_name(JsonConfigStatus status) {
    // Statuses are compared by name, so a failing check prints a readable name; "?" stands for a
    // value outside the three.
    switch (status) {
        case JsonConfigStatusOk:
            return "Ok";
        case JsonConfigStatusMissing:
            return "Missing";
        case JsonConfigStatusError:
            return "Error";
    }
    return "?";
}

struct ConfigCase {
    const char* name;
    const char* initial;        // the file's content; null: no file
    void (*setup)(RamVolume*);  // faults to inject, or null
    void (*access)(JsonConfig* config, Outcome* out);
    JsonConfigStatus open_status;
    // The expected text of the Outcome that the access builds.
    const char* outcome;
    JsonConfigStatus free_status;
    const char* written;  // the file afterwards as Python prints it; null: no write call was made
};

// The size of g_results; run_cases refuses longer tables.
constexpr size_t kMaxCases = 24;

struct CaseResult {
    JsonConfigStatus open_status;
    JsonConfigStatus free_status;
    Outcome outcome;
    uint32_t write_calls;
    // The file's content, kept beyond the run for the checks.
    KeptFile file;
};

// Global so the capture-less lambda in run_cases can reach a case's result through a static
// pointer.
CaseResult g_results[kMaxCases];

// Runs every case on a fresh card: the file put in place, the faults set, then open, the accesses
// and free; then checks the statuses, the outcome and the file (through Python).
void run_cases(const ConfigCase* cases, size_t count) {
    // In a void function, ASSERT_LE returns at once, so no case writes past g_results.
    ASSERT_LE(count, kMaxCases);
    static const ConfigCase* current;
    static CaseResult* result;
    for (size_t i = 0; i < count; ++i) {
        current = &cases[i];
        result = &g_results[i];
        *result = CaseResult{};
        run_firmware(
            [] {
                Card card;
                if (current->initial) card.ext.put_file(kInner, current->initial);
                Storage* storage = start_storage(&card);
                (void)storage;
                // Faults are set after start_storage, so they reach only the open, the accesses
                // and the free.
                if (current->setup) current->setup(&card.ext);
                JsonConfig* config = json_config_alloc();
                result->open_status = json_config_open(config, kPath);
                current->access(config, &result->outcome);
                // The free comes last, and write_calls is read after it, so a write made by the
                // free is counted too.
                result->free_status = json_config_free(config);
                result->write_calls = card.ext.write_calls;
                result->file.keep(card.ext, kInner);
            },
            virtual_time());
    }
    // Every case's file is collected, written or not, so that entry i of the Python output belongs
    // to case i.
    std::vector<std::string> written;
    for (size_t i = 0; i < count; ++i) {
        const ConfigCase& c = cases[i];
        const CaseResult& r = g_results[i];
        EXPECT_EQ(status_name(r.open_status), std::string(status_name(c.open_status))) << c.name;
        EXPECT_EQ(r.outcome.str(), c.outcome) << c.name;
        EXPECT_EQ(status_name(r.free_status), std::string(status_name(c.free_status))) << c.name;
        // Where no write is expected, no write call may have been made and the file must be
        // exactly as it was put, or still absent.
        if (c.written == nullptr) {
            EXPECT_EQ(r.write_calls, 0u) << c.name;
            EXPECT_EQ(r.file.exists, c.initial != nullptr) << c.name;
            if (c.initial) {
                EXPECT_EQ(r.file.text(), c.initial) << c.name;
            }
        }
        written.push_back(r.file.text());
    }
    // Every collected file must draw an empty report from json_tool_refusals, untouched ones
    // included.
    EXPECT_EQ(json_test::json_tool_refusals(written), "");
    // Only cases with a written text are compared; the others were checked byte for byte above.
    const std::vector<std::string> compact = json_test::python_json_compact(written);
    ASSERT_EQ(compact.size(), count);
    for (size_t i = 0; i < count; ++i) {
        if (cases[i].written) {
            EXPECT_EQ(compact[i], cases[i].written) << cases[i].name;
        }
    }
}

void read_brightness_default_50(JsonConfig* config, Outcome* out) {
    // Starts at 7 so the outcome shows whether the read set the value: 50 from the default, or 7
    // when nothing was set.
    int value = 7;
    const int fallback = 50;
    const JsonConfigStatus status = json_config_read_int(config, "brightness", &value, &fallback);
    out->add("%s %d", status_name(status), value);
}

void read_brightness_no_default(JsonConfig* config, Outcome* out) {
    int value = 7;
    // A null default: a missing member leaves 7 in place ("Missing 7") and gives the free nothing
    // to write.
    const JsonConfigStatus status = json_config_read_int(config, "brightness", &value, nullptr);
    out->add("%s %d", status_name(status), value);
}

void read_volume_default(JsonConfig* config, Outcome* out) {
    float value = -1;
    const float fallback = 0.75f;
    const JsonConfigStatus status = json_config_read_number(config, "volume", &value, &fallback);
    // %g prints 0.25 and 0.75 without trailing zeros; the float is passed to the variadic call as
    // a double.
    out->add("%s %g", status_name(status), static_cast<double>(value));
}

void read_background_default(JsonConfig* config, Outcome* out) {
    // Starts as "unset", which would show in the outcome if a read left the string alone.
    VeskString* value = vesk_string_alloc_set_str("unset");
    const JsonConfigStatus status = json_config_read_str(config, "background", value, "none");
    out->add("%s %s", status_name(status), vesk_string_get_cstr(value));
    vesk_string_free(value);
}

// Reads of each kind: a usable member is Ok and writes nothing; a missing or mistyped one takes
// the default, which replaces it at the end of the object; without a default nothing changes.
TEST(JsonConfig, ReadsTakeUsableMembersAndWriteDefaultsBack) {
    // A mistyped member counts as missing. Its default replaces it at the end, so {"brightness":
    // "high", "other": 1} becomes {"other":1,"brightness":50}. A fraction is cut to its integer
    // part (2.9 gives 2) and 1e30 saturates at 2147483647. A bool is not a number. "Brightness"
    // stays beside the new "brightness".
    static const ConfigCase kCases[] = {
        {"int from a missing file, with a default", nullptr, nullptr, read_brightness_default_50,
         JsonConfigStatusMissing, "Missing 50", JsonConfigStatusOk, R"({"brightness":50})"},
        {"int stored as a string, with a default", R"({"brightness": "high", "other": 1})", nullptr,
         read_brightness_default_50, JsonConfigStatusOk, "Missing 50", JsonConfigStatusOk,
         R"({"other":1,"brightness":50})"},
        {"missing key, no default", R"({"other": 1})", nullptr, read_brightness_no_default,
         JsonConfigStatusOk, "Missing 7", JsonConfigStatusOk, nullptr},
        {"int present", R"({"brightness": 20})", nullptr, read_brightness_default_50,
         JsonConfigStatusOk, "Ok 20", JsonConfigStatusOk, nullptr},
        {"int from a fraction takes its integer part", R"({"brightness": 2.9})", nullptr,
         read_brightness_no_default, JsonConfigStatusOk, "Ok 2", JsonConfigStatusOk, nullptr},
        {"int beyond the int range saturates", R"({"brightness": 1e30})", nullptr,
         read_brightness_no_default, JsonConfigStatusOk, "Ok 2147483647", JsonConfigStatusOk,
         nullptr},
        {"bool is not a number", R"({"brightness": true})", nullptr, read_brightness_default_50,
         JsonConfigStatusOk, "Missing 50", JsonConfigStatusOk, R"({"brightness":50})"},
        {"number present", R"({"volume": 0.25})", nullptr, read_volume_default, JsonConfigStatusOk,
         "Ok 0.25", JsonConfigStatusOk, nullptr},
        {"number stored as null", R"({"volume": null, "a": "b"})", nullptr, read_volume_default,
         JsonConfigStatusOk, "Missing 0.75", JsonConfigStatusOk, R"({"a":"b","volume":0.75})"},
        {"string present", R"({"background": "/ext/bg.png"})", nullptr, read_background_default,
         JsonConfigStatusOk, "Ok /ext/bg.png", JsonConfigStatusOk, nullptr},
        {"string stored as a number", R"({"background": 3})", nullptr, read_background_default,
         JsonConfigStatusOk, "Missing none", JsonConfigStatusOk, R"({"background":"none"})"},
        {"keys are case-sensitive", R"({"Brightness": 20})", nullptr, read_brightness_default_50,
         JsonConfigStatusOk, "Missing 50", JsonConfigStatusOk,
         R"({"Brightness":20,"brightness":50})"},
    };
    run_cases(kCases, sizeof kCases / sizeof kCases[0]);
}

// Every write replaces the member at the end of the object and rewrites the file, also with the
// value already stored.
TEST(JsonConfig, WritesReplaceMembersAndRewriteTheFile) {
    // Even the value already stored rewrites the file. In "each type" there is no file, so the
    // open is Missing. The bool "on", written first, is replaced by a string and moves to the end,
    // giving gain, mode, level, on, with the inner quotes escaped.
    static const ConfigCase kCases[] = {
        {"the same value again", R"({"brightness": 20})", nullptr,
         [](JsonConfig* c, Outcome* out) {
             out->add("%s", status_name(json_config_write_int(c, "brightness", 20)));
         },
         JsonConfigStatusOk, "Ok", JsonConfigStatusOk, R"({"brightness":20})"},
        {"a member moves to the end", R"({"a": 1, "b": 2})", nullptr,
         [](JsonConfig* c, Outcome* out) {
             out->add("%s", status_name(json_config_write_int(c, "a", 3)));
         },
         JsonConfigStatusOk, "Ok", JsonConfigStatusOk, R"({"b":2,"a":3})"},
        {"each type", nullptr, nullptr,
         [](JsonConfig* c, Outcome* out) {
             out->add("%s", status_name(json_config_write_bool(c, "on", true)));
             out->add("%s", status_name(json_config_write_number(c, "gain", 1.5f)));
             out->add("%s", status_name(json_config_write_str(c, "mode", "key")));
             out->add("%s", status_name(json_config_write_int(c, "level", -4)));
             out->add("%s", status_name(json_config_write_str(c, "on", "text \"quoted\"")));
         },
         JsonConfigStatusMissing, "Ok | Ok | Ok | Ok | Ok", JsonConfigStatusOk,
         R"({"gain":1.5,"mode":"key","level":-4,"on":"text \"quoted\""})"},
    };
    run_cases(kCases, sizeof kCases / sizeof kCases[0]);
}

std::string nested(size_t depth) {
    // depth counts every level including the innermost object: nested(3) is "[[{}]]".
    return std::string(depth - 1, '[') + "{}" + std::string(depth - 1, ']');
}

// A file that holds no usable object opens as an empty one and is written anew by the free.
TEST(JsonConfig, UnusableFilesOpenAsAnEmptyObject) {
    // Inside {"a": ...} the outer object adds one level, so kTooDeep has 17 levels and kDeepest
    // 16, and the parser's limit lies between them.
    static const std::string kTooDeep = "{\"a\": " + nested(16) + "}";
    static const std::string kDeepest = "{\"a\": " + nested(15) + "}";
    // A string of over 70 KiB inside an otherwise well-formed object.
    static const std::string kTooLarge = "{\"a\": \"" + std::string(70 * 1024, 'x') + "\"}";
    // Every unusable file opens as Missing, and the free writes an object anew, even "{}" for a
    // missing file read without a default. The deepest file still allowed opens Ok; read without a
    // default, it is left byte for byte.
    static const ConfigCase kCases[] = {
        {"missing", nullptr, nullptr, read_brightness_no_default, JsonConfigStatusMissing,
         "Missing 7", JsonConfigStatusOk, "{}"},
        {"empty", "", nullptr, read_brightness_default_50, JsonConfigStatusMissing, "Missing 50",
         JsonConfigStatusOk, R"({"brightness":50})"},
        {"not JSON", "brightness = 20", nullptr, read_brightness_default_50,
         JsonConfigStatusMissing, "Missing 50", JsonConfigStatusOk, R"({"brightness":50})"},
        {"text after the object", R"({"brightness": 20} {"x": 1})", nullptr,
         read_brightness_default_50, JsonConfigStatusMissing, "Missing 50", JsonConfigStatusOk,
         R"({"brightness":50})"},
        {"an array root", R"([{"brightness": 20}])", nullptr, read_brightness_default_50,
         JsonConfigStatusMissing, "Missing 50", JsonConfigStatusOk, R"({"brightness":50})"},
        {"a number root", "5", nullptr, read_brightness_default_50, JsonConfigStatusMissing,
         "Missing 50", JsonConfigStatusOk, R"({"brightness":50})"},
        {"a null root", "null", nullptr, read_brightness_default_50, JsonConfigStatusMissing,
         "Missing 50", JsonConfigStatusOk, R"({"brightness":50})"},
        {"a string root", "\"brightness\"", nullptr, read_brightness_default_50,
         JsonConfigStatusMissing, "Missing 50", JsonConfigStatusOk, R"({"brightness":50})"},
        {"nested too deep", kTooDeep.c_str(), nullptr, read_brightness_default_50,
         JsonConfigStatusMissing, "Missing 50", JsonConfigStatusOk, R"({"brightness":50})"},
        {"nested as deep as allowed", kDeepest.c_str(), nullptr, read_brightness_no_default,
         JsonConfigStatusOk, "Missing 7", JsonConfigStatusOk, nullptr},
        {"too large", kTooLarge.c_str(), nullptr, read_brightness_default_50,
         JsonConfigStatusMissing, "Missing 50", JsonConfigStatusOk, R"({"brightness":50})"},
    };
    run_cases(kCases, sizeof kCases / sizeof kCases[0]);
}

void fail_always(RamVolume* volume, RamSlot slot) {
    volume->failing_slot = slot;
    // A count of -1 is used here so that every call of the slot fails, where fail in the
    // file-replace suite fails a single call.
    volume->failing_times = -1;
}

// A file that cannot be opened or read is reported and left as it is: reads give their defaults
// without writing them, writes are refused, the free writes nothing.
TEST(JsonConfig, UnreadableFilesAreLeftUntouched) {
    static const char kStored[] = R"({"brightness": 20})";
    // Once the open fails, each read reports Error but still hands back its default or leaves its
    // start value: 50, 7, 0.75 and "none". The write is refused, and the free reports Ok without
    // writing. Failing reads or size queries make the open itself an Error.
    static const ConfigCase kCases[] = {
        {"open fails", kStored, [](RamVolume* v) { fail_always(v, RamSlotFileOpen); },
         [](JsonConfig* c, Outcome* out) {
             read_brightness_default_50(c, out);
             read_brightness_no_default(c, out);
             read_volume_default(c, out);
             read_background_default(c, out);
             out->add("%s", status_name(json_config_write_int(c, "brightness", 1)));
         },
         JsonConfigStatusError, "Error 50 | Error 7 | Error 0.75 | Error none | Error",
         JsonConfigStatusOk, nullptr},
        {"read fails", kStored, [](RamVolume* v) { fail_always(v, RamSlotFileRead); },
         read_brightness_default_50, JsonConfigStatusError, "Error 50", JsonConfigStatusOk,
         nullptr},
        {"size fails", kStored, [](RamVolume* v) { fail_always(v, RamSlotFileSize); },
         read_brightness_default_50, JsonConfigStatusError, "Error 50", JsonConfigStatusOk,
         nullptr},
    };
    run_cases(kCases, sizeof kCases / sizeof kCases[0]);
}

// A write that cannot complete is an error of the free, and the old file stays whole.
TEST(JsonConfig, FailedWritesKeepTheOldFile) {
    static const char kStored[] = R"({"brightness": 20})";
    // Each write reports Ok because it only changes the object in memory; the replace run by the
    // free fails, so the free reports Error and the stored object stays. A capacity of 40 leaves
    // no room for the object with the long path added.
    static const ConfigCase kCases[] = {
        {"full volume", kStored, [](RamVolume* v) { v->capacity = 40; },
         [](JsonConfig* c, Outcome* out) {
             out->add("%s", status_name(json_config_write_str(c, "background",
                                                              "/ext/a/rather/long/path.png")));
         },
         JsonConfigStatusOk, "Ok", JsonConfigStatusError, R"({"brightness":20})"},
        {"disk error while writing", kStored, [](RamVolume* v) { v->fail_after_bytes = 5; },
         [](JsonConfig* c, Outcome* out) {
             out->add("%s", status_name(json_config_write_int(c, "brightness", 30)));
         },
         JsonConfigStatusOk, "Ok", JsonConfigStatusError, R"({"brightness":20})"},
        {"the temporary file cannot be created", kStored,
         [](RamVolume* v) {
             // Skipping one open lets json_config_open read the file; every open after it fails,
             // including the one for the temporary file.
             v->failing_slot = RamSlotFileOpen;
             v->failing_skip = 1;  // the open for reading
             v->failing_times = -1;
         },
         [](JsonConfig* c, Outcome* out) {
             out->add("%s", status_name(json_config_write_int(c, "brightness", 30)));
         },
         JsonConfigStatusOk, "Ok", JsonConfigStatusError, R"({"brightness":20})"},
        {"the rename fails", kStored, [](RamVolume* v) { fail_always(v, RamSlotRename); },
         [](JsonConfig* c, Outcome* out) {
             out->add("%s", status_name(json_config_write_int(c, "brightness", 30)));
         },
         JsonConfigStatusOk, "Ok", JsonConfigStatusError, R"({"brightness":20})"},
    };
    run_cases(kCases, sizeof kCases / sizeof kCases[0]);
}

struct SingleResult {
    // One status per call, in the order made below.
    JsonConfigStatus status[6];
    int int_value;
    float number_value;
    int failed_int;
    KeptFile file;
    uint32_t write_calls_after_failed_open;
};

// The one-call helpers: a read with a default fills the file in; writes give the free's status;
// after a failed open a read gives its default and a write the error, and nothing is written.
TEST(JsonConfig, OneCallHelpers) {
    static SingleResult r;
    run_firmware(
        [] {
            Card card;
            // No file exists at first, so the first read fills it in.
            start_storage(&card);
            const int fallback = 3;
            const float number_fallback = 0.5f;
            // The default 3 is returned and written as "level":3, which the later write of 4
            // replaces.
            r.status[0] = json_config_read_single_int(kPath, "level", &r.int_value, &fallback);
            r.status[1] = json_config_write_single_str(kPath, "name", "desk");
            r.status[2] = json_config_write_single_number(kPath, "gain", 2.5f);
            r.status[3] = json_config_write_single_int(kPath, "level", 4);
            r.status[4] =
                json_config_read_single_number(kPath, "gain", &r.number_value, &number_fallback);
            r.file.keep(card.ext, kInner);
            // Counted from zero again, so only calls made after the failing open are measured.
            card.ext.write_calls = 0;
            // Every open fails from here on.
            fail_always(&card.ext, RamSlotFileOpen);
            r.failed_int = 0;
            r.status[5] = json_config_read_single_int(kPath, "level", &r.failed_int, &fallback);
            // Its status is not kept; only the write count after it is checked.
            json_config_write_single_int(kPath, "level", 9);
            r.write_calls_after_failed_open = card.ext.write_calls;
        },
        virtual_time());
    EXPECT_EQ(r.status[0], JsonConfigStatusMissing);
    EXPECT_EQ(r.int_value, 3);
    EXPECT_EQ(r.status[1], JsonConfigStatusOk);
    EXPECT_EQ(r.status[2], JsonConfigStatusOk);
    EXPECT_EQ(r.status[3], JsonConfigStatusOk);
    EXPECT_EQ(r.status[4], JsonConfigStatusOk);
    EXPECT_EQ(r.number_value, 2.5f);
    EXPECT_EQ(r.status[5], JsonConfigStatusError);
    EXPECT_EQ(r.failed_int, 3);
    EXPECT_EQ(r.write_calls_after_failed_open, 0u);
    // The level read first creates "level":3 at the start; name and gain follow, and writing 4
    // moves level to the end.
    EXPECT_THAT(json_test::python_json_compact({r.file.text()}),
                ::testing::ElementsAre(R"({"name":"desk","gain":2.5,"level":4})"));
    EXPECT_EQ(json_test::json_tool_refusals({r.file.text()}), "");
}

struct RecoveryResult {
    JsonConfigStatus open_status;
    int value;
    bool temporary_left;
    bool kept_left;
    KeptFile file;
};

// What a replace cut short left is recovered by the next open: a leftover temporary file is
// ignored and removed; a kept old file without the file itself is the file again.
TEST(JsonConfig, OpenRecoversACutReplace) {
    // In the first row a cut temporary sits beside the file; the file stays and the temporary
    // goes. In the second, the file is absent: the kept level 1 wins over a complete temporary
    // level 2. In the third, the file wins and the kept level 0 is removed.
    static const char* const kLeftovers[][3] = {
        // the file, "<file>.tmp", "<file>.old"
        {R"({"level": 1})", R"({"level": 2, "cut)", nullptr},
        {nullptr, R"({"level": 2})", R"({"level": 1})"},
        {R"({"level": 1})", nullptr, R"({"level": 0})"},
    };
    constexpr size_t kCount = sizeof kLeftovers / sizeof kLeftovers[0];
    static RecoveryResult r[kCount];
    static size_t current;
    for (current = 0; current < kCount; ++current) {
        run_firmware(
            [] {
                Card card;
                const char* const* files = kLeftovers[current];
                if (files[0]) card.ext.put_file(kInner, files[0]);
                if (files[1]) card.ext.put_file("config.json.tmp", files[1]);
                if (files[2]) card.ext.put_file("config.json.old", files[2]);
                start_storage(&card);
                RecoveryResult& result = r[current];
                JsonConfig* config = json_config_alloc();
                result.open_status = json_config_open(config, kPath);
                // No default: a member that is already there can change nothing, so the free need
                // not rewrite the file.
                json_config_read_int(config, "level", &result.value, nullptr);
                json_config_free(config);
                result.temporary_left = card.ext.exists("config.json.tmp");
                result.kept_left = card.ext.exists("config.json.old");
                result.file.keep(card.ext, kInner);
            },
            virtual_time());
    }
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(r[i].open_status, JsonConfigStatusOk) << i;
        EXPECT_EQ(r[i].value, 1) << i;
        EXPECT_FALSE(r[i].temporary_left) << i;
        EXPECT_FALSE(r[i].kept_left) << i;
        // The text keeps its original spacing, so the file was restored or kept as it was, not
        // rewritten by the free.
        EXPECT_EQ(r[i].file.text(), R"({"level": 1})") << i;
    }
}

struct HeapFigures {
    size_t before, open, after;
};

// The parsed document lives in the system heap (the device's figures) and is gone after the
// free.
TEST(JsonConfig, DocumentLivesInTheSystemHeap) {
    static HeapFigures heap;
    run_firmware(
        [] {
            Card card;
            // A 4000-character string, so the parsed document needs well over 4000 bytes.
            card.ext.put_file(kInner, "{\"text\": \"" + std::string(4000, 'x') + "\"}");
            start_storage(&card);
            // A first open, for what the service sets up once for a thread.
            JsonConfig* first = json_config_alloc();
            // Opened and freed before the first figure, so what is set up once for the thread is
            // left out of the measurement.
            json_config_open(first, kPath);
            json_config_free(first);
            heap.before = memmgr_get_free_heap();
            JsonConfig* config = json_config_alloc();
            json_config_open(config, kPath);
            heap.open = memmgr_get_free_heap();
            json_config_free(config);
            heap.after = memmgr_get_free_heap();
        },
        virtual_time());
    // The open took more than 4000 bytes of free heap, so the document is in the heap that
    // memmgr_get_free_heap reports.
    EXPECT_LT(heap.open + 4000, heap.before);
    // The free gives back everything the open took.
    EXPECT_EQ(heap.after, heap.before);
}

}  // namespace
