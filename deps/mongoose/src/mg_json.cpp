// The JSON getters: a value found by its path ("$", "$.key", "$.list[2].key"), as a token, a
// number, a truth value or an unescaped string; and iteration over an object's or an array's
// members. Nesting deeper than MG_JSON_MAX_DEPTH is refused.
#include <stdlib.h>
#include <string.h>

#include "mongoose.h"

namespace {

// Bounds every read by len rather than by a terminating NUL, so s may point into a larger buffer
// and need not be NUL-terminated.
struct Scanner {
    const char* s;
    size_t len;

    size_t skip_space(size_t i) const {
        while (i < len && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
        return i;
    }

    // The end of the string whose opening quote is at i, or a negative code.
    long string_end(size_t i) const {
        // Starts one past the opening quote. A backslash makes the loop skip the next character,
        // whatever it is, so an escaped quote never ends the string; escape letters are not
        // checked here. For the input "ab" at i = 0, the result is 4, one past the closing quote.
        for (++i; i < len; ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '\\') {
                if (++i >= len) return MG_JSON_INVALID;
            } else if (c == '"') {
                return static_cast<long>(i + 1);
            } else if (c < 0x20) {
                // Raw control characters below 0x20 may not appear inside a JSON string, so they
                // make the whole value invalid.
                return MG_JSON_INVALID;
            }
        }
        return MG_JSON_INVALID;
    }

    // The end of the value that starts at i (no space before it), or a negative code.
    long value_end(size_t i, int depth) const {
        // The container branch below recurses once per nesting level. Checking depth first caps
        // that recursion at MG_JSON_MAX_DEPTH before any byte is read.
        if (depth > MG_JSON_MAX_DEPTH) return MG_JSON_TOO_DEEP;
        if (i >= len) return MG_JSON_INVALID;
        const char c = s[i];
        if (c == '"') return string_end(i);
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            size_t j = skip_space(i + 1);
            // An empty container such as {} or [ ] ends right after its closing bracket, without
            // entering the member loop.
            if (j < len && s[j] == close) return static_cast<long>(j + 1);
            for (;;) {
                if (c == '{') {
                    if (j >= len || s[j] != '"') return MG_JSON_INVALID;
                    const long k = string_end(j);
                    if (k < 0) return k;
                    j = skip_space(static_cast<size_t>(k));
                    if (j >= len || s[j] != ':') return MG_JSON_INVALID;
                    j = skip_space(j + 1);
                }
                // Each member is scanned one level deeper, so nesting counts toward the depth
                // limit.
                const long v = value_end(j, depth + 1);
                if (v < 0) return v;
                j = skip_space(static_cast<size_t>(v));
                if (j >= len) return MG_JSON_INVALID;
                if (s[j] == close) return static_cast<long>(j + 1);
                if (s[j] != ',') return MG_JSON_INVALID;
                j = skip_space(j + 1);
            }
        }
        // Any run of digits, '.', 'e', 'E', '+' and '-' counts as a number here. Its exact form is
        // checked only when mg_json_get_num converts it.
        if (c == '-' || (c >= '0' && c <= '9')) {
            size_t j = i + 1;
            while (j < len && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.' || s[j] == 'e' ||
                               s[j] == 'E' || s[j] == '+' || s[j] == '-')) {
                ++j;
            }
            return static_cast<long>(j);
        }
        static constexpr const char* kWords[] = {"true", "false", "null"};
        for (const char* word : kWords) {
            const size_t n = strlen(word);
            if (len - i >= n && memcmp(s + i, word, n) == 0) return static_cast<long>(i + n);
        }
        return MG_JSON_INVALID;
    }
};

}  // namespace

int mg_json_get(struct mg_str json, const char* path, int* toklen) {
    if (toklen != nullptr) *toklen = 0;
    // Paths must be rooted at '$'. The path "$" alone returns the whole top-level value.
    if (path == nullptr || path[0] != '$' || json.buf == nullptr) return MG_JSON_INVALID;
    const Scanner sc{json.buf, json.len};
    size_t at = sc.skip_space(0);
    // Validates the whole top-level value before walking the path. The mg_json_next calls below
    // then only ever step through text already known to be well formed.
    long end = sc.value_end(at, 0);
    if (end < 0) return static_cast<int>(end);
    const char* p = path + 1;
    while (*p != '\0') {
        if (*p == '.') {
            // A key up to the next '.' or '['.
            const char* key = ++p;
            while (*p != '\0' && *p != '.' && *p != '[') ++p;
            const size_t key_len = static_cast<size_t>(p - key);
            // A key step into anything other than an object is reported as not found, not as
            // invalid.
            if (json.buf[at] != '{') return MG_JSON_NOT_FOUND;
            bool found = false;
            size_t ofs = 0;
            struct mg_str k, v;
            struct mg_str obj = mg_str_n(json.buf + at, static_cast<size_t>(end) - at);
            while ((ofs = mg_json_next(obj, ofs, &k, &v)) > 0) {
                // k still has its quotes, hence the + 2. Keys are compared as raw bytes without
                // unescaping. For example, step ".id" matches the key "id", which has k.len 4.
                if (k.len == key_len + 2 && memcmp(k.buf + 1, key, key_len) == 0) {
                    at = static_cast<size_t>(v.buf - json.buf);
                    end = static_cast<long>(at + v.len);
                    found = true;
                    break;
                }
            }
            if (!found) return MG_JSON_NOT_FOUND;
        } else if (*p == '[') {
            char* after = nullptr;
            const long index = strtol(p + 1, &after, 10);
            // The index must be a non-negative decimal followed by ']'. For "$.a[2].b", index is 2
            // and p moves on to ".b".
            if (after == p + 1 || *after != ']' || index < 0) return MG_JSON_INVALID;
            p = after + 1;
            if (json.buf[at] != '[') return MG_JSON_NOT_FOUND;
            long i = 0;
            size_t ofs = 0;
            bool found = false;
            struct mg_str v;
            struct mg_str arr = mg_str_n(json.buf + at, static_cast<size_t>(end) - at);
            while ((ofs = mg_json_next(arr, ofs, nullptr, &v)) > 0) {
                // Counts elements from zero, so index 0 picks the first element.
                if (i++ == index) {
                    at = static_cast<size_t>(v.buf - json.buf);
                    end = static_cast<long>(at + v.len);
                    found = true;
                    break;
                }
            }
            if (!found) return MG_JSON_NOT_FOUND;
        } else {
            return MG_JSON_INVALID;
        }
    }
    // at and end now bound the value the last path step reached, and the returned offset is
    // relative to json.buf.
    if (toklen != nullptr) *toklen = static_cast<int>(static_cast<size_t>(end) - at);
    return static_cast<int>(at);
}

// Walks one member per call. Pass ofs 0 first, then pass each previous result. A return of 0 means
// there are no more members or the text is malformed. key includes its quotes and is empty for
// array elements.
size_t mg_json_next(struct mg_str obj, size_t ofs, struct mg_str* key, struct mg_str* val) {
    const Scanner sc{obj.buf, obj.len};
    if (obj.len == 0 || (obj.buf[0] != '{' && obj.buf[0] != '[')) return 0;
    const bool is_object = obj.buf[0] == '{';
    // ofs 0 starts just after the opening bracket. Any later ofs is the end of the previous value,
    // which must be followed by a comma.
    size_t i = sc.skip_space(ofs == 0 ? 1 : ofs);
    if (ofs != 0) {
        if (i >= obj.len || obj.buf[i] != ',') return 0;
        i = sc.skip_space(i + 1);
    }
    if (i >= obj.len || obj.buf[i] == '}' || obj.buf[i] == ']') return 0;
    if (is_object) {
        if (obj.buf[i] != '"') return 0;
        const long k = sc.string_end(i);
        if (k < 0) return 0;
        if (key != nullptr) *key = mg_str_n(obj.buf + i, static_cast<size_t>(k) - i);
        i = sc.skip_space(static_cast<size_t>(k));
        if (i >= obj.len || obj.buf[i] != ':') return 0;
        i = sc.skip_space(i + 1);
    } else if (key != nullptr) {
        *key = mg_str_n(nullptr, 0);
    }
    // Depth 1, because the value sits inside the container being iterated.
    const long v = sc.value_end(i, 1);
    if (v < 0) return 0;
    if (val != nullptr) *val = mg_str_n(obj.buf + i, static_cast<size_t>(v) - i);
    return static_cast<size_t>(v);
}

struct mg_str mg_json_get_tok(struct mg_str json, const char* path) {
    int len = 0;
    const int ofs = mg_json_get(json, path, &len);
    // Any lookup failure gives an empty token with a null buf, which the getters below treat as
    // not found.
    return ofs < 0 ? mg_str_n(nullptr, 0) : mg_str_n(json.buf + ofs, static_cast<size_t>(len));
}

bool mg_json_get_num(struct mg_str json, const char* path, double* v) {
    const struct mg_str t = mg_json_get_tok(json, path);
    // Only a number-shaped first character is accepted. This rejects strings, objects, arrays and
    // the words true, false and null.
    if (t.len == 0 || !(t.buf[0] == '-' || (t.buf[0] >= '0' && t.buf[0] <= '9'))) return false;
    char number[64];
    // strtod needs a NUL-terminated copy. Tokens of 64 characters or more are refused rather than
    // cut short.
    if (t.len >= sizeof number) return false;
    memcpy(number, t.buf, t.len);
    number[t.len] = '\0';
    char* end = nullptr;
    const double d = strtod(number, &end);
    // The whole token must convert. "1e3" gives 1000, while "1-2" stops after "1" and is rejected.
    if (end != number + t.len) return false;
    if (v != nullptr) *v = d;
    return true;
}

bool mg_json_get_bool(struct mg_str json, const char* path, bool* v) {
    const struct mg_str t = mg_json_get_tok(json, path);
    if (mg_strcmp(t, mg_str("true")) == 0) {
        if (v != nullptr) *v = true;
        return true;
    }
    if (mg_strcmp(t, mg_str("false")) == 0) {
        if (v != nullptr) *v = false;
        return true;
    }
    return false;
}

long mg_json_get_long(struct mg_str json, const char* path, long dflt) {
    double d = 0;
    // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2. dflt is returned for a
    // missing or non-numeric value.
    return mg_json_get_num(json, path, &d) ? static_cast<long>(d) : dflt;
}

char* mg_json_get_str(struct mg_str json, const char* path) {
    const struct mg_str t = mg_json_get_tok(json, path);
    if (t.len < 2 || t.buf[0] != '"') return nullptr;
    char* out = static_cast<char*>(calloc(1, t.len));
    if (out == nullptr) return nullptr;
    size_t o = 0;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Stops before the closing quote. string_end already guaranteed that every backslash has a
    // following character inside the token.
    for (size_t i = 1; i + 1 < t.len; ++i) {
        char c = t.buf[i];
        if (c == '\\') {
            c = t.buf[++i];
            switch (c) {
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'u': {
                    unsigned code = 0;
                    for (int k = 0; k < 4; ++k) {
                        const int h = i + 1 + 1 < t.len ? hex(t.buf[i + 1]) : -1;
                        if (h < 0) {
                            free(out);
                            return nullptr;
                        }
                        code = code * 16 + static_cast<unsigned>(h);
                        ++i;
                    }
                    // UTF-8 of the code point (surrogates kept as they come).
                    if (code < 0x80) {
                        out[o++] = static_cast<char>(code);
                    } else if (code < 0x800) {
                        out[o++] = static_cast<char>(0xC0 | (code >> 6));
                        out[o++] = static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        out[o++] = static_cast<char>(0xE0 | (code >> 12));
                        out[o++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        out[o++] = static_cast<char>(0x80 | (code & 0x3F));
                    }
                    // Skips the single-byte store below, since the bytes for the escape are
                    // already written.
                    continue;
                }
                default:
                    break;  // '"', '\\', '/'
            }
        }
        out[o++] = c;
    }
    out[o] = '\0';
    return out;
}
