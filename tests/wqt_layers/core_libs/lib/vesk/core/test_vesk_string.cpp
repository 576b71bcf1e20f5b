// VeskString: one table per family of operations, the cases where an argument points into the
// string being changed, and the broken-invariant crashes. Most cases run on the test thread, where
// strings live in the host's heap and the sanitizer watches every byte; one run checks that
// strings made by firmware live in the system heap and give all of it back.
#include <gtest/gtest.h>

#include "crash_test_support.h"

#include <string.h>

#include <functional>
#include <string>

#include <vesk/core/vesk_string.h>

#include "firmware_test_support.h"

using namespace vesk_test;

namespace {

// An owned string for the test's scope.
struct Str {
    // Owned pointer, released by the destructor; each Str holds its own string for the whole
    // scope.
    VeskString* s;
    // The default empty text gives a string with size 0, so a Str can be declared before its
    // content is chosen.
    explicit Str(const char* text = "") : s(vesk_string_alloc_set_str(text)) {}
    ~Str() { vesk_string_free(s); }
    // Copying is deleted because the destructor frees s: a copy would free the same string twice.
    Str(const Str&) = delete;
    Str& operator=(const Str&) = delete;
    // Returns a std::string built from the C text, so the result stays valid after later changes
    // move or free the buffer.
    std::string text() const { return vesk_string_get_cstr(s); }
};

// Maps any int to -1, 0 or 1, e.g. -7 gives 0 - 1 = -1. The compare functions are checked by sign
// only, not by exact value.
int sign(int v) {
    return (v > 0) - (v < 0);
}

// Longer than a string keeps inside its object, so changes move the heap buffer.
const char* const kLong = "the quick brown fox jumps over the lazy dog";

TEST(VeskString, LifeCycle) {
    VeskString* empty = vesk_string_alloc();
    EXPECT_TRUE(vesk_string_empty(empty));
    EXPECT_STREQ(vesk_string_get_cstr(empty), "");

    // kLong is used here so the copy and the later move cover long content, not only short.
    VeskString* copy = vesk_string_alloc_set_str(kLong);
    VeskString* copy2 = vesk_string_alloc_set(copy);
    EXPECT_STREQ(vesk_string_get_cstr(copy2), kLong);

    VeskString* formatted = vesk_string_alloc_printf("%s-%03d", "id", 7);
    EXPECT_STREQ(vesk_string_get_cstr(formatted), "id-007");

    // Reserving far more room must keep the content as it was.
    vesk_string_reserve(formatted, 1000);
    EXPECT_STREQ(vesk_string_get_cstr(formatted), "id-007");
    vesk_string_reset(copy2);
    EXPECT_TRUE(vesk_string_empty(copy2));
    vesk_string_cat_str(copy2, "again");
    EXPECT_STREQ(vesk_string_get_cstr(copy2), "again");

    // Moving takes over the content, short or long; the source object is gone.
    vesk_string_move(empty, copy);
    EXPECT_STREQ(vesk_string_get_cstr(empty), kLong);
    // The destination already holds kLong; a second move replaces that content rather than
    // appending to it.
    vesk_string_move(empty, copy2);
    EXPECT_STREQ(vesk_string_get_cstr(empty), "again");

    // Only formatted and empty are freed: copy and copy2 were consumed by the moves, so freeing
    // them as well would free them twice.
    vesk_string_free(formatted);
    vesk_string_free(empty);
}

TEST(VeskString, Reading) {
    Str s("abc");
    EXPECT_EQ(vesk_string_size(s.s), 3u);
    EXPECT_FALSE(vesk_string_empty(s.s));
    EXPECT_EQ(vesk_string_get_char(s.s, 0), 'a');
    EXPECT_EQ(vesk_string_get_char(s.s, 2), 'c');

    // Size counts bytes (3) while utf8_length counts code points (2).
    Str utf8("\xc3\xa9x");  // a two-byte letter, then x
    EXPECT_EQ(vesk_string_size(utf8.s), 3u);
    EXPECT_EQ(vesk_string_utf8_length(utf8.s), 2u);
    // 1 + 3 + 4 + 1 = 9 bytes make 4 code points.
    Str mixed("a\xe2\x82\xac\xf0\x9f\x99\x82z");  // a, a three-byte and a four-byte sign, z
    EXPECT_EQ(vesk_string_utf8_length(mixed.s), 4u);

    Str same("abc"), other("abd");
    EXPECT_EQ(vesk_string_hash(s.s), vesk_string_hash(same.s));
    // Only this one pair of differing strings is checked; different content is not shown to give
    // different hashes in general.
    EXPECT_NE(vesk_string_hash(s.s), vesk_string_hash(other.s));
}

TEST(VeskString, ComparisonTable) {
    struct Case {
        const char* a;
        const char* b;
        int cmp;   // sign
        int cmpi;  // sign
        bool starts;
        bool ends;
    };
    // "Gui" against "gui" gives cmp -1 because 'G' (71) is below 'g' (103), while cmpi gives 0.
    // The byte 0xe9 compares above 'e' (0x65), so bytes are compared as unsigned. An empty b is
    // both a prefix and a suffix of every a.
    const Case cases[] = {
        {"abc", "abc", 0, 0, true, true},
        {"abc", "abd", -1, -1, false, false},
        {"abd", "abc", 1, 1, false, false},
        {"abc", "ab", 1, 1, true, false},
        {"ab", "abc", -1, -1, false, false},
        {"Gui", "gui", -1, 0, false, false},
        {"STATUS", "status", -1, 0, false, false},
        {"abc", "", 1, 1, true, true},
        {"", "", 0, 0, true, true},
        {"bar.json", "json", -1, -1, false, true},
        {"\xe9", "e", 1, 1, false, false},
    };
    // Each case checks that the VeskString form and the C-string form of every comparison agree.
    for (const Case& c : cases) {
        Str a(c.a), b(c.b);
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(sign(vesk_string_cmp(a.s, b.s)), c.cmp);
        EXPECT_EQ(sign(vesk_string_cmp_str(a.s, c.b)), c.cmp);
        EXPECT_EQ(sign(vesk_string_cmpi_str(a.s, c.b)), c.cmpi);
        // Equality must match exactly the cases where cmp is 0.
        EXPECT_EQ(vesk_string_equal(a.s, b.s), c.cmp == 0);
        EXPECT_EQ(vesk_string_equal_str(a.s, c.b), c.cmp == 0);
        EXPECT_EQ(vesk_string_start_with(a.s, b.s), c.starts);
        EXPECT_EQ(vesk_string_start_with_str(a.s, c.b), c.starts);
        EXPECT_EQ(vesk_string_end_with(a.s, b.s), c.ends);
        EXPECT_EQ(vesk_string_end_with_str(a.s, c.b), c.ends);
    }
}

TEST(VeskString, SearchTable) {
    // Short alias for the sentinel that every search returns when nothing is found.
    constexpr size_t F = VESK_STRING_FAILURE;
    struct Case {
        const char* text;
        // Only find[0] is used by the char searches.
        const char* find;  // a text, or one character for the char searches
        size_t start;
        size_t str;
        size_t chr;
        size_t rchr;
    };
    // search_rchar returns the last match at an index of start or later. In "/ext/apps_data/vorn"
    // the slashes sit at 0, 4 and 14, so from 1 it gives 14 and from 15 it gives F. A start equal
    // to the size (6) or past it (99) finds nothing.
    const Case cases[] = {
        {"/ext/apps_data/vorn", "/", 0, 0, 0, 14},
        {"/ext/apps_data/vorn", "/", 1, 4, 4, 14},
        {"/ext/apps_data/vorn", "/", 15, F, F, F},
        {"abcabc", "c", 0, 2, 2, 5},
        {"abcabc", "c", 3, 5, 5, 5},
        {"abcabc", "z", 0, F, F, F},
        {"abcabc", "c", 6, F, F, F},
        {"abcabc", "c", 99, F, F, F},
        {"", "a", 0, F, F, F},
    };
    for (const Case& c : cases) {
        Str s(c.text);
        SCOPED_TRACE(std::string(c.text) + " / " + c.find + " from " + std::to_string(c.start));
        EXPECT_EQ(vesk_string_search_str(s.s, c.find, c.start), c.str);
        EXPECT_EQ(vesk_string_search_char(s.s, c.find[0], c.start), c.chr);
        EXPECT_EQ(vesk_string_search_rchar(s.s, c.find[0], c.start), c.rchr);
    }
    Str s("abcabc");
    EXPECT_EQ(vesk_string_search_str(s.s, "bca", 0), 1u);
    // From index 3 only "abc" is left, so "cab" is not found.
    EXPECT_EQ(vesk_string_search_str(s.s, "cab", 3), F);
    // An empty search text matches at the start position itself.
    EXPECT_EQ(vesk_string_search_str(s.s, "", 2), 2u);
}

// One row of a change table: name labels failures, and change applies the operation to a string
// built from before.
struct ChangeCase {
    const char* name;
    const char* before;
    std::function<void(VeskString*)> change;
    const char* after;
};

// Builds a fresh string for each case. The size check catches a stored length that disagrees with
// the terminated text.
void run_changes(const std::vector<ChangeCase>& cases) {
    for (const ChangeCase& c : cases) {
        Str s(c.before);
        c.change(s.s);
        EXPECT_EQ(s.text(), c.after) << c.name;
        EXPECT_EQ(vesk_string_size(s.s), strlen(c.after)) << c.name;
    }
}

TEST(VeskString, ChangeTable) {
    // left keeps the first n bytes. right keeps the bytes from index n on, so 2 on "abcdef" gives
    // "cdef". mid(start, len) is clamped at the end. replace_at(pos, len, text) replaces len bytes
    // at pos, so (1, 2) turns "bc" into "XYZ". replace_str searches from its last argument: the
    // first "." at or after 2 is at 3. replace_all does not search replaced text again, so "a" to
    // "aa" on "aaa" ends after three replacements. 1.005 prints as "1.00" because the nearest
    // double lies just below 1.005.
    run_changes({
        {"left", "abcdef", [](VeskString* s) { vesk_string_left(s, 3); }, "abc"},
        {"left beyond the end", "abcdef", [](VeskString* s) { vesk_string_left(s, 10); }, "abcdef"},
        {"right", "abcdef", [](VeskString* s) { vesk_string_right(s, 2); }, "cdef"},
        {"right at the end", "abcdef", [](VeskString* s) { vesk_string_right(s, 6); }, ""},
        {"right beyond the end", "abcdef", [](VeskString* s) { vesk_string_right(s, 10); }, ""},
        {"mid", "abcdef", [](VeskString* s) { vesk_string_mid(s, 2, 3); }, "cde"},
        {"mid beyond the end", "abcdef", [](VeskString* s) { vesk_string_mid(s, 4, 9); }, "ef"},
        {"trim", "  ab \r\n", [](VeskString* s) { vesk_string_trim(s, " \r\n\t"); }, "ab"},
        {"trim inner blanks stay", "\ta b\t", [](VeskString* s) { vesk_string_trim(s, " \r\n\t"); },
         "a b"},
        {"trim everything", " \r\n ", [](VeskString* s) { vesk_string_trim(s, " \r\n\t"); }, ""},
        {"to upper", "a-z09", [](VeskString* s) { vesk_string_to_upper_in_place(s); }, "A-Z09"},
        {"to upper leaves other bytes", "\xe9t\xc3\xa9",
         [](VeskString* s) { vesk_string_to_upper_in_place(s); }, "\xe9T\xc3\xa9"},
        {"set", "old", [](VeskString* s) { vesk_string_set_str(s, kLong); }, kLong},
        {"set shorter", kLong, [](VeskString* s) { vesk_string_set_str(s, "x"); }, "x"},
        {"set_n", "",
         [](VeskString* s) {
             // src is destroyed when the lambda returns, before run_changes checks the result.
             // set_n copies 3 bytes from index 1.
             Str src("abcdef");
             vesk_string_set_n(s, src.s, 1, 3);
         },
         "bcd"},
        {"set_n clamped", "",
         [](VeskString* s) {
             Str src("abcdef");
             // From index 4 only 2 bytes remain, so the count 100 is clamped to 2.
             vesk_string_set_n(s, src.s, 4, 100);
         },
         "ef"},
        {"set_char", "abc", [](VeskString* s) { vesk_string_set_char(s, 1, 'X'); }, "aXc"},
        {"push_back", "ab",
         [](VeskString* s) {
             // 24 single appends, from 'c' to 'z', grow the string step by step from 2 to 26
             // bytes.
             for (char c = 'c'; c <= 'z'; ++c) vesk_string_push_back(s, c);
         },
         "abcdefghijklmnopqrstuvwxyz"},
        {"cat", "ab",
         [](VeskString* s) {
             // other is freed when the lambda returns, and the result is checked only after that.
             Str other(kLong);
             vesk_string_cat(s, other.s);
         },
         "abthe quick brown fox jumps over the lazy dog"},
        {"cat_str", "/ext", [](VeskString* s) { vesk_string_cat_str(s, "/apps_data"); },
         "/ext/apps_data"},
        {"printf replaces", "old",
         [](VeskString* s) { vesk_string_printf(s, "%lu %s", 12345ul, "x"); }, "12345 x"},
        {"cat_printf appends", "n=",
         [](VeskString* s) { vesk_string_cat_printf(s, "%02x%.2f", 10u, 1.005); }, "n=0a1.00"},
        {"replace_at", "abcdef", [](VeskString* s) { vesk_string_replace_at(s, 1, 2, "XYZ"); },
         "aXYZdef"},
        {"replace_at clamped", "abc", [](VeskString* s) { vesk_string_replace_at(s, 2, 9, "--"); },
         "ab--"},
        {"replace_at inserts", "abc", [](VeskString* s) { vesk_string_replace_at(s, 3, 0, kLong); },
         "abcthe quick brown fox jumps over the lazy dog"},
        {"replace_str from start", "a.b.c",
         [](VeskString* s) { vesk_string_replace_str(s, ".", "::", 2); }, "a.b::c"},
        {"replace_str absent", "a.b.c",
         [](VeskString* s) { vesk_string_replace_str(s, "x", "y", 0); }, "a.b.c"},
        {"replace_str empty find", "abc",
         [](VeskString* s) { vesk_string_replace_str(s, "", "y", 0); }, "abc"},
        {"replace_all", "a.b.c", [](VeskString* s) { vesk_string_replace_all_str(s, ".", "::"); },
         "a::b::c"},
        {"replace_all no rescan", "aaa",
         [](VeskString* s) { vesk_string_replace_all_str(s, "a", "aa"); }, "aaaaaa"},
        {"replace_all shrinks", "%20x%20",
         [](VeskString* s) { vesk_string_replace_all_str(s, "%20", " "); }, " x "},
        {"replace_all to nothing", "a--b--",
         [](VeskString* s) { vesk_string_replace_all_str(s, "--", ""); }, "ab"},
        {"replace_all empty find", "abc",
         [](VeskString* s) { vesk_string_replace_all_str(s, "", "y"); }, "abc"},
    });
}

TEST(VeskString, ResultsOfSearchingReplaceAndFormat) {
    Str s("a.b.c");
    // replace_str returns the index of the match it replaced. The first "." is at 1; in "a-b.c"
    // the next is at 3; then none remains.
    EXPECT_EQ(vesk_string_replace_str(s.s, ".", "-", 0), 1u);
    EXPECT_EQ(vesk_string_replace_str(s.s, ".", "-", 0), 3u);
    EXPECT_EQ(vesk_string_replace_str(s.s, ".", "-", 0), VESK_STRING_FAILURE);
    // An empty search text reports failure; the change table shows the text is then unchanged.
    EXPECT_EQ(vesk_string_replace_str(s.s, "", "-", 0), VESK_STRING_FAILURE);
    // printf returns the length written, here 43.
    EXPECT_EQ(vesk_string_printf(s.s, "%s", kLong), static_cast<int>(strlen(kLong)));
    // cat_printf returns only the appended count (2), not the new total length.
    EXPECT_EQ(vesk_string_cat_printf(s.s, "%d", 42), 2);
    EXPECT_EQ(s.text(), std::string(kLong) + "42");

    // A format error is reported and changes nothing.
    const char* bad = "%y";
    // "%y" is not a valid conversion. Both calls must return a negative value and leave the text
    // as it was.
    EXPECT_LT(vesk_string_printf(s.s, bad, 1), 0);
    EXPECT_LT(vesk_string_cat_printf(s.s, bad, 1), 0);
    EXPECT_EQ(s.text(), std::string(kLong) + "42");
}

// Arguments that point into the string being changed, for short (inline) and long (heap) content:
// each operation reads them before it changes anything.
TEST(VeskString, ArgumentsMayPointIntoTheString) {
    // A 6-byte and a 36-byte base cover the short and the long layout.
    for (const char* base : {"abcdef", "abcdefghijklmnopqrstuvwxyz0123456789"}) {
        const std::string b = base;
        SCOPED_TRACE(b);
        // Returns a pointer into the string's current buffer; passing it back as an argument makes
        // the argument alias the string.
        auto cstr = [](VeskString* s) { return vesk_string_get_cstr(s); };
        // The expected texts are temporaries. Their c_str pointers stay valid because temporaries
        // live until the end of the full expression, which includes this call.
        run_changes({
            {"set_str from itself", base,
             [&](VeskString* s) { vesk_string_set_str(s, cstr(s) + 1); }, (b.substr(1)).c_str()},
            {"set from itself", base, [](VeskString* s) { vesk_string_set(s, s); }, base},
            {"set_n from itself", base, [](VeskString* s) { vesk_string_set_n(s, s, 2, 3); },
             b.substr(2, 3).c_str()},
            {"cat itself", base, [](VeskString* s) { vesk_string_cat(s, s); }, (b + b).c_str()},
            {"cat_str own tail", base, [&](VeskString* s) { vesk_string_cat_str(s, cstr(s) + 3); },
             (b + b.substr(3)).c_str()},
            {"printf of itself", base,
             [&](VeskString* s) { vesk_string_printf(s, "%s!%s", cstr(s), cstr(s) + 4); },
             (b + "!" + b.substr(4)).c_str()},
            {"printf with itself as format", "50%% %s",
             [&](VeskString* s) { vesk_string_printf(s, cstr(s), kLong); },
             (std::string("50% ") + kLong).c_str()},
            {"cat_printf of itself", base,
             [&](VeskString* s) { vesk_string_cat_printf(s, "[%s]", cstr(s)); },
             (b + "[" + b + "]").c_str()},
            {"replace_at with itself", base,
             [&](VeskString* s) { vesk_string_replace_at(s, 1, 1, cstr(s)); },
             (b.substr(0, 1) + b + b.substr(2)).c_str()},
            {"replace_str with own parts", base,
             [&](VeskString* s) { vesk_string_replace_str(s, cstr(s) + b.size() - 2, cstr(s), 0); },
             (b.substr(0, b.size() - 2) + b).c_str()},
            {"replace_all with own parts", base,
             [&](VeskString* s) {
                 // Each base has distinct characters, so its last character matches once, and that
                 // match is replaced by the whole original text.
                 vesk_string_replace_all_str(s, cstr(s) + b.size() - 1, cstr(s));
             },
             (b.substr(0, b.size() - 1) + b).c_str()},
            {"trim by own characters", base,
             [&](VeskString* s) { vesk_string_trim(s, cstr(s) + b.size() - 2); },
             b.substr(0, b.size() - 2).c_str()},
        });
    }
}

// Replacing one's own content with its own head searches the whole text first.
TEST(VeskString, ReplaceAllWithTheWholeStringAsSearchText) {
    Str s(kLong);
    // The search text is the whole string and the replacement is its tail from index 4. The single
    // match at 0 is replaced, leaving kLong + 4.
    vesk_string_replace_all_str(s.s, vesk_string_get_cstr(s.s), vesk_string_get_cstr(s.s) + 4);
    EXPECT_EQ(s.text(), std::string(kLong + 4));
    Str t("abab");
    // The search text "ab" is the string's own tail and the replacement is all of "abab". Both
    // matches are replaced by the original text, giving 8 bytes.
    vesk_string_replace_all_str(t.s, vesk_string_get_cstr(t.s) + 2, vesk_string_get_cstr(t.s));
    EXPECT_EQ(t.text(), "abababab");
}

// Strings made by firmware live in the system heap; freeing every one gives back all of it.
TEST(VeskString, FirmwareStringsLiveInTheSystemHeap) {
    // Results are written to these captured variables and checked after run_firmware returns,
    // outside the firmware.
    bool in_heap = false;
    size_t balance_held = 0, balance_after = 0;
    char result[64] = {};
    run_firmware([&] {
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        // Tracing this task makes memmgr_heap_get_thread_memory count what it allocates.
        memmgr_heap_enable_thread_trace(self);
        VeskString* s = vesk_string_alloc_printf("%s", kLong);
        VeskString* t = vesk_string_alloc_set(s);
        // Replaces all four 'o' bytes in t; s keeps the original text.
        vesk_string_replace_all_str(t, "o", "0");
        vesk_string_cat_printf(s, " %u", 3u);
        // Checks that both the object and its character buffer are inside the system heap.
        in_heap = memmgr_heap_contains(s) && memmgr_heap_contains(vesk_string_get_cstr(s));
        // Taken while s and t are both alive, so it must be above zero.
        balance_held = memmgr_heap_get_thread_memory(self);
        // Copies t's text out before it is freed; 43 bytes plus the terminator fit in 64.
        snprintf(result, sizeof result, "%s", vesk_string_get_cstr(t));
        vesk_string_free(s);
        vesk_string_free(t);
        // With every string freed, the traced balance must return to 0.
        balance_after = memmgr_heap_get_thread_memory(self);
        memmgr_heap_disable_thread_trace(self);
    });
    EXPECT_TRUE(in_heap);
    EXPECT_GT(balance_held, 0u);
    EXPECT_EQ(balance_after, 0u);
    EXPECT_STREQ(result, "the quick br0wn f0x jumps 0ver the lazy d0g");
}

TEST(VeskStringDeath, IndexBeyondTheEndIsABrokenInvariant) {
    // The threadsafe style runs each death statement in a freshly started test binary rather than
    // a plain fork of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vesk_test::log_to_stderr();  // the crash report goes to the log handlers
    // Valid indices of "abc" are 0 to 2. Index 3 must fail the assertion and exit with code 86.
    EXPECT_EXIT(
        {
            Str s("abc");
            vesk_string_get_char(s.s, 3);
        },
        ::testing::ExitedWithCode(86), "vesk_assert failed");
    // An empty string has no valid index, so even index 0 must fail.
    EXPECT_EXIT(
        {
            Str s("");
            vesk_string_set_char(s.s, 0, 'x');
        },
        ::testing::ExitedWithCode(86), "vesk_assert failed");
}

// A size no heap can hold is out of memory, on a host thread and a firmware thread alike, never
// a wrapped request for a small block.
TEST(VeskStringDeath, ReserveBeyondTheAddressSpaceIsOutOfMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vesk_test::log_to_stderr();
    // SIZE_MAX plus one for the terminator would wrap to 0. Each of these sizes must instead end
    // with the out-of-memory report and exit code 86.
    for (size_t size : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX / 2}) {
        EXPECT_EXIT(
            {
                Str s("abc");
                vesk_string_reserve(s.s, size);
            },
            ::testing::ExitedWithCode(86), "out of memory");
    }
    // The same request on a firmware thread must end the process the same way; s is never freed
    // because the process exits.
    EXPECT_EXIT(vesk_test::run_firmware([] {
                    VeskString* s = vesk_string_alloc();
                    vesk_string_reserve(s, SIZE_MAX);
                }),
                ::testing::ExitedWithCode(86), "out of memory");
}

}  // namespace
