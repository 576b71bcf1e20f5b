/*
 * Implements VeskString, keeping short content in a 16-byte buffer inside the object and moving to
 * a heap block once it outgrows that. Every change goes through a few helpers: grow sizes the
 * storage, assign and append copy bytes in, set_size keeps the terminator, and adopt takes a
 * finished heap buffer as the content. points_into tells when an argument lies inside the string,
 * so changes can read it before moving storage. Formatted renders printf output into a buffer of
 * its own, so its arguments may come from the string being changed.
 */
#include "vesk_string.h"

#include <stdlib.h>
#include <string.h>

#include <print/format.h>

#include "check.h"

// Contents of up to kLocalCapacity bytes live inside the object; longer ones in a heap buffer.
struct VeskString {
    char* heap;       // null while the content is kept in `local`
    size_t size;      // bytes of content
    size_t capacity;  // bytes of content that fit, the terminator not counted
    // Holds kLocalCapacity bytes of content plus the terminator.
    char local[16];
};

namespace {

constexpr size_t kLocalCapacity = sizeof(VeskString::local) - 1;
constexpr size_t kMinimumHeapCapacity = 31;
// Half the address space less one, so doubling a capacity and adding the terminator never wrap
// around.
constexpr size_t kMaximumCapacity = SIZE_MAX / 2 - 1;

char* data(VeskString* s) {
    return s->heap != nullptr ? s->heap : s->local;
}
const char* data(const VeskString* s) {
    return s->heap != nullptr ? s->heap : s->local;
}

void init(VeskString* s) {
    s->heap = nullptr;
    s->size = 0;
    s->capacity = kLocalCapacity;
    s->local[0] = '\0';
}

// Requires size ≤ capacity; the terminator slot is always allocated beyond the capacity.
void set_size(VeskString* s, size_t size) {
    s->size = size;
    data(s)[size] = '\0';
}

// True when `p` points into the string's storage, so that changing the string may change or
// move what it points to.
bool points_into(const VeskString* s, const char* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    auto low = reinterpret_cast<uintptr_t>(data(s));
    // The bound includes the terminator slot at `capacity`; an address below `low` wraps `a - low`
    // to a huge value and fails the test.
    return a >= low && a - low <= s->capacity;
}

void grow(VeskString* s, size_t size) {
    if (size <= s->capacity) return;
    // No heap holds half the address space; refusing such sizes here keeps the doubling and the
    // terminator below from wrapping around to a small block.
    if (size > kMaximumCapacity) vesk_crash("out of memory");
    // Example: a local string (capacity 15) growing to 20 bytes doubles to 30, is raised to the 31
    // minimum and gets a 32-byte block; growing later to 40 doubles 31 to 62 and reallocates 63
    // bytes.
    size_t capacity = s->capacity * 2;
    if (capacity < size) capacity = size;
    if (capacity > kMaximumCapacity) capacity = kMaximumCapacity;
    if (capacity < kMinimumHeapCapacity) capacity = kMinimumHeapCapacity;
    char* heap = static_cast<char*>(s->heap != nullptr ? realloc(s->heap, capacity + 1)
                                                       : malloc(capacity + 1));
    if (heap == nullptr) vesk_crash("out of memory");
    // Moving from local to heap copies the content and its terminator; realloc keeps the old heap
    // bytes itself.
    if (s->heap == nullptr) memcpy(heap, s->local, s->size + 1);
    s->heap = heap;
    s->capacity = capacity;
}

// Replaces the content with `n` bytes at `p`, which may lie inside the string.
void assign(VeskString* s, const char* p, size_t n) {
    // Bytes taken from the string itself already fit its storage, so they are shifted in place
    // without grow, which could move them before they are read.
    if (points_into(s, p)) {
        memmove(data(s), p, n);
    } else {
        grow(s, n);
        memcpy(data(s), p, n);
    }
    set_size(s, n);
}

// Appends `n` bytes at `p`, which may lie inside the string.
void append(VeskString* s, const char* p, size_t n) {
    if (points_into(s, p)) {
        // The offset is kept because grow may move the content (realloc or local to heap); `p` is
        // rebuilt from it afterwards.
        size_t offset = static_cast<size_t>(p - data(s));
        grow(s, s->size + n);
        p = data(s) + offset;
    } else {
        grow(s, s->size + n);
    }
    // memmove, as the source may be the string's own bytes.
    memmove(data(s) + s->size, p, n);
    set_size(s, s->size + n);
}

// Takes `buffer` (from the heap, holding `size` bytes and a terminator, room for `capacity`) as
// the new content.
void adopt(VeskString* s, char* buffer, size_t size, size_t capacity) {
    // The old heap block is freed; a local string has a null heap, and freeing null does nothing.
    free(s->heap);
    s->heap = buffer;
    s->size = size;
    s->capacity = capacity;
}

// Formatted text in a buffer of its own, so that arguments pointing into any string stay
// intact while it is built. `small` serves short results; a longer one is allocated.
struct Formatted {
    char small[32];
    char* heap = nullptr;
    int length = -1;

    Formatted(const char* format, va_list args) {
        va_list count_args;
        va_copy(count_args, args);
        // A counting pass with no buffer gives the length; the arguments are copied because a
        // va_list is used up by each pass.
        length = vesk_format_vsnprintf(nullptr, 0, format, count_args);
        va_end(count_args);
        if (length < 0) return;
        size_t n = static_cast<size_t>(length);
        char* target = small;
        // The length excludes the terminator, so 31 fits `small` and 32 or more needs a heap block
        // of length + 1.
        if (n >= sizeof small) target = heap = static_cast<char*>(malloc(n + 1));
        va_list write_args;
        va_copy(write_args, args);
        vesk_format_vsnprintf(target, n + 1, format, write_args);
        va_end(write_args);
    }
    ~Formatted() { free(heap); }
    Formatted(const Formatted&) = delete;
    Formatted& operator=(const Formatted&) = delete;

    const char* text() const { return heap != nullptr ? heap : small; }
    // Hands the heap block to the caller, so the destructor no longer frees it.
    char* release() {
        char* h = heap;
        heap = nullptr;
        return h;
    }
};

bool is_ascii_lower(char c) {
    return c >= 'a' && c <= 'z';
}
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

VeskString* vesk_string_alloc(void) {
    auto* s = static_cast<VeskString*>(malloc(sizeof(VeskString)));
    init(s);
    return s;
}

VeskString* vesk_string_alloc_set(const VeskString* source) {
    VeskString* s = vesk_string_alloc();
    vesk_string_set(s, source);
    return s;
}

VeskString* vesk_string_alloc_set_str(const char* text) {
    VeskString* s = vesk_string_alloc();
    vesk_string_set_str(s, text);
    return s;
}

VeskString* vesk_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VeskString* s = vesk_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

VeskString* vesk_string_alloc_vprintf(const char* format, va_list args) {
    VeskString* s = vesk_string_alloc();
    vesk_string_vprintf(s, format, args);
    return s;
}

void vesk_string_free(VeskString* string) {
    vesk_check(string != nullptr);
    // Freeing a null heap of a local string does nothing.
    free(string->heap);
    free(string);
}

void vesk_string_reserve(VeskString* string, size_t size) {
    grow(string, size);
}

void vesk_string_reset(VeskString* string) {
    // Back to empty local storage with capacity kLocalCapacity.
    free(string->heap);
    init(string);
}

void vesk_string_move(VeskString* string, VeskString* source) {
    vesk_check(string != source);
    // A heap buffer is handed over whole, with its capacity; the `source` object is freed below,
    // not its buffer.
    if (source->heap != nullptr) {
        adopt(string, source->heap, source->size, source->capacity);
    } else {
        vesk_string_reset(string);
        // Local content is at most kLocalCapacity bytes, so it fits the freshly reset local
        // buffer.
        assign(string, source->local, source->size);
    }
    free(source);
}

const char* vesk_string_get_cstr(const VeskString* string) {
    return data(string);
}
size_t vesk_string_size(const VeskString* string) {
    return string->size;
}
bool vesk_string_empty(const VeskString* string) {
    return string->size == 0;
}

char vesk_string_get_char(const VeskString* string, size_t index) {
    vesk_assert(index < string->size);
    return data(string)[index];
}

size_t vesk_string_utf8_length(const VeskString* string) {
    size_t n = 0;
    const char* p = data(string);
    for (size_t i = 0; i < string->size; ++i) {
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): the two bytes C3 A9
        // of "é" count once.
        if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) ++n;
    }
    return n;
}

size_t vesk_string_hash(const VeskString* string) {
    // 32-bit FNV-1a: the same value on the device and on the host.
    uint32_t h = 2166136261u;
    const char* p = data(string);
    for (size_t i = 0; i < string->size; ++i) {
        h ^= static_cast<unsigned char>(p[i]);
        h *= 16777619u;
    }
    return h;
}

int vesk_string_cmp(const VeskString* string, const VeskString* other) {
    // strcmp stops at the first zero byte, so content after an embedded zero is not compared,
    // unlike vesk_string_equal, which compares `size` bytes.
    return strcmp(data(string), data(other));
}

int vesk_string_cmp_str(const VeskString* string, const char* text) {
    vesk_check(text != nullptr);
    return strcmp(data(string), text);
}

int vesk_string_cmpi_str(const VeskString* string, const char* text) {
    vesk_check(text != nullptr);
    const unsigned char* a = reinterpret_cast<const unsigned char*>(data(string));
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
    for (;; ++a, ++b) {
        int ca = static_cast<unsigned char>(ascii_lower(static_cast<char>(*a)));
        int cb = static_cast<unsigned char>(ascii_lower(static_cast<char>(*b)));
        // Lower-casing both sides first makes "ABC" and "abc" equal; the loop ends at the first
        // difference or at the shared terminator.
        if (ca != cb || ca == 0) return ca - cb;
    }
}

bool vesk_string_equal(const VeskString* string, const VeskString* other) {
    return string->size == other->size && memcmp(data(string), data(other), string->size) == 0;
}

bool vesk_string_equal_str(const VeskString* string, const char* text) {
    return vesk_string_cmp_str(string, text) == 0;
}

bool vesk_string_start_with(const VeskString* string, const VeskString* prefix) {
    // A prefix longer than the string is ruled out before memcmp could read past its end.
    return prefix->size <= string->size && memcmp(data(string), data(prefix), prefix->size) == 0;
}

bool vesk_string_start_with_str(const VeskString* string, const char* prefix) {
    vesk_check(prefix != nullptr);
    size_t n = strlen(prefix);
    return n <= string->size && memcmp(data(string), prefix, n) == 0;
}

bool vesk_string_end_with(const VeskString* string, const VeskString* suffix) {
    return suffix->size <= string->size &&
           memcmp(data(string) + string->size - suffix->size, data(suffix), suffix->size) == 0;
}

bool vesk_string_end_with_str(const VeskString* string, const char* suffix) {
    vesk_check(suffix != nullptr);
    size_t n = strlen(suffix);
    return n <= string->size && memcmp(data(string) + string->size - n, suffix, n) == 0;
}

size_t vesk_string_search_str(const VeskString* string, const char* text, size_t start) {
    vesk_check(text != nullptr);
    // Beyond the end is absent; `start` equal to the size searches the empty tail.
    if (start > string->size) return VESK_STRING_FAILURE;
    // strstr stops at a zero byte, so content after an embedded zero is not searched.
    const char* found = strstr(data(string) + start, text);
    return found != nullptr ? static_cast<size_t>(found - data(string)) : VESK_STRING_FAILURE;
}

size_t vesk_string_search_char(const VeskString* string, char c, size_t start) {
    const char* p = data(string);
    for (size_t i = start; i < string->size; ++i) {
        if (p[i] == c) return i;
    }
    return VESK_STRING_FAILURE;
}

size_t vesk_string_search_rchar(const VeskString* string, char c, size_t start) {
    const char* p = data(string);
    // Walks down from the end and stops above `start`: in "abcb" with 'b' and start 2 it finds
    // index 3; with start 4 it finds nothing.
    for (size_t i = string->size; i > start; --i) {
        if (p[i - 1] == c) return i - 1;
    }
    return VESK_STRING_FAILURE;
}

void vesk_string_set(VeskString* string, const VeskString* source) {
    // Setting a string to itself changes nothing.
    if (string != source) assign(string, data(source), source->size);
}

void vesk_string_set_str(VeskString* string, const char* text) {
    vesk_check(text != nullptr);
    assign(string, text, strlen(text));
}

void vesk_string_set_n(VeskString* string, const VeskString* source, size_t start, size_t count) {
    if (start > source->size) start = source->size;
    // Example: source size 5, start 3, count 10 clamps the count to 2.
    if (count > source->size - start) count = source->size - start;
    assign(string, data(source) + start, count);
}

void vesk_string_set_char(VeskString* string, size_t index, char c) {
    vesk_assert(index < string->size);
    data(string)[index] = c;
}

void vesk_string_push_back(VeskString* string, char c) {
    append(string, &c, 1);
}

void vesk_string_cat(VeskString* string, const VeskString* other) {
    append(string, data(other), other->size);
}

void vesk_string_cat_str(VeskString* string, const char* text) {
    vesk_check(text != nullptr);
    append(string, text, strlen(text));
}

int vesk_string_printf(VeskString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vesk_string_vprintf(string, format, args);
    va_end(args);
    return n;
}

int vesk_string_vprintf(VeskString* string, const char* format, va_list args) {
    Formatted f(format, args);
    if (f.length < 0) return f.length;
    size_t n = static_cast<size_t>(f.length);
    // A heap result becomes the content with capacity equal to its length; a short one is copied
    // into the string's storage.
    if (char* heap = f.release()) {
        adopt(string, heap, n, n);
    } else {
        assign(string, f.text(), n);
    }
    return f.length;
}

int vesk_string_cat_printf(VeskString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vesk_string_cat_vprintf(string, format, args);
    va_end(args);
    return n;
}

int vesk_string_cat_vprintf(VeskString* string, const char* format, va_list args) {
    Formatted f(format, args);
    // A format error leaves the string unchanged and returns the negative length.
    if (f.length >= 0) append(string, f.text(), static_cast<size_t>(f.length));
    return f.length;
}

void vesk_string_left(VeskString* string, size_t count) {
    // A count at or beyond the size keeps everything.
    if (count < string->size) set_size(string, count);
}

void vesk_string_right(VeskString* string, size_t start) {
    // Dropping the whole content or more leaves an empty string.
    if (start >= string->size) {
        set_size(string, 0);
        return;
    }
    size_t n = string->size - start;
    memmove(data(string), data(string) + start, n);
    set_size(string, n);
}

void vesk_string_mid(VeskString* string, size_t start, size_t count) {
    // Example: "hello" with start 1 and count 3 becomes "ello", then "ell".
    vesk_string_right(string, start);
    vesk_string_left(string, count);
}

void vesk_string_trim(VeskString* string, const char* chars) {
    vesk_check(chars != nullptr);
    const char* p = data(string);
    // The zero byte is excluded because strchr would find the terminator of `chars` for it.
    auto in_set = [chars](char c) { return c != '\0' && strchr(chars, c) != nullptr; };
    size_t first = 0;
    size_t last = string->size;
    while (first < last && in_set(p[first])) ++first;
    while (last > first && in_set(p[last - 1])) --last;
    // Both ends are known before the string changes, so `chars` may lie inside it.
    memmove(data(string), p + first, last - first);
    set_size(string, last - first);
}

void vesk_string_replace_at(VeskString* string, size_t start, size_t count, const char* text) {
    vesk_check(text != nullptr);
    if (start > string->size) start = string->size;
    // Both are clamped to the content, as in set_n.
    if (count > string->size - start) count = string->size - start;
    size_t n = strlen(text);
    // A text taken from the string itself is copied first: moving the tail would overwrite it.
    char* copy = nullptr;
    if (points_into(string, text)) {
        copy = static_cast<char*>(malloc(n + 1));
        memcpy(copy, text, n + 1);
        text = copy;
    }
    size_t tail = string->size - start - count;
    // Example: "hello" with start 1, count 3 and "XY" has a tail of 1; the 'o' moves from index 4
    // to 3 and "XY" lands at 1, giving "hXYo".
    grow(string, string->size - count + n);
    char* p = data(string);
    // memmove, as the tail's source and destination may overlap.
    memmove(p + start + n, p + start + count, tail);
    memcpy(p + start, text, n);
    set_size(string, start + n + tail);
    free(copy);
}

size_t vesk_string_replace_str(VeskString* string, const char* find, const char* replace,
                               size_t start) {
    vesk_check(find != nullptr && replace != nullptr);
    size_t n = strlen(find);
    // An empty `find` would match at once, so it is refused before searching.
    if (n == 0) return VESK_STRING_FAILURE;
    size_t at = vesk_string_search_str(string, find, start);
    if (at != VESK_STRING_FAILURE) vesk_string_replace_at(string, at, n, replace);
    return at;
}

void vesk_string_replace_all_str(VeskString* string, const char* find, const char* replace) {
    vesk_check(find != nullptr && replace != nullptr);
    const size_t find_len = strlen(find);
    if (find_len == 0) return;
    const size_t replace_len = strlen(replace);
    const char* old = data(string);
    size_t count = 0;
    // Counts non-overlapping matches by resuming after each: "aaa" holds "aa" once.
    for (const char* p = strstr(old, find); p != nullptr; p = strstr(p + find_len, find)) ++count;
    if (count == 0) return;
    // Built in a new buffer: `find` and `replace` may lie inside the old content, which stays
    // intact until the result is complete.
    size_t size = string->size - count * find_len + count * replace_len;
    // Example: "a-b-c" with "-" replaced by "--" is 5 - 2 + 4 = 7 bytes.
    auto* result = static_cast<char*>(malloc(size + 1));
    char* out = result;
    const char* in = old;
    for (const char* p = strstr(in, find); p != nullptr; p = strstr(in, find)) {
        memcpy(out, in, static_cast<size_t>(p - in));
        out += p - in;
        memcpy(out, replace, replace_len);
        out += replace_len;
        in = p + find_len;
    }
    // Bytes after the last match; the copy below takes the old terminator with them.
    size_t rest = string->size - static_cast<size_t>(in - old);
    memcpy(out, in, rest + 1);
    // The new buffer becomes the content with capacity equal to its size, and the old heap block
    // is freed.
    adopt(string, result, size, size);
}

void vesk_string_to_upper_in_place(VeskString* string) {
    char* p = data(string);
    for (size_t i = 0; i < string->size; ++i) {
        // Only 'a' to 'z' change; other bytes, UTF-8 sequences included, stay as they are.
        if (is_ascii_lower(p[i])) p[i] = static_cast<char>(p[i] - 'a' + 'A');
    }
}
