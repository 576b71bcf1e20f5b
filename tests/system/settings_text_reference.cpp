// The texts the system, sound and firmware settings' system test looks for on the panels,
// rendered by the GUI library alone, each white on black in the font named, and written as one
// line "NAME WIDTH HEIGHT ROWS", ROWS the rows of the text's box joined by "/", "#" for a pixel of
// half brightness or more and "." for the others.
//
//   settings_text_reference OUT [NAME tiny5|ark10 TEXT]...
#include <stdio.h>

#include <string>
#include <vector>

#include <gui_fonts.h>

#include "lvgl.h"
#include "text_reference.h"

int main(int argc, char** argv) {
    if (argc < 2 || (argc - 2) % 3 != 0) {
        fprintf(stderr, "usage: settings_text_reference OUT [NAME tiny5|ark10 TEXT]...\n");
        return 2;
    }
    std::vector<TextReference> texts;
    for (int i = 2; i + 2 < argc; i += 3) {
        const std::string font = argv[i + 1];
        if (font != "tiny5" && font != "ark10") {
            fprintf(stderr, "settings_text_reference: no font %s\n", font.c_str());
            return 2;
        }
        texts.push_back(
            {argv[i], argv[i + 2], font == "tiny5" ? &lv_font_tiny5_8 : &lv_font_ark_regular_10});
    }
    return text_reference_write(argv[1], texts);
}
