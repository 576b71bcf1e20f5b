// The GUI's fonts hold exactly their characters, with their line heights and base lines; a
// sample of every character of each font matches its golden image.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "png_file.h"
#include "gui_fonts.h"
#include "lv_font_fmt_txt.h"
#include "lvgl.h"

namespace {

using CodeSet = std::set<uint32_t>;

// Inclusive at both ends, so span(0x30, 0x3A) holds 11 codes; the sets below are built from these
// with the two operators that follow.
CodeSet span(uint32_t first, uint32_t last) {
    CodeSet s;
    for (uint32_t c = first; c <= last; c++) s.insert(c);
    return s;
}

// Takes the left set by value and adds the right one, so neither operand changes; a code in both
// appears once, as 0x221E in ascii + infinity and again in gx.
CodeSet operator+(CodeSet a, const CodeSet& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// Erasing a code that is not in the set leaves it unchanged.
CodeSet operator-(CodeSet a, uint32_t c) {
    a.erase(c);
    return a;
}

const CodeSet ascii = span(0x20, 0x7E);
const CodeSet triangles = {0x25B6, 0x25B9, 0x25C3};
const CodeSet infinity = {0x221E};
// 95 + 1 + 3 = 99 codes, used by ark_regular_* and tiny5_8.
const CodeSet ark_text = ascii + infinity + triangles;
// span(0x410, 0x44F) adds 64 codes and span(0x2074, 0x2079) adds 6; all four gx fonts share this
// exact set.
const CodeSet gx = (ascii - 0x60) +
                   CodeSet{0xA1, 0xA3, 0xA5, 0xAB, 0xB0, 0xB1, 0xB2, 0xB3, 0xB9, 0xBB, 0xD7, 0xF7} +
                   span(0x410, 0x44F) +
                   CodeSet{0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D, 0x201E,
                           0x2022, 0x2026, 0x2039, 0x2070, 0x20AC, 0x20BD, 0x221E, 0x2248} +
                   span(0x2074, 0x2079) + span(0x2190, 0x2193);

// One font's expectations: line_height is checked through lv_font_get_line_height, base_line
// against the font's field (negative for some fonts), and chars is both what must be present and
// all that may be mapped.
struct FontCase {
    const char* name;
    const lv_font_t* font;
    int32_t line_height;
    int32_t base_line;
    CodeSet chars;
};

// A function-local static, built on first call, which comes from INSTANTIATE_TEST_SUITE_P below,
// after the namespace-scope sets earlier in this file are initialized.
const std::vector<FontCase>& font_cases() {
    static const std::vector<FontCase> cases = {
        {"ark_numerals_condensed_10", &lv_font_ark_numerals_condensed_10, 7, 0, span(0x2D, 0x3A)},
        {"ark_numerals_regular_10", &lv_font_ark_numerals_regular_10, 7, 0,
         span(0x30, 0x3A) + CodeSet{0x68, 0x6D}},
        {"ark_numerals_small_10", &lv_font_ark_numerals_small_10, 5, -2, span(0x30, 0x3A)},
        {"ark_regular_10", &lv_font_ark_regular_10, 10, 2, ark_text},
        {"ark_regular_12", &lv_font_ark_regular_12, 12, 2, ark_text},
        {"ark_regular_20", &lv_font_ark_regular_20, 20, 4, ark_text},
        {"gx_4x5", &lv_font_gx_4x5, 8, 1, gx},
        {"gx_5x7", &lv_font_gx_5x7, 11, 2, gx},
        {"gx_5x7_condensed_numerals", &lv_font_gx_5x7_condensed_numerals, 11, 2, gx},
        {"gx_7x10", &lv_font_gx_7x10, 14, 2, gx},
        {"cubic_12", &lv_font_cubic_12, 13, 4, ascii + infinity},
        {"somybmp_7", &lv_font_somybmp_7, 5, -1, span(0x2F, 0x39)},
        {"tiny_6", &lv_font_tiny_6, 5, 1, span(0x20, 0x7F)},
        {"tiny5_8", &lv_font_tiny5_8, 7, 1, ark_text},
        {"vorn_bold_7px", &lv_vorn_bold_7px, 10, 2, (ascii - 0x60) + infinity},
    };
    return cases;
}

// Every code point the font's character maps reach.
CodeSet mapped(const lv_font_t* font) {
    // Walks every cmap range code by code; a range may cover codes without a glyph, and only codes
    // whose lookup succeeds are kept, with next letter 0 so no kerning applies.
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    CodeSet s;
    for (uint32_t i = 0; i < fdsc->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t& cmap = fdsc->cmaps[i];
        for (uint32_t k = 0; k < cmap.range_length; k++) {
            lv_font_glyph_dsc_t dsc;
            if (lv_font_get_glyph_dsc(font, &dsc, cmap.range_start + k, 0)) {
                s.insert(cmap.range_start + k);
            }
        }
    }
    return s;
}

class GuiFonts : public ::testing::TestWithParam<FontCase> {};

TEST_P(GuiFonts, HoldExactlyTheirCharactersWithTheirMetrics) {
    const FontCase& c = GetParam();
    // Each TEST_P below runs once per FontCase, named by its name.
    EXPECT_EQ(lv_font_get_line_height(c.font), c.line_height);
    EXPECT_EQ(c.font->base_line, c.base_line);
    // With no fallback, a missing glyph cannot be found in another font; resolved_font below
    // checks the same for each code.
    EXPECT_EQ(c.font->fallback, nullptr);
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(c.font->dsc);
    // sample() relies on this: one bit per pixel, rows packed without padding.
    EXPECT_EQ(fdsc->bpp, 1);
    EXPECT_EQ(fdsc->bitmap_format, LV_FONT_FMT_TXT_PLAIN);
    for (uint32_t code : c.chars) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << code);
        lv_font_glyph_dsc_t dsc;
        // ASSERT ends this font's test at the first missing code; the trace names it in hex.
        ASSERT_TRUE(lv_font_get_glyph_dsc(c.font, &dsc, code, 0));
        EXPECT_EQ(dsc.resolved_font, c.font);
        EXPECT_GT(dsc.adv_w, 0);
        EXPECT_EQ(dsc.format, LV_FONT_GLYPH_FORMAT_A1);
        if (code != ' ') {
            // Every character but the space leaves ink, within its advance and near the line.
            EXPECT_GT(dsc.box_w * dsc.box_h, 0);
            EXPECT_NE(lv_font_get_glyph_bitmap(&dsc, nullptr), nullptr);
            // Ink may overhang the advance by at most one pixel.
            EXPECT_LE(dsc.ofs_x + dsc.box_w, dsc.adv_w + 1);
            // ofs_y is the box's bottom measured up from the base line, so the box must lie
            // between one line height below and two above it.
            EXPECT_GE(dsc.ofs_y, -c.line_height);
            EXPECT_LE(dsc.ofs_y + dsc.box_h, 2 * c.line_height);
        }
    }
    // Nothing else: the maps reach exactly the listed characters.
    EXPECT_EQ(mapped(c.font), c.chars);
    // Probes a few codes each font should lack; one the font does list (tiny_6 lists 0x60 and
    // 0x7F) is skipped, and a refused lookup must leave adv_w at 0.
    for (uint32_t outside : {0x1Fu, 0x60u, 0x7Fu, 0xFFFFu, 0x1F600u}) {
        if (c.chars.count(outside) != 0) continue;
        lv_font_glyph_dsc_t dsc;
        EXPECT_FALSE(lv_font_get_glyph_dsc(c.font, &dsc, outside, 0)) << outside;
        EXPECT_EQ(dsc.adv_w, 0);
    }
}

// Draws every character of the font, 24 to a row, one line height apart, grey 255 on 0, a
// margin of 4 pixels around.
std::vector<uint8_t> sample(const FontCase& c, uint32_t* width, uint32_t* height) {
    // 24 codes per row, the same count at which LabelDrawsTheSample breaks its text.
    constexpr int32_t per_row = 24;
    constexpr int32_t margin = 4;
    const std::vector<uint32_t> codes(c.chars.begin(), c.chars.end());
    // Rows round up: ark_text's 99 codes give (99 + 23) / 24 = 5 rows.
    const int32_t rows = static_cast<int32_t>((codes.size() + per_row - 1) / per_row);
    int32_t widest = 0;
    for (size_t r = 0; r * per_row < codes.size(); r++) {
        int32_t w = 0;
        for (size_t k = r * per_row; k < std::min(codes.size(), (r + 1) * per_row); k++) {
            // Width without kerning (next letter 0), the same adv_w that moves the pen below.
            w += lv_font_get_glyph_width(c.font, codes[k], 0);
        }
        widest = std::max(widest, w);
    }
    *width = static_cast<uint32_t>(widest + 2 * margin);
    *height = static_cast<uint32_t>(rows * c.line_height + 2 * margin);
    // Row-major grey image, width bytes per row, all background 0.
    std::vector<uint8_t> px(*width * *height, 0);
    for (int32_t r = 0; r < rows; r++) {
        int32_t pen = margin;
        // The base line of row r sits base_line pixels above the row's bottom: ark_regular_12 (12,
        // 2) in row 0 gives 4 + 12 - 2 = 14.
        const int32_t base = margin + r * c.line_height + c.line_height - c.base_line;
        for (int32_t k = r * per_row; k < std::min<int32_t>(codes.size(), (r + 1) * per_row); k++) {
            lv_font_glyph_dsc_t dsc;
            lv_font_get_glyph_dsc(c.font, &dsc, codes[k], 0);
            // The space may have no bitmap; its pen still advances.
            const auto* bits = static_cast<const uint8_t*>(lv_font_get_glyph_bitmap(&dsc, nullptr));
            for (int32_t y = 0; bits != nullptr && y < dsc.box_h; y++) {
                for (int32_t x = 0; x < dsc.box_w; x++) {
                    // Bits run on across rows, most significant first: with box_w 5, pixel (1, 2)
                    // is bit 11, byte 1, mask 0x10.
                    const int32_t bit = y * dsc.box_w + x;
                    if ((bits[bit / 8] & (0x80 >> (bit % 8))) == 0) continue;
                    const int32_t px_x = pen + dsc.ofs_x + x;
                    // Box row 0 is the top, box_h rows above the box's bottom, which lies ofs_y
                    // above the base line.
                    const int32_t px_y = base - dsc.ofs_y - dsc.box_h + y;
                    // Pixels outside the image are dropped without failing.
                    if (px_x < 0 || px_y < 0 || px_x >= static_cast<int32_t>(*width) ||
                        px_y >= static_cast<int32_t>(*height)) {
                        continue;
                    }
                    px[px_y * *width + px_x] = 255;
                }
            }
            pen += dsc.adv_w;
        }
    }
    return px;
}

TEST_P(GuiFonts, SampleMatchesItsGoldenImage) {
    const FontCase& c = GetParam();
    uint32_t w = 0;
    uint32_t h = 0;
    const std::vector<uint8_t> px = sample(c, &w, &h);
    // create_directories does nothing when the folder exists.
    std::filesystem::create_directories(VESK_TEST_SAMPLE_DIR);
    const std::string name = std::string("lv_font_") + c.name + ".png";
    ASSERT_TRUE(png_file_write(std::string(VESK_TEST_SAMPLE_DIR) + "/" + name, PngFileGrey,
                               px.data(), w, h));
    const std::string golden = std::string(VESK_TEST_GOLDEN_DIR) + "/" + name;
    const char* update = getenv("VESK_UPDATE_GOLDEN");
    // Only the exact value "1" rewrites the golden image, which the comparison below then matches.
    if (update != nullptr && std::string(update) == "1") {
        ASSERT_TRUE(png_file_write(golden, PngFileGrey, px.data(), w, h));
    }
    std::vector<uint8_t> want;
    uint32_t gw = 0;
    uint32_t gh = 0;
    ASSERT_TRUE(png_file_read(golden, PngFileGrey, &want, &gw, &gh))
        << "no golden image " << golden;
    EXPECT_EQ(gw, w);
    EXPECT_EQ(gh, h);
    // Whole-buffer equality, so a size change fails here too.
    EXPECT_TRUE(want == px) << "the sample differs from " << golden << "; it is in "
                            << VESK_TEST_SAMPLE_DIR;
}

// Writes 1 to 3 bytes; every listed code is below 0x10000. 0x410 gives 0xD0 0x90, 0x221E gives
// 0xE2 0x88 0x9E.
void append_utf8(std::string* s, uint32_t c) {
    if (c < 0x80) {
        *s += static_cast<char>(c);
    } else if (c < 0x800) {
        *s += static_cast<char>(0xC0 | (c >> 6));
        *s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *s += static_cast<char>(0xE0 | (c >> 12));
        *s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The same sample drawn by a label through the renderer on a grey display: every pixel of the
// label's lines as in the sample, nothing outside them (the label clips to its content).
TEST_P(GuiFonts, LabelDrawsTheSample) {
    const FontCase& c = GetParam();
    uint32_t w = 0;
    uint32_t h = 0;
    const std::vector<uint8_t> want = sample(c, &w, &h);
    std::string text;
    size_t k = 0;
    for (uint32_t code : c.chars) {
        // Breaks before every 24th code so the label's lines are the sample's rows.
        if (k > 0 && k % 24 == 0) text += '\n';
        append_utf8(&text, code);
        k++;
    }
    lv_init();
    // The tick stays at 0; lv_refr_now draws without waiting on timers.
    lv_tick_set_cb([] { return uint32_t{0}; });
    lv_display_t* disp = lv_display_create(static_cast<int32_t>(w), static_cast<int32_t>(h));
    lv_display_set_color_format(disp, LV_COLOR_FORMAT_L8);
    // 0x55 is neither value the sample holds, so a pixel the renderer never writes differs.
    std::vector<uint8_t> buf(w * h, 0x55);
    lv_display_set_flush_cb(
        disp, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
    lv_display_set_buffers(disp, buf.data(), nullptr, static_cast<uint32_t>(buf.size()),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_obj_t* screen = lv_display_get_screen_active(disp);
    lv_obj_set_style_bg_color(screen, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, 0);
    lv_obj_t* label = lv_label_create(screen);
    lv_obj_set_style_text_font(label, c.font, 0);
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    // The sample's margin of 4.
    lv_obj_set_pos(label, 4, 4);
    lv_label_set_text(label, text.c_str());
    lv_refr_now(disp);
    // h - 4 is margin + rows * line_height, the end of the last line.
    const int32_t lines_end = static_cast<int32_t>(h) - 4;
    int32_t differ = 0;
    for (int32_t y = 0; y < static_cast<int32_t>(h); y++) {
        for (int32_t x = 0; x < static_cast<int32_t>(w); x++) {
            const uint8_t got = buf[y * w + x];
            // x2 is inclusive, so columns up to x2 are inside; beyond the label and in the margins
            // black is expected.
            const bool inside = y >= 4 && y < lines_end && x >= 4 && x < lv_obj_get_x2(label) + 1;
            const uint8_t expected = inside ? want[y * w + x] : 0;
            // Reports only the first five differences; differ counts them all.
            if (got != expected && differ++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << int{got} << " not "
                              << int{expected};
            }
        }
    }
    EXPECT_EQ(differ, 0);
    // Each run deinitializes so the next font's lv_init starts afresh.
    lv_deinit();
}

// The test name suffix is the font's name; gtest needs these unique, of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Each, GuiFonts, ::testing::ValuesIn(font_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The back display's font shows unbounded values: it has the infinity sign.
TEST(GuiFontsText, InfinityOnTheBackDisplaysFont) {
    EXPECT_GT(lv_font_get_glyph_width(&lv_font_ark_regular_10, 0x221E, 0), 0);
}

// Kerning classes draw open capitals closer: "AV" is narrower than "A" and "V" apart.
TEST(GuiFontsText, CubicKernsByClasses) {
    const lv_font_t* f = &lv_font_cubic_12;
    const uint16_t a = lv_font_get_glyph_width(f, 'A', 0);
    // The next letter argument applies kerning: 'T' before 'o' is one pixel narrower.
    EXPECT_EQ(lv_font_get_glyph_width(f, 'T', 'o'), lv_font_get_glyph_width(f, 'T', 0) - 1);
    EXPECT_EQ(lv_font_get_glyph_width(f, 'A', 'V'), a - 1);
    EXPECT_EQ(lv_font_get_glyph_width(f, 'A', 'o'), a);  // no pair for these classes
    // Kerning is ordered: 'o' before 'T' has no pair.
    EXPECT_EQ(lv_font_get_glyph_width(f, 'o', 'T'), lv_font_get_glyph_width(f, 'o', 0));
}

}  // namespace
