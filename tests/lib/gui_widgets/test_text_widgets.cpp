// The text, image and card widgets on both test displays with their themes: the label's size
// rule, scroll duration (also past 32 bits), theme fonts and recolouring as pixels; the image's
// load-error image for unreadable files and its cache; the QR code read back by zbarimg from the
// back display; and the broken arguments as death tests.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include <gui_fonts.h>
#include <gui_widgets/anim_player.h>
#include <gui_widgets/dialog.h>
#include <gui_widgets/image.h>
#include <gui_widgets/label.h>
#include <gui_widgets/nav_bar.h>
#include <gui_widgets/progress_bar.h>
#include <gui_widgets/title_card.h>
#include <gui_widgets/qr_code.h>

#include "gui_font_double.h"
#include "text_widgets_test_support.h"
#include "zbarimg_scan.h"

using namespace text_widgets_test;
using gui_font_double::g_font_override;

namespace {

// Fixture fonts without pixels: 'W' 8 wide, 'M' 40000 wide, and a space 3 wide in the first and
// 5 wide in the second (its user data).
bool fixture_glyph(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t) {
    uint16_t advance = 0;
    switch (letter) {
        case ' ':
            advance = font->user_data != nullptr ? 5 : 3;
            break;
        case 'W':
            advance = 8;
            break;
        case 'M':
            advance = 40000;
            break;
        default:
            return false;
    }
    *dsc = {};
    dsc->resolved_font = font;
    dsc->adv_w = advance;
    dsc->format = LV_FONT_GLYPH_FORMAT_NONE;
    return true;
}

constexpr lv_font_t fixture_font(void* user_data) {
    return {
        .get_glyph_dsc = fixture_glyph,
        .get_glyph_bitmap = nullptr,
        .release_glyph = nullptr,
        .line_height = 8,
        .base_line = 0,
        .subpx = 0,
        .kerning = 0,
        .underline_position = 0,
        .underline_thickness = 0,
        .dsc = nullptr,
        .fallback = nullptr,
        .user_data = user_data,
    };
}

int g_wide_space_marker;
const lv_font_t kFixtureFont = fixture_font(nullptr);
const lv_font_t kWideSpaceFont = fixture_font(&g_wide_space_marker);

class LabelTest : public TextWidgetTest {};

// The inner label follows a content-sized widget, and fills a widget given a width.
TEST_F(LabelTest, InnerLabelFollowsContentOrFillsTheWidget) {
    Label* label = label_alloc(parent(Back));
    label_set_text(label, "Hello");
    lv_obj_update_layout(label->label);
    EXPECT_EQ(lv_obj_get_style_width(label->label, LV_PART_MAIN), LV_SIZE_CONTENT);
    EXPECT_EQ(lv_obj_get_style_height(label->label, LV_PART_MAIN), LV_SIZE_CONTENT);
    const int32_t content_width = lv_obj_get_width(label->label);
    EXPECT_GT(content_width, 0);
    EXPECT_EQ(widget_get_width(label_get_base(label)), content_width);

    widget_set_width(label_get_base(label), 50);
    lv_obj_update_layout(label->label);
    EXPECT_EQ(lv_obj_get_style_width(label->label, LV_PART_MAIN), LV_PCT(100));
    EXPECT_EQ(lv_obj_get_width(label->label), 50);
    EXPECT_EQ(lv_obj_get_style_height(label->label, LV_PART_MAIN), LV_SIZE_CONTENT);
    label_free(label);
}

// The text is the label's own copy; formatting goes into it.
TEST_F(LabelTest, TextIsCopiedAndFormatted) {
    Label* label = label_alloc(parent(Front));
    char text[] = "first";
    label_set_text(label, text);
    text[0] = 'X';
    EXPECT_STREQ(lv_label_get_text(label->label), "first");
    label_set_text_fmt(label, "%s %03d", "n", 7);
    EXPECT_STREQ(lv_label_get_text(label->label), "n 007");
    EXPECT_STREQ(vesk_string_get_cstr(label->text), "n 007");
    label_free(label);
}

// (text width + 3 spaces) x 60000 / rate in the remembered font, in 64 bits and saturating.
TEST_F(LabelTest, ScrollDuration) {
    g_font_override[GuiFontArkNumeralsCondensed10] = &kFixtureFont;  // the value 0
    g_font_override[GuiFontGx4x5] = &kWideSpaceFont;
    struct Case {
        const char* text;
        bool set_font;  // label_set_font(GuiFontGx4x5) (spaces of 5), else the value 0 is used
        uint32_t rate;
        uint32_t duration;
    };
    const Case cases[] = {
        {"WWWWW", false, 6000, 490},    // (40 + 9) x 10
        {"WWWWW", true, 6000, 550},     // the font set: (40 + 15) x 10
        {"", false, 60000, 9},          // the spaces alone
        {"MM", false, 2, 2400270000u},  // 80009 x 60000 / 2 needs 64 bits on the way
        {"MM", false, 1, UINT32_MAX},   // 4800540000: saturated
        {"MMMMMMMMMM", true, 1, UINT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.rate));
        Label* label = label_alloc(parent(Front));
        if (c.set_font) label_set_font(label, GuiFontGx4x5);
        label_set_text(label, c.text);
        EXPECT_EQ(label_calculate_scroll_duration(label, c.rate), c.duration);
        label_free(label);
    }
}

// Each size is the display theme's font of that size.
TEST_F(LabelTest, FontSizesAreTheThemesFonts) {
    struct Case {
        Display display;
        LabelFontSize size;
        const lv_font_t* font;
    };
    const Case cases[] = {
        {Front, LabelFontSizeSmall, &lv_font_tiny_6},
        {Front, LabelFontSizeNormal, &lv_font_tiny5_8},
        {Front, LabelFontSizeLarge, &lv_font_ark_numerals_regular_10},
        {Back, LabelFontSizeSmall, &lv_font_tiny5_8},
        {Back, LabelFontSizeNormal, &lv_font_ark_regular_10},
        {Back, LabelFontSizeLarge, &lv_font_ark_regular_10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.display) + " size " + std::to_string(c.size));
        Label* label = label_alloc(parent(c.display));
        label_set_text_font_size(label, c.size);
        EXPECT_EQ(lv_obj_get_style_text_font(label->label, LV_PART_MAIN), c.font);
        label_free(label);
    }
}

// Recolouring on draws the span in its colour; off, the command is text in the label's white.
TEST_F(LabelTest, RecolouringAsPixels) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        Label* label = label_alloc(parent(Front));
        label_set_inline_text_color_formatting(label, on);
        label_set_text(label, "#00FF00 HH#");
        redraw(Front);
        EXPECT_EQ(count(Front, 0x00FF00) > 0, on);
        EXPECT_EQ(count(Front, 0xFFFFFF) > 0, !on);
        label_free(label);
    }
}

// The text colour with its alpha as the opacity, and the long mode's duration.
TEST_F(LabelTest, ColourAndLongMode) {
    Label* label = label_alloc(parent(Back));
    label_set_text_color(label, Color{.blue = 0x33, .green = 0x22, .red = 0x11, .alpha = 0x80});
    EXPECT_EQ(rgb_of(lv_obj_get_style_text_color(label->label, LV_PART_MAIN)), 0x112233u);
    EXPECT_EQ(lv_obj_get_style_text_opa(label->label, LV_PART_MAIN), 0x80);
    label_set_long_content_mode(label, LabelLongContentModeScrollCircular, 1234);
    EXPECT_EQ(lv_label_get_long_mode(label->label), LV_LABEL_LONG_SCROLL_CIRCULAR);
    EXPECT_EQ(lv_obj_get_style_anim_duration(label->label, LV_PART_MAIN), 1234u);
    label_set_text_align(label, TextAlignRight);
    EXPECT_EQ(lv_obj_get_style_text_align(label->label, LV_PART_MAIN), LV_TEXT_ALIGN_RIGHT);
    label_set_line_spacing(label, 3);
    EXPECT_EQ(lv_obj_get_style_text_line_space(label->label, LV_PART_MAIN), 3);
    label_free(label);
}

using LabelDeathTest = LabelTest;

TEST_F(LabelDeathTest, BrokenArgumentsStopTheSystem) {
    Label* label = label_alloc(parent(Front));
    EXPECT_DEATH(label_set_text(label, nullptr), "");
    EXPECT_DEATH(label_set_text(nullptr, "x"), "");
    EXPECT_DEATH(label_set_text_align(label, TextAlignCount), "");
    EXPECT_DEATH(label_set_long_content_mode(label, LabelLongContentModeCount, 0), "");
    EXPECT_DEATH(label_set_text_font_size(label, LabelFontSizeCount), "");
    EXPECT_DEATH(label_calculate_scroll_duration(label, 0), "");
    EXPECT_DEATH(label_alloc(nullptr), "");
}

class ImageTest : public TextWidgetTest {
  protected:
    // Whether the image's place on the display shows the 9 x 9 load-error image, white on the
    // black screen, with black around it.
    void expect_load_error_pixels(Image* image, Display d) {
        static const char* const kRows[9] = {"#########", "##.....##", "#.#...#.#",
                                             "#..#.#..#", "#...#...#", "#..#.#..#",
                                             "#.#...#.#", "##.....##", "#########"};
        redraw(d);
        lv_area_t at;
        lv_obj_get_coords(image->image, &at);
        EXPECT_EQ(lv_area_get_width(&at), 9);
        EXPECT_EQ(lv_area_get_height(&at), 9);
        for (int32_t y = 0; y < 10; y++) {
            for (int32_t x = 0; x < 10; x++) {
                const bool set = x < 9 && y < 9 && kRows[y][x] == '#';
                EXPECT_EQ(pixel(d, at.x1 + x, at.y1 + y), set ? 0xFFFFFFu : 0u) << x << ", " << y;
            }
        }
    }
};

// A file that cannot be read gives false and shows the load-error image: missing, cut short,
// not an image, claiming sides beyond the library's limits, and an unknown drive.
TEST_F(ImageTest, UnreadableFilesShowTheLoadErrorImage) {
    std::vector<uint8_t> cut = solid_image_file(4, 4, 0xFF0000);
    cut.resize(cut.size() - 1);
    std::vector<uint8_t> huge = solid_image_file(1, 1, 0xFF0000);
    huge[4] = 0xFF;  // 65535 x 1 claimed, 3 bytes present
    huge[5] = 0xFF;
    fs->files["/ext/cut.bin"] = cut;
    fs->files["/ext/huge.bin"] = huge;
    fs->files["/ext/text.bin"] = {'h', 'e', 'l', 'l', 'o', '\n'};
    fs->files["/ext/empty.bin"] = {};
    for (const char* path : {"/ext/none.bin", "/ext/cut.bin", "/ext/huge.bin", "/ext/text.bin",
                             "/ext/empty.bin", "Q:/ext/none.bin", ""}) {
        SCOPED_TRACE(path);
        Image* image = image_alloc(parent(Front));
        EXPECT_FALSE(image_set_source(image, path));
        EXPECT_EQ(lv_image_get_src(image->image), &I_load_error_9x9);
        expect_load_error_pixels(image, Front);
        EXPECT_FALSE(image_set_source_no_cache(image, path));
        EXPECT_EQ(lv_image_get_src(image->image), &I_load_error_9x9);
        image_free(image);
    }
}

// A readable file replaces the load-error image; the plain setter shows the cached pixels of
// a file rewritten meanwhile, the one without the cache the new ones.
TEST_F(ImageTest, CacheAndNoCache) {
    fs->files["/ext/pic.bin"] = solid_image_file(4, 3, 0xFF0000);
    Image* image = image_alloc(parent(Front));
    EXPECT_FALSE(image_set_source(image, "/ext/missing.bin"));
    EXPECT_TRUE(image_set_source(image, "/ext/pic.bin"));
    redraw(Front);
    EXPECT_EQ(widget_get_width(image_get_base(image)), 4);
    EXPECT_EQ(widget_get_height(image_get_base(image)), 3);
    EXPECT_EQ(count(Front, 0xFF0000), 12);

    fs->files["/ext/pic.bin"] = solid_image_file(4, 3, 0x0000FF);
    EXPECT_TRUE(image_set_source(image, "/ext/pic.bin"));
    lv_obj_invalidate(image->image);
    redraw(Front);
    EXPECT_EQ(count(Front, 0xFF0000), 12) << "the cached pixels";

    EXPECT_TRUE(image_set_source_no_cache(image, "/ext/pic.bin"));
    redraw(Front);
    EXPECT_EQ(count(Front, 0x0000FF), 12) << "read again";
    EXPECT_EQ(count(Front, 0xFF0000), 0);
    image_free(image);
}

using ImageDeathTest = ImageTest;

TEST_F(ImageDeathTest, NullArgumentsStopTheSystem) {
    Image* image = image_alloc(parent(Front));
    EXPECT_DEATH(image_set_source(image, nullptr), "");
    EXPECT_DEATH(image_set_source_no_cache(image, nullptr), "");
    EXPECT_DEATH(image_set_source(nullptr, "/ext/x.bin"), "");
}

class QRCodeTest : public TextWidgetTest {
  protected:
    // The back display read by zbarimg: the text it found.
    std::string scan_back() {
        redraw(Back);
        return zbarimg_scan(back_buf.data(), 160, 80);
    }
};

// The code on the back display reads back as its text; a text no code holds gives false and
// leaves nothing drawn, and a readable text afterwards shows again.
TEST_F(QRCodeTest, ReadBackByZbarimgAndRefusals) {
    QRCode* qr = qr_code_alloc(parent(Back));
    qr_code_set_size(qr, 66);
    const std::string url = "https://example.com/pair?code=7F3A-19C2";
    ASSERT_TRUE(qr_code_set_data(qr, url.c_str()));
    EXPECT_EQ(scan_back(), url);

    const std::string too_long(8000, 'x');
    EXPECT_FALSE(qr_code_set_data(qr, too_long.c_str()));
    EXPECT_FALSE(qr_code_set_data(qr, ""));
    EXPECT_TRUE(lv_obj_has_flag(qr->qr_code, LV_OBJ_FLAG_HIDDEN));
    EXPECT_EQ(scan_back(), "");
    EXPECT_LE(count(Back, 0xFFFFFF), 8 * 8) << "no more than the empty card's padding";

    ASSERT_TRUE(qr_code_set_data(qr, "42"));
    EXPECT_EQ(scan_back(), "42");
    qr_code_free(qr);
}

using QRCodeDeathTest = QRCodeTest;

TEST_F(QRCodeDeathTest, NullTextStopsTheSystem) {
    QRCode* qr = qr_code_alloc(parent(Back));
    EXPECT_DEATH(qr_code_set_data(qr, nullptr), "");
    EXPECT_DEATH(qr_code_set_data(nullptr, "x"), "");
}

class NavBarTest : public TextWidgetTest {};

bool hidden(lv_obj_t* obj) {
    return lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

// The breadcrumbs through pushes, pops and a reset: the header shows whenever the stack is
// empty, the breadcrumbs otherwise, the last location white.
TEST_F(NavBarTest, BreadcrumbsFollowTheStack) {
    NavBar* bar = nav_bar_alloc(parent(Back));
    nav_bar_set_header_text(bar, "Settings");
    EXPECT_TRUE(hidden(bar->breadcrumbs_label));
    EXPECT_FALSE(hidden(bar->header_label));
    EXPECT_STREQ(lv_label_get_text(bar->header_label), "Settings");

    struct Step {
        enum { Push, Pop, Reset } op;
        const char* name;
        const char* breadcrumbs;  // null: the header shows
    };
    const Step steps[] = {
        {Step::Push, "X", "> #FFFFFF X #"},
        {Step::Push, "Y", "> X > #FFFFFF Y #"},
        {Step::Push, "Z", "> X > Y > #FFFFFF Z #"},
        {Step::Push, "W", "> X > Y > Z > #FFFFFF W #"},
        {Step::Push, "V", "> X > Y > Z > W > #FFFFFF V #"},  // past the first capacity
        {Step::Pop, nullptr, "> X > Y > Z > #FFFFFF W #"},
        {Step::Pop, nullptr, "> X > Y > #FFFFFF Z #"},
        {Step::Pop, nullptr, "> X > #FFFFFF Y #"},
        {Step::Pop, nullptr, "> #FFFFFF X #"},
        {Step::Pop, nullptr, nullptr},
        {Step::Push, "A", "> #FFFFFF A #"},
        {Step::Push, "B", "> A > #FFFFFF B #"},
        {Step::Reset, nullptr, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.breadcrumbs != nullptr ? step.breadcrumbs : "header");
        if (step.op == Step::Push) nav_bar_push_location(bar, step.name);
        if (step.op == Step::Pop) nav_bar_pop_location(bar);
        if (step.op == Step::Reset) nav_bar_reset_location(bar);
        EXPECT_EQ(hidden(bar->breadcrumbs_label), step.breadcrumbs == nullptr);
        EXPECT_EQ(hidden(bar->header_label), step.breadcrumbs != nullptr);
        if (step.breadcrumbs != nullptr) {
            EXPECT_STREQ(lv_label_get_text(bar->breadcrumbs_label), step.breadcrumbs);
        }
    }
    nav_bar_set_header_text(bar, nullptr);
    EXPECT_STREQ(lv_label_get_text(bar->header_label), "");
    nav_bar_free(bar);
}

// The last location is drawn white, the rest in the bar's grey; the header image shows only
// with a path.
TEST_F(NavBarTest, LookAsPixels) {
    NavBar* bar = nav_bar_alloc(parent(Back));
    EXPECT_EQ(lv_obj_get_style_text_font(bar->breadcrumbs_label, LV_PART_MAIN), &lv_font_tiny5_8);
    nav_bar_push_location(bar, "X");
    nav_bar_push_location(bar, "Y");
    redraw(Back);
    EXPECT_GT(count(Back, 0xFFFFFF), 0) << "Y in white";
    EXPECT_GT(count(Back, 0x777777), 0) << "> X > in grey";

    fs->files["/ext/icon.bin"] = solid_image_file(3, 3, 0x00FF00);
    nav_bar_set_header_image(bar, "/ext/icon.bin");
    EXPECT_FALSE(hidden(bar->header_image));
    redraw(Back);
    EXPECT_EQ(count(Back, 0x00FF00), 9);
    nav_bar_set_header_image(bar, nullptr);
    EXPECT_TRUE(hidden(bar->header_image));
    EXPECT_EQ(lv_image_get_src(bar->header_image), nullptr);
    nav_bar_free(bar);
}

using NavBarDeathTest = NavBarTest;

TEST_F(NavBarDeathTest, PopOfAnEmptyStackAndNullNamesStopTheSystem) {
    NavBar* bar = nav_bar_alloc(parent(Back));
    EXPECT_DEATH(nav_bar_pop_location(bar), "");
    EXPECT_DEATH(nav_bar_push_location(bar, nullptr), "");
    nav_bar_push_location(bar, "X");
    nav_bar_pop_location(bar);
    EXPECT_DEATH(nav_bar_pop_location(bar), "");
}

class CardTest : public TextWidgetTest {};

// The fill is the percentage of the bar's width, also past 100, and the bar's full height.
TEST_F(CardTest, ProgressBarFillWidth) {
    ProgressBar* bar = progress_bar_alloc(parent(Back));
    widget_set_width(progress_bar_get_base(bar), 40);
    widget_set_height(progress_bar_get_base(bar), 6);
    for (int32_t percent : {0, 25, 100, 150}) {
        SCOPED_TRACE(percent);
        progress_bar_set_value(bar, percent);
        EXPECT_EQ(lv_obj_get_style_width(bar->bar, LV_PART_MAIN), LV_PCT(percent));
        lv_obj_update_layout(bar->bar);
        EXPECT_EQ(lv_obj_get_width(bar->bar),
                  lv_obj_get_content_width(&bar->base.base) * percent / 100);
        EXPECT_EQ(lv_obj_get_height(bar->bar), lv_obj_get_content_height(&bar->base.base));
    }
    progress_bar_free(bar);
}

// The icon and the white title centred side by side; the title is copied.
TEST_F(CardTest, TitleCardCentresIconAndTitle) {
    fs->files["/ext/icon.bin"] = solid_image_file(5, 5, 0x00FF00);
    TitleCard* card = title_card_alloc(parent(Front));
    char title[] = "Hi";
    title_card_set_icon(card, "/ext/icon.bin");
    title_card_set_title(card, title);
    title[0] = 'X';
    EXPECT_STREQ(lv_label_get_text(card->title_label), "Hi");
    redraw(Front);
    lv_area_t icon, text;
    lv_obj_get_coords(card->icon_image, &icon);
    lv_obj_get_coords(card->title_label, &text);
    EXPECT_LT(icon.x2, text.x1) << "the icon first";
    const int32_t left = icon.x1, right = 71 - text.x2;
    EXPECT_LE(abs(left - right), 1) << "the row centred";
    EXPECT_EQ(count(Front, 0x00FF00), 25);
    EXPECT_GT(count(Front, 0xFFFFFF), 0) << "the white title";
    title_card_free(card);
}

class DialogTest : public TextWidgetTest {
  protected:
    uint8_t focused(Dialog* dialog) {
        return reinterpret_cast<DialogOption*>(lv_group_get_focused(dialog->options_group))->index;
    }
};

struct Chosen {
    int calls = 0;
    uint8_t option = 0xFF;
};

void record_choice(uint8_t option, void* context) {
    auto* chosen = static_cast<Chosen*>(context);
    chosen->calls++;
    chosen->option = option;
}

// The keys from option 0 focused: the focus moves without wrapping, Ok and Start choose the
// focused option (consumed without a callback too), other keys and types are not consumed.
TEST_F(DialogTest, KeyTable) {
    struct Case {
        bool with_callback;
        InputKey key;
        InputType type;
        bool consumed;
        uint8_t focused_after;
        int calls;  // with the focused option's index
    };
    const Case cases[] = {
        {true, InputKeyDown, InputTypeShort, true, 0, 0},  // at option 0: stays
        {true, InputKeyUp, InputTypeShort, true, 1, 0},
        {true, InputKeyOk, InputTypeShort, true, 0, 1},
        {true, InputKeyStart, InputTypeShort, true, 0, 1},
        {false, InputKeyOk, InputTypeShort, true, 0, 0},
        {false, InputKeyStart, InputTypeShort, true, 0, 0},
        {false, InputKeyUp, InputTypeShort, true, 1, 0},
        {true, InputKeyBack, InputTypeShort, false, 0, 0},
        {true, InputKeyRight, InputTypeShort, false, 0, 0},
        {true, InputKeyOk, InputTypeLong, false, 0, 0},
        {true, InputKeyUp, InputTypePress, false, 0, 0},
        {true, InputKeyUp, InputTypeRepeat, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " type " + std::to_string(c.type) +
                     (c.with_callback ? " with" : " without") + " callback");
        Dialog* dialog = dialog_alloc(parent(Back));
        Chosen chosen;
        if (c.with_callback) dialog_set_callback(dialog, record_choice, &chosen);
        EXPECT_EQ(focused(dialog), 0);
        const InputEvent event{c.key, c.type, 0, 0};
        EXPECT_EQ(widget_input(dialog_get_base(dialog), &event), c.consumed);
        EXPECT_EQ(focused(dialog), c.focused_after);
        EXPECT_EQ(chosen.calls, c.calls);
        if (c.calls) {
            EXPECT_EQ(chosen.option, 0);
        }
        dialog_free(dialog);
    }
}

// Up past the last option stays there; Ok then gives 1; Down goes back to 0.
TEST_F(DialogTest, FocusStaysAtTheEnds) {
    Dialog* dialog = dialog_alloc(parent(Back));
    Chosen chosen;
    dialog_set_callback(dialog, record_choice, &chosen);
    const InputEvent up{InputKeyUp, InputTypeShort, 0, 0}, down{InputKeyDown, InputTypeShort, 0, 0},
        ok{InputKeyOk, InputTypeShort, 0, 0};
    widget_input(dialog_get_base(dialog), &up);
    EXPECT_TRUE(widget_input(dialog_get_base(dialog), &up));
    EXPECT_EQ(focused(dialog), 1);
    widget_input(dialog_get_base(dialog), &ok);
    EXPECT_EQ(chosen.option, 1);
    widget_input(dialog_get_base(dialog), &down);
    EXPECT_EQ(focused(dialog), 0);
    dialog_select_option(dialog, 1);
    EXPECT_EQ(focused(dialog), 1);
    dialog_free(dialog);
}

// The focused option's cursor and text take the focused state and its colour; the other
// option's drop both.
TEST_F(DialogTest, FocusedColoursAsPixels) {
    Dialog* dialog = dialog_alloc(parent(Back));
    dialog_set_text(dialog, "Go?");
    dialog_set_options(dialog, "HH", "HH");
    dialog_set_option_colors(dialog, Color{.blue = 0, .green = 0, .red = 0xFF, .alpha = 0},
                             Color{.blue = 0xFF, .green = 0, .red = 0, .alpha = 0xFF});
    for (uint8_t index : {0, 1, 0}) {
        SCOPED_TRACE(index);
        dialog_select_option(dialog, index);
        for (uint8_t i = 0; i < 2; i++) {
            DialogOption* option = dialog_get_option(dialog, i);
            EXPECT_EQ(lv_obj_has_state(option->label, LV_STATE_FOCUSED), i == index);
            EXPECT_EQ(lv_obj_has_state(option->arrow, LV_STATE_FOCUSED), i == index);
        }
        redraw(Back);
        lv_area_t label;
        lv_obj_get_coords(dialog_get_option(dialog, index)->label, &label);
        const uint32_t colour = index == 0 ? 0xFF0000 : 0x0000FF;
        EXPECT_GT(count(Back, colour, label.x1, label.y1, label.x2, label.y2), 0);
        EXPECT_EQ(count(Back, index == 0 ? 0x0000FF : 0xFF0000), 0) << "the other unfocused";
    }
    dialog_free(dialog);
}

// The theme's flow of the dialog arranges it: a column on the back with the texts in a row
// above full-width options, a row on the front with the texts in a column beside them.
TEST_F(DialogTest, ArrangementFollowsTheThemesFlow) {
    Dialog* back_dialog = dialog_alloc(parent(Back));
    Dialog* front_dialog = dialog_alloc(parent(Front));
    EXPECT_EQ(lv_obj_get_style_flex_flow(back_dialog->text_cont, LV_PART_MAIN), LV_FLEX_FLOW_ROW);
    EXPECT_EQ(lv_obj_get_style_width(back_dialog->options_cont, LV_PART_MAIN), LV_PCT(100));
    EXPECT_EQ(lv_obj_get_style_height(back_dialog->text_cont, LV_PART_MAIN), LV_SIZE_CONTENT);
    EXPECT_EQ(lv_obj_get_style_flex_flow(front_dialog->text_cont, LV_PART_MAIN),
              LV_FLEX_FLOW_COLUMN);
    EXPECT_EQ(lv_obj_get_style_height(front_dialog->text_cont, LV_PART_MAIN), LV_PCT(100));
    EXPECT_EQ(lv_obj_get_style_width(front_dialog->options_cont, LV_PART_MAIN), LV_SIZE_CONTENT);
    EXPECT_TRUE(lv_obj_has_flag(back_dialog->text_sub, LV_OBJ_FLAG_HIDDEN));
    dialog_set_text_sub(back_dialog, "more");
    EXPECT_FALSE(lv_obj_has_flag(back_dialog->text_sub, LV_OBJ_FLAG_HIDDEN));
    EXPECT_STREQ(lv_label_get_text(back_dialog->text_sub), "more");
    dialog_set_text_sub(back_dialog, nullptr);
    EXPECT_TRUE(lv_obj_has_flag(back_dialog->text_sub, LV_OBJ_FLAG_HIDDEN));
    dialog_free(back_dialog);
    dialog_free(front_dialog);
}

using DialogDeathTest = DialogTest;

TEST_F(DialogDeathTest, BrokenArgumentsStopTheSystem) {
    Dialog* dialog = dialog_alloc(parent(Back));
    EXPECT_DEATH(dialog_select_option(dialog, 2), "");
    EXPECT_DEATH(dialog_set_text(dialog, nullptr), "");
    EXPECT_DEATH(dialog_set_options(dialog, "a", nullptr), "");
}

}  // namespace
