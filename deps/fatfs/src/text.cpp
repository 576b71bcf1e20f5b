// Text conversions for names: UTF-8 on the API, UTF-16 in long-name entries, code page 437 in
// short names and labels, and the upper-case folding that makes lookup case-insensitive.
#include "text.h"

#include <algorithm>
#include <array>

namespace fat {

namespace {

// Code page 437, bytes 0x80-0xFF.
constexpr std::array<WCHAR, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// The simple upper-case mapping of the Basic Multilingual Plane, generated at build time from the
// C library's (make_upcase_runs): each run maps every `step`-th unit from `first` to `last` to
// itself plus `delta` (modulo 2^16); units in no run map to themselves.
struct UpcaseRun {
    WCHAR first;
    WCHAR last;
    WCHAR delta;
    BYTE step;
};
constexpr auto kUpcaseRuns = std::to_array<UpcaseRun>({
#include "upcase_runs.inc"
});

}  // namespace

DWORD utf8_decode(const TCHAR** p) {
    const auto* s = reinterpret_cast<const BYTE*>(*p);
    DWORD c = s[0];
    UINT extra;
    if (c < 0x80) {
        extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
        c &= 0x1F;
        extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
        c &= 0x0F;
        extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
        c &= 0x07;
        extra = 3;
    } else {
        return kBadCodePoint;
    }
    for (UINT i = 1; i <= extra; i++) {
        if ((s[i] & 0xC0) != 0x80) return kBadCodePoint;
        c = c << 6 | (s[i] & 0x3F);
    }
    constexpr std::array<DWORD, 4> kMin = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kBadCodePoint;
    *p += extra + 1;
    return c;
}

UINT utf8_encode(DWORD cp, TCHAR* out) {
    auto* o = reinterpret_cast<BYTE*>(out);
    if (cp < 0x80) {
        o[0] = static_cast<BYTE>(cp);
        return 1;
    }
    if (cp < 0x800) {
        o[0] = static_cast<BYTE>(0xC0 | cp >> 6);
        o[1] = static_cast<BYTE>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        o[0] = static_cast<BYTE>(0xE0 | cp >> 12);
        o[1] = static_cast<BYTE>(0x80 | (cp >> 6 & 0x3F));
        o[2] = static_cast<BYTE>(0x80 | (cp & 0x3F));
        return 3;
    }
    o[0] = static_cast<BYTE>(0xF0 | cp >> 18);
    o[1] = static_cast<BYTE>(0x80 | (cp >> 12 & 0x3F));
    o[2] = static_cast<BYTE>(0x80 | (cp >> 6 & 0x3F));
    o[3] = static_cast<BYTE>(0x80 | (cp & 0x3F));
    return 4;
}

namespace {

// The upper case of `c` (at or above 0x80) by `run`, the last run of the mapping starting at or
// before it (none: null).
WCHAR upper_case_in(const UpcaseRun* run, WCHAR c) {
    if (run == nullptr || c > run->last || (c - run->first) % run->step != 0) return c;
    return static_cast<WCHAR>(c + run->delta);
}

}  // namespace

WCHAR upper_case(WCHAR c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<WCHAR>(c - 0x20) : c;
    auto run = std::upper_bound(kUpcaseRuns.begin(), kUpcaseRuns.end(), c,
                                [](WCHAR unit, const UpcaseRun& r) { return unit < r.first; });
    return upper_case_in(run == kUpcaseRuns.begin() ? nullptr : &*(run - 1), c);
}

WCHAR UpperCaseWalk::next() {
    const WCHAR c = static_cast<WCHAR>(unit_++);
    if (c < 0x80) return upper_case(c);
    while (runs_started_ < kUpcaseRuns.size() && kUpcaseRuns[runs_started_].first <= c)
        ++runs_started_;
    return upper_case_in(runs_started_ == 0 ? nullptr : &kUpcaseRuns[runs_started_ - 1], c);
}

WCHAR code_page_to_unicode(BYTE c) {
    return c < 0x80 ? c : kCp437High[c - 0x80];
}

BYTE unicode_to_code_page(WCHAR c) {
    if (c < 0x80) return static_cast<BYTE>(c);
    for (UINT i = 0; i < kCp437High.size(); i++) {
        if (kCp437High[i] == c) return static_cast<BYTE>(0x80 + i);
    }
    return 0;
}

}  // namespace fat

extern "C" DWORD ff_wtoupper(DWORD uni) {
    if (uni > 0xFFFF) return uni;
    return fat::upper_case(static_cast<WCHAR>(uni));
}
