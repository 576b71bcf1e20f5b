// Geometry and the flex layout: a table of object trees with the rectangles expected of their
// children after a layout update (sizes, alignments, paddings, margins, translations, flex
// places, tracks, wrapping and grow, and the concrete layouts of the status bar, the mirror card
// and the front dialog), every main x cross x track place of a row and a column, the track places
// of wrapped tracks, lv_obj_align_to, and the size changes reported once per real change,
// children first with the parent's CHILD_CHANGED.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lvgl_test_support.h"

namespace {

struct Rect {
    int32_t x, y, w, h;
    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "{" << r.x << ", " << r.y << ", " << r.w << " x " << r.h << "}";
}

Rect rect_of(const lv_obj_t* obj) {
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    return {a.x1, a.y1, lv_area_get_width(&a), lv_area_get_height(&a)};
}

// The objects a case builds, by name.
struct Tree {
    lv_obj_t* root = nullptr;  // the parent of the case's objects (a 72 x 16 screen by default)
    lv_display_t* back = nullptr;
    std::map<std::string, lv_obj_t*> objs;

    // A plain object without styles, of a fixed size (or any size value).
    lv_obj_t* add(const char* name, lv_obj_t* parent, int32_t w, int32_t h) {
        lv_obj_t* o = lv_obj_create(parent);
        lv_obj_remove_style_all(o);
        lv_obj_set_size(o, w, h);
        objs[name] = o;
        return o;
    }
    // The back display's system layer (160 x 80) as the root.
    void on_back_display() {
        back = lv_display_create(160, 80);
        root = lv_display_get_layer_sys(back);
    }
};

struct Expect {
    const char* name;
    Rect rect;
};

struct LayoutCase {
    const char* name;
    void (*build)(Tree& t);
    std::vector<Expect> expect;
};

void flex(lv_obj_t* o, lv_flex_flow_t flow, lv_flex_align_t main, lv_flex_align_t cross,
          lv_flex_align_t track) {
    lv_obj_set_flex_flow(o, flow);
    lv_obj_set_flex_align(o, main, cross, track);
}

// A row 60 x 10 at (6, 3) with children 10, 14 and 6 wide of heights 4, 6 and 2.
lv_obj_t* three_in_a_row(Tree& t, lv_flex_align_t main, lv_flex_align_t cross) {
    lv_obj_t* row = t.add("row", t.root, 60, 10);
    lv_obj_set_pos(row, 6, 3);
    flex(row, LV_FLEX_FLOW_ROW, main, cross, LV_FLEX_ALIGN_START);
    t.add("a", row, 10, 4);
    t.add("b", row, 14, 6);
    t.add("c", row, 6, 2);
    return row;
}

const LayoutCase layout_cases[] = {
    {"pixels, percentages (above 100 too) and min/max",
     [](Tree& t) {
         lv_obj_t* box = t.add("box", t.root, 40, 10);
         lv_obj_set_style_pad_all(box, 2, 0);
         t.add("half", box, LV_PCT(50), LV_PCT(100));
         t.add("wide", box, LV_PCT(150), 2);
         lv_obj_t* capped = t.add("capped", box, LV_PCT(100), 4);
         lv_obj_set_style_max_width(capped, LV_PCT(60), 0);
         lv_obj_t* floor = t.add("floor", box, 3, 1);
         lv_obj_set_style_min_width(floor, 8, 0);
         lv_obj_set_style_min_height(floor, 5, 0);
         lv_obj_set_style_max_height(floor, 3, 0);  // the minimum wins
     },
     {{"box", {0, 0, 40, 10}},
      {"half", {2, 2, 18, 6}},
      {"wide", {2, 2, 54, 2}},
      {"capped", {2, 2, 21, 4}},
      {"floor", {2, 2, 8, 5}}}},
    {"percentages take the object's own margins off",
     [](Tree& t) {
         lv_obj_t* box = t.add("box", t.root, 40, 10);
         lv_obj_t* plain = t.add("plain", box, LV_PCT(100), LV_PCT(50));
         lv_obj_set_style_margin_left(plain, 3, 0);
         lv_obj_set_style_margin_right(plain, 1, 0);
         lv_obj_set_style_margin_top(plain, 2, 0);
         lv_obj_t* col = t.add("col", t.root, 30, 6);
         lv_obj_set_pos(col, 40, 0);
         lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
         lv_obj_t* item = t.add("item", col, LV_PCT(100), 3);
         lv_obj_set_style_margin_hor(item, 4, 0);
         lv_obj_t* wider = t.add("wider", col, LV_PCT(100), 3);
         lv_obj_set_style_margin_left(wider, -2, 0);
     },
     // Outside a layout the margins do not move the object.
     {{"plain", {0, 0, 36, 3}}, {"item", {44, 0, 22, 3}}, {"wider", {38, 3, 32, 3}}}},
    {"content size: children, paddings, far-side aligned children by size only",
     [](Tree& t) {
         lv_obj_t* box = t.add("box", t.root, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
         lv_obj_set_pos(box, 1, 1);
         lv_obj_set_style_pad_left(box, 1, 0);
         lv_obj_set_style_pad_right(box, 2, 0);
         lv_obj_set_style_pad_top(box, 3, 0);
         lv_obj_set_style_border_width(box, 1, 0);
         lv_obj_t* a = t.add("a", box, 5, 4);
         lv_obj_set_pos(a, 10, 2);
         lv_obj_t* b = t.add("b", box, 20, 2);
         lv_obj_set_align(b, LV_ALIGN_BOTTOM_RIGHT);
         // A percentage inside a content-sized parent counts as its own paddings.
         lv_obj_t* pct = t.add("pct", box, LV_PCT(100), 1);
         lv_obj_set_style_pad_hor(pct, 2, 0);
         lv_obj_t* hidden = t.add("hidden", box, 60, 12);
         lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
     },
     // As wide as the far-side child with the spaces (2 + 20 + 3), as high as a's bottom edge
     // with the bottom space.
     {{"box", {1, 1, 25, 11}}, {"a", {13, 7, 5, 4}}, {"b", {3, 9, 20, 2}}, {"pct", {3, 5, 4, 1}}}},
    {"the ten alignments of a 10 x 4 child, offsets and translation",
     [](Tree& t) {
         const lv_align_t aligns[] = {
             LV_ALIGN_DEFAULT,     LV_ALIGN_TOP_LEFT,   LV_ALIGN_TOP_MID,      LV_ALIGN_TOP_RIGHT,
             LV_ALIGN_BOTTOM_LEFT, LV_ALIGN_BOTTOM_MID, LV_ALIGN_BOTTOM_RIGHT, LV_ALIGN_LEFT_MID,
             LV_ALIGN_RIGHT_MID,   LV_ALIGN_CENTER};
         static const char* names[] = {"default",     "top_left",   "top_mid",      "top_right",
                                       "bottom_left", "bottom_mid", "bottom_right", "left_mid",
                                       "right_mid",   "center"};
         lv_obj_set_style_pad_all(t.root, 1, 0);  // content 70 x 14
         for (int i = 0; i < 10; i++) lv_obj_set_align(t.add(names[i], t.root, 10, 4), aligns[i]);
         lv_obj_t* moved = t.add("center_moved", t.root, 10, 4);
         lv_obj_align(moved, LV_ALIGN_CENTER, -3, 2);
         lv_obj_set_style_translate_x(moved, 1, 0);
         lv_obj_set_style_translate_y(moved, LV_PCT(-50), 0);  // of its own height
         lv_obj_t* styled = t.add("style_xy", t.root, 10, 4);
         lv_obj_set_style_align(styled, LV_ALIGN_TOP_RIGHT, 0);
         lv_obj_set_style_x(styled, LV_PCT(-10), 0);  // of the parent's content width
         lv_obj_set_style_y(styled, 3, 0);
     },
     {{"default", {1, 1, 10, 4}},
      {"top_left", {1, 1, 10, 4}},
      {"top_mid", {31, 1, 10, 4}},
      {"top_right", {61, 1, 10, 4}},
      {"bottom_left", {1, 11, 10, 4}},
      {"bottom_mid", {31, 11, 10, 4}},
      {"bottom_right", {61, 11, 10, 4}},
      {"left_mid", {1, 6, 10, 4}},
      {"right_mid", {61, 6, 10, 4}},
      {"center", {31, 6, 10, 4}},
      {"center_moved", {29, 6, 10, 4}},
      {"style_xy", {54, 4, 10, 4}}}},
    {"row, main START with gaps and margins (negative too)",
     [](Tree& t) {
         lv_obj_t* row = three_in_a_row(t, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
         lv_obj_set_style_pad_column(row, 2, 0);
         lv_obj_set_style_margin_left(t.objs["b"], 3, 0);
         lv_obj_set_style_margin_top(t.objs["b"], 1, 0);
         lv_obj_set_style_margin_left(t.objs["c"], -4, 0);
     },
     {{"a", {6, 3, 10, 4}}, {"b", {21, 4, 14, 6}}, {"c", {33, 3, 6, 2}}}},
    // The track is as high as b (6), at the top of the 10 px content (track place START).
    {"row, main END, cross CENTER in the track",
     [](Tree& t) { three_in_a_row(t, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_CENTER); },
     {{"a", {36, 4, 10, 4}}, {"b", {46, 3, 14, 6}}, {"c", {60, 5, 6, 2}}}},
    {"row, main CENTER, cross END in the track",
     [](Tree& t) { three_in_a_row(t, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_END); },
     {{"a", {21, 5, 10, 4}}, {"b", {31, 3, 14, 6}}, {"c", {45, 7, 6, 2}}}},
    {"row, SPACE_EVENLY (free 30: 7 before each)",
     [](Tree& t) { three_in_a_row(t, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_START); },
     {{"a", {13, 3, 10, 4}}, {"b", {30, 3, 14, 6}}, {"c", {51, 3, 6, 2}}}},
    {"row, SPACE_AROUND (10 per child, half at the ends)",
     [](Tree& t) { three_in_a_row(t, LV_FLEX_ALIGN_SPACE_AROUND, LV_FLEX_ALIGN_START); },
     {{"a", {11, 3, 10, 4}}, {"b", {31, 3, 14, 6}}, {"c", {55, 3, 6, 2}}}},
    {"row, SPACE_BETWEEN; a single child stays at the start",
     [](Tree& t) {
         three_in_a_row(t, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_START);
         lv_obj_t* one = t.add("one", t.root, 20, 2);
         lv_obj_set_pos(one, 0, 14);
         flex(one, LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_START,
              LV_FLEX_ALIGN_START);
         t.add("only", one, 4, 2);
     },
     {{"a", {6, 3, 10, 4}}, {"b", {31, 3, 14, 6}}, {"c", {60, 3, 6, 2}}, {"only", {0, 14, 4, 2}}}},
    {"grow shares the free space by factor within max; hidden and IGNORE_LAYOUT left out",
     [](Tree& t) {
         lv_obj_t* row = three_in_a_row(t, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
         lv_obj_set_flex_grow(t.objs["a"], 1);
         lv_obj_set_flex_grow(t.objs["c"], 2);
         lv_obj_add_flag(t.add("hidden", row, 30, 2), LV_OBJ_FLAG_HIDDEN);
         lv_obj_t* free = t.add("ignored", row, 5, 5);
         lv_obj_add_flag(free, LV_OBJ_FLAG_IGNORE_LAYOUT);
         lv_obj_set_align(free, LV_ALIGN_BOTTOM_RIGHT);
         lv_obj_t* capped = t.add("capped", t.root, 40, 2);
         lv_obj_set_pos(capped, 0, 14);
         lv_obj_set_flex_flow(capped, LV_FLEX_FLOW_ROW);
         lv_obj_set_flex_grow(t.add("g1", capped, 1, 2), 1);
         lv_obj_t* g2 = t.add("g2", capped, 1, 2);
         lv_obj_set_flex_grow(g2, 1);
         lv_obj_set_style_max_width(g2, 6, 0);
     },
     // 46 free: a gets a third, c two thirds; g2 held at 6 leaves 34 to g1.
     {{"a", {6, 3, 15, 4}},
      {"b", {21, 3, 14, 6}},
      {"c", {35, 3, 31, 2}},
      {"ignored", {61, 8, 5, 5}},
      {"g1", {0, 14, 34, 2}},
      {"g2", {34, 14, 6, 2}}}},
    {"column and column-reverse, content-sized, cross CENTER",
     [](Tree& t) {
         lv_obj_t* col = t.add("col", t.root, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
         flex(col, LV_FLEX_FLOW_COLUMN, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER,
              LV_FLEX_ALIGN_START);
         lv_obj_set_style_pad_row(col, 1, 0);
         t.add("a", col, 8, 3);
         t.add("b", col, 4, 2);
         lv_obj_t* rev = t.add("rev", t.root, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
         lv_obj_set_pos(rev, 20, 0);
         flex(rev, LV_FLEX_FLOW_COLUMN_REVERSE, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START,
              LV_FLEX_ALIGN_START);
         lv_obj_set_style_pad_row(rev, 2, 0);
         t.add("first", rev, 6, 3);
         t.add("last", rev, 6, 4);
     },
     {{"col", {0, 0, 8, 6}},
      {"a", {0, 0, 8, 3}},
      {"b", {2, 4, 4, 2}},
      {"rev", {20, 0, 6, 9}},
      {"last", {20, 0, 6, 4}},
      {"first", {20, 6, 6, 3}}}},
    // A track is as high as its highest child and placed by the track place; the children are
    // centred in it, not in the container.
    {"row 200 x 100: the track as high as its highest child",
     [](Tree& t) {
         t.on_back_display();
         lv_obj_t* row = t.add("row", t.root, 200, 100);
         lv_obj_set_pos(row, 0, 10);
         flex(row, LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER,
              LV_FLEX_ALIGN_START);
         t.add("c0", row, 20, 10);
         t.add("c1", row, 20, 30);
         t.add("c2", row, 20, 20);
     },
     {{"c0", {0, 20, 20, 10}}, {"c1", {20, 10, 20, 30}}, {"c2", {40, 15, 20, 20}}}},
    {"column 200 x 100: a lone child stays at the start with SPACE_BETWEEN only",
     [](Tree& t) {
         t.on_back_display();
         const lv_flex_align_t places[] = {LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_SPACE_AROUND,
                                           LV_FLEX_ALIGN_SPACE_EVENLY};
         static const char* names[] = {"between", "around", "evenly"};
         for (int i = 0; i < 3; i++) {
             lv_obj_t* col = t.add("col", t.root, 200, 100);
             lv_obj_set_pos(col, 0, 10);
             flex(col, LV_FLEX_FLOW_COLUMN, places[i], LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
             t.add(names[i], col, 20, 10);
         }
     },
     {{"between", {0, 10, 20, 10}}, {"around", {0, 55, 20, 10}}, {"evenly", {0, 55, 20, 10}}}},
    {"the places alone make a flex row",
     [](Tree& t) {
         lv_obj_t* row = t.add("row", t.root, 40, 10);
         lv_obj_set_flex_align(row, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START);
         t.add("a", row, 10, 4);
         t.add("b", row, 10, 2);
     },
     {{"a", {20, 0, 10, 4}}, {"b", {30, 2, 10, 2}}}},
    {"cross CENTER with margins: shifted by half their difference",
     [](Tree& t) {
         lv_obj_t* row = t.add("row", t.root, 40, 10);
         flex(row, LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER,
              LV_FLEX_ALIGN_START);
         lv_obj_set_style_margin_top(t.add("a", row, 10, 4), 3, 0);
         lv_obj_set_style_margin_bottom(t.add("b", row, 10, 2), 2, 0);
     },
     // The track is 7 (a with its margin), rounded up to 8 for centring.
     {{"a", {0, 3, 10, 4}}, {"b", {10, 2, 10, 2}}}},
    // 40 x 30, gaps 1 along and 2 across: three children fill the first track (38), the fourth
    // goes to the second, the fifth asks for a third, where the growing sixth takes the rest.
    {"row wrap: new tracks where a child does not fit or asks for one, growth per track",
     [](Tree& t) {
         t.on_back_display();
         lv_obj_t* row = t.add("row", t.root, 40, 30);
         lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW_WRAP);
         lv_obj_set_style_pad_column(row, 1, 0);
         lv_obj_set_style_pad_row(row, 2, 0);
         t.add("w1", row, 12, 4);
         t.add("w2", row, 12, 6);
         t.add("w3", row, 12, 3);
         t.add("w4", row, 10, 5);
         lv_obj_add_flag(t.add("w5", row, 8, 2), LV_OBJ_FLAG_FLEX_IN_NEW_TRACK);
         lv_obj_set_flex_grow(t.add("w6", row, 4, 3), 1);
     },
     {{"w1", {0, 0, 12, 4}},
      {"w2", {13, 0, 12, 6}},
      {"w3", {26, 0, 12, 3}},
      {"w4", {0, 8, 10, 5}},
      {"w5", {0, 15, 8, 2}},
      {"w6", {9, 15, 31, 3}}}},
    // In flow order c, b, a: c and b fill the first column (17 of 20), a starts the second; the
    // container is as wide as its two tracks with the gap 3.
    {"column wrap reverse in a container as wide as its tracks",
     [](Tree& t) {
         lv_obj_t* col = t.add("col", t.root, LV_SIZE_CONTENT, 20);
         lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN_WRAP_REVERSE);
         lv_obj_set_style_pad_row(col, 1, 0);
         lv_obj_set_style_pad_column(col, 3, 0);
         t.add("a", col, 4, 8);
         t.add("b", col, 6, 8);
         t.add("c", col, 5, 8);
     },
     {{"col", {0, 0, 13, 20}}, {"c", {0, 0, 5, 8}}, {"b", {0, 9, 6, 8}}, {"a", {9, 0, 4, 8}}}},
    {"a row as wide as its content does not wrap",
     [](Tree& t) {
         t.on_back_display();
         lv_obj_t* row = t.add("row", t.root, LV_SIZE_CONTENT, 10);
         lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW_WRAP);
         t.add("a", row, 100, 4);
         t.add("b", row, 100, 4);
     },
     {{"row", {0, 0, 200, 10}}, {"a", {0, 0, 100, 4}}, {"b", {100, 0, 100, 4}}}},
    // The status bar on the back display's system layer: a column 12 px wide at the right
    // middle, paddings left 0, right 0, top 2, bottom 1, gap 3; the indicators stretched across,
    // the battery outside the flow at the bottom middle.
    {"status bar column",
     [](Tree& t) {
         t.on_back_display();
         lv_obj_t* bar = t.add("bar", t.root, 12, LV_PCT(100));
         lv_obj_set_flex_flow(bar, LV_FLEX_FLOW_COLUMN);
         lv_obj_set_align(bar, LV_ALIGN_RIGHT_MID);
         lv_obj_set_style_pad_left(bar, 0, 0);
         lv_obj_set_style_pad_right(bar, 0, 0);
         lv_obj_set_style_pad_top(bar, 2, 0);
         lv_obj_set_style_pad_bottom(bar, 1, 0);
         lv_obj_set_style_pad_row(bar, 3, 0);
         t.add("ble", bar, LV_PCT(100), 7);
         t.add("wifi", bar, LV_PCT(100), 7);
         t.add("audio", bar, LV_PCT(100), 7);
         t.add("usb", bar, LV_PCT(100), 5);
         lv_obj_t* battery = t.add("battery", bar, 8, 14);
         lv_obj_add_flag(battery, LV_OBJ_FLAG_IGNORE_LAYOUT);
         lv_obj_set_align(battery, LV_ALIGN_BOTTOM_MID);
     },
     {{"bar", {148, 0, 12, 80}},
      {"ble", {148, 2, 12, 7}},
      {"wifi", {148, 12, 12, 7}},
      {"audio", {148, 22, 12, 7}},
      {"usb", {148, 32, 12, 5}},
      {"battery", {150, 65, 8, 14}}}},
    // The mirror card: a column 100% x content (main start, cross and track centre, padding top
    // and bottom 4) of the header row (28 x 7 images around a label, gap 4, margin below 10),
    // the display mirror (content-sized around the doubled 144 x 32 front, paddings 1 and 2),
    // and the footer row (cross and track end, gap 2, margin above 8, below -3, the secondary
    // label moved up 2).
    {"mirror card column",
     [](Tree& t) {
         t.on_back_display();
         lv_obj_t* card = t.add("card", t.root, LV_PCT(100), LV_SIZE_CONTENT);
         flex(card, LV_FLEX_FLOW_COLUMN, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER,
              LV_FLEX_ALIGN_CENTER);
         lv_obj_set_style_pad_ver(card, 4, 0);
         lv_obj_t* header = t.add("header", card, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
         flex(header, LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER,
              LV_FLEX_ALIGN_START);
         lv_obj_set_style_pad_column(header, 4, 0);
         lv_obj_set_style_margin_bottom(header, 10, 0);
         t.add("left", header, 28, 7);
         t.add("label", header, 20, 5);
         t.add("right", header, 28, 7);
         lv_obj_t* mirror = t.add("mirror", card, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
         lv_obj_set_style_pad_hor(mirror, 1, 0);
         lv_obj_set_style_pad_ver(mirror, 2, 0);
         t.add("image", mirror, 144, 32);
         lv_obj_t* footer = t.add("footer", card, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
         flex(footer, LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END);
         lv_obj_set_style_pad_column(footer, 2, 0);
         lv_obj_set_style_margin_top(footer, 8, 0);
         lv_obj_set_style_margin_bottom(footer, -3, 0);
         t.add("primary", footer, 30, 10);
         lv_obj_set_style_translate_y(t.add("secondary", footer, 20, 7), -2, 0);
     },
     {{"card", {0, 0, 160, 76}},
      {"header", {38, 4, 84, 7}},
      {"left", {38, 4, 28, 7}},
      {"label", {70, 5, 20, 5}},
      {"right", {94, 4, 28, 7}},
      {"mirror", {7, 21, 146, 36}},
      {"image", {8, 23, 144, 32}},
      {"footer", {54, 65, 52, 10}},
      {"primary", {54, 65, 30, 10}},
      {"secondary", {86, 66, 20, 7}}}},
    // The front dialog: a 72 x 16 row with space-between, cross and track centre, of the text
    // column (100% x 100%, its texts 60% wide) and the content-sized options column: the
    // negative free space puts the options against the right edge, over the text column's
    // unused part.
    {"front dialog row with space-between",
     [](Tree& t) {
         lv_obj_t* dialog = t.add("dialog", t.root, LV_PCT(100), LV_PCT(100));
         flex(dialog, LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER,
              LV_FLEX_ALIGN_CENTER);
         lv_obj_t* text = t.add("text", dialog, LV_PCT(100), LV_PCT(100));
         flex(text, LV_FLEX_FLOW_COLUMN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START,
              LV_FLEX_ALIGN_START);
         t.add("main", text, LV_PCT(60), 7);
         lv_obj_t* options = t.add("options", dialog, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
         lv_obj_set_flex_flow(options, LV_FLEX_FLOW_COLUMN);
         t.add("option0", options, 18, 7);
         t.add("option1", options, 16, 7);
     },
     {{"dialog", {0, 0, 72, 16}},
      {"text", {0, 0, 72, 16}},
      {"main", {0, 4, 43, 7}},
      {"options", {54, 1, 18, 14}},
      {"option0", {54, 1, 18, 7}},
      {"option1", {54, 8, 16, 7}}}},
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class LvglLayout : public LvglTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LvglLayout, ChildRectangles) {
    const LayoutCase& c = GetParam();
    Tree t;
    t.root = screen();
    c.build(t);
    lv_obj_update_layout(t.root);
    for (const Expect& e : c.expect) {
        ASSERT_TRUE(t.objs.contains(e.name)) << e.name;
        EXPECT_EQ(rect_of(t.objs[e.name]), e.rect) << e.name;
    }
    // Nothing is left to compute, and a second update changes nothing.
    EXPECT_FALSE(lv_obj_get_screen(t.root)->scr_layout_inv);
    lv_obj_mark_layout_as_dirty(t.root);
    lv_obj_update_layout(t.root);
    for (const Expect& e : c.expect) EXPECT_EQ(rect_of(t.objs[e.name]), e.rect) << e.name;
}

INSTANTIATE_TEST_SUITE_P(Trees, LvglLayout, ::testing::ValuesIn(layout_cases));

const lv_flex_align_t all_places[] = {LV_FLEX_ALIGN_START,        LV_FLEX_ALIGN_END,
                                      LV_FLEX_ALIGN_CENTER,       LV_FLEX_ALIGN_SPACE_EVENLY,
                                      LV_FLEX_ALIGN_SPACE_AROUND, LV_FLEX_ALIGN_SPACE_BETWEEN};

// Every main x cross x track place, for a row and for a column: a container 60 along and 20
// across with padding 2 and a gap of 2, its children 10, 14 and 6 along and 4, 7 and 2 across.
// Along the flow the 56 px of content leave 22 free; across, the track is 7 thick (the thickest
// child) in 16, and each child sits in it by the cross place. Positions are along and across the
// flow from the container's corner, so one table serves both.
struct PlaceRow {
    lv_flex_align_t place;
    int32_t pos[3];
};

// Along: the main place alone decides.
const PlaceRow main_rows[] = {
    {LV_FLEX_ALIGN_START, {2, 14, 30}},
    {LV_FLEX_ALIGN_END, {24, 36, 52}},
    {LV_FLEX_ALIGN_CENTER, {13, 25, 41}},
    {LV_FLEX_ALIGN_SPACE_EVENLY, {7, 24, 45}},   // 5 before each and after the last
    {LV_FLEX_ALIGN_SPACE_AROUND, {5, 24, 47}},   // 7 between, half of it at the ends
    {LV_FLEX_ALIGN_SPACE_BETWEEN, {2, 25, 52}},  // 11 between, none at the ends
};

// Across: the track's place (its start, of the 9 px left; one track alone, so SPACE_AROUND and
// SPACE_EVENLY centre it and SPACE_BETWEEN leaves it at the start) ...
const PlaceRow track_rows[] = {
    {LV_FLEX_ALIGN_START, {2}},        {LV_FLEX_ALIGN_END, {11}},
    {LV_FLEX_ALIGN_CENTER, {6}},       {LV_FLEX_ALIGN_SPACE_EVENLY, {6}},
    {LV_FLEX_ALIGN_SPACE_AROUND, {6}}, {LV_FLEX_ALIGN_SPACE_BETWEEN, {2}},
};

// ... plus each child's place in the track (the spreading places put children at the start).
const PlaceRow cross_rows[] = {
    {LV_FLEX_ALIGN_START, {0, 0, 0}},        {LV_FLEX_ALIGN_END, {3, 0, 5}},
    {LV_FLEX_ALIGN_CENTER, {2, 0, 3}},       {LV_FLEX_ALIGN_SPACE_EVENLY, {0, 0, 0}},
    {LV_FLEX_ALIGN_SPACE_AROUND, {0, 0, 0}}, {LV_FLEX_ALIGN_SPACE_BETWEEN, {0, 0, 0}},
};

const PlaceRow& row_for(const PlaceRow (&rows)[6], lv_flex_align_t place) {
    for (const PlaceRow& r : rows) {
        if (r.place == place) return r;
    }
    return rows[0];
}

class LvglFlexPlaces : public LvglTest {};

TEST_F(LvglFlexPlaces, MainCrossAndTrackPlacesOfRowsAndColumns) {
    const int32_t along[3] = {10, 14, 6};
    const int32_t across[3] = {4, 7, 2};
    lv_display_t* back = lv_display_create(160, 80);
    for (const bool row : {true, false}) {
        lv_obj_t* cont = lv_obj_create(lv_display_get_layer_sys(back));
        lv_obj_remove_style_all(cont);
        lv_obj_set_pos(cont, 5, 3);
        lv_obj_set_size(cont, row ? 60 : 20, row ? 20 : 60);
        lv_obj_set_style_pad_all(cont, 2, 0);
        lv_obj_set_style_pad_gap(cont, 2, 0);
        lv_obj_set_flex_flow(cont, row ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
        lv_obj_t* kids[3];
        for (int i = 0; i < 3; i++) {
            kids[i] = lv_obj_create(cont);
            lv_obj_remove_style_all(kids[i]);
            lv_obj_set_size(kids[i], row ? along[i] : across[i], row ? across[i] : along[i]);
        }
        for (const lv_flex_align_t main : all_places) {
            for (const lv_flex_align_t cross : all_places) {
                for (const lv_flex_align_t track : all_places) {
                    lv_obj_set_flex_align(cont, main, cross, track);
                    lv_obj_update_layout(cont);
                    for (int i = 0; i < 3; i++) {
                        const int32_t a = row_for(main_rows, main).pos[i];
                        const int32_t c =
                            row_for(track_rows, track).pos[0] + row_for(cross_rows, cross).pos[i];
                        const Rect want = row ? Rect{5 + a, 3 + c, along[i], across[i]}
                                              : Rect{5 + c, 3 + a, across[i], along[i]};
                        EXPECT_EQ(rect_of(kids[i]), want)
                            << (row ? "row" : "column") << " main " << main << " cross " << cross
                            << " track " << track << " child " << i;
                    }
                }
            }
        }
        lv_obj_delete(cont);
    }
}

// The track places with two tracks: a 40 x 30 row wrap (gaps 1 along, 2 across) of children 12,
// 12, 12 and 10 wide, 4, 6, 3 and 5 high: the first three in a track 6 high, the fourth in one 5
// high; 17 px are left across.
TEST_F(LvglFlexPlaces, TrackPlacesOfWrappedTracks) {
    const PlaceRow tracks[] = {
        {LV_FLEX_ALIGN_START, {0, 8}},         {LV_FLEX_ALIGN_END, {17, 25}},
        {LV_FLEX_ALIGN_CENTER, {8, 16}},       {LV_FLEX_ALIGN_SPACE_EVENLY, {5, 18}},
        {LV_FLEX_ALIGN_SPACE_AROUND, {4, 20}}, {LV_FLEX_ALIGN_SPACE_BETWEEN, {0, 25}},
    };
    lv_display_t* back = lv_display_create(160, 80);
    lv_obj_t* cont = lv_obj_create(lv_display_get_layer_sys(back));
    lv_obj_remove_style_all(cont);
    lv_obj_set_size(cont, 40, 30);
    lv_obj_set_flex_flow(cont, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_style_pad_column(cont, 1, 0);
    lv_obj_set_style_pad_row(cont, 2, 0);
    const int32_t w[4] = {12, 12, 12, 10};
    const int32_t h[4] = {4, 6, 3, 5};
    lv_obj_t* kids[4];
    for (int i = 0; i < 4; i++) {
        kids[i] = lv_obj_create(cont);
        lv_obj_remove_style_all(kids[i]);
        lv_obj_set_size(kids[i], w[i], h[i]);
    }
    for (const PlaceRow& r : tracks) {
        for (const lv_flex_align_t cross : {LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END}) {
            lv_obj_set_flex_align(cont, LV_FLEX_ALIGN_START, cross, r.place);
            lv_obj_update_layout(cont);
            // END puts each child at the bottom of its own track.
            const int32_t thick[2] = {6, 5};
            for (int i = 0; i < 4; i++) {
                const int track = i < 3 ? 0 : 1;
                const int32_t y =
                    r.pos[track] + (cross == LV_FLEX_ALIGN_END ? thick[track] - h[i] : 0);
                const int32_t x = i < 3 ? i * 13 : 0;
                EXPECT_EQ(rect_of(kids[i]), (Rect{x, y, w[i], h[i]}))
                    << "track " << r.place << " cross " << cross << " child " << i;
            }
        }
    }
}

class LvglGeometry : public LvglTest {};

// lv_obj_align_to: inside the base's content area, and next to it for the OUT_* alignments,
// from the current coordinates, in a parent with padding and scrolled content.
TEST_F(LvglGeometry, AlignToAnotherObject) {
    lv_obj_t* parent = lv_obj_create(screen());
    lv_obj_remove_style_all(parent);
    lv_obj_set_size(parent, 72, 16);
    lv_obj_set_style_pad_left(parent, 2, 0);
    lv_obj_t* base = lv_obj_create(parent);
    lv_obj_remove_style_all(base);
    lv_obj_set_size(base, 20, 8);
    lv_obj_set_pos(base, 20, 4);
    lv_obj_set_style_pad_all(base, 1, 0);
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_remove_style_all(obj);
    lv_obj_set_size(obj, 6, 4);
    lv_obj_update_layout(parent);
    struct Row {
        lv_align_t align;
        int32_t x_ofs, y_ofs;
        Rect rect;
    };
    const Row rows[] = {
        {LV_ALIGN_OUT_LEFT_MID, 0, 0, {16, 6, 6, 4}},
        {LV_ALIGN_OUT_RIGHT_MID, 1, 0, {43, 6, 6, 4}},
        {LV_ALIGN_OUT_TOP_MID, 0, -1, {29, -1, 6, 4}},
        {LV_ALIGN_OUT_BOTTOM_MID, 0, 0, {29, 12, 6, 4}},
        {LV_ALIGN_CENTER, 0, 0, {29, 6, 6, 4}},
        {LV_ALIGN_TOP_LEFT, 0, 0, {23, 5, 6, 4}},
        {LV_ALIGN_BOTTOM_RIGHT, 0, 0, {35, 7, 6, 4}},
    };
    for (const Row& r : rows) {
        lv_obj_align_to(obj, base, r.align, r.x_ofs, r.y_ofs);
        lv_obj_update_layout(parent);
        EXPECT_EQ(rect_of(obj), r.rect) << r.align;
    }
    // In a scrolled parent the place counts from the scrolled content.
    lv_obj_scroll_by(parent, 0, -3, LV_ANIM_OFF);
    lv_obj_align_to(obj, base, LV_ALIGN_OUT_RIGHT_MID, 0, 0);
    lv_obj_update_layout(parent);
    EXPECT_EQ(rect_of(obj), (Rect{42, 3, 6, 4}));
    EXPECT_EQ(lv_obj_get_x(obj), 40);
    EXPECT_EQ(lv_obj_get_y(obj), 6);
}

// SIZE_CHANGED goes once to each object whose size really changed over an update, with the
// coordinates before; none when nothing changed or a size changed and changed back.
TEST_F(LvglGeometry, SizeChangedOncePerRealChange) {
    static std::map<std::string, std::vector<Rect>> heard;
    auto listen = [](lv_obj_t* o, const char* name) {
        lv_obj_add_event_cb(
            o,
            [](lv_event_t* e) {
                const auto* before = static_cast<const lv_area_t*>(lv_event_get_param(e));
                heard[static_cast<const char*>(lv_event_get_user_data(e))].push_back(
                    {before->x1, before->y1, lv_area_get_width(before),
                     lv_area_get_height(before)});
            },
            LV_EVENT_SIZE_CHANGED, const_cast<char*>(name));
    };
    heard.clear();
    lv_obj_t* box = lv_obj_create(screen());
    lv_obj_remove_style_all(box);
    lv_obj_set_size(box, 40, 10);
    lv_obj_set_flex_flow(box, LV_FLEX_FLOW_ROW);
    lv_obj_t* pct = lv_obj_create(box);
    lv_obj_remove_style_all(pct);
    lv_obj_set_size(pct, LV_PCT(25), LV_PCT(100));
    lv_obj_t* grow = lv_obj_create(box);
    lv_obj_remove_style_all(grow);
    lv_obj_set_size(grow, 1, 4);
    lv_obj_set_flex_grow(grow, 1);
    lv_obj_t* fit = lv_obj_create(grow);  // the grown child's percentages follow it
    lv_obj_remove_style_all(fit);
    lv_obj_set_size(fit, LV_PCT(50), 2);
    listen(box, "box");
    listen(pct, "pct");
    listen(grow, "grow");
    listen(fit, "fit");

    lv_obj_update_layout(screen());
    using Heard = std::map<std::string, std::vector<Rect>>;
    EXPECT_EQ(heard, (Heard{{"box", {{0, 0, 0, 0}}},
                            {"pct", {{0, 0, 0, 0}}},
                            {"grow", {{0, 0, 0, 0}}},
                            {"fit", {{0, 0, 0, 0}}}}));
    EXPECT_EQ(rect_of(grow), (Rect{10, 0, 30, 4}));
    EXPECT_EQ(rect_of(fit), (Rect{10, 0, 15, 2}));

    heard.clear();
    lv_obj_mark_layout_as_dirty(box);
    lv_obj_update_layout(screen());
    EXPECT_TRUE(heard.empty());

    // The box narrows: every size below follows, each reported once.
    lv_obj_set_width(box, 20);
    lv_obj_update_layout(screen());
    EXPECT_EQ(heard, (Heard{{"box", {{0, 0, 40, 10}}},
                            {"pct", {{0, 0, 10, 10}}},
                            {"grow", {{10, 0, 30, 4}}},
                            {"fit", {{10, 0, 15, 2}}}}));
    EXPECT_EQ(rect_of(fit), (Rect{5, 0, 7, 2}));

    // Styles changed and changed back before the update: nothing to report.
    heard.clear();
    lv_obj_set_width(box, 30);
    lv_obj_update_layout(screen());
    heard.clear();
    lv_obj_set_width(box, 20);
    lv_obj_set_height(pct, 3);
    lv_obj_mark_layout_as_dirty(box);
    lv_obj_set_width(box, 30);
    lv_obj_set_height(pct, LV_PCT(100));
    lv_obj_update_layout(screen());
    EXPECT_TRUE(heard.empty());
}

// What an update reports, children before their parents: SIZE_CHANGED, then the parent's
// CHILD_CHANGED; a move by the child's own position tells the parent only.
TEST_F(LvglGeometry, SizeChangesReportedChildrenFirstWithTheParentsChildChanged) {
    static std::vector<std::string> heard;
    struct Step {
        const char* name;
        void (*change)(lv_obj_t* a, lv_obj_t* b, lv_obj_t* c);
        std::vector<std::string> expect;
    };
    const Step steps[] = {
        {"the first layout of a > b > c",
         [](lv_obj_t*, lv_obj_t*, lv_obj_t*) {},
         {"c SIZE_CHANGED", "b CHILD_CHANGED c", "b SIZE_CHANGED", "a CHILD_CHANGED b",
          "a SIZE_CHANGED", "screen CHILD_CHANGED a"}},
        {"c resized alone",
         [](lv_obj_t*, lv_obj_t*, lv_obj_t* c) { lv_obj_set_width(c, 3); },
         {"c SIZE_CHANGED", "b CHILD_CHANGED c"}},
        {"c moved",
         [](lv_obj_t*, lv_obj_t*, lv_obj_t* c) { lv_obj_set_pos(c, 1, 1); },
         {"b CHILD_CHANGED c"}},
        {"c moved and resized",
         [](lv_obj_t*, lv_obj_t*, lv_obj_t* c) {
             lv_obj_set_pos(c, 2, 0);
             lv_obj_set_height(c, 1);
         },
         {"c SIZE_CHANGED", "b CHILD_CHANGED c"}},
        // b follows its content: c's new size changes b's too.
        {"c resized in a content-sized b",
         [](lv_obj_t*, lv_obj_t* b, lv_obj_t* c) {
             lv_obj_set_size(b, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
             lv_obj_update_layout(b);
             heard.clear();
             lv_obj_set_width(c, 8);
         },
         {"c SIZE_CHANGED", "b CHILD_CHANGED c", "b SIZE_CHANGED", "a CHILD_CHANGED b"}},
    };
    lv_obj_t* scr = screen();
    lv_obj_t* a = lv_obj_create(scr);
    lv_obj_t* b = lv_obj_create(a);
    lv_obj_t* c = lv_obj_create(b);
    const std::pair<lv_obj_t*, const char*> names[] = {
        {scr, "screen"}, {a, "a"}, {b, "b"}, {c, "c"}};
    for (auto [o, name] : names) {
        lv_obj_remove_style_all(o);
        lv_obj_add_event_cb(
            o,
            [](lv_event_t* e) {
                const lv_event_code_t code = lv_event_get_code(e);
                if (code != LV_EVENT_SIZE_CHANGED && code != LV_EVENT_CHILD_CHANGED) return;
                std::string line = static_cast<const char*>(lv_event_get_user_data(e));
                line += code == LV_EVENT_SIZE_CHANGED ? " SIZE_CHANGED" : " CHILD_CHANGED";
                if (code == LV_EVENT_CHILD_CHANGED) {
                    auto* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
                    line += " ";
                    line += child != nullptr ? static_cast<const char*>(lv_obj_get_user_data(child))
                                             : "null";
                }
                heard.push_back(line);
            },
            LV_EVENT_ALL, const_cast<char*>(name));
        lv_obj_set_user_data(o, const_cast<char*>(name));
    }
    lv_obj_set_size(a, 40, 12);
    lv_obj_set_size(b, 20, 8);
    lv_obj_set_size(c, 4, 2);
    heard.clear();
    for (const Step& step : steps) {
        step.change(a, b, c);
        lv_obj_update_layout(scr);
        EXPECT_EQ(heard, step.expect) << step.name;
        heard.clear();
    }
    // A SIZE_CHANGED callback that deletes its object: the parent hears of the delete, not of
    // the new size; it had followed the new size already, then follows the delete.
    lv_obj_add_event_cb(
        c, [](lv_event_t* e) { lv_obj_delete(lv_event_get_current_target_obj(e)); },
        LV_EVENT_SIZE_CHANGED, nullptr);
    lv_obj_set_width(c, 5);
    lv_obj_update_layout(scr);
    EXPECT_EQ(heard, (std::vector<std::string>{"c SIZE_CHANGED", "b CHILD_CHANGED null",
                                               "b SIZE_CHANGED", "a CHILD_CHANGED b",
                                               "b SIZE_CHANGED", "a CHILD_CHANGED b"}));
    EXPECT_EQ(lv_obj_get_width(b), 0);
}

// Hiding a child reshapes a parent that follows its content and closes the gap in a flex row;
// showing it again restores both.
TEST_F(LvglGeometry, HidingAChildRelaysItsParent) {
    lv_obj_t* box = lv_obj_create(screen());
    lv_obj_remove_style_all(box);
    lv_obj_set_size(box, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_t* small = lv_obj_create(box);
    lv_obj_remove_style_all(small);
    lv_obj_set_size(small, 4, 4);
    lv_obj_t* big = lv_obj_create(box);
    lv_obj_remove_style_all(big);
    lv_obj_set_size(big, 9, 6);
    lv_obj_t* row = lv_obj_create(screen());
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, 40, 4);
    lv_obj_set_y(row, 10);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_t* items[3];
    for (lv_obj_t*& item : items) {
        item = lv_obj_create(row);
        lv_obj_remove_style_all(item);
        lv_obj_set_size(item, 5, 4);
    }
    lv_obj_update_layout(screen());
    EXPECT_EQ(rect_of(box), (Rect{0, 0, 9, 6}));
    EXPECT_EQ(rect_of(items[2]), (Rect{10, 10, 5, 4}));
    for (bool hidden : {true, false}) {
        lv_obj_update_flag(big, LV_OBJ_FLAG_HIDDEN, hidden);
        lv_obj_update_flag(items[1], LV_OBJ_FLAG_HIDDEN, hidden);
        lv_obj_update_layout(screen());
        EXPECT_EQ(rect_of(box), hidden ? (Rect{0, 0, 4, 4}) : (Rect{0, 0, 9, 6}));
        EXPECT_EQ(rect_of(items[2]), hidden ? (Rect{5, 10, 5, 4}) : (Rect{10, 10, 5, 4}));
    }
}

// A SIZE_CHANGED callback that changes sizes gets its own changes laid out in the same update.
TEST_F(LvglGeometry, SizeChangeCallbacksMayChangeTheLayout) {
    lv_obj_t* outer = lv_obj_create(screen());
    lv_obj_remove_style_all(outer);
    lv_obj_set_size(outer, 30, 10);
    lv_obj_t* inner = lv_obj_create(outer);
    lv_obj_remove_style_all(inner);
    lv_obj_set_size(inner, 4, 4);
    lv_obj_add_event_cb(
        outer,
        [](lv_event_t* e) {
            lv_obj_t* o = lv_event_get_target_obj(e);
            lv_obj_t* child = lv_obj_get_child(o, 0);
            lv_obj_set_width(child, lv_obj_get_width(o) / 2);
            lv_obj_set_align(child, LV_ALIGN_RIGHT_MID);
        },
        LV_EVENT_SIZE_CHANGED, nullptr);
    lv_obj_update_layout(screen());
    EXPECT_EQ(rect_of(inner), (Rect{15, 3, 15, 4}));
    EXPECT_FALSE(screen()->scr_layout_inv);
}

}  // namespace
