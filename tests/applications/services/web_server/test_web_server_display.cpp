// The display routes' reading of outside input: the draw body's table (what is refused, what a
// valid body becomes), then the routes on the in-memory transport: malformed bodies 400 and
// nothing started, a draw that would start the Canvas application without a desktop 503, the
// brightness routes on recording doubles of the display services.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "display_test_support.h"
#include "http_api_display_draw.h"

namespace {

using display_test::draw;
using display_test::g_displays;
using web_test::http;
using web_test::kLocal;
using web_test::Reply;
using web_test::request;

// Builds a whole draw body around one elements list. head replaces the app_id part so rows can
// vary app_id and priority. For example, body_with("5") gives {"app_id":"t","elements":[5]}.
std::string body_with(const std::string& element, const std::string& head = R"("app_id":"t")") {
    return "{" + head + R"(,"elements":[)" + element + "]}";
}

// kText is a complete text element without its closing brace, so extra fields can be added before
// the brace. For example, text_with(R"(,"x":1)") ends in "font":"big","x":1}.
constexpr char kText[] = R"({"id":"a","type":"text","text":"HI","font":"big")";

std::string text_with(const std::string& more) {
    return std::string(kText) + more + "}";
}

struct ParseCase {
    const char* name;
    std::string body;
    bool valid;
};

// In this table priority 0 and 11 are refused. A display_until must be a string of digits, which
// may carry a leading minus sign, and a far-future one is refused when a timeout is set.
// scroll_rate 0 is accepted but a negative one is refused. An x or y outside the 16-bit signed
// range is refused.
TEST(ApiDisplayDraw, BodyTable) {
    const ParseCase rows[] = {
        {"a text", body_with(text_with("")), true},
        {"no app_id", R"({"elements":[]})", false},
        {"empty app_id", body_with(text_with(""), R"("app_id":"")"), false},
        {"app_id with a slash", body_with(text_with(""), R"("app_id":"a/b")"), false},
        {"app_id of dots", body_with(text_with(""), R"("app_id":"..")"), false},
        {"app_id too long", body_with(text_with(""), "\"app_id\":\"" + std::string(64, 'a') + "\""),
         false},
        {"priority 0", body_with(text_with(""), R"("app_id":"t","priority":0)"), false},
        {"priority 11", body_with(text_with(""), R"("app_id":"t","priority":11)"), false},
        {"priority a string", body_with(text_with(""), R"("app_id":"t","priority":"5")"), false},
        {"elements an object", R"({"app_id":"t","elements":{}})", false},
        {"elements missing", R"({"app_id":"t"})", false},
        {"no elements", R"({"app_id":"t","elements":[]})", true},
        {"not JSON", "app_id=t", false},
        {"cut short", R"({"app_id":"t","elements":[)", false},
        {"an array", "[1,2]", false},
        {"an element not an object", body_with("5"), false},
        {"no id", body_with(R"({"type":"text","text":"HI","font":"big"})"), false},
        {"no type", body_with(R"({"id":"a","text":"HI","font":"big"})"), false},
        {"unknown type", body_with(R"({"id":"a","type":"video"})"), false},
        {"timeout with a future deadline",
         body_with(text_with(R"(,"timeout":10,"display_until":"99999999999")")), false},
        {"timeout with a negative deadline",
         body_with(text_with(R"(,"timeout":10,"display_until":"-5")")), true},
        {"timeout without a deadline", body_with(text_with(R"(,"timeout":10)")), true},
        {"deadline a number", body_with(text_with(R"(,"display_until":5)")), false},
        {"deadline not digits", body_with(text_with(R"(,"display_until":"12a")")), false},
        {"no font", body_with(R"({"id":"a","type":"text","text":"HI"})"), false},
        {"unknown font", body_with(R"({"id":"a","type":"text","text":"HI","font":"huge"})"), false},
        {"a font outside the four", body_with(R"({"id":"a","type":"text","text":"HI","font":""})"),
         false},
        {"width 0", body_with(text_with(R"(,"width":0)")), false},
        {"width negative", body_with(text_with(R"(,"width":-3)")), false},
        {"width huge", body_with(text_with(R"(,"width":1e9)")), false},
        {"scroll_rate 0", body_with(text_with(R"(,"scroll_rate":0)")), true},
        {"scroll_rate negative", body_with(text_with(R"(,"scroll_rate":-1)")), false},
        {"x beyond 16 bits", body_with(text_with(R"(,"x":40000)")), false},
        {"y beyond 16 bits", body_with(text_with(R"(,"y":-40000)")), false},
        {"unknown align", body_with(text_with(R"(,"align":"middle")")), false},
        {"unknown display", body_with(text_with(R"(,"display":"side")")), false},
        {"bad colour", body_with(text_with(R"(,"color":"#FF00")")), false},
        {"text too long",
         body_with(R"({"id":"a","type":"text","font":"big","text":")" + std::string(256, 'x') +
                   "\"}"),
         false},
        {"image with both",
         body_with(R"({"id":"a","type":"image","path":"x.bin","builtin_image":"a/b"})"), false},
        {"image with neither", body_with(R"({"id":"a","type":"image"})"), false},
        {"image path up", body_with(R"({"id":"a","type":"image","path":"../x"})"), false},
        {"image path absolute", body_with(R"({"id":"a","type":"image","path":"/ext/x"})"), false},
        {"image path backslash", body_with(R"({"id":"a","type":"image","path":"a\\b"})"), false},
        {"builtin without a slash", body_with(R"({"id":"a","type":"image","builtin_image":"ab"})"),
         false},
        {"builtin folder up", body_with(R"({"id":"a","type":"image","builtin_image":"../x/y"})"),
         false},
        {"builtin a/b/c", body_with(R"({"id":"a","type":"image","builtin_image":"a/b/c"})"), true},
        {"anim", body_with(R"({"id":"a","type":"anim","builtin_anim":"vorn/x","loop":true})"),
         true},
        {"anim loop not a bool",
         body_with(R"({"id":"a","type":"anim","builtin_anim":"vorn/x","loop":1})"), false},
        {"countdown",
         body_with(
             R"({"id":"a","type":"countdown","timestamp":"1700000000","direction":"x","show_hours":"always"})"),
         true},
        {"countdown without timestamp",
         body_with(R"({"id":"a","type":"countdown","direction":"x","show_hours":"always"})"),
         false},
        {"too many elements",
         [] {
             // The loop runs with <=, so it makes kApiDisplayMaxElements + 1 text elements, one
             // more than the limit. The comma is skipped before the first element.
             std::string e;
             for (size_t i = 0; i <= kApiDisplayMaxElements; ++i) {
                 e += (i ? "," : "") + text_with("");
             }
             return body_with(e);
         }(),
         false},
    };
    // clear is called after every parse, refused or not, so a refused parse must leave the request
    // in a state that clear accepts.
    for (const ParseCase& row : rows) {
        ApiDisplayDrawRequest request;
        EXPECT_EQ(api_display_draw_parse(row.body.data(), row.body.size(), &request), row.valid)
            << row.name << ": " << row.body;
        api_display_draw_request_clear(&request);
    }
}

// What valid bodies become: the defaults, the integer parts, the built paths, the first name of
// the countdown's tables for unknown names.
TEST(ApiDisplayDraw, ValidBodiesBecomeTheirElements) {
    // Each of the four element types appears here, with fractional and negative numbers to show
    // how they are stored.
    const std::string body =
        R"({"app_id":"clock-1","priority":6.9,"elements":[)"
        R"({"id":"t","type":"text","text":"HI","font":"small","width":12.7,"scroll_rate":30.5,)"
        R"("timeout":-4,"x":-3,"y":7,"align":"center","display":"back","color":"#10203040"},)"
        R"({"id":"i","type":"image","builtin_image":"vorn/sub/pic"},)"
        R"({"id":"p","type":"image","path":"icons/a.bin"},)"
        R"({"id":"m","type":"anim","builtin_anim":"vorn/spin","section":"s","await_previous_end":true},)"
        R"({"id":"c","type":"countdown","timestamp":"1700000000","direction":"sideways",)"
        R"("show_hours":"when_non_zero","display_until":"-1"}]})";
    ApiDisplayDrawRequest request;
    ASSERT_TRUE(api_display_draw_parse(body.data(), body.size(), &request));
    EXPECT_STREQ(request.app_id, "clock-1");
    // A priority of 6.9 is stored as 6, so the fraction is cut off, not rounded; width 12.7 and
    // scroll_rate 30.5 below are cut the same way.
    EXPECT_EQ(request.priority, 6);
    ASSERT_EQ(request.elements.count, 5u);
    const CanvasElement& t = request.elements.items[0];
    EXPECT_EQ(t.type, CanvasElementTypeText);
    // The font name "small" maps to GuiFontGx4x5.
    EXPECT_EQ(t.text.font, GuiFontGx4x5);
    EXPECT_EQ(t.text.width, 12u);
    EXPECT_EQ(t.text.scroll_rate_cpm, 30u);
    // A negative timeout of -4 is stored as 0.
    EXPECT_EQ(t.timeout, 0u);
    EXPECT_EQ(t.x, -3);
    EXPECT_EQ(t.y, 7);
    EXPECT_EQ(t.align, AlignCenter);
    EXPECT_EQ(t.display, GuiDisplayIdBack);
    // "#10203040" is read as red, green, blue, alpha in that order, so red is 0x10 and alpha is
    // 0x40.
    EXPECT_EQ(t.text.color.red, 0x10);
    EXPECT_EQ(t.text.color.alpha, 0x40);
    // For "vorn/sub/pic", the first segment names the folder under /ext/apps_assets and the last
    // segment becomes the file name with .bin under images.
    EXPECT_STREQ(vesk_string_get_cstr(request.elements.items[1].image.file_path),
                 "/ext/apps_assets/vorn/images/pic.bin");
    // A path element is placed under /ext/assets/ followed by the request's app_id.
    EXPECT_STREQ(vesk_string_get_cstr(request.elements.items[2].image.file_path),
                 "/ext/assets/clock-1/icons/a.bin");
    const CanvasElement& m = request.elements.items[3];
    EXPECT_EQ(m.type, CanvasElementTypeAnimPlayer);
    EXPECT_STREQ(vesk_string_get_cstr(m.anim_player.file_path),
                 "/ext/apps_assets/vorn/animations/spin.anim");
    EXPECT_STREQ(vesk_string_get_cstr(m.anim_player.section), "s");
    // await_previous_end true becomes the FinishCurrent flag; with no loop key, no loop flag is
    // set.
    EXPECT_EQ(m.anim_player.flags, AnimFilePlayFlagFinishCurrent);
    const CanvasElement& c = request.elements.items[4];
    EXPECT_EQ(c.countdown.timestamp, 1700000000);
    EXPECT_EQ(c.countdown.direction, CountdownDirectionTimeLeft);
    EXPECT_EQ(c.countdown.hours, CountdownShowHourWhenNonZero);
    // The display_until string "-1" is read as a signed number.
    EXPECT_EQ(c.display_until, -1);
    EXPECT_EQ(c.text.color.red, 0xFF) << "white by default";
    api_display_draw_request_clear(&request);

    const std::string plain = R"({"app_id":"t","elements":[{"id":"a","type":"text","text":"x",)"
                              R"("font":"medium"}]})";
    ASSERT_TRUE(api_display_draw_parse(plain.data(), plain.size(), &request));
    // With no priority, display or align given, the request gets priority 6, the front display and
    // AlignDefault.
    EXPECT_EQ(request.priority, 6) << "the default";
    EXPECT_EQ(request.elements.items[0].display, GuiDisplayIdFront);
    EXPECT_EQ(request.elements.items[0].align, AlignDefault);
    api_display_draw_request_clear(&request);
}

// An element is visible only while now is before its display_until: at 100 it is gone, at 99 it is
// shown. A display_until of -1 is visible at any time, and an empty list has nothing visible.
TEST(ApiDisplayDraw, VisibleElements) {
    CanvasElementList list = {};
    canvas_element_list_push(&list)->display_until = 100;
    EXPECT_FALSE(api_display_any_visible(&list, 100));
    EXPECT_TRUE(api_display_any_visible(&list, 99));
    canvas_element_list_push(&list)->display_until = -1;
    EXPECT_TRUE(api_display_any_visible(&list, 1000));
    canvas_element_list_clear(&list);
    EXPECT_FALSE(api_display_any_visible(&list, 0)) << "nothing at all";
}

// The routes: refusals with their texts; a draw that needs the application without a desktop.
// (The replies are judged after the run: a failure printed inside it would go to the firmware's
// standard output.)
TEST(WebServerDisplay, DrawRefusalsAndAStartWithoutDesktop) {
    // The first four rows fail parsing, including one body padded with 20000 spaces. An empty
    // list, and a text whose display_until is "1", are answered "Nothing to display". Only a
    // valid, visible body reaches the start of the application.
    const struct {
        std::string body;
        int status;
        const char* error;
    } rows[] = {
        {R"({"elements":[]})", 400, "Bad Request"},
        {body_with(text_with(""), R"("app_id":"t","priority":11)"), 400, "Bad Request"},
        {R"({"app_id":"t","elements":{}})", 400, "Bad Request"},
        {"{\"app_id\":\"t\",\"elements\":[" + std::string(20000, ' ') + "]}", 400, "Bad Request"},
        {R"({"app_id":"t","elements":[]})", 400, "Nothing to display"},
        {body_with(text_with(R"(,"display_until":"1")")), 400, "Nothing to display"},
        {body_with(text_with("")), 503, "Failed to load canvas app"},
    };
    // The third clear carries a long run of 'a' characters as its app_id, and it is still answered
    // 200.
    const char* const clears[] = {
        "/api/display/draw", "/api/display/draw?app_id=t",
        "/api/display/"
        "draw?app_id=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
    std::vector<Reply> draws;
    std::vector<int> cleared;
    int more = 0;
    int unknown = 0;
    display_test::run([&] {
        for (const auto& row : rows) draws.push_back(draw(row.body));
        // Clearing without the application, with or without an id: always 200.
        for (const char* uri : clears)
            cleared.push_back(request(kLocal, http("DELETE", uri)).status);
        // A longer path is no draw: answered as an unknown route.
        more = request(kLocal, http("POST", "/api/display/draw/more", "", "{}")).status;
        unknown = request(kLocal, http("POST", "/api/display/nosuch", "", "{}")).status;
    });
    // Asserting the count first keeps the indexing below in range if the run ended early.
    ASSERT_EQ(draws.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        // The body is cut to 200 characters so the 20000-space row does not flood the failure
        // output.
        EXPECT_EQ(draws[i].status, rows[i].status) << rows[i].body.substr(0, 200);
        EXPECT_EQ(draws[i].body, std::string("{\"error\":\"") + rows[i].error + "\"}\n")
            << rows[i].body.substr(0, 200);
    }
    for (size_t i = 0; i < std::size(clears); ++i) EXPECT_EQ(cleared[i], 200) << clears[i];
    // The longer path gets the same status as a route that does not exist, and that status is not
    // 200.
    EXPECT_EQ(more, unknown);
    EXPECT_NE(more, 200);
}

// Brightness: both displays get the value ("auto" is 255); a GET reports the front's and
// changes nothing; bad values are refused and reach neither.
TEST(WebServerDisplay, BrightnessSetsBothAndGetOnlyReads) {
    display_test::run([] {
        Reply r = request(kLocal, http("POST", "/api/display/brightness?value=auto"));
        EXPECT_EQ(r.status, 200);
        // "auto" is stored as 255 on both displays.
        EXPECT_EQ(g_displays.front, 255);
        EXPECT_EQ(g_displays.back, 255);
        r = request(kLocal, http("GET", "/api/display/brightness"));
        EXPECT_EQ(r.status, 200);
        // The GET reports "auto" because the front display holds 255.
        EXPECT_EQ(r.body, "{\"value\":\"auto\"}\n");

        r = request(kLocal, http("POST", "/api/display/brightness?value=40"));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(g_displays.front, 40);
        EXPECT_EQ(g_displays.back, 40);
        // back_sets is taken as a snapshot after the direct change, so only calls made by the GET
        // would be counted.
        g_displays.back = 70;  // the back's own setting, set apart
        const int sets = g_displays.back_sets;
        r = request(kLocal, http("GET", "/api/display/brightness"));
        // The GET reports the front display's 40, not the back display's 70.
        EXPECT_EQ(r.body, "{\"value\":\"40\"}\n");
        EXPECT_EQ(g_displays.back, 70) << "a GET changes nothing";
        EXPECT_EQ(g_displays.back_sets, sets);

        // Refused values are a missing value, an empty value, 101, -1, a long number, trailing
        // letters and upper-case AUTO.
        for (const char* uri :
             {"/api/display/brightness",
              "/api/display/brightness?value=", "/api/display/brightness?value=101",
              "/api/display/brightness?value=-1", "/api/display/brightness?value=12345",
              "/api/display/brightness?value=5x", "/api/display/brightness?value=AUTO"}) {
            r = request(kLocal, http("POST", uri));
            EXPECT_EQ(r.status, 400) << uri;
            EXPECT_EQ(r.body, "{\"error\":\"Bad Request\"}\n") << uri;
        }
        // Neither display moved, so the refused requests never reached the display services.
        EXPECT_EQ(g_displays.front, 40);
        EXPECT_EQ(g_displays.back, 70);
    });
}

}  // namespace
