// What the Lottie tests share: the fixtures (Lottie documents of tests/.../lottie/fixtures)
// written to the RAM card under /ext/lottie in a firmware run with the storage service, pixel
// helpers for premultiplied ARGB8888 frames, and Findings (findings_support.h).
//
// The fixture bar_41x16.json is 41 x 16 pixels, 60 frames at 30 fps: an opaque red bar 4 pixels
// wide in rows 0-9 whose layer position has the sid "hor_offset" (x 0 in the document), and a
// blue dot 3 x 4 pixels in rows 12-15 that moves from x 0 to x 38 over the frames.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <storage.h>
#include <storage_posix.h>

#include "findings_support.h"
#include "firmware_test_support.h"
#include "storage_test_support.h"

namespace lottie_test {

inline constexpr int32_t kBarWidth = 41;
inline constexpr int32_t kBarHeight = 16;
inline constexpr uint32_t kRed = 0xFFFF0000u;  // 0xAARRGGBB: in memory B, G, R, A
inline constexpr uint32_t kBlue = 0xFF0000FFu;

inline std::string fixture(const char* name) {
    std::string path = std::string(VESK_LOTTIE_FIXTURES "/") + name;
    FILE* f = fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    std::string text;
    for (int c; f && (c = fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
    if (f) fclose(f);
    return text;
}

inline const char* const kFixtures[] = {"bar_41x16.json", "one_frame_41x16.json",
                                        "empty_41x16.json", "rate0_41x16.json",
                                        "huge_2000x16.json"};

// The texts of the fixtures, read before the run (outside the system heap).
inline const std::vector<std::string>& fixture_texts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t;
        for (const char* name : kFixtures) t.push_back(fixture(name));
        return t;
    }();
    return texts;
}

// Writes every fixture to /ext/lottie/<name>.
inline void write_fixtures(Storage* storage) {
    storage_simply_mkdir(storage, "/ext/lottie");
    const std::vector<std::string>& texts = fixture_texts();
    for (size_t i = 0; i < texts.size(); i++) {
        const std::string path = std::string("/ext/lottie/") + kFixtures[i];
        storage_simply_write_entire_file(storage, path.c_str(), texts[i].data(), texts[i].size());
    }
}

// The pixel at (x, y) of a frame `width` pixels wide, as 0xAARRGGBB from bytes B, G, R, A.
inline uint32_t pixel(const uint8_t* frame, int32_t width, int32_t x, int32_t y) {
    const uint8_t* p = frame + (y * width + x) * 4;
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// The first column of row `y` whose pixel is `colour`, or -1.
inline int32_t first_column(const uint8_t* frame, int32_t width, int32_t y, uint32_t colour) {
    for (int32_t x = 0; x < width; x++) {
        if (pixel(frame, width, x, y) == colour) return x;
    }
    return -1;
}

using vesk_test::Findings;

// The card of the current run.
inline storage_test::Card* g_card = nullptr;

// Runs body(storage) in a firmware run under virtual time with the fixtures on the card.
template <typename Body>
void with_fixtures(Body&& body) {
    fixture_texts();
    vesk_test::run_firmware(
        [&] {
            storage_test::Card card;
            g_card = &card;
            Storage* storage = storage_test::start_storage(&card);
            // The RAM card's start-up leaves the POSIX layer out; the engine reads through it.
            storage_posix_api_init(storage);
            write_fixtures(storage);
            body(storage);
        },
        vesk_test::virtual_time());
}

}  // namespace lottie_test
