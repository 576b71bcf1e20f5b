// The argument readers: what each takes off the front of the text, what it leaves, and the texts
// it refuses unchanged.
#include <gtest/gtest.h>

#include <inttypes.h>
#include <stdio.h>

#include <string>

#include <cli/cli_args.h>

#include "firmware_test_support.h"

using namespace vesk_test;

namespace {

// Selects which of the three readers a case calls. The switch in the test body dispatches on it.
enum class Reader { String, Int, ProbablyQuoted };

// One row of the table: the input text, whether the reader should report it took a word, and what
// the output string and the remaining args should read afterwards. For a refused text, word keeps
// its seed ("untouched" or "-999") and rest equals text, which is how the cases show that the
// input is left unchanged.
struct ArgsCase {
    const char* name;
    Reader reader;
    const char* text;
    bool taken;
    const char* word;  // the word read, or the number as text
    const char* rest;
};

class ArgsRead : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ArgsRead, TakesTheFrontAndTrimsTheRest) {
    const ArgsCase c = GetParam();
    // The results go in statics so the lambda, which captures only c, can hand them to the
    // assertions that run after run_firmware returns.
    static bool taken;
    static char word[64], rest[64];
    run_firmware(
        [c] {
            VeskString* args = vesk_string_alloc_set_str(c.text);
            // The "untouched" seed lets a case tell a refused read (seed kept) from a read of an
            // empty word. In EmptyQuotes the word becomes "".
            VeskString* out = vesk_string_alloc_set_str("untouched");
            // -999 is printed into out whatever the reader returns. A refused number therefore
            // shows as "-999", and a taken one as its digits: "42 foo" gives "42".
            int32_t value = -999;
            switch (c.reader) {
                case Reader::String:
                    taken = args_read_string_and_trim(args, out);
                    break;
                case Reader::Int:
                    taken = args_read_int_and_trim(args, &value);
                    // This overwrites out even after a failed read, so for Int cases word always
                    // holds the number as text.
                    vesk_string_printf(out, "%" PRId32, value);
                    break;
                case Reader::ProbablyQuoted:
                    taken = args_read_probably_quoted_string_and_trim(args, out);
                    break;
            }
            // The texts are copied into the 64-byte buffers before both strings are freed. Every
            // case's text fits.
            snprintf(word, sizeof word, "%s", vesk_string_get_cstr(out));
            snprintf(rest, sizeof rest, "%s", vesk_string_get_cstr(args));
            vesk_string_free(out);
            vesk_string_free(args);
        },
        virtual_time());
    EXPECT_EQ(taken, c.taken);
    EXPECT_STREQ(word, c.word);
    EXPECT_STREQ(rest, c.rest);
}

// The last argument makes each case's name its test name, so the names must be distinct
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgsRead,
    ::testing::Values(
        ArgsCase{"WordThenRest", Reader::String, "storage list /ext", true, "storage", "list /ext"},
        ArgsCase{"LastWord", Reader::String, "word", true, "word", ""},
        ArgsCase{"RestTrimmedOfEveryBlankKind", Reader::String, "a  \t b\r\n", true, "a", "b"},
        ArgsCase{"LeadingBlankIsNoWord", Reader::String, " lead", false, "untouched", " lead"},
        ArgsCase{"EmptyText", Reader::String, "", false, "untouched", ""},
        ArgsCase{"NumberThenWord", Reader::Int, "42 foo", true, "42", "foo"},
        ArgsCase{"NotANumber", Reader::Int, "x42", false, "-999", "x42"},
        ArgsCase{"Negative", Reader::Int, "-17", true, "-17", ""},
        ArgsCase{"DigitsEndTheNumberTheWordIsTaken", Reader::Int, "12abc rest", true, "12", "rest"},
        ArgsCase{"BeyondInt32", Reader::Int, "2147483648 x", false, "-999", "2147483648 x"},
        ArgsCase{"NumberAfterABlankIsNoWord", Reader::Int, " 5", false, "-999", " 5"},
        ArgsCase{"QuotedWithBlank", Reader::ProbablyQuoted, "\"a b\" c", true, "a b", "c"},
        ArgsCase{"QuoteNeverClosed", Reader::ProbablyQuoted, "\"open never closes", false,
                 "untouched", "\"open never closes"},
        ArgsCase{"UnquotedIsAWord", Reader::ProbablyQuoted, "plain word", true, "plain", "word"},
        ArgsCase{"EmptyQuotes", Reader::ProbablyQuoted, "\"\" rest", true, "", "rest"},
        ArgsCase{"LoneQuoteIsAWord", Reader::ProbablyQuoted, "\"", true, "\"", ""}),
    [](const ::testing::TestParamInfo<ArgsCase>& info) { return std::string(info.param.name); });

// "abc def" and "abc" both give 3, so the count stops at a blank or at the end. " x" gives 0
// because its blank comes first.
TEST(Args, FirstWordLength) {
    static size_t lengths[3];
    run_firmware(
        [] {
            const char* texts[] = {"abc def", "abc", " x"};
            for (size_t i = 0; i < 3; ++i) {
                VeskString* s = vesk_string_alloc_set_str(texts[i]);
                lengths[i] = args_get_first_word_length(s);
                vesk_string_free(s);
            }
        },
        virtual_time());
    EXPECT_EQ(lengths[0], 3u);
    EXPECT_EQ(lengths[1], 3u);
    EXPECT_EQ(lengths[2], 0u);
}

}  // namespace
