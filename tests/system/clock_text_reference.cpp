// Texts as the GUI library alone renders them in a named font (text_reference.h), for the
// clock's and the time settings' system test, which knows the texts (the time of the board's
// calendar) only while it runs.
//
//   clock_text_reference OUT (NAME FONT TEXT)...
//
// FONT is one of bold_7px (the clock's time), gx_4x5 (its date), ark_regular_10 (the back
// menus), ark_regular_20 (the back title card), tiny5_8 and tiny_6.
#include <stdio.h>
#include <string.h>

#include <vector>

#include <gui_fonts.h>

#include "lvgl.h"
#include "text_reference.h"

namespace {

const lv_font_t* font_named(const char* name) {
    const struct {
        const char* name;
        const lv_font_t* font;
    } fonts[] = {
        {"bold_7px", &lv_vorn_bold_7px},
        {"gx_4x5", &lv_font_gx_4x5},
        {"ark_regular_10", &lv_font_ark_regular_10},
        {"ark_regular_20", &lv_font_ark_regular_20},
        {"tiny5_8", &lv_font_tiny5_8},
        {"tiny_6", &lv_font_tiny_6},
        {"gx_7x10", &lv_font_gx_7x10},
        {"ark_numerals_condensed_10", &lv_font_ark_numerals_condensed_10},
    };
    for (const auto& f : fonts) {
        if (strcmp(f.name, name) == 0) return f.font;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc - 2) % 3 != 0) {
        fprintf(stderr, "usage: clock_text_reference OUT (NAME FONT TEXT)...\n");
        return 2;
    }
    std::vector<TextReference> texts;
    for (int i = 2; i + 2 < argc; i += 3) {
        const lv_font_t* font = font_named(argv[i + 1]);
        if (font == nullptr) {
            fprintf(stderr, "unknown font %s\n", argv[i + 1]);
            return 2;
        }
        texts.push_back({argv[i], argv[i + 2], font});
    }
    return text_reference_write(argv[1], texts);
}
