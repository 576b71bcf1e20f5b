// Text conversions for names: UTF-8 on the API, UTF-16 in long-name entries, code page 437 in
// short names and labels, and the upper-case folding that makes lookup case-insensitive.
#pragma once

#include "ff.h"

namespace fat {

// utf8_decode's result for a malformed sequence.
constexpr DWORD kBadCodePoint = 0xFFFFFFFF;

// One code point from UTF-8 at *p, advancing past it; kBadCodePoint for a malformed sequence
// (which leaves *p where it was).
DWORD utf8_decode(const TCHAR** p);

// UTF-8 form of code point `cp` into out (up to 4 bytes); returns the byte count.
UINT utf8_encode(DWORD cp, TCHAR* out);

// Upper case of a UTF-16 code unit, for the case-insensitive comparison of names (and the
// up-case table of exFAT volumes the library makes).
WCHAR upper_case(WCHAR c);

// The upper cases of the units 0, 1, 2 ... 0xFFFF in turn, as upper_case gives them, each at
// the cost of a step: for passes over the whole plane (the up-case table), where upper_case
// would search the mapping for every unit.
class UpperCaseWalk {
  public:
    WCHAR next();

  private:
    DWORD unit_ = 0;
    // How many runs of the mapping start at or before the next unit.
    UINT runs_started_ = 0;
};

// A code page 437 byte as Unicode, and back (0 when the character has no code page byte).
WCHAR code_page_to_unicode(BYTE c);
BYTE unicode_to_code_page(WCHAR c);

inline bool is_surrogate(WCHAR c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

}  // namespace fat
