// The focus timer's profile and snapshot documents: one table of reader and validity cases, the
// writers' exact texts, a seeded round trip over random valid records, a bounded mutation run of
// both readers (truncations and byte flips, under the sanitizers, with the thread's heap balance
// back to zero), and the writers' broken invariants.
//
// Every case runs in a firmware thread (cJSON's memory is the system heap); the records come out
// as plain values and are judged after the run. VORN_TIMER_SEED replays a round trip or
// mutation run with the seed a failure printed.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <vesk/core/memmgr.h>

#include "firmware_test_support.h"
#include "json_test_support.h"
#include "vorn_timer_common.h"
#include "vorn_timer_profile.h"
#include "vorn_timer_snapshot.h"

using namespace vesk_test;

namespace {

// A card id of 36 characters: hex digits of both cases, with dashes at 8, 13, 18 and 23. It is the
// id in every document below, and `card_profile` and the snapshot rows swap it out by text
// replacement.
constexpr char kCard[] = "0123abcd-4567-89ef-ABCD-0123456789EF";

// A text with every occurrence of `from` replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
    // The search resumes just past the inserted text, so a replacement that itself contains `from`
    // is not matched again. Each occurrence is replaced once, from left to right.
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A valid Interval profile whose members stand in the order the rows' replacements expect. When a
// `from` text does not occur, `with` returns the text unchanged, so a row's replacement must match
// this text exactly or the row quietly tests `kProfile` itself.
const std::string kProfile =
    R"({"sort_order":3,"title":"Deep work","id":"0123abcd-4567-89ef-ABCD-0123456789EF",)"
    R"("timer_settings":{"type":"INTERVAL","interval_work_ms":1500000,"interval_rest_ms":300000,)"
    R"("interval_work_cycles_count":4,"is_autostart_enabled":true},)"
    R"("vorn_bar_settings":{"theme":"forest","show_work_phase_only":true,)"
    R"("trigger_smart_home":false},"profile_timestamp_ms":1767225600123})";

// Replaces the whole `timer_settings` object. The `from` text must equal the one inside `kProfile`
// character for character.
std::string profile_with_timer(const std::string& timer_settings) {
    return with(kProfile,
                R"({"type":"INTERVAL","interval_work_ms":1500000,"interval_rest_ms":300000,)"
                R"("interval_work_cycles_count":4,"is_autostart_enabled":true})",
                timer_settings);
}

// Takes 64-bit values so rows can write numbers past what the record holds. Autostart is always
// false here.
std::string interval_timer(uint64_t work, uint64_t rest, uint64_t cycles) {
    return R"({"type":"INTERVAL","interval_work_ms":)" + std::to_string(work) +
           R"(,"interval_rest_ms":)" + std::to_string(rest) + R"(,"interval_work_cycles_count":)" +
           std::to_string(cycles) + R"(,"is_autostart_enabled":false})";
}

// The look as a bare member, with no surrounding braces, so it can be spliced into a snapshot's
// inner object after a comma.
const std::string kLook =
    R"("vorn_bar_settings":{"theme":"forest","show_work_phase_only":true,"trigger_smart_home":false})";

// Wraps the inner members in the `snapshot` object and adds the fixed snapshot time stamp that the
// NOT_STARTED row checks.
std::string snapshot_doc(const std::string& inner) {
    return R"({"snapshot":{)" + inner + R"(},"snapshot_timestamp_ms":1767225600000})";
}

// A paused Interval snapshot whose configuration is 1,200,000 ms of work, 300,000 ms of rest and
// 35 cycles. The rows vary only the index, the total and the time left.
std::string interval_snapshot(uint32_t index, uint32_t total, uint32_t left) {
    return snapshot_doc(R"("type":"INTERVAL","card_id":")" + std::string(kCard) +
                        R"(","is_paused":true,"current_interval":)" + std::to_string(index) +
                        R"(,"current_interval_time_total_ms":)" + std::to_string(total) +
                        R"(,"current_interval_time_left_ms":)" + std::to_string(left) +
                        R"(,"interval_settings":)" + interval_timer(1200000, 300000, 35) + "," +
                        kLook);
}

// The time left is passed as text, so rows can give a negative number or one past the limit
// without a conversion first.
std::string simple_snapshot(const std::string& left) {
    return snapshot_doc(R"("type":"SIMPLE","card_id":")" + std::string(kCard) +
                        R"(","is_paused":false,"time_left_ms":)" + left + "," + kLook);
}

// An Infinite profile with its id replaced. `kCard` occurs once in that text, as the `id` member.
std::string card_profile(const std::string& card) {
    return with(profile_with_timer(R"({"type":"INFINITE"})"), kCard, card);
}

// ---- One table of the reader's and the validity rules' cases.

struct Row {
    // Shown by `SCOPED_TRACE`, so a failing expectation names its row.
    const char* name;
    bool profile;  // a profile document, else a snapshot document
    // The whole document, judged under its own length by the reader.
    std::string text;
    // What the reader must return. The validity and the check are judged only when this and the
    // actual result are both true.
    bool reads;
    bool valid;  // judged when it reads
    // What the record read must hold (when it reads); null for nothing further.
    void (*check)(const VornTimerProfile&, const VornTimerSnapshot&);
};

// One per row, filled inside the firmware run and compared against its row only after the run
// returns.
struct Outcome {
    bool reads;
    bool valid;
    VornTimerProfile profile;
    VornTimerSnapshot snapshot;
};

// Longer than the fields they are read into: the title keeps 128 characters and the theme keeps
// 64, as rows below check.
const std::string k200(200, 't');
const std::string k70(70, 'h');

// Every check is a lambda without captures, so it converts to the plain function pointer that
// `Row` holds.
std::vector<Row> rows() {
    const std::string infinite = profile_with_timer(R"({"type":"INFINITE"})");
    return {
        {"profile as written", true, kProfile, true, true,
         [](const VornTimerProfile& p, const VornTimerSnapshot&) {
             // Every member of `kProfile` must come through with its written value, including the
             // 64-bit time stamp.
             EXPECT_EQ(p.metadata.sort_order, 3);
             EXPECT_STREQ(p.metadata.title, "Deep work");
             EXPECT_STREQ(p.metadata.card_id, kCard);
             EXPECT_EQ(p.timer_config.mode, VornTimerModeInterval);
             EXPECT_EQ(p.timer_config.interval.work_time_ms, 1500000u);
             EXPECT_EQ(p.timer_config.interval.rest_time_ms, 300000u);
             EXPECT_EQ(p.timer_config.interval.cycles_count, 4u);
             EXPECT_TRUE(p.timer_config.interval.is_autostart_enabled);
             EXPECT_STREQ(p.app_config.theme_name, "forest");
             EXPECT_TRUE(p.app_config.is_show_work_only_enabled);
             EXPECT_FALSE(p.app_config.is_smart_home_enabled);
             EXPECT_EQ(p.timestamp_ms, 1767225600123);
         }},
        {"timer_settings INFINITE and nothing else", true, infinite, true, true,
         [](const VornTimerProfile& p, const VornTimerSnapshot&) {
             // Only the mode is checked: an Infinite timer needs no further members in
             // `timer_settings`.
             EXPECT_EQ(p.timer_config.mode, VornTimerModeInfinite);
         }},
        {"mode name in lower case", true,
         profile_with_timer(R"({"type":"simple","total_time_ms":5})"), false, false, nullptr},
        {"unknown mode name", true, profile_with_timer(R"({"type":"COUNTDOWN"})"), false, false,
         nullptr},
        {"title of 200 characters keeps 128", true, with(kProfile, "Deep work", k200), true, true,
         [](const VornTimerProfile& p, const VornTimerSnapshot&) {
             // The reader cuts a long title to the field's 128 characters instead of refusing the
             // document, and the cut record is still valid.
             EXPECT_EQ(std::string(p.metadata.title), std::string(128, 't'));
         }},
        {"theme of 70 characters keeps 64", true, with(kProfile, "forest", k70), true, true,
         [](const VornTimerProfile& p, const VornTimerSnapshot&) {
             // A 70-character theme is cut to 64 characters; the 64-character row below shows that
             // length is accepted.
             EXPECT_EQ(std::string(p.app_config.theme_name), std::string(64, 'h'));
         }},
        // Theme names: one folder's name below the themes folder, never a way out of it.
        {"theme of 64 characters", true, with(kProfile, "forest", std::string(64, 'h')), true, true,
         nullptr},
        {"theme with one dot", true, with(kProfile, "forest", "forest.v2"), true, true, nullptr},
        {"empty theme", true, with(kProfile, "forest", ""), true, true, nullptr},
        {"theme leading up", true, with(kProfile, "forest", "../../apps_data"), true, false,
         nullptr},
        {"theme of two parts", true, with(kProfile, "forest", "a/b"), true, false, nullptr},
        {"theme with a backslash", true, with(kProfile, "forest", "a\\\\b"), true, false, nullptr},
        {"theme of two dots", true, with(kProfile, "forest", ".."), true, false, nullptr},
        {"theme with two dots inside", true, with(kProfile, "forest", "a..b"), true, false,
         nullptr},
        {"theme with a control character", true, with(kProfile, "forest", "fo\\u0001rest"), true,
         false, nullptr},
        {"theme with DEL", true, with(kProfile, "forest", "fo\x7frest"), true, false, nullptr},
        {"snapshot theme leading up", false, with(simple_snapshot("5"), "forest", "../x"), true,
         false, nullptr},
        {"Interval snapshot theme of two parts", false,
         with(interval_snapshot(0, 300000, 300000), "forest", "a/b"), true, false, nullptr},
        {"NOT_STARTED theme is not looked at", false,
         snapshot_doc(R"("type":"NOT_STARTED",)" + with(kLook, "forest", "../x")), true, true,
         nullptr},
        {"id of 37 characters keeps 36 and is valid", true, card_profile(std::string(kCard) + "7"),
         true, true,
         [](const VornTimerProfile& p, const VornTimerSnapshot&) {
             // A 37-character id in a profile is cut to its first 36 characters, which still have
             // the right shape. The same id in a snapshot does not read at all, as a later row
             // shows.
             EXPECT_STREQ(p.metadata.card_id, kCard);
         }},
        {"id with '-' at 9 instead of 8", true,
         card_profile("0123abcdd-567-89ef-ABCD-0123456789EF"), true, false, nullptr},
        {"id with a 'g'", true, card_profile("0123abcg-4567-89ef-ABCD-0123456789EF"), true, false,
         nullptr},
        {"id of upper-case digits", true, card_profile("0123ABCD-4567-89EF-ABCD-0123456789EF"),
         true, true, nullptr},
        {"id of 35 characters", true, card_profile("0123abcd-4567-89ef-ABCD-0123456789E"), true,
         false, nullptr},
        {"empty id", true, card_profile(""), true, false, nullptr},
        {"Simple of 86,400,000 ms", true,
         profile_with_timer(R"({"type":"SIMPLE","total_time_ms":86400000})"), true, true, nullptr},
        {"Simple of 86,400,001 ms", true,
         profile_with_timer(R"({"type":"SIMPLE","total_time_ms":86400001})"), true, false, nullptr},
        {"Simple of -5 ms reads as 0", true,
         profile_with_timer(R"({"type":"SIMPLE","total_time_ms":-5})"), true, true,
         [](const VornTimerProfile& p, const VornTimerSnapshot&) {
             // A negative total is clamped to zero rather than refused, and zero is a valid Simple
             // length.
             EXPECT_EQ(p.timer_config.simple.total_time_ms, 0u);
         }},
        {"Simple without total_time_ms", true, profile_with_timer(R"({"type":"SIMPLE"})"), false,
         false, nullptr},
        {"Simple of 5e9 ms saturates", true,
         profile_with_timer(R"({"type":"SIMPLE","total_time_ms":5e9})"), true, false,
         [](const VornTimerProfile& p, const VornTimerSnapshot&) {
             // 5e9 does not fit the 32-bit field, so it saturates to UINT32_MAX. The record then
             // fails validity, being above 86,400,000 ms.
             EXPECT_EQ(p.timer_config.simple.total_time_ms, UINT32_MAX);
         }},
        {"Simple of 1.9 ms goes toward zero", true,
         profile_with_timer(R"({"type":"SIMPLE","total_time_ms":1.9})"), true, true,
         [](const VornTimerProfile& p, const VornTimerSnapshot&) {
             // Fractions are cut toward zero, so 1.9 becomes 1 and not 2.
             EXPECT_EQ(p.timer_config.simple.total_time_ms, 1u);
         }},
        {"Interval of 1 cycle", true, profile_with_timer(interval_timer(300000, 300000, 1)), true,
         false, nullptr},
        {"Interval of 2 cycles", true, profile_with_timer(interval_timer(300000, 300000, 2)), true,
         true, nullptr},
        {"Interval of 35 cycles", true, profile_with_timer(interval_timer(300000, 300000, 35)),
         true, true, nullptr},
        {"Interval of 36 cycles", true, profile_with_timer(interval_timer(300000, 300000, 36)),
         true, false, nullptr},
        {"work of 299,999 ms", true, profile_with_timer(interval_timer(299999, 300000, 3)), true,
         false, nullptr},
        {"work of 28,800,000 ms", true, profile_with_timer(interval_timer(28800000, 300000, 3)),
         true, true, nullptr},
        {"work of 28,800,001 ms", true, profile_with_timer(interval_timer(28800001, 300000, 3)),
         true, false, nullptr},
        {"rest of 299,999 ms", true, profile_with_timer(interval_timer(300000, 299999, 3)), true,
         false, nullptr},
        {"rest of 28,800,001 ms", true, profile_with_timer(interval_timer(300000, 28800001, 3)),
         true, false, nullptr},
        {"Interval autostart as a number", true,
         with(kProfile, R"("is_autostart_enabled":true)", R"("is_autostart_enabled":1)"), false,
         false, nullptr},
        {"sort_order past int32 saturates", true,
         with(kProfile, R"("sort_order":3)", R"("sort_order":1e12)"), true, true,
         [](const VornTimerProfile& p, const VornTimerSnapshot&) {
             // A sort order past the int32 range saturates to INT32_MAX and is still valid.
             EXPECT_EQ(p.metadata.sort_order, INT32_MAX);
         }},
        {"sort_order below int32 saturates", true,
         with(kProfile, R"("sort_order":3)", R"("sort_order":-1e12)"), true, true,
         [](const VornTimerProfile& p, const VornTimerSnapshot&) {
             // The same holds below the range: it saturates to INT32_MIN.
             EXPECT_EQ(p.metadata.sort_order, INT32_MIN);
         }},
        {"time stamp past int64 saturates", true, with(kProfile, "1767225600123", "1e30"), true,
         true,
         [](const VornTimerProfile& p, const VornTimerSnapshot&) {
             // 1e30 saturates to INT64_MAX instead of wrapping.
             EXPECT_EQ(p.timestamp_ms, INT64_MAX);
         }},
        {"negative time stamp", true, with(kProfile, "1767225600123", "-42"), true, true,
         [](const VornTimerProfile& p, const VornTimerSnapshot&) {
             // Negative time stamps are kept as written, with no clamp to zero.
             EXPECT_EQ(p.timestamp_ms, -42);
         }},
        {"member named Title", true, with(kProfile, R"("title")", R"("Title")"), false, false,
         nullptr},
        {"sort_order as text", true, with(kProfile, R"("sort_order":3)", R"("sort_order":"3")"),
         false, false, nullptr},
        {"look without trigger_smart_home", true,
         with(kProfile, R"(,"trigger_smart_home":false)", ""), false, false, nullptr},
        {"no profile_timestamp_ms", true,
         with(kProfile, R"(,"profile_timestamp_ms":1767225600123)", ""), false, false, nullptr},
        {"root is an array", true, "[" + kProfile + "]", false, false, nullptr},
        {"trailing text after the document", true, kProfile + "x", false, false, nullptr},
        {"white space around the document", true, " \r\n" + kProfile + "\n ", true, true, nullptr},
        {"nested 17 deep (the root counts)", true,
         with(kProfile, R"("title":"Deep work")",
              R"("title":"Deep work","x":)" + std::string(15, '[') + "{}" + std::string(15, ']')),
         false, false, nullptr},
        {"nested 16 deep is read", true,
         with(kProfile, R"("title":"Deep work")",
              R"("title":"Deep work","x":)" + std::string(14, '[') + "{}" + std::string(14, ']')),
         true, true, nullptr},
        {"empty text", true, "", false, false, nullptr},

        {"NOT_STARTED without card_id", false, snapshot_doc(R"("type":"NOT_STARTED",)" + kLook),
         true, true,
         [](const VornTimerProfile&, const VornTimerSnapshot& s) {
             // A NOT_STARTED snapshot needs neither `card_id` nor `is_paused`, and it still
             // carries the look and the time stamp.
             EXPECT_EQ(s.type, VornTimerSnapshotTypeNotStarted);
             EXPECT_STREQ(s.app_config.theme_name, "forest");
             EXPECT_EQ(s.timestamp_ms, 1767225600000);
         }},
        {"snapshot without vorn_bar_settings has the default look", false,
         snapshot_doc(R"("type":"INFINITE","card_id":")" + std::string(kCard) +
                      R"(","is_paused":true)"),
         true, true,
         [](const VornTimerProfile&, const VornTimerSnapshot& s) {
             // With no `vorn_bar_settings`, the reader fills in a default look: theme "vorn",
             // smart home on and show-work-only off.
             EXPECT_EQ(s.type, VornTimerSnapshotTypeInfinite);
             EXPECT_TRUE(s.common.is_paused);
             EXPECT_STREQ(s.app_config.theme_name, "vorn");
             EXPECT_TRUE(s.app_config.is_smart_home_enabled);
             EXPECT_FALSE(s.app_config.is_show_work_only_enabled);
         }},
        {"a partly read look is replaced whole", false,
         with(simple_snapshot("60000"), R"("trigger_smart_home":false)",
              R"("trigger_smart_home":0)"),
         true, true,
         [](const VornTimerProfile&, const VornTimerSnapshot& s) {
             // One member of the wrong kind (0 for a boolean) discards the whole look for the
             // default one, while the rest of the snapshot, such as the time left, still reads.
             EXPECT_STREQ(s.app_config.theme_name, "vorn");
             EXPECT_FALSE(s.app_config.is_show_work_only_enabled);
             EXPECT_EQ(s.simple.time_left_ms, 60000u);
         }},
        {"Simple snapshot of 86,400,001 ms left", false, simple_snapshot("86400001"), true, false,
         nullptr},
        {"Simple snapshot of -1 ms left reads as 0", false, simple_snapshot("-1"), true, true,
         [](const VornTimerProfile&, const VornTimerSnapshot& s) {
             // As in profiles, a negative time left is clamped to zero.
             EXPECT_EQ(s.simple.time_left_ms, 0u);
         }},
        {"Simple snapshot without time_left_ms", false,
         with(simple_snapshot("5"), R"(,"time_left_ms":5)", ""), false, false, nullptr},
        {"Interval index 68", false, interval_snapshot(68, 300000, 300000), true, true,
         [](const VornTimerProfile&, const VornTimerSnapshot& s) {
             // With 35 cycles, index 68 (2 × 35 − 2) is the last work interval, so 68 is valid and
             // 69 is not.
             EXPECT_EQ(s.type, VornTimerSnapshotTypeInterval);
             EXPECT_EQ(s.interval.state.index, 68u);
             EXPECT_EQ(s.interval.config.cycles_count, 35u);
             EXPECT_TRUE(s.common.is_paused);
         }},
        {"Interval index 69", false, interval_snapshot(69, 300000, 300000), true, false, nullptr},
        {"Interval left above total", false, interval_snapshot(1, 300000, 300001), true, false,
         nullptr},
        {"Interval left 28,800,001 ms under a larger total", false,
         interval_snapshot(1, 30000000, 28800001), true, false, nullptr},
        {"Interval left 28,800,000 ms under a larger total", false,
         interval_snapshot(1, 30000000, 28800000), true, true, nullptr},
        {"Interval with an invalid configuration", false,
         with(interval_snapshot(0, 300000, 300000), R"("interval_work_cycles_count":35)",
              R"("interval_work_cycles_count":1)"),
         true, false, nullptr},
        {"Interval without interval_settings", false,
         with(interval_snapshot(0, 300000, 300000),
              R"(,"interval_settings":)" + interval_timer(1200000, 300000, 35), ""),
         false, false, nullptr},
        {"snapshot card_id of 37 characters", false,
         with(simple_snapshot("5"), kCard, std::string(kCard) + "0"), false, false, nullptr},
        {"snapshot card_id of 35 characters", false,
         with(simple_snapshot("5"), kCard, std::string(kCard).substr(1)), false, false, nullptr},
        {"snapshot card_id with a 'g'", false,
         with(simple_snapshot("5"), kCard, "0123abcg-4567-89ef-ABCD-0123456789EF"), true, false,
         nullptr},
        {"snapshot without is_paused", false,
         with(simple_snapshot("5"), R"("is_paused":false,)", ""), false, false, nullptr},
        {"unknown snapshot type", false, with(simple_snapshot("5"), "SIMPLE", "PAUSED"), false,
         false, nullptr},
        {"snapshot type as a number", false,
         with(simple_snapshot("5"), R"("type":"SIMPLE")", R"("type":2)"), false, false, nullptr},
        {"snapshot without type", false, with(simple_snapshot("5"), R"("type":"SIMPLE",)", ""),
         false, false, nullptr},
        {"snapshot root is an array", false, "[" + simple_snapshot("5") + "]", false, false,
         nullptr},
        {"snapshot member is not an object", false,
         R"({"snapshot":"SIMPLE","snapshot_timestamp_ms":1})", false, false, nullptr},
        {"no snapshot_timestamp_ms", false,
         with(simple_snapshot("5"), R"(,"snapshot_timestamp_ms":1767225600000)", ""), false, false,
         nullptr},
    };
}

TEST(VornTimerDocuments, ReaderAndValidityTable) {
    const std::vector<Row> table = rows();
    // `outcomes` is filled inside `run_firmware` and read after it, so every gtest expectation
    // runs outside the firmware thread.
    static std::vector<Outcome> outcomes;
    // Resets every outcome, so a repeated run of the test starts from zeroed records.
    outcomes.assign(table.size(), Outcome{});
    run_firmware([&] {
        for (size_t i = 0; i < table.size(); ++i) {
            Outcome& o = outcomes[i];
            // The text as a buffer of its own length, with no terminator after it.
            const std::string& text = table[i].text;
            if (table[i].profile) {
                o.reads = vorn_timer_profile_deserialize(&o.profile, text.data(), text.size());
                // Validity is asked only of a record that read; an unread record stays invalid.
                o.valid = o.reads && vorn_timer_profile_is_valid(&o.profile);
            } else {
                o.reads = vorn_timer_snapshot_deserialize(&o.snapshot, text.data(), text.size());
                o.valid = o.reads && vorn_timer_snapshot_is_valid(&o.snapshot);
            }
        }
    });
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(outcomes[i].reads, table[i].reads);
        // A mismatch in `reads` has already failed above, so validity and the check are only
        // judged when both sides expect a record.
        if (!table[i].reads || !outcomes[i].reads) continue;
        EXPECT_EQ(outcomes[i].valid, table[i].valid);
        // The check receives both records, and only the one matching the row's document kind holds
        // anything.
        if (table[i].check) table[i].check(outcomes[i].profile, outcomes[i].snapshot);
    }
}

// The length bounds the text: a document followed by other bytes reads when the length ends
// at the document, and a cut one does not.
TEST(VornTimerDocuments, TheLengthBoundsTheText) {
    static bool whole, cut;
    // The profile followed by an unclosed object. A length that ends at the profile must ignore
    // everything after it.
    const std::string text = kProfile + "{garbage";
    run_firmware([&] {
        VornTimerProfile p = {};
        // The same record is reused for both calls; only their boolean results are compared.
        whole = vorn_timer_profile_deserialize(&p, text.data(), kProfile.size());
        // One byte short drops the closing brace, so the document is incomplete and must not read.
        cut = vorn_timer_profile_deserialize(&p, text.data(), kProfile.size() - 1);
    });
    EXPECT_TRUE(whole);
    EXPECT_FALSE(cut);
}

// Calls the shape rule directly, without a firmware run or a document around it.
TEST(VornTimerDocuments, CardIdShape) {
    const struct {
        const char* id;
        bool valid;
    } cases[] = {
        {"00000000-0000-0000-0000-000000000000", true},
        {"ffffffff-FFFF-aaaa-AAAA-0123456789ab", true},
        {"00000000-0000-0000-0000-00000000000", false},    // 35
        {"00000000-0000-0000-0000-0000000000000", false},  // 37
        {"000000000-000-0000-0000-000000000000", false},   // '-' at 9
        {"00000000-0000-0000-0000-00000000000g", false},
        {"00000000_0000-0000-0000-000000000000", false},
        {"00000000-0000-0000-0000-00000000000-", false},
        {"", false},
    };
    // The id is streamed with the failure, so a failing case shows which shape was judged wrongly.
    for (const auto& c : cases)
        EXPECT_EQ(vorn_timer_common_is_valid_card_id(c.id), c.valid) << c.id;
}

// The theme name as the records hold it: a field of 65 bytes with no terminator is longer than
// any name, and never read past.
TEST(VornTimerDocuments, ThemeNameShape) {
    // Cases that are valid, such as ".hidden" and an empty name, show that the rule refuses only
    // "..", path separators and control or DEL bytes.
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"forest", true},      {std::string(64, 'x'), true},
        {".hidden", true},     {"", true},
        {"..", false},         {"a/b", false},
        {"a\\b", false},       {"\x1b[0m", false},
        {"forest\x7f", false},
    };
    for (const auto& c : cases) {
        VornAppConfig look = {};
        // No terminator is copied; the zero-initialised field supplies it. The 64-character case
        // fills every byte but the last.
        memcpy(look.theme_name, c.name.data(), c.name.size());
        // The field size is passed as the bound, so the rule reads no further than the field.
        EXPECT_EQ(vorn_timer_common_is_valid_theme_name(look.theme_name, sizeof look.theme_name),
                  c.valid)
            << c.name;
    }
    VornAppConfig full;
    // All 65 bytes are 'x', with no terminator anywhere. The rule must stop at the bound and call
    // the name invalid.
    memset(full.theme_name, 'x', sizeof full.theme_name);
    EXPECT_FALSE(vorn_timer_common_is_valid_theme_name(full.theme_name, sizeof full.theme_name));
    // A zeroed profile with a well-formed id, so the unterminated theme is the only thing that can
    // make it invalid.
    VornTimerProfile profile = {};
    strcpy(profile.metadata.card_id, kCard);
    profile.app_config = full;
    EXPECT_FALSE(vorn_timer_profile_is_valid(&profile));
}

// ---- The writers' exact texts.

constexpr char kGoldenProfile[] =
    R"({"sort_order":-1,"title":"vorn","id":"00000000-0000-0000-0000-000000000000","timer_settings":{"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,"interval_work_cycles_count":3,"is_autostart_enabled":false},"vorn_bar_settings":{"theme":"vorn","show_work_phase_only":false,"trigger_smart_home":true},"profile_timestamp_ms":0})";
constexpr char kGoldenSnapshot[] =
    R"({"snapshot":{"type":"INTERVAL","card_id":"00000000-0000-0000-0000-000000000000","is_paused":false,"current_interval":1,"current_interval_time_total_ms":300000,"current_interval_time_left_ms":250000,"interval_settings":{"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,"interval_work_cycles_count":3,"is_autostart_enabled":false},"vorn_bar_settings":{"theme":"vorn","show_work_phase_only":false,"trigger_smart_home":true}},"snapshot_timestamp_ms":1767225600000})";

// In field order: theme name, smart home, then show-work-only. The golden texts show
// `trigger_smart_home` true and `show_work_phase_only` false.
const VornAppConfig kVornLook = {"vorn", true, false};
// Work, rest, cycle count and autostart, in the record's field order.
const VornTimerIntervalConfig kVornInterval = {1200000, 300000, 3, false};

// The fields left zeroed give the golden text's `profile_timestamp_ms` of 0.
VornTimerProfile vorn_slot_profile() {
    VornTimerProfile p = {};
    p.app_config = kVornLook;
    p.timer_config.mode = VornTimerModeInterval;
    p.timer_config.interval = kVornInterval;
    p.metadata.sort_order = -1;
    strcpy(p.metadata.title, "vorn");
    strcpy(p.metadata.card_id, "00000000-0000-0000-0000-000000000000");
    return p;
}

// Index 1 with 250,000 of 300,000 ms left. `is_paused` stays false from the zero initialisation,
// as the golden text shows.
VornTimerSnapshot interval_rest_snapshot() {
    VornTimerSnapshot s = {};
    s.type = VornTimerSnapshotTypeInterval;
    strcpy(s.common.card_id, "00000000-0000-0000-0000-000000000000");
    s.interval.state = {1, 300000, 250000};
    s.interval.config = kVornInterval;
    s.app_config = kVornLook;
    s.timestamp_ms = 1767225600000;
    return s;
}

// Four writer outputs kept in static storage past the firmware run. `snprintf` cuts any text past
// 1,023 bytes.
struct Texts {
    char text[4][1024];
};

TEST(VornTimerDocuments, WritersGiveTheGoldenTexts) {
    static Texts out;
    run_firmware([] {
        const VornTimerProfile profile = vorn_slot_profile();
        VornTimerSnapshot snapshot = interval_rest_snapshot();
        // Copies the text and frees it with `cJSON_free`, so each writer's result is released
        // inside the run.
        const auto keep = [](char* into, char* text) {
            snprintf(into, 1024, "%s", text);
            cJSON_free(text);
        };
        keep(out.text[0], vorn_timer_profile_serialize(&profile));
        keep(out.text[1], vorn_timer_snapshot_serialize(&snapshot));
        // NotStarted writes only its type and the look, whatever the union holds.
        snapshot.type = VornTimerSnapshotTypeNotStarted;
        // The card id and interval state are still set in the union, yet the expected text holds
        // only the type and the look.
        keep(out.text[2], vorn_timer_snapshot_serialize(&snapshot));
        // A Simple profile and an Infinite snapshot.
        VornTimerProfile simple = profile;
        simple.timer_config.mode = VornTimerModeSimple;
        simple.timer_config.simple.total_time_ms = 86400000;
        // A negative time stamp must be written as written, here -3.
        simple.timestamp_ms = -3;
        keep(out.text[3], vorn_timer_profile_serialize(&simple));
    });
    EXPECT_STREQ(out.text[0], kGoldenProfile);
    EXPECT_STREQ(out.text[1], kGoldenSnapshot);
    EXPECT_STREQ(
        out.text[2],
        R"({"snapshot":{"type":"NOT_STARTED","vorn_bar_settings":{"theme":"vorn","show_work_phase_only":false,"trigger_smart_home":true}},"snapshot_timestamp_ms":1767225600000})");
    EXPECT_STREQ(
        out.text[3],
        R"({"sort_order":-1,"title":"vorn","id":"00000000-0000-0000-0000-000000000000","timer_settings":{"type":"SIMPLE","total_time_ms":86400000},"vorn_bar_settings":{"theme":"vorn","show_work_phase_only":false,"trigger_smart_home":true},"profile_timestamp_ms":-3})");
    // Python's json module reads both golden texts as the same documents.
    const auto compact = json_test::python_json_compact({kGoldenProfile, kGoldenSnapshot});
    ASSERT_EQ(compact.size(), 2u);
    EXPECT_EQ(compact[0], kGoldenProfile);
    EXPECT_EQ(compact[1], kGoldenSnapshot);
}

TEST(VornTimerDocuments, WritersStopOnAModeOrTypeOutsideTheModel) {
    // Each case runs in a child process that must exit with the crash code and print the failed
    // check's message.
    EXPECT_EXIT(run_firmware([] {
                    VornTimerProfile p = vorn_slot_profile();
                    p.timer_config.mode = VornTimerModeMax;
                    vorn_timer_profile_serialize(&p);
                }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
    EXPECT_EXIT(run_firmware([] {
                    VornTimerSnapshot s = interval_rest_snapshot();
                    s.type = VornTimerSnapshotTypeMax;
                    vorn_timer_snapshot_serialize(&s);
                }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
    // Validity on a null record is a checked precondition, not a false result.
    EXPECT_EXIT(run_firmware([] { vorn_timer_snapshot_is_valid(nullptr); }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
}

// ---- Random valid records.

uint32_t seed_of_run() {
    const char* text = getenv("VORN_TIMER_SEED");
    // `strtoul` with base 0 takes decimal, 0x-hex or 0-octal. Without the variable, every run
    // draws a fresh seed, which the trace prints.
    return text ? static_cast<uint32_t>(strtoul(text, nullptr, 0)) : std::random_device{}();
}

// Builds only valid records, so every one must survive the round trip unchanged.
struct Random {
    std::mt19937 engine;
    explicit Random(uint32_t seed) : engine(seed) {}
    // Both bounds are inclusive.
    uint32_t range(uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(engine);
    }
    bool coin() { return range(0, 1) == 1; }
    // Time stamps of up to 15 digits (some 31,000 years either side of 1970): cJSON prints
    // numbers with 15 significant digits whenever that reads back within a rounding error, so
    // 16-digit ones need not come back exactly.
    int64_t timestamp() {
        // Fifteen nines, the largest 15-digit magnitude.
        constexpr int64_t kBound = 999999999999999;
        return std::uniform_int_distribution<int64_t>(-kBound, kBound)(engine);
    }
    // Text of up to `max` bytes, with what JSON must escape and multi-byte characters; as a name
    // (a theme's), only of the characters that keep it within one folder.
    void text(char* out, size_t max, bool name = false) {
        // Sixteen pieces. Those past the tenth (backslash, slash, newline, tab and two control
        // bytes) are never drawn for a name.
        static const char* const pieces[] = {
            "a", "Z", "7",  " ", "\"", "\xc3\xa9", "\xe2\x82\xac", "{",
            "}", ".", "\\", "/", "\n", "\t",       "\x01",         "\x1f"};
        constexpr uint32_t kNamePieces = 10;  // the first ten; a "." is never followed by one
        // For a name, the last allowed index is 9; otherwise it is 15, the last piece.
        const uint32_t last = name ? kNamePieces - 1 : sizeof pieces / sizeof pieces[0] - 1;
        size_t length = 0;
        // A target length from 0 to `max`. The text may end short of it when the next piece does
        // not fit.
        const size_t goal = range(0, static_cast<uint32_t>(max));
        while (length < goal) {
            const char* piece = pieces[range(0, last)];
            // A dot directly after a dot is redrawn, so a name never holds "..", which the theme
            // rule refuses.
            if (name && piece[0] == '.' && length > 0 && out[length - 1] == '.') continue;
            const size_t n = strlen(piece);
            // A piece is never split, so multi-byte characters stay whole and the length never
            // passes `max`.
            if (length + n > max) break;
            memcpy(out + length, piece, n);
            length += n;
        }
        // `out` must have room for `max` + 1 bytes to hold the terminator, as the 64-byte name in
        // the 65-byte theme field does.
        out[length] = '\0';
    }
    void card_id(char* out) {
        static const char kDigits[] = "0123456789abcdefABCDEF";
        for (size_t i = 0; i < kVornTimerCardIdLength; ++i) {
            // Dashes sit at 8, 13, 18 and 23. Every other position draws one of the 22 characters
            // of `kDigits` (indexes 0 to 21, the terminator excluded).
            out[i] = (i == 8 || i == 13 || i == 18 || i == 23) ? '-' : kDigits[range(0, 21)];
        }
        out[kVornTimerCardIdLength] = '\0';
    }
    VornAppConfig look() {
        VornAppConfig look = {};
        // A name of at most 64 bytes, drawn only from the name pieces.
        text(look.theme_name, 64, true);
        look.is_smart_home_enabled = coin();
        look.is_show_work_only_enabled = coin();
        return look;
    }
    VornTimerIntervalConfig interval() {
        // Each value lies inside the library's own minimum and maximum, so the configuration is
        // valid.
        return {range(kVornTimerIntervalTimeMinMs, kVornTimerIntervalTimeMaxMs),
                range(kVornTimerIntervalTimeMinMs, kVornTimerIntervalTimeMaxMs),
                range(kVornTimerIntervalCyclesMin, kVornTimerIntervalCyclesMax), coin()};
    }
    VornTimerProfile profile() {
        VornTimerProfile p = {};
        p.app_config = look();
        // Three modes, 0 to 2. Infinite sets no union member, which stays zeroed.
        p.timer_config.mode = static_cast<VornTimerMode>(range(0, 2));
        if (p.timer_config.mode == VornTimerModeSimple) {
            p.timer_config.simple.total_time_ms = range(0, kVornTimerSimpleTimeMaxMs);
        } else if (p.timer_config.mode == VornTimerModeInterval) {
            p.timer_config.interval = interval();
        }
        // Any bit pattern of the engine gives a sort order anywhere in the int32 range, negatives
        // included.
        p.metadata.sort_order = static_cast<int32_t>(engine());
        text(p.metadata.title, 128);
        card_id(p.metadata.card_id);
        p.timestamp_ms = timestamp();
        return p;
    }
    VornTimerSnapshot snapshot() {
        VornTimerSnapshot s = {};
        // Four types, 0 to 3. NotStarted draws no card id and no pause flag, since its written
        // text holds neither.
        s.type = static_cast<VornTimerSnapshotType>(range(0, 3));
        if (s.type != VornTimerSnapshotTypeNotStarted) {
            card_id(s.common.card_id);
            s.common.is_paused = coin();
        }
        if (s.type == VornTimerSnapshotTypeSimple) {
            s.simple.time_left_ms = range(0, kVornTimerSimpleTimeMaxMs);
        } else if (s.type == VornTimerSnapshotTypeInterval) {
            s.interval.config = interval();
            s.interval.state.index = range(0, kVornTimerIntervalIndexMax);
            // The total may be any 32-bit value, but the time left never exceeds it or the longest
            // interval time; either excess makes a snapshot invalid, as the table shows.
            s.interval.state.time_total_ms = range(0, UINT32_MAX);
            s.interval.state.time_left_ms =
                range(0, std::min(s.interval.state.time_total_ms, kVornTimerIntervalTimeMaxMs));
        }
        s.app_config = look();
        s.timestamp_ms = timestamp();
        return s;
    }
};

// Field by field rather than `memcmp`, so padding bytes cannot make equal records differ.
bool same_interval(const VornTimerIntervalConfig& a, const VornTimerIntervalConfig& b) {
    return a.work_time_ms == b.work_time_ms && a.rest_time_ms == b.rest_time_ms &&
           a.cycles_count == b.cycles_count && a.is_autostart_enabled == b.is_autostart_enabled;
}

// Compares theme names only up to their terminators, ignoring whatever the field holds after them.
bool same_look(const VornAppConfig& a, const VornAppConfig& b) {
    return strcmp(a.theme_name, b.theme_name) == 0 &&
           a.is_smart_home_enabled == b.is_smart_home_enabled &&
           a.is_show_work_only_enabled == b.is_show_work_only_enabled;
}

bool same_profile(const VornTimerProfile& a, const VornTimerProfile& b) {
    if (!same_look(a.app_config, b.app_config) || a.timer_config.mode != b.timer_config.mode ||
        a.metadata.sort_order != b.metadata.sort_order ||
        strcmp(a.metadata.title, b.metadata.title) != 0 ||
        strcmp(a.metadata.card_id, b.metadata.card_id) != 0 || a.timestamp_ms != b.timestamp_ms) {
        return false;
    }
    // Only the union member for the mode is compared. Infinite has none, so nothing further is
    // checked for it.
    switch (a.timer_config.mode) {
        case VornTimerModeSimple:
            return a.timer_config.simple.total_time_ms == b.timer_config.simple.total_time_ms;
        case VornTimerModeInterval:
            return same_interval(a.timer_config.interval, b.timer_config.interval);
        default:
            return true;
    }
}

bool same_snapshot(const VornTimerSnapshot& a, const VornTimerSnapshot& b) {
    if (a.type != b.type || !same_look(a.app_config, b.app_config) ||
        a.timestamp_ms != b.timestamp_ms) {
        return false;
    }
    // NotStarted compares no common fields, because the writer does not write them.
    if (a.type == VornTimerSnapshotTypeNotStarted) return true;
    if (strcmp(a.common.card_id, b.common.card_id) != 0 ||
        a.common.is_paused != b.common.is_paused) {
        return false;
    }
    if (a.type == VornTimerSnapshotTypeSimple)
        return a.simple.time_left_ms == b.simple.time_left_ms;
    if (a.type == VornTimerSnapshotTypeInterval) {
        const VornTimerIntervalState &x = a.interval.state, &y = b.interval.state;
        return x.index == y.index && x.time_total_ms == y.time_total_ms &&
               x.time_left_ms == y.time_left_ms &&
               same_interval(a.interval.config, b.interval.config);
    }
    return true;
}

// Writing a valid record and reading the text back gives the same record, and it is still
// valid; the text is one JSON document to Python's json module as well.
TEST(VornTimerDocuments, RoundTripOfRandomValidRecords) {
    // A failure prints this seed through the trace, so the same records can be drawn again.
    const uint32_t seed = seed_of_run();
    SCOPED_TRACE("VORN_TIMER_SEED=" + std::to_string(seed));
    constexpr size_t kCount = 3000;
    Random random(seed);
    // The records are built before the run, so their allocations fall outside the thread's traced
    // heap.
    static std::vector<VornTimerProfile> profiles;
    static std::vector<VornTimerSnapshot> snapshots;
    profiles.clear();
    snapshots.clear();
    for (size_t i = 0; i < kCount; ++i) {
        profiles.push_back(random.profile());
        snapshots.push_back(random.snapshot());
    }
    // Only the first failure of each kind is kept, with its text; -1 means none.
    static long first_profile_failure, first_snapshot_failure;
    static size_t balance;
    static char sample[2][2048], failed[2][2048];
    first_profile_failure = first_snapshot_failure = -1;
    run_firmware([] {
        // Tracing counts this thread's heap allocations, so the balance read below is what the
        // writers and readers left unfreed.
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        memmgr_heap_enable_thread_trace(self);
        for (size_t i = 0; i < kCount; ++i) {
            char* text = vorn_timer_profile_serialize(&profiles[i]);
            VornTimerProfile back = {};
            // Once a profile has failed, this short-circuit skips reading the remaining profiles;
            // they are still written and freed.
            if (first_profile_failure < 0 &&
                (!vorn_timer_profile_deserialize(&back, text, strlen(text)) ||
                 !same_profile(profiles[i], back) || !vorn_timer_profile_is_valid(&back))) {
                first_profile_failure = static_cast<long>(i);
                // The failing text is kept for the message, cut at 2,047 bytes.
                snprintf(failed[0], sizeof failed[0], "%s", text);
            }
            // The first record's texts go to the Python check after the run.
            if (i == 0) snprintf(sample[0], sizeof sample[0], "%s", text);
            cJSON_free(text);
            text = vorn_timer_snapshot_serialize(&snapshots[i]);
            VornTimerSnapshot snap = {};
            if (first_snapshot_failure < 0 &&
                (!vorn_timer_snapshot_deserialize(&snap, text, strlen(text)) ||
                 !same_snapshot(snapshots[i], snap) || !vorn_timer_snapshot_is_valid(&snap))) {
                first_snapshot_failure = static_cast<long>(i);
                snprintf(failed[1], sizeof failed[1], "%s", text);
            }
            if (i == 0) snprintf(sample[1], sizeof sample[1], "%s", text);
            cJSON_free(text);
        }
        // The balance is read before tracing stops. Zero means every allocation made inside the
        // loop was freed, `cJSON_free` included.
        balance = memmgr_heap_get_thread_memory(self);
        memmgr_heap_disable_thread_trace(self);
    });
    EXPECT_EQ(first_profile_failure, -1) << failed[0];
    EXPECT_EQ(first_snapshot_failure, -1) << failed[1];
    EXPECT_EQ(balance, 0u);
    const auto compact = json_test::python_json_compact({sample[0], sample[1]});
    ASSERT_EQ(compact.size(), 2u);
    // The helper's answer for a text it cannot read must not come back for either sample.
    EXPECT_NE(compact[0], "not JSON") << sample[0];
    EXPECT_NE(compact[1], "not JSON") << sample[1];
}

// Truncations at every length and random byte flips of documents of every kind: the readers
// never crash (the sanitizers watch each text in a buffer of its own length) and leave the
// calling thread's heap balance at zero; whatever reads is judged by the validity rules too.
TEST(VornTimerDocuments, MutatedDocumentsNeverCrashTheReaders) {
    const uint32_t seed = seed_of_run();
    SCOPED_TRACE("VORN_TIMER_SEED=" + std::to_string(seed));
    std::mt19937 engine(seed);
    // Three profiles and one snapshot of each of the four types.
    const std::vector<std::pair<bool, std::string>> sources = {
        {true, kGoldenProfile},
        {true, kProfile},
        {true, profile_with_timer(R"({"type":"SIMPLE","total_time_ms":600000})")},
        {false, kGoldenSnapshot},
        {false, simple_snapshot("60000")},
        {false, snapshot_doc(R"("type":"NOT_STARTED",)" + kLook)},
        {false, snapshot_doc(R"("type":"INFINITE","card_id":")" + std::string(kCard) +
                             R"(","is_paused":false,)" + kLook)},
    };
    // JSON structure bytes plus a NUL and 0xff. "0-9" is three bytes here, not a range. `sizeof -
    // 1` drops only the final terminator, keeping the embedded NUL among the choices.
    static const char kBytes[] = "{}[]\":,\\ 0-9eE.tfn\x00\xff";
    // Each text lives in a heap buffer of exactly its own length, so a read past the end lands
    // outside the allocation, where the sanitizers can see it.
    struct Mutation {
        bool profile;
        size_t size;
        std::unique_ptr<char[]> bytes;
    };
    static std::vector<Mutation> mutations;
    mutations.clear();
    const auto add = [](bool profile, const std::string& text) {
        // An empty text still gets a one-byte buffer, yet is passed with size 0.
        Mutation m{profile, text.size(), std::make_unique<char[]>(text.size() ? text.size() : 1)};
        memcpy(m.bytes.get(), text.data(), text.size());
        mutations.push_back(std::move(m));
    };
    for (const auto& [profile, text] : sources) {
        // Every proper prefix, from the empty text up to one byte short; the whole document is
        // never among them.
        for (size_t cut = 0; cut < text.size(); ++cut) add(profile, text.substr(0, cut));
        // 2,500 variants per source, each with one to four flips. A flip may land on a position
        // already flipped.
        for (int i = 0; i < 2500; ++i) {
            std::string flipped = text;
            const int flips = 1 + static_cast<int>(engine() % 4);
            for (int f = 0; f < flips; ++f) {
                const size_t at = engine() % flipped.size();
                // Half the flips draw from `kBytes` and half take any byte value.
                flipped[at] = (engine() % 2) ? kBytes[engine() % (sizeof kBytes - 1)]
                                             : static_cast<char>(engine());
            }
            add(profile, flipped);
        }
    }
    static size_t balance, read_count;
    read_count = 0;
    run_firmware([] {
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        memmgr_heap_enable_thread_trace(self);
        for (const Mutation& m : mutations) {
            bool read;
            if (m.profile) {
                VornTimerProfile p = {};
                read = vorn_timer_profile_deserialize(&p, m.bytes.get(), m.size);
                // The validity result is ignored: the rules only need to run, crash-free, on every
                // record that reads.
                if (read) vorn_timer_profile_is_valid(&p);
            } else {
                VornTimerSnapshot s = {};
                read = vorn_timer_snapshot_deserialize(&s, m.bytes.get(), m.size);
                if (read) vorn_timer_snapshot_is_valid(&s);
            }
            // Adds one for each mutation that read.
            read_count += read;
        }
        balance = memmgr_heap_get_thread_memory(self);
        memmgr_heap_disable_thread_trace(self);
    });
    EXPECT_EQ(balance, 0u);
    // Some flips leave a readable document (a digit for a digit), most do not.
    EXPECT_GT(read_count, 0u);
    // Fewer than half the mutations may read. The prefixes, which are incomplete documents, make
    // up part of those expected not to.
    EXPECT_LT(read_count, mutations.size() / 2);
}

}  // namespace
