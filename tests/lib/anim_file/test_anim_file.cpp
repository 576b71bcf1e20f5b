// The frame-animation reader on the RAM card, against files that tools/animgen writes from the
// descriptions in fixtures/: what it refuses at opening (one row per rule), frames it cannot
// show, golden flag and index sequences of the ways a file plays, the images it produces in
// both colour formats, and the broken invariants that stop the system.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <anim_file/anim_file.h>

#include "crash_test_support.h"
#include "log_capture_support.h"
#include "storage_test_support.h"

using namespace vesk_test;
using namespace storage_test;

namespace {

using Bytes = std::vector<uint8_t>;

// The file animgen writes for a fixture description.
Bytes animgen(const char* fixture) {
    char out[] = "/tmp/anim_file_XXXXXX";
    const int fd = mkstemp(out);
    EXPECT_GE(fd, 0);
    close(fd);
    const std::string command =
        std::string(VESK_ANIMGEN " " VESK_ANIM_FIXTURES "/") + fixture + " " + out;
    EXPECT_EQ(system(command.c_str()), 0) << command;
    Bytes bytes;
    FILE* f = fopen(out, "rb");
    for (int c; f && (c = fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    if (f) fclose(f);
    unlink(out);
    return bytes;
}

const Bytes& rgb_file() {
    static const Bytes bytes = animgen("sections_rgb888.json");
    return bytes;
}

const Bytes& gray_file() {
    static const Bytes bytes = animgen("gray4.json");
    return bytes;
}

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Offsets in the rgb fixture: the sections chunk and its second record ("item-0").
constexpr size_t kSections = 36;
constexpr size_t kItem0 = kSections + 14 + 7;
uint32_t frames_start(const Bytes& b) {
    return 36 + get32(b, 16);
}

// One step as the test saw it: the report and the first pixel of the output (B, G, R).
struct Step {
    uint8_t flags;
    size_t index;
    uint32_t pixel;  // 0xRRGGBB
    // The image after an Error is left unspecified (part of the failed frame may be there).
    bool operator==(const Step& o) const {
        return flags == o.flags && index == o.index && ((flags & 1) != 0 || pixel == o.pixel);
    }
};

std::string describe(const std::vector<Step>& steps) {
    std::string out;
    char line[64];
    for (const Step& s : steps) {
        snprintf(line, sizeof line, "{%u, %zu, 0x%06X} ", s.flags, s.index, s.pixel);
        out += line;
    }
    return out;
}

// What a run kept, outside the system heap.
struct Played {
    bool opened = false;
    AnimFileInfo info{};
    static constexpr size_t kMaxSteps = 64;
    Step steps[kMaxSteps];
    size_t count = 0;
    bool results[8];
    size_t result_count = 0;
    uint8_t image[64 * 3];
    LogCapture log;
    size_t load_errors() const {
        const std::string text = log.text(), line = "[E][AnimFile] \x1b[0mLoad error\r\n";
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    }
    std::vector<Step> list() const { return {steps, steps + count}; }
};

// Stores `bytes` as /ext/test.anim, opens it and runs `script` on it with a recording stepper.
using Script = std::function<void(AnimFile*, const std::function<void()>& step, Played& run)>;

Played& play(const Bytes& bytes, const Script& script) {
    static Played run;
    run.~Played();
    new (&run) Played();
    static const Bytes* file;
    static const Script* body;
    file = &bytes;
    body = &script;
    run_firmware(
        [] {
            vesk_log_add_handler({LogCapture::handler, &run.log});
            Card card;
            Storage* storage = start_storage(&card);
            storage_simply_write_entire_file(storage, "/ext/test.anim", file->data(), file->size());
            AnimFile* anim = anim_file_alloc(storage, "/ext/test.anim");
            run.opened = anim != nullptr;
            if (anim == nullptr) {
                // The refused file was closed: it opens again at once.
                File* again = storage_file_alloc(storage);
                run.results[run.result_count++] =
                    storage_file_open(again, "/ext/test.anim", FSAM_READ, FSOM_OPEN_EXISTING);
                storage_file_free(again);
                return;
            }
            run.info = anim_file_info(anim);
            anim_file_set_out_buf(anim, run.image);
            auto step = [anim] {
                const AnimFileFrameInfo info = anim_file_frame(anim);
                if (run.count < Played::kMaxSteps) {
                    run.steps[run.count++] = {
                        info.flags, info.index,
                        static_cast<uint32_t>(run.image[2] << 16 | run.image[1] << 8 |
                                              run.image[0])};
                }
            };
            (*body)(anim, step, run);
            anim_file_free(anim);
        },
        virtual_time());
    return run;
}

void steps(const std::function<void()>& step, int n) {
    for (int i = 0; i < n; ++i) step();
}

constexpr uint8_t E = AnimFileFrameFlagError, L = AnimFileFrameFlagLast,
                  F = AnimFileFrameFlagFinished, LP = AnimFileFrameFlagLooping,
                  SW = AnimFileFrameFlagSwitchToRequested, NC = AnimFileFrameFlagNoChange;

// ---- Refused files ----------------------------------------------------------------------------

struct Refusal {
    const char* name;
    std::function<Bytes()> make;
};

Bytes rgb_with(const std::function<void(Bytes&)>& edit) {
    Bytes b = rgb_file();
    edit(b);
    return b;
}

// A file whose sections chunk is cut to `length` bytes, lengths kept consistent.
Bytes rgb_with_sections_cut(uint32_t length) {
    const Bytes& whole = rgb_file();
    Bytes b(whole.begin(), whole.begin() + 36 + length);
    b.insert(b.end(), whole.begin() + frames_start(whole), whole.end());
    put32(b, 16, length);
    return b;
}

const Refusal kRefusals[] = {
    {"OneByteLongerThanAnnounced", [] { return rgb_with([](Bytes& b) { b.push_back(0); }); }},
    {"OneByteShorterThanAnnounced", [] { return rgb_with([](Bytes& b) { b.pop_back(); }); }},
    {"ShorterThanTheHeader", [] { return Bytes(rgb_file().begin(), rgb_file().begin() + 35); }},
    {"BadSignature", [] { return rgb_with([](Bytes& b) { b[7] = '1'; }); }},
    {"ColorFormatTwo", [] { return rgb_with([](Bytes& b) { b[11] = 2; }); }},
    {"FlagsNotZero", [] { return rgb_with([](Bytes& b) { b[8] = 1; }); }},
    {"NoSections", [] { return rgb_with([](Bytes& b) { put32(b, 24, 0); }); }},
    {"NoDisplayFrames", [] { return rgb_with([](Bytes& b) { put32(b, 32, 0); }); }},
    {"FpsZero", [] { return rgb_with([](Bytes& b) { b[12] = 0; }); }},
    {"ZeroWidth", [] { return rgb_with([](Bytes& b) { b[9] = 0; }); }},
    {"EmptySectionsChunk", [] { return rgb_with_sections_cut(0); }},
    {"SectionsChunkShorterThanOneRecord", [] { return rgb_with_sections_cut(13); }},
    {"SectionsChunkShorterThanDefault", [] { return rgb_with_sections_cut(20); }},
    {"SectionsChunkNotEndingInZero",
     [] { return rgb_with([](Bytes& b) { b[frames_start(b) - 1] = 'x'; }); }},
    {"FirstSectionNotDefault", [] { return rgb_with([](Bytes& b) { b[kSections + 13] = 'D'; }); }},
    {"DefaultEndsOneFrameEarly",
     [] { return rgb_with([](Bytes& b) { put32(b, kSections + 4, get32(b, 32) - 2); }); }},
    {"DefaultNotAtTheFirstFrame",
     [] { return rgb_with([](Bytes& b) { put32(b, kSections + 8, frames_start(b) + 1); }); }},
    {"MoreRecordsThanCounted", [] { return rgb_with([](Bytes& b) { put32(b, 24, 2); }); }},
    {"SectionStartAfterItsEnd", [] { return rgb_with([](Bytes& b) { put32(b, kItem0, 4); }); }},
    {"SectionEndPastTheFrames",
     [] { return rgb_with([](Bytes& b) { put32(b, kItem0 + 4, get32(b, 32)); }); }},
    {"SectionFrameInTheHeader", [] { return rgb_with([](Bytes& b) { put32(b, kItem0 + 8, 4); }); }},
    {"SectionFrameInTheSections",
     [] { return rgb_with([](Bytes& b) { put32(b, kItem0 + 8, frames_start(b) - 1); }); }},
    {"SectionFramePastTheFile",
     [] {
         return rgb_with([](Bytes& b) { put32(b, kItem0 + 8, static_cast<uint32_t>(b.size())); });
     }},
    {"Gray4OddWidth",
     [] {
         Bytes b = gray_file();
         b[9] = 3;
         return b;
     }},
    {"RawOnlyImageAboveAFrameRecord",
     [] {
         return rgb_with([](Bytes& b) {
             b[9] = b[10] = 255;  // 195075 bytes a packed image
             b[13] = b[14] = 0;   // and no RLE frames
         });
     }},
    {"SectionsChunkBeyondTheReadersLimit",
     [] {
         // A file as long as it announces, whose sections chunk is 80 KiB of zero-named records.
         Bytes b = rgb_with_sections_cut(0);
         const Bytes& whole = rgb_file();
         Bytes chunk(whole.begin() + 36, whole.begin() + frames_start(whole));
         chunk.resize(80 << 10, 0);
         b.insert(b.begin() + 36, chunk.begin(), chunk.end());
         put32(b, 16, static_cast<uint32_t>(chunk.size()));
         return b;
     }},
};

class AnimFileRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(AnimFileRefuses, WithLoadErrorAndClosesTheFile) {
    const Bytes bytes = GetParam().make();
    Played& run = play(bytes, [](AnimFile*, const std::function<void()>&, Played&) {});
    EXPECT_FALSE(run.opened);
    EXPECT_EQ(run.load_errors(), 1u) << run.log.text();
    ASSERT_EQ(run.result_count, 1u);
    EXPECT_TRUE(run.results[0]) << "the refused file stayed open";
}

INSTANTIATE_TEST_SUITE_P(Table, AnimFileRefuses, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param.name);
                         });

TEST(AnimFile, AcceptsTheFixturesAndReportsTheirInfo) {
    Played& rgb = play(rgb_file(), [](AnimFile*, const std::function<void()>&, Played&) {});
    ASSERT_TRUE(rgb.opened) << rgb.log.text();
    EXPECT_EQ(rgb.info.width, 2u);
    EXPECT_EQ(rgb.info.height, 2u);
    EXPECT_EQ(rgb.info.fps, 10u);
    EXPECT_EQ(rgb.info.frames, 6u);
    EXPECT_EQ(rgb.info.out_buffer_size, 12u);
    EXPECT_EQ(rgb.load_errors(), 0u);
    Played& gray = play(gray_file(), [](AnimFile*, const std::function<void()>&, Played&) {});
    ASSERT_TRUE(gray.opened) << gray.log.text();
    EXPECT_EQ(gray.info.width, 4u);
    EXPECT_EQ(gray.info.fps, 25u);
    EXPECT_EQ(gray.info.frames, 3u);
    EXPECT_EQ(gray.info.out_buffer_size, 24u);
}

TEST(AnimFile, AMissingFileIsALoadError) {
    static bool opened = true;
    static LogCapture log;
    run_firmware(
        [] {
            vesk_log_add_handler({LogCapture::handler, &log});
            Card card;
            Storage* storage = start_storage(&card);
            AnimFile* anim = anim_file_alloc(storage, "/ext/none.anim");
            opened = anim != nullptr;
        },
        virtual_time());
    EXPECT_FALSE(opened);
    EXPECT_NE(log.text().find("[AnimFile] \x1b[0mLoad error"), std::string::npos);
}

// ---- Golden sequences ------------------------------------------------------------------------
// The rgb fixture: records R0..R4 with durations 1, 2, 1, 1, 1 (display frames 0, 1-2, 3, 4, 5);
// "item-0" is R1..R2 (display frames 1..3), "item-1" R3..R4 (4..5), "transition-0-to-1" R2..R3
// (3..4), "held" R1..R2 with R1 held one display frame (1..2). The pixel is the first one of
// each record: R0 0x000001, R1 0x110000, R2 0x220001, R3 0x330001, R4 0x440001.

constexpr uint32_t P0 = 0x000001, P1 = 0x110000, P2 = 0x220001, P3 = 0x330001, P4 = 0x440001;

TEST(AnimFileSequence, PlaysOnceThenFinishedOnceThenNoChange) {
    Played& run = play(
        rgb_file(), [](AnimFile*, const std::function<void()>& step, Played&) { steps(step, 9); });
    const std::vector<Step> expected = {
        {SW, 0, P0},  // "default" was requested when the file opened
        {0, 0, P1},      {NC, 1, P1}, {0, 2, P2},
        {0, 3, P3},      {L, 4, P4},  // the last display frame is on screen
        {F | NC, 5, P4},              // reported once, at the next step
        {NC, 5, P4},     {NC, 5, P4},
    };
    EXPECT_EQ(run.list(), expected) << describe(run.list());
    EXPECT_EQ(run.load_errors(), 0u);
}

TEST(AnimFileSequence, LoopShowsTheFirstFrameAgainWithLooping) {
    Played& run =
        play(rgb_file(), [](AnimFile* anim, const std::function<void()>& step, Played& r) {
            r.results[r.result_count++] =
                anim_file_set_section(anim, AnimFilePlayFlagLoop, "default");
            steps(step, 14);
        });
    const std::vector<Step> expected = {
        {SW, 0, P0}, {0, 0, P1},  {NC, 1, P1}, {0, 2, P2}, {0, 3, P3}, {L, 4, P4},  {LP, 0, P0},
        {0, 0, P1},  {NC, 1, P1}, {0, 2, P2},  {0, 3, P3}, {L, 4, P4}, {LP, 0, P0}, {0, 0, P1},
    };
    EXPECT_TRUE(run.results[0]);
    EXPECT_EQ(run.list(), expected) << describe(run.list());
}

TEST(AnimFileSequence, ALoopWhoseLastFrameLastsTwoRestartsAtItsEnd) {
    // "item-0" ends with R2 (one display frame) after R1 (two): its last display frame 3 comes
    // with R2's load; "held" ends on display frame 2, R2's load, after R1 held only one.
    Played& run = play(rgb_file(), [](AnimFile* anim, const std::function<void()>& step, Played&) {
        anim_file_set_section(anim, AnimFilePlayFlagLoop, "item-0");
        steps(step, 7);
        anim_file_set_section(anim, AnimFilePlayFlagLoop, "held");
        steps(step, 5);
    });
    const std::vector<Step> expected = {
        {SW, 1, P1}, {NC, 1, P1}, {L, 2, P2}, {LP, 1, P1}, {NC, 1, P1}, {L, 2, P2},
        {LP, 1, P1}, {SW, 1, P1}, {L, 1, P2}, {LP, 1, P1}, {L, 1, P2},  {LP, 1, P1},
    };
    EXPECT_EQ(run.list(), expected) << describe(run.list());
}

TEST(AnimFileSequence, FinishCurrentSwitchesAfterTheLastFrameOfTheRange) {
    Played& run = play(rgb_file(), [](AnimFile* anim, const std::function<void()>& step, Played&) {
        anim_file_set_section(anim, AnimFilePlayFlagLoop, "item-0");
        steps(step, 2);  // R1 shown, the index in the middle of item-0
        anim_file_set_section(anim, AnimFilePlayFlagFinishCurrent | AnimFilePlayFlagLoop, "item-1");
        steps(step, 6);
    });
    // The third step shows item-0's last display frame, which the switch waits for; the fourth
    // shows item-1's first frame.
    const std::vector<Step> expected = {
        {SW, 1, P1}, {NC, 1, P1}, {L, 2, P2}, {SW, 4, P3},
        {L, 4, P4},  {LP, 4, P3}, {L, 4, P4}, {LP, 4, P3},
    };
    EXPECT_EQ(run.list(), expected) << describe(run.list());
}

TEST(AnimFileSequence, APendingRequestReplacesTheEarlierOne) {
    Played& run = play(rgb_file(), [](AnimFile* anim, const std::function<void()>& step, Played&) {
        anim_file_set_section(anim, AnimFilePlayFlagLoop, "item-0");
        steps(step, 1);
        anim_file_set_section(anim, AnimFilePlayFlagFinishCurrent, "item-1");
        anim_file_set_section(anim, AnimFilePlayFlagFinishCurrent, "transition-0-to-1");
        steps(step, 6);
    });
    const std::vector<Step> expected = {
        {SW, 1, P1}, {NC, 1, P1},     {L, 2, P2},
        {SW, 3, P2},  // the transition (it starts at the frame on screen), not item-1
        {L, 3, P3},  {F | NC, 4, P3}, {NC, 4, P3},
    };
    EXPECT_EQ(run.list(), expected) << describe(run.list());
}

TEST(AnimFileSequence, FinishCurrentAtTheRangesEndSwitchesAtOnce) {
    Played& run = play(rgb_file(), [](AnimFile* anim, const std::function<void()>& step, Played&) {
        anim_file_set_section(anim, AnimFilePlayFlagNone, "item-1");
        steps(step, 4);  // finished, at its end
        anim_file_set_section(anim, AnimFilePlayFlagFinishCurrent, "item-0");
        steps(step, 1);
    });
    const std::vector<Step> expected = {
        {SW, 4, P3}, {L, 4, P4}, {F | NC, 5, P4}, {NC, 5, P4}, {SW, 1, P1},
    };
    EXPECT_EQ(run.list(), expected) << describe(run.list());
}

TEST(AnimFileSequence, AnUnknownSectionChangesNothing) {
    Played& run =
        play(rgb_file(), [](AnimFile* anim, const std::function<void()>& step, Played& r) {
            steps(step, 2);
            r.results[r.result_count++] =
                anim_file_set_section(anim, AnimFilePlayFlagNone, "item-9");
            r.results[r.result_count++] =
                anim_file_set_section(anim, AnimFilePlayFlagFinishCurrent, "");
            steps(step, 2);
        });
    const std::vector<Step> expected = {{SW, 0, P0}, {0, 0, P1}, {NC, 1, P1}, {0, 2, P2}};
    EXPECT_FALSE(run.results[0]);
    EXPECT_FALSE(run.results[1]);
    EXPECT_EQ(run.list(), expected) << describe(run.list());
}

TEST(AnimFileSequence, TheLastRecordOfANameWins) {
    // Rename "item-1" to "item-0": a request for "item-0" plays R3..R4.
    const Bytes bytes = rgb_with([](Bytes& b) { b[kItem0 + 14 + 6 + 13 + 5] = '0'; });
    Played& run = play(bytes, [](AnimFile* anim, const std::function<void()>& step, Played&) {
        anim_file_set_section(anim, AnimFilePlayFlagNone, "item-0");
        steps(step, 1);
    });
    const std::vector<Step> expected = {{SW, 4, P3}};
    EXPECT_EQ(run.list(), expected) << describe(run.list());
}

// ---- Images ----------------------------------------------------------------------------------

TEST(AnimFileImage, ColourFramesAreCopiedAsBlueGreenRed) {
    Played& run = play(rgb_file(), [](AnimFile*, const std::function<void()>& step, Played& r) {
        step();
        memcpy(r.image + 32, r.image, 12);
        steps(step, 4);  // R3, RLE with a literal and a repeat run
    });
    const uint8_t f0[12] = {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};
    const uint8_t f3[12] = {1, 0, 0x33, 2, 0, 0x33, 2, 0, 0x33, 2, 0, 0x33};
    EXPECT_EQ(memcmp(run.image + 32, f0, 12), 0);
    EXPECT_EQ(memcmp(run.image, f3, 12), 0);
}

TEST(AnimFileImage, GreyPixelsBecomeSixteenTimesTheirValue) {
    Played& run = play(gray_file(), [](AnimFile*, const std::function<void()>& step, Played& r) {
        step();
        memcpy(r.image + 100, r.image, 24);
        step();  // the RLE frame
    });
    // The raw frame's first byte 0xF0: a pixel of 0xF0 bytes, then one of 0.
    const uint8_t raw[24] = {0xF0, 0xF0, 0xF0, 0,    0,    0,    0x10, 0x10,
                             0x10, 0x20, 0x20, 0x20, 0x30, 0x30, 0x30, 0x40,
                             0x40, 0x40, 0x50, 0x50, 0x50, 0x60, 0x60, 0x60};
    uint8_t rle[24];
    for (int i = 0; i < 6; ++i) memset(rle + 3 * i, 0x70, 3);
    memset(rle + 18, 0x90, 3);
    memset(rle + 21, 0xA0, 3);
    EXPECT_EQ(memcmp(run.image + 100, raw, 24), 0);
    EXPECT_EQ(memcmp(run.image, rle, 24), 0);
    EXPECT_EQ(run.load_errors(), 0u);
}

// ---- Frames that cannot be shown -------------------------------------------------------------
// Each row breaks R1, the second frame record of the rgb fixture (RLE, 4 data bytes: one repeat
// run of four blocks), or R2 after it (raw, 12 bytes). The step that loads it reports Error with
// "Load error" and keeps the sequence where it was: the next step tries the same frame again.

struct BadFrame {
    const char* name;
    std::function<void(Bytes&, size_t f1)> edit;
    size_t good_steps;  // the steps before the broken frame is loaded
};

const BadFrame kBadFrames[] = {
    {"RawDurationZero", [](Bytes& b, size_t f1) { b[f1 + 8 + 1] = 0; }, 3},
    {"RleDurationZero", [](Bytes& b, size_t f1) { b[f1 + 1] = 0; }, 1},
    {"UnknownEncoding", [](Bytes& b, size_t f1) { b[f1] = 2; }, 1},
    {"RawShorterThanTheImage",
     [](Bytes& b, size_t f1) {
         b[f1 + 8 + 2] = 11;  // R2 announces 11 bytes; the file keeps its 12
     },
     3},
    {"RleLongerThanTheMaximum", [](Bytes& b, size_t) { b[13] = 3; }, 1},
    {"RleDecodesShort", [](Bytes& b, size_t f1) { b[f1 + 4] = 3; }, 1},     // 3 blocks of 4
    {"RleRunPastTheImage", [](Bytes& b, size_t f1) { b[f1 + 4] = 5; }, 1},  // 5 blocks of 4
    {"RleLiteralPastItsData", [](Bytes& b, size_t f1) { b[f1 + 4] = 0x84; }, 1},
};

class AnimFileBadFrame : public testing::TestWithParam<BadFrame> {};

TEST_P(AnimFileBadFrame, ReportsErrorAndRetriesTheSameFrame) {
    Bytes bytes = rgb_file();
    const size_t f1 = frames_start(bytes) + 4 + 12;
    GetParam().edit(bytes, f1);
    static size_t good;
    good = GetParam().good_steps;
    Played& run = play(bytes, [](AnimFile*, const std::function<void()>& step, Played&) {
        steps(step, static_cast<int>(good) + 3);
    });
    ASSERT_TRUE(run.opened) << run.log.text();
    const std::vector<Step> all = run.list();
    ASSERT_EQ(all.size(), good + 3);
    // The failed step had moved on to the frame's display index, where the retries stay.
    for (size_t i = good; i < all.size(); ++i) EXPECT_EQ(all[i].flags, E) << describe(all);
    EXPECT_EQ(all[good + 1].index, all[good].index + 1) << describe(all);
    EXPECT_EQ(all[good + 2].index, all[good + 1].index) << describe(all);
    EXPECT_EQ(run.load_errors(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Table, AnimFileBadFrame, testing::ValuesIn(kBadFrames),
                         [](const testing::TestParamInfo<BadFrame>& info) {
                             return std::string(info.param.name);
                         });

TEST(AnimFileBadFrame, ARequestLeavesAFrameThatFails) {
    Bytes bytes = rgb_file();
    bytes[frames_start(bytes) + 4 + 12 + 4] = 3;  // R1 decodes short
    Played& run = play(bytes, [](AnimFile* anim, const std::function<void()>& step, Played&) {
        steps(step, 3);
        anim_file_set_section(anim, AnimFilePlayFlagNone, "item-1");
        steps(step, 2);
    });
    const std::vector<Step> expected = {
        {SW, 0, P0}, {E, 0, 0}, {E, 1, 0}, {SW, 4, P3}, {L, 4, P4},
    };
    EXPECT_EQ(run.list(), expected) << describe(run.list());
}

// ---- Broken invariants -----------------------------------------------------------------------

using AnimFileDeathTest = testing::Test;

void die_with(const std::function<void(Storage*, AnimFile*)>& misuse) {
    static const std::function<void(Storage*, AnimFile*)>* body;
    body = &misuse;
    static const Bytes* bytes;
    bytes = &rgb_file();
    run_firmware([] {
        log_to_stderr();
        Card card;
        Storage* storage = start_storage(&card);
        storage_simply_write_entire_file(storage, "/ext/a.anim", bytes->data(), bytes->size());
        (*body)(storage, anim_file_alloc(storage, "/ext/a.anim"));
    });
}

TEST_F(AnimFileDeathTest, MisuseStopsTheSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static uint8_t buffer[12];
    const std::function<void(Storage*, AnimFile*)> misuses[] = {
        [](Storage*, AnimFile* a) {
            anim_file_set_out_buf(a, buffer);
            anim_file_set_out_buf(a, buffer);
        },
        [](Storage*, AnimFile* a) { anim_file_frame(a); },
        [](Storage*, AnimFile* a) { anim_file_set_out_buf(a, nullptr); },
        [](Storage*, AnimFile* a) { anim_file_set_section(a, AnimFilePlayFlagNone, nullptr); },
        [](Storage* s, AnimFile*) { anim_file_alloc(s, nullptr); },
        [](Storage*, AnimFile*) { anim_file_alloc(nullptr, "/ext/a.anim"); },
        [](Storage*, AnimFile*) { anim_file_free(nullptr); },
    };
    for (const auto& misuse : misuses) {
        EXPECT_EXIT(die_with(misuse), testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
    }
}

}  // namespace
