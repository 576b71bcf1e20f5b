// The JSON field reader: one table of member reads over one document (each kind of field with
// its missing, wrong-type, out-of-range, too-long and unknown-name cases, and that a failed read
// leaves its destination alone), the status texts, and a reader's reads in turn (the first
// failure kept with its member's name, later reads skipped, a nested reader failing its outer
// one).
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <string>

#include <toolbox/json_field.h>

namespace {

// The one document every row reads, with a member for each case: 5e9 is above uint32_t's largest
// value, 2.9 is not whole, "null" is a JSON null, "name" has six characters, and "lower" is "mode"
// in lower case.
constexpr char kDocument[] = R"({
    "flag": true, "count": 42, "negative": -3, "fraction": 2.9, "big": 5e9, "null": null,
    "name": "abcdef", "mode": "SIMPLE", "lower": "simple", "inner": {"x": 1}, "list": [1]
})";

// An enum read stores the index of the matching entry, so "SIMPLE" reads as 1.
const char* const kModes[] = {"INFINITE", "SIMPLE", "INTERVAL"};
// A table with a gap: its empty entry matches nothing.
const char* const kGapped[] = {nullptr, "INFINITE", "SIMPLE"};

// Each kind chooses one reader call and one destination type in read(). The trace message prints
// the kind as its integer position in this list.
enum class Kind {
    Bool,
    Percent,  // uint8_t within 0..100
    Uint32,   // the whole type's range
    // Uses the whole uint32_t range, but pulls values outside it to the nearest end instead of
    // refusing them: 5e9 gives 4294967295 and -3 gives 0.
    Uint32Clamped,
    Int32Clamped,  // within -10..10
    Double,
    String6,  // char[7]: at most 6 characters
    String5,  // char[6]
    // Uses the same char[6] as String5, but longer text is cut to five characters instead of
    // refused.
    String5Cut,
    Text5,  // at most 5 characters, not copied
    Mode,
    Gapped,
    Object,
};

// One table row: the reader to use, the member to read, the status it must return, and the text
// read() builds from the destination.
struct Case {
    Kind kind;
    const char* name;
    JsonFieldStatus status;
    const char* value;  // what the destination holds afterwards, as text ("-" untouched)
};

// Worked rows: Percent on 2.9 gives 2. Int32Clamped on 42 gives 10. Every row that fails expects
// "-", which shows the failed read left the destination holding its mark.
const Case kCases[] = {
    {Kind::Bool, "flag", JsonFieldStatusOk, "true"},
    {Kind::Bool, "absent", JsonFieldStatusMissing, "-"},
    {Kind::Bool, "count", JsonFieldStatusWrongType, "-"},
    {Kind::Bool, "null", JsonFieldStatusWrongType, "-"},
    {Kind::Percent, "count", JsonFieldStatusOk, "42"},
    {Kind::Percent, "fraction", JsonFieldStatusOk, "2"},  // toward zero
    {Kind::Percent, "negative", JsonFieldStatusOutOfRange, "-"},
    {Kind::Percent, "big", JsonFieldStatusOutOfRange, "-"},
    {Kind::Percent, "name", JsonFieldStatusWrongType, "-"},
    {Kind::Percent, "flag", JsonFieldStatusWrongType, "-"},
    {Kind::Percent, "absent", JsonFieldStatusMissing, "-"},
    {Kind::Uint32, "big", JsonFieldStatusOutOfRange, "-"},
    {Kind::Uint32, "negative", JsonFieldStatusOutOfRange, "-"},
    {Kind::Uint32Clamped, "big", JsonFieldStatusOk, "4294967295"},
    {Kind::Uint32Clamped, "negative", JsonFieldStatusOk, "0"},
    {Kind::Uint32Clamped, "fraction", JsonFieldStatusOk, "2"},
    {Kind::Uint32Clamped, "null", JsonFieldStatusWrongType, "-"},
    {Kind::Int32Clamped, "count", JsonFieldStatusOk, "10"},
    {Kind::Int32Clamped, "negative", JsonFieldStatusOk, "-3"},
    {Kind::Int32Clamped, "big", JsonFieldStatusOk, "10"},
    {Kind::Double, "fraction", JsonFieldStatusOk, "2.9"},
    {Kind::Double, "name", JsonFieldStatusWrongType, "-"},
    {Kind::String6, "name", JsonFieldStatusOk, "abcdef"},
    {Kind::String5, "name", JsonFieldStatusTooLong, "-"},
    {Kind::String5Cut, "name", JsonFieldStatusOk, "abcde"},
    {Kind::String6, "count", JsonFieldStatusWrongType, "-"},
    {Kind::String6, "absent", JsonFieldStatusMissing, "-"},
    {Kind::Text5, "name", JsonFieldStatusTooLong, "-"},
    {Kind::Text5, "mode", JsonFieldStatusTooLong, "-"},
    {Kind::Text5, "lower", JsonFieldStatusTooLong, "-"},
    {Kind::Text5, "inner", JsonFieldStatusWrongType, "-"},
    {Kind::Mode, "mode", JsonFieldStatusOk, "1"},
    {Kind::Mode, "lower", JsonFieldStatusUnknownName, "-"},  // names are case-sensitive
    {Kind::Mode, "name", JsonFieldStatusUnknownName, "-"},
    {Kind::Mode, "count", JsonFieldStatusWrongType, "-"},
    {Kind::Mode, "absent", JsonFieldStatusMissing, "-"},
    {Kind::Gapped, "mode", JsonFieldStatusOk, "2"},
    {Kind::Object, "inner", JsonFieldStatusOk, "object"},
    {Kind::Object, "list", JsonFieldStatusWrongType, "-"},
    {Kind::Object, "absent", JsonFieldStatusMissing, "-"},
};

// One read of the table's kind. Each destination starts at a mark (77, false, "-", 99, null);
// `value` is "-" while it holds the mark, else what the read left in it.
JsonFieldStatus read(const cJSON* object, const Case& k, std::string* value) {
    // Starts as "-", so a destination still holding its mark, or a case that prints nothing,
    // reports "-".
    char text[32] = "-";
    JsonFieldStatus status = JsonFieldStatusOk;
    // Records the status and prints the destination with "%.10g" unless it still equals the mark
    // 77. Ten significant digits are enough to print 4294967295 exactly and 2.9 as "2.9".
    const auto number = [&](auto out, JsonFieldStatus read_status) {
        status = read_status;
        if (out != 77) snprintf(text, sizeof text, "%.10g", static_cast<double>(out));
    };
    switch (k.kind) {
        case Kind::Bool: {
            // Only true is printed, so a failed read and a read of false both give "-". The table
            // reads only a true member successfully.
            bool b = false;
            status = json_field_read_bool(object, k.name, &b);
            if (b) snprintf(text, sizeof text, "true");
            break;
        }
        case Kind::Percent: {
            uint8_t v = 77;
            // The range {0, 100} accepts 42 and refuses -3 and 5e9 with OutOfRange.
            number(v, json_field_read_number<uint8_t>(object, k.name, &v, {0, 100}));
            break;
        }
        case Kind::Uint32: {
            uint32_t v = 77;
            // With no range given, the whole uint32_t range applies, so -3 and 5e9 are refused.
            number(v, json_field_read_number(object, k.name, &v));
            break;
        }
        case Kind::Uint32Clamped: {
            uint32_t v = 77;
            number(v, json_field_read_number_clamped(object, k.name, &v));
            break;
        }
        case Kind::Int32Clamped: {
            int32_t v = 77;
            // The range {-10, 10} pulls 42 and 5e9 down to 10 and leaves -3 as it is.
            number(v, json_field_read_number_clamped<int32_t>(object, k.name, &v, {-10, 10}));
            break;
        }
        case Kind::Double: {
            double v = 77;
            number(v, json_field_read_number(object, k.name, &v));
            break;
        }
        case Kind::String6:
        case Kind::String5:
        case Kind::String5Cut: {
            // The buffer is always char[7], but String5 and String5Cut pass a size of 6. "abcdef"
            // needs 7 bytes with its terminator, so it fits at 7, is refused at 6, or is cut to
            // "abcde".
            char out[7] = "-";
            const size_t size = k.kind == Kind::String6 ? 7 : 6;
            status = k.kind == Kind::String5Cut
                         ? json_field_read_string_cut(object, k.name, out, size)
                         : json_field_read_string(object, k.name, out, size);
            snprintf(text, sizeof text, "%s", out);
            break;
        }
        case Kind::Text5: {
            const char* out = "-";
            // Every string in the document has six characters, so each Text5 row of a string fails
            // with TooLong. "inner" is an object, so it fails on its type instead.
            status = json_field_read_text(object, k.name, &out, 5);
            snprintf(text, sizeof text, "%s", out);
            break;
        }
        case Kind::Mode:
        case Kind::Gapped: {
            // 99 is the mark. In kGapped the null first entry shifts "SIMPLE" to index 2.
            uint8_t index = 99;
            status = k.kind == Kind::Mode ? json_field_read_enum(object, k.name, kModes, &index)
                                          : json_field_read_enum(object, k.name, kGapped, &index);
            if (index != 99) snprintf(text, sizeof text, "%u", unsigned{index});
            break;
        }
        case Kind::Object: {
            // Stays null when the read fails. On success the member is checked to really be an
            // object, and anything else prints "?".
            const cJSON* inner = nullptr;
            status = json_field_read_object(object, k.name, &inner);
            if (inner != nullptr)
                snprintf(text, sizeof text, "%s", cJSON_IsObject(inner) ? "object" : "?");
            break;
        }
    }
    *value = text;
    return status;
}

// Parses kDocument when a test creates it and frees the tree when it goes out of scope. root is
// null if parsing fails, which the first test checks before reading.
struct Document {
    cJSON* root = cJSON_Parse(kDocument);
    ~Document() { cJSON_Delete(root); }
};

// All rows read the same parsed document. On failure the trace names the member and kind, and the
// status is shown as text.
TEST(JsonField, EachKindOfFieldAndItsFailures) {
    Document doc;
    ASSERT_NE(doc.root, nullptr);
    for (const Case& k : kCases) {
        SCOPED_TRACE(std::string(k.name) + " as kind " + std::to_string(static_cast<int>(k.kind)));
        std::string value;
        const JsonFieldStatus status = read(doc.root, k, &value);
        EXPECT_EQ(status, k.status) << json_field_status_text(status);
        EXPECT_EQ(value, k.value);
    }
}

// The holder of the members must be an object. A null holder counts as Missing and the "list"
// array as WrongType, both for single reads and for a reader's starting status. A reader that
// fails this way has an empty failed_name, because no member was named.
TEST(JsonField, WhatHoldsTheMembersMustBeAnObject) {
    Document doc;
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(doc.root, "list");
    bool b = false;
    EXPECT_EQ(json_field_read_bool(nullptr, "flag", &b), JsonFieldStatusMissing);
    EXPECT_EQ(json_field_read_bool(list, "flag", &b), JsonFieldStatusWrongType);
    EXPECT_EQ(json_field_reader(nullptr).status, JsonFieldStatusMissing);
    EXPECT_EQ(json_field_reader(list).status, JsonFieldStatusWrongType);
    EXPECT_STREQ(json_field_reader(list).failed_name, "");
}

TEST(JsonField, StatusTexts) {
    const struct {
        JsonFieldStatus status;
        const char* text;
    } rows[] = {{JsonFieldStatusOk, "ok"},
                {JsonFieldStatusMissing, "missing"},
                {JsonFieldStatusWrongType, "wrong type"},
                {JsonFieldStatusOutOfRange, "out of range"},
                {JsonFieldStatusTooLong, "too long"},
                {JsonFieldStatusUnknownName, "unknown name"}};
    // Each status is compared against its exact text.
    for (const auto& row : rows) EXPECT_STREQ(json_field_status_text(row.status), row.text);
}

// A reader stops at its first failure and names it; the reads after it leave their
// destinations alone; a nested reader's failure is its outer reader's too.
TEST(JsonField, AReaderKeepsTheFirstFailure) {
    // Each field starts at a mark, so any destination a read did not touch is easy to see.
    Document doc;
    struct {
        bool flag = false;
        uint32_t count = 0;
        char name[4] = "-";
        uint8_t mode = 9;
        int32_t x = 0;
    } got;
    JsonFieldReader reader = json_field_reader(doc.root);
    EXPECT_TRUE(json_field_bool(&reader, "flag", &got.flag));
    EXPECT_TRUE(json_field_number(&reader, "count", &got.count));
    EXPECT_FALSE(json_field_string(&reader, "name", got.name));  // six characters into three
    // On its own this read would succeed, but the reader has already failed, so it is skipped and
    // got.mode keeps 9.
    EXPECT_FALSE(json_field_enum(&reader, "mode", kModes, &got.mode));
    EXPECT_FALSE(json_field_reader_ok(&reader));
    EXPECT_EQ(reader.status, JsonFieldStatusTooLong);
    EXPECT_STREQ(reader.failed_name, "name");
    EXPECT_TRUE(got.flag);
    EXPECT_EQ(got.count, 42u);
    EXPECT_STREQ(got.name, "-");
    EXPECT_EQ(got.mode, 9);

    JsonFieldReader outer = json_field_reader(doc.root);
    // The inner reader reads the "inner" object and is tied to outer, so its failures are passed
    // up to outer.
    JsonFieldReader inner = json_field_object(&outer, "inner");
    EXPECT_TRUE(json_field_number(&inner, "x", &got.x));
    EXPECT_EQ(got.x, 1);
    // A successful inner read leaves the outer reader ok.
    EXPECT_TRUE(json_field_reader_ok(&outer));
    // "x" is a number, so reading it as a bool fails with WrongType. Outer then takes that status,
    // and its failed_name is "x", not "inner".
    EXPECT_FALSE(json_field_bool(&inner, "x", &got.flag));
    EXPECT_EQ(outer.status, JsonFieldStatusWrongType);
    EXPECT_STREQ(outer.failed_name, "x");
    EXPECT_FALSE(json_field_number(&outer, "count", &got.count));  // skipped: the outer failed

    JsonFieldReader missing = json_field_reader(doc.root);
    // A missing object fails both readers with Missing. The outer reader names "absent", and later
    // reads on the inner reader fail.
    JsonFieldReader absent = json_field_object(&missing, "absent");
    EXPECT_EQ(absent.status, JsonFieldStatusMissing);
    EXPECT_EQ(missing.status, JsonFieldStatusMissing);
    EXPECT_STREQ(missing.failed_name, "absent");
    EXPECT_FALSE(json_field_number(&absent, "x", &got.x));
}

}  // namespace
