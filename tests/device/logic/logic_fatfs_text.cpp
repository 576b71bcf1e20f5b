// The FAT library's name texts on the device: UTF-8 in and out, the up-case table generated on
// the host and read on the device, and code page 437.
#include <string.h>

#include "logic_test.h"
#include "text.h"

// Sequences of one to four bytes decode and move p past the whole sequence, and encoding writes
// the same bytes back; out has room for four plus the terminator.
LOGIC_CASE(FatText, Utf8BothWays) {
    const struct {
        const char* text;
        DWORD code_point;
    } rows[] = {
        {"A", 0x41},
        {"\xC3\xA9", 0xE9},
        {"\xE2\x82\xAC", 0x20AC},
        {"\xF0\x9F\x98\x80", 0x1F600},
    };
    for (const auto& r : rows) {
        const TCHAR* p = r.text;
        LOGIC_EXPECT_EQ(fat::utf8_decode(&p), r.code_point);
        LOGIC_EXPECT_EQ(p - r.text, static_cast<ptrdiff_t>(strlen(r.text)));
        TCHAR out[5] = {};
        LOGIC_EXPECT_EQ(fat::utf8_encode(r.code_point, out), strlen(r.text));
        LOGIC_EXPECT_STREQ(out, r.text);
    }
    // A cut sequence, a lone continuation byte, a surrogate and an overlong form each give
    // kBadCodePoint and leave p where it was.
    for (const char* bad : {"\xC3", "\x80", "\xED\xA0\x80", "\xC0\xAF"}) {
        const TCHAR* p = bad;
        LOGIC_EXPECT_EQ(fat::utf8_decode(&p), fat::kBadCodePoint);
        LOGIC_EXPECT(p == bad);
    }
}

// Besides ASCII, the table covers Latin-1 (0xFF becomes 0x178, outside Latin-1), Greek, Cyrillic
// and Latin Extended-A. 0xDF and a surrogate come back unchanged.
LOGIC_CASE(FatText, UpperCaseAndCodePage) {
    const struct {
        WCHAR c;
        WCHAR upper;
    } rows[] = {
        {u'a', u'A'},   {u'Z', u'Z'},   {u'1', u'1'},   {0xE9, 0xC9}, {0xFF, 0x178},
        {0x3B1, 0x391}, {0x430, 0x410}, {0x101, 0x100}, {0xDF, 0xDF}, {0xD800, 0xD800},
    };
    for (const auto& r : rows) LOGIC_EXPECT_EQ(fat::upper_case(r.c), r.upper);

    LOGIC_EXPECT_EQ(fat::code_page_to_unicode(0x41), 0x41);
    // Code page 437 maps 0x80 to U+00C7 and back, and 0xE1 to U+00DF. A code point with no byte,
    // such as U+20AC, gives 0.
    LOGIC_EXPECT_EQ(fat::code_page_to_unicode(0x80), 0xC7);
    LOGIC_EXPECT_EQ(fat::unicode_to_code_page(0xC7), 0x80);
    LOGIC_EXPECT_EQ(fat::code_page_to_unicode(0xE1), 0xDF);
    LOGIC_EXPECT_EQ(fat::unicode_to_code_page(0x20AC), 0);
}
