// The network layer's text helpers: pattern matching with captures, the JSON getters, the
// formatter with %m and %M, form variables, URLs, addresses and base64.
#include <gtest/gtest.h>
#include <mongoose.h>
#include <stdlib.h>

#include <string>

namespace {

struct MatchCase {
    const char* str;
    const char* pattern;
    bool matches;
};

// These cases show that '*' never crosses '/', '#' does and may match nothing, and '?' is exactly
// one character. "/api" misses "/api/#" because the slash is literal.
TEST(MongooseMatch, Table) {
    const MatchCase cases[] = {
        {"/api/version", "*/version", false},
        {"/api/version", "#/version", true},
        {"devices/x/down/v1/link/otp", "*/*/down/v1/#", true},
        {"a/b/c/down/v1/x", "*/*/down/v1/#", false},
        {"sessions/abc/up/v1/state", "sessions/*/up/v1/#", true},
        {"sessions/a/b/up/v1/state", "sessions/*/up/v1/#", false},
        {"sessions/abc/up/v1", "sessions/*/up/v1/#", false},
        {"/api/timer/start", "/api/#", true},
        {"/api", "/api/#", false},
        {"/api/", "/api/#", true},
        {"/apix/a", "/api/#", false},
        {"GET", "GET", true},
        {"POST", "GET", false},
        {"POST", "*", true},
        {"", "*", true},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(mg_match(mg_str(c.str), mg_str(c.pattern), nullptr), c.matches)
            << c.str << " ~ " << c.pattern;
    }
}

// One capture is filled per wildcard, in order. The entry after the last is set to null and 0, so
// the array needs one slot more than there are wildcards.
TEST(MongooseMatch, CapturesEachWildcardAndEndsTheList) {
    struct mg_str caps[4];
    ASSERT_TRUE(mg_match(mg_str("devices/dev1/down/v1/link/otp"), mg_str("*/*/down/v1/#"), caps));
    EXPECT_EQ(std::string(caps[0].buf, caps[0].len), "devices");
    EXPECT_EQ(std::string(caps[1].buf, caps[1].len), "dev1");
    EXPECT_EQ(std::string(caps[2].buf, caps[2].len), "link/otp");
    EXPECT_EQ(caps[3].buf, nullptr);
    EXPECT_EQ(caps[3].len, 0u);
}

TEST(MongooseMatch, ManyWildcardsOnALongStringEndInBoundedTime) {
    std::string s(4000, 'a');
    // The string has no 'b', so the match must fail, and it must do so in bounded time despite six
    // wildcards.
    EXPECT_FALSE(mg_match(mg_str(s.c_str()), mg_str("#a#a#a#a#a#b"), nullptr));
}

// The drawing request of the display routes.
constexpr char kDraw[] =
    R"({"repeat": 2, "priority": 6.9, "visible": true, "name": "caf\u00e9 \"x\"",)"
    R"( "elements": [{"type": "text", "x": -3}, {"type": "rect", "w": 1e2}], "none": null})";

TEST(MongooseJson, GetterTable) {
    const struct mg_str json = mg_str(kDraw);
    int len = 0;
    // The call returns the value's offset in the text and puts its length in len.
    const int ofs = mg_json_get(json, "$.elements", &len);
    ASSERT_GT(ofs, 0);
    EXPECT_EQ(kDraw[ofs], '[');
    EXPECT_EQ(kDraw[ofs + len - 1], ']');
    // 6.9 read as a long gives 6. A string value yields the given default.
    EXPECT_EQ(mg_json_get_long(json, "$.priority", -1), 6);
    EXPECT_EQ(mg_json_get_long(json, "$.repeat", -1), 2);
    EXPECT_EQ(mg_json_get_long(json, "$.elements[0].x", 0), -3);
    EXPECT_EQ(mg_json_get_long(json, "$.missing", 42), 42);
    EXPECT_EQ(mg_json_get_long(json, "$.name", 42), 42);  // not a number
    double d = 0;
    EXPECT_TRUE(mg_json_get_num(json, "$.elements[1].w", &d));
    EXPECT_EQ(d, 100.0);
    bool b = false;
    EXPECT_TRUE(mg_json_get_bool(json, "$.visible", &b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(mg_json_get_bool(json, "$.repeat", &b));
    char* name = mg_json_get_str(json, "$.name");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "caf\xc3\xa9 \"x\"");
    free(name);
    char* type = mg_json_get_str(json, "$.elements[1].type");
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type, "rect");
    free(type);
    EXPECT_EQ(mg_json_get_str(json, "$.repeat"), nullptr);
    EXPECT_EQ(mg_json_get(json, "$.elements[2]", &len), MG_JSON_NOT_FOUND);
    // The root sits at offset 0 and spans the whole text.
    EXPECT_EQ(mg_json_get(json, "$", &len), 0);
    EXPECT_EQ(static_cast<size_t>(len), sizeof kDraw - 1);
}

TEST(MongooseJson, IteratesAnArray) {
    const struct mg_str json = mg_str(kDraw);
    const struct mg_str elements = mg_json_get_tok(json, "$.elements");
    struct mg_str key, val;
    size_t ofs = 0;
    std::string types;
    // mg_json_next returns the offset of the following element, and 0 after the last.
    while ((ofs = mg_json_next(elements, ofs, &key, &val)) > 0) {
        char* t = mg_json_get_str(val, "$.type");
        types += t == nullptr ? "?" : t;
        types += ",";
        free(t);
    }
    EXPECT_EQ(types, "text,rect,");
}

TEST(MongooseJson, RefusesBrokenAndDeepDocuments) {
    const char* broken[] = {"", "{", "{\"a\":}", "[1,]", "{\"a\" 1}", "\"open", "{\"a\":1}}x"};
    for (const char* doc : broken) {
        int len;
        if (std::string(doc) == "{\"a\":1}}x") {
            // The value 1 sits at offset 5, and the text after the root is never checked.
            EXPECT_EQ(mg_json_get(mg_str(doc), "$.a", &len),
                      5);  // what follows the value is not read
            continue;
        }
        EXPECT_LT(mg_json_get(mg_str(doc), "$", &len), 0) << doc;
    }
    // 100 nested arrays exceed the parser's depth and return MG_JSON_TOO_DEEP.
    std::string deep(100, '[');
    deep += std::string(100, ']');
    int len;
    EXPECT_EQ(mg_json_get(mg_str(deep.c_str()), "$", &len), MG_JSON_TOO_DEEP);
}

TEST(MongoosePrintf, EscapesBase64AndNumbers) {
    char buf[200];
    const uint8_t bytes[] = {0xff, 0x00, 'a', 'b'};
    mg_snprintf(buf, sizeof buf,
                "{%m:%m,\"b\":\"%M\",\"n\":%lu,\"z\":%zu,\"h\":%02X,\"f\":%.2f,%.*s}",
                MG_ESC("key"), MG_ESC("a\"b\\c\n\x01"), mg_print_base64, sizeof bytes, bytes,
                4000000000UL, static_cast<size_t>(7), 10, 2.5, 3, "xyz123");
    EXPECT_STREQ(
        buf,
        R"({"key":"a\"b\\c\n\u0001","b":"/wBhYg==","n":4000000000,"z":7,"h":0A,"f":2.50,xyz})");
}

TEST(MongoosePrintf, CutsAtTheBufferAndCountsEverything) {
    char buf[8];
    // The return value counts the full output of 12 characters (6 + 1 + 5), while the buffer keeps
    // 7 of them and a terminator.
    EXPECT_EQ(mg_snprintf(buf, sizeof buf, "%s-%d", "abcdef", 12345), 12u);
    EXPECT_STREQ(buf, "abcdef-");
    char* s = mg_mprintf("%s%m", "x", MG_ESC("y"));
    EXPECT_STREQ(s, "x\"y\"");
    free(s);
}

TEST(MongooseHttpVar, DecodesWithinTheGivenSize) {
    const struct mg_str q = mg_str("name=Desk%20one&x=a+b&empty=&long=0123456789");
    char buf[8];
    // The call returns the decoded length, turning '+' and %20 into spaces. An empty value gives 0
    // and a missing name gives -4.
    EXPECT_EQ(mg_http_get_var(&q, "x", buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "a b");
    EXPECT_EQ(mg_http_get_var(&q, "empty", buf, sizeof buf), 0);
    EXPECT_EQ(mg_http_get_var(&q, "missing", buf, sizeof buf), -4);
    // The 10 decoded bytes do not fit in 8, so the call returns -3 and leaves the buffer empty. A
    // bad %-escape also gives -3.
    EXPECT_EQ(mg_http_get_var(&q, "long", buf, sizeof buf), -3);  // longer than the buffer
    EXPECT_STREQ(buf, "");
    char big[16];
    EXPECT_EQ(mg_http_get_var(&q, "name", big, sizeof big), 8);
    EXPECT_STREQ(big, "Desk one");
    const struct mg_str bad = mg_str("v=%zz");
    EXPECT_EQ(mg_http_get_var(&bad, "v", big, sizeof big), -3);
}

TEST(MongooseUrl, HostPortUriAndScheme) {
    EXPECT_EQ(std::string(mg_url_host("http://127.0.0.1:80/x").buf,
                          mg_url_host("http://127.0.0.1:80/x").len),
              "127.0.0.1");
    EXPECT_EQ(mg_url_port("http://127.0.0.1:8080/x"), 8080);
    // With no port in the URL, the scheme decides it. A URL with no path gives the URI "/", and
    // user:pw@ is skipped in the host.
    EXPECT_EQ(mg_url_port("https://broker.test/"), 443);
    EXPECT_EQ(mg_url_port("mqtts://broker.test"), 8883);
    EXPECT_STREQ(mg_url_uri("http://a.b:1/path?q=1"), "/path?q=1");
    EXPECT_STREQ(mg_url_uri("http://a.b"), "/");
    const struct mg_str h = mg_url_host("https://user:pw@host.test/p");
    EXPECT_EQ(std::string(h.buf, h.len), "host.test");
    EXPECT_TRUE(mg_url_is_ssl("wss://x"));
    EXPECT_FALSE(mg_url_is_ssl("http://x"));
}

TEST(MongooseAddress, ReadsDottedQuadsOnly) {
    struct mg_addr a;
    ASSERT_TRUE(mg_aton(mg_str("192.168.7.1"), &a));
    EXPECT_EQ(a.ip[0], 192);
    EXPECT_EQ(a.ip[3], 1);
    // Each value is refused for one reason: a part over 255, too few or too many parts, an empty
    // part, letters, or a trailing space.
    for (const char* bad : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "1..2.3", "a.b.c.d", "1.2.3.4 "}) {
        EXPECT_FALSE(mg_aton(mg_str(bad), &a)) << bad;
    }
}

TEST(MongooseBase64, RoundTripsAndRefusesBadInput) {
    const char* plain[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
    const char* coded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    for (size_t i = 0; i < 7; ++i) {
        char enc[16], dec[16];
        mg_base64_encode(reinterpret_cast<const unsigned char*>(plain[i]), strlen(plain[i]), enc,
                         sizeof enc);
        EXPECT_STREQ(enc, coded[i]);
        EXPECT_EQ(mg_base64_decode(coded[i], strlen(coded[i]), dec, sizeof dec), strlen(plain[i]));
        EXPECT_STREQ(dec, plain[i]);
    }
    char dec[16];
    // Each input is refused and returns 0: one has bad padding, one has data after padding, and
    // one has a character outside the alphabet.
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9*"}) {
        EXPECT_EQ(mg_base64_decode(bad, strlen(bad), dec, sizeof dec), 0u) << bad;
    }
    // Six decoded bytes and a terminator need 7 bytes, so a buffer of 6 is refused.
    EXPECT_EQ(mg_base64_decode("Zm9vYmFy", 8, dec, 6), 0u);  // no room
}

}  // namespace
