// The layout, drawing and effect widgets on test displays of the GUI library: the flex box's and
// flex layout's styles and placements (children stretched across the flow as they are created),
// the canvas's lines, pixels and rectangles and its drawing sections, the overlap fader's place
// and gradient, and the snapshot's blur and dim on both display formats; the broken arguments
// as death tests.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <gui_widgets/canvas.h>
#include <gui_widgets/flex_box.h>
#include <gui_widgets/flex_layout.h>
#include <gui_widgets/gui_classes.h>
#include <gui_widgets/overlap_fader.h>
#include <gui_widgets/snap_image.h>

#include "firmware_test_support.h"
#include "lvgl_test_support.h"

using namespace vesk_test;

namespace {

constexpr Color kRed = {.blue = 0, .green = 0, .red = 0xFF, .alpha = 0xFF};
constexpr Color kBlue = {.blue = 0xFF, .green = 0, .red = 0, .alpha = 0xFF};
constexpr Color kGreen = {.blue = 0, .green = 0xFF, .red = 0, .alpha = 0x10};  // alpha unused

// Removing all styles leaves no padding or border, so a box's place in the layout tests depends
// only on its size.
lv_obj_t* box(lv_obj_t* parent, int32_t w, int32_t h) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_remove_style_all(obj);
    lv_obj_set_size(obj, w, h);
    return obj;
}

// Inclusive corners, as in LVGL areas: a 5-wide object at x 0 spans x 0 to 4.
struct Coords {
    int32_t x1, y1, x2, y2;
    // Equality lets EXPECT_EQ compare whole rectangles.
    bool operator==(const Coords&) const = default;
};

Coords coords_of(lv_obj_t* obj) {
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    return {a.x1, a.y1, a.x2, a.y2};
}

// gtest finds this printer for failure messages, so rectangles print as (x1, y1)-(x2, y2).
void PrintTo(const Coords& c, std::ostream* os) {
    *os << "(" << c.x1 << ", " << c.y1 << ")-(" << c.x2 << ", " << c.y2 << ")";
}

class LayoutWidgetTest : public LvglTest {
  protected:
    lv_obj_t* panel_screen() { return lv_display_get_screen_active(panel); }

    void SetUp() override {
        LvglTest::SetUp();
        // A 72 x 16 panel; the pixel reads in this file pass 72 as the width.
        panel = create_white_rgb888_panel(72, 16, &buf);
    }

    std::vector<uint8_t> buf;
    lv_display_t* panel = nullptr;
};

// Flow, spacing and places of a flex box, as styles and as its children's places.
TEST_F(LayoutWidgetTest, FlexBoxFlowSpacingAndAlignment) {
    struct BoxCase {
        const char* name;
        FlexBoxFlow flow;
        FlexBoxAlign main, cross;
        int32_t spacing;
        // Two children of 5 x 3 and 4 x 1 in a box of 30 x 10; across the flow they are placed
        // within their track (as wide as the larger child), which stays at the start.
        Coords first, second;
    };
    // Row from the start: a spans x 0 to 4, and b follows after a gap of 3 at x 8 to 11. Row
    // centred: 5 + 1 + 4 = 10 of 30, so a starts at 10 and b at 16; b, 1 high in a track 3 high,
    // is centred at y 1. Column at the end: 3 + 2 + 1 = 6 of 10, so a starts at y 4 and b at y 9;
    // b, 4 wide in a track 5 wide, ends at x 4.
    const BoxCase cases[] = {
        {"row from the start",
         FlexBoxFlowRow,
         FlexBoxAlignStart,
         FlexBoxAlignStart,
         3,
         {0, 0, 4, 2},
         {8, 0, 11, 0}},
        {"row centred both ways",
         FlexBoxFlowRow,
         FlexBoxAlignCenter,
         FlexBoxAlignCenter,
         1,
         {10, 0, 14, 2},
         {16, 1, 19, 1}},
        {"column at the end",
         FlexBoxFlowColumn,
         FlexBoxAlignEnd,
         FlexBoxAlignEnd,
         2,
         {0, 4, 4, 6},
         {1, 9, 4, 9}},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        FlexBox* flex = flex_box_alloc(panel_screen());
        lv_obj_t* obj = &flex_box_get_base(flex)->base;
        // A box has no layout until a flow is set.
        EXPECT_EQ(lv_obj_get_style_layout(obj, LV_PART_MAIN), LV_LAYOUT_NONE);
        flex_box_set_flow(flex, c.flow);
        flex_box_set_align(flex, c.main, c.cross);
        flex_box_set_spacing(flex, c.spacing);
        widget_set_width(flex_box_get_base(flex), 30);
        widget_set_height(flex_box_get_base(flex), 10);
        lv_obj_t* a = box(obj, 5, 3);
        lv_obj_t* b = box(obj, 4, 1);
        // Child positions are computed only when the layout is updated.
        lv_obj_update_layout(obj);
        EXPECT_EQ(lv_obj_get_style_layout(obj, LV_PART_MAIN), LV_LAYOUT_FLEX);
        const bool column = c.flow == FlexBoxFlowColumn;
        // The spacing goes only to the gap along the flow: pad_row in a column, pad_column in a
        // row, and the other gap stays 0.
        EXPECT_EQ(lv_obj_get_style_pad_row(obj, LV_PART_MAIN), column ? c.spacing : 0);
        EXPECT_EQ(lv_obj_get_style_pad_column(obj, LV_PART_MAIN), column ? 0 : c.spacing);
        EXPECT_EQ(coords_of(a), c.first);
        EXPECT_EQ(coords_of(b), c.second);
        flex_box_free(flex);
    }
    // A new box follows its content.
    FlexBox* flex = flex_box_alloc(panel_screen());
    flex_box_set_flow(flex, FlexBoxFlowRow);
    box(&flex->base.base, 5, 3);
    box(&flex->base.base, 4, 6);
    lv_obj_update_layout(&flex->base.base);
    EXPECT_EQ(widget_get_width(&flex->base), 9);
    EXPECT_EQ(widget_get_height(&flex->base), 6);
}

// New children of a flex layout are stretched across the flow: a Label is 100% wide in a column
// and 100% high in a row; a child of a child is left as it is.
TEST_F(LayoutWidgetTest, FlexLayoutStretchesItsNewChildren) {
    FlexLayout* column = flex_layout_alloc(panel_screen(), FlexLayoutTypeColumn);
    // Although this label is made with LVGL's class functions rather than a widget allocator, it
    // is still stretched: the layout acts on any new direct child.
    lv_obj_t* label = lv_obj_class_create_obj(&label_lvgl_class, &column->base.base);
    lv_obj_class_init_obj(label);
    Widget* inner = widget_alloc(&column->base.base);
    widget_set_height(inner, 8);
    // A label inside the inner widget is not a child of the column, so it keeps its content width.
    lv_obj_t* grandchild = lv_obj_class_create_obj(&label_lvgl_class, &inner->base);
    lv_obj_class_init_obj(grandchild);
    lv_obj_update_layout(&column->base.base);
    EXPECT_EQ(lv_obj_get_style_width(label, LV_PART_MAIN), LV_PCT(100));
    // 100% of the column resolves to the panel's full 72 pixels.
    EXPECT_EQ(lv_obj_get_width(label), 72);
    EXPECT_EQ(lv_obj_get_style_width(grandchild, LV_PART_MAIN), LV_SIZE_CONTENT);

    FlexLayout* row = flex_layout_alloc(panel_screen(), FlexLayoutTypeRow);
    lv_obj_t* in_row = lv_obj_class_create_obj(&label_lvgl_class, &row->base.base);
    lv_obj_class_init_obj(in_row);
    lv_obj_update_layout(&row->base.base);
    EXPECT_EQ(lv_obj_get_style_height(in_row, LV_PART_MAIN), LV_PCT(100));
    // The row's full height is the panel's 16 pixels, while the width along the flow is left to
    // the content.
    EXPECT_EQ(lv_obj_get_height(in_row), 16);
    EXPECT_EQ(lv_obj_get_style_width(in_row, LV_PART_MAIN), LV_SIZE_CONTENT);
}

TEST_F(LayoutWidgetTest, FlexLayoutSpacingAlignmentAndGrow) {
    FlexLayout* row = flex_layout_alloc(panel_screen(), FlexLayoutTypeRow);
    lv_obj_t* obj = &row->base.base;
    flex_layout_set_spacing(row, 4);
    flex_layout_set_align(row, FlexLayoutAlignSpaceBetween, FlexLayoutAlignCenter,
                          FlexLayoutAlignSpaceAround);
    // The main, cross and track places read back as the matching LVGL flex styles.
    EXPECT_EQ(lv_obj_get_style_pad_column(obj, LV_PART_MAIN), 4);
    EXPECT_EQ(lv_obj_get_style_pad_row(obj, LV_PART_MAIN), 0);
    EXPECT_EQ(lv_obj_get_style_flex_main_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_SPACE_BETWEEN);
    EXPECT_EQ(lv_obj_get_style_flex_cross_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_CENTER);
    EXPECT_EQ(lv_obj_get_style_flex_track_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_SPACE_AROUND);

    Widget* a = widget_alloc(obj);
    Widget* b = widget_alloc(obj);
    widget_set_width(a, 10);
    widget_set_width(b, 10);
    // A widget on the screen, not inside the row.
    Widget* stranger = widget_alloc(panel_screen());
    flex_layout_set_child_widget_grow(row, b, 1);
    // Grow on a widget outside the layout is ignored, so its flex grow stays 0.
    flex_layout_set_child_widget_grow(row, stranger, 2);
    lv_obj_update_layout(obj);
    EXPECT_EQ(lv_obj_get_style_flex_grow(&b->base, LV_PART_MAIN), 1);
    EXPECT_EQ(lv_obj_get_style_flex_grow(&stranger->base, LV_PART_MAIN), 0);
    // a keeps its 10 pixels; b starts after the gap of 4 at x 14 and grows over the remaining 58
    // pixels to x 71, which leaves no free space for SpaceBetween to spread. Both children are
    // stretched to the row's 16-pixel height.
    EXPECT_EQ(coords_of(&a->base), (Coords{0, 0, 9, 15}));
    EXPECT_EQ(coords_of(&b->base), (Coords{14, 0, 71, 15}));  // the rest of the row

    FlexLayout* column = flex_layout_alloc(panel_screen(), FlexLayoutTypeColumn);
    flex_layout_set_spacing(column, 2);
    // In a column the spacing becomes the row gap.
    EXPECT_EQ(lv_obj_get_style_pad_row(&column->base.base, LV_PART_MAIN), 2);
    EXPECT_EQ(lv_obj_get_style_pad_column(&column->base.base, LV_PART_MAIN), 0);
}

// The pixels of a canvas `w` pixels wide as 0xRRGGBB.
uint32_t canvas_pixel(Canvas* canvas, int32_t x, int32_t y) {
    // Three bytes per pixel, with rows stride bytes apart; p[2] is taken as red and p[0] as blue.
    const uint8_t* p = canvas->draw_buf->data + y * canvas->draw_buf->header.stride + x * 3;
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// Every pixel of the canvas against the set of points that should be `colour` (the rest black).
std::string canvas_mismatches(Canvas* canvas, const std::vector<std::pair<int32_t, int32_t>>& set,
                              uint32_t colour) {
    // Each wrong pixel is listed as "(x,y) ", so an empty string means the whole canvas matches
    // and a failure shows which pixels differ.
    std::string out;
    const int32_t w = static_cast<int32_t>(canvas->draw_buf->header.w);
    const int32_t h = static_cast<int32_t>(canvas->draw_buf->header.h);
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            bool in = false;
            // A linear search of the set for each pixel; the canvases here are at most 8 x 8.
            for (const auto& p : set) in = in || (p.first == x && p.second == y);
            // Pixels that are not in the set must be black (0).
            if (canvas_pixel(canvas, x, y) != (in ? colour : 0u)) {
                out += "(" + std::to_string(x) + "," + std::to_string(y) + ") ";
            }
        }
    }
    return out;
}

TEST_F(LayoutWidgetTest, CanvasLinesFollowBresenhamsSteps) {
    struct LineCase {
        const char* name;
        int32_t x1, y1, x2, y2;
        std::vector<std::pair<int32_t, int32_t>> pixels;
    };
    // Shallow, from (0, 0) to (3, 1): x steps on every pixel and y steps once, after x 1. The
    // partly outside line runs from x -2 to 7 on a 6-wide canvas and is clipped to x 0 to 5.
    const LineCase cases[] = {
        {"shallow", 0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"steep", 0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {"reversed", 3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {"negative slope", 0, 3, 3, 0, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
        {"one point", 2, 2, 2, 2, {{2, 2}}},
        {"horizontal", 1, 4, 4, 4, {{1, 4}, {2, 4}, {3, 4}, {4, 4}}},
        {"partly outside", -2, 0, 7, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}},
    };
    Canvas* canvas = canvas_alloc(panel_screen(), 6, 5);
    // The line colour stays set across canvas_clear.
    canvas_set_line_color(canvas, kRed);
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a black canvas.
        canvas_clear(canvas);
        canvas_draw_line(canvas, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(canvas_mismatches(canvas, c.pixels, 0xFF0000), "");
    }
}

TEST_F(LayoutWidgetTest, CanvasPixelsOutsideAreIgnored) {
    Canvas* canvas = canvas_alloc(panel_screen(), 6, 5);
    EXPECT_EQ(canvas_mismatches(canvas, {}, 0), "");  // a new canvas is black
    // Each of these points lies off the 6 x 5 canvas on at least one axis, and (6, 5) on both;
    // none of them may write a pixel.
    for (auto [x, y] : std::vector<std::pair<int32_t, int32_t>>{
             {-1, 0}, {6, 0}, {0, -1}, {0, 5}, {6, 5}, {-100, -100}, {1000, 2}}) {
        canvas_draw_pixel(canvas, x, y, kRed);
    }
    EXPECT_EQ(canvas_mismatches(canvas, {}, 0), "");
    // (5, 4) and (0, 0) are the far and near corners that are still inside.
    canvas_draw_pixel(canvas, 5, 4, kRed);
    canvas_draw_pixel(canvas, 0, 0, kRed);
    EXPECT_EQ(canvas_mismatches(canvas, {{5, 4}, {0, 0}}, 0xFF0000), "");
    // Fill takes the fill colour (its alpha unused), clear goes back to black.
    canvas_set_fill_color(canvas, kGreen);
    canvas_fill(canvas);
    EXPECT_EQ(canvas_pixel(canvas, 3, 2), 0x00FF00u);
    canvas_clear(canvas);
    EXPECT_EQ(canvas_mismatches(canvas, {}, 0), "");
}

TEST_F(LayoutWidgetTest, CanvasRectanglesBorderAndFill) {
    struct RectCase {
        const char* name;
        bool fill;
        int32_t line_width;
        uint32_t inside;
    };
    // Without fill the inside stays black; with fill it takes the blue fill colour.
    const RectCase cases[] = {
        {"border only", false, 1, 0x000000},
        {"border and fill", true, 1, 0x0000FF},
    };
    for (const RectCase& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas* canvas = canvas_alloc(panel_screen(), 8, 6);
        canvas_set_line_color(canvas, kRed);
        canvas_set_fill_color(canvas, kBlue);
        canvas_set_line_width(canvas, c.line_width);
        // Rectangles are drawn only inside a begin and end section; outside one the call fails, as
        // the death test shows.
        canvas_draw_begin(canvas);
        // The arguments are x, y, width and height: 5 wide and 4 high from (1, 1) covers x 1 to 5
        // and y 1 to 4, with a 1-pixel border in red.
        canvas_draw_rect(canvas, 1, 1, 5, 4, c.fill);
        canvas_draw_end(canvas);
        for (int32_t y = 0; y < 6; y++) {
            for (int32_t x = 0; x < 8; x++) {
                const bool in = x >= 1 && x <= 5 && y >= 1 && y <= 4;
                const bool border = in && (x == 1 || x == 5 || y == 1 || y == 4);
                const uint32_t want = border ? 0xFF0000u : in ? c.inside : 0u;
                EXPECT_EQ(canvas_pixel(canvas, x, y), want) << x << ", " << y;
            }
        }
        canvas_free(canvas);
    }
    // A wider line draws its border inwards.
    Canvas* canvas = canvas_alloc(panel_screen(), 8, 8);
    canvas_set_line_color(canvas, kRed);
    canvas_set_line_width(canvas, 2);
    canvas_draw_begin(canvas);
    canvas_draw_rect(canvas, 0, 0, 8, 8, false);
    canvas_draw_end(canvas);
    EXPECT_EQ(canvas_pixel(canvas, 1, 1), 0xFF0000u);
    EXPECT_EQ(canvas_pixel(canvas, 2, 2), 0u);
    EXPECT_EQ(canvas_pixel(canvas, 6, 3), 0xFF0000u);
}

// A spy on the display's invalidations: the outermost end renders (and has the canvas drawn
// again) once; inner ends do nothing; a section without shapes only has the canvas drawn again,
// so pixels written directly show.
TEST_F(LayoutWidgetTest, CanvasNestedSectionsRenderOnce) {
    Canvas* canvas = canvas_alloc(panel_screen(), 8, 6);
    // At the top left, canvas pixels map one to one onto display pixels.
    lv_obj_align(&canvas->base.base, LV_ALIGN_TOP_LEFT, 0, 0);
    // The canvas is drawn once before the spy is attached, so only the sections' invalidations are
    // counted.
    lv_refr_now(panel);
    // Static because the callback is a captureless lambda; it is reset here in case the test runs
    // more than once in a process.
    static int invalidations;
    invalidations = 0;
    lv_display_add_event_cb(
        panel, [](lv_event_t*) { invalidations++; }, LV_EVENT_INVALIDATE_AREA, nullptr);
    canvas_set_line_color(canvas, kRed);
    canvas_draw_begin(canvas);
    canvas_draw_rect(canvas, 0, 0, 2, 2, false);
    // A second begin nests inside the first.
    canvas_draw_begin(canvas);
    canvas_draw_rect(canvas, 4, 2, 3, 3, false);
    // The inner end renders nothing and invalidates nothing.
    canvas_draw_end(canvas);
    EXPECT_EQ(invalidations, 0);
    EXPECT_NE(canvas->layer.draw_task_head, nullptr);  // still queued
    EXPECT_EQ(canvas_pixel(canvas, 0, 0), 0u);
    // The outer end renders both queued rectangles into the canvas and invalidates once.
    canvas_draw_end(canvas);
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(canvas_pixel(canvas, 0, 0), 0xFF0000u);
    // (6, 4) is the bottom right corner of the 3 x 3 rectangle drawn from (4, 2).
    EXPECT_EQ(canvas_pixel(canvas, 6, 4), 0xFF0000u);
    lv_refr_now(panel);
    EXPECT_EQ(rgb888_pixel(buf, 72, 6, 4), 0xFF0000u);

    invalidations = 0;
    canvas_draw_begin(canvas);
    canvas_draw_line(canvas, 0, 5, 7, 5);
    // A refresh during an open section does not show the queued line.
    lv_refr_now(panel);
    EXPECT_EQ(rgb888_pixel(buf, 72, 3, 5), 0u);  // not yet shown
    canvas_draw_end(canvas);
    EXPECT_EQ(invalidations, 1);
    lv_refr_now(panel);
    EXPECT_EQ(rgb888_pixel(buf, 72, 3, 5), 0xFF0000u);
}

// Four faders around a 20 x 8 target in the middle of a white display: each against its side,
// black next to the target and white at the far edge.
TEST_F(LayoutWidgetTest, OverlapFaderSitsOutsideItsSideAndFadesAway) {
    struct SideCase {
        const char* name;
        OverlapFaderSide side;
        int32_t w, h;
        Coords place;
        std::pair<int32_t, int32_t> opaque, clear;  // the pixel next to the target, the far one
    };
    // The 20 x 8 target, centred on 72 x 16, covers x 26 to 45 and y 4 to 11. The 10-wide left
    // fader therefore spans x 16 to 25 and the right one x 46 to 55, while the 4-high top and
    // bottom faders fill y 0 to 3 and y 12 to 15.
    const SideCase cases[] = {
        {"left", OverlapFaderSideLeft, 10, 8, {16, 4, 25, 11}, {25, 7}, {16, 7}},
        {"right", OverlapFaderSideRight, 10, 8, {46, 4, 55, 11}, {46, 7}, {55, 7}},
        {"top", OverlapFaderSideTop, 20, 4, {26, 0, 45, 3}, {30, 3}, {30, 0}},
        {"bottom", OverlapFaderSideBottom, 20, 4, {26, 12, 45, 15}, {30, 12}, {30, 15}},
    };
    for (const SideCase& c : cases) {
        SCOPED_TRACE(c.name);
        Widget* target = widget_alloc(panel_screen());
        widget_set_width(target, 20);
        widget_set_height(target, 8);
        widget_set_align(target, AlignCenter);
        OverlapFader* fader = overlap_fader_alloc(panel_screen());
        // The fader opts out of its parent's layout, so only align_to places it.
        EXPECT_TRUE(lv_obj_has_flag(&fader->base.base, LV_OBJ_FLAG_IGNORE_LAYOUT));
        widget_set_width(overlap_fader_get_base(fader), c.w);
        widget_set_height(overlap_fader_get_base(fader), c.h);
        overlap_fader_align_to(fader, target, c.side);
        // The refresh also updates the layout before the coordinates are read.
        lv_refr_now(panel);
        EXPECT_EQ(coords_of(&fader->base.base), c.place);
        EXPECT_EQ(rgb888_pixel(buf, 72, c.opaque.first, c.opaque.second), 0x000000u);
        EXPECT_EQ(rgb888_pixel(buf, 72, c.clear.first, c.clear.second), 0xFFFFFFu);
        const lv_grad_dsc_t& g = fader->gradient_dscriptor;
        EXPECT_EQ(g.stops_count, 2);
        // Relies on the left and right sides being numbered no higher than OverlapFaderSideRight,
        // and the top and bottom sides higher.
        EXPECT_EQ(g.dir, c.side <= OverlapFaderSideRight ? LV_GRAD_DIR_HOR : LV_GRAD_DIR_VER);
        // The style points at the fader's own descriptor rather than a copy, so the descriptor
        // must live as long as the fader.
        EXPECT_EQ(lv_obj_get_style_bg_grad(&fader->base.base, LV_PART_MAIN), &g);
        // Both are freed in each case, so objects from earlier cases do not cover the pixels read
        // in later ones.
        overlap_fader_free(fader);
        widget_free(target);
    }
}

// The 3 x 3 box of the effect over a w x h image of one channel, as a reference.
std::vector<uint8_t> box_blur(const std::vector<uint8_t>& in, int32_t w, int32_t h) {
    std::vector<uint8_t> out(in.size());
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            uint32_t sum = 0;
            for (int32_t ny = y - 1; ny <= y + 1; ny++) {
                for (int32_t nx = x - 1; nx <= x + 1; nx++) {
                    if (nx >= 0 && ny >= 0 && nx < w && ny < h) sum += in[ny * w + nx];
                }
            }
            // Out-of-range neighbours add nothing, but the sum is still divided by 9, which
            // darkens the border; integer division truncates, so 1020 / 9 gives 113.
            out[y * w + x] = static_cast<uint8_t>(sum / 9);
        }
    }
    return out;
}

// A white display of either format, its frame taken by a snapshot with the effects: the first
// blur pass gives 113 at the corners (4 x 255 / 9), 170 on the edges and 255 inside.
class SnapImageTest : public LvglTest, public ::testing::WithParamInterface<lv_color_format_t> {};

TEST_P(SnapImageTest, BlurAndDimOnAWhiteFrame) {
    const lv_color_format_t cf = GetParam();
    const bool grey = cf == LV_COLOR_FORMAT_L8;
    // L8 runs on a 160 x 80 display and RGB888 on a 72 x 16 one.
    const int32_t w = grey ? 160 : 72;
    const int32_t h = grey ? 80 : 16;
    const uint32_t channels = grey ? 1 : 3;
    // Direct mode renders the whole frame into this buffer, which the check at the end reads.
    std::vector<uint8_t> frame(static_cast<size_t>(w * h) * channels);
    lv_display_t* disp = lv_display_create(w, h);
    lv_display_set_color_format(disp, cf);
    // The flush only reports completion, so the rendered pixels stay in frame.
    lv_display_set_flush_cb(
        disp, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
    lv_display_set_buffers(disp, frame.data(), nullptr, static_cast<uint32_t>(frame.size()),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_obj_t* scr = lv_display_get_screen_active(disp);
    lv_obj_set_style_bg_color(scr, lv_color_white(), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_refr_now(disp);

    const std::vector<uint8_t> white(static_cast<size_t>(w * h), 255);
    // References: one and two passes over an all-white channel, and one pass darkened by 128 with
    // LVGL's own function, read from the red channel since all three channels are equal.
    const std::vector<uint8_t> one_pass = box_blur(white, w, h);
    const std::vector<uint8_t> two_passes = box_blur(one_pass, w, h);
    std::vector<uint8_t> dimmed_pass(one_pass.size());
    for (size_t i = 0; i < one_pass.size(); i++) {
        const uint8_t v = one_pass[i];
        dimmed_pass[i] = lv_color_darken(lv_color_make(v, v, v), 128).red;
    }
    struct EffectCase {
        const char* name;
        uint8_t blur, dim;
        const std::vector<uint8_t>* expected;  // one channel
        uint8_t uniform;                       // when expected is null
    };
    // The blur strength selects a number of passes: none below 127, one from 127 to 253, and two
    // at 254 and 255. Dim 128 turns 255 into 127, and dim 255 gives black.
    const EffectCase cases[] = {
        {"no effect", 0, 0, nullptr, 255},
        {"blur 126: no pass", 126, 0, nullptr, 255},
        {"blur 127: one pass", 127, 0, &one_pass, 0},
        {"blur 253: one pass", 253, 0, &one_pass, 0},
        {"blur 254: two passes", 254, 0, &two_passes, 0},
        {"blur 255: two passes", 255, 0, &two_passes, 0},
        {"dim 128 halves", 0, 128, nullptr, 127},
        {"dim 255 is black", 0, 255, nullptr, 0},
        {"blur, then dim", 127, 128, &dimmed_pass, 0},
    };
    SnapImage* snap = snap_image_alloc(scr);
    lv_obj_update_layout(&snap->base.base);
    // After a layout update, the snapshot takes on the display's size.
    EXPECT_EQ(widget_get_width(&snap->base), w);
    EXPECT_EQ(widget_get_height(&snap->base), h);
    lv_draw_buf_t* shot = lv_canvas_get_draw_buf(snap->canvas);
    // ASSERT stops the test if the format differs, since the pixel indexing below depends on the
    // channel count.
    ASSERT_EQ(shot->header.cf, cf);
    for (const EffectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both effects are set in every case, so no value from the previous case lingers.
        snap_image_set_effect(snap, SnapImageEffectBlur, c.blur);
        snap_image_set_effect(snap, SnapImageEffectDim, c.dim);
        snap_image_capture_display(snap);
        int mismatches = 0;
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                const uint8_t want = c.expected ? (*c.expected)[y * w + x] : c.uniform;
                for (uint32_t ch = 0; ch < channels; ch++) {
                    const uint8_t got = shot->data[y * shot->header.stride + x * channels + ch];
                    // Every mismatch is counted, but only the first five are reported, which keeps
                    // a wrong frame from flooding the output.
                    if (got != want && mismatches++ < 5) {
                        ADD_FAILURE()
                            << "(" << x << ", " << y << ") " << int{got} << " not " << int{want};
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
    // The values the overlays are drawn against: corners, edges, inside.
    EXPECT_EQ(one_pass[0], 113);
    EXPECT_EQ(one_pass[static_cast<size_t>(w * h - 1)], 113);
    EXPECT_EQ(one_pass[1], 170);
    EXPECT_EQ(one_pass[static_cast<size_t>(w)], 170);
    EXPECT_EQ(one_pass[static_cast<size_t>(w + 1)], 255);
    // The snapshot is shown: the dimmed frame reaches the display.
    snap_image_set_effect(snap, SnapImageEffectBlur, 0);
    // Dim 255 turns the snapshot black.
    snap_image_set_effect(snap, SnapImageEffectDim, 255);
    snap_image_capture_display(snap);
    lv_refr_now(disp);
    // The first channel of pixel (1, 1) in the display's frame: black where the white screen used
    // to be.
    EXPECT_EQ(frame[static_cast<size_t>(w * channels + channels)], 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, SnapImageTest,
                         ::testing::Values(LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8),
                         [](const ::testing::TestParamInfo<lv_color_format_t>& info) {
                             // Names the instances L8 and Rgb888 in the test output.
                             return std::string(info.param == LV_COLOR_FORMAT_L8 ? "L8" : "Rgb888");
                         });

// Each broken argument in a process of its own, on widgets made beforehand on the fixture's
// display.
TEST_F(LayoutWidgetTest, BrokenArgumentsStopTheSystem) {
    // The threadsafe style re-runs the test binary up to the death statement in each child, so
    // each child builds these widgets again for itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // These are statics because the bodies in the table are captureless lambdas used as function
    // pointers, which can reach only statics.
    static lv_obj_t* parent;
    static FlexBox* no_flow;
    static FlexBox* row_box;
    static FlexLayout* layout;
    static Canvas* canvas;
    static OverlapFader* fader;
    static Widget* target;
    static SnapImage* snap;
    parent = panel_screen();
    // no_flow has no flow, so setting its alignment or its spacing must fail.
    no_flow = flex_box_alloc(parent);
    row_box = flex_box_alloc(parent);
    // row_box has a valid flow, so its cases fail only on the enum value.
    flex_box_set_flow(row_box, FlexBoxFlowRow);
    layout = flex_layout_alloc(parent, FlexLayoutTypeRow);
    canvas = canvas_alloc(parent, 4, 4);
    fader = overlap_fader_alloc(parent);
    target = widget_alloc(parent);
    snap = snap_image_alloc(parent);
    struct DeathCase {
        const char* name;
        void (*body)();
    };
    const DeathCase cases[] = {
        {"flex box align before a flow",
         [] { flex_box_set_align(no_flow, FlexBoxAlignStart, FlexBoxAlignStart); }},
        {"flex box spacing before a flow", [] { flex_box_set_spacing(no_flow, 2); }},
        {"flex box flow past Column",
         [] { flex_box_set_flow(row_box, static_cast<FlexBoxFlow>(2)); }},
        {"flex box align past Center",
         [] { flex_box_set_align(row_box, static_cast<FlexBoxAlign>(3), FlexBoxAlignStart); }},
        {"flex layout type past Column",
         [] { flex_layout_alloc(parent, static_cast<FlexLayoutType>(2)); }},
        {"flex layout cross past Center",
         [] {
             // SpaceEvenly lies past Center and is rejected as the cross place.
             flex_layout_set_align(layout, FlexLayoutAlignStart, FlexLayoutAlignSpaceEvenly,
                                   FlexLayoutAlignStart);
         }},
        {"flex layout main past SpaceBetween",
         [] {
             flex_layout_set_align(layout, static_cast<FlexLayoutAlign>(6), FlexLayoutAlignStart,
                                   FlexLayoutAlignStart);
         }},
        {"flex layout track past SpaceBetween",
         [] {
             flex_layout_set_align(layout, FlexLayoutAlignStart, FlexLayoutAlignStart,
                                   static_cast<FlexLayoutAlign>(6));
         }},
        {"flex layout grow of a null child",
         [] { flex_layout_set_child_widget_grow(layout, nullptr, 1); }},
        {"canvas of width -1", [] { canvas_alloc(parent, -1, 5); }},
        {"canvas of height 0", [] { canvas_alloc(parent, 5, 0); }},
        {"canvas rectangle outside a section", [] { canvas_draw_rect(canvas, 0, 0, 2, 2, true); }},
        {"canvas end without a begin", [] { canvas_draw_end(canvas); }},
        {"fader side past Bottom",
         [] { overlap_fader_align_to(fader, target, static_cast<OverlapFaderSide>(4)); }},
        {"fader without a target",
         [] { overlap_fader_align_to(fader, nullptr, OverlapFaderSideLeft); }},
        {"snapshot effect past Dim",
         [] { snap_image_set_effect(snap, static_cast<SnapImageEffect>(2), 1); }},
        {"null parent", [] { canvas_alloc(nullptr, 4, 4); }},
        {"null canvas", [] { canvas_draw_begin(nullptr); }},
    };
    for (const DeathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each body must end its child process with kCrashExitCode and write output to stderr that
        // matches "vesk_check failed".
        EXPECT_EXIT(run_firmware(c.body), ::testing::ExitedWithCode(kCrashExitCode),
                    "vesk_check failed");
    }
}

}  // namespace
